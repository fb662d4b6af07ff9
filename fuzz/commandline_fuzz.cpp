// Tokenizing, switch lookup, text rebuilding and the punctuation fold over any bytes.
// Besides running clean under the sanitizers, the rebuilt text of arguments that hold no
// quote and are neither empty nor blank must tokenize back to the same arguments.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commandline/command_line.h"
#include "launcher/fold.h"
#include "fuzz_check.h"

namespace {

bool IsWhitespace(char16_t u) {
  return u == u' ' || u == u'\t' || u == u'\n' || u == u'\r';
}

// Arguments that the rebuilt text is meant to carry unchanged.
bool SurvivesRebuilding(const Qo::string16& argument) {
  bool other = false;
  for (char16_t u : argument) {
    if (u == u'"') return false;
    other = other || !IsWhitespace(u);
  }
  return other;
}

void CheckRoundTrip(const Qo::ArgumentVector& arguments) {
  Qo::ArgumentVector kept, back;
  for (const Qo::string16& a : arguments)
    if (SurvivesRebuilding(a)) kept.push_back(a);
  Qo::string16 text;
  Qo::CommandLine::BuildCommandLineText(kept, text);
  Qo::CommandLine::Tokenize(text, back);
  CHECK(back.size() == kept.size());
  for (size_t i = 0; i < kept.size(); ++i) CHECK(back[i] == kept[i]);

  // Everything else only has to build without harm.
  Qo::CommandLine::BuildCommandLineText(arguments, text);
}

void CheckSwitchLookup(Qo::CommandLine& line, uint8_t selector) {
  const int count = line.GetArgumentCount();
  Qo::string16 value(u"stale");
  for (int i = 0; i < count && i < 16; ++i) {
    const Qo::string16& argument = line.GetArgument(i);
    const bool caseSensitive = (selector >> (i % 8)) & 1;
    const int start = static_cast<int>(selector % 5) - 2;
    int found = line.FindSwitch(argument.c_str(), caseSensitive, &value, start);
    if (found < 0) {
      CHECK(found == -1 && value.empty());
    } else {
      CHECK(found >= (start < 0 ? 0 : start) && found < count);
      const Qo::string16& match = line.GetArgument(found);
      CHECK(match.size() >= 2 && (match[0] == u'-' || match[0] == u'/'));
      CHECK(value.size() < match.size());
    }
    CHECK(line.FindSwitch(argument.c_str(), caseSensitive, nullptr, start) == found);
    // A switch argument is found by its own text, with either case rule.
    if (argument.size() >= 2 && (argument[0] == u'-' || argument[0] == u'/')) {
      CHECK(line.FindSwitch(argument.c_str(), true, nullptr, i) == i);
      CHECK(line.FindSwitch(argument.c_str(), false, &value, i) == i);
    }
  }
}

void CheckFold(Qo::ArgumentVector& arguments) {
  for (Qo::string16& argument : arguments) {
    const uint32_t length = argument.size();
    Qo::FoldPunctuation(argument);
    CHECK(argument.size() == length);
    Qo::string16 again(argument);
    Qo::FoldPunctuation(again);
    CHECK(again == argument);  // nothing the fold makes is folded again
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    Qo::CommandLine line(nullptr);
    CHECK(line.GetArgumentCount() == 0);
    return 0;
  }
  const uint8_t selector = data[0];
  // The command line as the entry point gets it: bytes up to the first zero.
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  text.resize(std::strlen(text.c_str()));

  Qo::CommandLine line(text.c_str());
  const Qo::string16& cached = line.GetCommandLineText();
  CHECK(cached.size() == text.size());
  for (size_t i = 0; i < text.size(); ++i)
    CHECK(cached[static_cast<uint32_t>(i)] == static_cast<unsigned char>(text[i]));
  CheckSwitchLookup(line, selector);

  Qo::ArgumentVector tokens;
  Qo::CommandLine::Tokenize(cached, tokens);
  CHECK(static_cast<int>(tokens.size()) == line.GetArgumentCount());
  CheckRoundTrip(tokens);

  // Arbitrary arguments, blanks and all: the input split at zero bytes, then read as
  // 16-bit units split at zero units.
  Qo::ArgumentVector pieces;
  size_t begin = 1;
  for (size_t i = 1; i <= size; ++i) {
    if (i == size || data[i] == 0) {
      Qo::string16 piece;
      for (size_t k = begin; k < i; ++k) piece.push_back(data[k]);
      pieces.push_back(piece);
      begin = i + 1;
    }
  }
  CheckRoundTrip(pieces);
  Qo::ArgumentVector wide(1);
  for (size_t i = 1; i + 1 < size; i += 2) {
    char16_t unit = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    if (unit == 0)
      wide.emplace_back();
    else
      wide.back().push_back(unit);
  }
  CheckRoundTrip(wide);
  CheckFold(wide);
  CheckRoundTrip(wide);

  // Normalisation against a program path taken from the input.
  Qo::ProcessCommandLine process(text.c_str());
  Qo::string16 program = pieces.empty() ? Qo::string16() : pieces.back();
  process.NormalizeProgramArgument(program);
  if (!program.empty()) CHECK(process.GetArgument(0) == program);
  Qo::ProcessCommandLine copy(process);
  CHECK(copy.GetArgumentCount() >= 1);
  return 0;
}
