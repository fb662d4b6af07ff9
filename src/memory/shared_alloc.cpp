#include "memory/shared_alloc.h"

#include <atomic>
#include <cstring>
#include <new>

#include "memory/heap_sanitizer.h"
#include "memory/shared_heap.h"
#include "platform/platform.h"

namespace Qo {
namespace {

// One set per module, plain: acquisition happens at start-up or on the first allocation.
SharedHeapBlock* gSharedHeapEntry = nullptr;
CoreHeap* gSharedHeap = nullptr;

// ---- Per-thread caches --------------------------------------------------------------
//
// Each thread keeps, for this module, lists of small blocks it freed, one per chunk size,
// and serves its next requests of those sizes from them without the heap's lock. A
// cached block stays a chunk in use to the heap: its header is untouched, so any module
// may free a block a cache handed out, and a block goes to whichever cache (or heap) the
// freeing thread and module send it. A list that runs empty is refilled with several
// blocks under one entry of the heap's lock, and one that runs full gives half back the
// same way. The caches of this module are kept on a list, so that they can be emptied at
// a thread's end, at the module's unload and before the heap is released.
//
// Another thread's cache is touched only under the list's lock and only where its owner
// cannot be allocating with it: at its thread's end, and at unload or release, when no
// thread may run this module's allocation code any more. Elsewhere a thread is asked to
// empty its cache by a new epoch, which it looks at on its next slow path.

constexpr uint32_t kCacheMaxRequest = 1024;
constexpr uint32_t kCacheMaxChunk = (kCacheMaxRequest + 11) & ~7u;

// The lists' chunk sizes: every size up to 128 bytes, then four per doubling, so that the
// larger sizes share lists and each list runs dry less often. A list holds chunks of at
// least its size and below the next list's, and serves requests that pad to its size or
// less: a block handed out may be up to a step larger than its request.
struct CacheClasses {
  uint32_t count = 0;
  uint16_t chunk[48] = {};                       // each list's chunk size
  uint8_t serving[kCacheMaxChunk / 8 + 1] = {};  // chunk size / 8: the list that serves it
  uint8_t holding[kCacheMaxChunk / 8 + 1] = {};  // chunk size / 8: the list that keeps it
};
constexpr CacheClasses MakeCacheClasses() {
  CacheClasses t;
  for (uint32_t n = CoreHeap::kMinChunk; n < kCacheMaxChunk;)
    n += (t.chunk[t.count++] = static_cast<uint16_t>(n)) < 128 ? 8
         : n < 256                                             ? 16
         : n < 512                                             ? 32
                                                               : 64;
  t.chunk[t.count++] = kCacheMaxChunk;
  for (uint32_t n = 0; n <= kCacheMaxChunk; n += 8) {
    uint32_t up = 0, down = t.count - 1;
    while (t.chunk[up] < n) ++up;
    while (down > 0 && t.chunk[down] > n) --down;
    t.serving[n / 8] = static_cast<uint8_t>(up);
    t.holding[n / 8] = static_cast<uint8_t>(down);
  }
  return t;
}
constexpr CacheClasses kClasses = MakeCacheClasses();
constexpr uint32_t kCacheClasses = kClasses.count;
static_assert(kCacheClasses <= sizeof kClasses.chunk / sizeof kClasses.chunk[0]);
// What one thread may hold idle in its cache of this module.
constexpr uint32_t kCacheBytes = 56 * 1024;
// Blocks a list may hold: 16 KiB worth, within 8..512.
constexpr uint16_t CacheCap(uint32_t chunkSize) {
  const uint32_t n = 16384 / chunkSize;
  return static_cast<uint16_t>(n < 8 ? 8 : n > 512 ? 512 : n);
}
// Blocks the first refill of a list takes; the most blocks, and bytes, one refill takes.
constexpr uint8_t kRefillStart = 16;
constexpr uint32_t kRefillMax = 32;
constexpr uint32_t kRefillBytes = 2048;
// The heap's padded size, for the requests the caches serve.
constexpr uint32_t CacheChunk(uint32_t request) {
  const uint32_t n = (request + 11) & ~7u;
  return n < CoreHeap::kMinChunk ? CoreHeap::kMinChunk : n;
}
// A request's place in the table of serving lists: its padded size / 8, where the sizes
// below the smallest chunk all lead to the first list.
constexpr uint32_t ServingIndex(uint32_t request) {
  return (request + 11) >> 3;
}
static_assert([] {
  for (uint32_t r = 0; r <= kCacheMaxRequest; ++r)
    if (kClasses.serving[ServingIndex(r)] != kClasses.serving[CacheChunk(r) >> 3]) return false;
  return true;
}());
// The largest request that the heap pads to `chunk` bytes.
constexpr uint32_t ChunkRequest(uint32_t chunk) {
  return chunk - 4;
}
static_assert(CacheChunk(ChunkRequest(kCacheMaxChunk)) == kCacheMaxChunk &&
              CacheChunk(ChunkRequest(CoreHeap::kMinChunk)) == CoreHeap::kMinChunk);

struct CachedBlock {
  CachedBlock* next;
};

struct ThreadCache {
  CachedBlock* head[kCacheClasses];
  uint16_t room[kCacheClasses];   // blocks each list may still take
  uint8_t refill[kCacheClasses];  // blocks the next refill takes: grows while lists run dry
  uint32_t bytes;                 // chunk bytes held
  uint32_t epoch;
  ThreadCache* next;  // the module's list
  ThreadCache* prev;
};

enum : uint8_t { kCacheNone, kCacheBuilding, kCacheNever };
constinit thread_local ThreadCache* tCache = nullptr;
constinit thread_local uint8_t tCacheState = kCacheNone;

std::atomic<uint32_t> gCacheEpoch{0};
std::atomic<int> gCacheSetting{-1};  // read once: 0 off, 1 on
std::atomic_flag gCacheListBusy = ATOMIC_FLAG_INIT;
ThreadCache* gCacheFirst = nullptr;  // under gCacheListBusy, as are the two below
uint32_t gCacheSlot = Platform::kTlsNoIndex;
bool gCacheClosed = false;  // the module unloads: no cache is made any more

void LockCacheList() {
  while (gCacheListBusy.test_and_set(std::memory_order_acquire)) Platform::SleepMs(0);
}
bool TryLockCacheList() {
  for (int i = 0; i < 10000; ++i) {
    if (!gCacheListBusy.test_and_set(std::memory_order_acquire)) return true;
    Platform::SleepMs(0);
  }
  return false;
}
void UnlockCacheList() {
  gCacheListBusy.clear(std::memory_order_release);
}

// QO_HEAP_CACHE=0 (or "off") turns the caches off, for a developer who wants to rule them
// out; read once, by the first thread that would make one.
bool CacheEnabled() {
  int setting = gCacheSetting.load(std::memory_order_relaxed);
  if (setting < 0) {
    char value[8] = {};
    const int n = Platform::EnvGet("QO_HEAP_CACHE", value, sizeof value);
    setting = n > 0 && (std::strcmp(value, "0") == 0 || std::strcmp(value, "off") == 0) ? 0 : 1;
    gCacheSetting.store(setting, std::memory_order_relaxed);
  }
  return setting != 0;
}

// A block goes into, or comes out of, a list. While it waits there it reads as freed to
// the memory checkers.
QO_HEAP_UNCHECKED void Push(ThreadCache* c, void* p, uint32_t chunkSize) {
  if (QO_HEAP_MEMCHECK && HeapShadow::IsCached(p)) {  // a second free, which memcheck
    HeapShadow::MarkFreed(p, chunkSize);              // reports here: the list stays whole
    return;
  }
  HeapShadow::MarkFreed(p, chunkSize);
  const uint32_t cls = kClasses.holding[chunkSize >> 3];
  auto* block = static_cast<CachedBlock*>(p);
  block->next = c->head[cls];
  c->head[cls] = block;
  --c->room[cls];
  c->bytes += chunkSize;
  HeapShadow::MarkCached(p);
}

// The size of a block in a list, from its header.
QO_HEAP_UNCHECKED uint32_t ChunkSizeOf(const void* p) {
  return HeapChunk::FromUser(const_cast<void*>(p))->head & kSizeMask;
}

QO_HEAP_UNCHECKED void* Pop(ThreadCache* c, uint32_t cls, CachedBlock* block, uint32_t request) {
  const uint32_t chunkSize = ChunkSizeOf(block);
  c->head[cls] = block->next;
  ++c->room[cls];
  c->bytes -= chunkSize;
  HeapShadow::UnmarkCached(block);
  HeapShadow::MarkHanded(block, request, chunkSize);
  return block;
}

// Whether the heap would keep a freed chunk on a fast list: not mapped, and below the
// midpoint while there is one (so that a later low request never gets a high chunk).
// The midpoint is read without the heap's lock; a stale value only moves the line by
// what the heap carved since.
QO_HEAP_UNCHECKED bool Cacheable(const CoreHeap* heap, void* p, uint32_t head) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(p) - 8;
  return (head & kSizeMask) <= kCacheMaxChunk && !(head & kMappedBit) &&
         at - heap->Midpoint() >= at;
}

// Unlinks `count` blocks after the first `keep` of a list into `chain`.
QO_HEAP_UNCHECKED CachedBlock* Detach(ThreadCache* c, uint32_t cls, uint32_t keep,
                                      CachedBlock* chain) {
  CachedBlock** link = &c->head[cls];
  for (uint32_t i = 0; i < keep && *link; ++i) link = &(*link)->next;
  CachedBlock* rest = *link;
  *link = nullptr;
  while (rest) {
    CachedBlock* next = rest->next;
    const uint32_t chunkSize = ChunkSizeOf(rest);
    ++c->room[cls];
    c->bytes -= chunkSize;
    HeapShadow::UnmarkCached(rest);
    HeapShadow::MarkHanded(rest, 0, chunkSize);  // in use again, for the heap's free
    rest->next = chain;
    chain = rest;
    rest = next;
  }
  return chain;
}

void GiveBack(CachedBlock* chain) {
  if (chain && gSharedHeap) gSharedHeap->FreeChainLocked(chain);
}

// The blocks a list holds.
uint32_t Held(const ThreadCache* c, uint32_t cls) {
  return CacheCap(kClasses.chunk[cls]) - c->room[cls];
}

// Every list down to `keep` blocks (or to half of what it holds, with kHalf), under one
// entry of the heap's lock.
constexpr uint32_t kHalf = ~0u;
QO_HEAP_UNCHECKED void Shrink(ThreadCache* c, uint32_t keep) {
  HeapShadow::Unreported unreported;
  CachedBlock* chain = nullptr;
  for (uint32_t cls = 0; cls < kCacheClasses; ++cls)
    if (c->head[cls]) chain = Detach(c, cls, keep == kHalf ? Held(c, cls) / 2 : keep, chain);
  GiveBack(chain);
}

// Empties the cache when the module asked every thread to, since it last looked.
void Resync(ThreadCache* c) {
  const uint32_t epoch = gCacheEpoch.load(std::memory_order_acquire);
  if (c->epoch == epoch) return;
  c->epoch = epoch;
  Shrink(c, 0);
}

void EmptyCache(ThreadCache* c) {
  Shrink(c, 0);
}

void Unlink(ThreadCache* c) {
  if (c->prev)
    c->prev->next = c->next;
  else
    gCacheFirst = c->next;
  if (c->next) c->next->prev = c->prev;
  c->next = c->prev = nullptr;
}

// The thread-end callback: the thread's cache goes back to the heap and is freed. Also
// called for every thread when the module frees its slot (Windows), so it only takes a
// cache that is still on the list.
void QO_SYSTEM_CALLBACK ThreadEnded(void* value) {
  auto* c = static_cast<ThreadCache*>(value);
  LockCacheList();
  bool listed = false;
  for (ThreadCache* x = gCacheFirst; x; x = x->next) listed = listed || x == c;
  if (listed) Unlink(c);
  UnlockCacheList();
  if (listed) {
    EmptyCache(c);
    Platform::ProcessHeapFree(c);
  }
  if (tCache == c) {  // later frees of this thread go straight to the heap
    tCache = nullptr;
    tCacheState = kCacheNever;
  }
}

// The calling thread's cache, made on its first use; null when caches are off or being
// made (the process heap may come back here), the module unloads, or the thread ended.
ThreadCache* MakeCache() {
  if (tCacheState != kCacheNone || !CacheEnabled()) return nullptr;
  tCacheState = kCacheBuilding;
  LockCacheList();
  if (!gCacheClosed && gCacheSlot == Platform::kTlsNoIndex)
    gCacheSlot = Platform::ThreadEndSlotAlloc(ThreadEnded);
  const bool open = !gCacheClosed && gCacheSlot != Platform::kTlsNoIndex;
  UnlockCacheList();
  auto* c = open ? static_cast<ThreadCache*>(Platform::ProcessHeapAllocate(sizeof(ThreadCache)))
                 : nullptr;
  if (c) {
    std::memset(c, 0, sizeof *c);
    for (uint32_t cls = 0; cls < kCacheClasses; ++cls) {
      c->room[cls] = CacheCap(kClasses.chunk[cls]);
      c->refill[cls] = kRefillStart;
    }
    c->epoch = gCacheEpoch.load(std::memory_order_acquire);
    LockCacheList();
    if (!gCacheClosed && Platform::ThreadEndSlotSet(gCacheSlot, c)) {
      c->next = gCacheFirst;
      if (gCacheFirst) gCacheFirst->prev = c;
      gCacheFirst = c;
    } else {
      UnlockCacheList();
      Platform::ProcessHeapFree(c);
      c = nullptr;
      LockCacheList();
    }
    UnlockCacheList();
  }
  tCache = c;
  tCacheState = c ? kCacheNone : kCacheNever;
  return c;
}

// Takes a block this thread frees, making room first; false when it goes to the heap.
QO_HEAP_UNCHECKED bool Keep(ThreadCache* c, void* p, uint32_t head) {
  Resync(c);
  const uint32_t s = head & kSizeMask;
  const uint32_t cls = kClasses.holding[s >> 3];
  if (!c->room[cls]) {  // half the list back to the heap at once
    HeapShadow::Unreported unreported;
    GiveBack(Detach(c, cls, CacheCap(kClasses.chunk[cls]) / 2, nullptr));
    c->refill[cls] = static_cast<uint8_t>(c->refill[cls] > 2 ? c->refill[cls] / 2 : 1);
  }
  if (c->bytes + s > kCacheBytes) {
    // Refills that outran the frees filled it: every list gives back half, and refills
    // start small again.
    Shrink(c, kHalf);
    for (uint8_t& n : c->refill) n = 1;
  }
  if (!c->room[cls]) return false;
  HeapShadow::Unreported unreported;
  Push(c, p, s);
  return true;
}

// A list ran empty: refill it with several blocks under one entry of the lock.
QO_HEAP_UNCHECKED void* Refill(ThreadCache* c, CoreHeap* heap, uint32_t request) {
  const uint32_t cls = kClasses.serving[ServingIndex(request)];
  const uint32_t chunk = kClasses.chunk[cls];
  HeapShadow::Unreported unreported;
  if (CachedBlock* block = c->head[cls]) return Pop(c, cls, block, request);
  uint32_t want = c->refill[cls];
  if (want * chunk > kRefillBytes) want = chunk < kRefillBytes ? kRefillBytes / chunk : 1;
  if (want * 2 <= kRefillMax && want * 2 * chunk <= kRefillBytes)
    c->refill[cls] = static_cast<uint8_t>(want * 2);
  if (want > c->room[cls] + 1u) want = c->room[cls] + 1u;
  while (want > 1 && c->bytes + (want - 1) * chunk > kCacheBytes) --want;
  void* got[kRefillMax];
  // Every block of the batch fits any request of the list; the first is this request's.
  // The checked builds take the first one apart, so that the checkers know the request
  // from the start (a block announced larger and then cut would be reported as freed).
  uint32_t n = 0;
  if (QO_HEAP_ASAN || QO_HEAP_MEMCHECK) {
    if (want > 1 && (got[0] = heap->AllocateLocked(request, 0)))
      n = 1 + heap->AllocateBatchLocked(ChunkRequest(chunk), got + 1, want - 1);
  } else if (want > 1) {
    n = heap->AllocateBatchLocked(ChunkRequest(chunk), got, want);
  }
  if (n == 0) return nullptr;
  for (uint32_t i = 1; i < n; ++i) {
    // A block may exceed its class (a rest too small to split stays with it), and one the
    // heap took from the high side goes back: a later low request must not get it.
    const uint32_t head = HeapChunk::FromUser(got[i])->head;
    const uint32_t s = head & kSizeMask;
    if (Cacheable(heap, got[i], head) && c->room[kClasses.holding[s >> 3]] &&
        c->bytes + s <= kCacheBytes)
      Push(c, got[i], s);
    else
      heap->FreeLocked(got[i]);
  }
  return got[0];
}

QO_HEAP_UNCHECKED __attribute__((noinline)) void* AllocateSlow(uint32_t size, uint32_t flags) {
  if (!gSharedHeap && !AcquireSharedHeap()) return nullptr;
  CoreHeap* heap = gSharedHeap;
  ThreadCache* c = tCache ? tCache : MakeCache();
  if (c) Resync(c);
  if (c && flags == 0 && size <= kCacheMaxRequest)
    if (void* p = Refill(c, heap, size)) return p;
  if (void* p = heap->AllocateLocked(size, flags)) return p;
  // Out of memory: what this thread's cache holds may serve it; other threads empty
  // theirs on their next slow path.
  gCacheEpoch.fetch_add(1, std::memory_order_acq_rel);
  if (!c) return nullptr;
  Resync(c);
  return heap->AllocateLocked(size, flags);
}

QO_HEAP_UNCHECKED __attribute__((noinline)) void FreeSlow(void* p) {
  CoreHeap* heap = gSharedHeap;
  if (!heap) return;
  ThreadCache* c = tCache ? tCache : MakeCache();
  if (c) {
#if QO_HEAP_ASAN
    heap->CheckFreeLocked(p);
#endif
    uint32_t head;
    {
      HeapShadow::Unreported unreported;
      head = HeapChunk::FromUser(p)->head;
    }
    if (Cacheable(heap, p, head) && Keep(c, p, head)) return;
  }
  heap->FreeLocked(p);
}

// Heap guards alive in this module, and holds that keep the caches open to the end: while
// there are any, the last guard's destruction closes the caches, when nothing of the module
// allocates any more. Other exit functions run before it, and other threads may still
// allocate while they do.
std::atomic<int> gCacheKeepers{0};

// Runs at the module's unload (and at exit): its caches close for good, unless a guard or
// a hold closes them later.
struct CacheCloser {
  constexpr CacheCloser() = default;
  ~CacheCloser() {
    if (gCacheKeepers.load() == 0) CloseThreadCaches();
  }
};
constinit CacheCloser gCacheCloser;

}  // namespace

