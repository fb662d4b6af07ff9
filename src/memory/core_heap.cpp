/*
 * A boundary-tag heap. It carves blocks from large reserved regions ("cores") and gives big
 * requests their own mappings. Each chunk's `head` holds its size and a bit telling whether the
 * chunk before it is in use. Free chunks sit on fast lists, an unsorted list, exact-size small
 * bins under 512 bytes and size-sorted large bins, with a bitmap of bins that may be non-empty,
 * plus one top chunk. Allocation tries the fast list, the small bin, the unsorted sweep, the
 * large-bin best fit, the next bin by bitmap, then top, a mapping and finally a grown core.
 * Freeing merges neighbours and may decommit a core's tail. Most paths expect the caller to have
 * entered the lock; the ...AndLeave variants release it.
 */
#include "memory/core_heap.h"

#include <bit>

namespace Qo {
namespace {

constexpr uint32_t kGranularity = 64 * 1024;  // cores are reserved and committed in these units

uint64_t RoundUp(uint64_t n, uint64_t unit) {
  // Works in 64 bits so sizes near 4 GiB do not wrap; RoundUp(70000, 65536) gives 131072.
  return (n + unit - 1) / unit * unit;
}

// Places two 8-byte fence chunks at a core's committed end; the 16 bytes are what `end - 16` and
// the size-below-16 tests look for. `a` lacks kPrevInUse, so the chunk before it reads as free
// until an allocation sets that bit. `b` marks `a` as in use, so no merge ever runs past the end.
QO_HEAP_UNCHECKED void WriteFenceposts(HeapChunk* a, uint32_t lastSize) {
  a->prevSize = lastSize;
  a->head = 8;
  HeapChunk* b = a->At(8);
  b->prevSize = 8;
  b->head = 8 | kPrevInUse;
}

}  // namespace

CoreHeap::CoreHeap(void* initialMemory, uint32_t initialSize, bool, bool, void*, void*) {
  // Every module of a process reads and writes the one heap object at these offsets,
  // whichever build made it (the object sits at offset 24 of the shared record).
#if UINTPTR_MAX == 0xFFFFFFFFu
  static_assert(offsetof(CoreHeap, mInitialised) == 0);
  static_assert(offsetof(CoreHeap, mMaxFast) == 4);
  static_assert(offsetof(CoreHeap, mFast) == 8);
  static_assert(offsetof(CoreHeap, mBins) == 48);
  static_assert(offsetof(CoreHeap, mBinMap) == 2096);
  static_assert(offsetof(CoreHeap, mTop) == 2112);
  static_assert(offsetof(CoreHeap, mLastRemainder) == 2116);
  static_assert(offsetof(CoreHeap, mCores) == 2120);
  static_assert(offsetof(CoreHeap, mMidpoint) == 2152);
  static_assert(offsetof(CoreHeap, mMultiCore) == 2156);
  static_assert(offsetof(CoreHeap, mMappedThreshold) == 2160);
  static_assert(offsetof(CoreHeap, mMappedMax) == 2164);
  static_assert(offsetof(CoreHeap, mTrimThreshold) == 2168);
  static_assert(offsetof(CoreHeap, mTopPad) == 2172);
  static_assert(offsetof(CoreHeap, mPageSize) == 2176);
  static_assert(offsetof(CoreHeap, mMappedPageSize) == 2180);
  static_assert(offsetof(CoreHeap, mCoreReserveMin) == 2184);
  static_assert(offsetof(CoreHeap, mCoreCommitStep) == 2188);
  static_assert(offsetof(CoreHeap, mMayGrow) == 2192);
  static_assert(offsetof(CoreHeap, mFreeToUnsorted) == 2193);
  static_assert(offsetof(CoreHeap, mMappedCount) == 2196);
  static_assert(offsetof(CoreHeap, mMappedBytes) == 2200);
  static_assert(offsetof(CoreHeap, mMapped) == 2204);
  static_assert(offsetof(CoreHeap, mLock) == 2220);
  static_assert(offsetof(CoreHeap, mLockStorage) == 2224);
  static_assert(offsetof(CoreHeap, mLockCount) == 2248);
  static_assert(offsetof(CoreHeap, mName) == 2252);
  static_assert(sizeof(CoreHeap) == 2256);
#endif
  Initialise();
  // A heap handed its own memory is not supported: nothing in this system builds one.
  // A size asks for a first core made at once.
  if (!initialMemory && initialSize != 0) {
    Enter();
    // The old top is the sentinel, so nothing is pushed to the unsorted list.
    if (HeapChunk* chunk = NewCore(initialSize, false)) SetTop(chunk, false);
    Leave();
  }
}

CoreHeap::~CoreHeap() {
  // Shutdown clears both fields, so destruction after an explicit Shutdown does nothing.
  if (mLock || mInitialised) Shutdown();
}

void CoreHeap::Initialise() {
  if (mInitialised) return;
  mInitialised = 1;
  // The lock is created once; a re-Initialise after Shutdown creates it again because Shutdown
  // nulls `mLock`.
  if (!mLock) {
    Platform::LockInit(&mLockStorage, kLockSpinCount);
    mLockCount = 0;
    mLock = &mLockStorage;
  }
  Enter();
  // Even value: the low bit, which flags pending fast chunks for Consolidate, starts clear.
  mMaxFast = 72;
  for (HeapChunk*& head : mFast) head = nullptr;
  for (int i = 1; i < kBins; ++i) {
    HeapChunk* bin = BinHeader(i);
    bin->next = bin->prev = bin;
    // Large bins (index 64 up) also carry size-run links, which point back to the header while the
    // bin is empty.
    if (i >= 64) bin->nextSize = bin->prevSizeRep = bin;
  }
  for (uint32_t& word : mBinMap) word = 0;
  // The sentinel top; SetTop never pushes it to the unsorted list.
  mTop = InitialTop();
  mLastRemainder = nullptr;
  mCores.next = mCores.prev = &mCores;
  mMidpoint = 0;
  mMultiCore = 0;
  mMappedCount = 0;
  mMappedBytes = 0;
  mMappedMax = 65536;
  mMappedThreshold = 131072;
  MappedList()->next = MappedList()->prev = MappedList();
  mTrimThreshold = 262144;
  mTopPad = 65536;
  mPageSize = static_cast<uint32_t>(Platform::PageSize());
  mMappedPageSize = 4096;
  // Each new core reserves at least 16 MiB and commits in steps of at least 4 MiB.
  mCoreReserveMin = 16u << 20;
  mCoreCommitStep = 4u << 20;
  mMayGrow = 1;
  mFreeToUnsorted = 1;
  Leave();
}

int CoreHeap::LargeIndex(uint32_t s) {
  // Size 1000 gives 56 + 15 = 71; 5000 gives 91 + 9 = 100; anything from 786432 up lands in bin
  // 126.
  if (s / 64 <= 32) return static_cast<int>(56 + s / 64);
  if (s / 512 <= 20) return static_cast<int>(91 + s / 512);
  if (s / 4096 <= 10) return static_cast<int>(110 + s / 4096);
  if (s / 32768 <= 4) return static_cast<int>(119 + s / 32768);
  if (s / 262144 <= 2) return static_cast<int>(124 + s / 262144);
  return 126;
}

int CoreHeap::BinIndex(uint32_t s) {
  // Below 512 bytes each 8-byte size has its own bin: 48 goes to bin 6.
  return s < 512 ? static_cast<int>(s >> 3) : LargeIndex(s);
}

uint32_t CoreHeap::CommittedTotal() const {
  uint32_t total = mMappedBytes;
  // Adds mapped bytes to every core's committed bytes.
  for (HeapCore* core = FirstCore(); core; core = NextCore(core)) total += core->committed;
  return total;
}

HeapCore* CoreHeap::FindCore(const void* address) const {
  auto at = reinterpret_cast<uintptr_t>(address);
  for (HeapCore* core = FirstCore(); core; core = NextCore(core)) {
    auto start = reinterpret_cast<uintptr_t>(core);
    if (at >= start && at < start + core->committed) return core;
  }
  return nullptr;
}

QO_HEAP_UNCHECKED bool CoreHeap::EndsCore(HeapChunk* chunk) const {
  HeapChunk* after = chunk->Next();
  // The cheap test comes first: only a fencepost is smaller than 16, and only then is the core
  // searched.
  if (after->Size() >= 16) return false;
  HeapCore* core = FindCore(chunk);
  return core &&
         reinterpret_cast<char*>(after) >= reinterpret_cast<char*>(core) + core->committed - 16;
}

// ---- Bins ---------------------------------------------------------------------------

QO_HEAP_UNCHECKED void CoreHeap::AppendUnsorted(HeapChunk* chunk) {
  // Appends at the tail while AllocateChunk takes from the head, so freed chunks are examined in
  // the order they were freed.
  HeapChunk* bin = Unsorted();
  chunk->next = bin;
  chunk->prev = bin->prev;
  bin->prev->next = chunk;
  bin->prev = chunk;
}

// Large bins stay sorted by size from `next` to `prev`. The `nextSize`/`prevSizeRep` ring links
// one representative per size, the last chunk of its run, climbing from the header to the smallest
// run and then upward. With runs 600, 600, 700, a 650 walks down from 700 to the second 600 and
// becomes a new run after it.
QO_HEAP_UNCHECKED void CoreHeap::InsertIntoBin(HeapChunk* c) {
  HeapShadow::Unreported unreported;
  uint32_t s = c->Size();
  int idx;
  if (s < 512) {
    idx = static_cast<int>(s >> 3);
    HeapChunk* bin = BinHeader(idx);
    c->next = bin;
    c->prev = bin->prev;
    bin->prev->next = c;
    bin->prev = c;
  } else {
    // Tells Unlink that the size ring must be repaired.
    c->head |= kLargeBinBit;
    idx = LargeIndex(s);
    HeapChunk* bin = BinHeader(idx);
    if (bin->next == bin) {
      c->next = c->prev = bin;
      bin->next = bin->prev = c;
      c->nextSize = c->prevSizeRep = bin;
      bin->nextSize = bin->prevSizeRep = c;
    } else if (s < bin->next->Size()) {
      HeapChunk* first = bin->next;
      c->next = first;
      c->prev = bin;
      first->prev = c;
      bin->next = c;
      HeapChunk* smallest = bin->nextSize;
      c->nextSize = smallest;
      c->prevSizeRep = bin;
      smallest->prevSizeRep = c;
      bin->nextSize = c;
    } else {
      HeapChunk* rep = bin->prev;  // the last chunk represents the largest run
      while (rep->Size() > s) rep = rep->prevSizeRep;
      c->prev = rep;
      c->next = rep->next;
      rep->next->prev = c;
      rep->next = c;
      if (rep->Size() == s) {  // the newcomer ends the run now
        c->nextSize = rep->nextSize;
        c->prevSizeRep = rep->prevSizeRep;
        rep->nextSize->prevSizeRep = c;
        rep->prevSizeRep->nextSize = c;
        rep->nextSize = rep->prevSizeRep = nullptr;
      } else {
        HeapChunk* larger = rep->nextSize;
        c->nextSize = larger;
        c->prevSizeRep = rep;
        larger->prevSizeRep = c;
        rep->nextSize = c;
      }
    }
  }
  // Sets the bin's bitmap bit; AllocateChunk clears stale bits lazily.
  MarkBin(idx);
}

QO_HEAP_UNCHECKED void CoreHeap::Unlink(HeapChunk* c) {
  HeapShadow::Unreported unreported;
  if (c->head & kLargeBinBit) {
    uint32_t s = c->Size();
    HeapChunk* after = c->next;
    // Only a run's representative, the last chunk of its size before the header or a larger size,
    // sits on the size ring.
    if (after == BinHeader(LargeIndex(s)) || after->Size() != s) {
      HeapChunk* before = c->prev;
      if (before == c->prevSizeRep) {  // alone in its run
        c->prevSizeRep->nextSize = c->nextSize;
        c->nextSize->prevSizeRep = c->prevSizeRep;
      } else {  // the chunk before it (same size) represents the run now
        before->nextSize = c->nextSize;
        before->prevSizeRep = c->prevSizeRep;
        c->nextSize->prevSizeRep = before;
        c->prevSizeRep->nextSize = before;
      }
    }
    c->head &= ~kLargeBinBit;
  }
  c->prev->next = c->next;
  c->next->prev = c->prev;
}

// The top is never on a bin list: it links to itself.
QO_HEAP_UNCHECKED void CoreHeap::SetTop(HeapChunk* chunk, bool pushOldTop) {
  HeapChunk* old = mTop;
  mTop = chunk;
  chunk->next = chunk->prev = chunk;
  if (pushOldTop && old != InitialTop()) AppendUnsorted(old);
  UpdateMidpoint();
}

// ---- System memory ------------------------------------------------------------------

QO_HEAP_UNCHECKED HeapChunk* CoreHeap::NewCore(uint32_t nb, bool commitAll) {
  HeapShadow::Unreported unreported;
  // The request plus core overhead, in pages. The reservation is at least the 16 MiB minimum,
  // rounded to the 64 KiB granularity. The commit is at least the commit step, never more than the
  // reservation, and the whole reservation when `commitAll` is set.
  uint64_t wanted = RoundUp(uint64_t{nb} + kCoreOverhead, mPageSize);
  uint64_t reserve = wanted;
  if (reserve < mCoreReserveMin) reserve = RoundUp(mCoreReserveMin, mPageSize);
  uint64_t reserved = RoundUp(reserve, kGranularity);
  // Larger cores would give a first chunk beyond what a chunk size may hold.
  if (reserved - kCoreOverhead > kMaxChunk) return nullptr;
  uint64_t committed = 0;
  auto* base = static_cast<char*>(Platform::MemReserve(reserved));
  if (base) {
    committed = RoundUp(wanted, kGranularity);
    uint64_t step = RoundUp(mCoreCommitStep, kGranularity);
    if (committed < step) committed = step;
    if (committed > reserved || commitAll) committed = reserved;
    if (!Platform::MemCommit(base, committed)) {
      Platform::MemRelease(base, reserved);
      base = nullptr;
    }
  }
  // Fallback: one combined reserve-and-commit of the page-rounded size, all of it committed.
  if (!base) {
    base = static_cast<char*>(Platform::MemReserveCommit(reserve));
    if (!base) return nullptr;
    reserved = committed = reserve;
  }
  auto* core = reinterpret_cast<HeapCore*>(base);
  // Only cores after the first may be released early or trimmed; every core is released at
  // shutdown.
  bool later = mCores.next != &mCores;
  core->first = reinterpret_cast<HeapChunk*>(base + kCoreHeaderSize);
  core->committed = static_cast<uint32_t>(committed);
  core->reserved = static_cast<uint32_t>(reserved);
  core->unused = 0;
  core->releasable = later;
  core->releaseAtShutdown = 1;
  core->trimmable = later;
  core->releaseCallback = nullptr;
  core->callbackContext = nullptr;
  core->next = mCores.next;
  core->prev = &mCores;
  mCores.next->prev = core;
  mCores.next = core;
  // Once a second core exists, the side-flipping second pass in AllocateChunk stops.
  if (!mMultiCore && later) {
    mMultiCore = 1;
    mMidpoint = 0;
  }
  HeapChunk* chunk = core->first;
  // The returned chunk is free but on no list; the caller makes it the top or hands it out.
  uint32_t size = static_cast<uint32_t>(committed) - kCoreOverhead;
  chunk->prevSize = 0;
  chunk->head = size | kPrevInUse;
  WriteFenceposts(chunk->At(size), size);
  HeapShadow::MarkRedzone(chunk, static_cast<uint32_t>(committed) - kCoreHeaderSize);
  return chunk;
}

QO_HEAP_UNCHECKED HeapChunk* CoreHeap::Grow(uint32_t nb) {
  HeapShadow::Unreported unreported;
  HeapChunk* chunk = nullptr;
  bool wasTop = false;
  for (HeapCore* core = FirstCore(); core; core = NextCore(core)) {
    // Only a core whose uncommitted reservation already holds `nb` is grown, by at least the
    // commit step and at most the remaining room.
    uint32_t room = core->reserved - core->committed;
    if (room < nb) continue;
    uint32_t step = static_cast<uint32_t>(RoundUp(nb, kGranularity));
    if (step < mCoreCommitStep) step = mCoreCommitStep;
    if (step > room) step = room;
    char* end = reinterpret_cast<char*>(core) + core->committed;
    if (!Platform::MemCommit(end, step)) {
      core->reserved = core->committed;  // never try to grow this core again
      break;
    }
    HeapShadow::MarkRedzone(end, step);
    auto* fence = reinterpret_cast<HeapChunk*>(end - 16);
    // With the chunk before the fence in use, the new chunk starts on the old fence bytes.
    // Otherwise the last free chunk is stretched over the new pages, leaving its bin first unless
    // it is the top.
    if (fence->head & kPrevInUse) {
      chunk = fence;
      chunk->head = step | kPrevInUse;
    } else {
      chunk = fence->Before(fence->prevSize);
      if (chunk == mTop)
        wasTop = true;
      else
        Unlink(chunk);
      chunk->head += step;
    }
    WriteFenceposts(chunk->Next(), chunk->Size());
    core->committed += step;
    break;
  }
  // No core could grow: a new core becomes the top, pushing the old one to the unsorted list, only
  // when it has room to split.
  if (!chunk) {
    chunk = NewCore(nb, false);
    if (!chunk) return nullptr;
    if (chunk->Size() > nb + kMinChunk) {
      SetTop(chunk, true);
      wasTop = true;
    }
  }
  uint32_t s = chunk->Size();
  // Too small to split: the whole chunk goes out, and if it was the top the sentinel takes its
  // place.
  if (s < nb + kMinChunk) {
    if (wasTop) mTop = InitialTop();
    return chunk;
  }
  chunk->head = nb | (chunk->head & kPrevInUse);
  HeapChunk* rest = chunk->At(nb);
  rest->head = (s - nb) | kPrevInUse;
  rest->Next()->prevSize = s - nb;
  if (wasTop) {
    mTop = rest;
    rest->next = rest->prev = rest;
    UpdateMidpoint();
  } else {
    AppendUnsorted(rest);
  }
  return chunk;
}

QO_HEAP_UNCHECKED void* CoreHeap::MapBlock(uint32_t request) {
  HeapShadow::Unreported unreported;
  // The 15 extra bytes plus the trailer are rounded up to 4096-byte pages. The chunk spans
  // everything but the trailer, and its prevSize of 0 lets FreeMapped take the chunk address as
  // the mapping base.
  uint64_t size = RoundUp(uint64_t{request} + kTrailerSize + 15, mMappedPageSize);
  if (size - kTrailerSize > kMaxChunk) return nullptr;
  auto* base = static_cast<char*>(Platform::MemReserveCommit(size));
  if (!base) return nullptr;
  auto bytes = static_cast<uint32_t>(size);
  HeapShadow::MarkRedzone(base, bytes);
  ++mMappedCount;
  mMappedBytes += bytes;
  auto* chunk = reinterpret_cast<HeapChunk*>(base);
  chunk->prevSize = 0;
  chunk->head = (bytes - kTrailerSize) | kMappedBit;
  HeapChunk* trailer = chunk->Next();
  trailer->prevSize = bytes - kTrailerSize;
  trailer->head = kTrailerSize | kMappedBit | kPrevInUse;
  HeapChunk* list = MappedList();
  trailer->next = list;
  trailer->prev = list->prev;
  list->prev->next = trailer;
  list->prev = trailer;
  return chunk->User();
}

QO_HEAP_UNCHECKED void CoreHeap::FreeMapped(HeapChunk* chunk) {
  uint32_t s = chunk->Size();
  HeapChunk* trailer = chunk->At(s);
  trailer->prev->next = trailer->next;
  trailer->next->prev = trailer->prev;
  // Recovers the mapping length from the chunk and trailer sizes before unlinking from the mapped
  // list.
  uint32_t total = chunk->prevSize + s + kTrailerSize;
  mMappedBytes -= total;
  --mMappedCount;
  char* base = reinterpret_cast<char*>(chunk) - chunk->prevSize;
  HeapShadow::Clear(base, total);
  Platform::MemRelease(base, total);
}

// ---- Allocation ---------------------------------------------------------------------

QO_HEAP_UNCHECKED __attribute__((noinline)) void* CoreHeap::AllocateAndLeave(uint32_t request,
                                                                             uint32_t nb,
                                                                             uint32_t flags) {
  // The caller entered the lock; every path leaves it here.
  void* p = flags & kAllocMapped ? MapBlock(request)
            : nb != 0            ? AllocateChunk(request, nb, flags)
                                 : nullptr;
#if QO_HEAP_ASAN
  if (!p && nb != 0 && DrainQuarantine(0))  // what the quarantine held may serve it now
    p = flags & kAllocMapped ? MapBlock(request) : AllocateChunk(request, nb, flags);
#endif
  p = Handed(p, request);
  Leave();
  return p;
}

QO_HEAP_UNCHECKED uint32_t CoreHeap::AllocateBatchLocked(uint32_t request, void** out, uint32_t n) {
  if (QO_HEAP_ASAN || QO_HEAP_MEMCHECK) {  // each block through the checked path
    uint32_t got = 0;
    while (got < n && (out[got] = AllocateLocked(request, 0))) ++got;
    return got;
  }
  const uint32_t nb = PaddedSize(request);
  // A zero padded size or a heap with no lock yields no blocks.
  if (!mLock || nb == 0) return 0;
  Enter();
  uint32_t got = 0;
  // Up to kBatchRun bytes of the batch are cut from one chunk: one search serves them all,
  // and a thread's blocks lie side by side, in cache lines that other threads' blocks do not
  // share (chunks on the fast lists lie wherever their threads freed them). Only a chunk the
  // heap holds free serves: a batch never takes new memory, or the other side, where single
  // requests would not. The last piece keeps a rest too small to split.
  const uint32_t cut = n <= kBatchRun / nb ? n : kBatchRun / nb;
  if (cut > 1) {
    // `heldOnly` keeps AllocateChunk from consolidating, mapping, flipping sides or growing.
    if (void* p = AllocateChunk(cut * nb, cut * nb, 0, true)) {
      HeapChunk* c = HeapChunk::FromUser(p);
      // Each piece gets kPrevInUse because the piece before it is handed out; the last piece keeps
      // the rest of the size `s`.
      for (uint32_t s = c->Size(); got + 1 < cut; ++got, s -= nb) {
        c->head = nb | (c->head & kPrevInUse);
        out[got] = c->User();
        c = c->At(nb);
        c->head = (s - nb) | kPrevInUse;
      }
      out[got++] = c->User();
    }
  }
  for (; got < n; ++got) {
    // Single blocks try the fast list first. The loop stops at the first failure, so the return
    // may be below `n`.
    if (nb - 1 < mMaxFast) {
      HeapChunk*& head = mFast[FastIndex(nb)];
      if (HeapChunk* chunk = head) {
        head = chunk->prev;
        chunk->head &= ~kFastBits;
        out[got] = chunk->User();
        continue;
      }
    }
    if (!(out[got] = AllocateChunk(request, nb, 0))) break;
  }
  Leave();
  return got;
}

QO_HEAP_UNCHECKED void CoreHeap::FreeChainLocked(void* first) {
  if (!first || !mLock) return;
  if (QO_HEAP_ASAN || QO_HEAP_MEMCHECK) {
    for (void* p = first; p;) {
      void* next;
      {
        HeapShadow::Unreported unreported;  // the link lies in bytes the caller may not use
        next = *static_cast<void**>(p);
      }
      FreeLocked(p);
      p = next;
    }
    return;
  }
  Enter();
  // Blocks that a cache gives back have waited there already: they merge with their
  // neighbours at once rather than wait on the fast lists, so that a refill finds their
  // space in one piece.
  for (void* p = first; p;) {
    // Each block's first word links to the next block in the chain.
    void* next = *static_cast<void**>(p);
    HeapShadow::MarkReleased(p);
    FreeChunk(HeapChunk::FromUser(p));
    p = next;
  }
  Leave();
}

// The rest of a free after the fast-list push failed, one call below FreeLocked.
QO_HEAP_UNCHECKED __attribute__((noinline)) void CoreHeap::FreeChunkAndLeave(HeapChunk* c) {
  FreeChunk(c);
  Leave();
}

QO_HEAP_UNCHECKED void* CoreHeap::SplitAndReturn(HeapChunk* chunk, uint32_t nb,
                                                 bool remainderIsLast) {
  uint32_t s = chunk->Size();
  // A remainder below kMinChunk stays with the block, and the successor is marked as having an
  // in-use predecessor.
  if (s - nb < kMinChunk) {
    chunk->Next()->head |= kPrevInUse;
    return chunk->User();
  }
  chunk->head = nb | (chunk->head & kPrevInUse);
  HeapChunk* rest = chunk->At(nb);
  rest->head = (s - nb) | kPrevInUse;
  rest->Next()->prevSize = s - nb;
  AppendUnsorted(rest);
  // Used by the unsorted sweep to keep splitting the same remainder for small requests.
  if (remainderIsLast) mLastRemainder = rest;
  return chunk->User();
}

QO_HEAP_UNCHECKED void* CoreHeap::Allocate(uint32_t request, uint32_t flags) {
  HeapShadow::Unreported unreported;
  // The lock is not entered here; the caller must already hold it.
  if (flags & kAllocMapped) return Handed(MapBlock(request), request);
  const uint32_t nb = PaddedSize(request);
  return nb != 0 ? Handed(AllocateChunk(request, nb, flags), request) : nullptr;
}

QO_HEAP_UNCHECKED void* CoreHeap::AllocateChunk(uint32_t request, uint32_t nb, uint32_t flags,
                                                bool heldOnly) {
  for (;;) {  // one pass per side of the midpoint
    // Read anew on each outer pass, because later passes rewrite `flags`.
    const bool high = (flags & kAllocHigh) != 0;
    const bool topFirst = (flags & kAllocTopFirst) != 0;
    int idx = 0;
    if (!topFirst) {
      // High requests skip the fast lists; top-first requests skip every bin.
      if (nb <= mMaxFast && !high) {
        HeapChunk*& head = mFast[FastIndex(nb)];
        if (HeapChunk* chunk = head) {
          head = chunk->prev;
          chunk->head &= ~kFastBits;
          return chunk->User();
        }
      }
      if (nb < 512) {
        idx = static_cast<int>(nb >> 3);
        HeapChunk* bin = BinHeader(idx);
        HeapChunk* chunk = bin->next;
        // Only the head of the exact bin is tried, and only if Acceptable allows it for this side.
        if (chunk != bin && Acceptable(chunk, nb, high)) {
          chunk->Next()->head |= kPrevInUse;
          UnlinkQuick(chunk);
          return chunk->User();
        }
      } else {
        idx = LargeIndex(nb);
        // Pending fast chunks are merged before a large search so that their space can serve it.
        if ((mMaxFast & 1u) && !heldOnly) Consolidate();
      }
    }

    for (;;) {
      if (!topFirst) {
        // Unsorted list: each freed chunk gets one chance before it is binned.
        HeapChunk* unsorted = Unsorted();
        while (unsorted->next != unsorted) {
          HeapChunk* v = unsorted->next;
          uint32_t s = v->Size();
          bool ok = Acceptable(v, s, high);
          // A small request whose only unsorted chunk is the last remainder splits it again,
          // keeping consecutive small blocks together.
          if (nb < 512 && v == mLastRemainder && v->next == unsorted && s > nb + kMinChunk && ok) {
            UnlinkQuick(v);
            v->head = nb | (v->head & kPrevInUse);
            HeapChunk* rest = v->At(nb);
            rest->head = (s - nb) | kPrevInUse;
            rest->Next()->prevSize = s - nb;
            AppendUnsorted(rest);
            mLastRemainder = rest;
            return v->User();
          }
          unsorted->next = v->next;
          v->next->prev = unsorted;
          // An exact fit is handed out on the spot; anything else is binned.
          if (s == nb && ok) {
            v->Next()->head |= kPrevInUse;
            return v->User();
          }
          BinQuick(v);
        }
        // Best fit in the request's own large bin, by size representatives.
        if (nb >= 512) {
          HeapChunk* bin = BinHeader(idx);
          // Walks runs upward from the smallest and takes the first representative that is large
          // enough.
          for (HeapChunk* rep = bin->nextSize; rep != bin; rep = rep->nextSize) {
            if (rep->Size() >= nb && Acceptable(rep, rep->Size(), high)) {
              UnlinkQuick(rep);
              return SplitAndReturn(rep, nb, false);
            }
          }
        }
        // The next non-empty bin above, by the bin map.
        for (int i = idx + 1; i < kBins;) {
          uint32_t word = mBinMap[i >> 5] >> (i & 31);
          if (word == 0) {
            // A zero word means no bin up to the next multiple of 32; i jumps from 70 to 96, for
            // example.
            i = (i | 31) + 1;
            continue;
          }
          i += std::countr_zero(word);
          HeapChunk* bin = BinHeader(i);
          if (bin->next == bin) {
            // A stale bit: the bin emptied after its bit was set.
            mBinMap[i >> 5] &= ~(1u << (i & 31));
          } else {
            for (HeapChunk* v = bin->next; v != bin; v = v->next) {
              if (Acceptable(v, v->Size(), high)) {
                UnlinkQuick(v);
                // The remainder counts as the last remainder only for small requests.
                return SplitAndReturn(v, nb, nb < 512);
              }
            }
          }
          ++i;
        }
      }

      // The top chunk: low requests from its start, high requests from its end.
      HeapChunk* top = mTop;
      uint32_t s = top->Size();
      // The top must keep at least kMinChunk after the cut.
      if (s >= nb + kMinChunk) {
        if (!high) {
          top->head = nb | (top->head & kPrevInUse);
          HeapChunk* rest = top->At(nb);
          rest->head = (s - nb) | kPrevInUse;
          rest->Next()->prevSize = s - nb;
          rest->next = rest->prev = rest;
          mTop = rest;
          UpdateMidpoint();
          return top->User();
        }
        // A high request takes the top's end. The new chunk lacks kPrevInUse because the top
        // before it is free, and the top keeps its start.
        HeapChunk* chunk = top->At(s - nb);
        chunk->head = nb;
        chunk->prevSize = s - nb;
        chunk->Next()->head |= kPrevInUse;
        top->head = (s - nb) | (top->head & kPrevInUse);
        UpdateMidpoint();
        return chunk->User();
      }
      // Nothing fitted: pending fast chunks are merged and the inner search runs again.
      if ((mMaxFast & 1u) && !heldOnly) {
        Consolidate();
        idx = static_cast<int>(nb >> 3);
        continue;
      }
      break;
    }

    // After the top-first pass, one normal pass follows.
    if (topFirst) {
      flags &= ~kAllocTopFirst;
      continue;
    }
    if (heldOnly) return nullptr;
    // Large requests get their own mapping while under the count limit.
    if (mMayGrow && nb >= mMappedThreshold && mMappedCount < mMappedMax) {
      if (void* p = MapBlock(request)) return p;
    }
    // A single-core heap retries once with kAllocHigh toggled before growing.
    if (!(flags & kAllocSecondPass) && !mMultiCore) {
      flags = (flags | kAllocSecondPass) ^ kAllocHigh;
      continue;
    }
    break;
  }

  if (mMayGrow) {
    if (HeapChunk* chunk = Grow(nb)) {
      chunk->Next()->head |= kPrevInUse;
      return chunk->User();
    }
  }
  return nullptr;
}

// ---- Free ---------------------------------------------------------------------------

QO_HEAP_UNCHECKED HeapChunk* CoreHeap::MergeAndPlace(HeapChunk* c) {
  uint32_t s = c->Size();
  // A clear kPrevInUse means the chunk before is free; its prevSize finds its start.
  if (!(c->head & kPrevInUse)) {
    HeapChunk* before = c->Before(c->prevSize);
    if (before != mTop) UnlinkQuick(before);
    s += before->Size();
    c = before;
  }
  c->head = s | kPrevInUse;
  HeapChunk* after = c->At(s);
  const bool afterIsTop = after == mTop;
  // The successor is free only when the chunk after it lacks kPrevInUse. If the successor is in
  // use, its bit is cleared and prevSize written so that a later merge finds this chunk.
  if (after->Next()->head & kPrevInUse) {
    after->head &= ~kPrevInUse;
    after->prevSize = s;
  } else {
    if (!afterIsTop) UnlinkQuick(after);
    s += after->Size();
    c->head = s | kPrevInUse;
    c->Next()->prevSize = s;
  }
  // A chunk touching the top becomes the new top; others wait on the unsorted list.
  if (c == mTop || afterIsTop) {
    mTop = c;
    c->next = c->prev = c;
    c->Next()->prevSize = s;
    UpdateMidpoint();
  } else {
    AppendUnsorted(c);
  }
  return c;
}

QO_HEAP_UNCHECKED void CoreHeap::Free(void* p) {
  HeapShadow::Unreported unreported;
  // A null pointer is ignored.
  if (!p) return;
  HeapChunk* c = HeapChunk::FromUser(p);
  HeapShadow::MarkFreed(p, c->Size());
  FreeNow(c);
}

QO_HEAP_UNCHECKED void CoreHeap::FreeChunk(HeapChunk* c) {
  if (c->head & kMappedBit) {
    FreeMapped(c);
    return;
  }
  c = MergeAndPlace(c);
  uint32_t s = c->Size();
  // Only a merged chunk of at least 64 KiB and the trim threshold that ends its core triggers a
  // trim.
  if (s >= 65536 && s >= mTrimThreshold && EndsCore(c)) Trim(mTopPad);
}

QO_HEAP_UNCHECKED void CoreHeap::Consolidate() {
  HeapShadow::Unreported unreported;
  // A zero limit means the heap was never set up.
  if (mMaxFast == 0) {
    Initialise();
    return;
  }
  const uint32_t maxFast = mMaxFast & ~1u;
  // Empties every fast list from 16 bytes up in steps of 8 and merges each chunk; the fast links
  // run through `prev`.
  for (uint32_t size = 16; size <= maxFast; size += 8) {
    HeapChunk*& head = mFast[FastIndex(size)];
    HeapChunk* c = head;
    head = nullptr;
    while (c) {
      HeapChunk* following = c->prev;
      c->head &= ~kFastBits;
      MergeAndPlace(c);
      c = following;
    }
  }
  mMaxFast &= ~1u;
}

QO_HEAP_UNCHECKED uint32_t CoreHeap::Trim(uint32_t pad) {
  Enter();
  uint32_t released = 0;
  // With the default 4 MiB step, the unit is 2 MiB.
  const uint32_t unit = static_cast<uint32_t>(RoundUp(mCoreCommitStep / 2, kGranularity));
  for (HeapCore* core = FirstCore(); core; core = NextCore(core)) {
    // The first core is never trimmed; NewCore marks only later cores as releasable and trimmable.
    if (!core->releasable || !core->trimmable) continue;
    char* end = reinterpret_cast<char*>(core) + core->committed;
    auto* fence = reinterpret_cast<HeapChunk*>(end - 16);
    if (fence->head & kPrevInUse) continue;
    HeapChunk* last = fence->Before(fence->prevSize);
    uint32_t s = last->Size();
    if (s <= pad + 64) continue;
    uint32_t excess = s - (pad + 64);
    uint32_t amount = unit;
    while (amount + unit < excess) amount += unit;
    if (amount >= excess || !Platform::MemDecommit(end - amount, amount)) continue;
    released += amount;
    core->committed -= amount;
    const bool isTop = last == mTop;
    // The chunk's size changes, so a binned chunk leaves its bin and rejoins as unsorted.
    if (!isTop) Unlink(last);
    last->head -= amount;
    WriteFenceposts(last->Next(), last->Size());
    if (!isTop) AppendUnsorted(last);
  }
  Leave();
  return released;
}

QO_HEAP_UNCHECKED bool CoreHeap::Shutdown() {
  HeapShadow::Unreported unreported;
  Platform::LockStorage* lock = mLock;
  if (lock) Enter();
#if QO_HEAP_ASAN
  if (lock) DrainQuarantine(0);  // what this module holds back is freed first
#endif
  if (mInitialised) {
    mInitialised = 0;
    // Fast chunks are merged before the cores go away.
    if (mMaxFast & 1u) Consolidate();
    while (MappedList()->prev != MappedList()) {
      HeapChunk* trailer = MappedList()->prev;
      // Each mapped block is found through its trailer and freed; Free unlinks it, so the loop
      // ends.
      Free(trailer->Before(trailer->prevSize)->User());
    }
#if QO_HEAP_MEMCHECK
    // Its memory may be mapped again, for blocks of a heap made there later.
    for (HeapCore* core = FirstCore(); core; core = NextCore(core)) {
      auto* fence =
          reinterpret_cast<HeapChunk*>(reinterpret_cast<char*>(core) + core->committed - 16);
      for (HeapChunk* x = core->first; x < fence; x = x->Next())
        if (x->Next()->head & kPrevInUse) HeapShadow::Forget(x->User());
    }
#endif
    // Cores are released from the tail, so the oldest goes first.
    while (mCores.prev != &mCores) {
      HeapCore* core = mCores.prev;
      core->prev->next = core->next;
      core->next->prev = core->prev;
      if (core->releasable || core->releaseAtShutdown) {
        HeapShadow::Clear(core, core->reserved);
        Platform::MemRelease(core, core->reserved);
      }
    }
    mTop = InitialTop();
    mMidpoint = 0;
    mMultiCore = 0;
  }
  if (lock) {
    // With the lock nulled, the destructor skips Shutdown unless Initialise runs again.
    mLock = nullptr;
    --mLockCount;
    Platform::LockLeave(lock);
    Platform::LockDestroy(lock);
    HeapShadow::ResumeReports();
  }
  return true;
}

}  // namespace Qo
