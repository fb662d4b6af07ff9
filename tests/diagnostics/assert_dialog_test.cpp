// The dialog's logic through the platform's box hook, on every target: the answers, the
// text shown, the setting, missing records and the wait callback. Every test starts
// with the six records fetched in a process without a registry and leaves it so.
#include "diagnostics/assert_dialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/diagnostics_singletons.h"
#include "platform/platform.h"
#include "platform/test_support.h"
#include "support/gate.h"

namespace Qo {
namespace {

// What the box was asked to show; written on the dialog thread, read after it ended.
struct Shown {
  int calls = 0;
  bool captionNull = false;
  std::string caption;
  std::string text;
  uint32_t style = 0;
};
Shown gShown;
int gAnswer = 0;

int RecordingBox(const char* caption, const char* text, uint32_t style) {
  ++gShown.calls;
  gShown.captionNull = caption == nullptr;
  gShown.caption = caption ? caption : "";
  gShown.text = text;
  gShown.style = style;
  return gAnswer;
}

class AssertDialog : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SingleMgr::ModuleRefs(), 0);
    ASSERT_EQ(FetchDiagnosticsSingletons(), 6);
    gShown = {};
    gAnswer = 0;
    Platform::MessageBoxSetTestHook(RecordingBox);
  }
  void TearDown() override {
    Platform::MessageBoxSetTestHook(nullptr);
    ReleaseDiagnosticsSingletons();
    SingleMgr::Detach();  // the attachment the first fetch made
    EXPECT_EQ(SingleMgr::ModuleRefs(), 0);
    EXPECT_EQ(SingleMgr::Root(), nullptr);
  }
};

void* FactoryMustNotRun() {
  ADD_FAILURE() << "a registered record was built again";
  return nullptr;
}

TEST_F(AssertDialog, RecordsCarryTheirIdsAndInitialPayloads) {
  struct {
    SingletonHeader* header;
    uint32_t id;
  } records[] = {
      {&AssertDialogEnabledEntry()->header, kAssertDialogEnabledId},
      {&AssertWaitCallbackEntry()->header, kAssertWaitCallbackId},
      {&AssertHandlerSlotEntry()->header, kAssertHandlerSlotId},
      {&DiagnosticsFlagEntry()->header, kDiagnosticsFlagId},
      {&DiagnosticsObjectSlotAEntry()->header, kDiagnosticsObjectSlotAId},
      {&DiagnosticsObjectSlotBEntry()->header, kDiagnosticsObjectSlotBId},
  };
  for (const auto& r : records) {
    ASSERT_NE(r.header, nullptr);
    EXPECT_EQ(r.header->id, r.id);
    EXPECT_EQ(r.header->refCount.load(), 1u);
    // Any later lookup of the id, from any module, finds this record.
    SingletonHeader* again = SingleMgr::Get(r.id, FactoryMustNotRun);
    EXPECT_EQ(again, r.header);
    EXPECT_FALSE(SingleMgr::Release(again));
  }
  EXPECT_EQ(kAssertDialogEnabledId, 15615573u);
  EXPECT_EQ(kAssertWaitCallbackId, 2450108056u);
  EXPECT_EQ(kAssertHandlerSlotId, 194460365u);
  EXPECT_EQ(kDiagnosticsFlagId, 194459706u);
  EXPECT_EQ(kDiagnosticsObjectSlotAId, 4003759587u);
  EXPECT_EQ(kDiagnosticsObjectSlotBId, 245663238u);

  EXPECT_EQ(AssertDialogEnabledEntry()->enabled, 1u);
  EXPECT_EQ(AssertWaitCallbackEntry()->callback, nullptr);
  EXPECT_EQ(AssertWaitCallbackEntry()->argument, 0u);
  EXPECT_EQ(AssertHandlerSlotEntry()->handler, &ShowAssertDialog);
  EXPECT_EQ(AssertHandlerSlotEntry()->context, 0u);
  EXPECT_EQ(DiagnosticsFlagEntry()->flag, 0);
  for (DiagnosticsObjectSlotRecord* slot :
       {DiagnosticsObjectSlotAEntry(), DiagnosticsObjectSlotBEntry()}) {
    EXPECT_EQ(slot->object, nullptr);
    EXPECT_EQ(slot->word, 0u);
  }

  // A second fetch keeps the pointer and takes no second reference.
  EXPECT_TRUE(FetchDiagnosticsSingleton(DiagnosticsSingleton::kAssertDialogEnabled));
  EXPECT_EQ(AssertDialogEnabledEntry()->header.refCount.load(), 1u);
}