QO_HEAP_UNCHECKED void* SharedAllocate(uint32_t size, const char*, int32_t flags, uint32_t,
                                       const char*, int32_t) {
  ThreadCache* c = tCache;
  if (c && flags == 0 && size <= kCacheMaxRequest) {
    const uint32_t cls = kClasses.serving[ServingIndex(size)];
    HeapShadow::Unreported unreported;
    if (CachedBlock* block = c->head[cls]) return Pop(c, cls, block, size);
  }
  return AllocateSlow(size, static_cast<uint32_t>(flags));
}

QO_HEAP_UNCHECKED void SharedFree(void* p) {
  if (!p) return;
  ThreadCache* c = tCache;
  CoreHeap* heap = gSharedHeap;
  if (c && heap) {
#if QO_HEAP_ASAN
    heap->CheckFreeLocked(p);  // before a bad pointer could wait in a cache
#endif
    HeapShadow::Unreported unreported;
    const uint32_t head = HeapChunk::FromUser(p)->head;
    const uint32_t s = head & kSizeMask;
    if (Cacheable(heap, p, head) && c->room[kClasses.holding[s >> 3]] &&
        c->bytes + s <= kCacheBytes) {
      Push(c, p, s);
      return;
    }
  }
  FreeSlow(p);
}

void FlushThreadCaches() {
  LockCacheList();
  for (ThreadCache* c = gCacheFirst; c; c = c->next) EmptyCache(c);
  UnlockCacheList();
}

