/*
 * Starts programs with posix_spawn and tracks each one through a heap-allocated Child record,
 * which is what a ProcessHandle points to. Each start also makes a pipe whose write end the child
 * inherits. ProcessTreeWait waits on the read end until every holder of the write end has closed
 * it, then reaps the direct child through ProcessWait in whatever time is left. ProcessWait polls
 * waitpid and keeps the exit code once reaped, so later calls return it at once. ProcessClose ends
 * the handle's life, killing and reaping a child that is still unreaped.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <new>
#include <vector>

#include "platform/platform.h"
#include "platform/test_support.h"

extern char** environ;

namespace Qo::Platform {
namespace {
// reaped turns true once waitpid has collected the child, and code is valid only from then on;
// tree becomes -1 once the pipe's read end is closed.
struct Child {
  pid_t pid;
  bool reaped;
  int32_t code;
  int tree;  // read end of a pipe whose write end the child and its descendants inherit
};
}  // namespace

// POSIX keeps arguments apart, so each one is passed as it is.
ProcessHandle ProcessStart(const char* program, const char* const* args, int argc) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program));
  for (int i = 0; i < argc; ++i) argv.push_back(const_cast<char*>(args[i]));
  argv.push_back(nullptr);
  // Close-on-exec here, so that no other start inherits it; the child's copy alone is made
  // inheritable (a dup2 onto itself clears the flag).
  int tree[2];
  if (pipe2(tree, O_CLOEXEC) != 0) return nullptr;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, tree[1], tree[1]);
  pid_t pid;
  int failed = posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end at once, so only the child and its descendants keep the pipe
  // open; otherwise the read would never reach end of file.
  close(tree[1]);
  if (failed) {
    close(tree[0]);
    return nullptr;
  }
  auto* child = new (std::nothrow) Child{pid, false, 0, tree[0]};
  if (!child) close(tree[0]);
  return child;
}

WaitResult ProcessTreeWait(ProcessHandle process, uint32_t ms) {
  auto* child = static_cast<Child*>(process);
  if (!child) return WaitResult::kFailed;
  const uint32_t start = TickCount();
  if (child->tree >= 0) {
    for (;;) {
      uint32_t spent = TickCount() - start;
      // With ms = 1000 and 300 already spent, poll waits 700; kWaitInfinite passes -1 (no limit),
      // and a spent budget passes 0, a single check.
      int timeout = ms == kWaitInfinite ? -1 : spent >= ms ? 0 : static_cast<int>(ms - spent);
      pollfd end{child->tree, POLLIN, 0};
      int r = poll(&end, 1, timeout);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return WaitResult::kFailed;
      if (r == 0) return WaitResult::kTimeout;
      char byte;
      ssize_t n = read(child->tree, &byte, 1);
      // Any bytes written to the pipe are read and dropped; only end of file ends the wait.
      if (n == 0) break;  // the last holder has gone
      if (n < 0 && errno != EINTR && errno != EAGAIN) return WaitResult::kFailed;
    }
    close(child->tree);
    child->tree = -1;
  }
  uint32_t spent = TickCount() - start;
  // The rest of the budget goes to ProcessWait: with 1200 of 1000 ms spent it gets 0 and succeeds
  // only for a child that has already exited.
  return ProcessWait(process, ms == kWaitInfinite ? ms : spent >= ms ? 0 : ms - spent, nullptr);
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
    // TickCount differences are unsigned, so the elapsed time stays right across the counter's
    // wrap.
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
  // execv returns only when it fails, so reaching the return means the process was not replaced.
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
    // The blocking wait after SIGKILL collects the child, so no zombie is left behind.
    waitpid(child->pid, nullptr, 0);
  }
  if (child->tree >= 0) close(child->tree);
  delete child;
}

}  // namespace Qo::Platform
