#include <atomic>

#include "platform/platform.h"
#include "platform/test_support.h"
#include "platform/win32/windows_wrapper.h"

namespace Qo::Platform {
namespace {

std::atomic<MessageBoxHook> gMessageBoxHook{nullptr};

struct ChildContext {
  bool (*callback)(WindowHandle, uintptr_t);
  uintptr_t context;
};

BOOL CALLBACK ChildThunk(HWND window, LPARAM param) {
  auto* c = reinterpret_cast<ChildContext*>(param);
  return c->callback(window, c->context) ? TRUE : FALSE;
}

}  // namespace

int MessageBox8(const char* caption, const char* text, uint32_t style) {
  if (MessageBoxHook hook = gMessageBoxHook.load()) return hook(caption, text, style);
  return MessageBoxA(nullptr, text, caption, style);
}

void MessageBoxSetTestHook(MessageBoxHook hook) {
  gMessageBoxHook.store(hook);
}

int WindowClassName(WindowHandle window, char* buffer, int size) {
  if (size <= 0) return 0;
  buffer[0] = 0;
  return GetClassNameA(static_cast<HWND>(window), buffer, size);
}

int WindowText(WindowHandle window, char* buffer, int size) {
  if (size <= 0) return 0;
  buffer[0] = 0;
  // A window of another thread of this process is asked with WM_GETTEXT, which its
  // thread answers from its message loop.
  return GetWindowTextA(static_cast<HWND>(window), buffer, size);
}

void EnumChildWindowsOf(WindowHandle parent,
                        bool (*callback)(WindowHandle child, uintptr_t context),
                        uintptr_t context) {
  ChildContext c{callback, context};
  EnumChildWindows(static_cast<HWND>(parent), ChildThunk, reinterpret_cast<LPARAM>(&c));
}

int WindowControlId(WindowHandle window) {
  return GetDlgCtrlID(static_cast<HWND>(window));
}

bool ButtonIsDefault(WindowHandle button) {
  return (GetWindowLongA(static_cast<HWND>(button), GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
}

void ButtonClick(WindowHandle button) {
  // The button's own press-and-release, as the mouse makes it; answered on the thread
  // that owns the button.
  SendMessageA(static_cast<HWND>(button), BM_CLICK, 0, 0);
}

void WindowPressEnter(WindowHandle window) {
  // Posted like keyboard input, so that the window's dialog loop sees the key and
  // presses its default button.
  PostMessageA(static_cast<HWND>(window), WM_KEYDOWN, VK_RETURN, 0x001C0001);
  PostMessageA(static_cast<HWND>(window), WM_KEYUP, VK_RETURN, static_cast<LPARAM>(0xC01C0001u));
}

}  // namespace Qo::Platform
