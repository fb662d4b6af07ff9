#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <new>
#include <vector>

#include "platform/platform.h"

extern char** environ;

namespace Qo::Platform {
namespace {
struct Child {
  pid_t pid;
  bool reaped;
  int32_t code;
};
}  // namespace

// POSIX keeps arguments apart, so each one is passed as it is.
ProcessHandle ProcessStart(const char* program, const char* const* args, int argc) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program));
  for (int i = 0; i < argc; ++i) argv.push_back(const_cast<char*>(args[i]));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, program, nullptr, nullptr, argv.data(), environ) != 0) return nullptr;
  return new (std::nothrow) Child{pid, false, 0};
}

WaitResult ProcessWait(ProcessHandle process, uint32_t ms, int32_t* exitCode) {
  auto* child = static_cast<Child*>(process);
  if (!child) return WaitResult::kFailed;
  const uint32_t start = TickCount();
  while (!child->reaped) {
    int status = 0;
    pid_t r = waitpid(child->pid, &status, WNOHANG);
    if (r == child->pid) {
      child->reaped = true;
      // An exit status is 8 bits wide: 255 stands for the -1 a Windows process returns.
      int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      child->code = code == 255 ? -1 : code;
      break;
    }
    if (r < 0) return WaitResult::kFailed;
    if (ms != kWaitInfinite && TickCount() - start >= ms) return WaitResult::kTimeout;
    SleepMs(2);
  }
  if (exitCode) *exitCode = child->code;
  return WaitResult::kObtained;
}

bool ProcessReplace(const char* program, const char* const* args, int argc) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program));
  for (int i = 0; i < argc; ++i) argv.push_back(const_cast<char*>(args[i]));
  argv.push_back(nullptr);
  execv(program, argv.data());
  return false;
}

void ProcessKill(ProcessHandle process) {
  auto* child = static_cast<Child*>(process);
  if (child && !child->reaped) kill(child->pid, SIGKILL);
}

void ProcessClose(ProcessHandle process) {
  auto* child = static_cast<Child*>(process);
  if (!child) return;
  if (!child->reaped) {
    kill(child->pid, SIGKILL);
    waitpid(child->pid, nullptr, 0);
  }
  delete child;
}

}  // namespace Qo::Platform
