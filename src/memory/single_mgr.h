// SingleMgr: the registry through which every module of a process (the program and
// any library module built from the same code, each with its own copy of these
// functions and variables) shares one instance of a singleton by a 32-bit id.
//
// The modules find one registry root per process through an environment variable whose
// name carries the process id; a named mutex of the same name serialises the root's
// first creation. Reference counts shared between modules change only atomically.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace Qo {

// The first bytes of every registered object; the object's own data follows.
struct SingletonHeader {
  SingletonHeader* next;
  SingletonHeader* prev;
  uint32_t id;
  std::atomic<uint32_t> refCount;
};

// One per process, on the process heap; whichever module makes it, every module enters
// the critical section at `lock`.
struct SingleMgrRoot {
  SingletonHeader* next;
  SingletonHeader* prev;
  std::atomic<uint32_t> refCount;  // modules attached
  Platform::LockStorage lock;      // the system's critical section, spin count 10
};

// The root sits on a 16-byte boundary inside a block of this size, with the block's
// address in the word before it.
inline constexpr size_t kSingleMgrRootBlockSize = sizeof(SingleMgrRoot) + 15 + sizeof(void*);

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(SingletonHeader, next) == 0);
static_assert(offsetof(SingletonHeader, prev) == 4);
static_assert(offsetof(SingletonHeader, id) == 8);
static_assert(offsetof(SingletonHeader, refCount) == 12);
static_assert(sizeof(SingletonHeader) == 16);
static_assert(offsetof(SingleMgrRoot, next) == 0);
static_assert(offsetof(SingleMgrRoot, prev) == 4);
static_assert(offsetof(SingleMgrRoot, refCount) == 8);
static_assert(offsetof(SingleMgrRoot, lock) == 12);
static_assert(sizeof(SingleMgrRoot) == 36);
static_assert(kSingleMgrRootBlockSize == 55);
#endif
static_assert(sizeof(std::atomic<uint32_t>) == 4 && std::atomic<uint32_t>::is_always_lock_free);

// Returns a new object whose first bytes are left for the header, or null.
using SingletonFactory = void* (*)();

class SingleMgr {
 public:
  static bool Attach();
  static void Detach();
  static SingletonHeader* Get(uint32_t id, SingletonFactory factory);
  // True when this was the process's last reference; the caller then destroys the object.
  static bool Release(SingletonHeader* entry);

  // The name of the variable and mutex for this process ("SingleMgrMutex" + 8 hex digits).
  static void BuildName(char (&name)[64]);
  // The variable beside it: the publishing program's stamp and the address it vouches
  // for, "stamp:address" in hexadecimal.
  static void BuildStampName(char (&name)[64]);

  // Observation for tests.
  static SingleMgrRoot* Root();
  static int32_t ModuleRefs();
};

}  // namespace Qo
