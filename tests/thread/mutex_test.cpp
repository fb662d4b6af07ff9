#include "thread/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/test_support.h"
#include "support/child.h"

namespace {

using Qo::Mutex;
using Qo::MutexParameters;
namespace Platform = Qo::Platform;

// Names unique to this process and test, so parallel runs never share a mutex.
std::string UniqueName(char tag) {
  char name[16];
  std::snprintf(name, sizeof name, "qoM%08x%c", static_cast<unsigned>(Platform::CurrentProcessId()),
                tag);
  return name;
}

uint32_t In(uint32_t ms) {
  return Platform::TickCount() + ms;
}

// Milliseconds from `deadline` to now; a system wait may end a tick early on Windows.
int32_t PastDeadline(uint32_t deadline) {
  return static_cast<int32_t>(Platform::TickCount() - deadline);
}
constexpr int32_t kTickSlack = -20;

// Runs `body` on another thread that holds `mutex` until `release` is set.
class OtherThreadHolds {
 public:
  explicit OtherThreadHolds(Mutex& mutex)
      : mThread([this, &mutex] {
          mLocked = mutex.Lock(Qo::kTimeoutNone);
          mReady = true;
          while (!mRelease) Platform::SleepMs(1);
          mutex.Unlock();
        }) {
    while (!mReady) Platform::SleepMs(1);
  }
  ~OtherThreadHolds() { Release(); }
  void Release() {
    mRelease = true;
    if (mThread.joinable()) mThread.join();
  }
  int Locked() const { return mLocked; }

 private:
  std::atomic<bool> mReady{false}, mRelease{false};
  std::atomic<int> mLocked{0};
  std::thread mThread;
};

TEST(MutexParameters, NameIsCutToFifteenCharacters) {
  struct Case {
    const char* name;
    const char* stored;
  };
  const Case cases[] = {
      {nullptr, ""},
      {"", ""},
      {"Global\\Quorvel", "Global\\Quorvel"},
      {"fifteen-chars-X", "fifteen-chars-X"},
      {"twenty-characters-XY", "twenty-characte"},
  };
  for (const Case& c : cases) {
    MutexParameters params(false, c.name);
    EXPECT_FALSE(params.intraProcess);
    EXPECT_STREQ(params.name, c.stored);
  }
  MutexParameters defaults;
  EXPECT_TRUE(defaults.intraProcess);
  EXPECT_STREQ(defaults.name, "");
}

class BothKinds : public testing::TestWithParam<bool> {
 protected:
  MutexParameters Params() const { return MutexParameters(GetParam(), nullptr); }
};

TEST_P(BothKinds, IsRecursiveAndCountsLocks) {
  MutexParameters params = Params();
  Mutex mutex(&params);
  EXPECT_EQ(mutex.IsIntraProcess(), GetParam());
  EXPECT_EQ(mutex.Lock(Qo::kTimeoutImmediate), 1);
  EXPECT_EQ(mutex.Lock(Qo::kTimeoutNone), 2);
  EXPECT_EQ(mutex.Lock(In(1000)), 3);
  EXPECT_EQ(mutex.Unlock(), 2);
  EXPECT_EQ(mutex.Unlock(), 1);
  EXPECT_EQ(mutex.Unlock(), 0);
  EXPECT_EQ(mutex.Lock(Qo::kTimeoutImmediate), 1);  // free again
  EXPECT_EQ(mutex.Unlock(), 0);
}

TEST_P(BothKinds, HeldByAnotherThreadTimesOutAtTheDeadline) {
  MutexParameters params = Params();
  Mutex mutex(&params);
  OtherThreadHolds holder(mutex);
  ASSERT_EQ(holder.Locked(), 1);

  uint32_t start = Platform::TickCount();
  EXPECT_EQ(mutex.Lock(Qo::kTimeoutImmediate), -2);
  uint32_t past = start - 1000;
  if (past == Qo::kTimeoutNone) --past;
  EXPECT_EQ(mutex.Lock(past), -2);  // a deadline behind us is one try

  uint32_t deadline = In(60);
  EXPECT_EQ(mutex.Lock(deadline), -2);
  EXPECT_GE(PastDeadline(deadline), kTickSlack) << "returned early";
  EXPECT_EQ(mutex.GetLockCount(), 1);  // the holder's count, untouched by the failures

  // Released while we wait: the wait ends with the lock.
  std::thread releaser([&] {
    Platform::SleepMs(30);
    holder.Release();
  });
  EXPECT_EQ(mutex.Lock(In(20000)), 1);
  releaser.join();
  EXPECT_EQ(mutex.Unlock(), 0);
}

INSTANTIATE_TEST_SUITE_P(Mutex, BothKinds, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "IntraProcess" : "SystemWide";
                         });

TEST(Mutex, NullParametersMakeADefaultLockOrWaitForInit) {
  Mutex defaulted(nullptr, true);
  EXPECT_TRUE(defaulted.IsIntraProcess());
  EXPECT_EQ(defaulted.Lock(Qo::kTimeoutImmediate), 1);
  EXPECT_EQ(defaulted.Unlock(), 0);

  Mutex later(nullptr, false);
  EXPECT_EQ(later.Lock(Qo::kTimeoutImmediate), -1);  // nothing to lock yet
  EXPECT_FALSE(later.Init(nullptr));
  EXPECT_EQ(later.Lock(Qo::kTimeoutImmediate), -1);
  MutexParameters params(false, UniqueName('i').c_str());
  ASSERT_TRUE(later.Init(&params));
  EXPECT_FALSE(later.IsIntraProcess());
  EXPECT_EQ(later.Lock(Qo::kTimeoutImmediate), 1);
  EXPECT_EQ(later.Unlock(), 0);

  Mutex never(nullptr, false);  // destroying a mutex never made is harmless
}

