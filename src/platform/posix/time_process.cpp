#include <sched.h>
#include <time.h>
#include <unistd.h>

#include "platform/platform.h"

namespace Qo::Platform {

uint32_t TickCount() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + ts.tv_nsec / 1000000);
}

void SleepMs(uint32_t ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

int GetModulePath(char16_t* buffer, int capacity) {
  if (capacity <= 0) return 0;
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  if (n <= 0) return 0;
  // Bytes widen unit by unit, as the Windows command line does; a long path is cut.
  int length = static_cast<int>(n) < capacity - 1 ? static_cast<int>(n) : capacity - 1;
  for (int i = 0; i < length; ++i) buffer[i] = static_cast<unsigned char>(path[i]);
  buffer[length] = 0;
  return length;
}

}  // namespace Qo::Platform
