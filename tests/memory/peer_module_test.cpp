// A module built apart from this code shares the registry root and the heap with it. The
// peer below knows none of this code's headers: it has plain structs at the published
// offsets of the shared objects (checked against the figures on 32-bit builds) and
// takes their locks with the system's critical-section calls, as such a module would.
// Each object is made once by the peer and once by this module, and each lock is held
// once by either side while the other must wait.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "memory/shared_alloc.h"
#include "memory/shared_heap.h"
#include "memory/single_mgr.h"
#include "platform/platform.h"
#include "platform/test_support.h"

namespace peer {

constexpr bool k32 = sizeof(void*) == 4;

// The system's critical section: 24 bytes on 32-bit builds, 40 on 64-bit.
struct CriticalSection {
  alignas(void*) unsigned char bytes[k32 ? 24 : 40];
};
Qo::Platform::LockStorage* Cs(CriticalSection* cs) {
  return reinterpret_cast<Qo::Platform::LockStorage*>(cs);
}
#if defined(_WIN32)
// Its fields as the system publishes them: the peer checks that the heap's lock is the
// system's section, since both sides enter it through the same calls here and an owner
// word of this code's own in the same storage would pass every wait below.
struct SystemSection {
  void* debugInfo;
  int32_t lockCount;
  int32_t recursionCount;
  void* owningThread;
  void* lockSemaphore;
  uintptr_t spinCount;
};
static_assert(sizeof(SystemSection) == sizeof(CriticalSection));
// The owner's nested entries as the system counts them, -2 when the owner field
// disagrees; -1 where the lock is the platform's own stand-in and has no such fields.
int32_t SystemDepth(CriticalSection* cs) {
  auto* system = reinterpret_cast<SystemSection*>(cs);
  const bool owned = system->owningThread != nullptr;
  return owned == (system->recursionCount != 0) ? system->recursionCount : -2;
}
#else
int32_t SystemDepth(CriticalSection*) {
  return -1;
}
#endif

struct Header {
  Header* next;
  Header* prev;
  uint32_t id;
  uint32_t refCount;
};

struct Root {
  Header* next;
  Header* prev;
  uint32_t refCount;
  CriticalSection lock;
};

struct Record {
  Header header;
  uint32_t magic;
  uint8_t flag;
  uint8_t padding[3];
};
constexpr uint32_t kHeapId = 0xee9b7413u;

struct Chunk {
  uint32_t prevSize;
  uint32_t head;
  Chunk* next;
  Chunk* prev;
  Chunk* nextSize;
  Chunk* prevSizeRep;
};
// Bin headers, trailers and the mapped list's sentinel: a chunk without its size links.
struct Link {
  uint32_t prevSize;
  uint32_t head;
  void* next;
  void* prev;
};
// A bin header's size links fall on the next header's first two words; 8-byte pointers
// do not fit there, so 64-bit builds give each header a whole chunk.
using BinHeader = std::conditional_t<k32, Link, Chunk>;

struct Core {
  void* first;
  uint32_t committed;
  uint32_t reserved;
  uint8_t flags[4];  // unused, releasable, release at shut-down, trimmable
  void* callback;
  void* context;
  Core* next;
  Core* prev;
};

struct Heap {
  uint8_t initialised;
  uint32_t maxFast;
  Chunk* fast[10];
  BinHeader bins[128];
  uint32_t binMap[4];
  Chunk* top;
  Chunk* lastRemainder;
  Core cores;
  void* midpoint;
  uint8_t multiCore;
  uint32_t mappedThreshold;
  int32_t mappedMax;
  uint32_t trimThreshold;
  uint32_t topPad;
  uint32_t pageSize;
  uint32_t mappedPageSize;
  uint32_t coreReserveMin;
  uint32_t coreCommitStep;
  uint8_t mayGrow;
  uint8_t freeToUnsorted;
  int32_t mappedCount;
  uint32_t mappedBytes;
  Link mapped;
  CriticalSection* lock;
  CriticalSection section;
  int32_t recursion;
  const char* name;
};

// The heap follows the record's fields (at 24 on 32-bit builds), in a block of 2360 bytes.
constexpr size_t kHeapOffset = sizeof(Record);
constexpr size_t kRecordSize = k32 ? 2360 : sizeof(Record) + sizeof(Heap);

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(kHeapOffset == 24);
static_assert(sizeof(Header) == 16 && offsetof(Header, refCount) == 12);
static_assert(offsetof(Root, lock) == 12 && sizeof(Root) == 36);
static_assert(offsetof(Record, magic) == 16 && offsetof(Record, flag) == 20);
static_assert(sizeof(Core) == 32 && sizeof(BinHeader) == 16);
static_assert(offsetof(Heap, fast) == 8 && offsetof(Heap, bins) == 48);
static_assert(offsetof(Heap, binMap) == 2096 && offsetof(Heap, top) == 2112);
static_assert(offsetof(Heap, lastRemainder) == 2116 && offsetof(Heap, cores) == 2120);
static_assert(offsetof(Heap, midpoint) == 2152 && offsetof(Heap, multiCore) == 2156);
static_assert(offsetof(Heap, mappedThreshold) == 2160 && offsetof(Heap, mayGrow) == 2192);
static_assert(offsetof(Heap, mappedCount) == 2196 && offsetof(Heap, mappedBytes) == 2200);
static_assert(offsetof(Heap, mapped) == 2204 && offsetof(Heap, lock) == 2220);
static_assert(offsetof(Heap, section) == 2224 && offsetof(Heap, recursion) == 2248);
static_assert(offsetof(Heap, name) == 2252 && sizeof(Heap) == 2256);
#endif
static_assert(kHeapOffset + sizeof(Heap) <= kRecordSize);

uint32_t AtomicAdd(uint32_t* value, int32_t delta) {
  return std::atomic_ref<uint32_t>(*value).fetch_add(static_cast<uint32_t>(delta)) + delta;
}

void VariableName(char (&name)[64]) {
  std::snprintf(name, sizeof name, "SingleMgrMutex%08x",
                static_cast<unsigned>(Qo::Platform::CurrentProcessId()));
}

// Attaches the way such a module does: under the named mutex, the published root or a
// new one made and published.
Root* Attach() {
  char name[64];
  VariableName(name);
  Qo::Platform::SysMutex mutex = Qo::Platform::SysMutexCreate(name);
  if (!mutex) return nullptr;
  Qo::Platform::SysMutexWait(mutex, Qo::Platform::kWaitInfinite);
  Root* root = nullptr;
  char text[32];
  if (Qo::Platform::EnvGet(name, text, sizeof text) != 0 && text[0]) {
    root = reinterpret_cast<Root*>(static_cast<uintptr_t>(std::strtoull(text, nullptr, 16)));
  } else if (auto* block = static_cast<char*>(Qo::Platform::ProcessHeapAllocate(k32 ? 55 : 87))) {
    root = reinterpret_cast<Root*>((reinterpret_cast<uintptr_t>(block) + 19) & ~uintptr_t{15});
    reinterpret_cast<void**>(root)[-1] = block;
    root->next = root->prev = reinterpret_cast<Header*>(root);
    Qo::Platform::LockInit(Cs(&root->lock), 10);
    root->refCount = 0;
    std::snprintf(text, sizeof text, "%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(root)));
    Qo::Platform::EnvSet(name, text);
  }
  if (root) AtomicAdd(&root->refCount, 1);
  Qo::Platform::SysMutexRelease(mutex);
  Qo::Platform::SysMutexClose(mutex);
  return root;
}

void Detach(Root* root) {
  if (AtomicAdd(&root->refCount, -1) != 0) return;
  char name[64];
  VariableName(name);
  Qo::Platform::EnvSet(name, nullptr);
  Qo::Platform::LockDestroy(Cs(&root->lock));
  Qo::Platform::ProcessHeapFree(reinterpret_cast<void**>(root)[-1]);
}

Header* Find(Root* root, uint32_t id) {
  Header* found = nullptr;
  Qo::Platform::LockEnter(Cs(&root->lock));
  for (Header* e = root->next; e != reinterpret_cast<Header*>(root); e = e->next)
    if (e->id == id) {
      found = e;
      break;
    }
  Qo::Platform::LockLeave(Cs(&root->lock));
  return found;
}

void Register(Root* root, Header* entry, uint32_t id) {
  Qo::Platform::LockEnter(Cs(&root->lock));
  entry->id = id;
  entry->refCount = 1;
  entry->next = root->next;
  entry->prev = reinterpret_cast<Header*>(root);
  root->next->prev = entry;
  root->next = entry;
  Qo::Platform::LockLeave(Cs(&root->lock));
}

Heap* HeapOf(Header* entry) {
  return reinterpret_cast<Heap*>(reinterpret_cast<char*>(entry) + kHeapOffset);
}
Chunk* Bin(Heap* heap, int i) {
  return reinterpret_cast<Chunk*>(reinterpret_cast<char*>(heap) + offsetof(Heap, bins) +
                                  i * sizeof(BinHeader));
}
Chunk* ChunkOf(void* p) {
  return reinterpret_cast<Chunk*>(static_cast<char*>(p) - 8);
}

// Such a module is built without the address sanitizer: it reads the heap's chunk
// headers and links as plain memory, where this build's heap keeps checked code out.
#if defined(__SANITIZE_ADDRESS__)
#define PEER_UNCHECKED __attribute__((no_sanitize("address")))
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PEER_UNCHECKED __attribute__((no_sanitize("address")))
#endif
#endif
#ifndef PEER_UNCHECKED
#define PEER_UNCHECKED
#endif
template <typename T>
PEER_UNCHECKED T Read(const T& field) {
  Qo::HeapShadow::Unreported unreported;  // memcheck builds: the heap's own bytes
  return field;
}

void Enter(Heap* heap) {
  Qo::Platform::LockEnter(Cs(heap->lock));
  ++heap->recursion;
}
void Leave(Heap* heap) {
  --heap->recursion;
  Qo::Platform::LockLeave(Cs(heap->lock));
}

// The fast lists as such a module works them: a request that pads to a fast size pops
// its list, and a free of a fast-sized chunk below the midpoint (or with none) is a push.
// Its own bytes and the heap's are plain memory to it (see Read).
PEER_UNCHECKED void* FastAllocate(Heap* heap, uint32_t request) {
  Qo::HeapShadow::Unreported unreported;
  uint32_t nb = (request + 11) & ~7u;
  if (nb < (k32 ? 16u : 32u)) nb = k32 ? 16u : 32u;
  void* result = nullptr;
  Enter(heap);
  if (nb <= (heap->maxFast & ~1u))
    if (Chunk* c = heap->fast[nb / 8 - 2]) {
      heap->fast[nb / 8 - 2] = c->prev;
      c->head &= ~0x80000004u;
      result = reinterpret_cast<char*>(c) + 8;
    }
  Leave(heap);
  return result;
}
PEER_UNCHECKED bool FastFree(Heap* heap, void* p) {
  Qo::HeapShadow::Unreported unreported;
  Chunk* c = ChunkOf(p);
  const uint32_t s = c->head & 0x3FFFFFF8u;
  Enter(heap);
  const auto at = reinterpret_cast<uintptr_t>(c);
  const auto midpoint = reinterpret_cast<uintptr_t>(heap->midpoint);
  const bool push = s <= (heap->maxFast & ~1u) && (midpoint == 0 || at < midpoint);
  if (push) {
    heap->maxFast |= 1u;
    c->head |= 0x80000004u;
    c->prev = heap->fast[s / 8 - 2];
    heap->fast[s / 8 - 2] = c;
  }
  Leave(heap);
  return push;
}
PEER_UNCHECKED void Fill(void* p, uint32_t n, uint8_t value) {
  Qo::HeapShadow::Unreported unreported;
  for (uint32_t i = 0; i < n; ++i) static_cast<uint8_t*>(p)[i] = value;
}
PEER_UNCHECKED bool Holds(const void* p, uint32_t n, uint8_t value) {
  Qo::HeapShadow::Unreported unreported;
  for (uint32_t i = 0; i < n; ++i)
    if (static_cast<const uint8_t*>(p)[i] != value) return false;
  return true;
}

// Builds the shared heap record as such a module does: the heap with no core yet.
Record* MakeHeapRecord() {
  auto* record = static_cast<Record*>(Qo::Platform::ProcessHeapAllocate(kRecordSize));
  if (!record) return nullptr;
  record->magic = 11702;
  record->flag = 0;
  Heap* heap = HeapOf(&record->header);
  std::memset(static_cast<void*>(heap), 0, sizeof(Heap));
  heap->initialised = 1;
  Qo::Platform::LockInit(Cs(&heap->section), 10);
  heap->lock = &heap->section;
  Enter(heap);
  heap->maxFast = 72;
  for (int i = 1; i < 128; ++i) {
    Chunk* bin = Bin(heap, i);
    bin->next = bin->prev = bin;
    if (i >= 64) bin->nextSize = bin->prevSizeRep = bin;
  }
  std::memset(heap->binMap, 0, sizeof heap->binMap);
  heap->top = Bin(heap, 1);
  heap->cores.next = heap->cores.prev = &heap->cores;
  heap->mapped.next = heap->mapped.prev = &heap->mapped;
  heap->mappedMax = 65536;
  heap->mappedThreshold = 131072;
  heap->trimThreshold = 262144;
  heap->topPad = 65536;
  heap->pageSize = static_cast<uint32_t>(Qo::Platform::PageSize());
  heap->mappedPageSize = 4096;
  heap->coreReserveMin = 16u << 20;
  heap->coreCommitStep = 4u << 20;
  heap->mayGrow = 1;
  heap->freeToUnsorted = 1;
  Leave(heap);
  heap->name = "Shared";
  return record;
}

}  // namespace peer

namespace Qo {
namespace {

// Runs `call` on a thread of its own while the caller holds a lock that `call` needs.
// `Waiting` tells whether the thread has come as far as the lock; after that it must
// not finish until the caller lets go. A lock that fails to exclude lets it finish at
// once, which the watch below sees on any machine; it cannot fail a working lock.
class Contender {
 public:
  template <class F>
  explicit Contender(F call)
      : mThread([this, call] {
          mStarted = true;
          call();
          mDone = true;
        }) {}
  ~Contender() {
    if (mThread.joinable()) mThread.join();
  }
  template <class Ready>
  bool WaitsWhileHeld(Ready ready) {
    while (!mStarted || !ready()) Platform::SleepMs(1);
    for (int i = 0; i < 100; ++i) {
      if (mDone) return false;
      Platform::SleepMs(2);
    }
    return !mDone;
  }
  void Finish() { mThread.join(); }
  bool Done() const { return mDone; }

