// Directive grammar, dispatch and padding, checked in both engines.
#include "format/engine.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "format/buffer_sink.h"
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

// The engine's shortcuts (bare %d and %s, the common directives read in one pass, integers
// stored in place) against its general path, which FormatEngine<..., false> takes for
// every directive: same result, same stored text, in both engines, whether the text fits,
// is cut (then the shortcuts fall back to Write and Pad) or only measured.
template <typename C>
struct Outcome {
  int32_t result;
  std::basic_string<C> stored;
  bool operator==(const Outcome&) const = default;
};

template <bool kShortcuts, typename C>
Outcome<C> RunBuffer(uint32_t size, const C* format, va_list args) {
  std::vector<C> buffer(size + 1, C('#'));
  C* data = size ? buffer.data() : nullptr;
  const uint32_t capacity = size ? size - 1 : 0;
  int32_t result;
  uint32_t used;
  if constexpr (sizeof(C) == 1) {
    Qo::BufferSink8 sink{{data, 0, capacity, false}};
    result = Qo::FormatEngine<char, Qo::BufferSink8, kShortcuts>(sink, format, args);
    used = sink.context.used;
  } else {
    Qo::BufferSink16 sink{{data, 0, capacity}};
    result = Qo::FormatEngine<char16_t, Qo::BufferSink16, kShortcuts>(sink, format, args);
    used = sink.context.used;
  }
  EXPECT_EQ(buffer[used], C('#'));  // nothing stored past the text
  return {result, std::basic_string<C>(buffer.data(), used)};
}

// A write function's view: every call, each pad unit its own (no room to store in place),
// as one text with a separator after each call.
template <typename C>
struct CallSink {
  std::basic_string<C> calls;
  void Begin() {}
  void End() {}
  C* Room(uint32_t) { return nullptr; }
  uint32_t Space(C*& dest) {
    dest = nullptr;
    return 0;
  }
  void Advance(uint32_t) {}
  bool Write(const C* data, uint32_t count) {
    if (count) calls.append(data, count).push_back(C(1));
    return true;
  }
  bool Pad(C unit, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) calls.append({unit, C(1)});
    return true;
  }
};

template <bool kShortcuts, typename C>
std::basic_string<C> RunCalls(const C* format, va_list args) {
  CallSink<C> sink;
  Qo::FormatEngine<C, CallSink<C>, kShortcuts>(sink, format, args);
  return sink.calls;
}

template <typename C>
void ExpectSameAsGeneral(const C* format, ...) {
  for (uint32_t size : {0u, 2u, 7u, 12u, 300u}) {
    va_list a, b;
    va_start(a, format);
    va_copy(b, a);
    const Outcome<C> shortcut = RunBuffer<true>(size, format, a);
    const Outcome<C> general = RunBuffer<false>(size, format, b);
    va_end(b);
    va_end(a);
    ASSERT_EQ(shortcut, general) << "size " << size;
  }
  va_list a, b;
  va_start(a, format);
  va_copy(b, a);
  const auto shortcutCalls = RunCalls<true>(format, a);
  const auto generalCalls = RunCalls<false>(format, b);
  va_end(b);
  va_end(a);
  ASSERT_EQ(shortcutCalls, generalCalls);
}

TEST(FormatEngine, ShortcutsMatchTheGeneralPath) {
  std::mt19937 rng(5);
  auto pick = [&](auto& table) { return table[rng() % std::size(table)]; };
  const int32_t edges[] = {0, 1, -1, 9, -10, 100, INT32_MAX, INT32_MIN};
  const char* const strings[] = {
      "", "a", "hello world", "\xc3\xa9t\xc3\xa9", "\xf0\x9f\x98\x80z", nullptr};
  const char16_t* const strings16[] = {u"", u"a", u"hello world", u"\u00e9t\u00e9", nullptr};
  const char* const widths[] = {"", "", "1", "5", "12", "120"};
  // Random shapes of the common directives: flags in any order and number, a width,
  // maybe "l", a conversion; each twice in one format, around literal text.
  for (int i = 0; i < 1500; ++i) {
    std::string directive = "%";
    for (int flags = rng() % 4; flags > 0; --flags) directive += "-0+ #"[rng() % 5];
    directive += pick(widths);
    if (rng() % 4 == 0) directive += 'l';
    const char conversion = "diuxXs"[rng() % 6];
    directive += conversion;
    const std::string format = "<" + directive + "|" + directive + ">";
    const std::u16string format16(format.begin(), format.end());
    SCOPED_TRACE(format);
    if (conversion == 's') {
      const char* text = pick(strings);
      if (format.find('l') == std::string::npos) ExpectSameAsGeneral(format.c_str(), text, text);
      const char16_t* text16 = pick(strings16);
      ExpectSameAsGeneral(format16.c_str(), text16, text16);
    } else {
      const int32_t v = i % 2 ? pick(edges) : static_cast<int32_t>(rng()) >> (rng() % 32);
      ExpectSameAsGeneral(format.c_str(), v, ~v);
      ExpectSameAsGeneral(format16.c_str(), v, ~v);
    }
  }
  // Bare directives, and shapes that leave the shortcuts for the general path midway.
  ExpectSameAsGeneral("%d%s%%%5.2d%*d%ls%lld|%-0+ #4x", -7, "ab", 3, 4, 5, u"w", 6ll, 255);
  ExpectSameAsGeneral(u"%d%s%%%5.2d%*d%S%lld|%-0+ #4x", -7, u"ab", 3, 4, 5, "w", 6ll, 255);
  ExpectSameAsGeneral("%1000d|%0999d|%-999s|%-12", 1, 2, "x");
}

