// CoreHeap: the general-purpose allocator behind SharedAllocate/SharedFree.
//
// Large regions of reserved address space (cores) are committed in steps and carved into
// boundary-tagged chunks. Free chunks wait in fast lists, an unsorted list and size bins;
// large bins keep a list of size representatives for best-fit search. While the heap has
// one core its top chunk is split at a midpoint, so that "high" requests stay away from
// ordinary ones. Requests from 128 KiB up get a mapped block of their own.
//
// One instance is shared by every module of a process, so the object, the chunk format
// and the core header are fixed layouts that every module must be built from.
#pragma once

#include <cstddef>
#include <cstdint>

#include "memory/heap_sanitizer.h"
#include "platform/platform.h"

namespace Qo {

// Allocation flags understood by CoreHeap::Allocate (other bits are ignored).
inline constexpr uint32_t kAllocHigh = 1u << 0;         // from above the midpoint / end of top
inline constexpr uint32_t kAllocMapped = 1u << 3;       // a mapped block whatever the size
inline constexpr uint32_t kAllocTopFirst = 1u << 9;     // try the top chunk before the bins
inline constexpr uint32_t kAllocSecondPass = 1u << 30;  // set by the heap on its retry

// Head word bits.
inline constexpr uint32_t kPrevInUse = 1u << 0;
inline constexpr uint32_t kMappedBit = 1u << 1;
inline constexpr uint32_t kFastBits = (1u << 2) | (1u << 31);
inline constexpr uint32_t kLargeBinBit = 1u << 30;
inline constexpr uint32_t kSizeMask = 0x3FFFFFF8u;

struct HeapChunk {
  uint32_t prevSize;
  uint32_t head;
  HeapChunk* next;
  HeapChunk* prev;
  HeapChunk* nextSize;     // large bins: next larger representative
  HeapChunk* prevSizeRep;  // large bins: next smaller representative

  QO_HEAP_UNCHECKED uint32_t Size() const {
#if QO_HEAP_MEMCHECK
    HeapShadow::Unreported unreported;  // tests and diagnostics read sizes too
#endif
    return head & kSizeMask;
  }
  HeapChunk* At(uint32_t offset) {
    return reinterpret_cast<HeapChunk*>(reinterpret_cast<char*>(this) + offset);
  }
  HeapChunk* Before(uint32_t offset) {
    return reinterpret_cast<HeapChunk*>(reinterpret_cast<char*>(this) - offset);
  }
  QO_HEAP_UNCHECKED HeapChunk* Next() {
    return At(Size());
  }
  void* User() {
    return reinterpret_cast<char*>(this) + 8;
  }
  static HeapChunk* FromUser(void* p) {
    return reinterpret_cast<HeapChunk*>(static_cast<char*>(p) - 8);
  }
};

struct HeapCore {
  HeapChunk* first;
  uint32_t committed;  // bytes from the core's start that are committed
  uint32_t reserved;   // bytes reserved
  uint8_t unused;
  uint8_t releasable;
  uint8_t releaseAtShutdown;
  uint8_t trimmable;
  void* releaseCallback;
  void* callbackContext;
  HeapCore* next;
  HeapCore* prev;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(HeapChunk, prevSize) == 0);
static_assert(offsetof(HeapChunk, head) == 4);
static_assert(offsetof(HeapChunk, next) == 8);
static_assert(offsetof(HeapChunk, prev) == 12);
static_assert(offsetof(HeapChunk, nextSize) == 16);
static_assert(offsetof(HeapChunk, prevSizeRep) == 20);
static_assert(sizeof(HeapChunk) == 24);
static_assert(offsetof(HeapCore, first) == 0);
static_assert(offsetof(HeapCore, committed) == 4);
static_assert(offsetof(HeapCore, reserved) == 8);
static_assert(offsetof(HeapCore, unused) == 12);
static_assert(offsetof(HeapCore, releasable) == 13);
static_assert(offsetof(HeapCore, releaseAtShutdown) == 14);
static_assert(offsetof(HeapCore, trimmable) == 15);
static_assert(offsetof(HeapCore, releaseCallback) == 16);
static_assert(offsetof(HeapCore, callbackContext) == 20);
static_assert(offsetof(HeapCore, next) == 24);
static_assert(offsetof(HeapCore, prev) == 28);
static_assert(sizeof(HeapCore) == 32);
#endif

class CoreHeap {
 public:
  static constexpr uint32_t kMinChunk = sizeof(void*) == 4 ? 16 : 32;
  static constexpr uint32_t kMaxChunk = kSizeMask;
  static constexpr uint32_t kCoreHeaderSize = (sizeof(HeapCore) + 7) & ~7u;
  static constexpr uint32_t kCoreOverhead = kCoreHeaderSize + 16;  // header + fenceposts
  // A pseudo-chunk (bin header, mapped trailer, the mapped list's sentinel): prevSize,
  // head, next and prev, without the size links.
  static constexpr uint32_t kLinkSize = 8 + 2 * sizeof(void*);
  static constexpr uint32_t kTrailerSize = kLinkSize;
  static constexpr int kFastLists = 10;
  static constexpr int kBins = 128;
  // Bin headers are pseudo-chunks whose size links fall on the next header's prevSize and
  // head; bin 127's fall on the first two words of the bin map, which initialisation
  // clears afterwards (bin 127 is never used). With 8-byte pointers the links cannot
  // share those 8 bytes, so there each header is a whole chunk.
  static constexpr uint32_t kBinStride = sizeof(void*) == 4 ? kLinkSize : sizeof(HeapChunk);
  // The recursive critical section's spin count before a contended enter waits.
  static constexpr uint32_t kLockSpinCount = 10;
  // Bytes of a batch allocation cut from one chunk.
  static constexpr uint32_t kBatchRun = 1024;

