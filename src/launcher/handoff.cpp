#include "launcher/handoff.h"

#include <cstring>

#include "format/string_format.h"
#include "memory/shared_string.h"

namespace Qo {

bool SendPipeMessage(const char* pipeName, const void* data, uint32_t size) {
  string8 path;
  if (!AppendFormat(path, "\\\\.\\pipe\\%s", pipeName)) return false;

  uint32_t error = 0;
  Platform::PipeHandle pipe = Platform::PipeOpenForWrite(path.c_str(), &error);
  // No bound on the rounds: the game may keep the pipe busy as long as each wait ends in
  // time.
  while (!pipe) {
    if (error != Platform::kErrorPipeBusy) return false;
    if (!Platform::PipeWaitAvailable(path.c_str(), kPipeBusyWaitMs)) return false;
    pipe = Platform::PipeOpenForWrite(path.c_str(), &error);
  }
  bool written = Platform::PipeWrite(pipe, data, size);
  Platform::PipeClose(pipe);
  if (!written) return false;
  Platform::SleepMs(0);  // let the game's reader run
  return true;
}

bool GetProcessBaseName(uint32_t processId, char* buffer, uint32_t size) {
  return Platform::ProcessBaseName(processId, buffer, size);
}

bool RaiseWindowProc(Platform::WindowHandle window, uintptr_t processId) {
  if (Platform::WindowProcessId(window) != processId) return true;
  uint32_t style = Platform::WindowStyle(window);
  if (Platform::WindowIsValid(window) && !(style & Platform::kWindowStyleChild) &&
      (style & Platform::kWindowStyleVisible)) {
    Platform::WindowShow(window, Platform::kShowNormal);
    Platform::WindowSetForeground(window);
  }
  return true;
}

void RaiseProcessWindows(const char* baseName) {
  uint32_t ids[kMaxProcessIds];
  int count = Platform::ProcessIdList(ids, kMaxProcessIds);
  if (count < 0) return;
  char name[kBaseNameSize];
  for (int i = 0; i < count; ++i) {
    if (ids[i] == 0 || !GetProcessBaseName(ids[i], name, kBaseNameSize)) continue;
    if (std::strcmp(name, baseName) == 0) {
      Platform::EnumTopLevelWindows(RaiseWindowProc, ids[i]);
      return;
    }
  }
}

void HandOffToRunningInstance(CommandLine& commandLine) {
  const string16& text = commandLine.GetCommandLineText();
  // The text's storage always holds a zero unit after the last one: it is sent too.
  SendPipeMessage(kCommandLinePipeName, text.c_str(), 2 * (text.size() + 1));

  char ownName[kBaseNameSize];
  if (!GetProcessBaseName(Platform::CurrentProcessId(), ownName, kBaseNameSize)) return;
  RaiseProcessWindows(ownName);
}

}  // namespace Qo