 private:
  std::atomic<bool> mStarted{false}, mDone{false};
  std::thread mThread;
};

// A call of this module that stops while it holds a lock, until told to go on.
struct Gate {
  static inline std::atomic<bool> inside{false}, go{false};
  static void Reset() {
    inside = false;
    go = false;
  }
  static void Hold() {
    inside = true;
    while (!go) Platform::SleepMs(1);
  }
};

struct Object {
  SingletonHeader header;
  int value;
};
Object gObjects[4];

bool Published() {
  char name[64], text[32];
  SingleMgr::BuildName(name);
  return Platform::EnvGet(name, text, sizeof text) != 0;
}

// The peer makes and publishes the root, with an earlier program's stamp still in the
// environment for another address; this module attaches to the peer's root, and each
// side's lock keeps the other out.
TEST(PeerModule, RootMadeByThePeer) {
  ASSERT_FALSE(Published());
  char stampName[64];
  SingleMgr::BuildStampName(stampName);
  ASSERT_TRUE(Platform::EnvSet(stampName, "1:41414140"));
  peer::Root* root = peer::Attach();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(root) % 16, 0u);

  Platform::LockEnter(peer::Cs(&root->lock));
  SingletonHeader* mine = nullptr;
  {
    Contender get(
        [&] { mine = SingleMgr::Get(0x600D, [] { return static_cast<void*>(&gObjects[0]); }); });
    EXPECT_TRUE(get.WaitsWhileHeld([&] {
      return std::atomic_ref<uint32_t>(root->refCount).load() == 2;  // attached, now locking
    }));
    Platform::LockLeave(peer::Cs(&root->lock));
    get.Finish();
  }
  ASSERT_EQ(mine, &gObjects[0].header);
  EXPECT_EQ(reinterpret_cast<void*>(SingleMgr::Root()), static_cast<void*>(root));
  auto* entry = peer::Find(root, 0x600D);
  ASSERT_EQ(static_cast<void*>(entry), static_cast<void*>(mine));
  EXPECT_EQ(entry->refCount, 1u);
  EXPECT_EQ(entry->prev, reinterpret_cast<peer::Header*>(root));

