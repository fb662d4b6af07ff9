#include "memory/single_mgr.h"

#include <cstdlib>
#include <new>

#include "memory/plain_text.h"

namespace Qo {
namespace {

using PlainText::AppendHex;
using PlainText::AppendText;

// One set per module: the root this module is attached to, and its references
// (1 for the attachment plus 1 for every lookup not yet released). The root pointer is
// atomic because two threads of a module may attach at once.
std::atomic<SingleMgrRoot*> gSingleMgrRoot{nullptr};
std::atomic<int32_t> gSingleMgrRefs{0};

SingleMgrRoot* CreateRoot() {
  auto* block = static_cast<char*>(Platform::ProcessHeapAllocate(kSingleMgrRootBlockSize));
  if (!block) return nullptr;
  auto at = (reinterpret_cast<uintptr_t>(block) + 15 + sizeof(void*)) & ~uintptr_t{15};
  auto* root = new (reinterpret_cast<void*>(at)) SingleMgrRoot;
  reinterpret_cast<void**>(root)[-1] = block;  // given back with the process heap's free
  root->next = root->prev = reinterpret_cast<SingletonHeader*>(root);
  Platform::LockInit(&root->lock, 10);
  root->refCount.exchange(0);
  return root;
}

// Holds the registry's named mutex for its lifetime (when it can be had at all).
class NamedLock {
 public:
  explicit NamedLock(const char* name) : mMutex(Platform::SysMutexCreate(name)) {
    mHeld = mMutex && Platform::SysMutexWait(mMutex, Platform::kWaitInfinite) !=
                          Platform::WaitResult::kFailed;
  }
  ~NamedLock() {
    if (mHeld) Platform::SysMutexRelease(mMutex);
    if (mMutex) Platform::SysMutexClose(mMutex);
  }
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;
  bool Held() const { return mHeld; }

 private:
  Platform::SysMutex mMutex;
  bool mHeld = false;
};

// The module lets go of the root. The published address goes with the root itself, when
// the last attached module lets go: removed any earlier, it would make the next module
// to attach build a second root, and with it a second shared heap, while blocks of the
// first are still in use. Both happen under the named mutex, so that a module attaching
// meanwhile never picks up the address of a root being destroyed.
void ModuleTeardown() {
  SingleMgrRoot* root = gSingleMgrRoot.exchange(nullptr);
  if (!root) return;
  char name[64], stampName[64];
  SingleMgr::BuildName(name);
  SingleMgr::BuildStampName(stampName);
  NamedLock lock(name);
  if (root->refCount.fetch_sub(1) == 1) {
    Platform::EnvSet(name, nullptr);
    Platform::EnvSet(stampName, nullptr);
    Platform::LockDestroy(&root->lock);
    void* block = reinterpret_cast<void**>(root)[-1];
    root->~SingleMgrRoot();
    Platform::ProcessHeapFree(block);
  }
}

// True when the published address was made by another program: children inherit the
// environment, a later process that the system gives the same id would otherwise take
// up an address that means nothing in it, and on POSIX so would the program an exec puts
// in this one's place. The maker publishes its program's stamp beside the address, with
// the address it vouches for; an address published without one (by a module that does
// not write stamps) is trusted as before.
bool InheritedAddress(uintptr_t address) {
  char stampName[64], text[48];
  SingleMgr::BuildStampName(stampName);
  if (Platform::EnvGet(stampName, text, sizeof text) == 0) return false;
  char* rest = nullptr;
  const uint64_t stamp = std::strtoull(text, &rest, 16);
  if (*rest != ':' || std::strtoull(rest + 1, nullptr, 16) != address) return false;
  const uint64_t mine = Platform::CurrentProcessImageStamp();
  return mine != 0 && stamp != mine;
}

// An address whose root does not lie in readable memory of this process cannot be the
// root; reading it would fault.
bool Readable(uintptr_t address) {
  const auto* root = reinterpret_cast<const char*>(address);
  return Platform::MemQuery(root) == Platform::MemState::kCommitted &&
         Platform::MemQuery(root + sizeof(SingleMgrRoot) - 1) == Platform::MemState::kCommitted;
}

SingletonHeader* AsEntry(SingleMgrRoot* root) {
  return reinterpret_cast<SingletonHeader*>(root);
}

}  // namespace

void SingleMgr::BuildName(char (&name)[64]) {
  AppendHex(AppendText(name, "SingleMgrMutex"), Platform::CurrentProcessId(), 8);
}

void SingleMgr::BuildStampName(char (&name)[64]) {
  AppendText(AppendHex(AppendText(name, "SingleMgrMutex"), Platform::CurrentProcessId(), 8),
             "Start");
}

SingleMgrRoot* SingleMgr::Root() {
  return gSingleMgrRoot.load();
}
int32_t SingleMgr::ModuleRefs() {
  return gSingleMgrRefs.load();
}

bool SingleMgr::Attach() {
  if (gSingleMgrRoot.load()) return true;
  char name[64];
  BuildName(name);
  NamedLock lock(name);
  if (!lock.Held()) return false;
  if (gSingleMgrRoot.load()) return true;  // another thread of this module was first
  SingleMgrRoot* root = nullptr;
  char text[32];
  const bool published = Platform::EnvGet(name, text, sizeof text) != 0 && text[0] != 0;
  const auto address = published ? static_cast<uintptr_t>(std::strtoull(text, nullptr, 16)) : 0;
  if (published && address == 0) return false;  // a published address of zero
  if (!published || InheritedAddress(address) || !Readable(address)) {
    root = CreateRoot();
    if (root) {
      const auto at = static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(root));
      char value[48];
      AppendHex(value, at);
      Platform::EnvSet(name, value);
      char stampName[64];
      BuildStampName(stampName);
      AppendHex(AppendText(AppendHex(value, Platform::CurrentProcessImageStamp()), ":"), at);
      Platform::EnvSet(stampName, value);
    }
  } else {
    root = reinterpret_cast<SingleMgrRoot*>(address);
  }
  if (!root) return false;
  root->refCount.fetch_add(1);
  gSingleMgrRefs.fetch_add(1);
  gSingleMgrRoot.store(root);
  return true;
}

