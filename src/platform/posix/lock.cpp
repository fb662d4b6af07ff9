#include <linux/futex.h>
#include <linux/membarrier.h>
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

// Spins before a contended enter sleeps, whatever the lock asked for. The heap's lock is
// held for a batch of blocks, a few microseconds; going to sleep costs a process-wide
// barrier and a futex round trip, more than spinning that long.
constexpr uint32_t kMinSpins = 256;

long Membarrier(int command) {
  return syscall(SYS_membarrier, command, 0, 0);
}

// Registers the process for expedited barriers. Registration belongs to the process, so
// once any module has it, the barrier below succeeds in every module.
bool RegisterBarrier() {
  static const bool registered = Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0 &&
                                 Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0;
  return registered;
}

}  // namespace

std::atomic<bool> gLockLeaveUnfenced{false};

void LockInit(LockStorage* lock, uint32_t spinCount) {
  if (RegisterBarrier()) gLockLeaveUnfenced.store(true, std::memory_order_relaxed);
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

// Spins, then counts itself among the waiters and sleeps while the lock is held. A leave
// frees the lock with a plain store and then reads the count; before this thread looks
// at the lock a last time, the process-wide barrier makes every other thread fence, so
// either that look sees the free lock or the leave's read sees the count. A module whose
// leave fences itself needs no barrier; one that cannot register never skips the fence,
// and then no module of the process does (registration is the process's).
void LockEnterContended(LockSection* s) {
  const uint32_t spins = s->spinCount > kMinSpins ? s->spinCount : kMinSpins;
  for (uint32_t i = 0; i < spins; ++i) {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
    if (TryTake(s)) return;
  }
  for (;;) {
    s->waiters.fetch_add(1);
    Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED);  // fails harmlessly when unregistered
    if (TryTake(s)) {
      s->waiters.fetch_sub(1);
      return;
    }
    // Returns at once when the lock is no longer held by the time the kernel looks.
    syscall(SYS_futex, reinterpret_cast<int32_t*>(&s->state), FUTEX_WAIT_PRIVATE, 1, nullptr,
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
