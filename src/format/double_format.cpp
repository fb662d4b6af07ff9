#include "format/double_format.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "format/pow10.h"

namespace Qo {
namespace {

// Room for to_chars' fixed form of any double with a fraction precision up to the limit:
// up to 309 integer digits, the point and 1024 fraction digits.
constexpr int32_t kFixedScratch = 309 + 1 + kMaxPrecision + 16;
// The copy buffers of the digit source hold kMaxDigits digits and a terminator.
constexpr int32_t kDigitBuffer = 352;

int32_t Clamp(int32_t count) {
  return count < 0 ? 0 : (count > kMaxDigits ? kMaxDigits : count);
}

// Fixed-form digits: the integer and fraction digits of to_chars, without leading zeros.
// Returns their number; they are copied to `dest` only when they fit the copy buffers.
int32_t FixedDigits(double magnitude, int32_t count, int32_t* decpt, char* dest) {
  char scratch[kFixedScratch];
  auto result =
      std::to_chars(scratch, scratch + kFixedScratch, magnitude, std::chars_format::fixed, count);
  const char* p = scratch;
  const char* stop = result.ptr;
  if (*p == '0') {
    // No integer digits: the point moves left over the fraction's leading zeros.
    p += count ? 2 : 1;
    int32_t zeros = 0;
    while (p < stop && *p == '0') ++p, ++zeros;
    if (p == stop) {
      *decpt = -count;  // the value rounds to zero: an empty digit string
      return 0;
    }
    *decpt = -zeros;
    int32_t n = static_cast<int32_t>(stop - p);
    if (n <= kMaxDigits) std::memcpy(dest, p, n);
    return n;
  }
  const char* point = count ? static_cast<const char*>(std::memchr(p, '.', stop - p)) : stop;
  int32_t integer = static_cast<int32_t>(point - p);
  int32_t fraction = count ? static_cast<int32_t>(stop - point - 1) : 0;
  *decpt = integer;
  if (integer + fraction <= kMaxDigits) {
    std::memcpy(dest, p, integer);
    if (fraction) std::memcpy(dest + integer, point + 1, fraction);
  }
  return integer + fraction;
}

// Exact digits without the general routine, for the common case: N = the value times
// 10^places, rounded half to even, when that fits 64 bits. On the 32-bit target to_chars
// with a precision costs about as much as the C library's whole printf of a double; this
// path makes "%.6f" and "%g" of ordinary values about twice as fast. The product of the 53-bit
// significand and the power of ten is formed exactly in 128 bits, so the rounding is the
// correctly rounded one.

struct Unsigned128 {
  uint64_t high;
  uint64_t low;
};

inline Unsigned128 Multiply(uint64_t a, uint64_t b) {
  uint64_t a0 = static_cast<uint32_t>(a), a1 = a >> 32;
  uint64_t b0 = static_cast<uint32_t>(b), b1 = b >> 32;
  uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  uint64_t middle = (p00 >> 32) + static_cast<uint32_t>(p01) + static_cast<uint32_t>(p10);
  return {p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32),
          (middle << 32) | static_cast<uint32_t>(p00)};
}

// Splits a positive finite double into significand and binary exponent (value = m * 2^e).
inline void Decompose(double magnitude, uint64_t* significand, int32_t* exponent) {
  uint64_t bits;
  std::memcpy(&bits, &magnitude, sizeof bits);
  int32_t biased = static_cast<int32_t>(bits >> 52);
  uint64_t fraction = bits & ((1ull << 52) - 1);
  if (biased == 0) {
    *significand = fraction;
    *exponent = -1074;
  } else {
    *significand = fraction | (1ull << 52);
    *exponent = biased - 1075;
  }
}

bool ScaledInteger(double magnitude, int32_t places, uint64_t* result) {
  if (places < 0 || places > 19) return false;
  uint64_t m;
  int32_t e;
  Decompose(magnitude, &m, &e);
  uint64_t scale = kPow10[places];
  if (e >= 0) {
    if (e > 10) return false;
    uint64_t integer = m << e;
    if (integer > UINT64_MAX / scale) return false;
    *result = integer * scale;
    return true;
  }
  uint32_t shift = static_cast<uint32_t>(-e);
  Unsigned128 x = Multiply(m, scale);  // below 2^117
  if (shift >= 120) {
    *result = 0;  // far below one half
    return true;
  }
  uint64_t quotient;
  bool above;  // remainder above one half
  bool tie;    // remainder exactly one half
  if (shift < 64) {
    if (x.high >> shift) return false;
    quotient = (x.high << (64 - shift)) | (x.low >> shift);
    uint64_t remainder = x.low & ((1ull << shift) - 1);
    uint64_t half = 1ull << (shift - 1);
    above = remainder > half;
    tie = remainder == half;
  } else if (shift == 64) {
    quotient = x.high;
    above = x.low > (1ull << 63);
    tie = x.low == (1ull << 63);
  } else {
    uint32_t t = shift - 64;
    quotient = x.high >> t;
    uint64_t remainderHigh = x.high & ((1ull << t) - 1);
    uint64_t halfHigh = 1ull << (t - 1);
    above = remainderHigh > halfHigh || (remainderHigh == halfHigh && x.low != 0);
    tie = remainderHigh == halfHigh && x.low == 0;
  }
  if (above || (tie && (quotient & 1))) {
    if (quotient == UINT64_MAX) return false;
    ++quotient;
  }
  *result = quotient;
  return true;
}

// Decimal digits of a non-zero value into dest; returns their number.
inline int32_t PutDigits(uint64_t value, char* dest) {
  char scratch[24];
  char* end = scratch + sizeof scratch;
  char* p = end;
  while (value > 0xFFFFFFFFu) {
    uint64_t high = value / 10;
    *--p = static_cast<char>('0' + static_cast<uint32_t>(value - high * 10));
    value = high;
  }
  for (uint32_t v = static_cast<uint32_t>(value); v; v /= 10)
    *--p = static_cast<char>('0' + v % 10);
  int32_t n = static_cast<int32_t>(end - p);
  std::memcpy(dest, p, n);
  return n;
}

// Fast digit sources; false when the value is outside the exact 64-bit range.
bool FastFixed(double magnitude, int32_t count, int32_t* decpt, char* dest) {
  uint64_t scaled;
  if (!ScaledInteger(magnitude, count, &scaled)) return false;
  if (scaled == 0) {
    *decpt = -count;
    dest[0] = 0;
    return true;
  }
  int32_t n = PutDigits(scaled, dest);
  dest[n] = 0;
  *decpt = n - count;
  return true;
}

bool FastSignificant(double magnitude, int32_t count, int32_t* decpt, char* dest) {
  if (count < 1 || count > 17) return false;
  uint64_t m;
  int32_t e;
  Decompose(magnitude, &m, &e);
  if (m < (1ull << 52)) return false;  // subnormal
  // The decimal exponent is this estimate or one more.
  // floor(x * log10(2)) as 78913 / 2^18, exact for the exponents of doubles.
  int32_t estimate = ((e + 52) * 78913) >> 18;
  for (int32_t k = estimate; k <= estimate + 1; ++k) {
    uint64_t scaled;
    int32_t places = count - 1 - k;
    if (!ScaledInteger(magnitude, places, &scaled)) return false;
    char digits[24];
    int32_t n = PutDigits(scaled, digits);
    bool carried = n == count + 1 && scaled == kPow10[count];
    if (n == count || carried) {
      // A carry to the next power of ten only adds a trailing zero.
      std::memcpy(dest, digits, count);
      dest[count] = 0;
      *decpt = n - places;
      return true;
    }
  }
  return false;
}

}  // namespace

