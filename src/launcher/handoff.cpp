#include "launcher/handoff.h"

namespace Qo {

// The pipe message and the window raising arrive in a later change; the run sequence
// already takes this road and exits with -1.
void HandOffToRunningInstance(CommandLine& commandLine) { (void)commandLine.GetCommandLineText(); }

}  // namespace Qo
