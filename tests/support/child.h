// Helpers for tests that start other processes.
#pragma once

#include <string>

#include "platform/platform.h"
#include "thread/mutex.h"

namespace QoTest {

// Directory of the running test executable, with a trailing separator.
std::string ExecutableDirectory();
// Path of a support program that sits beside the test executables' build tree
// (tests/support/), with the platform's executable suffix.
std::string SupportProgram(const char* name);

// Starts mutex_holder and returns once it owns `name` (or null after 20 s).
Qo::Platform::ProcessHandle StartMutexHolder(const char* name, int holdMs, bool release);

}  // namespace QoTest
