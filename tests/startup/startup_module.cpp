// A loadable module with the traced start-up and its own copy of the libraries.
#include "diagnostics/diagnostics_singletons.h"
#include "startup/startup_sequence.h"
#include "startup/startup_trace.h"
#include "thread/timer_calibration.h"

#if defined(_WIN32)
// Unmangled, exported names, so that ModuleSymbol can find these functions by their plain name.
#define MODULE_EXPORT extern "C" __declspec(dllexport)
#else
#define MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Copies at most capacity events into the caller's parallel arrays and returns how many were
// copied; later events are dropped. Only the step pointers are copied, not the strings.
MODULE_EXPORT int ModuleTrace(const char** steps, bool* teardowns, int capacity) {
  int count = 0;
  for (const Qo::StartupTraceEvent& event : Qo::StartupTrace()) {
    if (count == capacity) break;
    steps[count] = event.step;
    teardowns[count++] = event.teardown;
  }
  return count;
}
MODULE_EXPORT void ModuleSetTraceHook(Qo::StartupTraceHook hook) {
  Qo::SetStartupTraceHook(hook);
}
MODULE_EXPORT void* ModuleDialogEntry() {
  return Qo::AssertDialogEnabledEntry();
}
MODULE_EXPORT int ModuleFetchRecords() {
  return Qo::FetchDiagnosticsSingletons();
}
MODULE_EXPORT void* ModuleFlagEntry() {
  return Qo::DiagnosticsFlagEntry();
}
MODULE_EXPORT uint32_t ModuleDialogEnabled() {
  return Qo::AssertDialogEnabledSetting();
}
MODULE_EXPORT bool ModuleSetDialogEnabled(uint32_t enabled) {
  return Qo::SetAssertDialogEnabled(enabled);
}
MODULE_EXPORT void* ModuleDirectoryChanges() {
  return Qo::DirectoryChangesFunction();
}
// Reports this module's own copies of the two frequencies, which lets a test compare what two
// loaded modules hold.
MODULE_EXPORT void ModuleTimerFrequencies(uint64_t* perfCounter, uint64_t* cycle) {
  *perfCounter = Qo::gPerfCounterFrequency;
  *cycle = Qo::gCycleFrequency;
}
// Tells whether this module's heap guard holds a heap.
MODULE_EXPORT bool ModuleOwnsHeap() {
  return Qo::ModuleHeapGuard().Owns();
}
