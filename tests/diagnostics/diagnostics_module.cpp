// A separately built module with its own copy of the libraries (diagnostics included),
// loaded by diagnostics_module_test to share the process's diagnostics records.
#include "diagnostics/assert_dialog.h"
#include "diagnostics/diagnostics_singletons.h"
#include "platform/platform.h"
#include "platform/test_support.h"

#if defined(_WIN32)
#define MODULE_EXPORT extern "C" __declspec(dllexport)
#else
#define MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

MODULE_EXPORT int ModuleFetch() {
  return Qo::FetchDiagnosticsSingletons();
}
MODULE_EXPORT void ModuleRelease() {
  Qo::ReleaseDiagnosticsSingletons();
}
// Casts the test's integer onto the enum and returns that record as this module sees it; the test
// compares it with the program's own record header, so a shared record shows as the same pointer.
// A value outside the six cases returns null.
MODULE_EXPORT void* ModuleEntry(int which) {
  switch (static_cast<Qo::DiagnosticsSingleton>(which)) {
    case Qo::DiagnosticsSingleton::kAssertDialogEnabled:
      return Qo::AssertDialogEnabledEntry();
    case Qo::DiagnosticsSingleton::kAssertWaitCallback:
      return Qo::AssertWaitCallbackEntry();
    case Qo::DiagnosticsSingleton::kDiagnosticsObjectSlotA:
      return Qo::DiagnosticsObjectSlotAEntry();
    case Qo::DiagnosticsSingleton::kDiagnosticsObjectSlotB:
      return Qo::DiagnosticsObjectSlotBEntry();
    case Qo::DiagnosticsSingleton::kAssertHandlerSlot:
      return Qo::AssertHandlerSlotEntry();
    case Qo::DiagnosticsSingleton::kDiagnosticsFlag:
      return Qo::DiagnosticsFlagEntry();
  }
  return nullptr;
}
MODULE_EXPORT bool ModuleSetDialogEnabled(uint32_t enabled) {
  return Qo::SetAssertDialogEnabled(enabled);
}
MODULE_EXPORT int32_t ModuleShowAssert(const char* caption, const char* message) {
  return Qo::ShowAssertDialog(caption, message);
}
// This copy of the library keeps its own box hook, so the test sets a separate counting box here
// to tell which module showed the dialog.
MODULE_EXPORT void ModuleSetBoxHook(Qo::Platform::MessageBoxHook hook) {
  Qo::Platform::MessageBoxSetTestHook(hook);
}
MODULE_EXPORT int32_t ModuleRefs() {
  return Qo::SingleMgr::ModuleRefs();
}
// The test's teardown calls this after the module's fetches, then expects this module's reference
// count to be zero.
MODULE_EXPORT void ModuleDetach() {
  Qo::SingleMgr::Detach();
}
