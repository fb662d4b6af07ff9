// Buffer entry points: cutting, terminators, measuring; and the string append-format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "format/append_format.h"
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

// Arguments that point into the string read its text as it was before the call, whether
// the string has spare room behind its text or not, and whether the new text is short or
// long.
TEST(AppendFormat, ArgumentsIntoItselfReadTheTextAsItWas) {
  for (uint32_t spare : {0u, 40u, 5000u}) {
    SCOPED_TRACE(spare);
    Qo::string8 s("ab");
    ASSERT_TRUE(s.reserve(s.length() + spare));
    ASSERT_TRUE(Qo::AppendFormat(s, "x%s", s.c_str()));
    EXPECT_STREQ(s.c_str(), "abxab");
    ASSERT_TRUE(Qo::AppendFormat(s, "%s%s", s.c_str() + 3, s.c_str() + 3));
    EXPECT_STREQ(s.c_str(), "abxababab");

    std::string text(300, 'q');
    text += "end";
    Qo::string8 longer(text.c_str());
    ASSERT_TRUE(longer.reserve(longer.length() + spare));
    ASSERT_TRUE(Qo::AppendFormat(longer, "[%s|%s]", longer.c_str(), longer.c_str() + 290));
    EXPECT_EQ(std::string(longer.c_str()), text + "[" + text + "|" + text.substr(290) + "]");

    Qo::string16 wide(u"ab");
    ASSERT_TRUE(wide.reserve(wide.length() + spare));
    ASSERT_TRUE(Qo::AppendFormat(wide, u"x%ls", wide.c_str()));
    EXPECT_TRUE(wide == u"abxab");
  }
}

// A text of a million characters and more is appended: the limit belongs to the retries
// after a negative result only.
TEST(AppendFormat, AppendsTextsOfAMillionCharactersAndMore) {
  for (size_t length : {size_t{1000000}, size_t{1500000}}) {
    std::string big(length, 'm');
    Qo::string8 s("<");
    ASSERT_TRUE(Qo::AppendFormat(s, "%s>", big.c_str())) << length;
    ASSERT_EQ(s.length(), length + 2);
    EXPECT_EQ(s[length], 'm');
    EXPECT_EQ(s[length + 1], '>');
  }
}

// A stand-in formatter for the results the buffer entry points never give: its first
// `negatives` calls fail with -1, later ones format `text`.
struct ScriptedFormatter {
  std::vector<uint32_t>* sizes;  // every size it was given
  int negatives;
  std::string text;
  int32_t operator()(char* buffer, uint32_t size, const char*, va_list) const {
    sizes->push_back(size);
    if (static_cast<int>(sizes->size()) <= negatives) return -1;
    size_t stored = size ? std::min<size_t>(text.size(), size - 1) : 0;
    std::memcpy(buffer, text.data(), stored);
    if (size) buffer[stored] = 0;
    return static_cast<int32_t>(text.size());
  }
};

bool AppendScriptedV(Qo::string8& out, const ScriptedFormatter* formatter, ...) {
  va_list args;
  va_start(args, formatter);
  bool ok = Qo::FormatDetail::AppendFormatWith(out, *formatter, "", args);
  va_end(args);
  return ok;
}

bool AppendScripted(Qo::string8& out, ScriptedFormatter formatter) {
  return AppendScriptedV(out, &formatter);
}

TEST(AppendFormat, NegativeResultsRetryWithDoubledRoomUpToAMillion) {
  std::vector<uint32_t> sizes;
  // Always negative: the room doubles from at least 7 and the tries stop below a million;
  // the string is left as it was.
  Qo::string8 empty;
  EXPECT_FALSE(AppendScripted(empty, ScriptedFormatter{&sizes, INT32_MAX, ""}));
  EXPECT_EQ(empty.length(), 0u);
  std::vector<uint32_t> expected{Qo::FormatDetail::kFirstTryUnits};
  for (uint32_t room = 7; room < 1000000; room *= 2) expected.push_back(room + 1);
  EXPECT_EQ(sizes, expected);

  // From twice the current length, and the text is appended once it fits.
  sizes.clear();
  Qo::string8 s("0123456789");
  EXPECT_TRUE(AppendScripted(s, ScriptedFormatter{&sizes, 2, std::string(30, 'z')}));
  EXPECT_EQ(std::string(s.c_str()), "0123456789" + std::string(30, 'z'));
  EXPECT_EQ(sizes, (std::vector<uint32_t>{Qo::FormatDetail::kFirstTryUnits, 21, 41}));

  // A retry that learns the exact length follows it past the limit.
  sizes.clear();
  Qo::string8 large("x");
  const std::string text(1200000, 'y');
  EXPECT_TRUE(AppendScripted(large, ScriptedFormatter{&sizes, 2, text}));
  EXPECT_EQ(large.length(), 1u + text.size());
  EXPECT_EQ(sizes, (std::vector<uint32_t>{Qo::FormatDetail::kFirstTryUnits, 8, 15,
                                          static_cast<uint32_t>(text.size() + 1)}));
}

}  // namespace
