#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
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
  s->waiters.store(0);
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

// A leave stores the free state and then reads `waiters` without a fence, so the reading
// can pass the store and miss a thread that has just gone to sleep. The sleep is bounded
// for that case: such a thread looks again after a millisecond.
void LockEnterContended(LockSection* s) {
  for (uint32_t i = 0; i < s->spinCount; ++i) {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
    if (TryTake(s)) return;
  }
  for (;;) {
    s->waiters.fetch_add(1);
    if (TryTake(s)) {
      s->waiters.fetch_sub(1);
      return;
    }
    timespec bound{0, 1000000};
    syscall(SYS_futex, reinterpret_cast<int32_t*>(&s->state), FUTEX_WAIT_PRIVATE, 1, &bound,
            nullptr, 0);
    s->waiters.fetch_sub(1);
    if (TryTake(s)) return;
  }
}

void LockWake(LockSection* s) {
  syscall(SYS_futex, reinterpret_cast<int32_t*>(&s->state), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
          0);
}

}  // namespace Qo::Platform
