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
