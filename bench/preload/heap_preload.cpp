// Puts a whole program on the shared heap: loaded ahead of the C library
// (LD_PRELOAD=libheap_preload.so program), it answers the C allocation functions with
// SharedAllocate and SharedFree, so that real programs can be timed and checked on it.
//
// - Alignment: the heap gives 8-byte alignment; requests of more than 8 bytes get the 16
//   the processor's ABI expects, and the aligned forms whatever they ask. Such a block is
//   taken larger and handed out from an offset; the two 32-bit words before the pointer
//   then hold the offset and a 0. An in-use chunk's head word, which is what precedes an
//   unshifted pointer, is never 0, and so free tells the two apart.
// - Start-up: the heap's record is made through the process heap, which here is malloc
//   itself. Whatever is asked while the heap is being set up comes from a static buffer
//   and is never given back.
// - Fork: the heap's lock is held across a fork, so that the child never inherits a heap
//   that another thread was changing; the child starts the lock afresh.
// - With QO_PRELOAD_CHECK=1 the heap is checked when the program ends; a broken heap is
//   reported on standard error and the exit code becomes 86.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "memory/core_heap.h"
#include "memory/shared_alloc.h"
#include "memory/shared_heap.h"
#include "platform/platform.h"

#define QO_PRELOAD_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Qo::CoreHeap;
using Qo::HeapChunk;

// Memory handed out by bumping a pointer, never reused: for the heap's own start and for
// the checker's bookkeeping while it walks the heap. Each block has its size 16 bytes
// before it, for realloc.
class SideArena {
 public:
  void Set(char* begin, size_t size) {
    mBegin = begin;
    mEnd = begin + size;
    mNext.store(begin, std::memory_order_release);
  }
  bool Owns(const void* p) const {
    return static_cast<const char*>(p) >= mBegin && static_cast<const char*>(p) < mEnd;
  }
  void* Allocate(size_t n, size_t align) {
    if (align < 16) align = 16;
    if (n > static_cast<size_t>(mEnd - mBegin)) return nullptr;
    char* at = mNext.load(std::memory_order_relaxed);
    for (;;) {
      if (!at) return nullptr;
      auto user = (reinterpret_cast<uintptr_t>(at) + 16 + align - 1) & ~(uintptr_t{align} - 1);
      char* end = reinterpret_cast<char*>(user) + ((n + 15) & ~size_t{15});
      if (end > mEnd) return nullptr;
      if (mNext.compare_exchange_weak(at, end, std::memory_order_relaxed)) {
        reinterpret_cast<size_t*>(user)[-2] = n;
        return reinterpret_cast<void*>(user);
      }
    }
  }
  static size_t SizeOf(const void* p) { return static_cast<const size_t*>(p)[-2]; }

 private:
  char* mBegin = nullptr;
  char* mEnd = nullptr;
  std::atomic<char*> mNext{nullptr};
};

alignas(64) char gStartBytes[1 << 20];
SideArena gStartArena;
SideArena gCheckArena;

enum State : int { kNotStarted, kStarting, kReady, kFailed };
std::atomic<int> gState{kNotStarted};
std::atomic<uintptr_t> gStarter{0};
// The thread whose requests go to the checker's arena (0: none).
std::atomic<uintptr_t> gDiverted{0};
CoreHeap* gHeap = nullptr;

// Past this the heap has no chunk big enough anyway; it also keeps sizes in 32 bits.
constexpr size_t kLargestRequest = size_t{1} << 30;

// True once the heap serves this thread. While it is being set up, the thread setting it
// up is served from the start arena (its calls come back here) and others wait for it.
bool StartHeap() {
  int state = gState.load(std::memory_order_acquire);
  if (state == kReady) return true;
  const uintptr_t self = Qo::Platform::LockThreadTag();
  if (state == kNotStarted && gState.compare_exchange_strong(state, kStarting)) {
    gStarter.store(self);
    gStartArena.Set(gStartBytes, sizeof gStartBytes);
    const bool ok = Qo::AcquireSharedHeap() && Qo::SharedHeap();
    if (ok) {
      gHeap = Qo::SharedHeap();
      Qo::KeepThreadCachesOpen();  // other threads allocate while the program exits
      Qo::Platform::ForkHandlersAdd(Qo::SharedHeapForkPrepare, Qo::SharedHeapForkParent,
                                    Qo::SharedHeapForkChild);
    } else {
      std::fputs("heap_preload: no shared heap; requests are refused\n", stderr);
    }
    gState.store(ok ? kReady : kFailed, std::memory_order_release);
    return ok;
  }
  while ((state = gState.load(std::memory_order_acquire)) == kStarting) {
    if (gStarter.load() == self) return false;
    std::this_thread::yield();
  }
  return state == kReady;
}