TEST(Mutex, NamedMutexesWithTheSameNameAreOneLock) {
  std::string name = UniqueName('s');
  MutexParameters params(false, name.c_str());
  Mutex first(&params), second(&params);
  OtherThreadHolds holder(first);
  EXPECT_EQ(second.Lock(Qo::kTimeoutImmediate), -2);

  // Unnamed system mutexes are separate objects.
  MutexParameters unnamed(false, nullptr);
  Mutex a(&unnamed), b(&unnamed);
  OtherThreadHolds holderOfA(a);
  EXPECT_EQ(b.Lock(Qo::kTimeoutImmediate), 1);
  EXPECT_EQ(b.Unlock(), 0);
}

// Two threads take and leave the lock as fast as they can: each Unlock answers the
// count it left, never a count the other thread set after taking the lock. (The
// system-wide kind releases too slowly here for the other thread to get in between.)
TEST(Mutex, UnlockAnswersItsOwnCountWhileAnotherThreadTakesOver) {
  Mutex mutex;
  constexpr int kThreads = 2;
  constexpr int kRounds = 200000;
  std::atomic<int> waiting{kThreads};
  std::atomic<int> wrong{0}, taken{0};
  std::thread threads[kThreads];
  for (std::thread& thread : threads) {
    thread = std::thread([&] {
      waiting.fetch_sub(1);
      while (waiting.load() != 0) {
      }
      for (int i = 0; i < kRounds; ++i) {
        if (mutex.Lock(Qo::kTimeoutImmediate) != 1) continue;
        taken.fetch_add(1, std::memory_order_relaxed);
        if (mutex.Unlock() != 0) wrong.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_GT(taken.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
}

class OwnedByAnotherProcess : public testing::Test {
 protected:
  void TearDown() override { StopChild(); }
  void StopChild() {
    if (mChild) {
      Platform::ProcessKill(mChild);
      Platform::ProcessWait(mChild, 20000, nullptr);
      Platform::ProcessClose(mChild);
      mChild = nullptr;
    }
  }
  // Starts the holder; it owns `name` when this returns.
  void Hold(const std::string& name, int holdMs, bool release) {
    mChild = QoTest::StartMutexHolder(name.c_str(), holdMs, release);
    ASSERT_NE(mChild, nullptr);
  }
  void Hold(const std::string& name, const QoTest::Gate& gate) {
    mChild = QoTest::StartMutexHolder(name.c_str(), gate, true);
    ASSERT_NE(mChild, nullptr);
  }
  int32_t WaitForChild() {
    int32_t code = -100;
    EXPECT_EQ(Platform::ProcessWait(mChild, 60000, &code), Platform::WaitResult::kObtained);
    Platform::ProcessClose(mChild);
    mChild = nullptr;
    return code;
  }
  Platform::ProcessHandle mChild = nullptr;
};

TEST_F(OwnedByAnotherProcess, LockTimesOutThenObtainsItOnRelease) {
  std::string name = UniqueName('r');
  QoTest::Gate gate('r');  // the holder lets go only once this opens
  ASSERT_NO_FATAL_FAILURE(Hold(name, gate));
  MutexParameters params(false, name.c_str());
  Mutex mutex(&params);

  EXPECT_EQ(mutex.Lock(Qo::kTimeoutImmediate), -2);
  uint32_t deadline = In(100);
  EXPECT_EQ(mutex.Lock(deadline), -2);
  EXPECT_GE(PastDeadline(deadline), kTickSlack) << "returned early";
  EXPECT_EQ(mutex.GetLockCount(), 0);

  gate.Open();
  EXPECT_EQ(mutex.Lock(Qo::kTimeoutNone), 1);
  EXPECT_EQ(WaitForChild(), 0);
  EXPECT_EQ(mutex.Unlock(), 0);
}

TEST_F(OwnedByAnotherProcess, AnOwnerThatEndsWithoutReleasingGivesMinusOne) {
  std::string name = UniqueName('a');
  ASSERT_NO_FATAL_FAILURE(Hold(name, 300, false));
  MutexParameters params(false, name.c_str());
  Mutex mutex(&params);
  EXPECT_EQ(mutex.Lock(Qo::kTimeoutNone), -1);
  EXPECT_EQ(mutex.GetLockCount(), 0);
  EXPECT_EQ(WaitForChild(), 0);
}

TEST_F(OwnedByAnotherProcess, ALongNameMeansItsFirstFifteenCharacters) {
  std::string name = UniqueName('n');  // 12 characters
  ASSERT_NO_FATAL_FAILURE(Hold(name + "xyz", 60000, true));
  MutexParameters params(false, (name + "xyz-and-more").c_str());
  Mutex mutex(&params);
  EXPECT_EQ(mutex.Lock(Qo::kTimeoutImmediate), -2);
  StopChild();  // before the mutex closes, so that the last handle takes the name with it
}

}  // namespace
