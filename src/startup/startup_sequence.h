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

#include <cstdint>
#include <span>

#include "format/hash_text.h"
#include "memory/shared_alloc.h"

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
