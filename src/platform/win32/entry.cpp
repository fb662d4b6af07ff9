// GUI entry. The tail is taken from GetCommandLineA here rather than from the runtime's
// lpCmdLine: the runtime compares bytes as signed while skipping the program name and so
// drops a leading byte of 0x80 or above (a Windows-1252 dash before a switch).
// CommandLineTail applies the runtime's rule otherwise.
#include "platform/entry.h"

#include "platform/win32/windows_wrapper.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  return ProgramMain(Qo::Platform::CommandLineTail(GetCommandLineA()));
}