  CoreHeap(void* initialMemory, uint32_t initialSize, bool flagA, bool flagB, void* releaseCallback,
           void* callbackContext);
  ~CoreHeap();
  CoreHeap(const CoreHeap&) = delete;
  CoreHeap& operator=(const CoreHeap&) = delete;

  // The locked entry points. Their common cases (a fast-list pop or push) are inline
  // around the lock, so that callers reach them with no call but the lock's own.
  QO_HEAP_UNCHECKED void* AllocateLocked(uint32_t request, uint32_t flags) {
    if (!mLock) return nullptr;
    Enter();
    const uint32_t nb = PaddedSize(request);
    if (!(flags & (kAllocHigh | kAllocMapped | kAllocTopFirst)) && nb - 1 < mMaxFast) {
      HeapChunk*& head = mFast[FastIndex(nb)];
      if (HeapChunk* chunk = head) {
        head = chunk->prev;
        chunk->head &= ~kFastBits;
        HeapShadow::MarkHanded(chunk->User(), request, nb);
        Leave();
        return chunk->User();
      }
    }
    return AllocateAndLeave(request, nb, flags);
  }
  QO_HEAP_UNCHECKED void FreeLocked(void* p) {
    if (!p || !mLock) return;  // null needs no lock: Free ignores it
    Enter();
    if (QO_HEAP_ASAN) return FreeCheckedAndLeave(p);
    HeapChunk* c = HeapChunk::FromUser(p);
    HeapShadow::MarkFreed(p, c->Size());
    if (PushFast(c, c->Size())) {
      Leave();
      return;
    }
    FreeChunkAndLeave(c);
  }
  // Up to `n` blocks of `request` bytes under one entry of the lock (low, from the
  // ordinary search); returns how many it got. The per-thread caches refill with it.
  uint32_t AllocateBatchLocked(uint32_t request, void** out, uint32_t n);
  // Frees a chain of blocks linked through their first word, under one entry of the lock.
  // Each must read as a block in use to the checkers (handed out, not freed).
  void FreeChainLocked(void* first);
  // The checks of a free without the free: stops the program with a report when `p` is
  // not a block in use (sanitizer builds, where the caches check before they keep a
  // block; elsewhere nothing).
  void CheckFreeLocked(void* p);
  // A fork while other threads work on the heap: the forking thread holds the lock across
  // it, and the child, left with that one thread, starts the lock afresh.
  void ForkPrepare() {
    if (mLock) Enter();
  }
  void ForkParent() {
    if (mLock) Leave();
  }
  void ForkChild() {
    if (!mLock) return;
    Platform::LockInit(mLock, kLockSpinCount);
    --mLockCount;
    HeapShadow::ResumeReports();
  }
  void* Allocate(uint32_t request, uint32_t flags);
  void Free(void* p);
  void Consolidate();
  uint32_t Trim(uint32_t pad);
  bool Shutdown();

  HeapChunk* NewCore(uint32_t nb, bool commitAll);
  HeapChunk* Grow(uint32_t nb);
  void* MapBlock(uint32_t request);

