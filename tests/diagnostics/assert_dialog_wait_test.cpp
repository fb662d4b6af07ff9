// The dialog when waiting for its thread fails rather than times out: the asserting
// thread must not return while the dialog thread can still write the answer into the
// request. The platform's thread wait is replaced at link time (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <atomic>

#include "diagnostics/assert_dialog.h"
#include "diagnostics/diagnostics_singletons.h"
#include "platform/platform.h"
#include "support/gate.h"

namespace {

std::atomic<bool> gWaitFails{false};

}  // namespace

// Every wait of the dialog fails while gWaitFails is set.
extern "C" Qo::Platform::WaitResult __real__ZN2Qo8Platform10ThreadWaitEPvj(void*, uint32_t);
extern "C" Qo::Platform::WaitResult __wrap__ZN2Qo8Platform10ThreadWaitEPvj(void* thread,
                                                                           uint32_t ms) {
  if (gWaitFails.load()) return Qo::Platform::WaitResult::kFailed;
  return __real__ZN2Qo8Platform10ThreadWaitEPvj(thread, ms);
}

namespace Qo {
namespace {

QoTest::Gate gAnswer;    // the box answers once this opens
QoTest::Gate gAnswered;  // opened by the box as it returns
std::atomic<int> gCallbacks{0};

int BlockedBox(const char*, const char*, uint32_t) {
  gAnswer.Wait();
  gAnswered.Open();
  return Platform::kAnswerAbort;
}

void OpenOnSecondPoll(uint32_t) {
  if (gCallbacks.fetch_add(1) == 1) gAnswer.Open();
}

// Kept outside the test's stack, so that a dialog thread outliving the call writes into
// memory that stays valid while the test reports it.
AssertDialogRequest gRequest;

TEST(AssertDialogWait, AFailedWaitKeepsPollingUntilTheThreadHasEnded) {
  ASSERT_EQ(FetchDiagnosticsSingletons(), 6);
  ASSERT_TRUE(SetAssertWaitCallback(OpenOnSecondPoll, 0));
  Platform::MessageBoxSetTestHook(BlockedBox);
  gWaitFails = true;

  gRequest = AssertDialogRequest{"message", "caption", kAssertContinue};
  const int32_t result = RunAssertDialog(&gRequest);
  const bool boxDone = gAnswered.IsOpen();

  gAnswer.Open();  // lets a dialog thread left behind finish
  gAnswered.Wait();
  gWaitFails = false;
  Platform::MessageBoxSetTestHook(nullptr);
  ReleaseDiagnosticsSingletons();
  SingleMgr::Detach();

  EXPECT_TRUE(boxDone) << "returned while the box was still open";
  EXPECT_EQ(result, kAssertBreak);
  EXPECT_GE(gCallbacks.load(), 3);  // the polls while open, and one after
}

}  // namespace
}  // namespace Qo
