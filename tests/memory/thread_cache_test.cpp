// The per-thread caches in front of the shared heap: blocks cross threads in both
// directions while the caches are full, and what a cache holds goes back to the heap when
// its thread ends, when the heap is trimmed or runs out, and before the heap is released.
// With QO_HEAP_CACHE=0 the same tests check that blocks still cross and come back.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "memory/shared_alloc.h"
#include "memory/shared_heap.h"
#include "support/gate.h"
#include "support/heap_usage.h"

namespace Qo {
namespace {

void* Allocate(uint32_t n, int32_t flags = 0) {
  return SharedAllocate(n, "test", flags, 0, __FILE__, __LINE__);
}

// Sizes the caches keep, and two they leave to the heap.
constexpr uint32_t kSizes[] = {0, 1, 8, 13, 24, 40, 64, 100, 200, 256, 300, 4000};

struct Block {
  uint8_t* p;
  uint32_t size;
  uint8_t fill;
};

// Blocks of every size, each filled with a value of its own.
std::vector<Block> AllocateBlocks(int perSize, uint8_t firstFill) {
  std::vector<Block> blocks;
  uint8_t fill = firstFill;
  for (int i = 0; i < perSize; ++i)
    for (uint32_t n : kSizes) {
      auto* p = static_cast<uint8_t*>(Allocate(n));
      if (p) std::memset(p, fill, n);
      blocks.push_back({p, n, fill++});
    }
  return blocks;
}

// Every block still holds its value: no two blocks share bytes.
bool Intact(const std::vector<Block>& blocks) {
  for (const Block& b : blocks) {
    if (!b.p) return false;
    for (uint32_t i = 0; i < b.size; ++i)
      if (b.p[i] != b.fill) return false;
  }
  return true;
}

void FreeBlocks(const std::vector<Block>& blocks) {
  for (const Block& b : blocks) SharedFree(b.p);
}

// Fills the calling thread's cache with blocks of every size it keeps.
void FillCache() {
  FreeBlocks(AllocateBlocks(40, 0));
}

class ThreadCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(AcquireSharedHeap());
    baseline_ = QoTest::SharedHeapBytesInUse();
  }
  // Everything came back and the heap is sound.
  void TearDown() override {
    EXPECT_EQ(QoTest::SharedHeapBytesInUse(), baseline_);
    if (SharedHeap()) {
      EXPECT_STREQ(SharedHeap()->Check(), nullptr);
    }
  }
  uint64_t baseline_ = 0;
};

TEST_F(ThreadCacheTest, BlocksCrossThreadsBothWaysWhileCachesAreFull) {
  FillCache();
  std::vector<Block> mine = AllocateBlocks(8, 0);
  std::vector<Block> theirs;
  QoTest::Gate handedOver, freed;
  std::thread other([&] {
    FillCache();
    theirs = AllocateBlocks(8, 128);
    handedOver.Open();
    freed.Wait();
    // Blocks of the main thread, freed here into this thread's cache, come out whole.
    std::vector<Block> again = AllocateBlocks(8, 64);
    EXPECT_TRUE(Intact(again));
    FreeBlocks(again);
  });
  handedOver.Wait();
  EXPECT_TRUE(Intact(mine));
  EXPECT_TRUE(Intact(theirs));
  FreeBlocks(theirs);  // into this thread's cache, while the other's is full
  std::vector<Block> again = AllocateBlocks(8, 32);
  EXPECT_TRUE(Intact(again));
  EXPECT_TRUE(Intact(mine));
  // The other thread frees the main thread's blocks.
  std::thread freer([&] { FreeBlocks(mine); });
  freer.join();
  freed.Open();
  other.join();
  EXPECT_TRUE(Intact(again));
  FreeBlocks(again);
}

TEST_F(ThreadCacheTest, ThreadEndGivesTheCacheBack) {
  const ThreadCacheUse before = ThreadCachesHeld();
  ThreadCacheUse during;
  std::thread worker([&] {
    FillCache();
    during = ThreadCachesHeld();
  });
  worker.join();
  if (ThreadCachesOn()) {
    EXPECT_EQ(during.caches, before.caches + 1);
    EXPECT_GT(during.blocks, before.blocks);
  }
  // The ended thread's cache is gone; what it held is free in the heap (see TearDown,
  // which empties only the caches of threads still running).
  const ThreadCacheUse after = ThreadCachesHeld();
  EXPECT_EQ(after.caches, before.caches);
  EXPECT_EQ(after.blocks, before.blocks);
}

TEST_F(ThreadCacheTest, TrimAndFailedAllocationEmptyTheCaches) {
  QoTest::Gate filled, trimmed, looked;
  ThreadCacheUse afterLook;
  std::thread other([&] {
    FillCache();
    filled.Open();
    trimmed.Wait();
    SharedFree(Allocate(5000));  // its next visit to the heap empties its cache
    afterLook = ThreadCachesHeld();
    looked.Open();
  });
  filled.Wait();
  FillCache();
  if (ThreadCachesOn()) {
    EXPECT_GT(ThreadCachesHeld().blocks, 0u);
  }
  TrimSharedHeap(0);
  const uint32_t mineAfterTrim = ThreadCachesHeld().blocks;  // the other's, still full
  trimmed.Open();
  looked.Wait();
  // The trim emptied this thread's cache at once and left the other's to its owner, who
  // emptied it on its next visit to the heap.
  if (ThreadCachesOn()) {
    EXPECT_GT(mineAfterTrim, 0u);
  }
  EXPECT_EQ(afterLook.blocks, 0u);
  other.join();

  // A request no heap can serve: this thread's cache is emptied before the one retry.
  FillCache();
  EXPECT_EQ(Allocate(0x3FFFFFF0u), nullptr);
  EXPECT_EQ(ThreadCachesHeld().blocks, 0u);
}

