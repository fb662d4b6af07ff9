/*
 * Locates the test executables and the support programs, and starts mutex_holder children.
 * StartHolder launches the child, then probes the same named mutex with its own immediate lock
 * until that lock reports the mutex held elsewhere (-2). If that does not happen within 20
 * seconds, it kills the child and returns null. A Gate holds its own named mutex, so a child given
 * "gate=<name>" waits until the gate opens.
 */
#include "support/child.h"

#include <cstdio>
#include <string>

#include "platform/test_support.h"

namespace QoTest {

std::string ExecutableDirectory() {
  char16_t path[1024];
  int n = Qo::Platform::GetModulePath(path, 1024);
  std::string dir;
  for (int i = 0; i < n; ++i) dir += static_cast<char>(path[i]);  // build paths are ASCII
  size_t cut = dir.find_last_of("\\/");
  // Keeps the trailing separator; a path with no separator gives an empty string.
  return cut == std::string::npos ? std::string() : dir.substr(0, cut + 1);
}

std::string SupportProgram(const char* name) {
#ifdef _WIN32
  const char* suffix = ".exe";
#else
  const char* suffix = "";
#endif
  return std::string(QO_SUPPORT_DIR) + "/" + name + suffix;
}

namespace {
std::string GateName(char tag) {
  char name[16];
  // "qoG", eight hex digits of the process id and the tag make 12 characters, so pid 0x1234 with
  // tag 'A' gives "qoG00001234A".
  std::snprintf(name, sizeof name, "qoG%08x%c",
                static_cast<unsigned>(Qo::Platform::CurrentProcessId()), tag);
  return name;
}

Qo::Platform::ProcessHandle StartHolder(const char* name, const std::string& hold, bool release) {
  std::string program = SupportProgram("mutex_holder");
  const char* args[] = {name, hold.c_str(), release ? "release" : "exit"};
  Qo::Platform::ProcessHandle child = Qo::Platform::ProcessStart(program.c_str(), args, 3);
  if (!child) return nullptr;
  // Ready once our own immediate try finds the mutex held elsewhere.
  Qo::MutexParameters params(false, name);
  Qo::Mutex probe(&params);
  uint32_t start = Qo::Platform::TickCount();
  // Unsigned subtraction keeps the elapsed time right even if the tick count wraps.
  while (Qo::Platform::TickCount() - start < 20000) {
    int r = probe.Lock(Qo::kTimeoutImmediate);
    if (r == -2) return child;
    // If the probe won the mutex before the child took it, it lets go at once so the child can
    // still take it.
    if (r >= 1) probe.Unlock();
    Qo::Platform::SleepMs(5);
  }
  Qo::Platform::ProcessKill(child);
  Qo::Platform::ProcessClose(child);
  return nullptr;
}

}  // namespace

Gate::Gate(char tag) : mParams(false, GateName(tag).c_str()), mMutex(&mParams) {
  // Taken at once, so the gate starts closed; if this lock fails, IsClosed reports false.
  mMutex.Lock(Qo::kTimeoutImmediate);
}

Qo::Platform::ProcessHandle StartMutexHolder(const char* name, int holdMs, bool release) {
  return StartHolder(name, std::to_string(holdMs), release);
}

Qo::Platform::ProcessHandle StartMutexHolder(const char* name, const Gate& gate, bool release) {
  return StartHolder(name, std::string("gate=") + gate.Name(), release);
}

}  // namespace QoTest
