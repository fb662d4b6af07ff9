// Random directives from the part of the grammar where this engine and C99 agree, checked
// against the C library's snprintf.
//
// Only where the C library is glibc: its output is C99 to the digit (correctly rounded
// floats, two-digit exponents, hh/j/z/t). The Windows runtime's snprintf is not (three-digit
// exponents, its own rounding and modifiers), and the engine is the same code on every
// target, so the Windows builds rely on the table tests instead.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "format/printf.h"

namespace {

#if defined(__GLIBC__)

class Differential : public ::testing::Test {
 protected:
  std::mt19937_64 rng{20261216};
  int failures = 0;

  uint64_t Next(uint64_t bound) { return rng() % bound; }

  template <typename... Args>
  void Compare(const std::string& format, Args... args) {
    char expected[2048];
    char actual[2048];
    int n = std::snprintf(expected, sizeof expected, format.c_str(), args...);
    int m = Format(actual, sizeof actual, format.c_str(), args...);
    if (n != m || std::strcmp(expected, actual) != 0) {
      if (++failures <= 20)
        ADD_FAILURE() << "format \"" << format << "\": C library \"" << expected << "\" (" << n
                      << "), engine \"" << actual << "\" (" << m << ")";
    }
  }

  static int Format(char* buffer, uint32_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = Qo::Vsnprintf8(buffer, size, format, args);
    va_end(args);
    return n;
  }

  // Flags from `allowed`, a width (maybe "*") and a precision (maybe ".*" or a bare ".").
  // Returns the format text and fills the star arguments used.
  std::string Directive(const char* allowed, bool starWidth, bool starPrecision,
                        int32_t maxPrecision, bool allowBarePoint) {
    std::string d = "%";
    size_t flagCount = Next(4);
    for (size_t i = 0; i < flagCount; ++i) d += allowed[Next(std::strlen(allowed))];
    if (starWidth)
      d += "*";
    else if (Next(2))
      d += std::to_string(Next(30));
    if (starPrecision)
      d += ".*";
    else if (Next(2)) {
      if (allowBarePoint && Next(8) == 0)
        d += ".";
      else
        d += "." + std::to_string(Next(static_cast<uint64_t>(maxPrecision) + 1));
    }
    return d;
  }

  // A negative "*" width means left justification in both; a negative "*" precision is 0
  // here and "not given" in C, so precisions stay non-negative.
  int32_t StarValue() { return static_cast<int32_t>(Next(61)) - 30; }
  int32_t StarPrecision() { return static_cast<int32_t>(Next(31)); }
};

uint64_t RandomBits(std::mt19937_64& rng) {
  uint64_t v = rng();
  switch (rng() % 4) {
    case 0:
      return v & 0xFF;
    case 1:
      return v & 0xFFFF;
    case 2:
      return v & 0xFFFFFFFF;
    default:
      return v;
  }
}

TEST_F(Differential, IntegerDirectives) {
  static const char* const kModifiers[] = {"", "hh", "h", "l", "ll", "j", "z", "t"};
  static const char kConversions[] = "diouxX";
  for (int i = 0; i < 60000 && failures < 20; ++i) {
    bool starWidth = Next(6) == 0;
    bool starPrecision = Next(6) == 0;
    uint64_t bits = RandomBits(rng);
    if (Next(2)) bits = 0 - bits;  // negative values too
    char conversion = kConversions[Next(6)];
    const char* modifier = kModifiers[Next(8)];
    bool wide = modifier[0] == 'l' && modifier[1] == 'l';
    wide = wide || modifier[0] == 'j';
    // '#' with a zero value is defined differently here ("0x0"), so keep it off zeros.
    uint64_t shown = wide ? bits : static_cast<uint32_t>(bits);
    if (std::strcmp(modifier, "hh") == 0) shown &= 0xFF;
    if (std::strcmp(modifier, "h") == 0) shown &= 0xFFFF;
    const char* flags = shown == 0 ? "-+ 0" : "-+ 0#";
    std::string format =
        "<" + Directive(flags, starWidth, starPrecision, 40, true) + modifier + conversion + ">";
    int32_t w = StarValue();
    int32_t p = StarPrecision();
    if (wide) {
      if (starWidth && starPrecision)
        Compare(format, w, p, bits);
      else if (starWidth)
        Compare(format, w, bits);
      else if (starPrecision)
        Compare(format, p, bits);
      else
        Compare(format, bits);
    } else {
      uint32_t v = static_cast<uint32_t>(bits);
      if (starWidth && starPrecision)
        Compare(format, w, p, v);
      else if (starWidth)
        Compare(format, w, v);
      else if (starPrecision)
        Compare(format, p, v);
      else
        Compare(format, v);
    }
  }
}

double RandomDouble(std::mt19937_64& rng) {
  switch (rng() % 4) {
    case 0: {  // any finite double
      double d;
      do {
        uint64_t bits = rng();
        std::memcpy(&d, &bits, sizeof d);
      } while (!std::isfinite(d));
      return d;
    }
    case 1:  // short decimals, where ties and carries happen
      return static_cast<double>(static_cast<int64_t>(rng() % 2000001) - 1000000) /
             std::pow(10.0, static_cast<int>(rng() % 9));
    case 2:  // moderate magnitudes
      return std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 140) - 100);
    default:
      return static_cast<double>(static_cast<int64_t>(rng() % 100000));
  }
}

