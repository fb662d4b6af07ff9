// The registry and the allocator entry points in one module. The tests run in order and
// each leaves the process without a registry root, as a fresh process has.
#include "memory/single_mgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "memory/shared_alloc.h"
#include "memory/shared_heap.h"
#include "platform/test_support.h"

namespace Qo {
namespace {

struct TestObject {
  SingletonHeader header;
  int value;
};

int gFactoryCalls = 0;
TestObject gObjects[8];

void* MakeObject() {
  return &gObjects[gFactoryCalls++ % 8];
}
void* MakeNothing() {
  return nullptr;
}

uintptr_t PublishedRoot() {
  char name[64];
  SingleMgr::BuildName(name);
  char text[32];
  if (Platform::EnvGet(name, text, sizeof text) == 0) return 0;
  return static_cast<uintptr_t>(std::strtoull(text, nullptr, 16));
}

bool StampPublished() {
  char name[64], text[32];
  SingleMgr::BuildStampName(name);
  return Platform::EnvGet(name, text, sizeof text) != 0;
}

void ExpectDetached() {
  EXPECT_EQ(SingleMgr::Root(), nullptr);
  EXPECT_EQ(SingleMgr::ModuleRefs(), 0);
  EXPECT_EQ(PublishedRoot(), 0u);
  EXPECT_FALSE(StampPublished());
}

TEST(SingleMgr, NameCarriesTheProcessId) {
  char name[64];
  SingleMgr::BuildName(name);
  char expected[64];
  std::snprintf(expected, sizeof expected, "SingleMgrMutex%08x",
                static_cast<unsigned>(Platform::CurrentProcessId()));
  EXPECT_STREQ(name, expected);
}

TEST(SingleMgr, GetSharesOneObjectAndReleaseUnlinksTheLast) {
  ExpectDetached();
  gFactoryCalls = 0;
  SingletonHeader* first = SingleMgr::Get(0x1234, MakeObject);
  ASSERT_EQ(first, &gObjects[0].header);
  EXPECT_EQ(gFactoryCalls, 1);
  EXPECT_EQ(first->id, 0x1234u);
  EXPECT_EQ(first->refCount.load(), 1u);
  SingleMgrRoot* root = SingleMgr::Root();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(PublishedRoot(), reinterpret_cast<uintptr_t>(root));
  EXPECT_EQ(root->refCount.load(), 1u);
  EXPECT_EQ(SingleMgr::ModuleRefs(), 2);

  EXPECT_TRUE(SingleMgr::Attach());  // already attached: nothing changes
  EXPECT_EQ(SingleMgr::ModuleRefs(), 2);
  EXPECT_EQ(root->refCount.load(), 1u);

  EXPECT_EQ(SingleMgr::Get(0x1234, MakeObject), first);
  EXPECT_EQ(gFactoryCalls, 1);
  EXPECT_EQ(first->refCount.load(), 2u);
  EXPECT_EQ(SingleMgr::ModuleRefs(), 3);

  EXPECT_EQ(SingleMgr::Get(0x9999, nullptr), nullptr);
  EXPECT_EQ(SingleMgr::Get(0x7777, MakeNothing), nullptr);
  EXPECT_EQ(SingleMgr::ModuleRefs(), 3);
  EXPECT_EQ(root->next, first);
  EXPECT_EQ(first->next, reinterpret_cast<SingletonHeader*>(root));

  EXPECT_FALSE(SingleMgr::Release(first));
  EXPECT_TRUE(SingleMgr::Release(first));
  EXPECT_EQ(root->next, reinterpret_cast<SingletonHeader*>(root));
  EXPECT_EQ(SingleMgr::ModuleRefs(), 1);
  SingleMgr::Detach();
  ExpectDetached();
}

// What an earlier program with this process id left in the environment: an address
// vouched for by another program's stamp, or one that is not readable memory here.
// Using it would write to memory that means nothing in this program; a fresh root
// replaces it. The readable address is a root as such a program would leave it; the
// unreadable one lies in address space reserved and never committed.
TEST(SingleMgr, AnAddressInheritedFromAnotherProgramIsReplaced) {
  static SingleMgrRoot earlier;
  earlier.next = earlier.prev = reinterpret_cast<SingletonHeader*>(&earlier);
  Platform::LockInit(&earlier.lock, 10);
  void* gone = Platform::MemReserve(1 << 16);
  ASSERT_NE(gone, nullptr);
  auto hex = [](uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return std::string(text);
  };
  const std::string readable = hex(reinterpret_cast<uintptr_t>(&earlier));
  const std::string unreadable = hex(reinterpret_cast<uintptr_t>(gone));
  const std::string mine = hex(Platform::CurrentProcessImageStamp());
  const struct {
    std::string address;
    std::string stamp;  // empty: none published
  } cases[] = {
      {readable, "1:" + readable},            // another program's stamp for this address
      {unreadable, ""},                       // no stamp, nothing mapped there
      {unreadable, "1:41414140"},             // a stamp for another address
      {unreadable, mine + ":" + unreadable},  // this program's stamp, yet nothing there
  };
  ASSERT_NE(Platform::CurrentProcessImageStamp(), 0u);
  char name[64], stampName[64];
  SingleMgr::BuildName(name);
  SingleMgr::BuildStampName(stampName);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address + " " + c.stamp);
    ExpectDetached();
    ASSERT_TRUE(Platform::EnvSet(name, c.address.c_str()));
    if (!c.stamp.empty()) {
      ASSERT_TRUE(Platform::EnvSet(stampName, c.stamp.c_str()));
    }
    ASSERT_TRUE(SingleMgr::Attach());
    SingleMgrRoot* root = SingleMgr::Root();
    ASSERT_NE(std::strtoull(c.address.c_str(), nullptr, 16), reinterpret_cast<uintptr_t>(root));
    EXPECT_EQ(PublishedRoot(), reinterpret_cast<uintptr_t>(root));
    EXPECT_EQ(root->refCount.load(), 1u);
    const int calls = gFactoryCalls;
    SingletonHeader* entry = SingleMgr::Get(0x4242, MakeObject);
    EXPECT_EQ(gFactoryCalls, calls + 1);  // a registry of its own, empty
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(SingleMgr::Release(entry));
    SingleMgr::Detach();
    ExpectDetached();
  }
  Platform::MemRelease(gone, 1 << 16);
  Platform::LockDestroy(&earlier.lock);
}