struct CountingObject final : DiagnosticsObject {
  void Retain() override { ++retains; }
  void Release() override { ++releases; }
  int retains = 0;
  int releases = 0;
};

TEST_F(AssertDialog, TheLastReleaseOfAnObjectSlotDropsTheObject) {
  CountingObject a, b;
  DiagnosticsObjectSlotAEntry()->object = &a;
  DiagnosticsObjectSlotBEntry()->object = &b;
  // Another holder of slot B keeps its object alive past this module's release.
  SingletonHeader* other = SingleMgr::Get(kDiagnosticsObjectSlotBId, nullptr);
  ASSERT_NE(other, nullptr);
  DiagnosticsObjectSlotRecord* slotA = DiagnosticsObjectSlotAEntry();
  ReleaseDiagnosticsSingleton(DiagnosticsSingleton::kDiagnosticsObjectSlotA);
  ReleaseDiagnosticsSingleton(DiagnosticsSingleton::kDiagnosticsObjectSlotB);
  EXPECT_EQ(DiagnosticsObjectSlotAEntry(), slotA);  // this module's own record stays readable
  EXPECT_EQ(a.releases, 1);
  EXPECT_EQ(slotA->object, nullptr);
  EXPECT_EQ(b.releases, 0);
  EXPECT_EQ(a.retains + b.retains, 0);
  EXPECT_TRUE(SingleMgr::Release(other));
}

TEST_F(AssertDialog, AnswersMapToResults) {
  const struct {
    int answer;
    int32_t result;
  } cases[] = {
      {Platform::kAnswerAbort, kAssertBreak},
      {Platform::kAnswerRetry, kAssertContinue},
      {Platform::kAnswerIgnore, kAssertIgnore},
      {0, kAssertContinue},  // the box could not be shown
      {1, kAssertContinue},  // OK, Cancel, Yes, No: not this box's answers
      {2, kAssertContinue},
      {6, kAssertContinue},
      {7, kAssertContinue},
  };
  for (const auto& c : cases) {
    gShown = {};
    gAnswer = c.answer;
    EXPECT_EQ(ShowAssertDialog("Assertion", "x == y"), c.result) << "answer " << c.answer;
    EXPECT_EQ(gShown.calls, 1);
    EXPECT_EQ(gShown.style, 0x12132u);
    EXPECT_EQ(gShown.caption, "Assertion");
  }
  gShown = {};
  ShowAssertDialog(nullptr, "x == y");
  EXPECT_TRUE(gShown.captionNull);

  // The request's own runner answers the same and leaves the answer in the request.
  gAnswer = Platform::kAnswerIgnore;
  AssertDialogRequest request{"m", "c", 77};
  EXPECT_EQ(RunAssertDialog(&request), kAssertIgnore);
  EXPECT_EQ(request.result, kAssertIgnore);
}

TEST_F(AssertDialog, ShortMessagesGetTheSuffixAndLongOnesAreCut) {
  const std::string suffix =
      "\n\nSelect Abort to break, Retry to continue, Ignore to remove assert.";
  ASSERT_EQ(suffix.size(), 68u);
  for (size_t length : {0u, 1u, 954u, 955u, 956u, 1023u, 1024u, 3000u}) {
    std::string message(length, 'm');
    if (length > 0) message[length - 1] = 'z';  // the last character shows when it fits
    gShown = {};
    ShowAssertDialog("Assertion", message.c_str());
    std::string expected = length <= 955 ? message + suffix : message.substr(0, 1023);
    EXPECT_EQ(gShown.text, expected) << "length " << length;
  }
}

TEST_F(AssertDialog, TheSettingIsReadOnEveryCall) {
  for (uint32_t off : {0u, 2u, 0xFFFFFFFFu}) {
    ASSERT_TRUE(SetAssertDialogEnabled(off));
    gAnswer = Platform::kAnswerIgnore;
    EXPECT_EQ(ShowAssertDialog("Assertion", "x"), kAssertBreak) << off;
  }
  EXPECT_EQ(gShown.calls, 0);
  ASSERT_TRUE(SetAssertDialogEnabled(1));
  EXPECT_EQ(ShowAssertDialog("Assertion", "x"), kAssertIgnore);
  EXPECT_EQ(gShown.calls, 1);
}

