// In AddressSanitizer builds the heap tells the sanitizer what it hands out: each kind of
// memory fault in a block of the shared heap stops the program with the sanitizer's
// report, and freed blocks wait in a quarantine before the heap reuses them.
#include "memory/heap_sanitizer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "memory/core_heap.h"
#include "memory/shared_alloc.h"
#include "memory/shared_heap.h"

#if QO_HEAP_ASAN
#include <sanitizer/asan_interface.h>

namespace Qo {
namespace {

char* Allocate(uint32_t size) {
  return static_cast<char*>(SharedAllocate(size, "test", 0, 0, __FILE__, __LINE__));
}

// Keeps the compiler from dropping an access whose value nobody uses.
void Touch(const volatile char* p) {
  (void)*p;
}

std::string Named(const char* what, const void* p) {
  char text[96];
  std::snprintf(text, sizeof text, "%s 0x%0*llx", what, static_cast<int>(sizeof p * 2),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return text;
}

TEST(HeapSanitizerDeathTest, UseAfterFree) {
  char* p = Allocate(40);
  ASSERT_NE(p, nullptr);
  SharedFree(p);
  EXPECT_DEATH(Touch(p), "heap-use-after-free");
  EXPECT_DEATH(Touch(p + 39), "heap-use-after-free");
}

// Without a quarantine the next blocks of that size would be made of the freed one, and
// a stale pointer into it would read them unseen.
TEST(HeapSanitizerDeathTest, UseAfterLaterAllocations) {
  if (ThreadCachesOn()) GTEST_SKIP() << "a thread's cache hands its freed blocks out again at once";
  char* p = Allocate(40);
  ASSERT_NE(p, nullptr);
  SharedFree(p);
  std::vector<char*> later;
  for (uint32_t size : {40u, 40u, 24u, 48u, 300u, 40u})
    for (int i = 0; i < 50; ++i) later.push_back(Allocate(size));
  for (char* q : later) EXPECT_NE(q, p);
  EXPECT_DEATH(Touch(p + 8), "heap-use-after-free");
  for (char* q : later) SharedFree(q);
}

// Past the requested size, not just past the chunk (13 bytes lie in a chunk of 24), and
// before the block; a mapped block too.
TEST(HeapSanitizerDeathTest, OutsideTheRequestedBytes) {
  struct {
    uint32_t size;
    int at;
  } cases[] = {{13, 13}, {13, -1}, {1, 1}, {0, 0}, {1000, 1000}, {200000, 200000}};
  for (auto c : cases) {
    char* p = Allocate(c.size);
    ASSERT_NE(p, nullptr);
    if (c.size) {
      p[0] = 1;
      p[c.size - 1] = 1;
    }
    EXPECT_DEATH(p[c.at] = 1, "heap-buffer-overflow") << c.size << " " << c.at;
    SharedFree(p);
  }
}

// Twice while the first free waits in the quarantine, and twice after it went back to
// the heap (a fast list, a merged free chunk). A mapped block goes back at once and its
// memory with it: a second free of it is a free of memory the heap does not hold.
TEST(HeapSanitizerDeathTest, DoubleFree) {
  for (uint32_t size : {40u, 1000u, 200000u}) {
    for (bool flushed : {false, true}) {
      if (flushed && size == 200000) continue;
      char* guard = Allocate(8);
      char* p = Allocate(size);
      ASSERT_NE(p, nullptr);
      SharedFree(p);
      if (flushed) SharedHeap()->FlushQuarantine();
      EXPECT_DEATH(SharedFree(p), Named(size == 200000 ? "free of" : "double free of", p))
          << size << " " << flushed;
      SharedFree(guard);
    }
  }
  char* p = Allocate(40);
  SharedFree(p);
  EXPECT_DEATH(SharedFree(p), "heap-use-after-free");  // the sanitizer's own report follows
}

int gGlobal[4];

TEST(HeapSanitizerDeathTest, PointerTheHeapNeverHandedOut) {
  char* block = Allocate(100);
  char* mapped = Allocate(200000);
  int local[4] = {};
  void* other = std::malloc(32);
  void* foreign[] = {local, gGlobal, other, block + 1, block + 16, mapped + 4096};
  for (void* p : foreign)
    EXPECT_DEATH(SharedFree(p), Named("free of", p) + ", which is not a block in use");
  std::free(other);
  SharedFree(block);
  SharedFree(mapped);
}

// The quarantine holds a few MiB: a freed block is not handed out again while later
// frees have not passed that much, then it is.
TEST(HeapQuarantine, FreedBlocksWaitThenComeBack) {
  CoreHeap heap(nullptr, 0, true, false, nullptr, nullptr);
  void* p = heap.AllocateLocked(24, 0);
  std::vector<void*> large;
  for (int i = 0; i < 80; ++i) large.push_back(heap.AllocateLocked(65536, 0));
  heap.FreeLocked(p);
  void* other = heap.AllocateLocked(24, 0);
  EXPECT_NE(other, p);
  EXPECT_STREQ(heap.Check(), nullptr);
  for (void* q : large) heap.FreeLocked(q);  // 5 MiB pass the block
  EXPECT_EQ(heap.AllocateLocked(24, 0), p);
  EXPECT_STREQ(heap.Check(), nullptr);
  heap.FreeLocked(p);
  heap.FreeLocked(other);
  heap.FlushQuarantine();
  EXPECT_STREQ(heap.Check(), nullptr);
}

// A mapped block's counts fall when it is freed, as without the sanitizer.
TEST(HeapQuarantine, MappedBlocksGoBackAtOnce) {
  CoreHeap heap(nullptr, 0, true, false, nullptr, nullptr);
  void* p = heap.AllocateLocked(200000, kAllocMapped);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(heap.MappedCount(), 1);
  heap.FreeLocked(p);
  EXPECT_EQ(heap.MappedCount(), 0);
  EXPECT_EQ(heap.MappedBytes(), 0u);
}

// A module built without these marks shares the heap: it makes and frees blocks and
// leaves the shadow as it was. What it leaves is put back by hand here; this module's
// frees among its blocks are the valid frees they are.
TEST(HeapSanitizerPeer, FreesAmongBlocksOfAModuleWithoutMarksInAddressableBytes) {
  CoreHeap heap(nullptr, 0, true, false, nullptr, nullptr);
  // It frees a block this module made and makes a small one there: the header of the
  // block this module makes next lies in bytes that are still addressable.
  char* x = static_cast<char*>(heap.AllocateLocked(200, 0));
  void* guard = heap.AllocateLocked(100, 0);
  heap.FreeLocked(x);
  heap.FlushQuarantine();
  char* theirs = static_cast<char*>(heap.AllocateLocked(28, 0));
  ASSERT_EQ(theirs, x);
  __asan_unpoison_memory_region(x, 200);
  char* ours = static_cast<char*>(heap.AllocateLocked(28, 0));
  ASSERT_TRUE(ours > x && ours < x + 200);
  heap.FreeLocked(ours);
  heap.FreeLocked(theirs);
  heap.FreeLocked(guard);
  heap.FlushQuarantine();
  EXPECT_STREQ(heap.Check(), nullptr);
}

TEST(HeapSanitizerPeer, FreesAmongBlocksOfAModuleWithoutMarksInFreedBytes) {
  CoreHeap heap(nullptr, 0, true, false, nullptr, nullptr);
  // This module freed a block and it went back; the other one makes blocks inside it,
  // whose bytes keep this module's freed marks.
  char* y = static_cast<char*>(heap.AllocateLocked(200, 0));
  void* guard2 = heap.AllocateLocked(100, 0);
  const uint32_t span = HeapChunk::FromUser(y)->Size();
  heap.FreeLocked(y);
  heap.FlushQuarantine();
  char* a = static_cast<char*>(heap.AllocateLocked(28, 0));
  char* b = static_cast<char*>(heap.AllocateLocked(28, 0));
  ASSERT_TRUE(a >= y && b > y && b < y + 200)
      << static_cast<void*>(y) << " " << static_cast<void*>(a) << " " << static_cast<void*>(b);
  HeapShadow::MarkFreed(y, span);
  HeapShadow::MarkReleased(y);
  heap.FreeLocked(b);
  EXPECT_STREQ(heap.Check(), nullptr);
  // A real second free is still one.
  EXPECT_DEATH(heap.FreeLocked(b), Named("double free of", b));
  heap.FreeLocked(a);
  heap.FreeLocked(guard2);
  heap.FlushQuarantine();
  EXPECT_STREQ(heap.Check(), nullptr);
}

}  // namespace
}  // namespace Qo

#endif