char* EcvtCopy(double value, int32_t count, int32_t* decpt, int32_t* sign, char* dest) {
  *sign = std::signbit(value) ? 1 : 0;
  count = Clamp(count);
  double magnitude = std::fabs(value);
  if (magnitude == 0 || count == 0) {
    // Zero: n zeros with the point after the first, as for any value below ten.
    std::memset(dest, '0', count);
    dest[count] = 0;
    *decpt = 1;
    return dest;
  }
  if (FastSignificant(magnitude, count, decpt, dest)) return dest;
  char scratch[kDigitBuffer + 16];
  auto result = std::to_chars(scratch, scratch + sizeof scratch, magnitude,
                              std::chars_format::scientific, count - 1);
  // "d.ddde+XX" (no point when count is 1).
  const char* p = scratch;
  dest[0] = *p++;
  int32_t n = 1;
  if (*p == '.') {
    ++p;
    while (*p != 'e') dest[n++] = *p++;
  }
  ++p;  // 'e'
  bool negative = *p++ == '-';
  int32_t exponent = 0;
  while (p < result.ptr) exponent = exponent * 10 + (*p++ - '0');
  *decpt = (negative ? -exponent : exponent) + 1;
  dest[n] = 0;
  return dest;
}

char* FcvtCopy(double value, int32_t count, int32_t* decpt, int32_t* sign, char* dest) {
  *sign = std::signbit(value) ? 1 : 0;
  count = count < 0 ? 0 : (count > kMaxPrecision ? kMaxPrecision : count);
  double magnitude = std::fabs(value);
  if (magnitude == 0) {
    count = Clamp(count);
    std::memset(dest, '0', count);
    dest[count] = 0;
    *decpt = 0;
    return dest;
  }
  if (FastFixed(magnitude, count, decpt, dest)) return dest;
  int32_t n = FixedDigits(magnitude, count, decpt, dest);
  // Too many digits for the copy buffers: round at an earlier place instead (a carry can
  // add one integer digit, hence the loop).
  while (n > kMaxDigits) {
    count -= n - kMaxDigits;
    n = FixedDigits(magnitude, count, decpt, dest);
  }
  dest[n] = 0;
  return dest;
}

