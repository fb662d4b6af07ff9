/*
 * Tests FoldPunctuation, which maps a fixed set of UTF-16 dash, quote and space units to ASCII and
 * leaves every other unit unchanged. It is called on raw buffers with a count and on Qo::string16.
 * The last test folds command-line arguments after tokenizing and then searches for the switch.
 */
#include "launcher/fold.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "commandline/command_line.h"

namespace {

const std::map<char16_t, char16_t> kFolded = {
    {0x00A0, u' '},  {0x0091, u'\''}, {0x0092, u'\''}, {0x0093, u'"'}, {0x0094, u'"'},
    {0x0096, u'-'},  {0x0097, u'-'},  {0x2002, u' '},  {0x2003, u' '}, {0x2010, u'-'},
    {0x2011, u'-'},  {0x2012, u'-'},  {0x2013, u'-'},  {0x2014, u'-'}, {0x2043, u'-'},
    {0x2018, u'\''}, {0x2019, u'\''}, {0x2032, u'\''}, {0x201C, u'"'}, {0x201D, u'"'},
    {0x2033, u'"'},  {0x3003, u'"'},
};

TEST(FoldPunctuation, FoldsExactlyTheTableAndLeavesEveryOtherUnit) {
  // Each index holds its own unit value, so one call covers all 65536 BMP units.
  std::u16string all(0x10000, 0);
  for (uint32_t u = 0; u < 0x10000; ++u) all[u] = static_cast<char16_t>(u);
  Qo::FoldPunctuation(all.data(), static_cast<uint32_t>(all.size()));
  for (uint32_t u = 0; u < 0x10000; ++u) {
    auto it = kFolded.find(static_cast<char16_t>(u));
    char16_t expected = it == kFolded.end() ? static_cast<char16_t>(u) : it->second;
    EXPECT_EQ(all[u], expected) << std::hex << "U+" << u;
  }
}

TEST(FoldPunctuation, FoldsExactlyCountUnitsPassingOverZeros) {
  std::u16string text(u"\u2013a\u0000\u2019b\u201Cc", 6);
  // A count of 4 covers "–a\0’". The zero at index 2 does not stop folding, so ’ still becomes '.
  // The “ at index 5 lies past the count and stays.
  Qo::FoldPunctuation(text.data(), 4);
  EXPECT_EQ(text, std::u16string(u"-a\u0000'b\u201Cc", 6));
  Qo::FoldPunctuation(nullptr, 0);

  Qo::string16 empty;
  Qo::FoldPunctuation(empty);
  EXPECT_TRUE(empty.empty());
  Qo::string16 quoted(u"Don\u2019t \u0092x\u0092");
  Qo::FoldPunctuation(quoted);
  EXPECT_TRUE(quoted == u"Don't 'x'");
}

// The launcher folds arguments 1 and up after tokenizing, then looks for the switch.
int FoldAndFindUpgrading(Qo::CommandLine& line) {
  // The loop starts at 1, so argument 0 keeps its original bytes.
  for (int i = 1; i < line.GetArgumentCount(); ++i) Qo::FoldPunctuation(line.GetArgument(i));
  return line.FindSwitch(u"upgrading", false, nullptr, 0);
}

TEST(FoldPunctuation, Windows1252PunctuationInTheCommandLine) {
  // Byte 0x96 arrives as U+0096 and folds to '-', so "-upgrading" is found at index 1.
  Qo::CommandLine dash("\x96prog \x96upgrading");
  EXPECT_EQ(FoldAndFindUpgrading(dash), 1);
  EXPECT_TRUE(dash.GetArgument(0) == u"\u0096prog");  // argument 0 is never folded

  // Curly quotes are folded after tokenizing: they stay part of the argument.
  Qo::CommandLine quoted("p \x93\x96upgrading\x94");
  // The quotes fold to '"' but stay inside the single argument, so no switch matches.
  EXPECT_EQ(FoldAndFindUpgrading(quoted), -1);
  EXPECT_TRUE(quoted.GetArgument(1) == u"\"-upgrading\"");

  // A no-break space becomes a space without splitting the argument again.
  Qo::CommandLine spaced(
      "p a\xA0"
      "b \x95\x92");
  FoldAndFindUpgrading(spaced);
  ASSERT_EQ(spaced.GetArgumentCount(), 3);
  EXPECT_TRUE(spaced.GetArgument(1) == u"a b");
  // U+0095 is not in the table and stays; U+0092 folds to an apostrophe.
  EXPECT_TRUE(spaced.GetArgument(2) == u"\u0095'");
}

}  // namespace
