#include "platform/platform.h"
#include "platform/win32/windows_wrapper.h"
// shellapi.h needs windows.h first.
#include <shellapi.h>

namespace Qo::Platform {

// Opens the address with the shell's default handler and returns the HINSTANCE as a number; Win32
// gives a value above 32 on success.
intptr_t ShellOpen(const char16_t* address) {
  HINSTANCE result = ShellExecuteW(nullptr, L"open", AsWide(address), nullptr, nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<intptr_t>(result);
}

}  // namespace Qo::Platform
