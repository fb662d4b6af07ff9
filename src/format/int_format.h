// Integer conversions: the text is built backwards, ending at a terminator stored at `end`
// (the last position of the conversion buffer). Inline so the engine's loop can fold them in.
#pragma once

#include <cstdint>
#include <type_traits>

#include "format/format_core.h"

namespace Qo {

inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Decimal digits of a 32-bit value, two at a time.
template <typename C>
inline C* PutDecimal32(uint32_t value, C* p) {
  while (value >= 100) {
    const char* pair = kDigitPairs + (value % 100) * 2;
    value /= 100;
    *--p = static_cast<C>(pair[1]);
    *--p = static_cast<C>(pair[0]);
  }
  if (value >= 10) {
    const char* pair = kDigitPairs + value * 2;
    *--p = static_cast<C>(pair[1]);
    *--p = static_cast<C>(pair[0]);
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

}  // namespace Qo
