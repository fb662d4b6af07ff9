// The POSIX backend's priority class against the nice value the system keeps. Checked
// with the system's own calls, since the class alone cannot show a nice value that lies
// between two classes.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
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

// An ordinary thread that is not SCHED_OTHER gets its own policy back when its priority
// is set back after time-critical, as the timer calibration does.
TEST(PosixPriority, OrdinaryPolicyComesBackAfterTimeCritical) {
  for (int policy : {SCHED_BATCH, SCHED_IDLE, SCHED_OTHER}) {
    std::thread([policy] {
      SCOPED_TRACE(policy);
      sched_param param{};
      ASSERT_EQ(pthread_setschedparam(pthread_self(), policy, &param), 0);
      const int priority = ThreadPriorityGet();
      if (!ThreadPrioritySet(15)) {
        GTEST_SKIP() << "no real-time policy for this process";
      }
      EXPECT_EQ(ThreadPriorityGet(), 15);
      EXPECT_TRUE(ThreadPrioritySet(priority));
      int now = -1;
      ASSERT_EQ(pthread_getschedparam(pthread_self(), &now, &param), 0);
      EXPECT_EQ(now, policy);
      EXPECT_EQ(ThreadPriorityGet(), priority);
    }).join();
  }
}

}  // namespace
