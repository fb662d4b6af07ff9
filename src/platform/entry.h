// The program's entry, as the platform hands it over: `commandTail` is the 8-bit
// command-line text after the program name and the blanks behind it, byte for byte.
// The backend's entry file (linked only into executables) calls this.
#pragma once

int ProgramMain(const char* commandTail);

namespace Qo::Platform {

// The text after the program name and the blanks and control characters behind it, in a
// whole command line (null gives ""). The Windows entry hands this on.
const char* CommandLineTail(const char* line);

}  // namespace Qo::Platform
