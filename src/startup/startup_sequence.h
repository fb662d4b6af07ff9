// The start-up and shut-down of a module's library statics, in one list. One static
// object, placed before every other static of the module, runs each step's build in
// list order before the entry point; after the entry point, once every other static of
// the module is gone, it runs the teardowns in exactly the reverse order. The shared
// heap is acquired first and released last, the registry is attached before the
// diagnostics records are fetched and detached after they are released, and every
// container that frees through the shared heap is destroyed while the heap is there.
//
// A module takes part by linking the object qo_startup (a library archive would drop
// an unreferenced static).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "format/hash_text.h"
#include "memory/shared_alloc.h"
#include "memory/single_mgr.h"

namespace Qo {

struct StartupStep {
  const char* name;
  void (*build)();
  void (*teardown)();  // null: the step registers no exit function
};

// The whole order, first step first.
std::span<const StartupStep> StartupSequence();

// A compile-time constant: nothing reads it, so nothing needs to run for it.
inline constexpr uint32_t gAlertHash = HashText8("Alert", 0x811C9DC5u, kHashCaseLower);

// The clock frequencies the first module of the process measured, published in the
// registry so that modules started later take them instead of measuring again (a
// quarter second at real-time priority each). Modules built separately read this
// record, so its id and layout never change.
inline constexpr uint32_t kTimerFrequenciesId =
    HashText8("TimerFrequencies", 0x811C9DC5u, kHashCaseExact);
struct TimerFrequenciesRecord {
  SingletonHeader header;
  uint64_t perfCounterFrequency;
  uint64_t cycleFrequency;
};
static_assert(offsetof(TimerFrequenciesRecord, perfCounterFrequency) == sizeof(SingletonHeader));
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(TimerFrequenciesRecord, perfCounterFrequency) == 16);
static_assert(offsetof(TimerFrequenciesRecord, cycleFrequency) == 24);
static_assert(sizeof(TimerFrequenciesRecord) == 32);
#endif

// What the steps built, for whoever asks; nothing in the launcher reads them.
const SharedHeapGuard& ModuleHeapGuard();
uint32_t ModuleTlsIndex();  // Platform::kTlsNoIndex when none
void* ModuleSystemLibrary();
void* DirectoryChangesFunction();  // null when the library or the function is missing

// The step that looks up the directory-change function, by name: the module handle
// and the address, either null when missing.
struct SystemFunction {
  void* module;
  void* address;
};
SystemFunction LoadSystemFunction(const char* moduleName, const char* functionName);

}  // namespace Qo
