#include "format/number_text.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "format/char_tables.h"
#include "format/double_format.h"
#include "format/int_format.h"
#include "format/pow10.h"

namespace Qo {
namespace {

static_assert(ERANGE == 34, "clamped conversions report errno 34");

// ---- Integers to text --------------------------------------------------------------

constexpr char kDigitLetters[] = "0123456789abcdefghijklmnopqrstuvwxyz";


inline uint32_t DecimalLength(uint64_t value) {
  if (value > 0xFFFFFFFFu) {
    uint32_t n = 10;  // 2^32 has ten digits
    while (n < 20 && value >= kPow10[n]) ++n;
    return n;
  }
  uint32_t v = static_cast<uint32_t>(value);
  uint32_t n = 1;
  for (;;) {
    if (v < 10) return n;
    if (v < 100) return n + 1;
    if (v < 1000) return n + 2;
    if (v < 10000) return n + 3;
    v /= 10000;
    n += 4;
  }
}

// The digit order of the text is built directly (most significant first) instead of
// reversing: decimal digits are written backwards from their known end.
template <typename C>
C* U64ToTextT(uint64_t value, C* dest, int base, bool negative) {
  if (base < 2 || base > 36) {
    *dest = 0;  // a base that cannot produce digits gives an empty text
    return dest;
  }
  C* p = dest;
  if (negative) *p++ = static_cast<C>('-');
  if (base == 10) {
    uint32_t n = DecimalLength(value);
    p[n] = 0;
    PutDecimal64(value, p + n);
    return dest;
  }
  C scratch[64];
  C* end = scratch + 64;
  C* q = end;
  uint32_t b = static_cast<uint32_t>(base);
  if ((b & (b - 1)) == 0) {
    uint32_t shift = static_cast<uint32_t>(__builtin_ctz(b));
    uint64_t mask = b - 1;
    do {
      *--q = static_cast<C>(kDigitLetters[value & mask]);
      value >>= shift;
    } while (value);
  } else {
    do {
      *--q = static_cast<C>(kDigitLetters[value % b]);
      value /= b;
    } while (value);
  }
  size_t n = static_cast<size_t>(end - q);
  std::memcpy(p, q, n * sizeof(C));
  p[n] = 0;
  return dest;
}

template <typename C>
C* I64toaT(int64_t value, C* dest, int base) {
  uint64_t bits = static_cast<uint64_t>(value);
  if (base == 10 && value < 0) return U64ToTextT(0 - bits, dest, 10, true);
  return U64ToTextT(bits, dest, base, false);
}

// ---- Text to integers --------------------------------------------------------------

// Digit values by character: "0" to "9", then letters upper-cased through the shared table
// and valued at their code minus 55 (so Latin-1 letters are 36 and more); 255 for the rest.
constexpr std::array<uint8_t, 256> MakeDigitValues() {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    uint8_t cls = CharClassTable[c];
    if (cls & kCharDigit)
      table[c] = static_cast<uint8_t>(c - '0');
    else if (cls & (kCharLower | kCharUpper))
      table[c] = static_cast<uint8_t>(UpperCaseTable[c] - 55);
    else
      table[c] = 255;
  }
  return table;
}
constexpr std::array<uint8_t, 256> kDigitValues = MakeDigitValues();

// Per base: how many digits always fit a 32-bit accumulator, and base to that power.
struct Chunk {
  uint32_t digits;
  uint64_t scale;
};
constexpr std::array<Chunk, 37> MakeChunks() {
  std::array<Chunk, 37> table{};
  for (uint64_t base = 2; base <= 36; ++base) {
    uint32_t digits = 0;
    uint64_t scale = 1;
    while (scale * base <= (1ull << 32)) {
      scale *= base;
      ++digits;
    }
    table[base] = {digits, scale};
  }
  return table;
}
constexpr std::array<Chunk, 37> kChunks = MakeChunks();

inline uint32_t DigitValue(char c) {
  return kDigitValues[static_cast<unsigned char>(c)];
}
inline uint32_t DigitValue(char16_t c) {
  return c < 0x100 ? kDigitValues[c] : 255u;
}
inline bool IsBlank(char c) {
  return CharClassTable[static_cast<unsigned char>(c)] & (kCharBlankControl | kCharSpace);
}
inline bool IsBlank(char16_t c) {
  return HasClass(c, kCharBlankControl | kCharSpace);
}

// One digit's value in `base`, or `base` and more when the character is no digit there.
// Up to base 10 only "0" to "9" can be digits (a letter is worth 10 or more), so the
// subtraction stands in for the table.
template <uint32_t kBase, typename C>
inline uint32_t DigitIn(C c) {
  if constexpr (kBase != 0 && kBase <= 10)
    return static_cast<uint32_t>(static_cast<std::make_unsigned_t<C>>(c)) - '0';
  else
    return DigitValue(c);
}

// Reads the digits at `p`; returns the position after them. kBase is the base when known
// at compile time (the common bases get constant multiplications), else 0 and `base`
// holds it. Digits are gathered in 32 bits a chunk at a time, so the 64-bit arithmetic
// (library calls on 32-bit targets) happens once per chunk, not once per digit; two chunks
// always fit 64 bits, so only from the third on is overflow possible. `*overflow` tells
// that the number exceeds 64 bits; the value is then meaningless.
template <uint32_t kBase, typename C>
const C* ReadDigits(const C* p, uint32_t base, uint64_t* value, bool* overflow) {
  if constexpr (kBase != 0) base = kBase;
  const Chunk chunk = kChunks[base];
  *overflow = false;
  uint32_t v;
  uint32_t part = 0;
  uint32_t n = 0;
  while (n < chunk.digits && (v = DigitIn<kBase>(*p)) < base) {
    part = part * base + v;
    ++p;
    ++n;
  }
  uint64_t total = part;
  for (bool first = true; n == chunk.digits; first = false) {
    part = 0;
    n = 0;
    uint32_t scale = 1;  // wraps only at a full chunk, where the table's scale is used
    while (n < chunk.digits && (v = DigitIn<kBase>(*p)) < base) {
      part = part * base + v;
      scale *= base;
      ++p;
      ++n;
    }
    if (n == 0) break;
    const uint64_t factor = n == chunk.digits ? chunk.scale : scale;
    if (first) {
      total = total * factor + part;
    } else if (__builtin_mul_overflow(total, factor, &total) ||
               __builtin_add_overflow(total, static_cast<uint64_t>(part), &total)) {
      *overflow = true;
      while (DigitIn<kBase>(*p) < base) ++p;  // the remaining digits are still consumed
      break;
    }
  }
  *value = total;
  return p;
}

// Past the leading white space; out of line, as most texts have none.
template <typename C>
[[gnu::noinline]] const C* SkipBlanks(const C* p) {
  while (IsBlank(*p)) ++p;
  return p;
}

// The bases other than 10 with their prefixes; out of line, as base 10 is the common case
// and needs none of the tables.
template <typename C>
[[gnu::noinline]] const C* ReadOtherBase(const C* p, int base, const C** digits, uint64_t* value,
                                         bool* overflow) {
  if (base == 0 || base == 16) {
    const bool hexPrefix = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
    if (base == 0) base = hexPrefix ? 16 : (p[0] == '0' ? 8 : 10);
    if (base == 16 && hexPrefix) p += 2;
  }
  *digits = p;
  if (base == 10) return ReadDigits<10>(p, 10, value, overflow);
  if (base == 16) return ReadDigits<16>(p, 16, value, overflow);
  return ReadDigits<0>(p, static_cast<uint32_t>(base), value, overflow);
}

[[gnu::noinline, gnu::cold]] void SetRangeError() {
  errno = ERANGE;
}

template <typename C>
int64_t TextToInt64T(const C* text, const C** end, int base, bool isUnsigned) {
  const C* p = text;
  // White space is at most a space or the no-break space; the table decides the rest.
  const auto first = static_cast<std::make_unsigned_t<C>>(*p);
  if (first <= ' ' || first == 0xA0) p = SkipBlanks(p);
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  } else if (*p == '+') {
    ++p;
  }
  if (base < 0 || base == 1 || base > 36) {
    if (end) *end = text;
    return 0;
  }
  const C* digits = p;
  uint64_t value;
  bool overflow;
  if (base == 10)
    p = ReadDigits<10>(p, 10, &value, &overflow);
  else
    p = ReadOtherBase(p, base, &digits, &value, &overflow);
  if (p == digits) {
    if (end) *end = text;  // also after a sign or a skipped "0x"
    return 0;
  }
  if (isUnsigned) {
    if (overflow) {
      value = UINT64_MAX;
      SetRangeError();
    }
  } else {
    uint64_t limit = negative ? (1ull << 63) : (1ull << 63) - 1;
    if (overflow || value > limit) {
      value = limit;
      SetRangeError();
    }
  }
  if (end) *end = p;
  // The unsigned form negates too: "-1" is all bits set, an overflowing negative text 1.
  return static_cast<int64_t>(negative ? 0 - value : value);
}

