// The default assertion handler: the message in a box with Abort, Retry and Ignore,
// shown on a worker thread while the asserting thread polls it and runs the process's
// wait callback between polls.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Qo {

inline constexpr int32_t kAssertContinue = 0;
inline constexpr int32_t kAssertBreak = 1;
inline constexpr int32_t kAssertIgnore = 2;

// The box: Abort/Retry/Ignore, warning icon, Retry the default, task-modal, brought to
// the foreground (0x12132).
inline constexpr uint32_t kAssertDialogStyle = 0x12132;
// Appended to messages of at most kAssertSuffixMaxMessage characters, which with the
// suffix and its terminator fill the 1024-byte buffer exactly.
inline constexpr char kAssertDialogSuffix[] =
    "\n\nSelect Abort to break, Retry to continue, Ignore to remove assert.";
inline constexpr size_t kAssertDialogBufferSize = 1024;
inline constexpr size_t kAssertSuffixMaxMessage = 955;
static_assert(sizeof kAssertDialogSuffix == 69);
static_assert(kAssertSuffixMaxMessage + sizeof kAssertDialogSuffix == kAssertDialogBufferSize);

// The assertion and, once the box has closed, its answer. The asserting thread keeps its
// own on its stack; the dialog thread works on a copy that both threads own jointly.
struct AssertDialogRequest {
  const char* message;
  const char* caption;  // null: the system's default title
  int32_t result;       // kAssertContinue, kAssertBreak or kAssertIgnore
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(AssertDialogRequest, message) == 0);
static_assert(offsetof(AssertDialogRequest, caption) == 4);
static_assert(offsetof(AssertDialogRequest, result) == 8);
#endif

// The handler stored in the process's handler slot. Answers kAssertBreak at once, showing
// nothing, while the process's dialog setting is not 1.
int32_t ShowAssertDialog(const char* caption, const char* message);
// Shows the box on a thread of its own with a 64 KiB stack and waits for the answer,
// calling the process's wait callback (read afresh each time) every 200 ms or so and
// once more after the box has closed. kAssertContinue when the thread cannot be made.
// The answer is also left in the request.
int32_t RunAssertDialog(AssertDialogRequest* request);
// The dialog thread's work: shows the box and stores the answer in the request.
uint32_t AssertDialogThread(void* request);

}  // namespace Qo
