// The hand-off to a running game: the command line goes to the game's pipe as one
// message, then the game's windows are brought to the front.
#pragma once

#include <cstdint>

#include "commandline/command_line.h"
#include "platform/platform.h"

namespace Qo {

inline constexpr char kCommandLinePipeName[] = "CommandLine";
inline constexpr uint32_t kPipeBusyWaitMs = 5000;
inline constexpr uint32_t kBaseNameSize = 260;
inline constexpr int kMaxProcessIds = 4096 / 4;

// Sends the command-line text as UTF-16 units plus one zero unit to the running game,
// then raises the windows of the first process that runs under the launcher's own
// executable name. Every step fails silently; the caller's exit code does not depend
// on it.
void HandOffToRunningInstance(CommandLine& commandLine);

// Writes `size` bytes to the pipe \\.\pipe\<pipeName> in one write, waiting out a busy
// pipe. True when the write succeeded.
bool SendPipeMessage(const char* pipeName, const void* data, uint32_t size);
// Base file name of the process's executable; false when the process cannot be opened.
bool GetProcessBaseName(uint32_t processId, char* buffer, uint32_t size);
// Raises the visible top-level windows of the first process named `baseName`
// (compared byte for byte).
void RaiseProcessWindows(const char* baseName);
// Window-enumeration callback: shows normally and brings to the foreground `window` when
// process `processId` owns it and it is a visible, non-child window. Always true.
bool RaiseWindowProc(Platform::WindowHandle window, uintptr_t processId);

}  // namespace Qo