namespace {

// Lays out one double into `out` (left to right) and returns its length.
int32_t LayoutDouble(const FormatSpec& spec, double value, char* out) {
  char* o = out;
  int32_t conversion = spec.conversion;
  bool lower = conversion == 'a' || conversion == 'e' || conversion == 'f' || conversion == 'g';
  if (!std::isfinite(value)) {
    // Not-a-number and infinity ignore precision, sign mode and '#'.
    if (std::signbit(value)) *o++ = '-';
    const char* text = std::isnan(value) ? (lower ? "nan" : "NAN") : (lower ? "inf" : "INF");
    std::memcpy(o, text, 3);
    return static_cast<int32_t>(o + 3 - out);
  }
  char digits[kDigitBuffer];
  int32_t decpt = 0;
  int32_t sign = 0;
  int32_t precision = spec.precision;
  bool general =
      !(conversion == 'e' || conversion == 'E' || conversion == 'f' || conversion == 'F');
  bool exponentStyle;
  int32_t fraction = 0;  // fixed layout: the fraction precision
  int32_t exponent = 0;
  char letter = 0;
  if (conversion == 'e' || conversion == 'E') {
    EcvtCopy(value, precision + 1, &decpt, &sign, digits);
    exponentStyle = true;
    exponent = value == 0 ? 0 : decpt - 1;
    letter = static_cast<char>(conversion);
  } else if (conversion == 'f' || conversion == 'F') {
    FcvtCopy(value, precision, &decpt, &sign, digits);
    exponentStyle = false;
    fraction = precision;
  } else {
    if (precision < 1) precision = 1;  // "%.0a": as the general style's smallest precision
    EcvtCopy(value, precision, &decpt, &sign, digits);
    exponent = decpt - 1;
    exponentStyle = exponent < -4 || exponent >= precision;
    letter = conversion == 'g' ? 'e' : 'E';
    if (!exponentStyle) {
      fraction = exponent >= 0 ? precision - 1 - exponent : precision;
      // With a non-negative exponent the fixed rounding place is the one the significant
      // digits were rounded at, so those digits serve as they are.
      if (exponent < 0) FcvtCopy(value, fraction, &decpt, &sign, digits);
    }
  }
  int32_t n = static_cast<int32_t>(std::strlen(digits));

  if (sign)
    *o++ = '-';
  else if (spec.signMode == kSignPlus)
    *o++ = '+';
  else if (spec.signMode == kSignSpace)
    *o++ = ' ';

  if (exponentStyle) {
    *o++ = digits[0];
    int32_t last = n;  // digits[1..last) follow the point
    if (general && !spec.alternate)
      while (last > 1 && digits[last - 1] == '0') --last;
    if (general ? last > 1 : (n > 1 || spec.alternate)) *o++ = static_cast<char>(spec.decimalPoint);
    for (int32_t i = 1; i < last; ++i) *o++ = digits[i];
    *o++ = letter;
    *o++ = exponent < 0 ? '-' : '+';
    uint32_t magnitude = static_cast<uint32_t>(exponent < 0 ? -exponent : exponent);
    if (magnitude >= 100) {
      *o++ = static_cast<char>('0' + magnitude / 100);
      magnitude %= 100;
    }
    *o++ = static_cast<char>('0' + magnitude / 10);
    *o++ = static_cast<char>('0' + magnitude % 10);
    return static_cast<int32_t>(o - out);
  }

  if (decpt > 0) {
    std::memcpy(o, digits, decpt);
    o += decpt;
  } else {
    *o++ = '0';
  }
  int32_t available = n - decpt;  // fraction places the digit source delivered
  int32_t places = available < fraction ? available : fraction;
  if (places < 0) places = 0;
  if (general && !spec.alternate) {
    while (places > 0) {
      int32_t i = decpt + places - 1;
      if (i >= 0 && digits[i] != '0') break;
      --places;
    }
  }
  // The point only when fraction digits follow, or for '#' in the fixed style. (A value
  // that rounds to zero at "%.0f" gives "0", never "0.".)
  if (places > 0 || (!general && spec.alternate)) *o++ = static_cast<char>(spec.decimalPoint);
  for (int32_t k = 0; k < places; ++k) {
    int32_t i = decpt + k;
    *o++ = i < 0 ? '0' : digits[i];
  }
  return static_cast<int32_t>(o - out);
}

template <typename C>
C* FormatDoubleT(const FormatSpec& spec, double value, C* end) {
  char text[kConversionBufferSize];
  int32_t length = LayoutDouble(spec, value, text);
  C* start = end - length;
  for (int32_t i = 0; i < length; ++i) start[i] = static_cast<C>(text[i]);
  *end = 0;
  return start;
}

}  // namespace

char* FormatDouble8(const FormatSpec& spec, double value, char* end) {
  return FormatDoubleT(spec, value, end);
}

char16_t* FormatDouble16(const FormatSpec& spec, double value, char16_t* end) {
  return FormatDoubleT(spec, value, end);
}

}  // namespace Qo