// ---- Floating point to text --------------------------------------------------------

constexpr int32_t kDigitBuffer = 352;
// The whole text before it is cut to the caller's size: sign, up to 349 digits, the point,
// kMaxPrecision fraction places, and an exponent.
constexpr int32_t kTextBuffer = 1 + kDigitBuffer + 1 + kMaxPrecision + 8;

constexpr double kExactPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The fixed layout of a digit string (the value is 0.d1d2... times 10^decpt): sign, integer
// digits or "0", then the fraction up to its last non-zero digit, at most `precision` places.
// Returns the length; *point is the position of the decimal point, or -1.
int32_t LayoutFixed(const char* digits, int32_t n, int32_t decpt, bool sign, int32_t precision,
                    char* out, int32_t* point) {
  char* o = out;
  if (sign) *o++ = '-';
  if (decpt <= 0) {
    *o++ = '0';
  } else {
    for (int32_t i = 0; i < decpt; ++i) *o++ = i < n ? digits[i] : '0';
  }
  *point = -1;
  int32_t rest = decpt > 0 ? decpt : 0;
  int32_t last = n;  // one past the last non-zero digit of the rest
  while (last > rest && digits[last - 1] == '0') --last;
  if (last > rest && precision >= 1) {
    *point = static_cast<int32_t>(o - out);
    *o++ = '.';
    int32_t places = 0;
    for (int32_t z = decpt; z < 0 && places < precision; ++z, ++places) *o++ = '0';
    for (int32_t i = rest; i < last && places < precision; ++i, ++places) *o++ = digits[i];
  }
  return static_cast<int32_t>(o - out);
}

