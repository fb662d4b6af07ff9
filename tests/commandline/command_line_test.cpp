/*
 * Tests the command-line classes. Text is split into arguments, arguments are built back into
 * text, switches are looked up, and argument 0 is normalised against a program path. The helpers
 * convert between std::u16string, which gtest can compare and print, and Qo::string16, which the
 * classes use. They widen test bytes the same way the byte constructor does, so expectations can
 * be written as narrow literals. LineWithProgram reaches the tokenising and normalising steps with
 * a chosen program path. That keeps the normalisation cases independent of where this test binary
 * lives.
 */
#include "commandline/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Qo::string16;
using Units = std::u16string;
using Arguments = std::vector<Units>;

// Bytes widened one by one, as the command-line constructor does.
Units Widen(const std::string& bytes) {
  Units out;
  // Iterating as unsigned char keeps bytes above 0x7F from sign-extending, so 0x93 becomes U+0093
  // rather than U+FF93.
  for (unsigned char c : bytes) out += static_cast<char16_t>(c);
  return out;
}

// Copies exactly s.size() units, so zero units inside the string survive; the aliasing test relies
// on this.
Units ToUnits(const string16& s) {
  return Units(s.data(), s.size());
}
// The length is passed explicitly, so an embedded zero unit is kept instead of ending the string.
string16 ToString16(const Units& u) {
  return string16(u.data(), static_cast<uint32_t>(u.size()));
}

// Copies every argument from index 0 up to GetArgumentCount(), so later in-place changes to the
// line do not alter the result.
Arguments ArgumentsOf(Qo::CommandLine& line) {
  Arguments out;
  for (int i = 0; i < line.GetArgumentCount(); ++i) out.push_back(ToUnits(line.GetArgument(i)));
  return out;
}
// Lets a temporary, such as a freshly built LineWithProgram, be passed directly; inside, the named
// parameter is an lvalue and goes to the overload above.
Arguments ArgumentsOf(Qo::CommandLine&& line) {
  return ArgumentsOf(line);
}

Qo::ArgumentVector ToVector(const Arguments& arguments) {
  Qo::ArgumentVector out;
  for (const Units& a : arguments) out.push_back(ToString16(a));
  return out;
}

Arguments WidenAll(const std::vector<std::string>& list) {
  Arguments out;
  for (const std::string& s : list) out.push_back(Widen(s));
  return out;
}

// A ProcessCommandLine whose tokens are normalised against a chosen program path instead
// of this test's own module.
class LineWithProgram : public Qo::ProcessCommandLine {
 public:
  // Tokenize replaces the whole vector, so whatever the base constructor put there from its null
  // text is discarded. A null text widens to no units and yields no arguments before normalisation
  // adds or replaces argument 0.
  LineWithProgram(const char* text, const char16_t* program) : ProcessCommandLine(nullptr) {
    Units widened = text ? Widen(text) : Units();
    cachedText = ToString16(widened);
    Tokenize(cachedText, arguments);
    NormalizeProgramArgument(string16(program));
  }
  // Used to check that normalisation left the text empty, so that the next request builds it from
  // the arguments.
  bool TextCached() const { return !cachedText.empty(); }
};

// A fixed program path with no spaces, so it appears unquoted in built text; kP is the same path
// as comparable units.
constexpr const char16_t* kProgram = u"C:\\Games\\Prog.exe";
const Units kP = kProgram;

struct TokenCase {
  const char* text;
  std::vector<std::string> tokens;
};