#if !defined(_WIN32)
// exec keeps the process id, the environment and the start time: the program that an
// exec puts in the place of one that published a root must not take up its address.
// The stand-in publishes a root and a heap, then runs itself again by exec; the new
// program must build a root and a heap of its own (it reports failures as exit codes).
TEST(SingleMgr, AnExecDoesNotCarryTheRootOver) {
  const char* args[] = {"publish-and-exec"};
  Platform::ProcessHandle child = Platform::ProcessStart(QO_REGISTRY_EXEC, args, 1);
  ASSERT_NE(child, nullptr);
  int32_t code = -100;
  EXPECT_EQ(Platform::ProcessWait(child, 120000, &code), Platform::WaitResult::kObtained);
  EXPECT_EQ(code, 0);
  Platform::ProcessClose(child);
}
#endif

// Threads of one module that look up at the same moment attach the module once.
TEST(SingleMgr, ThreadsAttachingAtOnceShareOneAttachment) {
  constexpr int kThreads = 4;
  for (int round = 0; round < 20; ++round) {
    ExpectDetached();
    std::atomic<int> ready{0};
    SingletonHeader* found[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) {
        }
        found[t] = SingleMgr::Get(0x5151, MakeObject);
      });
    for (auto& thread : threads) thread.join();
    ASSERT_NE(found[0], nullptr);
    for (auto* entry : found) EXPECT_EQ(entry, found[0]);
    ASSERT_NE(SingleMgr::Root(), nullptr);
    EXPECT_EQ(SingleMgr::Root()->refCount.load(), 1u);
    EXPECT_EQ(SingleMgr::ModuleRefs(), kThreads + 1);
    for (auto* entry : found) SingleMgr::Release(entry);
    SingleMgr::Detach();
    ExpectDetached();
  }
}

