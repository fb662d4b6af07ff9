// The POSIX backend's priority class against the nice value the system keeps. Checked
// with the system's own calls, since the class alone cannot show a nice value that lies
// between two classes.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <thread>

#include "platform/platform.h"

namespace {

using namespace Qo::Platform;

int CurrentNice() {
  errno = 0;
  return getpriority(PRIO_PROCESS, 0);
}

// A nice value between two classes (it reads as the nearest) comes back exactly when
// the class read is set again, also after the real-time class was set in between, as the
// timer calibration does. Runs on a thread of its own: Linux keeps nice per thread.
TEST(PosixPriority, ClassReadAndSetAgainKeepsTheNiceValue) {
  std::thread([] {
    ASSERT_EQ(setpriority(PRIO_PROCESS, 0, 5), 0);
    const uint32_t priorityClass = ProcessPriorityClassGet();
    ProcessPriorityClassSet(0x100);  // may be refused; either way the class comes back
    EXPECT_TRUE(ProcessPriorityClassSet(priorityClass));
    EXPECT_EQ(CurrentNice(), 5);
  }).join();
}

}  // namespace
