#include "commandline/command_line.h"
#include "launcher/launcher_app.h"
#include "platform/entry.h"

// Wraps the command tail in a command line and returns the launcher's exit code.
int ProgramMain(const char* commandTail) {
  Qo::ProcessCommandLine commandLine(commandTail);
  Qo::LauncherApp app(commandLine);
  return app.Run();
}