void SingleMgr::Detach() {
  if (gSingleMgrRefs.fetch_sub(1) == 1) ModuleTeardown();
}

SingletonHeader* SingleMgr::Get(uint32_t id, SingletonFactory factory) {
  if (!Attach()) return nullptr;
  SingleMgrRoot* root = gSingleMgrRoot.load();
  SingletonHeader* head = AsEntry(root);
  Platform::LockEnter(&root->lock);
  for (SingletonHeader* entry = root->next; entry != head; entry = entry->next) {
    if (entry->id == id) {
      entry->refCount.fetch_add(1);
      gSingleMgrRefs.fetch_add(1);
      Platform::LockLeave(&root->lock);
      return entry;
    }
  }
  SingletonHeader* entry = factory ? static_cast<SingletonHeader*>(factory()) : nullptr;
  if (entry) {
    entry->id = id;
    entry->refCount.exchange(0);
    entry->next = root->next;
    entry->prev = head;
    root->next->prev = entry;
    root->next = entry;
    entry->refCount.fetch_add(1);
    gSingleMgrRefs.fetch_add(1);
  }
  Platform::LockLeave(&root->lock);
  return entry;
}

bool SingleMgr::Release(SingletonHeader* entry) {
  SingleMgrRoot* root = gSingleMgrRoot.load();
  if (!root || !entry) return false;
  SingletonHeader* head = AsEntry(root);
  Platform::LockEnter(&root->lock);
  bool moduleDone = gSingleMgrRefs.fetch_sub(1) == 1;
  bool last = entry->refCount.fetch_sub(1) == 1;
  if (last) {
    for (SingletonHeader* e = root->next; e != head; e = e->next) {
      if (e == entry) {
        entry->prev->next = entry->next;
        entry->next->prev = entry->prev;
        break;
      }
    }
  }
  Platform::LockLeave(&root->lock);
  if (moduleDone) ModuleTeardown();
  return last;
}

}  // namespace Qo
