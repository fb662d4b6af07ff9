// Number text conversions, string routines and the character tables, on both text widths.
// Where a case departs from the C library's behaviour, its comment says so.
#include "format/number_text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "format/char_tables.h"

namespace {

std::u16string Widen(const std::string& text) {
  std::u16string out;
  for (char c : text) out += static_cast<char16_t>(static_cast<unsigned char>(c));
  return out;
}

// ---- Tables ------------------------------------------------------------------------

static_assert(Qo::CharClassTable['7'] == (Qo::kCharDigit | Qo::kCharHexDigit));
static_assert(Qo::LowerCaseTable['Q'] == 'q' && Qo::UpperCaseTable['q'] == 'Q');

TEST(CharTables, AsciiHalfAgreesWithTheCLocale) {
  for (int c = 0; c < 0x80; ++c) {
    SCOPED_TRACE(c);
    const uint8_t bits = Qo::CharClassTable[c];
    EXPECT_EQ((bits & (Qo::kCharControl | Qo::kCharBlankControl)) != 0, std::iscntrl(c) != 0);
    EXPECT_EQ((bits & (Qo::kCharBlankControl | Qo::kCharSpace)) != 0, std::isspace(c) != 0);
    EXPECT_EQ((bits & Qo::kCharPunctuation) != 0, std::ispunct(c) != 0);
    EXPECT_EQ((bits & Qo::kCharDigit) != 0, std::isdigit(c) != 0);
    EXPECT_EQ((bits & Qo::kCharHexDigit) != 0, std::isxdigit(c) != 0);
    EXPECT_EQ((bits & Qo::kCharLower) != 0, std::islower(c) != 0);
    EXPECT_EQ((bits & Qo::kCharUpper) != 0, std::isupper(c) != 0);
    EXPECT_EQ(Qo::UpperCaseTable[c], std::toupper(c));
    EXPECT_EQ(Qo::LowerCaseTable[c], std::tolower(c));
  }
}

TEST(CharTables, Latin1HalfIsClassedButNeverChangesCase) {
  struct Range {
    int first, last;
    uint8_t bits;
  };
  const Range ranges[] = {
      {0x80, 0x9F, Qo::kCharControl},     {0xA0, 0xA0, Qo::kCharSpace},
      {0xA1, 0xAC, Qo::kCharPunctuation}, {0xAD, 0xAD, Qo::kCharControl},
      {0xAE, 0xBF, Qo::kCharPunctuation}, {0xC0, 0xDF, Qo::kCharUpper},
      {0xE0, 0xF6, Qo::kCharLower},       {0xF7, 0xF7, Qo::kCharPunctuation},
      {0xF8, 0xFF, Qo::kCharLower},
  };
  int covered = 0x80;
  for (const Range& r : ranges) {
    ASSERT_EQ(r.first, covered);
    for (int c = r.first; c <= r.last; ++c) {
      SCOPED_TRACE(c);
      EXPECT_EQ(Qo::CharClassTable[c], r.bits);
      EXPECT_EQ(Qo::UpperCaseTable[c], c);
      EXPECT_EQ(Qo::LowerCaseTable[c], c);
    }
    covered = r.last + 1;
  }
  EXPECT_EQ(covered, 0x100);
}

// ---- Integers to text --------------------------------------------------------------

TEST(IntegerToText, TableOnBothWidths) {
  enum Form { kSigned, kUnsigned, kCoreNegative };
  struct Case {
    Form form;
    uint64_t value;
    int base;
    const char* expected;
  };
  const uint64_t minus123 = static_cast<uint64_t>(int64_t{-123});
  const Case cases[] = {
      {kSigned, minus123, 10, "-123"},
      {kSigned, minus123, 16, "ffffffffffffff85"},  // bit pattern outside base 10
      {kSigned, minus123, 8, "1777777777777777777605"},
      {kSigned, 1ull << 63, 10, "-9223372036854775808"},
      {kSigned, 0, 10, "0"},
      {kUnsigned, 255, 16, "ff"},
      {kUnsigned, 0, 16, "0"},
      {kUnsigned, 0, 10, "0"},
      {kUnsigned, 9, 10, "9"},
      {kUnsigned, 4294967295u, 10, "4294967295"},
      {kUnsigned, 4294967296u, 10, "4294967296"},
      {kUnsigned, 9999999999999999999u, 10, "9999999999999999999"},
      {kUnsigned, 10000000000000000000u, 10, "10000000000000000000"},
      {kUnsigned, UINT64_MAX, 10, "18446744073709551615"},
      {kUnsigned, UINT64_MAX, 36, "3w5e11264sgsf"},
      {kUnsigned, UINT64_MAX, 2,
       "1111111111111111111111111111111111111111111111111111111111111111"},
      {kUnsigned, 35, 36, "z"},
      {kCoreNegative, 255, 16, "-ff"},
      {kCoreNegative, 0, 10, "-0"},
      // A base the digits cannot be made in gives an empty text, sign included.
      {kUnsigned, 42, 0, ""},
      {kUnsigned, 42, 1, ""},
      {kUnsigned, 42, 37, ""},
      {kSigned, minus123, -10, ""},
      {kCoreNegative, 42, 99, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    SCOPED_TRACE(c.base);
    char text8[80];
    char16_t text16[80];
    std::fill(std::begin(text8), std::end(text8), 'x');
    char* r8;
    char16_t* r16;
    switch (c.form) {
      case kSigned:
        r8 = Qo::I64toa8(static_cast<int64_t>(c.value), text8, c.base);
        r16 = Qo::I64toa16(static_cast<int64_t>(c.value), text16, c.base);
        break;
      case kUnsigned:
        r8 = Qo::U64toa8(c.value, text8, c.base);
        r16 = Qo::U64toa16(c.value, text16, c.base);
        break;
      default:
        r8 = Qo::U64ToText8(c.value, text8, c.base, true);
        r16 = Qo::U64ToText16(c.value, text16, c.base, true);
    }
    EXPECT_EQ(r8, text8);
    EXPECT_EQ(r16, text16);
    EXPECT_EQ(std::string(text8), c.expected);
    EXPECT_EQ(std::u16string(text16), Widen(c.expected));
  }
}

TEST(IntegerToText, EveryBaseAgreesWithToChars) {
  std::mt19937_64 rng(9);
  for (int i = 0; i < 20000; ++i) {
    uint64_t value = rng() >> (rng() % 64);
    int base = 2 + static_cast<int>(rng() % 35);
    char expected[80];
    *std::to_chars(expected, expected + 79, value, base).ptr = 0;
    char text8[80];
    char16_t text16[80];
    Qo::U64toa8(value, text8, base);
    Qo::U64toa16(value, text16, base);
    ASSERT_STREQ(text8, expected) << value << " in base " << base;
    ASSERT_EQ(std::u16string(text16), Widen(expected));
    int64_t s = static_cast<int64_t>(value);
    *std::to_chars(expected, expected + 79, s, 10).ptr = 0;
    Qo::I64toa8(s, text8, 10);
    ASSERT_STREQ(text8, expected);
  }
}

// ---- Text to integers --------------------------------------------------------------

enum Width { kBoth, kOnly8, kOnly16 };

struct ParseCase {
  const char* text;
  int base;
  bool isUnsigned;
  uint64_t expected;
  int endOffset;
  bool clamped;  // errno 34
};

void CheckParse(const ParseCase& c, Width width) {
  SCOPED_TRACE(std::string("\"") + c.text + "\" base " + std::to_string(c.base));
  if (width != kOnly16) {
    errno = 0;
    const char* end = nullptr;
    uint64_t v = c.isUnsigned ? Qo::Strtoui64_8(c.text, &end, c.base)
                              : static_cast<uint64_t>(Qo::Strtoi64_8(c.text, &end, c.base));
    EXPECT_EQ(v, c.expected);
    EXPECT_EQ(end - c.text, c.endOffset);
    EXPECT_EQ(errno, c.clamped ? 34 : 0);
    EXPECT_EQ(static_cast<uint64_t>(Qo::TextToInt64_8(c.text, nullptr, c.base, c.isUnsigned)),
              c.expected);
  }
  if (width != kOnly8) {
    const std::u16string wide = Widen(c.text);
    errno = 0;
    const char16_t* end = nullptr;
    uint64_t v = c.isUnsigned ? Qo::Strtoui64_16(wide.c_str(), &end, c.base)
                              : static_cast<uint64_t>(Qo::Strtoi64_16(wide.c_str(), &end, c.base));
    EXPECT_EQ(v, c.expected);
    EXPECT_EQ(end - wide.c_str(), c.endOffset);
    EXPECT_EQ(errno, c.clamped ? 34 : 0);
  }
}

constexpr uint64_t kMin64 = 1ull << 63;
constexpr uint64_t kMax64 = kMin64 - 1;

TEST(TextToInteger, TableOnBothWidths) {
  const ParseCase cases[] = {
      {"  -42xyz", 10, false, static_cast<uint64_t>(-42), 5, false},
      {"0x1F", 0, false, 31, 4, false},
      {"0X1f", 16, false, 31, 4, false},
      {"017", 0, false, 15, 3, false},
      {"09", 0, false, 0, 1, false},  // octal: the 9 ends it
      {"128", 8, false, 10, 2, false},
      {"zZ", 36, false, 1295, 2, false},
      {"1A2b", 16, true, 6699, 4, false},
      {"\t\n\v\f\r +7", 10, false, 7, 8, false},
      {"9223372036854775807", 10, false, kMax64, 19, false},
      {"9223372036854775808", 10, false, kMax64, 19, true},
      {"+9223372036854775808", 10, false, kMax64, 20, true},
      {"-9223372036854775808", 10, false, kMin64, 20, false},
      {"-9223372036854775809", 10, false, kMin64, 20, true},
      {"99999999999999999999999999xyz", 10, false, kMax64, 26, true},
      {"-99999999999999999999999999", 10, false, kMin64, 27, true},
      {"0000000000000000000000000000000000001", 10, false, 1, 37, false},
      {"18446744073709551615", 10, true, UINT64_MAX, 20, false},
      {"18446744073709551616", 10, true, UINT64_MAX, 20, true},
      {"-1", 10, true, UINT64_MAX, 2, false},
      {"-18446744073709551615", 10, true, 1, 21, false},
      // The C library gives all bits set here; the overflow's maximum is negated instead.
      {"-18446744073709551616", 10, true, 1, 21, true},
      {"ffffffffffffffff", 16, true, UINT64_MAX, 16, false},
      {"0x10000000000000000", 0, true, UINT64_MAX, 19, true},
      {"1111111111111111111111111111111111111111111111111111111111111111", 2, true, UINT64_MAX, 64,
       false},
      {"11111111111111111111111111111111111111111111111111111111111111111", 2, true, UINT64_MAX, 65,
       true},
      {"3w5e11264sgsf", 36, true, UINT64_MAX, 13, false},
      {"3w5e11264sgsg", 36, true, UINT64_MAX, 13, true},
      // No digits: 0 with the end at the start of the text, however much was skipped.
      {"", 10, false, 0, 0, false},
      {"   ", 10, false, 0, 0, false},
      {"-", 10, false, 0, 0, false},
      {"+ 5", 10, false, 0, 0, false},
      {"xyz", 10, false, 0, 0, false},
      // The C library reads the "0" and ends at the "x" in these three.
      {"0xg", 16, false, 0, 0, false},
      {"  +0x", 0, false, 0, 0, false},
      {"0x", 16, true, 0, 0, false},
      // No-break space is white space here, unlike in the C library's "C" locale.
      {"\xA0\xA0-12", 10, false, static_cast<uint64_t>(-12), 5, false},
      // Invalid bases: nothing is read and errno is left alone (the C library sets EINVAL).
      {"12", 1, false, 0, 0, false},
      {"12", 37, false, 0, 0, false},
      {"  12", -1, true, 0, 0, false},
      // Latin-1 letters are letters, but worth 36 and more: they end any number.
      {"12\xC0", 36, false, 38, 2, false},
      {"7\xFF", 36, false, 7, 1, false},
  };
  for (const ParseCase& c : cases) CheckParse(c, kBoth);
}

TEST(TextToInteger, SixteenBitUnitsAboveLatin1EndTheNumber) {
  const char16_t* end = nullptr;
  const char16_t text[] = u"1A2b\u0661";  // Arabic-Indic one is no digit here
  EXPECT_EQ(Qo::Strtoui64_16(text, &end, 16), 6699u);
  EXPECT_EQ(end, text + 4);
  const char16_t fullwidth[] = u"\uFF11";  // fullwidth one
  EXPECT_EQ(Qo::Strtoi64_16(fullwidth, &end, 10), 0);
  EXPECT_EQ(end, fullwidth);
  const char16_t letter[] = u"7\u0141";  // a letter above 0xFF is not a digit in base 36
  EXPECT_EQ(Qo::Strtoi64_16(letter, &end, 36), 7);
  EXPECT_EQ(end, letter + 1);
  const char16_t space[] =
      u"\u2003"
      u"5";  // white space is only what the table says
  EXPECT_EQ(Qo::Strtoi64_16(space, &end, 10), 0);
  EXPECT_EQ(end, space);
  const char16_t wrap[] =
      u"\u0120"
      u"5";  // 0x120 does not wrap to a blank 0x20
  EXPECT_EQ(Qo::Strtoi64_16(wrap, &end, 10), 0);
  const char16_t blankWrap[] =
      u" \u0120"
      u"5";  // nor after a blank
  EXPECT_EQ(Qo::Strtoi64_16(blankWrap, &end, 10), 0);
  EXPECT_EQ(end, blankWrap);
  const char16_t digitWrap[] = u"\u0131";  // 0x131 does not wrap to "1"
  EXPECT_EQ(Qo::Strtoi64_16(digitWrap, &end, 10), 0);
}

// ---- Floating point to text --------------------------------------------------------

struct DoubleCase {
  double value;
  size_t size;
  int precision;
  bool exponent;
  const char* expected;  // null: the call returns null with `cut` in the destination
  const char* cut;
};

void CheckDouble(const DoubleCase& c) {
  char text8[1600];
  char16_t text16[1600];
  std::fill(std::begin(text8), std::end(text8), '#');
  std::fill(std::begin(text16), std::end(text16), u'#');
  char* r8 = Qo::DoubleToText8(c.value, text8, c.size, c.precision, c.exponent);
  char16_t* r16 = Qo::DoubleToText16(c.value, text16, c.size, c.precision, c.exponent);
  const char* stored = c.expected ? c.expected : c.cut;
  EXPECT_EQ(r8, c.expected ? text8 : nullptr);
  EXPECT_EQ(r16, c.expected ? text16 : nullptr);
  EXPECT_EQ(std::string(text8), stored);
  EXPECT_EQ(std::u16string(text16), Widen(stored));
  const size_t length = std::strlen(stored);
  EXPECT_LT(length, c.size);
  for (size_t i = c.size; i < c.size + 4; ++i) EXPECT_EQ(text8[i], '#') << "written past size";
}

TEST(DoubleToText, FixedForm) {
  const DoubleCase cases[] = {
      {1.5, 64, 16, false, "1.5", nullptr},
      {0.1, 64, 16, false, "0.1", nullptr},
      {-0.25, 64, 16, false, "-0.25", nullptr},
      {100.0, 64, 16, false, "100", nullptr},
      {0.0, 64, 16, false, "0", nullptr},
      {0.99999, 64, 2, false, "1", nullptr},
      {0.001, 64, 6, false, "0.001", nullptr},
      {123.456, 64, 2, false, "123.46", nullptr},
      {2.5, 64, 0, false, "2", nullptr},  // exact ties to even, as the digit source rounds
      {3.5, 64, 0, false, "4", nullptr},
      {0.5, 64, 0, false, "0", nullptr},
      {1.25, 64, -3, false, "1", nullptr},  // a negative precision counts as 0
      {0.1, 64, 30, false, "0.100000000000000005551115123126", nullptr},
      {1e30, 64, 2, false, "1000000000000000019884624838656", nullptr},
      {5e-324, 64, 16, false, "0", nullptr},
      // The sign of a value that rounds to zero stays, as in the C library's "-0.00".
      {-0.0001, 64, 2, false, "-0", nullptr},
      {-0.0, 64, 2, false, "-0", nullptr},
      {-1.5e-7, 64, 9, false, "-0.00000015", nullptr},
  };
  for (const DoubleCase& c : cases) {
    SCOPED_TRACE(c.expected);
    CheckDouble(c);
  }
}

TEST(DoubleToText, ExponentForm) {
  const DoubleCase cases[] = {
      {1234567.0, 64, 6, true, "1.234567e+6", nullptr},
      {0.00001, 64, 6, true, "1e-5", nullptr},
      {0.001, 64, 6, true, "0.001", nullptr},
      {0.0001, 64, 6, true, "0.0001", nullptr},
      {123456.0, 64, 6, true, "123456", nullptr},
      {-1e100, 64, 16, true, "-1e+100", nullptr},
      {0.0, 64, 16, true, "0", nullptr},
      {0.0, 64, 0, true, "0e+0", nullptr},
      {5.0, 64, 0, true, "5e+0", nullptr},
      // The mantissa is the fixed form of value / 10^X: when it rounds up to ten it stays "10".
      {999999.99, 64, 2, true, "10e+5", nullptr},
      // Correct digits at the ends of the range, where 10^-X is no double (subnormals) or a
      // subnormal one (near the maximum).
      {5e-324, 64, 16, true, "4.9406564584124654e-324", nullptr},
      {2.2250738585072014e-308, 64, 16, true, "2.2250738585072014e-308", nullptr},
      {1.7976931348623157e308, 64, 16, true, "1.7976931348623157e+308", nullptr},
      {-1.7976931348623157e308, 64, 2, true, "-1.8e+308", nullptr},
      // The doubles nearest 1e23 and 1e-7 lie below them, but their logarithms round to
      // exactly 23 and -7, which is X: the mantissa is then below 1 and rounds up to "1"
      // unless the precision shows it.
      {1e23, 64, 6, true, "1e+23", nullptr},
      {1e-7, 64, 6, true, "1e-7", nullptr},
      {1e-7, 64, 16, true, "1e-7", nullptr},
      {1e23, 64, 16, true, "0.9999999999999999e+23", nullptr},
      {0x1.a36e2eb1c432cp-14, 64, 6, true, "0.0001", nullptr},  // the double below 1e-4
      {0x1.8ffffffffffffp+6, 64, 2, true, "1e+2", nullptr},     // the double below 100
      {1e22, 64, 16, true, "1e+22", nullptr},
  };
  for (const DoubleCase& c : cases) {
    SCOPED_TRACE(c.expected);
    CheckDouble(c);
  }
}

TEST(DoubleToText, NotANumberAndInfinityAsTheFormatEngine) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double negativeNan = std::copysign(nan, -1.0);
  for (bool exponent : {false, true}) {
    const DoubleCase cases[] = {
        {nan, 64, 16, exponent, "nan", nullptr}, {negativeNan, 64, 16, exponent, "-nan", nullptr},
        {inf, 64, 16, exponent, "inf", nullptr}, {-inf, 64, 16, exponent, "-inf", nullptr},
        {-inf, 4, 16, exponent, nullptr, "-in"},
    };
    for (const DoubleCase& c : cases) {
      SCOPED_TRACE(c.expected ? c.expected : c.cut);
      CheckDouble(c);
    }
  }
}

TEST(DoubleToText, CutWhenTheTextDoesNotFit) {
  const DoubleCase cases[] = {
      {1e30, 16, 2, false, nullptr, "100000000000000"},
      {-12345.0, 3, 2, false, nullptr, "-1"},
      {1.5, 1, 2, false, nullptr, ""},
      {1.5, 4, 2, false, "1.5", nullptr},
      {1.5, 3, 2, false, nullptr, "1."},  // the terminator did not fit: no trimming
      {1.05, 4, 2, false, nullptr, "1.0"},
      // Cut in the fraction: the zeros that end the cut text go, down to the point.
      {0.1000001, 6, 7, false, nullptr, "0.1"},
      {1.05, 3, 2, false, nullptr, "1."},
      {0.001, 4, 3, false, nullptr, "0."},
      // The point itself gave way: the integer digits stay whole ("10", not "1").
      {10.5, 3, 1, false, nullptr, "10"},
      {100.25, 4, 2, false, nullptr, "100"},
      // The exponent form cuts its mantissa to the room the exponent leaves.
      {1234567.0, 12, 6, true, "1.234567e+6", nullptr},
      {1234567.0, 8, 6, true, nullptr, "1.23"},
      {1234567.0, 4, 6, true, nullptr, ""},
      {1e-100, 7, 6, true, "1e-100", nullptr},
      {1e-100, 6, 6, true, nullptr, ""},
  };
  for (const DoubleCase& c : cases) {
    SCOPED_TRACE(c.cut ? c.cut : c.expected);
    SCOPED_TRACE(c.size);
    CheckDouble(c);
  }
}

TEST(DoubleToText, SizeZeroWritesNothing) {
  char text[4] = "abc";
  EXPECT_EQ(Qo::DoubleToText8(1.5, text, 0, 2, false), nullptr);
  EXPECT_STREQ(text, "abc");
  char16_t wide[4] = u"abc";
  EXPECT_EQ(Qo::DoubleToText16(1.5, wide, 0, 2, true), nullptr);
  EXPECT_EQ(std::u16string(wide), u"abc");
}

// ---- String routines ---------------------------------------------------------------

TEST(StringRoutines, Strlcpy8) {
  struct Case {
    const char* source;
    size_t size;
    const char* stored;
  };
  const Case cases[] = {
      {"abcdef", 4, "abc"}, {"abcdef", 7, "abcdef"},    {"abcdef", 6, "abcde"}, {"abcdef", 1, ""},
      {"", 5, ""},          {"abcdef", 0, "untouched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    char buffer[16] = "untouched";
    EXPECT_EQ(Qo::Strlcpy8(buffer, c.source, c.size), std::strlen(c.source));
    EXPECT_STREQ(buffer, c.stored);
  }
}

TEST(StringRoutines, LengthsAndStrchr16) {
  EXPECT_EQ(Qo::Strlen8(""), 0u);
  EXPECT_EQ(Qo::Strlen8("a\xC3\xA9"), 3u);
  EXPECT_EQ(Qo::Strlen16(u""), 0u);
  EXPECT_EQ(Qo::Strlen16(u"a\u00E9\U0001F600"), 4u);  // a surrogate pair is two units
  const char16_t text[] = u"a.b.c";
  EXPECT_EQ(Qo::Strchr16(text, u'.'), text + 1);
  EXPECT_EQ(Qo::Strchr16(text, u'a'), text);
  EXPECT_EQ(Qo::Strchr16(text, u'x'), nullptr);
  EXPECT_EQ(Qo::Strchr16(text, 0), text + 5);
  EXPECT_EQ(Qo::Strchr16(u"", 0) != nullptr, true);
}

TEST(StringRoutines, FindNoCaseFoldsAsciiLettersOnly) {
  struct Case {
    const char16_t* text;
    const char16_t* pattern;
    int offset;  // -1: not found
  };
  const Case cases[] = {
      {u"-Upgrading", u"upgrading", 1},
      {u"/UPGRADING:x", u"Upgrading", 1},
      {u"\u00C9t\u00E9", u"\u00E9T\u00C9", -1},  // É and é stay different
      {u"x\u00E9t\u00E9", u"\u00E9T\u00E9", 1},
      {u"\u0141", u"\u0142", -1},
      {u"\u0141", u"a", -1},  // 0x141 is no "A": units above 0xFF never fold
      {u"aaab", u"aab", 1},
      {u"ab", u"abc", -1},
      {u"[@`{", u"{`@[", -1},  // the neighbours of the letters do not fold
      {u"abc", u"", 0},
      {u"", u"", 0},
      {u"", u"a", -1},
  };
  for (const Case& c : cases) {
    const char16_t* found = Qo::FindNoCase(c.text, c.pattern);
    EXPECT_EQ(found ? found - c.text : -1, c.offset);
  }
}

}  // namespace