TEST(Tokenize, SplitsOnWhitespaceAndStripsEnclosingQuotes) {
  const TokenCase cases[] = {
      {"", {}},
      {" \t\r\n  ", {}},
      {"-a   -b", {"-a", "-b"}},
      {"  -a\t\r\n-b \n", {"-a", "-b"}},
      {"\"a b\" c", {"a b", "c"}},
      {"\"a \t b\"", {"a \t b"}},
      {"-url:\"x y\" z", {"-url:\"x y\"", "z"}},
      {"a \"b c", {"a", "\"b c"}},
      {"a \"b  c  ", {"a", "\"b  c"}},  // trailing whitespace is trimmed before the scan
      {"\"abc", {"\"abc"}},
      {"abc\"", {"abc\""}},
      {"a\"\"b", {"a\"\"b"}},
      {"\"\"\"\"", {"\"\""}},
      {"\"\"", {""}},
      {"\"", {""}},
      {"a \"", {"a", ""}},
      {"\"\" \"\" x", {"", "", "x"}},
      {"x \"a b\"y z", {"x", "\"a b\"y", "z"}},
      {"a\\\"b c\"", {"a\\\"b c\""}},
      {"a\\ b", {"a\\", "b"}},
      {"a\"b c\"d e", {"a\"b c\"d", "e"}},
      {"a\xA0"
       "b",
       {"a\xA0"
        "b"}},  // no-break space does not separate
      {"a\x0B"
       "b\x0C"
       "c",
       {"a\x0B"
        "b\x0C"
        "c"}},
      {"\x93"
       "a\x94 b",
       {"\x93"
        "a\x94",
        "b"}},
  };
  // Each byte text goes through the byte constructor, which widens and tokenizes it. The expected
  // tokens are widened alike, so the comparison is unit by unit.
  for (const TokenCase& c : cases) {
    Qo::CommandLine line(c.text);
    EXPECT_EQ(ArgumentsOf(line), WidenAll(c.tokens)) << "text: " << c.text;
  }
}

TEST(Tokenize, WidensEveryByteToTheUnitOfTheSameValue) {
  // Byte 0 is left out because the constructor reads a zero-terminated string. Space, tab, LF, CR
  // and the quote are left out so that the rest forms exactly one token.
  std::string bytes;
  for (int b = 1; b < 256; ++b)
    if (b != ' ' && b != '\t' && b != '\n' && b != '\r' && b != '"') bytes += static_cast<char>(b);
  Qo::CommandLine line(bytes.c_str());
  ASSERT_EQ(line.GetArgumentCount(), 1);
  EXPECT_EQ(ToUnits(line.GetArgument(0)), Widen(bytes));
  EXPECT_EQ(line.GetArgument(0)[bytes.find('\x93')], u'\u0093');
}

TEST(Tokenize, ReplacesTheVectorAndToleratesAnAliasedSource) {
  Qo::ArgumentVector arguments = ToVector({u"old", u"older"});
  // The vector starts with two stale entries; only the two new tokens remain.
  Qo::CommandLine::Tokenize(string16(u"\"x y\" z"), arguments);
  EXPECT_EQ(arguments.size(), 2u);
  EXPECT_TRUE(arguments[0] == u"x y");

  // The text may be one of the arguments that are about to be replaced.
  arguments = ToVector({u"a \"b c\" d"});
  // The source text is element 0 of the vector being replaced; the result must match tokenising an
  // independent copy.
  Qo::CommandLine::Tokenize(arguments[0], arguments);
  ASSERT_EQ(arguments.size(), 3u);
  EXPECT_TRUE(arguments[1] == u"b c");
  EXPECT_TRUE(arguments[2] == u"d");

  // Units above 0xFF and zero units are ordinary units.
  Units units = {u'\u2013', 0, u' ', u'\u00A0'};
  Qo::CommandLine::Tokenize(ToString16(units), arguments);
  ASSERT_EQ(arguments.size(), 2u);
  EXPECT_EQ(ToUnits(arguments[0]), Units(units.data(), 2));
  EXPECT_EQ(ToUnits(arguments[1]), Units(u"\u00A0"));
}