bool Diverted() {
  const uintptr_t diverted = gDiverted.load(std::memory_order_relaxed);
  return diverted != 0 && diverted == Qo::Platform::LockThreadTag();
}

bool OnSide(const void* p) {
  return gStartArena.Owns(p) || (Diverted() && gCheckArena.Owns(p));
}

// The heap block behind a pointer handed out (see the top of the file).
char* RealBlock(void* p) {
  auto* words = static_cast<uint32_t*>(p);
  return static_cast<char*>(p) - (words[-1] != 0 ? 0 : words[-2]);
}

size_t UsableSize(void* p) {
  if (OnSide(p)) return SideArena::SizeOf(p);
  char* block = RealBlock(p);
  const HeapChunk* chunk = HeapChunk::FromUser(block);
  // An in-use chunk also owns the first word of the next chunk; a mapped block's trailer
  // starts right after it.
  const size_t span = chunk->Size() - (chunk->head & Qo::kMappedBit ? 8 : 4);
  return span - static_cast<size_t>(static_cast<char*>(p) - block);
}

void* HeapAllocate(size_t n, size_t align) {
  const size_t extra = align > 8 ? align - 8 : 0;
  if (n > kLargestRequest || extra > kLargestRequest) {
    errno = ENOMEM;
    return nullptr;
  }
  auto* block = static_cast<char*>(
      Qo::SharedAllocate(static_cast<uint32_t>(n + extra), "preload", 0, 0, nullptr, 0));
  if (!block) {
    errno = ENOMEM;
    return nullptr;
  }
  const size_t misfit = reinterpret_cast<uintptr_t>(block) & (align - 1);
  if (misfit == 0) return block;
  char* p = block + (align - misfit);
  reinterpret_cast<uint32_t*>(p)[-2] = static_cast<uint32_t>(p - block);
  reinterpret_cast<uint32_t*>(p)[-1] = 0;
  return p;
}

__attribute__((noinline)) void* AllocateSlow(size_t n, size_t align) {
  if (StartHeap() && !Diverted()) return HeapAllocate(n, align);
  void* p = (Diverted() ? gCheckArena : gStartArena).Allocate(n, align);
  if (!p) errno = ENOMEM;
  return p;
}

// `align` is a power of two, at least 8.
inline void* Allocate(size_t n, size_t align) {
  if (__builtin_expect(gState.load(std::memory_order_acquire) != kReady ||
                           gDiverted.load(std::memory_order_relaxed),
                       0))
    return AllocateSlow(n, align);
  return HeapAllocate(n, align);
}

// What plain malloc promises: 16 bytes, or 8 for a request no object of a larger
// alignment fits in.
inline size_t FundamentalAlign(size_t n) {
  return n <= 8 ? 8 : 16;
}

inline void Free(void* p) {
  if (!p || OnSide(p)) return;
  Qo::SharedFree(RealBlock(p));
}

// The aligned forms' alignment, or 0 when it is not a power of two.
size_t ValidAlign(size_t align, size_t n) {
  if (align == 0 || (align & (align - 1)) != 0) return 0;
  return align < FundamentalAlign(n) ? FundamentalAlign(n) : align;
}

