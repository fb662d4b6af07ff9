#include <atomic>
#include <cstdio>

#include "platform/platform.h"
#include "platform/test_support.h"

namespace Qo::Platform {
namespace {

std::atomic<MessageBoxHook> gMessageBoxHook{nullptr};

}  // namespace

int MessageBox8(const char* caption, const char* text, uint32_t style) {
  if (MessageBoxHook hook = gMessageBoxHook.load()) return hook(caption, text, style);
  // No desktop box here: the text goes where a person running the program sees it, and
  // the answer is the one of a box that could not be shown.
  std::fprintf(stderr, "%s\n%s\n", caption ? caption : "Error", text ? text : "");
  std::fflush(stderr);
  return 0;
}

void MessageBoxSetTestHook(MessageBoxHook hook) {
  gMessageBoxHook.store(hook);
}

int WindowClassName(WindowHandle, char* buffer, int size) {
  if (size > 0) buffer[0] = 0;
  return 0;
}

int WindowText(WindowHandle, char* buffer, int size) {
  if (size > 0) buffer[0] = 0;
  return 0;
}

void EnumChildWindowsOf(WindowHandle, bool (*)(WindowHandle, uintptr_t), uintptr_t) {}

int WindowControlId(WindowHandle) {
  return 0;
}

bool ButtonIsDefault(WindowHandle) {
  return false;
}

void ButtonClick(WindowHandle) {}

void WindowPressEnter(WindowHandle) {}

}  // namespace Qo::Platform
