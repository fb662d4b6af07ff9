#include "diagnostics/assert_dialog.h"

#include <atomic>
#include <cstring>
#include <new>

#include "diagnostics/diagnostics_singletons.h"
#include "format/number_text.h"
#include "platform/platform.h"

namespace Qo {
namespace {

constexpr size_t kDialogStackSize = 0x10000;
constexpr uint32_t kPollMs = 100;

// What the dialog thread works on, owned jointly with the asserting thread. That thread
// may have to give up waiting while the box is still open (when nothing can tell it
// whether the dialog thread has ended); the texts the box shows and the answer it writes
// then stay here, not in the caller's frame, until both threads have let go.
struct DialogShare {
  AssertDialogRequest request;
  std::atomic<int32_t> holders{2};
  char message[kAssertDialogBufferSize];  // as much as the box can show
  // The caption's characters follow.
};

void LetGo(DialogShare* share) {
  if (share->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) Platform::ProcessHeapFree(share);
}

uint32_t DialogThreadEntry(void* argument) {
  auto* share = static_cast<DialogShare*>(argument);
  AssertDialogThread(&share->request);
  LetGo(share);
  return 0;
}

// The copy for the dialog thread; null when there is no memory for one.
DialogShare* ShareRequest(const AssertDialogRequest& request) {
  const size_t captionSize = request.caption ? std::strlen(request.caption) + 1 : 0;
  void* memory = Platform::ProcessHeapAllocate(sizeof(DialogShare) + captionSize);
  if (!memory) return nullptr;
  auto* share = new (memory) DialogShare;
  // A message cut to the buffer is shown as the whole one is: too long for the suffix.
  Strlcpy8(share->message, request.message, sizeof share->message);
  char* caption = nullptr;
  if (request.caption) {
    caption = reinterpret_cast<char*>(share + 1);
    std::memcpy(caption, request.caption, captionSize);
  }
  share->request = AssertDialogRequest{share->message, caption, kAssertContinue};
  return share;
}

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
  DialogShare* share = ShareRequest(*request);
  if (!share) return request->result;
  Platform::ThreadHandle thread =
      Platform::ThreadCreate(DialogThreadEntry, share, kDialogStackSize);
  if (!thread) {
    Platform::ProcessHeapFree(share);
    return request->result;
  }
  // The asserting thread keeps doing the process's housekeeping while the box is open;
  // the callback also runs once after the box has gone.
  bool running;
  do {
    const Platform::WaitResult waited = Platform::ThreadWait(thread, kPollMs);
    // A wait that fails says nothing about the thread: keep polling while it reports
    // running, so that the answer is there to take.
    uint32_t code = 0;
    running = waited == Platform::WaitResult::kTimeout ||
              (waited == Platform::WaitResult::kFailed && Platform::ThreadExitCode(thread, &code) &&
               code == Platform::kStillActive);
    uint32_t argument = 0;
    if (AssertWaitCallback callback = CurrentAssertWaitCallback(&argument)) callback(argument);
    Platform::SleepMs(kPollMs);
  } while (running);
  Platform::ThreadClose(thread);
  const int32_t result =
      std::atomic_ref<int32_t>(share->request.result).load(std::memory_order_acquire);
  LetGo(share);
  request->result = result;
  return result;
}

uint32_t AssertDialogThread(void* argument) {
  auto* request = static_cast<AssertDialogRequest*>(argument);
  char text[kAssertDialogBufferSize];
  size_t length = Strlcpy8(text, request->message, sizeof text);
  if (length <= kAssertSuffixMaxMessage)
    std::memcpy(text + length, kAssertDialogSuffix, sizeof kAssertDialogSuffix);
  int answer = Platform::MessageBox8(request->caption, text, kAssertDialogStyle);
  const int32_t result = answer == Platform::kAnswerAbort    ? kAssertBreak
                         : answer == Platform::kAnswerIgnore ? kAssertIgnore
                                                             : kAssertContinue;
  // Read by an asserting thread that may have stopped waiting for this one.
  std::atomic_ref<int32_t>(request->result).store(result, std::memory_order_release);
  return 0;
}

}  // namespace Qo
