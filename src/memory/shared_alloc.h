// The allocator interface of the libraries: every string, vector and table takes its
// memory here, so that all modules of a process share one heap and memory handed out
// by one module can be freed by another.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Qo {

// Returns 8-byte aligned memory of at least `size` bytes, or null. `name`, `debugFlags`,
// `file` and `line` label the request for diagnostics; only `size` and `flags` reach
// the heap.
void* SharedAllocate(uint32_t size, const char* name, int32_t flags, uint32_t debugFlags,
                     const char* file, int32_t line);
// Gives back memory from SharedAllocate; null is ignored.
void SharedFree(void* pointer);

// Finds or creates the process's shared heap record; true when this module can use it.
bool AcquireSharedHeap();
// Drops this module's reference; the last one in the process destroys the heap.
void ReleaseSharedHeap();

// Each thread keeps the small blocks it frees in a cache of its own (one per module) and
// serves its next requests of the same sizes from it. To the heap, and to its checker and
// footprint figures, a cached block is a block in use; to the memory checkers it is a
// freed one. QO_HEAP_CACHE=0 in the environment turns the caches off (read once, at
// start-up).
struct ThreadCacheUse {
  uint32_t caches = 0;  // threads with a cache of this module
  uint32_t blocks = 0;
  uint32_t bytes = 0;  // chunk bytes held
};
ThreadCacheUse ThreadCachesHeld();
bool ThreadCachesOn();
// Gives back what every thread's cache of this module holds. Only while no other thread
// allocates or frees through this module (its unload, the heap's release).
void FlushThreadCaches();
// The same, and no cache is made any more: the module unloads. Runs by itself at the
// module's exit: when its last SharedHeapGuard goes (the last exit function, after which
// nothing of the module allocates), or, in a module without a guard, among its other exit
// functions.
void CloseThreadCaches();
// For a module that serves allocations to the very end of the process (threads may still
// allocate while it exits) and never unloads: its caches are never closed.
void KeepThreadCachesOpen();
// Asks every thread to empty its cache (the caller at once, the others on their next
// visit to the heap) and gives the surplus at the ends of the heap's cores back to the
// system; returns the bytes given back.
uint32_t TrimSharedHeap(uint32_t pad);

// For a program that forks while other threads allocate (the C library's fork handlers
// call them; the libraries register none themselves): the heap and the caches' list are
// held across the fork, and the child starts their locks afresh.
void SharedHeapForkPrepare();
void SharedHeapForkParent();
void SharedHeapForkChild();

// Acquires the shared heap at start-up and drops the reference at exit, when it was the
// one that acquired it. Built before any other static of the libraries.
class SharedHeapGuard {
 public:
  SharedHeapGuard();
  ~SharedHeapGuard();
  SharedHeapGuard(const SharedHeapGuard&) = delete;
  SharedHeapGuard& operator=(const SharedHeapGuard&) = delete;
  bool Owns() const { return mOwns; }

 private:
  bool mOwns = false;
};

}  // namespace Qo