void CloseThreadCaches() {
  // A thread that the system ended at process exit may hold the list: then the caches
  // stay as they are rather than the exit hanging.
  if (!TryLockCacheList()) return;
  gCacheClosed = true;
  const uint32_t slot = gCacheSlot;
  gCacheSlot = Platform::kTlsNoIndex;
  UnlockCacheList();
  // Windows calls the thread-end callback for every thread's cache here; POSIX for none.
  Platform::ThreadEndSlotFree(slot);
  LockCacheList();
  ThreadCache* c = gCacheFirst;
  gCacheFirst = nullptr;
  UnlockCacheList();
  while (c) {
    ThreadCache* next = c->next;
    EmptyCache(c);
    Platform::ProcessHeapFree(c);
    c = next;
  }
  // What this module's sanitizer quarantine holds would go with it (while the module
  // still holds the heap: after its release the heap may be gone).
  if (gSharedHeapEntry && gSharedHeap) gSharedHeap->FlushQuarantine();
  tCache = nullptr;
  tCacheState = kCacheNever;
}

void SharedHeapForkPrepare() {
  LockCacheList();
  if (gSharedHeap) gSharedHeap->ForkPrepare();
}

void SharedHeapForkParent() {
  if (gSharedHeap) gSharedHeap->ForkParent();
  UnlockCacheList();
}

