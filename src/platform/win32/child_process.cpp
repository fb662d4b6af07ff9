/*
 * Starts child processes on Windows and keeps, for each, a record holding the process handle and a
 * job object that collects every process the child starts. ProcessStart builds the command line,
 * creates the child suspended, puts it in a new job and only then lets it run. ProcessWait and
 * ProcessKill use the process handle, ProcessTreeWait polls the job's count of active processes,
 * and ProcessClose releases both handles and the record.
 */
#include <new>
#include <string>

#include "platform/platform.h"
#include "platform/test_support.h"
#include "platform/win32/windows_wrapper.h"

namespace Qo::Platform {

static void AppendArgument(std::string& line, const char* arg) {
  // An argument is quoted when it is empty or holds a space, tab, CR or LF: an empty one becomes a
  // pair of quotes, a b becomes "a b", and abc stays as it is.
  bool quote = !arg[0] || std::string(arg).find_first_of(" \t\r\n") != std::string::npos;
  if (quote) line += '"';
  line += arg;
  if (quote) line += '"';
}

namespace {
struct Child {
  HANDLE process;
  HANDLE job;  // holds the child and every process it starts; null when none could be made
};
}  // namespace

ProcessHandle ProcessStart(const char* program, const char* const* args, int argc) {
  std::string line;
  AppendArgument(line, program);
  for (int i = 0; i < argc; ++i) {
    line += ' ';
    AppendArgument(line, args[i]);
  }
  // With nothrow, a failed allocation gives null, which the caller sees the same way as a failed
  // start.
  auto* child = new (std::nothrow) Child{nullptr, nullptr};
  if (!child) return nullptr;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // Suspended until it is in its job, so that nothing it starts escapes the job.
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                      nullptr, &startup, &info)) {
    delete child;
    return nullptr;
  }
  child->process = info.hProcess;
  // A job that cannot be made or joined leaves job null; the child still runs, but ProcessTreeWait
  // then reports kFailed.
  child->job = CreateJobObjectA(nullptr, nullptr);
  if (child->job && !AssignProcessToJobObject(child->job, info.hProcess)) {
    CloseHandle(child->job);
    child->job = nullptr;
  }
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  return child;
}

WaitResult ProcessWait(ProcessHandle process, uint32_t ms, int32_t* exitCode) {
  auto* child = static_cast<Child*>(process);
  if (!child) return WaitResult::kFailed;
  switch (WaitForSingleObject(child->process, ms)) {
    case WAIT_OBJECT_0: {
      DWORD code = 0;
      if (!GetExitCodeProcess(child->process, &code)) return WaitResult::kFailed;
      if (exitCode) *exitCode = static_cast<int32_t>(code);
      return WaitResult::kObtained;
    }
    case WAIT_TIMEOUT:
      return WaitResult::kTimeout;
    default:
      return WaitResult::kFailed;
  }
}

WaitResult ProcessTreeWait(ProcessHandle process, uint32_t ms) {
  auto* child = static_cast<Child*>(process);
  if (!child || !child->job) return WaitResult::kFailed;
  const uint32_t start = TickCount();
  for (;;) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
    if (!QueryInformationJobObject(child->job, JobObjectBasicAccountingInformation, &info,
                                   sizeof info, nullptr))
      return WaitResult::kFailed;
    if (info.ActiveProcesses == 0) break;
    // Polls every 2 ms; the unsigned difference of tick counts stays right even when TickCount
    // wraps past 32 bits.
    if (ms != kWaitInfinite && TickCount() - start >= ms) return WaitResult::kTimeout;
    Sleep(2);
  }
  // No process is left in the job, so the child has ended too; a zero-time wait takes its result
  // without blocking and without asking for the exit code.
  return ProcessWait(process, 0, nullptr);
}

void ProcessKill(ProcessHandle process) {
  auto* child = static_cast<Child*>(process);
  if (child) TerminateProcess(child->process, 1);
}
void ProcessClose(ProcessHandle process) {
  auto* child = static_cast<Child*>(process);
  if (!child) return;
  CloseHandle(child->process);
  if (child->job) CloseHandle(child->job);
  delete child;
}

// A Windows process runs one program from start to end.
bool ProcessReplace(const char*, const char* const*, int) {
  return false;
}

}  // namespace Qo::Platform
