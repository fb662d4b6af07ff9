// Names hashed into 32-bit ids: FNV-1 over zero-terminated 8-bit text, optionally after
// ASCII-only case folding.
#pragma once

#include <cstdint>

#include "format/char_tables.h"

namespace Qo {

inline constexpr int32_t kHashCaseExact = 0;
inline constexpr int32_t kHashCaseLower = 1;
inline constexpr int32_t kHashCaseUpper = 2;

// For each byte: hash = hash * 0x01000193, then XOR the byte. Exact mode takes the byte
// zero-extended; the folding modes take the folded byte sign-extended, as ids that
// other modules compute from the same names do. Any other mode returns the seed.
constexpr uint32_t HashText8(const char* text, uint32_t seed, int32_t caseMode) {
  if (caseMode != kHashCaseExact && caseMode != kHashCaseLower && caseMode != kHashCaseUpper)
    return seed;
  uint32_t hash = seed;
  for (; *text; ++text) {
    const auto byte = static_cast<uint8_t>(*text);
    uint32_t unit = byte;
    if (caseMode != kHashCaseExact) {
      const uint8_t folded =
          caseMode == kHashCaseLower ? LowerCaseTable[byte] : UpperCaseTable[byte];
      unit = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(folded)));
    }
    hash = (hash * 0x01000193u) ^ unit;
  }
  return hash;
}

}  // namespace Qo