// The caches of the threads that stayed behind stay on the list, their blocks in use.
void SharedHeapForkChild() {
  if (gSharedHeap) gSharedHeap->ForkChild();
  UnlockCacheList();
}

uint32_t TrimSharedHeap(uint32_t pad) {
  if (!gSharedHeap) return 0;
  gCacheEpoch.fetch_add(1, std::memory_order_acq_rel);
  if (tCache) Resync(tCache);
  return gSharedHeap->Trim(pad);
}

ThreadCacheUse ThreadCachesHeld() {
  ThreadCacheUse use;
  LockCacheList();
  for (ThreadCache* c = gCacheFirst; c; c = c->next) {
    ++use.caches;
    for (uint32_t cls = 0; cls < kCacheClasses; ++cls) use.blocks += Held(c, cls);
    use.bytes += c->bytes;
  }
  UnlockCacheList();
  return use;
}

bool ThreadCachesOn() {
  return CacheEnabled();
}

SharedHeapBlock* SharedHeapEntry() {
  return gSharedHeapEntry;
}
CoreHeap* SharedHeap() {
  return gSharedHeap;
}

void* CreateSharedHeapBlock() {
  void* memory = Platform::ProcessHeapAllocate(kSharedHeapBlockSize);
  if (!memory) return nullptr;
  auto* block = static_cast<SharedHeapBlock*>(memory);
  block->magic = kSharedHeapMagic;
  block->flag = 0;
  auto* heap = new (block->heap) CoreHeap(nullptr, 0, true, false, nullptr, nullptr);
  heap->SetName("Shared");
  return block;
}

