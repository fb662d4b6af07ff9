// The program's entry, as the platform hands it over: `commandTail` is the 8-bit
// command-line text after the program name and the blanks behind it, byte for byte.
// The backend's entry file (linked only into executables) calls this.
#pragma once

int ProgramMain(const char* commandTail);
