// Directive grammar, dispatch and padding, checked in both engines.
#include <gtest/gtest.h>

#include <cstdint>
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

struct IntCase {
  const char* format;
  int32_t value;
  std::string expected;
};

// Every case runs in both engines; the 16-bit format is the widened 8-bit one.
TEST(FormatEngine, FlagsWidthPrecisionAndPaddingOfIntegers) {
  const IntCase cases[] = {
      {"%d", 42, "42"},
      {"%-05d", 42, "42   "},
      {"%0-5d", 42, "42   "},
      {"% +d", 5, "+5"},
      {"%+ d", 5, "+5"},
      {"% d", 5, " 5"},
      {"%05d", -42, "-0042"},
      {"%06.3d", 7, "   007"},
      {"%.2147483647d", 17, "17"},
      {"%+05d", 42, "+0042"},
      {"% 05d", 42, " 0042"},
      {"%05u", 42, "00042"},
      {"%08.3x", 255, "     0ff"},
      {"%#06x", 255, "0x00ff"},
      {"%#010b", 5, "0b00000101"},
      {"%+u", 5, "5"},
      {"%+x", 5, "5"},
      {"%5%", 0, "    %"},
      {"%-3%", 0, "%  "},
      {"%%", 0, "%"},
      {"%2000d", 1, "%2000d"},
      {"%.2000d", 1, "%.2000d"},
      {"%99999999999d", 1, "%99999999999d"},  // digits beyond 32 bits: invalid
      {"%.4294967297d", 1, "%.4294967297d"},
      {"%.2147483648d", 1, "%.2147483648d"},
      {"%Id", 1, "%Id"},
      {"%I6d", 1, "%I6d"},
      {"%y", 1, "%y"},
      {"%lls", 1, "%lls"},
      {"%zs", 1, "%zs"},
      {"%I64c", 1, "%I64c"},
      {"ab%", 1, "ab%"},  // the format ends inside a directive
      {"%-5", 1, "%-5"},
      {"%.", 1, "%."},
      {"%I12", 1, "%I12"},
      {"%hh", 1, "%hh"},
      {"%1024d", 1, std::string(1023, ' ') + "1"},
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(Format8(c.format, c.value), c.expected);
    EXPECT_EQ(Format16(Widen(c.format).c_str(), c.value), Widen(c.expected));
  }
}

TEST(FormatEngine, StarArgumentsAreConsumedEvenWhenTheDirectiveIsInvalid) {
  EXPECT_EQ(Format8("%*d|", -4, 7), "7   |");
  EXPECT_EQ(Format8("%*d|", 4, 7), "   7|");
  EXPECT_EQ(Format8("%0*d", 4, 7), "0007");
  EXPECT_EQ(Format8("%.*d|", -1, 0), "|");  // negative precision is 0
  EXPECT_EQ(Format8("%.*d", 3, 7), "007");
  // The width argument is taken; the value argument is left to the next directive.
  EXPECT_EQ(Format8("%*d %d", 2000, 5), "%*d 5");
  EXPECT_EQ(Format8("%.*d %d", 1025, 5), "%.*d 5");
  EXPECT_EQ(Format8("%*d %d", INT32_MIN, 5), "%*d 5");
  EXPECT_EQ(Format8("%.*d", 2147483647, 5), "5");
  EXPECT_EQ(Format16(u"%*.*d|%s", -5, 3, 7, u"x"), u"007  |x");
}

TEST(FormatEngine, LengthModifiersPickArgumentSizes) {
  // After a 64-bit argument the next 32-bit one must still line up.
  EXPECT_EQ(Format8("%lld %d", INT64_MIN, 3), "-9223372036854775808 3");
  EXPECT_EQ(Format8("%I64x %d", 0x123456789ull, 3), "123456789 3");
  EXPECT_EQ(Format8("%qu %ju %d", 1ull << 40, ~0ull, 3), "1099511627776 18446744073709551615 3");
  EXPECT_EQ(Format8("%hhd %hhu %hd %hu %I8d %I16u", 255, 511, 65535, 65537, 128, 65536 + 7),
            "-1 255 -1 1 -128 7");
  EXPECT_EQ(Format8("%ld %I32d %Lx %zd", -1, -2, 255, static_cast<size_t>(9)), "-1 -2 ff 9");
  // I128 consumes 16 bytes and copies the directive.
  EXPECT_EQ(Format8("%I128d %d", 1ull, 2ull, 3), "%I128d 3");
  EXPECT_EQ(Format16(u"%I128x %d", 1ull, 2ull, 3), u"%I128x 3");
}

