#include <string>

#include "platform/platform.h"
#include "platform/win32/windows_wrapper.h"

namespace Qo::Platform {

static void AppendArgument(std::string& line, const char* arg) {
  bool quote = !arg[0] || std::string(arg).find_first_of(" \t\r\n") != std::string::npos;
  if (quote) line += '"';
  line += arg;
  if (quote) line += '"';
}

ProcessHandle ProcessStart(const char* program, const char* const* args, int argc) {
  std::string line;
  AppendArgument(line, program);
  for (int i = 0; i < argc; ++i) {
    line += ' ';
    AppendArgument(line, args[i]);
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &info))
    return nullptr;
  CloseHandle(info.hThread);
  return info.hProcess;
}

WaitResult ProcessWait(ProcessHandle process, uint32_t ms, int32_t* exitCode) {
  if (!process) return WaitResult::kFailed;
  switch (WaitForSingleObject(static_cast<HANDLE>(process), ms)) {
    case WAIT_OBJECT_0: {
      DWORD code = 0;
      if (!GetExitCodeProcess(static_cast<HANDLE>(process), &code)) return WaitResult::kFailed;
      if (exitCode) *exitCode = static_cast<int32_t>(code);
      return WaitResult::kObtained;
    }
    case WAIT_TIMEOUT:
      return WaitResult::kTimeout;
    default:
      return WaitResult::kFailed;
  }
}

void ProcessKill(ProcessHandle process) {
  if (process) TerminateProcess(static_cast<HANDLE>(process), 1);
}
void ProcessClose(ProcessHandle process) {
  if (process) CloseHandle(static_cast<HANDLE>(process));
}

// A Windows process runs one program from start to end.
bool ProcessReplace(const char*, const char* const*, int) {
  return false;
}

}  // namespace Qo::Platform