TEST(Tokenize, SurvivesHostileText) {
  Qo::CommandLine null(nullptr);
  EXPECT_EQ(null.GetArgumentCount(), 0);
  EXPECT_TRUE(null.GetCommandLineText().empty());

  std::string controls;
  // Of bytes 1 to 0x1F only 9, 10 and 13 separate. 0x0B and 0x0C stay inside the second token, and
  // the trailing quote stays inside the third.
  for (int b = 1; b < 0x20; ++b) controls += static_cast<char>(b);
  controls += "\x7F\xFF\"";
  Qo::CommandLine control(controls.c_str());
  EXPECT_EQ(control.GetArgumentCount(), 3);  // split at the tab-LF run and at CR

  // 100 KB: quotes that never close, long runs of blanks, every byte value.
  std::string big;
  for (int i = 0; big.size() < 100 * 1024; ++i) {
    // 1 + i % 255 ranges over 1 to 255 and is never 0, so c_str() does not cut the 100 KB text
    // short.
    big += static_cast<char>(1 + i % 255);
    if (i % 97 == 0) big += "\" \t ";
    if (i % 1009 == 0) big += std::string(300, ' ');
  }
  Qo::CommandLine line(big.c_str());
  EXPECT_GT(line.GetArgumentCount(), 0);
  EXPECT_EQ(ToUnits(line.GetCommandLineText()), Widen(big));  // the text is kept as given

  std::string unbalanced(100 * 1024, '"');
  // Indices 0 to 50000 hold 50001 quotes before the blank, so the blank falls inside an open quote
  // and nothing splits.
  unbalanced[50001] = ' ';
  Qo::CommandLine quotes(unbalanced.c_str());
  EXPECT_EQ(quotes.GetArgumentCount(), 1);  // an odd count of quotes before the blank
}

TEST(CommandLine, GetArgumentOutOfRangeGivesTheEmptyArgument) {
  Qo::CommandLine line("a b");
  // Every out-of-range index, INT32_MIN included, yields one shared empty string, the same object
  // as index -1.
  for (int index : {-1, 2, 1000, INT32_MIN}) {
    string16& empty = line.GetArgument(index);
    EXPECT_TRUE(empty.empty()) << index;
    EXPECT_EQ(&empty, &line.GetArgument(-1));
  }
  EXPECT_TRUE(line.GetArgument(1) == u"b");
}

TEST(CommandLine, InsertArgumentClampsTheIndexAndForgetsTheText) {
  Qo::CommandLine line("a b");
  EXPECT_EQ(ToUnits(line.GetCommandLineText()), u"a b");
  // Inserting at 1 puts "x y" between a and b; 99 is past the end and appends; 0 puts the empty
  // argument in front. The rebuilt text quotes "x y" and shows nothing for the leading empty
  // argument.
  line.InsertArgument(u"x y", 1);
  line.InsertArgument(u"end", 99);
  line.InsertArgument(u"", 0);
  EXPECT_EQ(ArgumentsOf(line), (Arguments{u"", u"a", u"x y", u"b", u"end"}));
  EXPECT_EQ(ToUnits(line.GetCommandLineText()), u"a \"x y\" b end");
}

TEST(CommandLine, CopyKeepsArgumentsAndTextButNotTheEmptyArgument) {
  Qo::CommandLine line("  a  \"b c\"  ");
  // Touches the empty argument first, so the copy must make its own rather than share the
  // original's.
  line.GetArgument(-1);
  Qo::CommandLine copy(line);
  EXPECT_EQ(ArgumentsOf(copy), ArgumentsOf(line));
  // The copy keeps the original spacing of the source text, not a rebuilt form.
  EXPECT_EQ(ToUnits(copy.GetCommandLineText()), u"  a  \"b c\"  ");
  EXPECT_NE(&copy.GetArgument(-1), &line.GetArgument(-1));
  // Writing through the copy leaves the original's argument unchanged, so the argument strings are
  // not shared.
  copy.GetArgument(0)[0] = u'z';
  EXPECT_TRUE(line.GetArgument(0) == u"a");
}