// "%s" as the whole format is stored by the buffer entry points without the engine: the
// same result, stored text and terminator as the engine's general path, for texts that
// fit, that are cut (never inside a UTF-8 character), or that are only measured.
template <typename C>
Outcome<C> GeneralOf(uint32_t size, const C* format, ...) {
  va_list args;
  va_start(args, format);
  Outcome<C> outcome = RunBuffer<false>(size, format, args);
  va_end(args);
  return outcome;
}

template <typename C>
void ExpectBareStringAsGeneral(const C* text) {
  static constexpr C kFormat[] = {'%', 's', 0};
  for (uint32_t size : {0u, 1u, 2u, 3u, 4u, 5u, 8u, 9u, 20u, 21u, 22u, 64u, 300u, 400u}) {
    SCOPED_TRACE(testing::Message() << "size " << size);
    std::vector<C> buffer(size + 1, C('#'));
    C* data = size ? buffer.data() : nullptr;
    int32_t result;
    if constexpr (sizeof(C) == 1)
      result = Qo::Snprintf8(data, size, kFormat, text);
    else
      result = Qo::Snprintf16(data, size, kFormat, text);
    const Outcome<C> general = GeneralOf(size, kFormat, text);
    ASSERT_EQ(result, general.result);
    if (size == 0) {
      ASSERT_EQ(buffer[0], C('#'));
      continue;
    }
    const size_t used = general.stored.size();
    ASSERT_EQ(std::basic_string<C>(buffer.data(), used), general.stored);
    ASSERT_EQ(buffer[used], C(0));
    for (size_t i = used + 1; i <= size; ++i) ASSERT_EQ(buffer[i], C('#')) << i;
  }
}

TEST(FormatEngine, BareStringFormatMatchesTheGeneralPath) {
  const std::string long8(333, 'q');
  const char* const strings[] = {"",
                                 "a",
                                 "abcdefghijklmnopqrs",
                                 "abcdefgh\xe2\x82\xac",
                                 "\xf0\x9f\x98\x80z",
                                 "abc\x80\x80\xc1zz",
                                 long8.c_str(),
                                 nullptr};
  for (const char* text : strings) {
    SCOPED_TRACE(text ? text : "(null pointer)");
    ExpectBareStringAsGeneral(text);
  }
  const std::u16string long16(333, u'q');
  const char16_t* const strings16[] = {
      u"", u"a", u"abcdefghijklmnopqrs", u"\u00e9t\u00e9\U0001F600", long16.c_str(), nullptr};
  for (const char16_t* text : strings16) ExpectBareStringAsGeneral(text);
  // Sprintf8 has no size: all of the text and its terminator.
  char buffer[400];
  EXPECT_EQ(Qo::Sprintf8(buffer, "%s", long8.c_str()), 333);
  EXPECT_EQ(std::string(buffer), long8);
  EXPECT_EQ(Qo::Sprintf8(nullptr, "%s", "abc"), 3);
}

// Literal runs of every length around directives, with units the block searches could
// mistake for a stop: the output is the runs and the values, in both engines.
TEST(FormatEngine, LiteralRunsOfAnyLengthAroundDirectives) {
  const char16_t tricky16[] = {1, 0x100, 0x8000, 0xFFFF, 0x24, 0x26, 0x2500, 0x8025, u'z'};
  const char tricky8[] = {1, '\x80', '\xff', 0x24, 0x26, 'z'};
  std::mt19937 rng(3);
  for (size_t a = 0; a < 40; a += 3) {
    for (size_t b = 0; b < 40; ++b) {
      std::u16string runs16[3];
      std::string runs8[3];
      for (size_t i = 0; i < 3; ++i) {
        const size_t length = i == 0 ? a : i == 1 ? b : (a + b) % 37;
        for (size_t k = 0; k < length; ++k) {
          runs16[i] += tricky16[rng() % std::size(tricky16)];
          runs8[i] += tricky8[rng() % std::size(tricky8)];
        }
      }
      const std::u16string format16 = runs16[0] + u"%d" + runs16[1] + u"%s" + runs16[2];
      EXPECT_EQ(Format16(format16.c_str(), -42, u"w"),
                runs16[0] + u"-42" + runs16[1] + u"w" + runs16[2]);
      const std::string format8 = runs8[0] + "%d" + runs8[1] + "%s" + runs8[2];
      EXPECT_EQ(Format8(format8.c_str(), -42, "w"), runs8[0] + "-42" + runs8[1] + "w" + runs8[2]);
    }
  }
}

}  // namespace
