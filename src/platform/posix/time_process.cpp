#include <pthread.h>
#include <sched.h>
#include <sys/auxv.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

uint32_t CurrentProcessId() {
  return static_cast<uint32_t>(getpid());
}

bool ForkHandlersAdd(void (*prepare)(), void (*parent)(), void (*child)()) {
  return pthread_atfork(prepare, parent, child) == 0;
}

int RunInForkedChild(void (*body)(), uint32_t seconds) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    alarm(seconds);  // a child that hangs is ended instead
    body();
    _exit(0);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}
namespace {

// Field 22 of /proc/self/stat, the start time in clock ticks since boot; the fields are
// counted after the command name's closing parenthesis, which may hold blanks.
uint64_t StartTicks() {
  FILE* file = std::fopen("/proc/self/stat", "r");
  if (!file) return 0;
  char text[1024];
  size_t n = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  text[n] = 0;
  const char* p = std::strrchr(text, ')');
  if (!p) return 0;
  for (int field = 2; field < 22 && p; ++field) p = std::strchr(p + 1, ' ');
  return p ? std::strtoull(p + 1, nullptr, 10) : 0;
}

}  // namespace

// An exec keeps the process's id and start time, so the start time alone would vouch for
// the program before it. The kernel hands every new program 16 random bytes of its own
// (AT_RANDOM); the stamp mixes their first 8 into the start time.
uint64_t CurrentProcessImageStamp() {
  const uint64_t ticks = StartTicks();
  if (ticks == 0) return 0;
  uint64_t random = 0;
  if (auto* bytes = reinterpret_cast<const unsigned char*>(getauxval(AT_RANDOM)))
    std::memcpy(&random, bytes, sizeof random);
  const uint64_t stamp = ticks * 0x9E3779B97F4A7C15ull ^ random;
  return stamp != 0 ? stamp : 1;
}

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