// Builds the whole text of DoubleToText. Returns its length; *point and *mantissaLength
// describe the part that is cut when the size is too small (the exponent form cuts its
// mantissa only; otherwise the mantissa is the whole text).
int32_t BuildDoubleText(double value, int32_t precision, bool exponent, char* out, int32_t* point,
                        int32_t* mantissaLength, int32_t* exponentDigits) {
  *exponentDigits = 0;
  if (!std::isfinite(value)) {
    // As the format engine's %g: the sign bit, then "nan" or "inf".
    char* o = out;
    if (std::signbit(value)) *o++ = '-';
    std::memcpy(o, std::isnan(value) ? "nan" : "inf", 3);
    *point = -1;
    *mantissaLength = static_cast<int32_t>(o + 3 - out);
    return *mantissaLength;
  }
  precision = precision < 0 ? 0 : (precision > kMaxPrecision ? kMaxPrecision : precision);
  char digits[kDigitBuffer];
  int32_t decpt = 0;
  int32_t sign = 0;
  if (exponent) {
    double a = std::fabs(value);
    int32_t x = 0;
    bool fixed;
    if (a == 0) {
      fixed = precision > 0;
    } else if (a >= 1e-4 && precision <= 22 && a < kExactPow10[precision] * 0.999) {
      // 1e-4 as a double lies above 10^-4, and below 0.999 times an exact power of ten the
      // logarithm cannot round up to it: X is certainly in [-4, precision).
      fixed = true;
    } else {
      // X is the floor of the logarithm, which rounds a double just below a power of ten
      // (the one nearest 1e23 or 1e-7) up to it, so such values print as "1e+23", not
      // "10e+22". Only the mantissa's digits come from the value itself.
      x = static_cast<int32_t>(std::floor(std::log10(a)));
      fixed = x < precision && x >= -4;
    }
    if (!fixed) {
      // The mantissa value / 10^X with `precision` places has precision + 1 significant
      // digits of the value when X is exact; a carry to ten stays "10" as the fixed form of
      // the mantissa would write it.
      int32_t count = precision + 1 > kMaxDigits ? kMaxDigits : precision + 1;
      EcvtCopy(value, count, &decpt, &sign, digits);
      // A logarithm rounded up leaves a mantissa below 1 (unless its digits carried): it
      // has one significant digit fewer at the same places.
      if (a != 0 && decpt - 1 < x && count > 1) EcvtCopy(value, count - 1, &decpt, &sign, digits);
      int32_t n = static_cast<int32_t>(std::strlen(digits));
      int32_t length =
          LayoutFixed(digits, n, a == 0 ? 1 : decpt - x, sign != 0, precision, out, point);
      *mantissaLength = length;
      out[length++] = 'e';
      out[length++] = x < 0 ? '-' : '+';
      char* end = U64ToTextT(static_cast<uint64_t>(x < 0 ? -x : x), out + length, 10, false);
      *exponentDigits = static_cast<int32_t>(std::strlen(end));
      return length + *exponentDigits;
    }
  }
  FcvtCopy(value, precision, &decpt, &sign, digits);
  int32_t n = static_cast<int32_t>(std::strlen(digits));
  *mantissaLength = LayoutFixed(digits, n, decpt, sign != 0, precision, out, point);
  return *mantissaLength;
}