  // This module holds the lock while its factory runs; the peer waits.
  Gate::Reset();
  {
    Contender get([&] {
      SingleMgr::Get(0xBEEF, [] {
        Gate::Hold();
        return static_cast<void*>(&gObjects[1]);
      });
    });
    while (!Gate::inside) Platform::SleepMs(1);
    EXPECT_FALSE(Platform::LockTryEnter(peer::Cs(&root->lock)));
    peer::Header* found = nullptr;
    Contender find([&] { found = peer::Find(root, 0xBEEF); });
    EXPECT_TRUE(find.WaitsWhileHeld([] { return true; }));
    Gate::go = true;
    get.Finish();
    find.Finish();
    EXPECT_EQ(static_cast<void*>(found), static_cast<void*>(&gObjects[1]));
  }

  EXPECT_TRUE(SingleMgr::Release(mine));
  EXPECT_TRUE(SingleMgr::Release(&gObjects[1].header));
  SingleMgr::Detach();
  EXPECT_EQ(root->refCount, 1u);  // the peer's own attachment keeps the root
  EXPECT_TRUE(Published());
  peer::Detach(root);
  EXPECT_FALSE(Published());
  Platform::EnvSet(stampName, nullptr);
}

// This module makes the root and the heap; the peer finds both through the published
// address, reads the heap where the layout puts each field, and each side's heap lock
// keeps the other out.
TEST(PeerModule, HeapMadeByThisModule) {
  // The exact lists and bins below are the heap's own; a thread's cache takes and gives
  // back blocks in batches (peer_module_test_cache_off runs this without the caches).
  if (ThreadCachesOn()) GTEST_SKIP() << "exact heap states are read with the caches off";
  ASSERT_FALSE(Published());
  ASSERT_TRUE(AcquireSharedHeap());
  CoreHeap* ours = SharedHeap();
  peer::Root* root = peer::Attach();
  ASSERT_EQ(static_cast<void*>(root), static_cast<void*>(SingleMgr::Root()));
  EXPECT_EQ(root->refCount, 2u);
  auto* header = peer::Find(root, peer::kHeapId);
  ASSERT_EQ(static_cast<void*>(header), static_cast<void*>(SharedHeapEntry()));
  auto* record = reinterpret_cast<peer::Record*>(header);
  EXPECT_EQ(record->magic, 11702u);
  EXPECT_EQ(record->flag, 0);
  EXPECT_EQ(header->refCount, 1u);
  peer::Heap* heap = peer::HeapOf(header);
  ASSERT_EQ(static_cast<void*>(heap), static_cast<void*>(ours));
  EXPECT_EQ(heap->initialised, 1);
  EXPECT_EQ(heap->lock, &heap->section);
  EXPECT_STREQ(heap->name, "Shared");
  EXPECT_EQ(heap->top, peer::Bin(heap, 1));  // no core yet
  EXPECT_EQ(heap->mappedThreshold, 131072u);
  EXPECT_EQ(heap->mappedMax, 65536);
  EXPECT_EQ(heap->trimThreshold, 262144u);
  EXPECT_EQ(heap->topPad, 65536u);
  EXPECT_EQ(heap->mappedPageSize, 4096u);
  EXPECT_EQ(heap->coreReserveMin, 16u << 20);
  EXPECT_EQ(heap->coreCommitStep, 4u << 20);
  EXPECT_EQ(heap->mayGrow, 1);
  EXPECT_EQ(heap->freeToUnsorted, 1);

  // A freed 32-byte chunk heads the 32-byte fast list; a freed 208-byte chunk, sorted
  // out of the unsorted list by a later request, sits in bin 26 with its map bit set.
  void* small = SharedAllocate(28, "peer", 0, 0, __FILE__, __LINE__);
  void* medium = SharedAllocate(200, "peer", 0, 0, __FILE__, __LINE__);
  void* guard = SharedAllocate(100, "peer", 0, 0, __FILE__, __LINE__);
  void* mapped = SharedAllocate(100, "peer", kAllocMapped, 0, __FILE__, __LINE__);
  ASSERT_TRUE(small && medium && guard && mapped);
  SharedFree(small);
  SharedFree(medium);
  FlushThreadCaches();      // this thread keeps what it frees for a while
  ours->FlushQuarantine();  // as do sanitizer builds
  void* later = SharedAllocate(300, "peer", 0, 0, __FILE__, __LINE__);
  ASSERT_NE(later, nullptr);

  // Free between calls; held once by whoever holds it below.
  const int32_t freeDepth = peer::SystemDepth(&heap->section);
  EXPECT_TRUE(freeDepth == 0 || freeDepth == -1) << freeDepth;
  peer::Enter(heap);
  EXPECT_EQ(heap->recursion, 1);
  if (freeDepth == 0) {
    EXPECT_EQ(peer::SystemDepth(&heap->section), 1);
  }
  EXPECT_EQ(ours->LockDepth(), 1);
  EXPECT_EQ(heap->maxFast, 72u | 1u);  // the fast flag is set
  EXPECT_EQ(heap->fast[2], peer::ChunkOf(small));
  EXPECT_EQ(peer::Read(peer::ChunkOf(small)->head) & 0x3FFFFFF8u, 32u);
  EXPECT_EQ(peer::Read(peer::ChunkOf(small)->head) & 0x80000004u, 0x80000004u);
  EXPECT_EQ(peer::Bin(heap, 26)->next, peer::ChunkOf(medium));
  EXPECT_EQ(heap->binMap[0] >> 26 & 1u, 1u);
  EXPECT_EQ(peer::Bin(heap, 1)->next, peer::Bin(heap, 1));  // the unsorted list is empty
  EXPECT_EQ(static_cast<void*>(heap->top), static_cast<void*>(ours->Top()));
  EXPECT_EQ(peer::Read(heap->top->next), heap->top);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(heap->midpoint), ours->Midpoint());
  EXPECT_EQ(heap->multiCore, 0);
  peer::Core* core = heap->cores.next;
  ASSERT_NE(core, &heap->cores);
  EXPECT_EQ(core->next, &heap->cores);
  EXPECT_EQ(core->committed, 4u << 20);
  EXPECT_EQ(core->reserved, 16u << 20);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(core->first),
            reinterpret_cast<uintptr_t>(core) + (sizeof(peer::Core) + 7) / 8 * 8);  // 32
  EXPECT_EQ(core->flags[2], 1);  // released at shut-down
  EXPECT_EQ(heap->mappedCount, 1);
  EXPECT_EQ(heap->mappedBytes, 4096u);
  auto* trailer = static_cast<peer::Link*>(heap->mapped.prev);
  EXPECT_EQ(peer::Read(trailer->head), static_cast<uint32_t>(sizeof(peer::Link)) | 3u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(mapped) - 8 + peer::Read(trailer->prevSize),
            reinterpret_cast<uintptr_t>(trailer));