  // Padded chunk size of a request, or 0 when it would exceed the largest chunk.
  static uint32_t PaddedSize(uint32_t request) {
    // Past this, request + 11 reaches 1 GiB and the padded size exceeds the largest chunk.
    if (request > kMaxChunk + 7 - 11) return 0;
    uint32_t n = (request + 11) & ~7u;
    return n < kMinChunk ? kMinChunk : n;
  }
  static int BinIndex(uint32_t size);
  static int LargeIndex(uint32_t size);

  // Tests every invariant of the heap; null when it holds, else what is broken.
  const char* Check() const;

  // Sanitizer builds keep the blocks this module frees through FreeLocked in a bounded
  // quarantine before the heap may reuse them; to the heap they are still in use. This
  // frees them now, oldest first. Elsewhere it does nothing.
  void FlushQuarantine();

  // Observation for tests and diagnostics.
  void SetName(const char* name) { mName = name; }
  const char* Name() const { return mName; }
  HeapChunk* Top() const { return mTop; }
  bool HasTop() const { return mTop != InitialTop(); }
  uintptr_t Midpoint() const { return mMidpoint; }
  bool MultiCore() const { return mMultiCore != 0; }
  int32_t MappedCount() const { return mMappedCount; }
  uint32_t MappedBytes() const { return mMappedBytes; }
  bool FastFlag() const { return (mMaxFast & 1u) != 0; }
  bool Initialised() const { return mInitialised != 0; }
  bool HasLock() const { return mLock != nullptr; }
  int32_t LockDepth() const { return mLockCount; }
  HeapCore* FirstCore() const { return mCores.next == &mCores ? nullptr : mCores.next; }
  HeapCore* NextCore(HeapCore* core) const { return core->next == &mCores ? nullptr : core->next; }
  HeapChunk* FastHead(uint32_t size) const { return mFast[FastIndex(size)]; }
  HeapChunk* BinHeader(int i) const {
    return reinterpret_cast<HeapChunk*>(const_cast<unsigned char*>(mBins) + i * kBinStride);
  }
  bool BinEmpty(int i) const { return BinHeader(i)->next == BinHeader(i); }
  bool BinMapBit(int i) const { return (mBinMap[i >> 5] >> (i & 31)) & 1u; }
  HeapChunk* LastRemainder() const { return mLastRemainder; }
  uint32_t CommittedTotal() const;
  HeapCore* FindCore(const void* address) const;
  bool EndsCore(HeapChunk* chunk) const;

  // Bin bookkeeping (exposed for tests).
  void InsertIntoBin(HeapChunk* chunk);
  void Unlink(HeapChunk* chunk);