TEST(CommandLineText, TextIsBuiltOnDemandAndKeptUntilArgumentsAreInserted) {
  // Built on first request; later in-place changes are not seen.
  Qo::CommandLine line(nullptr);
  line.InsertArgument(u"a", 0);
  line.InsertArgument(u"b", 1);
  const string16& text = line.GetCommandLineText();
  EXPECT_EQ(ToUnits(text), u"a b");
  // An in-place write does not invalidate the built text; only InsertArgument does.
  line.GetArgument(1) = u"changed";
  EXPECT_EQ(&line.GetCommandLineText(), &text);
  EXPECT_EQ(ToUnits(line.GetCommandLineText()), u"a b");
  // Index 5 is past the end and appends; the rebuild now picks up "changed".
  line.InsertArgument(u"c", 5);
  EXPECT_EQ(ToUnits(line.GetCommandLineText()), u"a changed c");

  // An empty built text marks nothing as built: it is rebuilt on every request.
  Qo::CommandLine blank(nullptr);
  blank.InsertArgument(u"", 0);
  EXPECT_TRUE(blank.GetCommandLineText().empty());
  blank.GetArgument(0) = u"now";
  EXPECT_EQ(ToUnits(blank.GetCommandLineText()), u"now");
}

TEST(CommandLineText, NormalisationClearsTheTextSoInPlaceChangesAreSent) {
  // What the launcher relies on: fold arguments in place, then send the text.
  LineWithProgram line("prog \x96upgrading", kProgram);
  EXPECT_FALSE(line.TextCached());
  line.GetArgument(1)[0] = u'-';
  EXPECT_EQ(ToUnits(line.GetCommandLineText()), kP + u" -upgrading");
}

struct BuildCase {
  Arguments arguments;
  Units text;
};

TEST(CommandLineText, BuildQuotesArgumentsWithWhitespaceAndDropsBlankOnes) {
  const BuildCase cases[] = {
      {{u"C:\\Program Files\\Prog.exe", u"-a", u"x y"},
       u"\"C:\\Program Files\\Prog.exe\" -a \"x y\""},
      {{u"C:\\G\\Prog.exe", u"-url:\"x y\""}, u"C:\\G\\Prog.exe \"-url:\"x y\"\""},
      {{u"C:\\G\\Prog.exe", u""}, u"C:\\G\\Prog.exe "},
      {{u"C:\\G\\Prog.exe", u" ", u"-a"}, u"C:\\G\\Prog.exe -a"},
      {{u"a", u"\t\r\n", u" "}, u"a "},
      {{u"", u" ", u"a"}, u"a"},
      {{}, u""},
      {{u"\ta", u"b\n", u"\u00A0"}, u"\"\ta\" \"b\n\" \u00A0"},
      {{u"\"", u"a\"b"}, u"\" a\"b"},
  };
  for (const BuildCase& c : cases) {
    // Starts non-empty to show that BuildCommandLineText replaces the output rather than appending
    // to it.
    string16 out(u"stale");
    // An argument is quoted when it holds a space, tab, CR or LF, but not U+00A0 or a quote alone.
    // Blank arguments add nothing, and a single space follows each non-blank argument that is not
    // the last, as in "a " from a, tab-CR-LF, space.
    Qo::CommandLine::BuildCommandLineText(ToVector(c.arguments), out);
    EXPECT_EQ(ToUnits(out), c.text);
  }
}

TEST(CommandLineText, BuiltTextTokenizesBackToTheArguments) {
  // Leading, trailing and inner whitespace forces quotes. The trailing backslash checks that a
  // backslash before the closing quote does not escape it on the way back.
  const Arguments arguments = {kP, u"-a", u"x y", u" lead", u"trail\t", u"in\nner", u"a\\b\\"};
  Qo::ArgumentVector vector = ToVector(arguments), back;
  string16 text;
  Qo::CommandLine::BuildCommandLineText(vector, text);
  Qo::CommandLine::Tokenize(text, back);
  ASSERT_EQ(back.size(), vector.size());
  for (size_t i = 0; i < back.size(); ++i) EXPECT_TRUE(back[i] == vector[i]) << i;
}

struct SwitchCase {
  Arguments arguments;
  const char16_t* name;
  bool caseSensitive;
  // Index where the search begins; index holds the expected result, -1 when nothing matches.
  int start;
  int index;
  Units value;
};