  // The peer holds the heap: an allocation of this module waits for it.
  {
    void* got = nullptr;
    Contender allocate([&] { got = SharedAllocate(28, "peer", 0, 0, __FILE__, __LINE__); });
    EXPECT_TRUE(allocate.WaitsWhileHeld([] { return true; }));
    peer::Leave(heap);
    allocate.Finish();
    EXPECT_EQ(got, small);  // the head of the 32-byte fast list
    SharedFree(got);
  }

  // This module holds the heap while it maps a block; the peer waits.
  Gate::Reset();
  Platform::MemSetRefusalHook([](Platform::MemOp, size_t) {
    Gate::Hold();
    return false;
  });
  {
    void* block = nullptr;
    Contender allocate(
        [&] { block = SharedAllocate(64, "peer", kAllocMapped, 0, __FILE__, __LINE__); });
    while (!Gate::inside) Platform::SleepMs(1);
    EXPECT_FALSE(Platform::LockTryEnter(peer::Cs(heap->lock)));
    if (freeDepth == 0) {
      EXPECT_EQ(peer::SystemDepth(&heap->section), 1);
    }
    int32_t depthSeen = -1;
    Contender enter([&] {
      peer::Enter(heap);
      depthSeen = heap->recursion;
      peer::Leave(heap);
    });
    EXPECT_TRUE(enter.WaitsWhileHeld([] { return true; }));
    Platform::MemSetRefusalHook(nullptr);
    Gate::go = true;
    allocate.Finish();
    enter.Finish();
    EXPECT_EQ(depthSeen, 1);
    ASSERT_NE(block, nullptr);
    SharedFree(block);
  }

