// Character class and case tables over Latin-1 (0x00 to 0xFF), shared by the text-to-number
// routines, case-insensitive search, switch lookup and name hashing. Only the ASCII letters
// change case; the Latin-1 letters are classed as letters but keep their case, so folding
// through these tables never depends on a code page.
#pragma once

#include <array>
#include <cstdint>

namespace Qo {

enum CharClass : uint8_t {
  kCharControl = 0x01,
  kCharBlankControl = 0x02,  // tab, line feed, vertical tab, form feed, carriage return
  kCharSpace = 0x04,         // space and no-break space
  kCharPunctuation = 0x08,
  kCharDigit = 0x10,
  kCharHexDigit = 0x20,
  kCharLower = 0x40,
  kCharUpper = 0x80,
};

namespace CharTablesDetail {

struct ClassRange {
  uint8_t first;
  uint8_t last;
  uint8_t bits;
};

inline constexpr ClassRange kClassRanges[] = {
    {0x00, 0x08, kCharControl},
    {0x09, 0x0D, kCharBlankControl},
    {0x0E, 0x1F, kCharControl},
    {0x20, 0x20, kCharSpace},
    {0x21, 0x2F, kCharPunctuation},
    {0x30, 0x39, kCharDigit | kCharHexDigit},
    {0x3A, 0x40, kCharPunctuation},
    {0x41, 0x46, kCharUpper | kCharHexDigit},
    {0x47, 0x5A, kCharUpper},
    {0x5B, 0x60, kCharPunctuation},
    {0x61, 0x66, kCharLower | kCharHexDigit},
    {0x67, 0x7A, kCharLower},
    {0x7B, 0x7E, kCharPunctuation},
    {0x7F, 0x9F, kCharControl},
    {0xA0, 0xA0, kCharSpace},
    {0xA1, 0xAC, kCharPunctuation},
    {0xAD, 0xAD, kCharControl},
    {0xAE, 0xBF, kCharPunctuation},
    {0xC0, 0xDF, kCharUpper},
    {0xE0, 0xF6, kCharLower},
    {0xF7, 0xF7, kCharPunctuation},
    {0xF8, 0xFF, kCharLower},
};

constexpr std::array<uint8_t, 256> MakeClassTable() {
  std::array<uint8_t, 256> table{};
  for (const ClassRange& range : kClassRanges)
    for (int c = range.first; c <= range.last; ++c) table[c] = range.bits;
  return table;
}

// Identity except for the 26 ASCII letters from `from`, which map to those from `to`.
constexpr std::array<uint8_t, 256> MakeCaseTable(uint8_t from, uint8_t to) {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = static_cast<uint8_t>(c);
  for (int i = 0; i < 26; ++i) table[from + i] = static_cast<uint8_t>(to + i);
  return table;
}

}  // namespace CharTablesDetail

inline constexpr std::array<uint8_t, 256> CharClassTable = CharTablesDetail::MakeClassTable();
inline constexpr std::array<uint8_t, 256> UpperCaseTable =
    CharTablesDetail::MakeCaseTable('a', 'A');
inline constexpr std::array<uint8_t, 256> LowerCaseTable =
    CharTablesDetail::MakeCaseTable('A', 'a');

// 16-bit units fold through the tables below 0x100 and compare unchanged above.
constexpr char16_t LowerAscii(char16_t unit) {
  return unit < 0x100 ? LowerCaseTable[unit] : unit;
}
constexpr bool HasClass(char16_t unit, uint8_t bits) {
  return unit < 0x100 && (CharClassTable[unit] & bits) != 0;
}

}  // namespace Qo