TEST(FormatEngine, PointersAreLowerCaseHex) {
  void* p = reinterpret_cast<void*>(static_cast<uintptr_t>(0x12AB));
  EXPECT_EQ(Format8("%p", p), "12ab");
  EXPECT_EQ(Format8("%#p", p), "0x12ab");
  EXPECT_EQ(Format8("%8p|%d", p, 5), "    12ab|5");
  EXPECT_EQ(Format16(u"%#p", p), u"0x12ab");
}

TEST(FormatEngine, StringWidthsDependOnTheEngine) {
  EXPECT_EQ(Format8("%s %S %hs %ls", "a", u"b", "c", u"d"), "a b c d");
  EXPECT_EQ(Format16(u"%s %S %hs %ls", u"a", "b", "c", u"d"), u"a b c d");
  EXPECT_EQ(Format8("%c%C%hc%lc", 'a', 'b', 'c', 'd'), "abcd");
  EXPECT_EQ(Format16(u"%c%C%hc%lc", 'a', 'b', 'c', 'd'), u"abcd");
  EXPECT_EQ(Format8("%05s|%-4c|%04c", "ab", 'x', 'y'), "   ab|x   |   y");
}

// A write function that records its calls and can fail at a chosen call.
struct Recorder {
  std::vector<int32_t> modes;
  std::string text;
  int failAt = -1;
  static int32_t Write(const char* data, uint32_t count, void* context, int32_t mode) {
    auto* self = static_cast<Recorder*>(context);
    self->modes.push_back(mode);
    if (mode == Qo::kWriteData) {
      if (static_cast<int>(self->modes.size()) - 1 == self->failAt) return -1;
      self->text.append(data, count);
    }
    return 0;
  }
};

int32_t Core8(Recorder& recorder, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t n = Qo::VprintfCore8(&Recorder::Write, &recorder, format, args);
  va_end(args);
  return n;
}

TEST(FormatEngine, WriteFunctionCallsAndFailure) {
  Recorder empty;
  EXPECT_EQ(Core8(empty, ""), 0);
  EXPECT_EQ(empty.modes, (std::vector<int32_t>{0, 2}));

  // Literal runs in one call, pads one per call.
  Recorder padded;
  EXPECT_EQ(Core8(padded, "ab%3d", 7), 5);
  EXPECT_EQ(padded.text, "ab  7");
  EXPECT_EQ(padded.modes, (std::vector<int32_t>{0, 1, 1, 1, 1, 2}));

  // -1 stops at once; the end call still comes.
  Recorder failing;
  failing.failAt = 3;  // the second pad unit
  EXPECT_EQ(Core8(failing, "ab%3dcd", 7), -1);
  EXPECT_EQ(failing.text, "ab ");
  EXPECT_EQ(failing.modes.back(), 2);
  EXPECT_EQ(failing.modes.size(), 5u);
}

TEST(FormatEngine, CountDirectiveStoresWithoutOutput) {
  int32_t n32 = -1;
  int64_t n64 = -1;
  int16_t n16 = -1;
  EXPECT_EQ(Format8("abc%n%5d%lln|%hn", &n32, 1, &n64, &n16), "abc    1|");
  EXPECT_EQ(n32, 3);
  EXPECT_EQ(n64, 8);
  EXPECT_EQ(n16, 9);
  int8_t n8 = 0;
  std::string long_text(300, 'x');
  EXPECT_EQ(Format8("%s%hhn", long_text.c_str(), &n8).size(), 300u);
  EXPECT_EQ(n8, 44);
  char16_t out[8];
  int32_t n = 0;
  EXPECT_EQ(Format16(u"ab%n%s", &n, u"c"), u"abc");
  EXPECT_EQ(n, 2);
  (void)out;
}

}  // namespace
