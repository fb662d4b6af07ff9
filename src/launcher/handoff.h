#pragma once

#include "commandline/command_line.h"

namespace Qo {

// Hands the command line to the running game and brings its windows to the front.
// Every step fails silently; the caller's exit code does not depend on it.
void HandOffToRunningInstance(CommandLine& commandLine);

}  // namespace Qo