  for (void* p : {guard, mapped, later}) SharedFree(p);
  EXPECT_STREQ(ours->Check(), nullptr);
  peer::Detach(root);
  ReleaseSharedHeap();
  SingleMgr::Detach();
  EXPECT_FALSE(Published());
}

// The peer makes the root and the heap record; this module finds the record, allocates
// and frees through every path of the heap, and the last release takes it apart.
TEST(PeerModule, HeapMadeByThePeer) {
  ASSERT_FALSE(Published());
  peer::Root* root = peer::Attach();
  ASSERT_NE(root, nullptr);
  peer::Record* record = peer::MakeHeapRecord();
  ASSERT_NE(record, nullptr);
  peer::Register(root, &record->header, peer::kHeapId);
  peer::Heap* heap = peer::HeapOf(&record->header);

  ASSERT_TRUE(AcquireSharedHeap());
  ASSERT_EQ(static_cast<void*>(SharedHeap()), static_cast<void*>(heap));
  EXPECT_EQ(record->header.refCount, 2u);
  EXPECT_STREQ(SharedHeap()->Check(), nullptr);
  void* blocks[6];
  const uint32_t sizes[] = {0, 28, 200, 3000, 5000000, 40};  // the fifth beyond the top: mapped
  for (int i = 0; i < 6; ++i) {
    blocks[i] = SharedAllocate(sizes[i], "peer", 0, 0, __FILE__, __LINE__);
    ASSERT_NE(blocks[i], nullptr);
    std::memset(blocks[i], i, sizes[i]);
  }
  EXPECT_NE(heap->cores.next, &heap->cores);
  EXPECT_EQ(heap->mappedCount, 1);
  for (void* p : blocks) SharedFree(p);
  FlushThreadCaches();
  SharedHeap()->FlushQuarantine();
  if (!ThreadCachesOn()) {  // blocks a cache gives back merge at once instead
    EXPECT_EQ(heap->fast[2], peer::ChunkOf(blocks[1]));
  }
  EXPECT_EQ(heap->mappedCount, 0);
  EXPECT_STREQ(SharedHeap()->Check(), nullptr);

  // The peer lets go first; this module's release is the last and shuts the heap down.
  EXPECT_EQ(peer::AtomicAdd(&record->header.refCount, -1), 1u);
  ReleaseSharedHeap();
  EXPECT_EQ(SharedHeap(), nullptr);
  EXPECT_EQ(peer::Find(root, peer::kHeapId), nullptr);
  SingleMgr::Detach();
  peer::Detach(root);
  EXPECT_FALSE(Published());
}

