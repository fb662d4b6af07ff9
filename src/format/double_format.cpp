#include "format/double_format.h"

#include <charconv>
#include <cmath>
#include <cstring>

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
