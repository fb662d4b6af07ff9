// A one-shot event for tests: threads wait until it is opened, so tests synchronise on
// what happened instead of on sleeps.
#pragma once

#include <condition_variable>
#include <mutex>

namespace QoTest {

class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> hold(mMutex);
    mOpen = true;
    mChanged.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> hold(mMutex);
    mChanged.wait(hold, [this] { return mOpen; });
  }
  bool IsOpen() {
    std::lock_guard<std::mutex> hold(mMutex);
    return mOpen;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  bool mOpen = false;
};

}  // namespace QoTest
