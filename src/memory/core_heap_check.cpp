// The heap checker: walks every core chunk by chunk and every list, and tells the first
// broken invariant. Meant for tests and diagnostics; it takes the heap's lock and
// allocates its bookkeeping from the process heap, never from the heap it checks.
#include <algorithm>

#include "memory/core_heap.h"

namespace Qo {
namespace {

// A fixed-capacity array of pointers that the checker fills, sorts and compares. It holds the
// chunks one walk found against those the lists hold. Add refuses once full, so a list holding
// more chunks than the core walk counted shows up as a failed Add.
class PointerSet {
 public:
  // The request is never for zero bytes, but mCapacity keeps the given count, so a zero-capacity
  // set allocates one slot yet accepts nothing.
  explicit PointerSet(size_t capacity)
      : mItems(static_cast<const void**>(
            Platform::ProcessHeapAllocate((capacity ? capacity : 1) * sizeof(void*)))),
        mCapacity(capacity) {}
  ~PointerSet() { Platform::ProcessHeapFree(mItems); }
  PointerSet(const PointerSet&) = delete;
  PointerSet& operator=(const PointerSet&) = delete;

  bool ok() const { return mItems != nullptr; }
  bool Add(const void* p) {
    if (mCount == mCapacity) return false;
    mItems[mCount++] = p;
    return true;
  }
  size_t size() const { return mCount; }
  void Sort() { std::sort(mItems, mItems + mCount); }
  // adjacent_find only sees equal neighbours, so this is meaningful only after Sort.
  bool HasDuplicates() const {
    return std::adjacent_find(mItems, mItems + mCount) != mItems + mCount;
  }
  // Compares element by element; both sets must be sorted first.
  bool SameAs(const PointerSet& other) const {
    return mCount == other.mCount && std::equal(mItems, mItems + mCount, other.mItems);
  }

