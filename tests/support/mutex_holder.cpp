// mutex_holder NAME HOLD release|exit
// Takes the system mutex NAME and holds it: for HOLD milliseconds, or, when HOLD reads
// gate=GATE, until it can take the system mutex GATE (the test holds that one and lets go
// when the holder should go on). Then it either releases NAME and exits, or exits while
// still holding it (so that the mutex is abandoned).
// Exit code 0 after holding it, 2 when the mutex could not be taken, 3 on bad usage.
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "thread/mutex.h"

int main(int argc, char** argv) {
  if (argc != 4) return 3;
  Qo::MutexParameters params(false, argv[1]);
  Qo::Mutex mutex(&params);
  if (mutex.Lock(Qo::kTimeoutNone) < 1) return 2;
  if (std::strncmp(argv[2], "gate=", 5) == 0) {
    Qo::MutexParameters gateParams(false, argv[2] + 5);
    Qo::Mutex gate(&gateParams);
    // 1 when the test let go, -1 when it ended without doing so: either way, go on.
    if (gate.Lock(Qo::kTimeoutNone) >= 1) gate.Unlock();
  } else {
    Qo::Platform::SleepMs(static_cast<uint32_t>(std::atoi(argv[2])));
  }
  if (std::strcmp(argv[3], "release") == 0) mutex.Unlock();
  return 0;
}
