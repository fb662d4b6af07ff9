// The dialog's thread, with the platform's thread calls replaced at link time (see
// CMakeLists.txt): its stack, a thread that cannot be made, and waits that fail rather
// than time out. The asserting thread must not leave while the dialog thread can still
// write the answer where the caller keeps it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>

#include "diagnostics/assert_dialog.h"
#include "diagnostics/diagnostics_singletons.h"
#include "platform/platform.h"
#include "platform/test_support.h"
#include "support/gate.h"

namespace {

std::atomic<bool> gWaitFails{false};
std::atomic<bool> gExitCodeFails{false};
std::atomic<bool> gCreateFails{false};
std::atomic<size_t> gStackSize{0};
// While set, a handle the dialog lets go of is kept for the test to join.
std::atomic<bool> gKeepHandle{false};
Qo::Platform::ThreadHandle gKeptHandle = nullptr;

}  // namespace

using Qo::Platform::ThreadHandle;
using Qo::Platform::ThreadProc;
using Qo::Platform::WaitResult;

#if UINTPTR_MAX == 0xFFFFFFFFu
#define QO_THREAD_CREATE(prefix) prefix##_ZN2Qo8Platform12ThreadCreateEPFjPvES1_j
#else
#define QO_THREAD_CREATE(prefix) prefix##_ZN2Qo8Platform12ThreadCreateEPFjPvES1_m
#endif

extern "C" ThreadHandle QO_THREAD_CREATE(__real_)(ThreadProc, void*, size_t);
extern "C" ThreadHandle QO_THREAD_CREATE(__wrap_)(ThreadProc proc, void* argument,
                                                  size_t stackSize) {
  gStackSize = stackSize;
  if (gCreateFails.load()) return nullptr;
  return QO_THREAD_CREATE(__real_)(proc, argument, stackSize);
}

extern "C" WaitResult __real__ZN2Qo8Platform10ThreadWaitEPvj(void*, uint32_t);
extern "C" WaitResult __wrap__ZN2Qo8Platform10ThreadWaitEPvj(void* thread, uint32_t ms) {
  if (gWaitFails.load()) return WaitResult::kFailed;
  return __real__ZN2Qo8Platform10ThreadWaitEPvj(thread, ms);
}

extern "C" bool __real__ZN2Qo8Platform14ThreadExitCodeEPvPj(void*, uint32_t*);
extern "C" bool __wrap__ZN2Qo8Platform14ThreadExitCodeEPvPj(void* thread, uint32_t* code) {
  if (gExitCodeFails.load()) return false;
  return __real__ZN2Qo8Platform14ThreadExitCodeEPvPj(thread, code);
}

extern "C" void __real__ZN2Qo8Platform11ThreadCloseEPv(void*);
extern "C" void __wrap__ZN2Qo8Platform11ThreadCloseEPv(void* thread) {
  if (gKeepHandle.load()) {
    gKeptHandle = thread;
    return;
  }
  __real__ZN2Qo8Platform11ThreadCloseEPv(thread);
}

namespace Qo {
namespace {

class DialogThread : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(FetchDiagnosticsSingletons(), 6); }
  void TearDown() override {
    gWaitFails = gExitCodeFails = gCreateFails = gKeepHandle = false;
    Platform::MessageBoxSetTestHook(nullptr);
    ReleaseDiagnosticsSingletons();
    SingleMgr::Detach();
  }
};

int gBoxes = 0;
int CountingBox(const char*, const char*, uint32_t) {
  ++gBoxes;
  return Platform::kAnswerAbort;
}

TEST_F(DialogThread, HasA64KiBStackAndWithoutOneTheAnswerIsContinue) {
  Platform::MessageBoxSetTestHook(CountingBox);
  gBoxes = 0;
  AssertDialogRequest request{"message", "caption", 77};
  EXPECT_EQ(RunAssertDialog(&request), kAssertBreak);
  EXPECT_EQ(gStackSize.load(), 0x10000u);

  gCreateFails = true;
  request.result = 77;
  EXPECT_EQ(RunAssertDialog(&request), kAssertContinue);
  EXPECT_EQ(request.result, kAssertContinue);
  EXPECT_EQ(ShowAssertDialog("caption", "message"), kAssertContinue);
  EXPECT_EQ(gBoxes, 1);
}

QoTest::Gate* gAnswer = nullptr;    // the box answers once this opens
QoTest::Gate* gAnswered = nullptr;  // opened by the box as it returns

int BlockedBox(const char*, const char*, uint32_t) {
  gAnswer->Wait();
  gAnswered->Open();
  return Platform::kAnswerAbort;
}

std::atomic<int> gCallbacks{0};
void OpenOnSecondPoll(uint32_t) {
  if (gCallbacks.fetch_add(1) == 1) gAnswer->Open();
}

// Kept outside the test's stack, so that a dialog thread outliving the call writes into
// memory that stays valid while the test reports it.
AssertDialogRequest gRequest;

TEST_F(DialogThread, AFailedWaitKeepsPollingUntilTheThreadHasEnded) {
  QoTest::Gate answer, answered;
  gAnswer = &answer;
  gAnswered = &answered;
  gCallbacks = 0;
  ASSERT_TRUE(SetAssertWaitCallback(OpenOnSecondPoll, 0));
  Platform::MessageBoxSetTestHook(BlockedBox);
  gWaitFails = true;

  gRequest = AssertDialogRequest{"message", "caption", kAssertContinue};
  const int32_t result = RunAssertDialog(&gRequest);
  const bool boxDone = answered.IsOpen();

  answer.Open();  // lets a dialog thread left behind finish
  answered.Wait();
  gWaitFails = false;
  Platform::MessageBoxSetTestHook(nullptr);

  EXPECT_TRUE(boxDone) << "returned while the box was still open";
  EXPECT_EQ(result, kAssertBreak);
  EXPECT_GE(gCallbacks.load(), 3);  // the polls while open, and one after
}

// When neither the wait nor the exit code says anything, the asserting thread gives up
// on the box, and the dialog thread must not write into its caller's request later.
TEST_F(DialogThread, GivingUpOnTheThreadLeavesTheCallersRequestAlone) {
  QoTest::Gate answer, answered;
  gAnswer = &answer;
  gAnswered = &answered;
  Platform::MessageBoxSetTestHook(BlockedBox);
  gWaitFails = gExitCodeFails = gKeepHandle = true;

  gRequest = AssertDialogRequest{"message", "caption", kAssertIgnore};
  const int32_t result = RunAssertDialog(&gRequest);
  gRequest.result = 77;  // the caller's frame would be another's by now

  gWaitFails = gExitCodeFails = gKeepHandle = false;
  answer.Open();
  ASSERT_NE(gKeptHandle, nullptr);
  EXPECT_EQ(Platform::ThreadWait(gKeptHandle, Platform::kWaitInfinite),
            Platform::WaitResult::kObtained);
  Platform::ThreadClose(gKeptHandle);
  gKeptHandle = nullptr;

  EXPECT_EQ(result, kAssertContinue);  // no answer yet
  EXPECT_EQ(gRequest.result, 77) << "the dialog thread wrote into a request its caller had left";
}

}  // namespace
}  // namespace Qo
