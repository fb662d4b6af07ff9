#include "platform/platform.h"
#include "platform/win32/windows_wrapper.h"

namespace Qo::Platform {

uint32_t TickCount() {
  return GetTickCount();
}
void SleepMs(uint32_t ms) {
  Sleep(ms);
}
uint32_t CurrentProcessId() {
  return GetCurrentProcessId();
}

bool ForkHandlersAdd(void (*)(), void (*)(), void (*)()) {
  return false;  // Windows processes do not fork
}

int RunInForkedChild(void (*)(), uint32_t) {
  return -1;
}

// Windows starts every program in a process of its own, so the creation time tells it.
uint64_t CurrentProcessImageStamp() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  return (uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

namespace {
using GetModuleFileNameFn = DWORD(WINAPI*)(HMODULE, LPWSTR, DWORD);
// Looked up once; later calls never repeat the lookup, whether it succeeded or not.
GetModuleFileNameFn gGetModuleFileName = nullptr;
bool gGetModuleFileNameLooked = false;
}  // namespace

int GetModulePath(char16_t* buffer, int capacity) {
  if (!gGetModuleFileNameLooked) {
    gGetModuleFileNameLooked = true;
    if (HMODULE kernel = GetModuleHandleW(L"Kernel32.dll")) {
      gGetModuleFileName = reinterpret_cast<GetModuleFileNameFn>(
          reinterpret_cast<void*>(GetProcAddress(kernel, "GetModuleFileNameW")));
    }
  }
  if (!gGetModuleFileName || capacity <= 0) return 0;
  DWORD n = gGetModuleFileName(nullptr, AsWide(buffer), static_cast<DWORD>(capacity));
  if (n == 0) return 0;
  // A path that does not fit is cut; the buffer always ends with a zero unit.
  if (n >= static_cast<DWORD>(capacity)) n = static_cast<DWORD>(capacity) - 1;
  buffer[n] = 0;
  int length = 0;
  while (length < static_cast<int>(n) && buffer[length] != 0) ++length;
  return length;
}

}  // namespace Qo::Platform
