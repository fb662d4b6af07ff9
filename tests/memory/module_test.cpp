// Two modules in one process: this program and a separately built module, each with its
// own copy of the libraries, share one heap record and one registry root.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "memory/shared_alloc.h"
#include "memory/shared_heap.h"
#include "memory/single_mgr.h"
#include "support/gate.h"
#include "support/heap_usage.h"

namespace Qo {
namespace {

struct Module {
  explicit Module(const char* path) : handle(Platform::ModuleLoad(path)) {}
  Platform::ModuleHandle handle;
  template <typename F>
  F Fn(const char* name) {
    return reinterpret_cast<F>(Platform::ModuleSymbol(handle, name));
  }
  void* (*allocate)(uint32_t) = Fn<void* (*)(uint32_t)>("ModuleAllocate");
  void (*free)(void*) = Fn<void (*)(void*)>("ModuleFree");
  bool (*acquire)() = Fn<bool (*)()>("ModuleAcquire");
  void (*release)() = Fn<void (*)()>("ModuleRelease");
  void* (*heap)() = Fn<void* (*)()>("ModuleHeap");
  void* (*root)() = Fn<void* (*)()>("ModuleRoot");
  int32_t (*refs)() = Fn<int32_t (*)()>("ModuleRefs");
  void* (*lookup)(uint32_t) = Fn<void* (*)(uint32_t)>("ModuleLookup");
  bool (*releaseEntry)(void*) = Fn<bool (*)(void*)>("ModuleReleaseEntry");
  void (*detach)() = Fn<void (*)()>("ModuleDetach");
  uint32_t (*cachedBlocks)() = Fn<uint32_t (*)()>("ModuleCachedBlocks");
};

// Allocates and frees through the module: its cache on this thread fills.
void FillModuleCache(Module& mod) {
  std::vector<void*> blocks;
  for (int i = 0; i < 400; ++i) blocks.push_back(mod.allocate(8 + (i % 31) * 8));
  for (void* p : blocks) mod.free(p);
}

bool VariableSet() {
  char name[64], text[32];
  SingleMgr::BuildName(name);
  return Platform::EnvGet(name, text, sizeof text) != 0;
}

TEST(TwoModules, ShareOneHeapAndRegistry) {
  Module mod(QO_HEAP_MODULE);
  ASSERT_NE(mod.handle, nullptr);
  ASSERT_NE(mod.releaseEntry, nullptr);

  // A record this build cannot use makes the other module's acquisition fail too.
  static SharedHeapBlock bad;
  bad.magic = 4;
  SingletonHeader* held = SingleMgr::Get(kSharedHeapId, [] { return static_cast<void*>(&bad); });
  ASSERT_EQ(held, &bad.header);
  EXPECT_FALSE(mod.acquire());
  EXPECT_EQ(mod.allocate(8), nullptr);
  EXPECT_EQ(bad.header.refCount.load(), 1u);
  EXPECT_TRUE(SingleMgr::Release(held));
  SingleMgr::Detach();
  mod.detach();
  EXPECT_FALSE(VariableSet());

  ASSERT_TRUE(AcquireSharedHeap());
  ASSERT_TRUE(mod.acquire());
  EXPECT_EQ(mod.heap(), SharedHeap());
  EXPECT_EQ(mod.root(), SingleMgr::Root());
  EXPECT_EQ(SingleMgr::Root()->refCount.load(), 2u);
  EXPECT_EQ(SharedHeapEntry()->header.refCount.load(), 2u);

  // Memory crosses modules both ways.
  void* fromModule = mod.allocate(100);
  void* fromProgram = SharedAllocate(5000, "program", 0, 0, __FILE__, __LINE__);
  ASSERT_NE(fromModule, nullptr);
  ASSERT_NE(fromProgram, nullptr);
  SharedFree(fromModule);
  mod.free(fromProgram);
  EXPECT_STREQ(SharedHeap()->Check(), nullptr);

  // Singletons too.
  static struct {
    SingletonHeader header;
    int value;
  } object;
  SingletonHeader* mine = SingleMgr::Get(77, [] { return static_cast<void*>(&object); });
  EXPECT_EQ(mod.lookup(77), mine);
  EXPECT_EQ(mine->refCount.load(), 2u);
  EXPECT_FALSE(mod.releaseEntry(mine));
  EXPECT_EQ(mod.refs(), 2);

  // The module lets go first (its heap reference, then its attachment): the record and
  // the published root stay for the program.
  mod.release();
  EXPECT_EQ(mod.refs(), 1);
  mod.detach();
  EXPECT_EQ(mod.refs(), 0);
  EXPECT_EQ(mod.root(), nullptr);
  EXPECT_TRUE(VariableSet());
  EXPECT_EQ(SingleMgr::Root()->refCount.load(), 1u);
  EXPECT_EQ(SharedHeapEntry()->header.refCount.load(), 1u);
  void* still = SharedAllocate(10, "program", 0, 0, __FILE__, __LINE__);
  EXPECT_NE(still, nullptr);

  // Coming back, the module finds the same root and heap, not a second pair: a block
  // the program allocated before can be freed there.
  ASSERT_TRUE(mod.acquire());
  EXPECT_EQ(mod.root(), SingleMgr::Root());
  EXPECT_EQ(mod.heap(), SharedHeap());
  mod.free(still);
  EXPECT_STREQ(SharedHeap()->Check(), nullptr);
  mod.release();
  mod.detach();

  EXPECT_TRUE(SingleMgr::Release(mine));
  ReleaseSharedHeap();  // the last reference: the heap is destroyed
  SingleMgr::Detach();  // and with the last attachment the root and its variable
  EXPECT_EQ(SingleMgr::Root(), nullptr);
  EXPECT_EQ(SingleMgr::ModuleRefs(), 0);
  EXPECT_FALSE(VariableSet());
  Platform::ModuleFree(mod.handle);
}

// The module unloads while another thread's cache of it is full (and this thread's):
// what those caches held is back in the heap, and the thread ends after the module went.
TEST(TwoModules, UnloadGivesBackEveryThreadsCacheOfTheModule) {
  ASSERT_TRUE(AcquireSharedHeap());
  const uint64_t before = QoTest::SharedHeapBytesInUse();
  auto* mod = new Module(QO_HEAP_MODULE);
  ASSERT_NE(mod->handle, nullptr);
  ASSERT_TRUE(mod->acquire());
  QoTest::Gate filled, unloaded;
  std::thread other([&] {
    FillModuleCache(*mod);
    filled.Open();
    unloaded.Wait();
  });
  filled.Wait();
  FillModuleCache(*mod);
  if (ThreadCachesOn()) {
    EXPECT_GT(mod->cachedBlocks(), 0u);
    EXPECT_GT(QoTest::SharedHeapBytesInUse(), before);  // cached blocks are in use
  }
  // Its registry references go first, as its exit functions would drop them; its heap and
  // caches stay as they are until the unload.
  EXPECT_FALSE(mod->releaseEntry(SharedHeapEntry()));
  mod->detach();
  Platform::ModuleFree(mod->handle);
  delete mod;
  EXPECT_EQ(QoTest::SharedHeapBytesInUse(), before);
  unloaded.Open();
  other.join();
  EXPECT_STREQ(SharedHeap()->Check(), nullptr);
  ReleaseSharedHeap();
  SingleMgr::Detach();
  EXPECT_EQ(SingleMgr::Root(), nullptr);
}

// A module built with the start-up sequence holds the heap and its registry attachment
// from its load to its unload; the process keeps the heap the module built.
TEST(TwoModules, StartupStaticsHoldTheHeapWhileLoaded) {
  Module mod(QO_GUARDED_MODULE);
  ASSERT_NE(mod.handle, nullptr);
  auto guardOwns = mod.Fn<bool (*)()>("ModuleGuardOwns");
  ASSERT_NE(guardOwns, nullptr);
  EXPECT_TRUE(guardOwns());
  // Its attachment, its heap, the timer frequencies it published, six diagnostics records.
  EXPECT_EQ(mod.refs(), 9);
  EXPECT_TRUE(VariableSet());
  ASSERT_NE(mod.heap(), nullptr);

  ASSERT_TRUE(AcquireSharedHeap());
  EXPECT_EQ(SharedHeap(), mod.heap());
  EXPECT_EQ(SharedHeapEntry()->header.refCount.load(), 2u);
  EXPECT_EQ(SingleMgr::Root()->refCount.load(), 2u);
  void* fromModule = mod.allocate(300);
  ASSERT_NE(fromModule, nullptr);

  // The unload runs the module's exit functions: detach, then release the heap.
  Platform::ModuleFree(mod.handle);
  EXPECT_EQ(SharedHeapEntry()->header.refCount.load(), 1u);
  EXPECT_EQ(SingleMgr::Root()->refCount.load(), 1u);
  EXPECT_TRUE(VariableSet());
  SharedFree(fromModule);
  void* still = SharedAllocate(70000, "program", 0, 0, __FILE__, __LINE__);
  ASSERT_NE(still, nullptr);
  SharedFree(still);
  EXPECT_STREQ(SharedHeap()->Check(), nullptr);

  ReleaseSharedHeap();
  SingleMgr::Detach();
  EXPECT_EQ(SingleMgr::Root(), nullptr);
  EXPECT_EQ(SingleMgr::ModuleRefs(), 0);
  EXPECT_FALSE(VariableSet());
}

}  // namespace
}  // namespace Qo
