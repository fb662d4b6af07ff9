// Program entry on POSIX: the arguments are joined back into one command-line tail,
// each argument that holds a blank wrapped in quotes, so the tokenizer sees what a
// Windows command line would have carried.
#include <cstring>
#include <string>

#include "platform/entry.h"

int main(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    bool blank = std::strpbrk(argv[i], " \t\r\n") != nullptr || argv[i][0] == 0;
    if (blank) tail += '"';
    tail += argv[i];
    if (blank) tail += '"';
  }
  int code = ProgramMain(tail.c_str());
  return code;
}