bool AcquireSharedHeap() {
  if (!gSharedHeapEntry)
    gSharedHeapEntry =
        reinterpret_cast<SharedHeapBlock*>(SingleMgr::Get(kSharedHeapId, CreateSharedHeapBlock));
  if (!gSharedHeapEntry) return false;
  if (gSharedHeapEntry->magic == kSharedHeapMagic && gSharedHeapEntry->flag == 0) {
    gSharedHeap = reinterpret_cast<CoreHeap*>(gSharedHeapEntry->heap);
    return true;
  }
  ReleaseSharedHeap();
  return false;
}

void ReleaseSharedHeap() {
  SharedHeapBlock* entry = gSharedHeapEntry;
  if (!entry) return;
  // A record this module cannot read is never taken apart by it.
  bool usable = entry->magic == kSharedHeapMagic && entry->flag == 0;
  auto* heap = reinterpret_cast<CoreHeap*>(entry->heap);
  // Blocks this module still holds back go to the heap before it lets go of it.
  if (usable) {
    FlushThreadCaches();
    heap->FlushQuarantine();
  }
  if (SingleMgr::Release(&entry->header) && usable) {
    // Blocks still in use go with the heap, unseen by a checker from then on: the ones
    // nothing points to any more are leaks, reported now (memcheck builds).
    HeapShadow::CheckLeaks();
    heap->Shutdown();
    // The heap goes now: later calls of this module find no heap instead of a dangling one.
    if (gSharedHeap == heap) gSharedHeap = nullptr;
    Platform::ProcessHeapFree(entry);
  }
  gSharedHeapEntry = nullptr;
}

void KeepThreadCachesOpen() {
  gCacheKeepers.fetch_add(1);
}

SharedHeapGuard::SharedHeapGuard() {
  ThreadCachesOn();  // the switch is read at start-up
  gCacheKeepers.fetch_add(1);
  mOwns = !SharedHeapEntry() && AcquireSharedHeap();
}

SharedHeapGuard::~SharedHeapGuard() {
  if (mOwns) ReleaseSharedHeap();
  if (gCacheKeepers.fetch_sub(1) == 1) CloseThreadCaches();
}

}  // namespace Qo