TEST(SharedHeap, RecordWithWrongMagicOrFlagIsRefused) {
  static SharedHeapBlock bad;
  for (int variant = 0; variant < 2; ++variant) {
    bad.magic = variant == 0 ? 1 : kSharedHeapMagic;
    bad.flag = variant == 0 ? 0 : 1;
    SingletonHeader* held = SingleMgr::Get(kSharedHeapId, [] { return static_cast<void*>(&bad); });
    ASSERT_EQ(held, &bad.header);
    EXPECT_FALSE(AcquireSharedHeap());
    EXPECT_EQ(SharedHeap(), nullptr);
    EXPECT_EQ(SharedHeapEntry(), nullptr);
    EXPECT_EQ(bad.header.refCount.load(), 1u);  // this module's extra reference is gone
    EXPECT_EQ(SharedAllocate(16, "test", 0, 0, __FILE__, __LINE__), nullptr);
    char notFromTheHeap[16];
    SharedFree(notFromTheHeap);  // no heap: ignored
    EXPECT_TRUE(SingleMgr::Release(held));
    EXPECT_EQ(SingleMgr::ModuleRefs(), 1);  // the attachment the first lookup made
    SingleMgr::Detach();
    ExpectDetached();
  }
}

// The order of start-up and exit: the heap's lookup attaches first, six more singletons
// follow, and the heap's release at the very end destroys the root.
TEST(SharedHeap, StartupAndExitOrder) {
  SharedFree(nullptr);
  ASSERT_TRUE(AcquireSharedHeap());
  EXPECT_EQ(SingleMgr::ModuleRefs(), 2);
  EXPECT_TRUE(SingleMgr::Attach());
  EXPECT_EQ(SingleMgr::ModuleRefs(), 2);
  CoreHeap* heap = SharedHeap();
  ASSERT_NE(heap, nullptr);
  EXPECT_STREQ(heap->Name(), "Shared");
  EXPECT_EQ(reinterpret_cast<char*>(heap) - reinterpret_cast<char*>(SharedHeapEntry()),
            static_cast<ptrdiff_t>(offsetof(SharedHeapBlock, heap)));
  EXPECT_FALSE(heap->HasTop());  // the first core waits for the first allocation

  const uint32_t ids[] = {15615573u, 2450108056u, 4003759587u, 245663238u, 194460365u, 194459706u};
  SingletonHeader* entries[6];
  for (int i = 0; i < 6; ++i) entries[i] = SingleMgr::Get(ids[i], MakeObject);
  EXPECT_EQ(SingleMgr::ModuleRefs(), 8);

  void* a = SharedAllocate(0, "test", 0, 0, __FILE__, __LINE__);
  void* b = SharedAllocate(0, "test", 0, 0, __FILE__, __LINE__);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);  // no byte of either is the caller's: sanitizer builds report any access
  void* high = SharedAllocate(100, "test", kAllocHigh, 0, __FILE__, __LINE__);
  EXPECT_GE(reinterpret_cast<uintptr_t>(high), heap->Midpoint());
  SharedFree(a);
  SharedFree(b);
  SharedFree(high);
  EXPECT_STREQ(heap->Check(), nullptr);

  for (auto* e : entries) EXPECT_TRUE(SingleMgr::Release(e));
  EXPECT_EQ(SingleMgr::ModuleRefs(), 2);
  SingleMgr::Detach();
  EXPECT_EQ(SingleMgr::ModuleRefs(), 1);
  EXPECT_EQ(SingleMgr::Root()->refCount.load(), 1u);
  ReleaseSharedHeap();
  ExpectDetached();
  EXPECT_EQ(SharedHeap(), nullptr);
  EXPECT_NE(SharedAllocate(8, "after", 0, 0, __FILE__, __LINE__), nullptr);  // a new heap
  ReleaseSharedHeap();
  SingleMgr::Detach();
  ExpectDetached();
}

TEST(SharedHeap, GuardOwnsOnlyWhatItAcquired) {
  {
    SharedHeapGuard guard;
    EXPECT_TRUE(guard.Owns());
    EXPECT_NE(SharedHeapEntry(), nullptr);
  }
  SingleMgr::Detach();
  ExpectDetached();

  void* p = SharedAllocate(10, "lazy", 0, 0, __FILE__, __LINE__);  // acquires lazily
  ASSERT_NE(p, nullptr);
  {
    SharedHeapGuard guard;
    EXPECT_FALSE(guard.Owns());
  }
  EXPECT_NE(SharedHeapEntry(), nullptr);  // the module's reference was not dropped
  SharedFree(p);
  ReleaseSharedHeap();
  SingleMgr::Detach();
  ExpectDetached();
}

}  // namespace
}  // namespace Qo