 private:
  static int FastIndex(uint32_t size) { return static_cast<int>(size >> 3) - 2; }
  HeapChunk* InitialTop() const { return BinHeader(1); }
  HeapChunk* Unsorted() const { return BinHeader(1); }
  HeapChunk* MappedList() const {
    return reinterpret_cast<HeapChunk*>(const_cast<unsigned char*>(mMapped));
  }
  void Initialise();
  // The lock is the system's critical section in the object, entered through the system's
  // own calls: separately built modules of the process enter it on the same object, so
  // its bytes and the calls that take it are part of the heap's layout. The count beside
  // it counts the owner's nested entries.
  void Enter() {
    HeapShadow::StopReports();
    Platform::LockEnter(mLock);
    ++mLockCount;
  }
  void Leave() {
    --mLockCount;
    Platform::LockLeave(mLock);
    HeapShadow::ResumeReports();
  }
  void* AllocateAndLeave(uint32_t request, uint32_t nb, uint32_t flags);
  // Allocate's search for a request of padded size nb (not 0) without a mapped flag.
  // With heldOnly, only from what the heap holds free as it is: no fast lists merged, no
  // other side of the midpoint, no mapped block and no new memory.
  void* AllocateChunk(uint32_t request, uint32_t nb, uint32_t flags, bool heldOnly = false);
  void FreeChunkAndLeave(HeapChunk* c);
  // Fast-list chunks below the midpoint (or with no midpoint at all) are only pushed.
  QO_HEAP_UNCHECKED bool PushFast(HeapChunk* c, uint32_t s) {
    auto at = reinterpret_cast<uintptr_t>(c);
    if (s > mMaxFast || at - mMidpoint < at) return false;  // no wrap: at or above a midpoint
    mMaxFast |= 1u;
    c->head |= kFastBits;
    HeapChunk*& head = mFast[FastIndex(s)];
    c->prev = head;
    head = c;
    return true;
  }
  void FreeChunk(HeapChunk* c);
  // Inline forms of the bin operations for their common small-chunk cases.
  QO_HEAP_UNCHECKED void UnlinkQuick(HeapChunk* c) {
    if (c->head & kLargeBinBit) return Unlink(c);
    c->prev->next = c->next;
    c->next->prev = c->prev;
  }
  QO_HEAP_UNCHECKED void BinQuick(HeapChunk* c) {
    uint32_t s = c->Size();
    if (s >= 512) return InsertIntoBin(c);
    HeapChunk* bin = BinHeader(static_cast<int>(s >> 3));
    c->next = bin;
    c->prev = bin->prev;
    bin->prev->next = c;
    bin->prev = c;
    MarkBin(static_cast<int>(s >> 3));
  }
  void SetTop(HeapChunk* chunk, bool pushOldTop);
  void AppendUnsorted(HeapChunk* chunk);
  bool Acceptable(HeapChunk* chunk, uint32_t size, bool high) const {
    if (mMidpoint == 0) return true;
    uintptr_t at = reinterpret_cast<uintptr_t>(chunk);
    return high ? at + size >= mMidpoint : at < mMidpoint;
  }
  void UpdateMidpoint() {
    if (!mMultiCore)
      mMidpoint = (reinterpret_cast<uintptr_t>(mTop) + mTop->Size() / 2) & ~uintptr_t{3};
  }
  void MarkBin(int i) { mBinMap[i >> 5] |= 1u << (i & 31); }
  void* SplitAndReturn(HeapChunk* chunk, uint32_t nb, bool remainderIsLast);
  // Tells the sanitizer what a caller may now use of the block at p (null passes).
  QO_HEAP_UNCHECKED static void* Handed(void* p, uint32_t request) {
    if ((QO_HEAP_ASAN || QO_HEAP_MEMCHECK) && p)
      HeapShadow::MarkHanded(p, request, HeapChunk::FromUser(p)->Size());
    return p;
  }
  // A chunk given back for good: the fast-list push or the rest of a free.
  QO_HEAP_UNCHECKED void FreeNow(HeapChunk* c) {
    HeapShadow::MarkReleased(c->User());
    if (!PushFast(c, c->Size())) FreeChunk(c);
  }
  // FreeLocked's path in sanitizer builds: the pointer is checked, its bytes marked freed
  // and the block quarantined (core_heap_quarantine.cpp).
  void FreeCheckedAndLeave(void* p);
#if QO_HEAP_ASAN
  // Frees the oldest blocks until at most `keep` bytes wait; true when it freed any.
  bool DrainQuarantine(uint32_t keep);
  [[noreturn]] void ReportBadFree(void* p, bool twice);
  enum class FreeFault { kNone, kTwice, kForeign };
  FreeFault CheckFree(void* p);
#endif
  void FreeMapped(HeapChunk* chunk);
  HeapChunk* MergeAndPlace(HeapChunk* c);

  uint8_t mInitialised = 0;
  uint32_t mMaxFast = 0;
  HeapChunk* mFast[kFastLists] = {};
  alignas(void*) unsigned char mBins[kBins * kBinStride] = {};
  uint32_t mBinMap[4] = {};
  HeapChunk* mTop = nullptr;
  HeapChunk* mLastRemainder = nullptr;
  mutable HeapCore mCores = {};
  uintptr_t mMidpoint = 0;
  uint8_t mMultiCore = 0;
  uint32_t mMappedThreshold = 0;
  int32_t mMappedMax = 0;
  uint32_t mTrimThreshold = 0;
  uint32_t mTopPad = 0;
  uint32_t mPageSize = 4096;
  uint32_t mMappedPageSize = 4096;
  uint32_t mCoreReserveMin = 0;
  uint32_t mCoreCommitStep = 0;
  uint8_t mMayGrow = 0;
  uint8_t mFreeToUnsorted = 0;
  int32_t mMappedCount = 0;
  uint32_t mMappedBytes = 0;
  alignas(void*) unsigned char mMapped[kLinkSize] = {};
  Platform::LockStorage* mLock = nullptr;
  Platform::LockStorage mLockStorage = {};
  int32_t mLockCount = 0;
  const char* mName = nullptr;
};

}  // namespace Qo
