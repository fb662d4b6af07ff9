// Random directives from the part of the grammar where this engine and C99 agree, checked
// against the C library's snprintf, in both engines (the 16-bit one on the same formats
// widened), between literal runs of many lengths.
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
#include <type_traits>

#include "format/printf.h"

namespace {

#if defined(__GLIBC__)

class Differential : public ::testing::Test {
 protected:
  std::mt19937_64 rng{20261216};
  int failures = 0;

  uint64_t Next(uint64_t bound) { return rng() % bound; }

  // The C library's text of `format` against both engines: the 8-bit one on the format
  // itself, the 16-bit one on the format widened unit by unit (the texts here are ASCII),
  // where "%s" takes `text16` in place of the 8-bit string argument.
  template <typename... Args>
  void Compare(const std::string& format, Args... args) {
    CompareWith(format, nullptr, args...);
  }

  template <typename... Args>
  void CompareWith(const std::string& format, const char16_t* text16, Args... args) {
    char expected[2048];
    char actual[2048];
    char16_t actual16[2048];
    int n = std::snprintf(expected, sizeof expected, format.c_str(), args...);
    int m = Format(actual, sizeof actual, format.c_str(), args...);
    const std::u16string format16(format.begin(), format.end());
    int m16 = text16 ? Format16(actual16, 2048, format16.c_str(), Swap(args, text16)...)
                     : Format16(actual16, 2048, format16.c_str(), args...);
    const std::string expectedText(expected);
    const std::u16string expected16(expectedText.begin(), expectedText.end());
    if (n != m || std::strcmp(expected, actual) != 0) {
      if (++failures <= 20)
        ADD_FAILURE() << "format \"" << format << "\": C library \"" << expected << "\" (" << n
                      << "), engine \"" << actual << "\" (" << m << ")";
    }
    if (n != m16 || expected16 != actual16) {
      if (++failures <= 20)
        ADD_FAILURE() << "16-bit format \"" << format << "\": C library \"" << expected << "\" ("
                      << n << "), 16-bit engine gives " << m16 << " units";
    }
  }

  // The 16-bit engine's argument for one of the C library's: its string in 16-bit units.
  template <typename T>
  static auto Swap(T value, const char16_t* text16) {
    if constexpr (std::is_same_v<T, const char*>)
      return text16;
    else
      return value;
  }

  static int Format(char* buffer, uint32_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = Qo::Vsnprintf8(buffer, size, format, args);
    va_end(args);
    return n;
  }

  static int Format16(char16_t* buffer, uint32_t size, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    int n = Qo::Vsnprintf16(buffer, size, format, args);
    va_end(args);
    return n;
  }

  // Literal text around the directives, from none to longer runs than the engines scan
  // before handing the search for the next '%' to the C library.
  std::string Literal(char fill) { return std::string(Next(4) ? Next(4) : Next(80), fill); }

  // The precision of the last Directive: a number, or one of these.
  static constexpr int32_t kNoPrecision = -1;
  static constexpr int32_t kStarPrecision = -2;
  int32_t precision = kNoPrecision;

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
    precision = kNoPrecision;
    if (starPrecision) {
      d += ".*";
      precision = kStarPrecision;
    } else if (Next(2)) {
      if (allowBarePoint && Next(8) == 0) {
        d += ".";
        precision = 0;
      } else {
        precision = static_cast<int32_t>(Next(static_cast<uint64_t>(maxPrecision) + 1));
        d += "." + std::to_string(precision);
      }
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
    // This engine's l is 32 bits on every target; where the C library's long is 64 bits
    // the two read different arguments, so compare l only where they agree.
    if (sizeof(long) != 4 && modifier[0] == 'l' && modifier[1] == '\0') modifier = "";
    bool wide = modifier[0] == 'l' && modifier[1] == 'l';
    wide = wide || modifier[0] == 'j';
    // '#' with a zero value is defined differently here ("0x0"), so keep it off zeros.
    uint64_t shown = wide ? bits : static_cast<uint32_t>(bits);
    if (std::strcmp(modifier, "hh") == 0) shown &= 0xFF;
    if (std::strcmp(modifier, "h") == 0) shown &= 0xFFFF;
    const char* flags = shown == 0 ? "-+ 0" : "-+ 0#";
    std::string format = Literal('<');
    format += Directive(flags, starWidth, starPrecision, 40, true) + modifier + conversion;
    format += Literal('>');
    int32_t w = StarValue();
    int32_t p = StarPrecision();
    // Zero at precision 0 is no text at all here, a sign flag included; C keeps the sign.
    const bool noDigits = shown == 0 && (precision == 0 || (precision == kStarPrecision && p == 0));
    const std::string directiveFlags = format.substr(format.find('%'), 5);
    if (noDigits && directiveFlags.find_first_of("+ ") != std::string::npos) continue;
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
    std::string format = Literal('[');
    format += Directive(flags, starWidth, false, 17, true) + (Next(4) ? "" : "L") + conversion;
    format += Literal(']');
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
  static const char16_t* const kTexts16[] = {u"", u"a", u"hello", u"with space",
                                             u"0123456789abcdef"};
  for (int i = 0; i < 10000 && failures < 20; ++i) {
    bool starWidth = Next(4) == 0;
    bool starPrecision = Next(4) == 0;
    int32_t w = StarValue();
    int32_t p = StarPrecision();
    if (Next(3) == 0) {
      std::string format = Literal('(');
      format += Directive("-", starWidth, false, 0, false) + "c";
      format += Literal(')');
      int c = 'A' + static_cast<int>(Next(26));
      if (starWidth)
        Compare(format, w, c);
      else
        Compare(format, c);
      continue;
    }
    const size_t k = Next(5);
    const char* text = kTexts[k];
    const char16_t* text16 = kTexts16[k];
    std::string format = Literal('(');
    format += Directive("-", starWidth, starPrecision, 20, true) + "s";
    format += Literal(')');
    if (starWidth && starPrecision)
      CompareWith(format, text16, w, p, text);
    else if (starWidth)
      CompareWith(format, text16, w, text);
    else if (starPrecision)
      CompareWith(format, text16, p, text);
    else
      CompareWith(format, text16, text);
  }
}

#else

TEST(Differential, NeedsAConformingCLibrary) {
  GTEST_SKIP() << "the C library's snprintf is not C99-conformant here";
}

#endif

}  // namespace