// The process is ending: check the heap if asked to. The checker takes the heap's lock and
// keeps its bookkeeping on the process heap, which here would be the heap it checks: this
// thread's requests go to an arena of their own meanwhile.
__attribute__((destructor)) void CheckAtExit() {
  const char* wanted = std::getenv("QO_PRELOAD_CHECK");
  if (!wanted || std::strcmp(wanted, "1") != 0 || gState.load() != kReady) return;
  constexpr size_t kCheckArenaSize = size_t{256} << 20;
  auto* arena = static_cast<char*>(Qo::Platform::MemReserveCommit(kCheckArenaSize));
  if (!arena) {
    std::fputs("heap_preload: no memory to check the heap with\n", stderr);
    std::_Exit(86);
  }
  gCheckArena.Set(arena, kCheckArenaSize);
  gDiverted.store(Qo::Platform::LockThreadTag());
  const char* broken = gHeap->Check();
  gDiverted.store(0);
  if (broken) {
    std::fprintf(stderr, "heap_preload: the shared heap of process %u is broken at exit: %s\n",
                 Qo::Platform::CurrentProcessId(), broken);
    std::_Exit(86);
  }
}

// Set up before the program's own constructors run, while it has one thread; a first
// request from a library's constructor may come earlier and starts it then.
__attribute__((constructor)) void StartAtLoad() {
  StartHeap();
}

}  // namespace

QO_PRELOAD_EXPORT void* malloc(size_t n) {
  return Allocate(n, FundamentalAlign(n));
}

QO_PRELOAD_EXPORT void free(void* p) {
  Free(p);
}

QO_PRELOAD_EXPORT void* calloc(size_t count, size_t size) {
  size_t n;
  if (__builtin_mul_overflow(count, size, &n)) {
    errno = ENOMEM;
    return nullptr;
  }
  void* p = Allocate(n, FundamentalAlign(n));
  // The side arenas are fresh memory, never reused; so is a mapped block.
  if (p && !OnSide(p) && !(HeapChunk::FromUser(RealBlock(p))->head & Qo::kMappedBit))
    std::memset(p, 0, n);
  return p;
}

QO_PRELOAD_EXPORT void* realloc(void* p, size_t n) {
  if (!p) return Allocate(n, FundamentalAlign(n));
  if (n == 0) {
    Free(p);
    return nullptr;
  }
  const size_t have = UsableSize(p);
  // Kept in place when it fits, is not left more than half empty, and is aligned enough.
  if (!OnSide(p) && n <= have && n >= have / 2 &&
      (reinterpret_cast<uintptr_t>(p) & (FundamentalAlign(n) - 1)) == 0)
    return p;
  void* q = Allocate(n, FundamentalAlign(n));
  if (!q) return nullptr;
  std::memcpy(q, p, n < have ? n : have);
  Free(p);
  return q;
}

QO_PRELOAD_EXPORT void* reallocarray(void* p, size_t count, size_t size) {
  size_t n;
  if (__builtin_mul_overflow(count, size, &n)) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(p, n);
}

QO_PRELOAD_EXPORT int posix_memalign(void** out, size_t align, size_t n) {
  if (align % sizeof(void*) != 0 || !ValidAlign(align, n)) return EINVAL;
  const int saved = errno;
  void* p = Allocate(n, ValidAlign(align, n));
  errno = saved;
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}

QO_PRELOAD_EXPORT void* aligned_alloc(size_t align, size_t n) {
  const size_t valid = ValidAlign(align, n);
  if (!valid) {
    errno = EINVAL;
    return nullptr;
  }
  return Allocate(n, valid);
}

// Like the C library's: an alignment that is not a power of two is raised to the next.
QO_PRELOAD_EXPORT void* memalign(size_t align, size_t n) {
  if (align > kLargestRequest) {
    errno = EINVAL;
    return nullptr;
  }
  size_t power = 1;
  while (power < align) power <<= 1;
  return Allocate(n, ValidAlign(power, n));
}

QO_PRELOAD_EXPORT void* valloc(size_t n) {
  return Allocate(n, Qo::Platform::PageSize());
}

QO_PRELOAD_EXPORT void* pvalloc(size_t n) {
  const size_t page = Qo::Platform::PageSize();
  const size_t rounded = n == 0 ? page : (n + page - 1) & ~(page - 1);
  if (rounded < n) {
    errno = ENOMEM;
    return nullptr;
  }
  return Allocate(rounded, page);
}

QO_PRELOAD_EXPORT size_t malloc_usable_size(void* p) {
  return p ? UsableSize(p) : 0;
}