// Copies `length` characters of `text` to `dest` when they and the terminator fit `size`.
// Otherwise the text is cut: the last character that fits gives way to the terminator, and
// when the cut fell in the fraction, the zeros that then end it go too (down to the point,
// never into the integer digits). Returns false for a cut text.
template <typename C>
bool Emit(const char* text, int32_t length, int32_t point, C* dest, size_t size) {
  size_t keep = static_cast<size_t>(length);
  bool fits = keep < size;
  if (!fits) {
    keep = size - 1;
    bool inFraction =
        point >= 0 && size > static_cast<size_t>(point) + 1 && size < static_cast<size_t>(length);
    if (inFraction)
      while (keep > static_cast<size_t>(point) + 1 && text[keep - 1] == '0') --keep;
  }
  for (size_t i = 0; i < keep; ++i) dest[i] = static_cast<C>(text[i]);
  dest[keep] = 0;
  return fits;
}

template <typename C>
C* DoubleToTextT(double value, C* dest, size_t size, int precision, bool exponent) {
  if (size < 1) return nullptr;
  char text[kTextBuffer];
  int32_t point = -1;
  int32_t mantissa = 0;
  int32_t exponentDigits = 0;
  int32_t length =
      BuildDoubleText(value, precision, exponent, text, &point, &mantissa, &exponentDigits);
  if (mantissa == length) return Emit(text, length, point, dest, size) ? dest : nullptr;
  // The exponent form: the mantissa gets the room the exponent ("e", its sign and digits)
  // leaves; the exponent is appended only to a whole mantissa.
  size_t reserved = static_cast<size_t>(exponentDigits) + 2;
  if (size <= reserved) {
    *dest = 0;
    return nullptr;
  }
  if (!Emit(text, mantissa, point, dest, size - reserved)) return nullptr;
  for (int32_t i = mantissa; i < length; ++i) dest[i] = static_cast<C>(text[i]);
  dest[length] = 0;
  return dest;
}

