// Helpers for tests that start other processes.
#pragma once

#include <string>

#include "platform/platform.h"
#include "platform/test_support.h"
#include "thread/mutex.h"

namespace QoTest {

// Directory of the running test executable, with a trailing separator.
std::string ExecutableDirectory();
// Path of a support program that sits beside the test executables' build tree
// (tests/support/), with the platform's executable suffix.
std::string SupportProgram(const char* name);

// A system-wide mutex that the test holds from construction until Open(). A stand-in
// given its name waits for it, so letting go of it is the stand-in's cue. Open() must run
// on the thread that made the gate.
class Gate {
 public:
  explicit Gate(char tag);  // the name is unique to this process and `tag`
  ~Gate() { Open(); }
  const char* Name() const { return mParams.name; }
  bool IsClosed() const { return mMutex.GetLockCount() > 0; }
  void Open() {
    if (mMutex.GetLockCount() > 0) mMutex.Unlock();
  }

 private:
  Qo::MutexParameters mParams;
  Qo::Mutex mMutex;
};

// Starts mutex_holder and returns once it owns `name` (or null after 20 s). It holds the
// mutex for `holdMs`, or until `gate` opens.
Qo::Platform::ProcessHandle StartMutexHolder(const char* name, int holdMs, bool release);
Qo::Platform::ProcessHandle StartMutexHolder(const char* name, const Gate& gate, bool release);

}  // namespace QoTest
