#include "memory/core_heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "platform/test_support.h"

namespace Qo {
namespace {

constexpr uint32_t kMin = CoreHeap::kMinChunk;
constexpr uint32_t kMiB = 1u << 20;

HeapChunk* ChunkOf(void* p) {
  return HeapChunk::FromUser(p);
}
// Reads a field of the heap's bookkeeping in its chunks, which sanitizer builds keep
// callers out of.
template <typename T>
QO_HEAP_UNCHECKED T Peek(const T& field) {
  HeapShadow::Unreported unreported;
  return field;
}
uintptr_t Addr(const void* p) {
  return reinterpret_cast<uintptr_t>(p);
}
int CoreCount(const CoreHeap& heap) {
  int n = 0;
  for (HeapCore* c = heap.FirstCore(); c; c = heap.NextCore(c)) ++n;
  return n;
}

class CoreHeapTest : public ::testing::Test {
 protected:
  void TearDown() override { Platform::MemSetRefusalHook(nullptr); }
  void* Alloc(uint32_t n, uint32_t flags = 0) {
    void* p = heap.Allocate(n, flags);
    EXPECT_STREQ(heap.Check(), nullptr);
    return p;
  }
  void Free(void* p) {
    heap.Free(p);
    EXPECT_STREQ(heap.Check(), nullptr);
  }
  CoreHeap heap{nullptr, 0, true, false, nullptr, nullptr};
};

TEST(CoreHeapSizes, PaddedSizesAndBinIndices) {
  struct {
    uint32_t request, padded;
  } pads[] = {{0, kMin},      {12, std::max(16u, kMin)}, {13, std::max(24u, kMin)},
              {1000, 1008},   {0x3FFFFFF4, 0x3FFFFFF8},  {0x3FFFFFF5, 0},
              {0xFFFFFFFF, 0}};
  for (auto c : pads) EXPECT_EQ(CoreHeap::PaddedSize(c.request), c.padded) << c.request;

  struct {
    uint32_t size;
    int bin;
  } bins[] = {{16, 2},       {504, 63},     {512, 64},     {2104, 88},       {2112, 95},
              {10751, 111},  {10752, 112},  {40960, 120},  {65528, 120},     {163839, 123},
              {163840, 124}, {786424, 126}, {786432, 126}, {0x3FFFFFF8, 126}};
  for (auto c : bins) EXPECT_EQ(CoreHeap::BinIndex(c.size), c.bin) << c.size;
}

TEST_F(CoreHeapTest, FirstAllocationReservesOneCoreAndCommitsFourMiB) {
  EXPECT_FALSE(heap.HasTop());
  void* p = Alloc(4);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Addr(p) % 8, 0u);
  EXPECT_EQ(ChunkOf(p)->Size(), kMin);
  HeapCore* core = heap.FirstCore();
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(heap.NextCore(core), nullptr);
  EXPECT_EQ(core->reserved, 16 * kMiB);
  EXPECT_EQ(core->committed, 4 * kMiB);
  EXPECT_FALSE(core->releasable);
  EXPECT_FALSE(core->trimmable);
  EXPECT_EQ(core->first, ChunkOf(p));
  EXPECT_EQ(heap.Top()->Size(), 4 * kMiB - CoreHeap::kCoreOverhead - kMin);
  EXPECT_FALSE(heap.MultiCore());
  EXPECT_NE(heap.Midpoint(), 0u);
  EXPECT_EQ(Platform::MemQuery(core), Platform::MemState::kCommitted);
  EXPECT_EQ(Platform::MemQuery(reinterpret_cast<char*>(core) + 4 * kMiB),
            Platform::MemState::kReserved);
  std::memset(p, 0xAB, 4);
  heap.Shutdown();
  EXPECT_EQ(Platform::MemQuery(core), Platform::MemState::kFree);
  EXPECT_FALSE(heap.HasLock());
}

TEST_F(CoreHeapTest, FastListsAreLifoAndConsolidatedByLargeRequests) {
  void* p = Alloc(0);
  Free(p);
  EXPECT_EQ(heap.FastHead(kMin), ChunkOf(p));
  EXPECT_TRUE(heap.FastFlag());
  EXPECT_EQ(Alloc(1), p);
  EXPECT_EQ(Peek(ChunkOf(p)->head) & kFastBits, 0u);

  // Three adjacent 24-byte chunks, a guard keeping them off the top.
  void* a = Alloc(20);
  void* b = Alloc(20);
  void* c = Alloc(20);
  Alloc(20);
  Free(a);
  Free(b);
  Free(c);
  EXPECT_TRUE(heap.FastFlag());
  void* big = Alloc(600);
  ASSERT_NE(big, nullptr);
  EXPECT_FALSE(heap.FastFlag());
  if (kMin == 16) {
    EXPECT_EQ(heap.FastHead(24), nullptr);
    // The three merged into one 72-byte chunk, sorted into its small bin.
    HeapChunk* merged = heap.BinHeader(9)->next;
    EXPECT_EQ(merged, ChunkOf(a));
    EXPECT_EQ(merged->Size(), 72u);
  }
}

// The per-thread caches take blocks in batches and give them back in chains: every block
// of a batch holds its whole request apart from the others, and a chain given back merges
// at once, so the heap is left as it was found.
TEST_F(CoreHeapTest, BatchesAndChainsLeaveTheHeapAsFound) {
  Alloc(1);  // the first core
  const uint32_t topBefore = heap.Top()->Size();
  for (uint32_t size : {8u, 20u, 100u, 500u, 1000u, 1028u}) {  // room for the link
    for (uint32_t n : {1u, 2u, 7u, 32u}) {
      SCOPED_TRACE(testing::Message() << size << " bytes x " << n);
      void* out[32];
      ASSERT_EQ(heap.AllocateBatchLocked(size, out, n), n);
      for (uint32_t i = 0; i < n; ++i) {
        EXPECT_GE(Peek(ChunkOf(out[i])->head) & kSizeMask, CoreHeap::PaddedSize(size));
        std::memset(out[i], static_cast<int>(i + 1), size);
      }
      for (uint32_t i = 0; i < n; ++i)
        EXPECT_EQ(std::count(static_cast<uint8_t*>(out[i]), static_cast<uint8_t*>(out[i]) + size,
                             static_cast<uint8_t>(i + 1)),
                  static_cast<std::ptrdiff_t>(size));
      ASSERT_STREQ(heap.Check(), nullptr);
      for (uint32_t i = 0; i + 1 < n; ++i) *static_cast<void**>(out[i]) = out[i + 1];
      *static_cast<void**>(out[n - 1]) = nullptr;
      heap.FreeChainLocked(out[0]);
      ASSERT_STREQ(heap.Check(), nullptr);
      if (!QO_HEAP_ASAN && !QO_HEAP_MEMCHECK) {  // there, blocks wait in a quarantine
        EXPECT_EQ(heap.Top()->Size(), topBefore);
      }
    }
  }
}

// A batch cuts its blocks from one chunk only where the heap holds one free: in a full
// core whose free space is holes of the blocks' size, it takes the holes, as single
// requests would, and no new core.
TEST_F(CoreHeapTest, BatchesTakeNoNewMemoryWhileTheirSizeIsFree) {
  HeapCore* core = nullptr;
  do {
    ASSERT_NE(heap.Allocate(100000, 0), nullptr);
    core = heap.FirstCore();
  } while (core->committed < core->reserved || heap.Top()->Size() >= 100000 + kMin);
  std::vector<void*> small;
  while (heap.Top()->Size() >= 208 + kMin) small.push_back(heap.Allocate(204, 0));
  for (size_t i = small.size() - 20; i < small.size(); i += 2) heap.Free(small[i]);
  heap.FlushQuarantine();
  void* out[4];
  EXPECT_EQ(heap.AllocateBatchLocked(204, out, 4), 4u);
  EXPECT_EQ(CoreCount(heap), 1);
  EXPECT_FALSE(heap.MultiCore());
  EXPECT_STREQ(heap.Check(), nullptr);
}

TEST_F(CoreHeapTest, UnsortedExactFitEndsTheSearch) {
  void* b = Alloc(300);
  Alloc(0);
  void* a = Alloc(996);  // a 1000-byte chunk
  Alloc(0);
  void* c = Alloc(2000);
  Alloc(0);
  ASSERT_EQ(ChunkOf(a)->Size(), 1000u);
  Free(b);
  Free(a);
  Free(c);
  EXPECT_EQ(Alloc(996), a);
  // The chunk before it was sorted into its bin; the one after it still waits.
  EXPECT_EQ(heap.BinHeader(CoreHeap::BinIndex(ChunkOf(b)->Size()))->next, ChunkOf(b));
  EXPECT_EQ(heap.BinHeader(1)->next, ChunkOf(c));
}

TEST_F(CoreHeapTest, SmallRequestSplitsTheLastRemainder) {
  void* a = Alloc(200);
  Alloc(0);
  Free(a);
  void* x = Alloc(100);  // sorted into bin, taken by the bin-map scan, rest kept as remainder
  EXPECT_EQ(x, a);
  HeapChunk* rest = heap.LastRemainder();
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(heap.BinHeader(1)->next, rest);
  void* y = Alloc(40);
  EXPECT_EQ(ChunkOf(y), rest);
  EXPECT_EQ(heap.LastRemainder(), ChunkOf(y)->Next());
}

TEST_F(CoreHeapTest, LargeBinsKeepSizeOrderAndRepresentatives) {
  void* guards[4];
  void* a = Alloc(596);
  guards[0] = Alloc(0);
  void* b = Alloc(596);
  guards[1] = Alloc(0);
  void* c = Alloc(628);
  guards[2] = Alloc(0);
  void* d = Alloc(580);
  guards[3] = Alloc(0);
  (void)guards;
  Free(a);
  Free(b);
  Free(c);
  Alloc(5000);  // sorts the unsorted list without taking from it
  const int bin = CoreHeap::BinIndex(600);
  ASSERT_EQ(bin, CoreHeap::BinIndex(632));
  HeapChunk* h = heap.BinHeader(bin);
  EXPECT_EQ(h->next, ChunkOf(a));
  EXPECT_EQ(Peek(h->next->next), ChunkOf(b));
  EXPECT_EQ(Peek(Peek(h->next->next)->next), ChunkOf(c));
  EXPECT_EQ(h->nextSize, ChunkOf(b));  // the last of the 600s represents them
  EXPECT_EQ(Peek(ChunkOf(b)->nextSize), ChunkOf(c));
  EXPECT_EQ(h->prevSizeRep, ChunkOf(c));

  Free(d);  // smaller than every chunk of the bin: goes first
  Alloc(5000);
  EXPECT_EQ(h->next, ChunkOf(d));
  EXPECT_EQ(h->nextSize, ChunkOf(d));

  // Best fit by representative: a 600 request takes the 600-run's representative.
  EXPECT_EQ(Alloc(596), b);
  EXPECT_EQ(Peek(ChunkOf(d)->nextSize), ChunkOf(a));
  EXPECT_EQ(Alloc(596), a);
  EXPECT_EQ(Peek(ChunkOf(d)->nextSize), ChunkOf(c));
}

TEST_F(CoreHeapTest, MidpointSeparatesHighAndLowRequests) {
  Alloc(0);
  HeapChunk* top = heap.Top();
  uintptr_t topEnd = Addr(top) + top->Size();
  uintptr_t mid = heap.Midpoint();
  EXPECT_EQ(mid, (Addr(top) + top->Size() / 2) & ~uintptr_t{3});

  void* h1 = Alloc(100000, kAllocHigh);
  EXPECT_EQ(heap.Top(), top);  // a high carve keeps the top's start
  EXPECT_EQ(Addr(ChunkOf(h1)) + ChunkOf(h1)->Size(), topEnd);
  EXPECT_GE(Addr(ChunkOf(h1)), heap.Midpoint());
  void* h2 = Alloc(100, kAllocHigh);
  Free(h1);  // waits above the midpoint

  // Use up the top from below so that only h1's chunk could serve a low request.
  uint32_t rest = heap.Top()->Size() - 2 * kMin - 8;
  void* low = Alloc(rest);
  ASSERT_NE(low, nullptr);
  EXPECT_LT(Addr(ChunkOf(low)), mid);
  uint32_t committed = heap.FirstCore()->committed;
  void* again = Alloc(100000);  // low, nothing acceptable below: served from the high side
  EXPECT_EQ(again, h1);
  EXPECT_EQ(heap.FirstCore()->committed, committed);
  EXPECT_EQ(CoreCount(heap), 1);
  (void)h2;
}

TEST_F(CoreHeapTest, MappedBlocksFromTheThreshold) {
  void* m = Alloc(131061);  // pads to 131072
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(CoreCount(heap), 0);
  EXPECT_EQ(heap.MappedCount(), 1);
  uint32_t expected = (131061 + CoreHeap::kTrailerSize + 15 + 4095) / 4096 * 4096;
  EXPECT_EQ(heap.MappedBytes(), expected);
  std::memset(m, 0x5A, 131061);
  void* forced = Alloc(10, kAllocMapped);
  EXPECT_EQ(heap.MappedCount(), 2);
  Free(m);
  Free(forced);
  EXPECT_EQ(heap.MappedCount(), 0);
  EXPECT_EQ(heap.MappedBytes(), 0u);
  EXPECT_EQ(Platform::MemQuery(m), Platform::MemState::kFree);

  void* notMapped = Alloc(131060);  // a chunk of 131064 bytes: from a core
  ASSERT_NE(notMapped, nullptr);
  EXPECT_EQ(heap.MappedCount(), 0);
  EXPECT_EQ(CoreCount(heap), 1);
}

TEST_F(CoreHeapTest, RequestsBeyondTheLargestChunkGiveNull) {
  for (uint32_t flags : {0u, kAllocMapped, kAllocHigh, kAllocTopFirst}) {
    EXPECT_EQ(Alloc(0x3FFFFFF8, flags), nullptr);
    EXPECT_EQ(Alloc(0x7FFFFFFF, flags), nullptr);
    EXPECT_EQ(Alloc(0xFFFFFFFF, flags), nullptr);
  }
  EXPECT_EQ(heap.MappedCount(), 0);
}

// Cores grow in place first; the second core switches the heap to multi-core mode for
// good, and only later cores are trimmed, in 2 MiB units.
TEST_F(CoreHeapTest, CoresGrowThenMultiplyThenTrim) {
  std::vector<void*> blocks;
  while (CoreCount(heap) < 2) {
    void* p = heap.Allocate(100000, 0);
    ASSERT_NE(p, nullptr);
    blocks.push_back(p);
    HeapCore* first = heap.FirstCore();
    if (CoreCount(heap) == 1) {
      EXPECT_EQ(first->committed % (4 * kMiB), 0u);
      EXPECT_NE(heap.Midpoint(), 0u);
    }
  }
  ASSERT_STREQ(heap.Check(), nullptr);
  EXPECT_TRUE(heap.MultiCore());
  EXPECT_EQ(heap.Midpoint(), 0u);
  HeapCore* second = heap.FirstCore();
  HeapCore* first = heap.NextCore(second);
  EXPECT_EQ(first->committed, first->reserved);
  EXPECT_TRUE(second->releasable && second->trimmable);

  // Fill the second core past one commit step, then free it all.
  std::vector<void*> later;
  while (second->committed < 8 * kMiB) later.push_back(heap.Allocate(100000, 0));
  uint32_t before = second->committed;
  for (void* p : later) heap.Free(p);
  ASSERT_STREQ(heap.Check(), nullptr);
  EXPECT_LT(second->committed, before);
  EXPECT_EQ((before - second->committed) % (2 * kMiB), 0u);
  EXPECT_GT(heap.Top()->Size(), 65536u + 64);
  EXPECT_EQ(Platform::MemQuery(reinterpret_cast<char*>(second) + second->committed),
            Platform::MemState::kReserved);

  // The first core is never trimmed.
  uint32_t firstCommitted = first->committed;
  for (void* p : blocks) heap.Free(p);
  ASSERT_STREQ(heap.Check(), nullptr);
  EXPECT_EQ(first->committed, firstCommitted);
  EXPECT_EQ(heap.Midpoint(), 0u);
}

TEST_F(CoreHeapTest, RefusedCommitMarksTheCoreFull) {
  Alloc(0);
  HeapCore* first = heap.FirstCore();
  Platform::MemSetRefusalHook(
      [](Platform::MemOp op, size_t) { return op == Platform::MemOp::kCommit; });
  std::vector<void*> blocks;
  while (CoreCount(heap) < 2) {
    void* p = Alloc(100000);
    ASSERT_NE(p, nullptr);
    blocks.push_back(p);
  }
  EXPECT_EQ(first->reserved, first->committed);  // never grown again
  HeapCore* second = heap.FirstCore();
  EXPECT_EQ(second->reserved, second->committed);  // made by one reserve-and-commit
  Platform::MemSetRefusalHook(nullptr);
  for (void* p : blocks) Free(p);
}

TEST_F(CoreHeapTest, RefusedMemoryGivesNull) {
  Platform::MemSetRefusalHook([](Platform::MemOp, size_t) { return true; });
  EXPECT_EQ(Alloc(0), nullptr);
  EXPECT_EQ(Alloc(200000), nullptr);
  EXPECT_EQ(Alloc(8, kAllocMapped), nullptr);
  EXPECT_EQ(CoreCount(heap), 0);
  EXPECT_EQ(heap.MappedCount(), 0);
  Platform::MemSetRefusalHook(nullptr);
  EXPECT_NE(Alloc(0), nullptr);
}

TEST_F(CoreHeapTest, ShutdownGivesEverythingBack) {
  void* small = Alloc(10);
  void* mapped = Alloc(500000);
  Free(small);
  HeapCore* core = heap.FirstCore();
  ASSERT_NE(core, nullptr);
  EXPECT_TRUE(heap.Shutdown());
  EXPECT_EQ(Platform::MemQuery(core), Platform::MemState::kFree);
  EXPECT_EQ(Platform::MemQuery(mapped), Platform::MemState::kFree);
  EXPECT_EQ(heap.MappedCount(), 0);
  EXPECT_FALSE(heap.HasTop());
  EXPECT_FALSE(heap.HasLock());
  EXPECT_EQ(heap.AllocateLocked(8, 0), nullptr);
}

// A long run against a model of the live blocks: random sizes weighted toward small,
// high and low requests, contents written and verified, the checker after each step.
TEST_F(CoreHeapTest, RandomisedRunAgainstModel) {
  struct Block {
    uint32_t size;
    uint8_t seed;
  };
  std::map<uintptr_t, Block> live;
  std::mt19937 rng(12345);
  auto pickSize = [&]() -> uint32_t {
    uint32_t r = rng() % 100;
    if (r < 60) return rng() % 65;
    if (r < 85) return rng() % 1024;
    if (r < 97) return rng() % 65536;
    return rng() % (kMiB + 1);
  };
  auto fill = [](void* p, uint32_t n, uint8_t seed) {
    auto* b = static_cast<uint8_t*>(p);
    for (uint32_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  };
  auto verify = [](const void* p, uint32_t n, uint8_t seed) {
    auto* b = static_cast<const uint8_t*>(p);
    for (uint32_t i = 0; i < n; ++i)
      if (b[i] != static_cast<uint8_t>(seed + i * 7)) return false;
    return true;
  };
  auto release = [&](std::map<uintptr_t, Block>::iterator it) {
    ASSERT_TRUE(verify(reinterpret_cast<void*>(it->first), it->second.size, it->second.seed));
    heap.Free(reinterpret_cast<void*>(it->first));
    live.erase(it);
  };
  for (int step = 0; step < 4000; ++step) {
    bool allocate = live.empty() || rng() % 100 < (live.size() < 300 ? 60 : 40);
    if (allocate) {
      uint32_t size = pickSize();
      uint32_t flags = rng() % 5 == 0 ? kAllocHigh : 0;
      if (rng() % 50 == 0) flags |= kAllocTopFirst;
      void* p = heap.Allocate(size, flags);
      ASSERT_NE(p, nullptr) << size;
      uintptr_t at = Addr(p);
      ASSERT_EQ(at % 8, 0u);
      auto next = live.lower_bound(at);
      ASSERT_TRUE(next == live.end() || next->first >= at + size) << "overlaps a live block";
      if (next != live.begin()) {
        auto prev = std::prev(next);
        ASSERT_LE(prev->first + prev->second.size, at) << "overlaps a live block";
      }
      auto seed = static_cast<uint8_t>(rng());
      fill(p, size, seed);
      live[at] = {size, seed};
    } else {
      auto it = live.begin();
      std::advance(it, rng() % live.size());
      release(it);
    }
    const char* error = heap.Check();
    ASSERT_STREQ(error, nullptr) << "after step " << step;
  }
  while (!live.empty()) release(live.begin());
  ASSERT_STREQ(heap.Check(), nullptr);
  EXPECT_EQ(heap.MappedCount(), 0);
}

// Four threads allocating and freeing, blocks handed between threads.
TEST(CoreHeapThreads, StressAcrossThreads) {
  CoreHeap heap(nullptr, 0, true, false, nullptr, nullptr);
  std::mutex poolLock;
  std::vector<std::pair<void*, uint32_t>> pool;
  std::atomic<bool> failed{false};
  auto worker = [&](unsigned seed) {
    std::mt19937 rng(seed);
    for (int i = 0; i < 3000 && !failed; ++i) {
      uint32_t size = rng() % 8 == 0 ? rng() % 200000 : rng() % 256;
      auto* p = static_cast<uint8_t*>(heap.AllocateLocked(size, rng() % 4 == 0 ? kAllocHigh : 0));
      if (!p) {
        failed = true;
        break;
      }
      std::memset(p, static_cast<int>(size & 0xFF), size);
      std::pair<void*, uint32_t> victim{nullptr, 0};
      {
        std::lock_guard<std::mutex> hold(poolLock);
        pool.emplace_back(p, size);
        if (pool.size() > 64 || rng() % 2) {
          size_t k = rng() % pool.size();
          victim = pool[k];
          pool[k] = pool.back();
          pool.pop_back();
        }
      }
      if (victim.first) {
        auto* b = static_cast<uint8_t*>(victim.first);
        for (uint32_t k = 0; k < victim.second; ++k)
          if (b[k] != static_cast<uint8_t>(victim.second & 0xFF)) failed = true;
        heap.FreeLocked(victim.first);
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 4; ++t) threads.emplace_back(worker, 100 + t);
  for (auto& t : threads) t.join();
  EXPECT_FALSE(failed);
  EXPECT_STREQ(heap.Check(), nullptr);
  for (auto& [p, n] : pool) heap.FreeLocked(p);
  EXPECT_STREQ(heap.Check(), nullptr);
  EXPECT_EQ(heap.LockDepth(), 0);
}

// The uncontended lock and fast-list paths under contention: threads hammer the same
// fast lists, and a block handed to two threads at once would show a foreign pattern.
TEST(CoreHeapThreads, FastListsStayExclusiveUnderContention) {
  CoreHeap heap(nullptr, 0, true, false, nullptr, nullptr);
  std::atomic<bool> failed{false};
  auto worker = [&](uint8_t tag) {
    std::vector<uint8_t*> held;
    for (int i = 0; i < 4000 && !failed; ++i) {
      uint32_t size = 8 + (i % 8) * 8;
      auto* p = static_cast<uint8_t*>(heap.AllocateLocked(size, 0));
      if (!p) {
        failed = true;
        break;
      }
      std::memset(p, tag, size);
      held.push_back(p);
      if (held.size() == 8 || i % 3 == 0) {
        for (uint8_t* b : held) {
          for (uint32_t k = 0; k < 8; ++k)
            if (b[k] != tag) failed = true;
          heap.FreeLocked(b);
        }
        held.clear();
      }
    }
    for (uint8_t* b : held) heap.FreeLocked(b);
  };
  std::vector<std::thread> threads;
  for (uint8_t t = 1; t <= 4; ++t) threads.emplace_back(worker, t);
  for (auto& t : threads) t.join();
  EXPECT_FALSE(failed);
  EXPECT_STREQ(heap.Check(), nullptr);
  EXPECT_EQ(heap.LockDepth(), 0);
}

}  // namespace
}  // namespace Qo
