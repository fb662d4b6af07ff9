// Integer, character, string and floating-point conversions, and the encoding converters.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "format/format_core.h"
#include "format_test_util.h"

using QoTest::Format16;
using QoTest::Format8;

namespace {

std::u16string Widen(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

TEST(IntegerConversion, EdgeValuesAndForms) {
  struct Case {
    const char* format;
    uint32_t value;
    const char* expected;
  };
  const Case cases[] = {
      {"%d", 0x80000000u, "-2147483648"},
      {"%u", 0xFFFFFFFFu, "4294967295"},
      {"%i", 123456789u, "123456789"},
      {"%.0d", 0, ""},
      {"%5.0d", 0, "     "},
      {"%.0d", static_cast<uint32_t>(-5), "-5"},
      {"%.0x", 0xFFFFFFFFu, "ffffffff"},
      {"%#.0o", 0, "0"},
      {"%#.0x", 0, "0x0"},
      {"%x", 255, "ff"},
      {"%X", 255, "FF"},
      {"%#x", 255, "0xff"},
      {"%#X", 255, "0XFF"},
      {"%#x", 0, "0x0"},
      {"%b", 5, "101"},
      {"%#b", 5, "0b101"},
      {"%#o", 8, "010"},
      {"%#o", 0, "0"},
      {"%o", 0xFFFFFFFFu, "37777777777"},
      {"%.5o", 8, "00010"},
      {"%#.5o", 8, "00010"},
      {"%032b", 1, "00000000000000000000000000000001"},
      {"%-#6X|", 10, "0XA   |"},
      {"%08d", static_cast<uint32_t>(-1), "-0000001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(Format8(c.format, c.value), c.expected);
    EXPECT_EQ(Format16(Widen(c.format).c_str(), c.value), Widen(c.expected));
  }
  EXPECT_EQ(Format8("%lld", INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(Format8("%llu", UINT64_MAX), "18446744073709551615");
  EXPECT_EQ(Format8("%lld", 100000000ll * 100000000ll), "10000000000000000");
  EXPECT_EQ(Format8("%llo", UINT64_MAX), "1777777777777777777777");
  EXPECT_EQ(Format8("%#llb", 1ull << 63), "0b1" + std::string(63, '0'));
  EXPECT_EQ(Format16(u"%+lld", 4294967296ll), u"+4294967296");
  // Precision and width at their limits stay inside the conversion buffer.
  EXPECT_EQ(Format8("%#1024.1024llo", UINT64_MAX).size(), 1024u);
  EXPECT_EQ(Format8("%#01024b", 1u).size(), 1024u);
}

TEST(StringConversion, NullPointersAndPrecision) {
  EXPECT_EQ(Format8("%s", static_cast<const char*>(nullptr)), "(null)");
  EXPECT_EQ(Format8("%.3s", static_cast<const char*>(nullptr)), "(nu");
  EXPECT_EQ(Format8("%ls|%I32s", static_cast<const char16_t*>(nullptr),
                    static_cast<const char32_t*>(nullptr)),
            "(null)|(null)");
  EXPECT_EQ(Format16(u"%s|%S|%I32s", nullptr, nullptr, nullptr), u"(null)|(null)|(null)");
  EXPECT_EQ(Format8("[%6.2s][%-6s]", "abc", "abc"), "[    ab][abc   ]");
  // Precision counts source units and does not read past them.
  const char unterminated[3] = {'a', 'b', 'c'};
  EXPECT_EQ(Format8("%.3s", unterminated), "abc");
  EXPECT_EQ(Format8("%.2ls", u"\u00e9\u00e9\u00e9"), "\xc3\xa9\xc3\xa9");
}

TEST(StringConversion, Utf8EngineConvertsWideStrings) {
  EXPECT_EQ(Format8("%ls", u"\u00e9"), "\xc3\xa9");
  EXPECT_EQ(Format8("%ls", u"\u20ac"), "\xe2\x82\xac");
  EXPECT_EQ(Format8("%ls", u"\xd83d\xde00"), "\xed\xa0\xbd\xed\xb8\x80");  // pairs not combined
  EXPECT_EQ(Format8("%I32s", U"\U0001F600"), "\xf0\x9f\x98\x80");
  EXPECT_EQ(Format8("%I32s", U"\x200000"), "\xef\xbf\xbd");
  EXPECT_EQ(Format8("%lc", 0xE9), "\xe9");  // characters are not encoded
  EXPECT_EQ(Format8("%I32c", 0x1F600), "\x00");
  // A converted string longer than the conversion buffer: its stored prefix of whole
  // characters (343 three-byte characters fill 1029 bytes; the next would not fit).
  std::u16string euros(400, u'\u20ac');
  std::string out = Format8("%ls|", euros.c_str());
  EXPECT_EQ(out.size(), 343u * 3 + 1);
  EXPECT_EQ(out.substr(out.size() - 4), "\xe2\x82\xac|");
}

TEST(StringConversion, Utf16EngineDecodesUtf8Strings) {
  EXPECT_EQ(Format16(u"%S", "\xc3\xa9"), u"\u00e9");
  EXPECT_EQ(Format16(u"%S", "\xf0\x9f\x98\x80"), u"\uf600");  // low 16 bits, no pair
  EXPECT_EQ(Format16(u"%S", "\xed\xa0\xbd"), u"\xd83d");      // surrogates accepted
  EXPECT_EQ(Format16(u"%S|", "\xe0\x80\x80\x41"), u"|");      // overlong ends the text
  EXPECT_EQ(Format16(u"%S|", "a\xf4\x90\x80\x80z"), u"a|");   // above U+10FFFF too
  // Malformed input makes the directive invalid; its pointer stays consumed.
  EXPECT_EQ(Format16(u"%S|%d", "\xc3", 5), u"%S|5");
  EXPECT_EQ(Format16(u"%.1S|%d", "\xc3\xa9", 5), u"%.1S|5");
  EXPECT_EQ(Format16(u"%S", "\x80"), u"%S");
  EXPECT_EQ(Format16(u"%S", "\xc3\x41"), u"%S");
  EXPECT_EQ(Format16(u"%S", "\xf5\x80\x80\x80"), u"%S");
  EXPECT_EQ(Format16(u"%c|%lc|%I32c", 0x20AC, 0x20AC, 0x1F600), u"\u00ac|\u20ac|\uf600");
  EXPECT_EQ(Format16(u"%I32s", U"a\U0001F600"), u"a\uf600");
  std::string long_text(1100, 'x');
  EXPECT_EQ(Format16(u"%S", long_text.c_str()).size(), 1031u);
}

TEST(EncodingConverters, CapacityTerminatorAndNeededLength) {
  char out[8];
  std::memset(out, '#', sizeof out);
  // Stores whole sequences below the capacity, terminates, returns the full length.
  EXPECT_EQ(Qo::Utf16ToUtf8(out, u"a\u00e9\u20ac", 5, 3), 6);
  EXPECT_STREQ(out, "a\xc3\xa9");
  EXPECT_EQ(Qo::Utf16ToUtf8(nullptr, u"a\u00e9\u20ac", 0, 3), 6);
  EXPECT_EQ(Qo::Utf16ToUtf8(out, u"ab", 8, 0), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(Qo::Utf16ToUtf8(out, u"ab\0cd", 8, 5), 2);  // a zero unit ends the source
  EXPECT_EQ(Qo::Utf32ToUtf8(out, U"\U0010FFFF", 8, 1), 4);
  EXPECT_STREQ(out, "\xf4\x8f\xbf\xbf");
  char16_t wide[4];
  EXPECT_EQ(Qo::Utf8ToUtf16(wide, "abcdef", 4, 6), 6);
  EXPECT_EQ(std::u16string(wide), u"abc");
  EXPECT_EQ(Qo::Utf8ToUtf16(wide, "\xe2\x82", 4, 2), -1);
  EXPECT_EQ(Qo::Utf8ToUtf16(wide, "\xe2\x82\xac", 4, 3), 1);
  EXPECT_EQ(wide[0], u'\u20ac');
}

struct DoubleCase {
  const char* format;
  double value;
  std::string expected;
};

TEST(DoubleConversion, StylesRoundingAndFlags) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const DoubleCase cases[] = {
      {"%f", 3.14159265, "3.141593"},
      {"%.2f", 0.0001, "0.00"},
      {"%.2f", -0.0001, "-0.00"},
      {"%f", 0.0, "0.000000"},
      {"%f", -0.0, "-0.000000"},
      {"%#.0f", 3.0, "3."},
      {"%.0f", 3.0, "3"},
      {"%.0f", 0.05, "0"},  // rounds to zero: no decimal point without '#'
      {"%.0f", 0.5, "0"},   // ties go to even
      {"%.0f", 1.5, "2"},
      {"%.0f", 0.7, "1"},
      {"%#.0f", 0.05, "0."},
      {"%.1f", 0.95, "0.9"},  // 0.95 is below the tie in binary
      {"%.3f", 999.9996, "1000.000"},
      {"%.2f", 0.125, "0.12"},  // exact binary ties round to even
      {"%.2f", 0.375, "0.38"},
      {"%.0e", 2.5, "2e+00"},
      {"%.0e", 3.5, "4e+00"},
      {"%.3f", 1e20, "100000000000000000000.000"},  // beyond the exact 64-bit digit path
      {"%.17e", 0.1, "1.00000000000000006e-01"},
      {"%f", 1e22, "10000000000000000000000.000000"},
      {"%e", 12345.678, "1.234568e+04"},
      {"%.0e", 12345.678, "1e+04"},
      {"%#.0e", 12345.678, "1.e+04"},
      {"%E", 0.0, "0.000000E+00"},
      {"%e", 1e-300, "1.000000e-300"},
      {"%e", 9.9999999, "1.000000e+01"},
      {"%.3e", 5e-324, "4.941e-324"},
      {"%g", 100000.0, "100000"},
      {"%g", 1000000.0, "1e+06"},
      {"%g", 0.0001, "0.0001"},
      {"%g", 0.00001, "1e-05"},
      {"%g", 1234567.0, "1.23457e+06"},
      {"%g", 3.14159265, "3.14159"},
      {"%g", 0.0, "0"},
      {"%g", 0.000123456789, "0.000123"},  // fraction precision P below 1
      {"%g", 999999.5, "1e+06"},
      {"%g", 0.0999999999, "0.1"},
      {"%G", 1e-10, "1E-10"},
      {"%#g", 1.0, "1.00000"},
      {"%#g", 0.0, "0.00000"},
      {"%#.1g", 5.0, "5"},
      {"%.0g", 26.0, "3e+01"},
      {"%g", 1e100, "1e+100"},
      {"%a", 1.5, "1.5"},
      {"%a", 1e10, "1E+10"},
      {"%.0a", 26.0, "3E+01"},
      {"%+f", 1.5, "+1.500000"},
      {"% f", 1.5, " 1.500000"},
      {"%+ e", 1.5, "+1.500000e+00"},
      {"%08.2f", -3.14159, "-0003.14"},
      {"%-8.2f|", 3.14159, "3.14    |"},
      {"%Lf", 2.5, "2.500000"},
      {"%f", nan, "nan"},
      {"%F", nan, "NAN"},
      {"%f", -nan, "-nan"},
      {"%+f", inf, "inf"},
      {"%E", -inf, "-INF"},
      {"%05f", nan, "00nan"},
      {"%-6G|", inf, "INF   |"},
  };
  for (const DoubleCase& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(Format8(c.format, c.value), c.expected);
    EXPECT_EQ(Format16(Widen(c.format).c_str(), c.value), Widen(c.expected));
  }
}

// The digit source has an exact 64-bit path for common values beside the general one; both
// must give the correctly rounded digits, which std::to_chars also gives. Unlike the glibc
// comparison this runs on every target. The values crowd the 64-bit path's edges: products
// just below and above 2^64, shifts around 64 and 120 bits, carries to the next power of
// ten, exact binary ties and subnormals.
TEST(DoubleConversion, DigitsMatchCorrectRoundingAtPrecisionsUpTo17) {
  std::mt19937_64 rng(1216);
  auto draw = [&rng](int kind) -> double {
    switch (kind) {
      case 0:  // any significand, binary exponents across the 64-bit path's reach
        return std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 200) - 150);
      case 1:  // short decimals
        return static_cast<double>(rng() % 2000000) / std::pow(10.0, static_cast<int>(rng() % 9));
      case 2:  // odd / 2^j: an exact tie at precision j - 1
        return std::ldexp(static_cast<double>(rng() % (1u << (rng() % 20)) | 1),
                          -static_cast<int>(rng() % 19));
      case 3:  // near 2^64 and near powers of ten
        return static_cast<double>(rng() >> (rng() % 64)) *
               (rng() % 2 ? 1.0 : std::pow(10.0, -static_cast<int>(rng() % 20)));
      case 4:  // just below a power of ten: carries
        return std::nextafter(std::pow(10.0, static_cast<int>(rng() % 40) - 20), 0.0);
      default: {  // any finite double, subnormals included
        double d;
        do {
          uint64_t bits = rng() >> (rng() % 2 ? 0 : 12);
          std::memcpy(&d, &bits, sizeof d);
        } while (!std::isfinite(d));
        return d;
      }
    }
  };
  int failures = 0;
  auto check = [&failures](double value) {
    for (int precision = 0; precision <= 17; ++precision) {
      for (auto style : {std::chars_format::scientific, std::chars_format::fixed}) {
        char expected[400];
        auto end = std::to_chars(expected, expected + sizeof expected, value, style, precision);
        *end.ptr = 0;
        const char* format = style == std::chars_format::fixed ? "%.*f" : "%.*e";
        std::string actual = Format8(format, precision, value);
        if (actual != expected && ++failures <= 10)
          ADD_FAILURE() << format << " with precision " << precision << " of " << value << ": "
                        << actual << ", expected " << expected;
      }
    }
  };
  for (int i = 0; i < 2400 && failures < 10; ++i) check(rng() % 2 ? draw(i % 6) : -draw(i % 6));
  // Every small odd k / 2^j: exact ties on each side of the 64-bit shift.
  for (int j = 0; j <= 18; ++j)
    for (int k = 1; k < 64; k += 2) check(std::ldexp(k, -j));
}

TEST(DoubleConversion, DigitCountIsCappedInsideTheBuffers) {
  // 301 integer digits leave room for 48 fraction digits of the 349 the digit source gives.
  std::string big = Format8("%.1000f", 1e300);
  EXPECT_EQ(big.size(), 301u + 1 + 48);
  EXPECT_EQ(Format8("%.1024e", 1.0).size(), 1u + 1 + 348 + 4);
  // Small values keep all their leading fraction zeros.
  std::string tiny = Format8("%.1024f", -5e-324);
  EXPECT_EQ(tiny.substr(0, 4), "-0.0");
  EXPECT_EQ(tiny.substr(326, 5), "49406");
  EXPECT_LE(tiny.size(), 1031u);
  EXPECT_EQ(Format8("%1024.1024g", 1e-300).size(), 1024u);
  EXPECT_EQ(Format16(u"%.1000f", 1e300).size(), big.size());
}

}  // namespace
