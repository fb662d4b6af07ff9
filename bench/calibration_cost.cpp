// What one CalibrateTimers call costs on this system's real clocks, on both of its
// roads: the call is timed on the performance counter, several times, back to
// uncalibrated before each. The system's own counter decides the first road; for the
// other, the time-stamp counter stands in as the performance counter (with the
// frequency the first road measured), so the 2 % test succeeds on real reads and real
// priority changes.
//   calibration_cost [runs]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/platform.h"
#include "thread/test_support.h"
#include "thread/timer_calibration.h"

namespace {

class TimeStampAsPerfCounter final : public Qo::TimerClocks {
 public:
  explicit TimeStampAsPerfCounter(uint64_t frequency) : mFrequency(frequency) {}
  uint64_t PerfCounter() override { return Qo::Platform::CycleCounter(); }
  uint64_t PerfFrequency() override { return mFrequency; }
  uint64_t CycleCounter() override { return Qo::Platform::CycleCounter(); }
  void SleepAlertable(uint32_t ms) override { Qo::Platform::SleepAlertable(ms); }
  uint32_t ProcessPriorityClassGet() override { return Qo::Platform::ProcessPriorityClassGet(); }
  void ProcessPriorityClassSet(uint32_t value) override {
    Qo::Platform::ProcessPriorityClassSet(value);
  }
  int ThreadPriorityGet() override { return Qo::Platform::ThreadPriorityGet(); }
  void ThreadPrioritySet(int value) override { Qo::Platform::ThreadPrioritySet(value); }

 private:
  uint64_t mFrequency;
};

void Report(const char* road, Qo::TimerClocks& clocks, int runs) {
  const double frequency = static_cast<double>(Qo::Platform::PerfFrequency());
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    Qo::ResetTimerCalibrationForTests();
    const uint64_t start = Qo::Platform::PerfCounter();
    Qo::CalibrateTimers(clocks);
    const uint64_t end = Qo::Platform::PerfCounter();
    ms.push_back(static_cast<double>(end - start) * 1000.0 / frequency);
  }
  std::sort(ms.begin(), ms.end());
  const bool sameCounter = Qo::gCycleFrequency == Qo::gPerfCounterFrequency;
  std::printf("%s: %s\n", road,
              sameCounter ? "2 % test succeeded, no sleep" : "measured in 50 ms sleeps");
  std::printf("  performance counter %llu Hz, time-stamp counter %llu Hz\n",
              static_cast<unsigned long long>(Qo::gPerfCounterFrequency),
              static_cast<unsigned long long>(Qo::gCycleFrequency));
  std::printf("  read overhead: %llu / %llu ticks\n",
              static_cast<unsigned long long>(Qo::gPerfCounterReadOverhead),
              static_cast<unsigned long long>(Qo::gCycleReadOverhead));
  std::printf("  CalibrateTimers over %d runs: fastest %.3f ms, median %.3f ms, slowest %.3f ms\n",
              runs, ms.front(), ms[ms.size() / 2], ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  Report("system counter", Qo::SystemTimerClocks(), runs);
  TimeStampAsPerfCounter timeStamp(Qo::gCycleFrequency);
  Report("time-stamp counter as performance counter", timeStamp, runs);
  return 0;
}
