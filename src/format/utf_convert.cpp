/*
 * Converts UTF-16 and UTF-32 text to UTF-8, and UTF-8 to 16-bit units. Each conversion stops at a
 * zero unit or after `count` source units. Each stores only what fits while keeping one slot of
 * `capacity` for the terminator, and reports both the length the whole text needs and the count
 * actually stored. Both encoders share one template over the unit type. The decoder returns -1 for
 * a bad lead or continuation byte, but simply stops at an overlong or out-of-range sequence. The
 * int32 wrappers at the end keep only the needed length.
 */
#include "format/utf_convert.h"

#include "format/format_core.h"

namespace Qo {
namespace {

// Encodes one code point; `wide` allows the four-byte form (32-bit sources only).
inline uint32_t EncodeUtf8(uint32_t u, bool wide, unsigned char* out) {
  if (u < 0x80) {
    out[0] = static_cast<unsigned char>(u);
    return 1;
  }
  if (u < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | (u >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    return 2;
  }
  // Without `wide` (16-bit sources) every unit from 0x800 up, surrogate units included, takes the
  // three-byte form below. With `wide`, U+1F600 becomes F0 9F 98 80.
  if (u >= 0x10000 && wide) {
    if (u >= 0x200000)
      u = 0xFFFD;  // beyond what four bytes can carry
    else {
      out[0] = static_cast<unsigned char>(0xF0 | (u >> 18));
      out[1] = static_cast<unsigned char>(0x80 | ((u >> 12) & 0x3F));
      out[2] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
      out[3] = static_cast<unsigned char>(0x80 | (u & 0x3F));
      return 4;
    }
  }
  // This is also where 0xFFFD lands after the replacement above, so an unencodable value costs
  // three bytes.
  out[0] = static_cast<unsigned char>(0xE0 | (u >> 12));
  out[1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
  return 3;
}

template <typename Unit>
ConvertResult ToUtf8(char* dest, const Unit* source, uint32_t capacity, uint32_t count) {
  constexpr bool kWide = sizeof(Unit) == 4;
  uint32_t total = 0;
  uint32_t stored = 0;
  bool storing = dest != nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t u = static_cast<uint32_t>(source[i]);
    // A zero unit ends the text and is not counted in `total`.
    if (u == 0) break;
    unsigned char sequence[4];
    uint32_t length = EncodeUtf8(u, kWide, sequence);
    // Keep room for the terminator; after the first sequence that misses, store no more.
    if (storing && total + length < capacity) {
      for (uint32_t k = 0; k < length; ++k) dest[total + k] = static_cast<char>(sequence[k]);
      stored = total + length;
    } else {
      storing = false;
    }
    total += length;
  }
  // `stored` is always below `capacity` because every store kept total + length < capacity. With
  // capacity 4 and a 2-byte then a 3-byte sequence, the result is {5, 2} and dest[2] gets the
  // terminator. A null `dest` stores nothing but still measures.
  if (dest && capacity) dest[stored] = 0;
  return {static_cast<int32_t>(total), stored};
}

}  // namespace

ConvertResult ConvertUtf16ToUtf8(char* dest, const char16_t* source, uint32_t capacity,
                                 uint32_t count) {
  return ToUtf8(dest, source, capacity, count);
}

ConvertResult ConvertUtf32ToUtf8(char* dest, const char32_t* source, uint32_t capacity,
                                 uint32_t count) {
  return ToUtf8(dest, source, capacity, count);
}

ConvertResult ConvertUtf8ToUtf16(char16_t* dest, const char* source, uint32_t capacity,
                                 uint32_t count) {
  static constexpr uint32_t kOffset[5] = {0, 0, 0x3080, 0xE2080, 0x3C82080};
  static constexpr uint32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
  static constexpr uint32_t kLimit[5] = {0, 0, 0x800, 0x10000, 0x110000};
  const auto* s = reinterpret_cast<const unsigned char*>(source);
  uint32_t total = 0;
  uint32_t stored = 0;
  while (count) {
    uint32_t lead = *s++;
    --count;
    uint32_t unit;
    if (lead < 0x80) {
      // A zero byte ends the text, as a zero unit does in the encoder.
      if (lead == 0) break;
      unit = lead;
    } else {
      uint32_t length;
      // C0, C1, F5..FF and stray continuation bytes (80..BF) all fail here. On any -1 return,
      // `dest` keeps the units already stored and gets no terminator.
      if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
      else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
      else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
      else
        return {-1, 0};
      // A sequence cut off by `count` is malformed, not merely short.
      if (count < length - 1) return {-1, 0};
      uint32_t value = lead;
      for (uint32_t k = 1; k < length; ++k) {
        uint32_t next = *s++;
        --count;
        if (next < 0x80 || next > 0xBF) return {-1, 0};
        value = value * 64 + next;
      }
      // For C3 A9: value = 0xC3 * 64 + 0xA9 = 0x3169, and subtracting 0x3080 gives U+00E9.
      value -= kOffset[length];
      // Overlong and out-of-range forms end the text without an error.
      if (value < kMinimum[length] || value >= kLimit[length]) break;
      unit = value & 0xFFFF;  // no surrogate pairs: code points above 0xFFFF keep 16 bits
    }
    // The `stored + 1` test leaves one unit for the terminator, yet `total` still counts every
    // decoded unit, so the caller can size a second call.
    if (dest && stored + 1 < capacity) dest[stored++] = static_cast<char16_t>(unit);
    ++total;
  }
  if (dest && capacity) dest[stored] = 0;
  return {static_cast<int32_t>(total), stored};
}

int32_t Utf16ToUtf8(char* dest, const char16_t* source, uint32_t capacity, uint32_t count) {
  return ConvertUtf16ToUtf8(dest, source, capacity, count).needed;
}

int32_t Utf32ToUtf8(char* dest, const char32_t* source, uint32_t capacity, uint32_t count) {
  return ConvertUtf32ToUtf8(dest, source, capacity, count).needed;
}

int32_t Utf8ToUtf16(char16_t* dest, const char* source, uint32_t capacity, uint32_t count) {
  return ConvertUtf8ToUtf16(dest, source, capacity, count).needed;
}

}  // namespace Qo
