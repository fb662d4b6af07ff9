// The platform's threads, clocks and scheduling priorities.
#include <gtest/gtest.h>

#include <memory>

#include "platform/platform.h"
#include "support/gate.h"

namespace {

using namespace Qo::Platform;
using QoTest::Gate;

struct Work {
  Gate go;       // the thread ends only once this opens
  Gate started;  // opened by the thread when it runs
  Gate ended;    // opened by the thread as its last act
  uint32_t result = 0;
};

uint32_t WaitingProc(void* argument) {
  auto* work = static_cast<Work*>(argument);
  const uint32_t result = work->result;
  work->started.Open();
  work->go.Wait();
  return result;
}

TEST(PlatformThread, RunsReportsStillActiveThenExitCode) {
  Work work;
  work.result = 42;
  ThreadHandle thread = ThreadCreate(WaitingProc, &work, 0);
  ASSERT_NE(thread, nullptr);
  work.started.Wait();
  uint32_t code = 0;
  ASSERT_TRUE(ThreadExitCode(thread, &code));
  EXPECT_EQ(code, kStillActive);
  EXPECT_EQ(ThreadWait(thread, 0), WaitResult::kTimeout);
  EXPECT_EQ(ThreadWait(thread, 20), WaitResult::kTimeout);
  work.go.Open();
  EXPECT_EQ(ThreadWait(thread, kWaitInfinite), WaitResult::kObtained);
  ASSERT_TRUE(ThreadExitCode(thread, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(ThreadWait(thread, 0), WaitResult::kObtained);
  ThreadClose(thread);
}

uint32_t DeepStackProc(void* argument) {
  // Touches most of a 512 KiB stack; the default stack of a Windows thread would do, so
  // this mainly shows that an explicit size is accepted and honoured.
  volatile char buffer[384 * 1024];
  for (size_t i = 0; i < sizeof buffer; i += 4096) buffer[i] = static_cast<char>(i);
  return buffer[4096] + *static_cast<uint32_t*>(argument);
}

TEST(PlatformThread, ExplicitStackSize) {
  uint32_t value = 7;
  ThreadHandle thread = ThreadCreate(DeepStackProc, &value, 512 * 1024 + 256 * 1024);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(ThreadWait(thread, kWaitInfinite), WaitResult::kObtained);
  uint32_t code = 0;
  ASSERT_TRUE(ThreadExitCode(thread, &code));
  EXPECT_EQ(code, 7u);
  ThreadClose(thread);
}

// Without a handle nothing can join the thread, so it holds a reference of its own to the
// gates it opens: whatever it does after its last Open touches no memory of the test's.
uint32_t SharingProc(void* argument) {
  std::unique_ptr<std::shared_ptr<Work>> work(static_cast<std::shared_ptr<Work>*>(argument));
  (*work)->started.Open();
  (*work)->go.Wait();
  (*work)->ended.Open();
  return 0;
}

TEST(PlatformThread, ClosedHandleLeavesTheThreadRunning) {
  auto work = std::make_shared<Work>();
  auto* reference = new std::shared_ptr<Work>(work);
  ThreadHandle thread = ThreadCreate(SharingProc, reference, 0);
  if (thread == nullptr) delete reference;
  ASSERT_NE(thread, nullptr);
  work->started.Wait();
  ThreadClose(thread);
  work->go.Open();
  work->ended.Wait();  // the thread went on to its end after its handle was gone
}

TEST(PlatformThread, NullHandleFails) {
  uint32_t code = 0;
  EXPECT_FALSE(ThreadExitCode(nullptr, &code));
  EXPECT_EQ(ThreadWait(nullptr, 0), WaitResult::kFailed);
  EXPECT_EQ(ThreadCreate(nullptr, nullptr, 0), nullptr);
  ThreadClose(nullptr);
}

TEST(PlatformClocks, CountersAdvance) {
  EXPECT_GT(PerfFrequency(), 1000u);
  uint64_t q0 = PerfCounter(), t0 = CycleCounter();
  SleepAlertable(5);
  uint64_t q1 = PerfCounter(), t1 = CycleCounter();
  EXPECT_GT(q1, q0);
  EXPECT_GT(t1, t0);
  // At least the 5 ms asked for passed on the performance counter.
  EXPECT_GE(static_cast<double>(q1 - q0) / static_cast<double>(PerfFrequency()), 0.004);
}

TEST(PlatformPriority, ThreadPriorityReadsBackAndRestores) {
  const int before = ThreadPriorityGet();
  for (int level : {1, -1, 2, 0}) {
    ASSERT_TRUE(ThreadPrioritySet(level)) << level;
    EXPECT_EQ(ThreadPriorityGet(), level);
  }
  EXPECT_TRUE(ThreadPrioritySet(before));
  EXPECT_EQ(ThreadPriorityGet(), before);
}

TEST(PlatformPriority, ClassSetToItselfSucceeds) {
  const uint32_t before = ProcessPriorityClassGet();
  EXPECT_NE(before, 0u);
  EXPECT_TRUE(ProcessPriorityClassSet(before));
  EXPECT_EQ(ProcessPriorityClassGet(), before);
}

}  // namespace
