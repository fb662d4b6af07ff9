// mutex_holder NAME HOLD_MS release|exit
// Takes the system mutex NAME, holds it for HOLD_MS milliseconds, then either releases
// it and exits, or exits while still holding it (so that the mutex is abandoned).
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
  Qo::Platform::SleepMs(static_cast<uint32_t>(std::atoi(argv[2])));
  if (std::strcmp(argv[3], "release") == 0) mutex.Unlock();
  return 0;
}
