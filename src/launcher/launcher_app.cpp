#include "launcher/launcher_app.h"

#include "launcher/fold.h"
#include "launcher/handoff.h"
#include "launcher/help_page.h"
#include "thread/mutex.h"

namespace Qo {

namespace {
constexpr char kGameMutexName[] = "Global\\Quorvel";
constexpr char16_t kUpgradingSwitch[] = u"upgrading";
}  // namespace

int LauncherApp::Run() {
  const int count = commandLine.GetArgumentCount();
  for (int i = 1; i < count; ++i) FoldPunctuation(commandLine.GetArgument(i));

  // A mutex that cannot be created makes Lock fail with -1: the no-game road.
  Mutex gameMutex(nullptr, false);
  MutexParameters params(false, kGameMutexName);
  gameMutex.Init(&params);

  if (commandLine.FindSwitch(kUpgradingSwitch, false, nullptr, 0) < 0) {
    if (gameMutex.Lock(kTimeoutImmediate) == -2) {
      HandOffToRunningInstance(commandLine);
      return -1;
    }
  } else {
    // Wait for the game to finish; the outcome does not matter, the help page follows.
    gameMutex.Lock(kTimeoutNone);
  }
  // Ownership, when taken, is kept until the process ends: the mutex is never unlocked.
  return OpenUrl(kHelpPageAddress) ? 0 : -1;
}

}  // namespace Qo
