// GUI entry. The tail is taken from GetCommandLineA here rather than from the runtime's
// lpCmdLine: the runtime compares bytes as signed while skipping the program name and so
// drops a leading byte of 0x80 or above (a Windows-1252 dash before a switch).
#include "platform/entry.h"
#include "platform/win32/windows_wrapper.h"

namespace {
const char* CommandTail(const char* line) {
  if (!line) return "";
  auto p = reinterpret_cast<const unsigned char*>(line);
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') ++p;
    if (*p == '"') ++p;
  } else {
    while (*p > 0x20) ++p;
  }
  while (*p && *p <= 0x20) ++p;
  return reinterpret_cast<const char*>(p);
}
}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  return ProgramMain(CommandTail(GetCommandLineA()));
}