void NeverCalled(uint32_t) {
  ADD_FAILURE() << "no callback was installed";
}

// Records that another module made, in its own storage.
alignas(8) unsigned char gOtherRecords[6][48];
template <int i>
void* OtherRecord() {
  std::memset(gOtherRecords[i], 0, sizeof gOtherRecords[i]);
  return gOtherRecords[i];
}

TEST_F(AssertDialog, MissingRecordsReadAsTheirInitialValues) {
  // Once this module has let go of another module's records, it reads them no more:
  // they may be gone with that module.
  ReleaseDiagnosticsSingletons();
  const struct {
    uint32_t id;
    SingletonFactory factory;
  } others[] = {
      {kAssertDialogEnabledId, OtherRecord<0>},    {kAssertWaitCallbackId, OtherRecord<1>},
      {kDiagnosticsObjectSlotAId, OtherRecord<2>}, {kDiagnosticsObjectSlotBId, OtherRecord<3>},
      {kAssertHandlerSlotId, OtherRecord<4>},      {kDiagnosticsFlagId, OtherRecord<5>},
  };
  SingletonHeader* held[6];
  for (int i = 0; i < 6; ++i)
    ASSERT_NE(held[i] = SingleMgr::Get(others[i].id, others[i].factory), nullptr);
  ASSERT_EQ(FetchDiagnosticsSingletons(), 6);
  ASSERT_EQ(&AssertDialogEnabledEntry()->header, held[0]);
  ASSERT_TRUE(SetAssertDialogEnabled(0));
  ASSERT_TRUE(SetAssertWaitCallback(NeverCalled, 1));
  ReleaseDiagnosticsSingletons();
  ASSERT_EQ(AssertDialogEnabledEntry(), nullptr);
  ASSERT_EQ(AssertWaitCallbackEntry(), nullptr);
  EXPECT_EQ(AssertDialogEnabledSetting(), 1u);
  EXPECT_FALSE(SetAssertDialogEnabled(0));
  EXPECT_FALSE(SetAssertWaitCallback(NeverCalled, 2));
  uint32_t argument = 5;
  EXPECT_EQ(CurrentAssertWaitCallback(&argument), nullptr);
  EXPECT_EQ(argument, 0u);

  gAnswer = Platform::kAnswerAbort;
  EXPECT_EQ(ShowAssertDialog("Assertion", "x"), kAssertBreak);
  EXPECT_EQ(gShown.calls, 1);      // shown, as with the setting's initial 1
  ReleaseDiagnosticsSingletons();  // nothing to release
  for (SingletonHeader* record : held) EXPECT_TRUE(SingleMgr::Release(record));
  EXPECT_EQ(SingleMgr::ModuleRefs(), 1);
}

// The wait callback, seen from the asserting thread. The box stays open until the
// second callback has run twice.
struct CallbackLog {
  std::atomic<int> firstCalls{0};
  std::atomic<int> secondCalls{0};
  std::atomic<bool> boxGone{false};
  struct Call {
    uint32_t at;
    uint32_t argument;
    bool afterBox;
  };
  std::vector<Call> calls;  // asserting thread only
  uint32_t boxClosedAt = 0;
};
CallbackLog* gLog = nullptr;

void SecondCallback(uint32_t argument) {
  gLog->calls.push_back({Platform::TickCount(), argument, gLog->boxGone.load()});
  gLog->secondCalls.fetch_add(1);
}

void FirstCallback(uint32_t argument) {
  gLog->calls.push_back({Platform::TickCount(), argument, gLog->boxGone.load()});
  // The record is read afresh on every poll: what is installed now runs next time.
  if (gLog->firstCalls.fetch_add(1) == 1) SetAssertWaitCallback(SecondCallback, 99);
}

int BoxOpenUntilTwoSecondCalls(const char*, const char*, uint32_t) {
  const uint32_t start = Platform::TickCount();
  while (gLog->secondCalls.load() < 2 && Platform::TickCount() - start < 60000)
    Platform::SleepMs(1);
  gLog->boxClosedAt = Platform::TickCount();
  gLog->boxGone.store(true);
  return Platform::kAnswerIgnore;
}