// While this module's thread caches are full, the peer frees blocks they handed out and
// this module frees (and caches, and hands out again) blocks the peer took from the fast
// lists. Every block stays whole and the heap stays sound.
TEST(PeerModule, BlocksCrossWhileThisModulesCachesAreFull) {
  if (QO_HEAP_MEMCHECK)  // as any module without the hooks, the peer announces nothing
    GTEST_SKIP() << "memcheck sees the peer's blocks as never allocated";
  ASSERT_FALSE(Published());
  ASSERT_TRUE(AcquireSharedHeap());
  peer::Heap* heap = reinterpret_cast<peer::Heap*>(SharedHeap());
  auto allocate = [](uint32_t n) { return SharedAllocate(n, "peer", 0, 0, __FILE__, __LINE__); };
  constexpr uint32_t kSizes[] = {4, 20, 28, 40, 60};  // fast sizes, cached here too
  std::vector<void*> warm;
  for (int i = 0; i < 3000; ++i) warm.push_back(allocate(kSizes[i % 5]));  // past every cap
  // Full caches here; the peer frees the last 200 blocks onto its fast lists.
  for (size_t i = 0; i < warm.size(); ++i)
    if (i + 200 < warm.size() || !peer::FastFree(heap, warm[i])) SharedFree(warm[i]);
  SharedHeap()->FlushQuarantine();  // (sanitizer builds hold blocks back first)
  const ThreadCacheUse full = ThreadCachesHeld();
  if (ThreadCachesOn()) {
    EXPECT_GT(full.blocks, 0u);
  }

  struct Block {
    void* p;
    uint32_t size;
    uint8_t fill;
  };
  std::vector<Block> ours, theirs;
  for (int i = 0; i < 100; ++i) {
    const uint32_t n = kSizes[i % 5];
    ours.push_back({allocate(n), n, static_cast<uint8_t>(i)});
    if (void* p = peer::FastAllocate(heap, n))
      theirs.push_back({p, n, static_cast<uint8_t>(i + 100)});
  }
  ASSERT_FALSE(theirs.empty());
  for (const Block& b : ours) {
    ASSERT_NE(b.p, nullptr);
    std::memset(b.p, b.fill, b.size);
  }
  for (const Block& b : theirs) peer::Fill(b.p, b.size, b.fill);
  for (const Block& b : ours) EXPECT_TRUE(peer::Holds(b.p, b.size, b.fill));
  for (const Block& b : theirs) EXPECT_TRUE(peer::Holds(b.p, b.size, b.fill));
  // Across: the peer frees this module's blocks, this module the peer's.
  for (const Block& b : ours)
    if (!peer::FastFree(heap, b.p)) SharedFree(b.p);
  for (const Block& b : theirs) SharedFree(b.p);
  // What the caches took from the peer comes out whole and apart from everything else.
  std::vector<Block> again;
  for (int i = 0; i < 100; ++i) {
    const uint32_t n = kSizes[i % 5];
    again.push_back({allocate(n), n, static_cast<uint8_t>(i + 50)});
    std::memset(again.back().p, again.back().fill, n);
  }
  for (const Block& b : again) EXPECT_TRUE(peer::Holds(b.p, b.size, b.fill));
  for (const Block& b : again) SharedFree(b.p);
  FlushThreadCaches();
  SharedHeap()->FlushQuarantine();
  EXPECT_STREQ(SharedHeap()->Check(), nullptr);
  EXPECT_EQ(ThreadCachesHeld().blocks, 0u);
  ReleaseSharedHeap();
  SingleMgr::Detach();
  EXPECT_FALSE(Published());
}

}  // namespace
}  // namespace Qo
