#include "diagnostics/assert_dialog.h"

#include <cstring>

#include "diagnostics/diagnostics_singletons.h"
#include "format/number_text.h"
#include "platform/platform.h"

namespace Qo {
namespace {

constexpr size_t kDialogStackSize = 0x10000;
constexpr uint32_t kPollMs = 100;

static_assert(kAssertDialogStyle ==
              (Platform::kMessageBoxAbortRetryIgnore | Platform::kMessageBoxIconWarning |
               Platform::kMessageBoxDefaultButton2 | Platform::kMessageBoxTaskModal |
               Platform::kMessageBoxSetForeground));

}  // namespace

int32_t ShowAssertDialog(const char* caption, const char* message) {
  // Read on every call: any module of the process may switch the dialog off meanwhile.
  if (AssertDialogEnabledSetting() != 1) return kAssertBreak;
  AssertDialogRequest request{message, caption, kAssertContinue};
  return RunAssertDialog(&request);
}

int32_t RunAssertDialog(AssertDialogRequest* request) {
  request->result = kAssertContinue;
  Platform::ThreadHandle thread =
      Platform::ThreadCreate(AssertDialogThread, request, kDialogStackSize);
  if (!thread) return request->result;
  // The asserting thread keeps doing the process's housekeeping while the box is open;
  // the callback also runs once after the box has gone.
  Platform::WaitResult waited;
  do {
    waited = Platform::ThreadWait(thread, kPollMs);
    uint32_t argument = 0;
    if (AssertWaitCallback callback = CurrentAssertWaitCallback(&argument)) callback(argument);
    Platform::SleepMs(kPollMs);
  } while (waited == Platform::WaitResult::kTimeout);
  Platform::ThreadClose(thread);
  return request->result;
}

uint32_t AssertDialogThread(void* argument) {
  auto* request = static_cast<AssertDialogRequest*>(argument);
  char text[kAssertDialogBufferSize];
  size_t length = Strlcpy8(text, request->message, sizeof text);
  if (length <= kAssertSuffixMaxMessage)
    std::memcpy(text + length, kAssertDialogSuffix, sizeof kAssertDialogSuffix);
  int answer = Platform::MessageBox8(request->caption, text, kAssertDialogStyle);
  request->result = answer == Platform::kAnswerAbort    ? kAssertBreak
                    : answer == Platform::kAnswerIgnore ? kAssertIgnore
                                                        : kAssertContinue;
  return 0;
}

}  // namespace Qo
