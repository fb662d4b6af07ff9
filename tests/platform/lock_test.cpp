// The in-process lock: recursion by its owner, exclusion of other threads, and waiters
// that always wake once the lock is left.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

using namespace Qo::Platform;

struct Section {
  explicit Section(uint32_t spin) { LockInit(&storage, spin); }
  ~Section() { LockDestroy(&storage); }
  LockStorage storage;
};

bool TryFromOtherThread(LockStorage* lock) {
  bool taken = false;
  std::thread other([&] {
    taken = LockTryEnter(lock);
    if (taken) LockLeave(lock);
  });
  other.join();
  return taken;
}

TEST(PlatformLock, OwnerReentersAndOthersWaitUntilTheLastLeave) {
  Section s(0);
  LockEnter(&s.storage);
  ASSERT_TRUE(LockTryEnter(&s.storage));
  LockEnter(&s.storage);
  EXPECT_FALSE(TryFromOtherThread(&s.storage));
  LockLeave(&s.storage);
  LockLeave(&s.storage);
  EXPECT_FALSE(TryFromOtherThread(&s.storage));
  LockLeave(&s.storage);
  EXPECT_TRUE(TryFromOtherThread(&s.storage));
}

// Without spinning every contended enter sleeps, so a wake lost by a leave would leave
// a thread asleep while the lock is free: the test would hang. With a plain counter
// under the lock, a lapse of exclusion shows as a lost increment.
TEST(PlatformLock, ContendedThreadsLoseNoIncrementAndNoWake) {
  for (uint32_t spin : {0u, 4000u}) {
    Section s(spin);
#if !defined(_WIN32)
    // Both forms of the leave: without its own fence (when the process can make sleepers
    // fence every thread) and with it.
    const bool unfenced = gLockLeaveUnfenced.load();
    gLockLeaveUnfenced.store(unfenced && spin == 0);
#endif
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    uint32_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
          LockEnter(&s.storage);
          LockEnter(&s.storage);  // nested, as the heap's callers may be
          counter = counter + 1;
          LockLeave(&s.storage);
          LockLeave(&s.storage);
        }
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(counter, uint32_t{kThreads * kRounds}) << "spin " << spin;
#if !defined(_WIN32)
    gLockLeaveUnfenced.store(unfenced);
#endif
  }
}

}  // namespace
