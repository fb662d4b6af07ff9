// The sweep of the thread-handle table, with real threads.
#include "thread/thread_handle_table.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/gate.h"

namespace {

using namespace Qo::Platform;
using QoTest::Gate;

struct Work {
  Gate go;
  Gate ended;
};

// The table closes the handles it holds, so nothing can join these threads: each holds a
// reference of its own to the gates, and whatever it does after its last Open touches no
// memory of the test's.
uint32_t WaitingProc(void* argument) {
  std::unique_ptr<std::shared_ptr<Work>> work(static_cast<std::shared_ptr<Work>*>(argument));
  (*work)->go.Wait();
  (*work)->ended.Open();
  return 0;
}

uint32_t QuickProc(void*) {
  return 3;
}

class ThreadHandleTableTest : public ::testing::Test {
 protected:
  void SetUp() override { mTable.InitLock(); }
  void TearDown() override {
    mWork->go.Open();
    mTable.Sweep(true);
    mTable.DeleteLock();
    // Every thread started has passed its last use of the gates before the next test.
    if (mStarted) mWork->ended.Wait();
  }

  // A thread that has ended, its handle still open.
  ThreadHandle Finished() {
    ThreadHandle thread = ThreadCreate(QuickProc, nullptr, 0);
    EXPECT_EQ(ThreadWait(thread, kWaitInfinite), WaitResult::kObtained);
    return thread;
  }
  // A thread that runs until mWork->go opens (at most one per test).
  ThreadHandle Running() {
    auto* reference = new std::shared_ptr<Work>(mWork);
    ThreadHandle thread = ThreadCreate(WaitingProc, reference, 0);
    if (thread == nullptr) delete reference;
    mStarted = thread != nullptr;
    return thread;
  }

  Qo::ThreadHandleTable mTable;
  std::shared_ptr<Work> mWork = std::make_shared<Work>();
  bool mStarted = false;
};

TEST_F(ThreadHandleTableTest, EmptyTableStaysEmpty) {
  mTable.Sweep(false);
  EXPECT_EQ(mTable.Count(), 0);
  mTable.Sweep(true);
  EXPECT_EQ(mTable.Count(), 0);
}

TEST_F(ThreadHandleTableTest, SweepClosesOnlyFinishedThreads) {
  ThreadHandle finished = Finished();
  ThreadHandle running = Running();
  ASSERT_TRUE(finished && running);
  ASSERT_TRUE(mTable.Store(finished));
  ASSERT_TRUE(mTable.Store(running));
  EXPECT_EQ(mTable.Slot(0), finished);
  EXPECT_EQ(mTable.Slot(1), running);

  mTable.Sweep(false);
  EXPECT_EQ(mTable.Slot(0), nullptr);
  EXPECT_EQ(mTable.Slot(1), running);
  EXPECT_EQ(mTable.Count(), 1);

  // Once it has ended, the next sweep closes it too.
  mWork->go.Open();
  ASSERT_EQ(ThreadWait(running, kWaitInfinite), WaitResult::kObtained);
  mTable.Sweep(false);
  EXPECT_EQ(mTable.Count(), 0);
}

TEST_F(ThreadHandleTableTest, CloseAllClosesRunningThreadsToo) {
  ThreadHandle running = Running();
  ThreadHandle finished = Finished();
  ASSERT_TRUE(finished && running);
  ASSERT_TRUE(mTable.Store(running));
  ASSERT_TRUE(mTable.Store(finished));
  mTable.Sweep(true);
  EXPECT_EQ(mTable.Count(), 0);
  // The thread whose handle went keeps running to its end.
  mWork->go.Open();
  mWork->ended.Wait();
}

TEST_F(ThreadHandleTableTest, StoreFillsTheFirstFreeSlot) {
  ThreadHandle a = Finished(), b = Finished(), c = Running();
  ASSERT_TRUE(mTable.Store(a));
  ASSERT_TRUE(mTable.Store(c));
  mTable.Sweep(false);  // frees slot 0
  ASSERT_TRUE(mTable.Store(b));
  EXPECT_EQ(mTable.Slot(0), b);
  EXPECT_EQ(mTable.Slot(1), c);
}

}  // namespace
