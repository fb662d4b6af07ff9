// Run under Valgrind's memcheck (the memcheck preset): each mode commits one memory fault
// in a block of the shared heap, and the test expects memcheck's report of it. Without the
// heap's announcements memcheck would see one large mapping and report none of them.
#include <cstdio>
#include <cstring>

#include "memory/shared_alloc.h"

namespace {

char* Allocate(uint32_t size) {
  return static_cast<char*>(Qo::SharedAllocate(size, "test", 0, 0, __FILE__, __LINE__));
}

// Keeps the compiler from dropping an access whose value nobody uses.
char Read(const volatile char* p) {
  return *p;
}

char* volatile gKept;

// Drops a 48-byte block in a frame of its own, so that no stale copy of the pointer stays
// in the caller's.
__attribute__((noinline)) void Drop() {
  gKept = Allocate(48);
  gKept = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const char* mode = argv[1];
  char* p = Allocate(40);
  if (!p) return 3;
  if (!std::strcmp(mode, "use-after-free")) {
    Qo::SharedFree(p);
    return Read(p + 8);
  }
  if (!std::strcmp(mode, "overflow")) {
    p[40] = 1;  // one past the requested size, inside the chunk
    Qo::SharedFree(p);
    return 0;
  }
  if (!std::strcmp(mode, "uninitialised")) {
    if (Read(p + 3) == 7) std::puts("seven");
    Qo::SharedFree(p);
    return 0;
  }
  if (!std::strcmp(mode, "leak")) {
    gKept = p;
    gKept = nullptr;
    return 0;
  }
  if (!std::strcmp(mode, "leak-then-release")) {  // as the start-up guard does at exit
    Qo::SharedFree(p);
    Drop();
    Qo::ReleaseSharedHeap();
    return 0;
  }
  if (!std::strcmp(mode, "double-free")) {
    Qo::SharedFree(p);
    Qo::SharedFree(p);
    return 0;
  }
  return 2;
}
