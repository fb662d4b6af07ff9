/*
 * Client and server ends of a named pipe, process listing by id and name, and top-level window
 * helpers over Win32. A client waits with PipeWaitAvailable for a free instance, opens it for
 * writing and writes. The server end made by PipeServerCreate accepts one client, reads until that
 * client closes, and then disconnects to listen again. EnumTopLevelWindows passes each window to
 * the caller's callback through a context block on its own stack, and PumpMessages runs the
 * calling thread's message loop so that windows made by TestWindowCreate answer other processes.
 */
#include "platform/platform.h"
#include "platform/test_support.h"
#include "platform/win32/windows_wrapper.h"
// psapi.h needs windows.h first.
#include <psapi.h>

namespace Qo::Platform {

PipeHandle PipeOpenForWrite(const char* path, uint32_t* error) {
  // The server is whoever owns the name: identification level only, so it can never
  // impersonate the launcher's user.
  HANDLE pipe = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  // The error is read at once, before any other call can overwrite it; on success the caller is
  // given 0.
  DWORD code = GetLastError();
  if (pipe == INVALID_HANDLE_VALUE) {
    if (error) *error = code;
    return nullptr;
  }
  if (error) *error = 0;
  return pipe;
}

bool PipeWaitAvailable(const char* path, uint32_t ms) {
  return WaitNamedPipeA(path, ms) != 0;
}

bool PipeWrite(PipeHandle pipe, const void* data, uint32_t size) {
  DWORD written = 0;
  return WriteFile(static_cast<HANDLE>(pipe), data, size, &written, nullptr) != 0;
}

void PipeClose(PipeHandle pipe) {
  if (pipe) CloseHandle(static_cast<HANDLE>(pipe));
}

PipeHandle PipeServerCreate(const char* path) {
  // One instance, no output buffer, a 64 KiB input buffer and the default timeout: a second client
  // has to wait until PipeServerDisconnect frees the instance.
  HANDLE pipe = CreateNamedPipeA(path, PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0,
                                 64 * 1024, 0, nullptr);
  return pipe == INVALID_HANDLE_VALUE ? nullptr : pipe;
}

bool PipeServerAccept(PipeHandle pipe) {
  if (ConnectNamedPipe(static_cast<HANDLE>(pipe), nullptr)) return true;
  // A client that connected before this call is connected already; one that has also
  // closed again (no data) may still have left its bytes to read.
  DWORD error = GetLastError();
  return error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA;
}

int PipeRead(PipeHandle pipe, void* buffer, uint32_t size) {
  DWORD got = 0;
  if (ReadFile(static_cast<HANDLE>(pipe), buffer, size, &got, nullptr))
    return static_cast<int>(got);
  // A broken pipe means the client closed its end, so it is reported as the end of data (0) and
  // not as an error (-1).
  return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

bool PipeServerDisconnect(PipeHandle pipe) {
  return DisconnectNamedPipe(static_cast<HANDLE>(pipe)) != 0;
}

int ProcessIdList(uint32_t* ids, int capacity) {
  static_assert(sizeof(DWORD) == sizeof(uint32_t));
  DWORD bytes = 0;
  if (capacity <= 0 ||
      !EnumProcesses(reinterpret_cast<DWORD*>(ids), static_cast<DWORD>(capacity) * 4, &bytes))
    return -1;
  // The call reports the bytes it filled, and a DWORD id is 4 bytes, so 40 bytes mean 10
  // processes.
  return static_cast<int>(bytes / 4);
}

bool ProcessBaseName(uint32_t processId, char* buffer, uint32_t size) {
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId);
  if (!process) return false;
  // Room for one module: the first is the executable.
  HMODULE module = nullptr;
  DWORD needed = 0;
  bool ok = false;
  // A size of zero is refused here, because the terminator below is written at index size - 1.
  if (size > 0 && EnumProcessModules(process, &module, sizeof module, &needed)) {
    // A name that does not fit comes back cut and, on some systems, unterminated.
    DWORD n = GetModuleBaseNameA(process, module, buffer, size);
    // A count of size or more means the name filled the buffer, so its last byte becomes the
    // terminator: with size 8 and a 12-character name, 7 characters are kept.
    if (n != 0) buffer[n < size ? n : size - 1] = 0;
    ok = n != 0;
  }
  CloseHandle(process);
  return ok;
}

namespace {
struct EnumContext {
  bool (*callback)(WindowHandle, uintptr_t);
  uintptr_t context;
};
BOOL CALLBACK EnumThunk(HWND window, LPARAM param) {
  auto* c = reinterpret_cast<EnumContext*>(param);
  return c->callback(window, c->context) ? TRUE : FALSE;
}
}  // namespace

bool EnumTopLevelWindows(bool (*callback)(WindowHandle window, uintptr_t context),
                         uintptr_t context) {
  // The context lives in this frame; EnumWindows calls back before it returns, so the pointer
  // stays valid for every callback.
  EnumContext c{callback, context};
  return EnumWindows(EnumThunk, reinterpret_cast<LPARAM>(&c)) != 0;
}

uint32_t WindowProcessId(WindowHandle window) {
  DWORD id = 0;
  GetWindowThreadProcessId(static_cast<HWND>(window), &id);
  return id;
}
uint32_t WindowStyle(WindowHandle window) {
  return static_cast<uint32_t>(GetWindowLongA(static_cast<HWND>(window), GWL_STYLE));
}
bool WindowIsValid(WindowHandle window) {
  return IsWindow(static_cast<HWND>(window)) != 0;
}
void WindowShow(WindowHandle window, int showCommand) {
  ShowWindow(static_cast<HWND>(window), showCommand);
}
bool WindowSetForeground(WindowHandle window) {
  return SetForegroundWindow(static_cast<HWND>(window)) != 0;
}

WindowHandle TestWindowCreate(const char* title, bool minimised) {
  // The class is registered once, on the first call, through a function-local static; a failed
  // registration stays 0, and every later call then returns null.
  static ATOM windowClass = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "QoTestWindow";
    return RegisterClassA(&wc);
  }();
  if (!windowClass) return nullptr;
  HWND window = CreateWindowExA(0, "QoTestWindow", title, WS_OVERLAPPEDWINDOW, 10, 10, 200, 120,
                                nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  if (!window) return nullptr;
  ShowWindow(window, minimised ? SW_SHOWMINIMIZED : SW_SHOWNORMAL);
  return window;
}

void TestWindowDestroy(WindowHandle window) {
  if (window) DestroyWindow(static_cast<HWND>(window));
}
bool WindowIsMinimised(WindowHandle window) {
  return IsIconic(static_cast<HWND>(window)) != 0;
}
WindowHandle ForegroundWindow() {
  return GetForegroundWindow();
}

void PumpMessages(uint32_t ms) {
  const DWORD start = GetTickCount();
  // The loop runs at least once, so ms 0 drains the queue once without waiting; otherwise each
  // round waits up to 5 ms for new input before it checks the clock.
  do {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    if (ms) MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  } while (GetTickCount() - start < ms);
}

}  // namespace Qo::Platform
