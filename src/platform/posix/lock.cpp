#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "platform/platform.h"

// The stand-in for the system's critical section, in the same storage (platform.h has
// its layout and the inline enter and leave).
namespace Qo::Platform {

static_assert(alignof(LockSection) <= alignof(LockStorage));
static_assert(std::atomic<int32_t>::is_always_lock_free &&
              std::atomic<uintptr_t>::is_always_lock_free);

namespace {

bool TryTake(LockSection* s) {
  int32_t expected = 0;
  return s->state.load(std::memory_order_relaxed) == 0 &&
         s->state.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                          std::memory_order_relaxed);
}

}  // namespace

void LockInit(LockStorage* lock, uint32_t spinCount) {
  LockSection* s = new (lock->bytes) LockSection;
  s->state.store(0);
  s->owner.store(0);
  s->recursion = 0;
  s->spinCount = spinCount;
}

void LockDestroy(LockStorage* lock) {
  SectionOf(lock)->~LockSection();
}

bool LockTryEnter(LockStorage* lock) {
  LockSection* s = SectionOf(lock);
  const uintptr_t self = LockThreadTag();
  if (s->owner.load(std::memory_order_relaxed) == self) {
    ++s->recursion;
    return true;
  }
  if (!TryTake(s)) return false;
  s->owner.store(self, std::memory_order_relaxed);
  s->recursion = 1;
  return true;
}

// Spins, then marks the lock as having a sleeper and sleeps until a leave replaces that
// mark. A thread that takes the lock here keeps the mark, since it cannot know whether
// other sleepers remain; at worst its leave makes one wake that finds nobody.
void LockEnterContended(LockSection* s) {
  for (uint32_t i = 0; i < s->spinCount; ++i) {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
    if (TryTake(s)) return;
  }
  while (s->state.exchange(2, std::memory_order_acquire) != 0) {
    // Returns at once when the state is no longer 2 by the time the kernel looks.
    syscall(SYS_futex, reinterpret_cast<int32_t*>(&s->state), FUTEX_WAIT_PRIVATE, 2, nullptr,
            nullptr, 0);
  }
}

void LockWake(LockSection* s) {
  syscall(SYS_futex, reinterpret_cast<int32_t*>(&s->state), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
          0);
}

}  // namespace Qo::Platform
