// Buffer entry points: cutting, terminators, measuring; and the string append-format.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "format/format_core.h"
#include "format/printf.h"
#include "format/string_format.h"

namespace {

TEST(BufferOutput, CutsWithoutSplittingUtf8Characters) {
  struct Case {
    const char* format;
    uint32_t size;
    int32_t result;
    const char* stored;
  };
  const Case cases[] = {
      {"abcdefghij", 10, 10, "abcdefghi"},
      {"abcdefgh\xe2\x82\xac", 10, 11, "abcdefgh"},
      {"abcdefg\xc3\xa9", 9, 9, "abcdefg"},
      {"abcdefg\xc3\xa9", 10, 9, "abcdefg\xc3\xa9"},
      // A four-byte character ends the cut copy, and after an overflow nothing more is
      // stored even where it would fit.
      {"\xf0\x9f\x98\x80"
       "abcdefgh%d",
       10, 13, ""},
      {"abc\x80\x80\xc1zzzzzzzz", 6, 14, "abc\x80\x80"},
      {"ab%5d", 4, 7, "ab "},
      {"%-5dxy", 3, 7, "1 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    char buffer[32];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(Qo::Snprintf8(buffer, c.size, c.format, 1), c.result);
    EXPECT_STREQ(buffer, c.stored);
    EXPECT_EQ(buffer[c.size], '#');
  }
}

TEST(BufferOutput, NullBufferMeasuresAndSizeZeroWritesNothing) {
  EXPECT_EQ(Qo::Snprintf8(nullptr, 100, "%s-%d", "abc", 12345), 9);
  EXPECT_EQ(Qo::Snprintf16(nullptr, 100, u"%s-%d", u"abc", 12345), 9);
  char buffer[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(Qo::Snprintf8(buffer, 0, "abc"), 3);
  EXPECT_EQ(buffer[0], '#');
  char16_t wide[4] = {u'#', u'#', u'#', u'#'};
  EXPECT_EQ(Qo::Snprintf16(wide, 0, u"abc"), 3);
  EXPECT_EQ(wide[0], u'#');
  EXPECT_EQ(Qo::Snprintf8(buffer, 1, "abc"), 3);
  EXPECT_EQ(buffer[0], 0);
}

TEST(BufferOutput, Utf16CutsByUnits) {
  char16_t wide[8];
  std::fill(std::begin(wide), std::end(wide), u'#');
  EXPECT_EQ(Qo::Snprintf16(wide, 4, u"abcdef"), 6);
  EXPECT_EQ(std::u16string(wide), u"abc");
  EXPECT_EQ(wide[4], u'#');
  EXPECT_EQ(Qo::Snprintf16(wide, 3, u"a%5d", 1), 6);
  EXPECT_EQ(std::u16string(wide), u"a ");
  EXPECT_EQ(Qo::Snprintf16(wide, 3, u"a\xd83d\xde00"), 3);  // a pair may be split
  EXPECT_EQ(std::u16string(wide), u"a\xd83d");
}

TEST(BufferOutput, Sprintf8TerminatesAfterTheText) {
  char buffer[64];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(Qo::Sprintf8(buffer, "SingleMgrMutex%08x", 0x1A2Bu), 22);
  EXPECT_STREQ(buffer, "SingleMgrMutex00001a2b");
  EXPECT_EQ(Qo::Sprintf8(buffer, "%I64x", 0x123456789ull), 9);
  EXPECT_STREQ(buffer, "123456789");
  EXPECT_EQ(Qo::Sprintf8(nullptr, "%d", 123), 3);
}

TEST(BufferOutput, WriteBuffer8StopsStoringAfterOverflow) {
  char buffer[8] = {};
  Qo::BufferContext8 context{buffer, 0, 4, false};
  EXPECT_EQ(Qo::WriteBuffer8("ab", 2, &context, Qo::kWriteData), 2);
  EXPECT_EQ(Qo::WriteBuffer8("c\xc3\xa9", 3, &context, Qo::kWriteData), 1);
  EXPECT_TRUE(context.overflowed);
  EXPECT_EQ(Qo::WriteBuffer8("d", 1, &context, Qo::kWriteData), 0);
  EXPECT_EQ(context.used, 3u);
  Qo::BufferContext16 wide{nullptr, 0, 0};
  EXPECT_EQ(Qo::WriteBuffer16(u"ab", 2, &wide, Qo::kWriteData), 0);
}

TEST(AppendFormat, FitsGrowsAndKeepsArgumentsIntoItself) {
  Qo::string8 path;
  ASSERT_TRUE(Qo::AppendFormat(path, "\\\\.\\pipe\\%s", "CommandLine"));
  EXPECT_TRUE(path == "\\\\.\\pipe\\CommandLine");
  ASSERT_TRUE(Qo::AppendFormat(path, "%d", 7));  // fits in the spare room
  EXPECT_TRUE(path == "\\\\.\\pipe\\CommandLine7");
  std::string big(5000, 'x');
  ASSERT_TRUE(Qo::AppendFormat(path, "[%s]", big.c_str()));
  EXPECT_EQ(path.length(), 21u + 5002u);
  EXPECT_EQ(path[path.length() - 1], ']');
  EXPECT_EQ(path.c_str()[path.length()], 0);

  // An argument that points into the string itself, through a growth.
  Qo::string8 self("abc");
  ASSERT_TRUE(Qo::AppendFormat(self, "%s%s%s", self.c_str(), self.c_str(), self.c_str()));
  EXPECT_TRUE(self == "abcabcabcabc");

  Qo::string16 key;
  ASSERT_TRUE(Qo::AppendFormat(key, u"0x%08x!0x%08x.%ls", 1u, 0xABu, u"kind"));
  EXPECT_TRUE(key == u"0x00000001!0x000000ab.kind");
  Qo::string16 empty;
  ASSERT_TRUE(Qo::AppendFormat(empty, u""));
  EXPECT_EQ(empty.length(), 0u);
}

}  // namespace
