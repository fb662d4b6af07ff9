// The floor under the launcher's whole run: a program of the same build and entry that
// does nothing. Built without and with the module start-up linked in, so the difference
// is what the start-up costs a process from its start to its exit code; on Windows also
// with only the windowing library imported (the start-up's message box brings it), to
// tell the loading of that library from the steps themselves.
#include "platform/entry.h"
#include "platform/test_support.h"
#if defined(QO_EMPTY_WITH_USER32)
#include "platform/platform.h"
#endif

int ProgramMain(const char*) {
#if defined(QO_EMPTY_WITH_USER32)
  // Links the message-box object, and with it the import, without showing anything.
  Qo::Platform::MessageBoxSetTestHook(nullptr);
#endif
  return 0;
}
