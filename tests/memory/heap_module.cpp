// A separately built module with its own copy of the libraries and their module
// variables, loaded by module_test to share the process's heap and registry.
#include "memory/shared_alloc.h"
#include "memory/shared_heap.h"
#include "memory/single_mgr.h"

#if defined(_WIN32)
// Exported with C names so the loader finds each function by its plain name, as module_test's Fn
// does.
#define MODULE_EXPORT extern "C" __declspec(dllexport)
#else
// Default visibility keeps these symbols exported even when the module is built with hidden
// visibility.
#define MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

MODULE_EXPORT void* ModuleAllocate(uint32_t size) {
  return Qo::SharedAllocate(size, "module", 0, 0, __FILE__, __LINE__);
}
MODULE_EXPORT void ModuleFree(void* p) {
  Qo::SharedFree(p);
}
MODULE_EXPORT bool ModuleAcquire() {
  return Qo::AcquireSharedHeap();
}
MODULE_EXPORT void ModuleRelease() {
  Qo::ReleaseSharedHeap();
}
MODULE_EXPORT void* ModuleHeap() {
  return Qo::SharedHeap();
}
MODULE_EXPORT void* ModuleRoot() {
  return Qo::SingleMgr::Root();
}
MODULE_EXPORT int32_t ModuleRefs() {
  return Qo::SingleMgr::ModuleRefs();
}
MODULE_EXPORT void* ModuleLookup(uint32_t id) {
  return Qo::SingleMgr::Get(id, nullptr);
}
MODULE_EXPORT bool ModuleReleaseEntry(void* entry) {
  // The caller must pass a pointer to a registry entry's header, such as one ModuleLookup
  // returned, because the void* is cast back unchecked.
  return Qo::SingleMgr::Release(static_cast<Qo::SingletonHeader*>(entry));
}
MODULE_EXPORT uint32_t ModuleCachedBlocks() {
  return Qo::ThreadCachesHeld().blocks;
}
MODULE_EXPORT void ModuleDetach() {
  Qo::SingleMgr::Detach();
}

#if defined(QO_GUARDED_MODULE)
#include "startup/startup_sequence.h"

// Built only in the guarded module, which also pulls in the start-up sequence; module_test calls
// it to see that the guard holds the heap while loaded.
MODULE_EXPORT bool ModuleGuardOwns() {
  return Qo::ModuleHeapGuard().Owns();
}
#endif
