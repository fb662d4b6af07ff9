/*
 * Splits an 8-bit command line into UTF-16 arguments, finds switches among them and joins them
 * back into one text. The constructor widens the text into `cachedText`, so GetCommandLineText
 * returns the text as given until InsertArgument or the program-argument normalisation clears it
 * and forces a rebuild from `arguments`. ProcessCommandLine first lets the base tokenize, then
 * compares argument 0 with the module path through ComparisonName and makes that path argument 0.
 */
#include "commandline/command_line.h"

#include "format/char_tables.h"
#include "platform/platform.h"

namespace Qo {
namespace {

bool IsWhitespace(char16_t u) {
  return u == u' ' || u == u'\t' || u == u'\n' || u == u'\r';
}
bool IsPrefix(char16_t u) {
  return u == u'-' || u == u'/';
}
bool IsPathSeparator(char16_t u) {
  return u == u'\\' || u == u'/' || u == u':';
}
// The shared tables class Latin-1 letters too; a drive letter is ASCII only.
bool IsAsciiLetter(char16_t u) {
  return u < 0x80 && HasClass(u, kCharLower | kCharUpper);
}

void FinishToken(const char16_t* units, uint32_t length, ArgumentVector& arguments) {
  // One pair of enclosing quotes is dropped: `"a b"` (5 units) becomes `a b` (units 1 to 3). A
  // lone `"` is both first and last unit, so it leaves length 0 and becomes an empty argument.
  if (length > 0 && units[0] == u'"' && units[length - 1] == u'"') {
    --length;  // the closing quote
    if (length > 0) {
      ++units;  // the opening quote
      --length;
    }
  }
  arguments.emplace_back(units, length);
}

// The part of a program name that identifies it: no directories (of an absolute path,
// or of any path when `alwaysStripDirectories`), no extension, ASCII letters lowered.
string16 ComparisonName(const string16& path, bool alwaysStripDirectories) {
  uint32_t begin = 0;
  bool absolute = path.size() >= 1 && (path[0] == u'\\' || path[0] == u'/');
  // A leading separator or a drive prefix such as `C:` marks the path absolute; only then, or when
  // forced, are directories removed.
  absolute = absolute || (path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == u':');
  if (alwaysStripDirectories || absolute) {
    for (uint32_t i = 0; i < path.size(); ++i)
      if (IsPathSeparator(path[i])) begin = i + 1;
  }
  uint32_t end = path.size();
  // The search stops at `begin`, so only a dot in the last component counts, and only the last
  // dot: `C:\Tools\Pack.Tar.GZ` gives `pack.tar`.
  for (uint32_t i = end; i > begin; --i) {
    if (path[i - 1] == u'.') {
      end = i - 1;
      break;
    }
  }
  string16 name(path.data() + begin, end - begin);
  for (char16_t& u : name) u = LowerAscii(u);
  return name;
}

}  // namespace

CommandLine::CommandLine(const char* text) {
  if (text) {
    uint32_t n = static_cast<uint32_t>(std::strlen(text));
    if (cachedText.resize(n)) {
      for (uint32_t i = 0; i < n; ++i) cachedText[i] = static_cast<unsigned char>(text[i]);
    }
  }
  Tokenize(cachedText, arguments);
}

CommandLine::CommandLine(const CommandLine& other)
    : arguments(other.arguments), cachedText(other.cachedText) {}

CommandLine::~CommandLine() = default;

string16& CommandLine::GetArgument(int index) {
  // The unsigned cast turns a negative index into a huge value, so one comparison rejects both
  // ends.
  if (static_cast<unsigned>(index) < arguments.size()) return arguments[index];
  return emptyArgument;
}

void CommandLine::InsertArgument(const char16_t* text, unsigned index) {
  if (index > arguments.size()) index = static_cast<unsigned>(arguments.size());
  arguments.emplace(arguments.begin() + index, text);
  // The next GetCommandLineText rebuilds the text from the changed arguments.
  cachedText.clear();
}

void CommandLine::Tokenize(const string16& text, ArgumentVector& arguments) {
  // `text` may be one of the arguments about to be cleared.
  const string16 copy(text);
  arguments.clear();
  const char16_t* units = copy.data();
  uint32_t begin = 0, end = copy.size();
  while (end > begin && IsWhitespace(units[end - 1])) --end;
  while (begin < end && IsWhitespace(units[begin])) ++begin;
  if (begin == end) return;

  uint32_t start = begin;
  uint32_t quotes = 0;
  // Quotes are counted per token; whitespace ends a token only when the count is even. `a "b c" d`
  // gives `a`, `b c` and `d`.
  for (uint32_t i = begin; i < end; ++i) {
    char16_t u = units[i];
    if (!IsWhitespace(u)) {
      if (u == u'"') ++quotes;
      continue;
    }
    if (quotes % 2 == 1) continue;  // whitespace inside quotes
    FinishToken(units + start, i - start, arguments);
    quotes = 0;
    while (i + 1 < end && IsWhitespace(units[i + 1])) ++i;
    start = i + 1;
  }
  // The trimmed end is never whitespace, so this last token is never empty.
  FinishToken(units + start, end - start, arguments);  // an unclosed quote runs to the end
}

int CommandLine::FindSwitch(const char16_t* name, bool caseSensitive, string16* value,
                            int startIndex) const {
  // Cleared first so that every return without a value leaves it empty.
  if (value) value->clear();
  if (startIndex < 0) startIndex = 0;
  // `-out`, `/out` and `out` all search for `out`.
  if (name && IsPrefix(name[0])) ++name;
  uint32_t nameLength = string16::Length(name);
  if (nameLength == 0 || startIndex >= GetArgumentCount()) return -1;

  for (int index = startIndex; index < GetArgumentCount(); ++index) {
    const string16& argument = arguments[index];
    if (argument.size() < 2 || !IsPrefix(argument[0])) continue;
    if (argument.size() - 1 < nameLength) continue;
    bool same = true;
    for (uint32_t i = 0; i < nameLength && same; ++i) {
      char16_t a = argument[i + 1], b = name[i];
      same = caseSensitive ? a == b : LowerAscii(a) == LowerAscii(b);
    }
    if (!same) continue;
    uint32_t after = nameLength + 1;
    if (after == argument.size()) return index;
    // For `out`, `/output` fails here because `p` follows the name, while `/out:"a b"` yields the
    // value `a b`.
    if (argument[after] != u':') continue;  // a longer switch
    if (!value) return index;
    const char16_t* text = argument.data() + after + 1;
    uint32_t length = argument.size() - after - 1;
    // A value that is a single `"` counts as quoted but has no inside, so `value` stays empty.
    if (length >= 1 && text[0] == u'"' && text[length - 1] == u'"') {
      if (length >= 2) value->assign(text + 1, length - 2);
    } else {
      value->assign(text, length);
    }
    return index;
  }
  return -1;
}

const string16& CommandLine::GetCommandLineText() {
  if (cachedText.empty()) BuildCommandLineText(arguments, cachedText);
  return cachedText;
}

void CommandLine::BuildCommandLineText(const ArgumentVector& arguments, string16& out) {
  out.clear();
  for (size_t i = 0; i < arguments.size(); ++i) {
    const string16& argument = arguments[i];
    bool hasWhitespace = false, hasOther = false;
    // The scan stops as soon as both kinds of unit have been seen.
    for (uint32_t k = 0; k < argument.size() && !(hasWhitespace && hasOther); ++k) {
      if (IsWhitespace(argument[k]))
        hasWhitespace = true;
      else
        hasOther = true;
    }
    if (!hasOther) continue;  // empty or whitespace only
    if (hasWhitespace) {
      out.append(u'"');
      out.append(argument);
      out.append(u'"');
    } else {
      out.append(argument);
    }
    if (i + 1 < arguments.size()) out.append(u' ');
  }
}

ProcessCommandLine::ProcessCommandLine(const char* text) : CommandLine(text) {
  NormalizeProgramArgument();
}

// When the module path is the same, argument 0 of the copy already matches it, so it is replaced
// by that path rather than a second copy being added.
ProcessCommandLine::ProcessCommandLine(const ProcessCommandLine& other) : CommandLine(other) {
  NormalizeProgramArgument();
}

ProcessCommandLine::~ProcessCommandLine() = default;

void ProcessCommandLine::NormalizeProgramArgument() {
  string16 path;
  GetProgramPath(path);
  NormalizeProgramArgument(path);
}

void ProcessCommandLine::NormalizeProgramArgument(const string16& programPath) {
  if (arguments.empty()) {
    if (!programPath.empty()) InsertArgument(programPath.c_str(), 0);
    return;
  }
  // Directories always go from the module path, but from argument 0 only when it is absolute:
  // against `C:\Apps\tool.exe`, `Tool` is replaced, while `sub\tool.exe` stays as argument 1
  // behind the path.
  if (ComparisonName(programPath, true) == ComparisonName(arguments[0], false)) {
    arguments.erase(arguments.begin());
    cachedText.clear();
    InsertArgument(programPath.c_str(), 0);
  } else if (!programPath.empty()) {
    InsertArgument(programPath.c_str(), 0);
  }
}

uint32_t ProcessCommandLine::GetProgramPath(string16& out) {
  constexpr int kPathUnits = 260;
  char16_t buffer[kPathUnits];
  int length = Platform::GetModulePath(buffer, kPathUnits);
  // When the platform reports no length, `out` keeps what it held and its existing size is
  // returned.
  if (length > 0) out.assign(buffer, static_cast<uint32_t>(length));
  return out.size();
}

}  // namespace Qo
