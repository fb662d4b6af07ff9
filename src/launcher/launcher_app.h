#pragma once

#include "commandline/command_line.h"

namespace Qo {

class LauncherApp {
 public:
  explicit LauncherApp(const ProcessCommandLine& commandLine) : commandLine(commandLine) {}

  // The run sequence: the process exit code (0 help page opened; -1 hand-off, or the
  // help page could not be opened).
  int Run();

 private:
  ProcessCommandLine commandLine;
};

}  // namespace Qo