// ---- String routines ---------------------------------------------------------------

template <typename C>
size_t LengthOf(const C* text) {
  const C* p = text;
  while (*p) ++p;
  return static_cast<size_t>(p - text);
}

}  // namespace

char* U64ToText8(uint64_t value, char* dest, int base, bool negative) {
  return U64ToTextT(value, dest, base, negative);
}
char16_t* U64ToText16(uint64_t value, char16_t* dest, int base, bool negative) {
  return U64ToTextT(value, dest, base, negative);
}
char* I64toa8(int64_t value, char* dest, int base) {
  return I64toaT(value, dest, base);
}
char16_t* I64toa16(int64_t value, char16_t* dest, int base) {
  return I64toaT(value, dest, base);
}
char* U64toa8(uint64_t value, char* dest, int base) {
  return U64ToTextT(value, dest, base, false);
}
char16_t* U64toa16(uint64_t value, char16_t* dest, int base) {
  return U64ToTextT(value, dest, base, false);
}

int64_t TextToInt64_8(const char* text, const char** end, int base, bool isUnsigned) {
  return TextToInt64T(text, end, base, isUnsigned);
}
int64_t TextToInt64_16(const char16_t* text, const char16_t** end, int base, bool isUnsigned) {
  return TextToInt64T(text, end, base, isUnsigned);
}
int64_t Strtoi64_8(const char* text, const char** end, int base) {
  return TextToInt64T(text, end, base, false);
}
int64_t Strtoi64_16(const char16_t* text, const char16_t** end, int base) {
  return TextToInt64T(text, end, base, false);
}
uint64_t Strtoui64_8(const char* text, const char** end, int base) {
  return static_cast<uint64_t>(TextToInt64T(text, end, base, true));
}
uint64_t Strtoui64_16(const char16_t* text, const char16_t** end, int base) {
  return static_cast<uint64_t>(TextToInt64T(text, end, base, true));
}

char* DoubleToText8(double value, char* dest, size_t size, int precision, bool exponent) {
  return DoubleToTextT(value, dest, size, precision, exponent);
}
char16_t* DoubleToText16(double value, char16_t* dest, size_t size, int precision, bool exponent) {
  return DoubleToTextT(value, dest, size, precision, exponent);
}

size_t Strlcpy8(char* dest, const char* source, size_t size) {
  size_t length = std::strlen(source);
  if (size) {
    size_t n = length < size - 1 ? length : size - 1;
    std::memcpy(dest, source, n);
    dest[n] = 0;
  }
  return length;
}

size_t Strlen8(const char* text) {
  return std::strlen(text);
}

size_t Strlen16(const char16_t* text) {
  return LengthOf(text);
}

const char16_t* Strchr16(const char16_t* text, char16_t unit) {
  for (;; ++text) {
    if (*text == unit) return text;
    if (!*text) return nullptr;
  }
}

const char16_t* FindNoCase(const char16_t* text, const char16_t* pattern) {
  if (!*pattern) return text;
  const char16_t first = LowerAscii(*pattern);
  for (; *text; ++text) {
    if (LowerAscii(*text) != first) continue;
    size_t i = 1;
    while (pattern[i] && LowerAscii(text[i]) == LowerAscii(pattern[i])) ++i;
    if (!pattern[i]) return text;
    if (!text[i]) return nullptr;  // the text ended first: no later start can match
  }
  return nullptr;
}

}  // namespace Qo
