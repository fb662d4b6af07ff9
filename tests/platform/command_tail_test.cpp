// The command-line tail the Windows entry hands to the program: the program name ends as
// the runtime's GUI entry argument has it.
#include <gtest/gtest.h>

#include <string>

#include "platform/entry.h"

namespace {

TEST(CommandLineTail, FollowsTheRuntimesRuleForTheProgramName) {
  struct Case {
    const char* line;
    const char* tail;
  };
  const Case cases[] = {
      {"C:\\Games\\QuorvelLauncher.exe -upgrading", "-upgrading"},
      {"\"C:\\My Games\\QuorvelLauncher.exe\" -upgrading", "-upgrading"},
      // Every quote inside the name switches quoting.
      {"C:\\\"My Games\"\\QuorvelLauncher.exe -upgrading", "-upgrading"},
      {"\"C:\\My Games\"\\Q.exe -x", "-x"},
      {"\"C:\\a b\\Q.exe\"-x y", "y"},  // a closing quote does not end the name
      {"C:\\\"a\"\"b c\"\\Q.exe -x", "-x"},
      {"\"C:\\unclosed name -x", ""},
      {"\"\" -x", "-x"},
      // Unsigned bytes: 0x96 after the name is text, 0xE4 in it is part of the name.
      {"Q.exe \x96upgrading", "\x96upgrading"},
      {"C:\\G\xe4mes\\Q.exe -x", "-x"},
      {"Q.exe \xa0x", "\xa0x"},
      // Tabs and control characters after the name go with the blanks; DEL does not.
      {"Q.exe\t\x01\x1f\r\n -x", "-x"},
      {"Q.exe \x7f", "\x7f"},
      {"Q.exe  a  \"b c\" ", "a  \"b c\" "},
      {"Q.exe", ""},
      {"Q.exe   ", ""},
      {"\"Q.exe\"", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(Qo::Platform::CommandLineTail(c.line)), c.tail) << c.line;
  }
  EXPECT_STREQ(Qo::Platform::CommandLineTail(nullptr), "");
}

}  // namespace