TEST(FindSwitch, MatchesPrefixNameAndOptionalValue) {
  // By these cases, one leading '-' or '/' is dropped from the name, and the argument must start
  // with either one. The name must then match up to the end or a ':', and a value keeps its
  // enclosing quotes unless both are present. A negative start counts from 0, and a start past the
  // end finds nothing.
  const SwitchCase cases[] = {
      {{kP, u"-upgrading"}, u"upgrading", false, 0, 1, u""},
      {{kP, u"/UPGRADING"}, u"upgrading", false, 0, 1, u""},
      {{kP, u"-Upgrading"}, u"upgrading", true, 0, -1, u""},
      {{kP, u"-upgrading"}, u"upgrading", true, 0, 1, u""},
      {{kP, u"-upgradingX"}, u"upgrading", false, 0, -1, u""},
      {{kP, u"-upgradin"}, u"upgrading", false, 0, -1, u""},
      {{kP, u"upgrading"}, u"upgrading", false, 0, -1, u""},
      {{kP, u"-url:\"a b\""}, u"url", false, 0, 1, u"a b"},
      {{kP, u"-url:\"a b"}, u"url", false, 0, 1, u"\"a b"},
      {{kP, u"-url:a b\""}, u"url", false, 0, 1, u"a b\""},
      {{kP, u"-url:"}, u"url", false, 0, 1, u""},
      {{kP, u"-url"}, u"url", false, 0, 1, u""},
      {{kP, u"-url:\""}, u"url", false, 0, 1, u""},
      {{kP, u"-url:\"\""}, u"url", false, 0, 1, u""},
      {{kP, u"-url:x:y"}, u"url", false, 0, 1, u"x:y"},
      {{kP, u"-URL:Mixed"}, u"url", false, 0, 1, u"Mixed"},
      {{kP, u"--url"}, u"url", false, 0, -1, u""},
      {{kP, u"--url"}, u"--url", false, 0, 1, u""},
      {{kP, u"/url"}, u"-url", false, 0, 1, u""},
      {{kP, u"-url"}, u"/url", false, 0, 1, u""},
      {{kP, u"-a", u"-a:2"}, u"a", false, 2, 2, u"2"},
      {{kP, u"-a", u"-a:2"}, u"a", false, 0, 1, u""},
      {{kP, u"-x", u"-a:1", u"-a:2"}, u"a", false, 0, 2, u"1"},
      {{kP, u"-a"}, u"-", false, 0, -1, u""},
      {{kP, u"-a"}, u"", false, 0, -1, u""},
      {{kP, u"-a"}, nullptr, false, 0, -1, u""},
      {{kP, u"-a"}, u"a", false, 5, -1, u""},
      {{kP, u"-a"}, u"a", false, 2, -1, u""},
      {{kP, u"-a"}, u"a", false, -3, 1, u""},
      {{u"-a"}, u"a", false, 0, 0, u""},  // argument 0 is examined like any other
      {{kP, u"-"}, u"-", false, 0, -1, u""},
      {{kP, u"-\u00C9"}, u"\u00E9", false, 0, -1, u""},  // only ASCII letters fold
      {{kP, u"-\u0130"}, u"i", false, 0, -1, u""},
      {{kP, u"-[:v"}, u"{", false, 0, -1, u""},  // '[' and '{' differ by the case bit only
      {{}, u"a", false, 0, -1, u""},
  };
  for (const SwitchCase& c : cases) {
    Qo::CommandLine line(nullptr);
    for (size_t i = 0; i < c.arguments.size(); ++i)
      line.InsertArgument(c.arguments[i].c_str(), static_cast<unsigned>(i));
    // Starts non-empty to show that the value is cleared when no switch matches as well as when
    // one matches without a value.
    string16 value(u"left over");
    SCOPED_TRACE(&c - cases);
    EXPECT_EQ(line.FindSwitch(c.name, c.caseSensitive, &value, c.start), c.index);
    EXPECT_EQ(ToUnits(value), c.value);
    // A null value pointer is allowed and gives the same index.
    EXPECT_EQ(line.FindSwitch(c.name, c.caseSensitive, nullptr, c.start), c.index);
  }
}

