// What the heap tells a memory checker about its memory. In AddressSanitizer builds the
// bytes a caller asked for are addressable and nothing else is: chunk headers, the tail
// of a chunk past its request, free chunks with the links inside them, and the top. The
// heap's own code reads and writes that memory through functions marked
// QO_HEAP_UNCHECKED. In other builds every hook compiles to nothing.
//
// Shadow marks: memory the heap never handed out, chunk headers and the bytes past a
// request read as a heap overflow; the bytes of a freed block as a use after free.
//
// In memcheck builds (QO_VALGRIND) the same hooks announce blocks to the checker as
// allocations and frees, and mark everything else no-access. Memcheck cannot exempt
// functions, so the heap turns its reports off for the thread while it works on its
// bookkeeping (Unreported: inside the lock and in the entry points tests call bare).
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define QO_HEAP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QO_HEAP_ASAN 1
#endif
#endif
#ifndef QO_HEAP_ASAN
#define QO_HEAP_ASAN 0
#endif

#if defined(QO_VALGRIND) && !QO_HEAP_ASAN
#define QO_HEAP_MEMCHECK 1
#else
#define QO_HEAP_MEMCHECK 0
#endif

#if QO_HEAP_ASAN
#define QO_HEAP_UNCHECKED __attribute__((no_sanitize("address")))
#else
#define QO_HEAP_UNCHECKED
#endif

namespace Qo::HeapShadow {

#if QO_HEAP_ASAN
// `begin` is 8-byte aligned and `size` a multiple of 8 in all of these.
void MarkRedzone(const void* begin, size_t size);
// A freed block's `span` bytes from its user pointer: the chunk up to the next chunk's
// header, which stays redzone.
void MarkFreed(const void* begin, size_t span);
// The first `request` bytes of a block usable, the rest of its `span` bytes redzone.
void MarkHanded(const void* begin, size_t request, size_t span);
// A freed block goes back to the heap for reuse: its first 8 bytes get a mark of their
// own, so that a freed block still held back tells from one the heap may have reused.
void MarkReleased(const void* begin);
// Plain addressable memory again, before it goes back to the system.
void Clear(const void* begin, size_t size);
// The shadow of the 8 bytes at p (aligned): marked freed, released, every byte addressable.
bool IsFreed(const void* p);
bool IsReleased(const void* p);
bool IsAddressable(const void* p);
// A freed block waiting in a thread's cache carries a mark in its second word, so that a
// second free of it is told from the first (the heap sees it as in use).
void MarkCached(void* begin);
void UnmarkCached(void* begin);
bool IsCached(const void* begin);
inline void CheckLeaks() {}  // LeakSanitizer looks at the end
#elif QO_HEAP_MEMCHECK
void MarkRedzone(const void* begin, size_t size);
void MarkFreed(const void* begin, size_t span);
void MarkHanded(const void* begin, size_t request, size_t span);
inline void MarkReleased(const void*) {}
void Clear(const void* begin, size_t size);
// A block still in use when its heap shuts down goes with it, unreported.
void Forget(const void* begin);
// Reports the blocks nothing points to any more (memcheck's leak check, run now).
void CheckLeaks();
inline bool IsFreed(const void*) {
  return false;
}
inline bool IsReleased(const void*) {
  return false;
}
inline bool IsAddressable(const void*) {
  return true;
}
void MarkCached(void* begin);
void UnmarkCached(void* begin);
bool IsCached(const void* begin);
#else
inline void CheckLeaks() {}
inline void MarkRedzone(const void*, size_t) {}
inline void MarkFreed(const void*, size_t) {}
inline void MarkHanded(const void*, size_t, size_t) {}
inline void MarkReleased(const void*) {}
inline void Clear(const void*, size_t) {}
inline bool IsFreed(const void*) {
  return false;
}
inline bool IsReleased(const void*) {
  return false;
}
inline bool IsAddressable(const void*) {
  return true;
}
inline void MarkCached(void*) {}
inline void UnmarkCached(void*) {}
inline bool IsCached(const void*) {
  return false;
}
#endif

#if QO_HEAP_MEMCHECK
// Stops memcheck's reports for this thread while it lives (they nest).
void StopReports();
void ResumeReports();
#else
inline void StopReports() {}
inline void ResumeReports() {}
#endif
class Unreported {
 public:
  Unreported() { StopReports(); }
  ~Unreported() { ResumeReports(); }
  Unreported(const Unreported&) = delete;
  Unreported& operator=(const Unreported&) = delete;
};

}  // namespace Qo::HeapShadow