 private:
  const void** mItems;
  size_t mCapacity;
  size_t mCount = 0;
};

}  // namespace

// Walks the cores twice under one entry of the lock: first only to count free and fast chunks, so
// the sets can be sized, then again to record them. The lists are then checked against those
// records.
QO_HEAP_UNCHECKED const char* CoreHeap::Check() const {
  auto* self = const_cast<CoreHeap*>(this);
  // A heap with no lock passes unless it is marked initialised.
  if (!mLock) return mInitialised ? "initialised heap without a lock" : nullptr;
  self->Enter();
  const char* error = nullptr;
  size_t freeCount = 0, fastCount = 0, coreCount = 0;

  auto walkCores = [&](PointerSet* frees, PointerSet* fasts) QO_HEAP_UNCHECKED -> const char* {
    // The core at the list's tail is the one whose flags must show it is kept.
    HeapCore* oldest = mCores.prev;
    for (HeapCore* core = mCores.next; core != &mCores; core = core->next) {
      if (core->next->prev != core || core->prev->next != core) return "core list links broken";
      char* base = reinterpret_cast<char*>(core);
      if (reinterpret_cast<char*>(core->first) != base + kCoreHeaderSize)
        return "core's first chunk misplaced";
      // Committed bytes must cover the header, both fenceposts and one minimum chunk: with 4-byte
      // pointers 32 + 16 + 16 = 64.
      if (core->committed > core->reserved || core->committed < kCoreOverhead + kMinChunk)
        return "core committed size out of range";
      if (core->committed % mPageSize != 0) return "core committed size not in pages";
      bool first = core == oldest;
      // Releasable and trimmable must be clear exactly for the tail core and set for every other
      // one. Every core must be released at shutdown.
      if (core->releasable == first || core->trimmable == first || !core->releaseAtShutdown)
        return "core flags wrong (only the first core is kept)";
      // The last 16 committed bytes hold the two 8-byte fenceposts.
      char* end = base + core->committed - 16;
      HeapChunk* c = core->first;
      bool prevFree = false;
      if (!(c->head & kPrevInUse)) return "first chunk of a core lacks previous-in-use";
      // A chunk's own state is read from the next chunk's previous-in-use bit. prevFree carries it
      // forward, so the same bit is checked again when the next chunk is reached.
      while (reinterpret_cast<char*>(c) < end) {
        uint32_t s = c->Size();
        if (s < kMinChunk || reinterpret_cast<char*>(c) + s > end) return "chunk size out of range";
        if (c->head & kMappedBit) return "core chunk marked mapped";
        if (((c->head & kPrevInUse) != 0) == prevFree) return "previous-in-use bit disagrees";
        // The fast marking is two bits, bit 2 and bit 31; a chunk must have both or neither.
        uint32_t fast = c->head & kFastBits;
        if (fast != 0 && fast != kFastBits) return "fast-list bits not paired";
        HeapChunk* n = c->At(s);
        // A fast-list chunk leaves its successor's previous-in-use bit set. To this walk it reads
        // as in use, and it is tallied separately.
        bool isFree = !(n->head & kPrevInUse);
        if (isFree) {
          if (prevFree) return "two free chunks adjacent";
          if (fast) return "free chunk marked fast";
          if (n->prevSize != s) return "free chunk foot wrong";
          ++freeCount;
          if (frees && !frees->Add(c)) return "checker overflow";
        } else if (fast) {
          // Fast chunks up to 72 bytes pass whatever mMaxFast is. A larger one must be covered by
          // mMaxFast with its flag bit masked off.
          if (s > 72 && s > (mMaxFast & ~1u)) return "fast chunk too large";
          ++fastCount;
          if (fasts && !fasts->Add(c)) return "checker overflow";
        }
        prevFree = isFree;
        c = n;
      }
      if (reinterpret_cast<char*>(c) != end) return "chunks overrun the fenceposts";
      // Fencepost A is an 8-byte chunk whose previous-in-use bit must match the last real chunk.
      // Fencepost B is size 8 with previous-in-use set, hence head 9.
      if (c->Size() != 8 || ((c->head & kPrevInUse) != 0) == prevFree) return "fencepost A wrong";
      HeapChunk* b = c->At(8);
      if (b->prevSize != 8 || b->head != 9) return "fencepost B wrong";
      ++coreCount;
    }
    return nullptr;
  };

  error = walkCores(nullptr, nullptr);
  if (!error) {
    // The single-core midpoint must match UpdateMidpoint. For example, a top at 0x10000 of size
    // 0x2000 gives 0x11000.
    if ((coreCount >= 2) != (mMultiCore != 0))
      error = "multi-core mode disagrees with the core count";
    else if (mMultiCore && mMidpoint != 0)
      error = "midpoint set in multi-core mode";
    else if (!mMultiCore && HasTop() &&
             mMidpoint != ((reinterpret_cast<uintptr_t>(mTop) + mTop->Size() / 2) & ~uintptr_t{3}))
      error = "midpoint is not the middle of the top";
    else if (!HasTop() && mMidpoint != 0)
      error = "midpoint without a top";
  }
  // listed has one slot beyond the free count for the top chunk, added after the bins.
  PointerSet frees(freeCount), fasts(fastCount), listed(freeCount + 1), fastListed(fastCount);
  if (!error && (!frees.ok() || !fasts.ok() || !listed.ok() || !fastListed.ok()))
    error = "checker out of memory";
  if (!error) {
    // Reset so the second walk's counts and Add calls start from zero against capacities sized by
    // the first.
    freeCount = fastCount = coreCount = 0;
    error = walkCores(&frees, &fasts);
  }

  // Fast lists.
  for (int i = 0; !error && i < kFastLists; ++i) {
    // List i holds chunks of (i + 2) * 8 bytes: list 0 is 16 bytes, list 9 is 88.
    uint32_t size = static_cast<uint32_t>(i + 2) * 8;
    for (HeapChunk* c = mFast[i]; c && !error; c = c->prev) {
      if (size > (mMaxFast & ~1u))
        error = "fast list beyond maxFast in use";
      else if (c->Size() != size)
        error = "fast chunk in the wrong list";
      else if ((c->head & kFastBits) != kFastBits)
        error = "fast-listed chunk lacks its bits";
      else if (!fastListed.Add(c))
        error = "fast lists hold more chunks than are marked";
    }
  }
  // The low bit of mMaxFast is the flag PushFast sets. It must be set whenever any chunk sits on a
  // fast list.
  if (!error && fastListed.size() != 0 && !(mMaxFast & 1u))
    error = "fast flag clear with fast chunks";

  // Unsorted list and bins.
  for (int i = 1; !error && i < kBins; ++i) {
    // Bin 1 is the unsorted list. Bins 64 and up are large bins, kept in ascending size order with
    // the large-bin bit on each chunk.
    HeapChunk* bin = BinHeader(i);
    uint32_t lastSize = 0;
    size_t runs = 0;
    for (HeapChunk* c = bin->next; c != bin && !error; c = c->next) {
      if (c->next->prev != c || c->prev->next != c) {
        error = "bin list links broken";
        break;
      }
      if (c == mTop) {
        error = "top chunk in a list";
        break;
      }
      uint32_t s = c->Size();
      bool large = (c->head & kLargeBinBit) != 0;
      if (i == 1) {
        if (large) error = "unsorted chunk marked large";
      } else if (i == 127 || BinIndex(s) != i) {
        error = "chunk in the wrong bin";
      } else if (large != (i >= 64)) {
        error = "large-bin bit wrong";
      } else if (s < lastSize) {
        error = "large bin out of order";
      } else if (!BinMapBit(i)) {
        error = "bin map bit clear for a non-empty bin";
      }
      // runs counts the distinct sizes in a large bin; each run needs exactly one representative.
      if (i >= 64 && s != lastSize) ++runs;
      lastSize = s;
      if (!error && !listed.Add(c)) error = "lists hold more chunks than are free";
    }
    if (error || i < 64 || i == kBins - 1) continue;  // bin 127's size links are the bin map's
    // Representatives: the last chunk of each run, ascending from the header.
    size_t reps = 0;
    uint32_t repSize = 0;
    // The reps <= runs bound stops a cycle in the nextSize links from looping forever.
    HeapChunk* rep = bin->nextSize;
    HeapChunk* before = bin;
    for (; rep != bin && reps <= runs; rep = rep->nextSize) {
      if (rep->prevSizeRep != before) {
        error = "representative links broken";
        break;
      }
      if (reps && rep->Size() <= repSize) {
        error = "representatives out of order";
        break;
      }
      if (rep->next != bin && rep->next->Size() == rep->Size()) {
        error = "representative not last of its run";
        break;
      }
      repSize = rep->Size();
      before = rep;
      ++reps;
    }
    // The header's prevSizeRep must close the chain at the largest representative.
    if (!error && (reps != runs || bin->prevSizeRep != before))
      error = "representatives list incomplete";
  }

  if (!error && HasTop()) {
    // The top is in no list and links to itself. Adding it to listed requires the walk to have
    // found it free.
    if (mTop->next != mTop || mTop->prev != mTop)
      error = "top not self-linked";
    else if (!listed.Add(mTop))
      error = "top chunk is not free";
  }
  if (!error) {
    frees.Sort();
    listed.Sort();
    fasts.Sort();
    fastListed.Sort();
    // After sorting, every free chunk must be listed exactly once, and the fast lists must hold
    // exactly the chunks marked fast.
    if (listed.HasDuplicates())
      error = "a chunk is in two lists";
    else if (!frees.SameAs(listed))
      error = "free chunks and listed chunks differ";
    else if (fastListed.HasDuplicates() || !fasts.SameAs(fastListed))
      error = "fast chunks and fast lists differ";
  }

  // Mapped blocks.
  if (!error) {
    int32_t count = 0;
    uint32_t bytes = 0;
    // Each trailer's prevSize is its chunk's size, so the chunk starts that many bytes before it.
    // A block's bytes count the chunk plus its trailer.
    for (HeapChunk* t = MappedList()->next; t != MappedList(); t = t->next) {
      if (t->next->prev != t || t->head != (kTrailerSize | kMappedBit | kPrevInUse)) {
        error = "mapped trailer broken";
        break;
      }
      HeapChunk* c = t->Before(t->prevSize);
      if (c->prevSize != 0 || c->Size() != t->prevSize || !(c->head & kMappedBit)) {
        error = "mapped chunk header broken";
        break;
      }
      ++count;
      bytes += t->prevSize + kTrailerSize;
    }
    if (!error && (count != mMappedCount || bytes != mMappedBytes)) error = "mapped counters wrong";
  }
  // Every failure sets error and falls through, so the lock is always left here.
  self->Leave();
  return error;
}

}  // namespace Qo
