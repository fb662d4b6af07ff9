// The process's command line as a vector of UTF-16 arguments, with switch lookup and
// the command-line text rebuilt from the arguments.
//
// 8-bit text is widened byte by byte (no code page): byte 0x93 becomes unit U+0093.
// Whitespace is exactly space, tab, LF and CR; the quote is U+0022; backslash is an
// ordinary unit.
#pragma once

#include <cstdint>

#include "memory/shared_allocator.h"
#include "memory/shared_string.h"

namespace Qo {

using ArgumentVector = SharedVector<string16>;

class CommandLine {
 public:
  // Widens `text` (null is empty) into the cached text and tokenizes it.
  explicit CommandLine(const char* text);
  CommandLine(const CommandLine& other);
  CommandLine& operator=(const CommandLine&) = delete;
  virtual ~CommandLine();

  int GetArgumentCount() const { return static_cast<int>(arguments.size()); }
  // The argument, or an empty string of this object's own for an index out of range
  // (a negative one included).
  string16& GetArgument(int index);
  // Inserts a copy of `text` before min(index, count) and forgets the cached text.
  void InsertArgument(const char16_t* text, unsigned index);

  // Replaces `arguments` by the tokens of `text`.
  static void Tokenize(const string16& text, ArgumentVector& arguments);

  // Index of the first argument at or after `startIndex` that is a prefix ("-" or "/"),
  // `name` (which may carry one prefix of its own) and then either nothing or a colon and
  // a value; -1 when there is none. `value`, when given, receives the value with one
  // pair of enclosing quotes removed, and is empty after any call that finds no value.
  int FindSwitch(const char16_t* name, bool caseSensitive, string16* value,
                 int startIndex) const;
  // The whole command line as one text, built from the arguments when not cached.
  const string16& GetCommandLineText();
  // Joins the arguments with single spaces, quoting those that hold whitespace; empty
  // and whitespace-only arguments write nothing.
  static void BuildCommandLineText(const ArgumentVector& arguments, string16& out);

 protected:
  ArgumentVector arguments;
  string16 cachedText;  // empty: not built yet
  string16 emptyArgument;
};

// The command line of this process: argument 0 is always the program's module path
// when it can be obtained.
class ProcessCommandLine : public CommandLine {
 public:
  explicit ProcessCommandLine(const char* text);
  ProcessCommandLine(const ProcessCommandLine& other);
  ~ProcessCommandLine() override;

  void NormalizeProgramArgument();
  // The normalisation against a given program path P (empty when not obtained): an
  // argument 0 naming the same program (directories of an absolute path, the extension
  // and ASCII case aside) is replaced by P; otherwise P is put in front.
  void NormalizeProgramArgument(const string16& programPath);
  // Stores the program's module path in `out`; returns the length of `out`.
  static uint32_t GetProgramPath(string16& out);
};

}  // namespace Qo