// The last release of the heap gives back what every thread's cache held before the heap
// goes; a thread still running then finds a new heap.
TEST_F(ThreadCacheTest, ReleaseEmptiesEveryCacheFirst) {
  QoTest::Gate filled, released, done;
  std::thread other([&] {
    FillCache();
    filled.Open();
    released.Wait();
    FillCache();  // on the heap made after the release
    done.Open();
  });
  filled.Wait();
  FillCache();
  if (ThreadCachesOn()) {
    EXPECT_GT(ThreadCachesHeld().blocks, 0u);
  }
  ReleaseSharedHeap();
  EXPECT_EQ(SharedHeap(), nullptr);  // the last reference: shut down
  EXPECT_EQ(ThreadCachesHeld().blocks, 0u);
  released.Open();
  done.Wait();
  other.join();
  ASSERT_TRUE(AcquireSharedHeap());
  baseline_ = QoTest::SharedHeapBytesInUse();
}

// A refill of the largest list may bring a chunk a little over its size (a rest too small
// to split stays with the chunk): such a block has no list and goes back to the heap.
TEST_F(ThreadCacheTest, RefillBlocksBeyondTheLargestListGoToTheHeap) {
  void* a = Allocate(1032);  // 1040-byte chunks, kept apart
  void* apart = Allocate(3000);
  void* b = Allocate(1032);
  void* more = Allocate(3000);
  SharedFree(a);
  SharedFree(b);
  QoTest::SharedHeapBytesInUse();  // empties the caches and the quarantine
  std::thread([] {
    void* p = Allocate(1024);  // a fresh cache refills the 1032-byte list
    EXPECT_NE(p, nullptr);
    SharedFree(p);
  }).join();
  SharedFree(apart);
  SharedFree(more);
}

// Above 128 bytes several chunk sizes share a list: whichever chunk the list hands out
// holds the whole request.
TEST_F(ThreadCacheTest, SharedListsServeEveryRequestInFull) {
  for (uint32_t n = 1; n <= 1024; ++n) {
    std::vector<void*> spread;
    for (uint32_t extra : {0u, 7u, 15u, 31u, 63u}) spread.push_back(Allocate(n + extra));
    for (void* p : spread) SharedFree(p);  // chunks of n bytes and larger wait in the lists
    std::vector<Block> blocks;
    for (uint8_t fill = 1; fill <= 6; ++fill) {
      auto* p = static_cast<uint8_t*>(Allocate(n));
      ASSERT_NE(p, nullptr);
      std::memset(p, fill, n);
      blocks.push_back({p, n, fill});
    }
    EXPECT_TRUE(Intact(blocks)) << n;
    FreeBlocks(blocks);
  }
  EXPECT_STREQ(SharedHeap()->Check(), nullptr);
}

// In a heap of one core a low request never gets a chunk at or above the midpoint while a
// low one is free: a refill that had to take chunks from the high side keeps none.
TEST_F(ThreadCacheTest, RefillsKeepNoChunkFromTheHighSide) {
  ReleaseSharedHeap();  // a fresh heap
  ASSERT_TRUE(AcquireSharedHeap());
  baseline_ = QoTest::SharedHeapBytesInUse();
  CoreHeap* heap = SharedHeap();
  std::vector<void*> low = {Allocate(100000)};  // the first core
  void* high[5];
  for (void*& h : high) h = Allocate(200, kAllocHigh);
  while (heap->Top()->Size() > 200000) low.push_back(Allocate(100000));
  low.push_back(Allocate(heap->Top()->Size() - 108));  // the top nearly gone
  ASSERT_FALSE(heap->MultiCore());
  SharedFree(high[1]);  // two free high chunks between blocks in use
  SharedFree(high[3]);
  QoTest::SharedHeapBytesInUse();
  void* first = nullptr;
  void* second = nullptr;
  QoTest::Gate tookFirst, lowFreed;
  std::thread worker([&] {
    first = Allocate(200);  // nothing low fits: from the high side, as the heap does
    tookFirst.Open();
    lowFreed.Wait();
    second = Allocate(200);
  });
  tookFirst.Wait();
  SharedFree(low[1]);  // a low chunk, away from the top
  heap->FlushQuarantine();
  lowFreed.Open();
  worker.join();
  EXPECT_LT(reinterpret_cast<uintptr_t>(second), heap->Midpoint());
  for (void* p : {first, second, high[0], high[2], high[4]}) SharedFree(p);
  low.erase(low.begin() + 1);
  for (void* p : low) SharedFree(p);
}

}  // namespace
}  // namespace Qo