TEST_F(AssertDialog, WaitCallbackRunsBetweenPollsAndOnceMoreAfterTheBox) {
  CallbackLog log;
  gLog = &log;
  Platform::MessageBoxSetTestHook(BoxOpenUntilTwoSecondCalls);
  ASSERT_TRUE(SetAssertWaitCallback(FirstCallback, 7));
  const uint32_t start = Platform::TickCount();
  EXPECT_EQ(ShowAssertDialog("Assertion", "x"), kAssertIgnore);
  const uint32_t end = Platform::TickCount();
  gLog = nullptr;

  ASSERT_GE(log.calls.size(), 5u);
  EXPECT_EQ(log.firstCalls.load(), 2);
  for (size_t i = 0; i < log.calls.size(); ++i)
    EXPECT_EQ(log.calls[i].argument, i < 2 ? 7u : 99u) << "call " << i;
  // A poll is a 100 ms wait and a 100 ms sleep (the ticks may round a little either
  // way); once the box has gone the wait ends at once.
  for (size_t i = 1; i < log.calls.size(); ++i)
    EXPECT_GE(log.calls[i].at - log.calls[i - 1].at, log.calls[i].afterBox ? 90u : 180u)
        << "call " << i;
  EXPECT_GE(log.calls[0].at - start, 90u);
  // While the box was open the callback ran no more often than every poll; after it,
  // at least once, and the last call always comes after the box.
  size_t whileOpen = 0;
  for (const auto& call : log.calls) whileOpen += !call.afterBox;
  EXPECT_GE(whileOpen, 4u);
  EXPECT_LE(whileOpen, (log.boxClosedAt - start) / 180 + 1);
  EXPECT_TRUE(log.calls.back().afterBox);
  // One more sleep follows the last call.
  EXPECT_GE(end - log.calls.back().at, 90u);
  std::printf("polling added %u ms after the box closed\n", end - log.boxClosedAt);
  RecordProperty("ms_after_box", static_cast<int>(end - log.boxClosedAt));
}

// Two threads assert at once, and the second box is answered while the first caller is
// still polling: each caller gets the answer to its own box.
struct TwoAsserts {
  QoTest::Gate firstOpen, secondOpen, firstAnswered, secondAnswered;
};
TwoAsserts* gTwo = nullptr;
thread_local bool tFirstCaller = false;

int AnswerInTurn(const char*, const char* text, uint32_t) {
  if (std::strncmp(text, "first", 5) == 0) {
    gTwo->firstOpen.Open();
    gTwo->secondOpen.Wait();
    gTwo->firstAnswered.Open();
    return Platform::kAnswerAbort;
  }
  gTwo->secondOpen.Open();
  gTwo->firstAnswered.Wait();
  gTwo->secondAnswered.Open();
  return Platform::kAnswerIgnore;
}

// The first caller, its box answered, polls on only once the second box is answered too.
void HoldTheFirstCaller(uint32_t) {
  if (tFirstCaller && gTwo->firstAnswered.IsOpen()) gTwo->secondAnswered.Wait();
}

TEST_F(AssertDialog, TwoThreadsAssertingAtOnceGetTheirOwnAnswers) {
  TwoAsserts two;
  gTwo = &two;
  Platform::MessageBoxSetTestHook(AnswerInTurn);
  ASSERT_TRUE(SetAssertWaitCallback(HoldTheFirstCaller, 0));
  int32_t first = -1;
  int32_t second = -1;
  std::thread a([&first] {
    tFirstCaller = true;
    first = ShowAssertDialog("Assertion", "first");
  });
  two.firstOpen.Wait();
  std::thread b([&second] { second = ShowAssertDialog("Assertion", "second"); });
  a.join();
  b.join();
  gTwo = nullptr;
  EXPECT_EQ(first, kAssertBreak);
  EXPECT_EQ(second, kAssertIgnore);
}

#if !defined(_WIN32)
TEST_F(AssertDialog, WithoutAHookTheTextGoesToStandardErrorAndTheAnswerIsContinue) {
  Platform::MessageBoxSetTestHook(nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ShowAssertDialog("Assertion", "x == y"), kAssertContinue);
  EXPECT_EQ(ShowAssertDialog(nullptr, "z"), kAssertContinue);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out,
            "Assertion\nx == y\n\nSelect Abort to break, Retry to continue, Ignore to remove "
            "assert.\nError\nz\n\nSelect Abort to break, Retry to continue, Ignore to remove "
            "assert.\n");
}
#endif

}  // namespace
}  // namespace Qo
