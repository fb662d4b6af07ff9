// Integer conversions: the text is built backwards, ending at a terminator stored at `end`
// (the last position of the conversion buffer). Inline so the engine's loop can fold them in.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "format/buffer_sink.h"
#include "format/format_core.h"

namespace Qo {

// "00" to "99" in the unit type itself, so that a pair is one load and one store.
template <typename C>
struct DigitPairTable {
  C units[200];
};

template <typename C>
inline constexpr DigitPairTable<C> kDigitPairs = [] {
  DigitPairTable<C> table{};
  for (int i = 0; i < 100; ++i) {
    table.units[2 * i] = static_cast<C>('0' + i / 10);
    table.units[2 * i + 1] = static_cast<C>('0' + i % 10);
  }
  return table;
}();

template <typename C>
inline void PutDigitPair(C* p, uint32_t pair) {
  std::memcpy(p, kDigitPairs<C>.units + 2 * pair, 2 * sizeof(C));
}

// Decimal digits of a 32-bit value, two at a time, ending just before `p`.
template <typename C>
inline C* PutDecimal32(uint32_t value, C* p) {
  while (value >= 100) {
    const uint32_t high = value / 100;
    p -= 2;
    PutDigitPair(p, value - high * 100);
    value = high;
  }
  if (value >= 10) {
    p -= 2;
    PutDigitPair(p, value);
  } else {
    *--p = static_cast<C>('0' + value);
  }
  return p;
}

template <typename C>
inline C* PutDecimal64(uint64_t value, C* p) {
  // Peel off eight digits at a time so that most of the work is 32-bit arithmetic.
  while (value > 0xFFFFFFFFu) {
    uint64_t high = value / 100000000u;
    uint32_t low = static_cast<uint32_t>(value - high * 100000000u);
    C* stop = p - 8;
    p = PutDecimal32(low, p);
    while (p > stop) *--p = static_cast<C>('0');
    value = high;
  }
  return PutDecimal32(static_cast<uint32_t>(value), p);
}

// "00" to "ff" (or "FF"), in the unit type.
template <typename C>
struct HexPairTable {
  C units[512];
};

template <typename C, bool kUpper>
inline constexpr HexPairTable<C> kHexPairs = [] {
  const char* digits = kUpper ? "0123456789ABCDEF" : "0123456789abcdef";
  HexPairTable<C> table{};
  for (int i = 0; i < 256; ++i) {
    table.units[2 * i] = static_cast<C>(digits[i >> 4]);
    table.units[2 * i + 1] = static_cast<C>(digits[i & 15]);
  }
  return table;
}();

// Hexadecimal digits of a 32-bit value, two at a time, ending just before `p`.
template <typename C>
inline C* PutHex32(uint32_t value, C* p, bool upper) {
  const C* pairs = upper ? kHexPairs<C, true>.units : kHexPairs<C, false>.units;
  while (value >= 0x100) {
    p -= 2;
    std::memcpy(p, pairs + 2 * (value & 0xFF), 2 * sizeof(C));
    value >>= 8;
  }
  if (value >= 0x10) {
    p -= 2;
    std::memcpy(p, pairs + 2 * value, 2 * sizeof(C));
  } else {
    *--p = pairs[2 * value + 1];
  }
  return p;
}

// FormatInt32 and FormatInt64 in one: U is uint32_t or uint64_t, the value's bits. Signed
// values arrive sign-extended to U's width.
template <typename C, typename U>
inline C* FormatInteger(const FormatSpec& spec, U value, C* end) {
  using S = std::make_signed_t<U>;
  C* p = end;
  *p = 0;
  if (value == 0 && spec.precision == 0 && !spec.alternate) return p;
  uint32_t shift = 0;  // bits per digit for the power-of-two bases, 0 for decimal
  bool isSigned = false;
  bool negative = false;
  switch (spec.conversion) {
    case 'x':
    case 'X':
      shift = 4;
      break;
    case 'b':
      shift = 1;
      break;
    case 'o':
      shift = 3;
      break;
    case 'u':
      break;
    default:
      isSigned = true;
      if (static_cast<S>(value) < 0) {
        negative = true;
        value = U(0) - value;
      }
  }
  if (shift == 0) {
    if constexpr (sizeof(U) == 8)
      p = PutDecimal64(value, p);
    else
      p = PutDecimal32(value, p);
  } else {
    const char* digits = spec.conversion == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
    U mask = (U(1) << shift) - 1;
    do {
      *--p = static_cast<C>(digits[value & mask]);
      value >>= shift;
    } while (value);
    if (shift == 3 && spec.alternate && *p != '0') *--p = static_cast<C>('0');
  }
  int32_t minimum = spec.precision;
  if (spec.justification == kJustifyZero) {
    // Leave exactly the room the sign or the 0x/0b prefix takes; the engine pads the rest.
    minimum = spec.width;
    if (isSigned)
      minimum -= 1;
    else if (spec.alternate && (shift == 4 || shift == 1))
      minimum -= 2;
  }
  C* digitsEnd = end;
  while (digitsEnd - p < minimum) *--p = static_cast<C>('0');
  if (isSigned) {
    if (negative)
      *--p = static_cast<C>('-');
    else if (spec.signMode == kSignPlus)
      *--p = static_cast<C>('+');
    else if (spec.signMode == kSignSpace)
      *--p = static_cast<C>(' ');
  } else if (spec.alternate && (shift == 4 || shift == 1)) {
    *--p = static_cast<C>(spec.conversion);
    *--p = static_cast<C>('0');
  }
  return p;
}

inline uint32_t DecimalDigitCount(uint32_t value) {
  static constexpr uint32_t kPowers[10] = {1,      10,      100,      1000,      10000,
                                           100000, 1000000, 10000000, 100000000, 1000000000};
  // bit_width * log10(2) is the count or one less; 0 counts as 1 (value | 1 reaches a
  // power of ten only where value does, since those are even).
  value |= 1;
  const uint32_t guess = (static_cast<uint32_t>(std::bit_width(value)) * 1233) >> 12;
  return guess + (value >= kPowers[guess]);
}

inline uint32_t HexDigitCount(uint32_t value) {
  return (static_cast<uint32_t>(std::bit_width(value | 1)) + 3) / 4;
}

// A 32-bit d, i, u, x or X directive without precision (the default of 1), padded to its
// width: the same text as FormatInteger and the engine's padding together, but with its
// length known first, so that it can be stored straight into the output.
template <typename C>
class PaddedInteger {
 public:
  PaddedInteger(const FormatSpec& spec, uint32_t value)
      : justification_(spec.justification), magnitude_(value) {
    const int32_t conversion = spec.conversion;
    hex_ = conversion == 'x' || conversion == 'X';
    if (hex_) {
      upper_ = conversion == 'X';
      digits_ = HexDigitCount(value);
      if (spec.alternate) {
        prefix_[0] = '0';
        prefix_[1] = static_cast<C>(conversion);
        prefixLength_ = 2;
      }
    } else {
      if (conversion != 'u') {
        if (static_cast<int32_t>(value) < 0) {
          magnitude_ = 0u - value;
          prefix_[0] = '-';
          prefixLength_ = 1;
        } else if (spec.signMode == kSignPlus) {
          prefix_[0] = '+';
          prefixLength_ = 1;
        } else if (spec.signMode == kSignSpace) {
          prefix_[0] = ' ';
          prefixLength_ = 1;
        }
      }
      digits_ = DecimalDigitCount(magnitude_);
    }
    const uint32_t body = prefixLength_ + digits_;
    const auto width = static_cast<uint32_t>(spec.width);
    length_ = body > width ? body : width;
  }

  uint32_t Length() const { return length_; }

  // Stores Length() units at `out`.
  void Store(C* out) const {
    const uint32_t body = prefixLength_ + digits_;
    const uint32_t pads = length_ - body;
    C* prefix = out;
    C* digitsEnd = out + length_;
    if (justification_ == kJustifyLeft) {
      digitsEnd = out + body;
      FillUnits(digitsEnd, static_cast<C>(' '), pads);
    } else if (justification_ == kJustifyZero) {
      FillUnits(out + prefixLength_, static_cast<C>('0'), pads);
    } else {
      prefix = out + pads;
      FillUnits(out, static_cast<C>(' '), pads);
    }
    for (uint32_t i = 0; i < prefixLength_; ++i) prefix[i] = prefix_[i];
    if (hex_)
      PutHex32(magnitude_, digitsEnd, upper_);
    else
      PutDecimal32(magnitude_, digitsEnd);
  }

 private:
  int32_t justification_;
  uint32_t magnitude_;
  bool hex_;
  bool upper_ = false;
  C prefix_[2] = {};
  uint32_t prefixLength_ = 0;
  uint32_t digits_;
  uint32_t length_;
};

}  // namespace Qo