TEST_F(Differential, FloatingPointDirectives) {
  static const char kConversions[] = "eEfFgG";
  for (int i = 0; i < 40000 && failures < 20; ++i) {
    char conversion = kConversions[Next(6)];
    bool general = conversion == 'g' || conversion == 'G';
    double value = RandomDouble(rng);
    // The general style keeps fraction precision P for exponents -4 to -1 (C uses P-1-X),
    // and '#' there keeps no bare point; both are defined differently on purpose.
    if (general && std::fabs(value) >= 1e-5 && std::fabs(value) < 1.0) value *= 1e6;
    const char* flags = general ? "-+ 0" : "-+ 0#";
    bool starWidth = Next(8) == 0;
    std::string format = "[" + Directive(flags, starWidth, false, 17, true) + (Next(4) ? "" : "L") +
                         conversion + "]";
    if (format.find('L') != std::string::npos) {
      // C's L takes a long double; this engine always takes a double.
      format.erase(format.find('L'), 1);
    }
    if (starWidth)
      Compare(format, StarValue(), value);
    else
      Compare(format, value);
  }
}

TEST_F(Differential, StringAndCharacterDirectives) {
  static const char* const kTexts[] = {"", "a", "hello", "with space", "0123456789abcdef"};
  for (int i = 0; i < 10000 && failures < 20; ++i) {
    bool starWidth = Next(4) == 0;
    bool starPrecision = Next(4) == 0;
    int32_t w = StarValue();
    int32_t p = StarPrecision();
    if (Next(3) == 0) {
      std::string format = "(" + Directive("-", starWidth, false, 0, false) + "c)";
      int c = 'A' + static_cast<int>(Next(26));
      if (starWidth)
        Compare(format, w, c);
      else
        Compare(format, c);
      continue;
    }
    const char* text = kTexts[Next(5)];
    std::string format = "(" + Directive("-", starWidth, starPrecision, 20, true) + "s)";
    if (starWidth && starPrecision)
      Compare(format, w, p, text);
    else if (starWidth)
      Compare(format, w, text);
    else if (starPrecision)
      Compare(format, p, text);
    else
      Compare(format, text);
  }
}

#else

TEST(Differential, NeedsAConformingCLibrary) {
  GTEST_SKIP() << "the C library's snprintf is not C99-conformant here";
}

#endif

}  // namespace
