// Stand-in for a program that sets up the registry and then runs another program in its
// own place with exec. "publish-and-exec": publish a root and a heap, then exec itself
// with "after-exec". "after-exec": the published address and the process id came across;
// the registry must build a root and a heap of its own. Failures are exit codes.
#include <cstdlib>
#include <cstring>

#include "memory/shared_alloc.h"
#include "memory/shared_heap.h"
#include "memory/single_mgr.h"
#include "platform/platform.h"
#include "platform/test_support.h"

namespace {

uintptr_t Published() {
  char name[64], text[32];
  Qo::SingleMgr::BuildName(name);
  if (Qo::Platform::EnvGet(name, text, sizeof text) == 0) return 0;
  return static_cast<uintptr_t>(std::strtoull(text, nullptr, 16));
}

void* Allocate(uint32_t size) {
  return Qo::SharedAllocate(size, "exec", 0, 0, __FILE__, __LINE__);
}

int PublishAndExec(const char* self) {
  if (!Qo::AcquireSharedHeap() || Published() == 0) return 10;
  void* p = Allocate(100);
  if (!p) return 11;
  std::memset(p, 0x5A, 100);
  const char* args[] = {"after-exec"};
  Qo::Platform::ProcessReplace(self, args, 1);
  return 12;
}

int AfterExec() {
  if (Published() == 0) return 20;  // the variable carries this process's id: same process
  // The stamp published beside the address is the program before the exec's, not this
  // one's, although the process and its start time are the same.
  char stampName[64], text[48];
  Qo::SingleMgr::BuildStampName(stampName);
  if (Qo::Platform::EnvGet(stampName, text, sizeof text) == 0) return 27;
  const uint64_t mine = Qo::Platform::CurrentProcessImageStamp();
  if (mine == 0 || std::strtoull(text, nullptr, 16) == mine) return 28;
  if (!Qo::AcquireSharedHeap()) return 21;
  // Built here: one reference each, and the heap has not made a core yet.
  if (Qo::SharedHeapEntry()->header.refCount.load() != 1) return 22;
  if (Qo::SingleMgr::Root()->refCount.load() != 1 || Qo::SharedHeap()->HasTop()) return 23;
  void* p = Allocate(100);
  if (!p) return 24;
  std::memset(p, 0x33, 100);
  Qo::SharedFree(p);
  if (Qo::SharedHeap()->Check() != nullptr) return 25;
  Qo::ReleaseSharedHeap();
  Qo::SingleMgr::Detach();
  return Published() == 0 ? 0 : 26;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "publish-and-exec") == 0) return PublishAndExec(argv[0]);
  if (argc == 2 && std::strcmp(argv[1], "after-exec") == 0) return AfterExec();
  return 2;
}