TEST(FindSwitch, FindsLaterOccurrencesFromTheFoundIndexPlusOne) {
  Qo::CommandLine line("-a:1 x /A:2 -a");
  string16 value;
  std::vector<std::pair<int, Units>> found;
  // Restarting at the found index plus one visits each match once; after the last the search
  // returns -1 and leaves the value empty.
  for (int at = line.FindSwitch(u"a", false, &value, 0); at >= 0;
       at = line.FindSwitch(u"a", false, &value, at + 1))
    found.emplace_back(at, ToUnits(value));
  EXPECT_EQ(found, (std::vector<std::pair<int, Units>>{{0, u"1"}, {2, u"2"}, {3, u""}}));
  EXPECT_TRUE(value.empty());
}

struct NormalizeCase {
  const char* text;
  Arguments arguments;
};

TEST(NormalizeProgramArgument, ReplacesAMatchingProgramNameOrPutsThePathInFront) {
  // Argument 0 is compared by its name without directory or last extension, folding ASCII case. It
  // is compared only as a bare name, a drive-letter name or a path that starts with a slash or
  // backslash. A relative path with a directory or a digit before ':' stays an ordinary argument,
  // and kP is put in front.
  const NormalizeCase cases[] = {
      {nullptr, {kP}},
      {" \t\r\n", {kP}},
      {"-a   -b", {kP, u"-a", u"-b"}},
      {"\"a b\" c", {kP, u"a b", u"c"}},
      {"-url:\"x y\" z", {kP, u"-url:\"x y\"", u"z"}},
      {"\"\"", {kP, u""}},
      {"a \"", {kP, u"a", u""}},
      {"prog -x", {kP, u"-x"}},
      {"PROG.TXT -x", {kP, u"-x"}},
      {"prog.exe.bak -x", {kP, u"prog.exe.bak", u"-x"}},  // only the last extension goes
      {"\"C:\\Other\\prog.exe\" -x", {kP, u"-x"}},
      {"\\\\server\\share\\prog -x", {kP, u"-x"}},
      {"/usr/bin/PROG -x", {kP, u"-x"}},
      {"d:prog.exe -x", {kP, u"-x"}},
      {"bin\\prog.exe -x", {kP, u"bin\\prog.exe", u"-x"}},
      {"bin/prog -x", {kP, u"bin/prog", u"-x"}},
      {"1:prog -x", {kP, u"1:prog", u"-x"}},
      {"other -x", {kP, u"other", u"-x"}},
      {"progr", {kP, u"progr"}},
      {"pro", {kP, u"pro"}},
  };
  for (const NormalizeCase& c : cases) {
    LineWithProgram line(c.text, kProgram);
    EXPECT_EQ(ArgumentsOf(line), c.arguments) << (c.text ? c.text : "(null)");
  }
}

TEST(NormalizeProgramArgument, ProgramNameIsCutAtAnySeparatorAndItsLastFullStop) {
  // A program path without directories or extension, and one with dots in a directory.
  EXPECT_EQ(ArgumentsOf(LineWithProgram("PROG.exe a", u"prog")), (Arguments{u"prog", u"a"}));
  // The program name is x.y and "x.y.z" also loses only .z, so the two names match.
  LineWithProgram dotted("x.y.z", u"C:\\v1.2\\x.y.exe");
  EXPECT_EQ(ArgumentsOf(dotted), (Arguments{u"C:\\v1.2\\x.y.exe"}));
  // The dot belongs to a directory, so "prog" keeps its whole name.
  LineWithProgram dottedDirectory("prog", u"C:\\v1.2\\prog");
  EXPECT_EQ(ArgumentsOf(dottedDirectory), (Arguments{u"C:\\v1.2\\prog"}));
  // Only ASCII letters fold: U+00D3 and U+00F3 stay different.
  LineWithProgram accented("pr\xF3g", u"C:\\PR\u00D3G.exe");
  EXPECT_EQ(ArgumentsOf(accented), (Arguments{u"C:\\PR\u00D3G.exe", Widen("pr\xF3g")}));
  // The drive colon ends the directory part, leaving the name app.
  LineWithProgram colon("app", u"C:app.exe");
  EXPECT_EQ(ArgumentsOf(colon), (Arguments{u"C:app.exe"}));
}

TEST(NormalizeProgramArgument, WithoutAProgramPathOnlyAnEmptyNameIsReplaced) {
  // With an empty program path no argument is put in front, and a null text keeps no arguments at
  // all.
  EXPECT_EQ(ArgumentsOf(LineWithProgram("other -x", u"")), (Arguments{u"other", u"-x"}));
  EXPECT_EQ(ArgumentsOf(LineWithProgram(nullptr, u"")), Arguments{});
  // "" and ".ext" have empty comparison names, equal to that of the empty path.
  EXPECT_EQ(ArgumentsOf(LineWithProgram("\"\" -x", u"")), (Arguments{u"", u"-x"}));
  EXPECT_EQ(ArgumentsOf(LineWithProgram(".ext -x", u"")), (Arguments{u"", u"-x"}));
  // With a real program path the empty argument 0 no longer matches, so kP is put in front of it.
  EXPECT_EQ(ArgumentsOf(LineWithProgram("\"\" -x", kProgram)), (Arguments{kP, u"", u"-x"}));
}

TEST(ProcessCommandLine, ArgumentZeroIsThisProgramsPath) {
  string16 path;
  ASSERT_GT(Qo::ProcessCommandLine::GetProgramPath(path), 0u);
  // The reported path holds no zero unit before its end.
  ASSERT_EQ(path.size(), string16::Length(path.c_str()));
  const Units self = ToUnits(path);

  Qo::ProcessCommandLine none(nullptr);
  EXPECT_EQ(ArgumentsOf(none), Arguments{self});

  // This test's own name, in another case and with another extension, is replaced.
  Qo::ProcessCommandLine named("COMMAND_LINE_TEST.txt -x \"a b\"");
  EXPECT_EQ(ArgumentsOf(named), (Arguments{self, u"-x", u"a b"}));
  // The path is quoted only when it contains a space, following the build rule above.
  Units expectedText = self.find(u' ') == Units::npos ? self : u"\"" + self + u"\"";
  EXPECT_EQ(ToUnits(named.GetCommandLineText()), expectedText + u" -x \"a b\"");

  Qo::ProcessCommandLine other("other");
  EXPECT_EQ(ArgumentsOf(other), (Arguments{self, u"other"}));
  // Fills the cached text before copying, so the copy below has a text to clear.
  other.GetCommandLineText();

  // A copy is normalised again, which changes nothing but the cached text.
  Qo::ProcessCommandLine copy(other);
  EXPECT_EQ(ArgumentsOf(copy), ArgumentsOf(other));
  copy.GetArgument(1) = u"changed";
  // The text past the program path reflects the in-place change, so the copy holds no stale built
  // text.
  EXPECT_EQ(ToUnits(copy.GetCommandLineText()).substr(expectedText.size()), u" changed");
}

// This test program's file as the build made it; Wine shows the root as drive Z:.
Units BuiltProgramPath() {
  // A path string supplied to the build as a macro.
  std::string path = QO_TEST_PROGRAM_PATH;
#ifdef _WIN32
  for (char& c : path)
    if (c == '/') c = '\\';
  path.insert(0, "Z:");
#endif
  return Widen(path);
}

TEST(ProcessCommandLine, GetProgramPathGivesThisProgramsFileInPlaceOfTheText) {
  // The second output starts non-empty to show that GetProgramPath overwrites it.
  string16 first, second(u"overwritten");
  uint32_t length = Qo::ProcessCommandLine::GetProgramPath(first);
  EXPECT_EQ(ToUnits(first), BuiltProgramPath());
  EXPECT_EQ(length, first.size());
  EXPECT_EQ(Qo::ProcessCommandLine::GetProgramPath(second), length);
  EXPECT_TRUE(first == second);
}

}  // namespace
