#include "thread/timer_calibration.h"

#include "platform/platform.h"

namespace Qo {

uint64_t gPerfCounterFrequency = 0;
uint64_t gCycleFrequency = 0;
TimerFactors gPerfCounterFactors = {};
TimerFactors gCycleFactors = {};
uint64_t gPerfCounterReadOverhead = 0;
uint64_t gCycleReadOverhead = 0;

namespace {

class PlatformClocks final : public TimerClocks {
 public:
  uint64_t PerfCounter() override { return Platform::PerfCounter(); }
  uint64_t PerfFrequency() override { return Platform::PerfFrequency(); }
  uint64_t CycleCounter() override { return Platform::CycleCounter(); }
  void SleepAlertable(uint32_t ms) override { Platform::SleepAlertable(ms); }
  uint32_t ProcessPriorityClassGet() override { return Platform::ProcessPriorityClassGet(); }
  void ProcessPriorityClassSet(uint32_t priorityClass) override {
    Platform::ProcessPriorityClassSet(priorityClass);
  }
  int ThreadPriorityGet() override { return Platform::ThreadPriorityGet(); }
  void ThreadPrioritySet(int priority) override { Platform::ThreadPrioritySet(priority); }
};

constexpr int kRatioTries = 5;
constexpr double kRatioLow = 0.98;
constexpr double kRatioHigh = 1.02;
constexpr uint32_t kSleepStepMs = 50;
constexpr double kMeasureSeconds = 0.25;
constexpr int kOverheadReads = 8;

TimerFactors FactorsOf(uint64_t frequency) {
  // The frequency is read as signed, as the system reports it.
  const double s = 1.0 / static_cast<double>(static_cast<int64_t>(frequency));
  return TimerFactors{static_cast<float>(s * static_cast<double>(0.016666668f)),
                      static_cast<float>(s), static_cast<float>(s * 1000.0),
                      static_cast<float>(s * 1000000.0), static_cast<float>(s * 1000000000.0)};
}

template <typename Read>
uint64_t SmallestReadDifference(Read read) {
  uint64_t smallest = ~uint64_t{0};
  for (int i = 0; i < kOverheadReads; ++i) {
    uint64_t a = read();
    uint64_t b = read();
    if (b - a < smallest) smallest = b - a;
  }
  return smallest;
}

}  // namespace

TimerClocks& SystemTimerClocks() {
  static PlatformClocks clocks;
  return clocks;
}

void CalibrateTimers() {
  CalibrateTimers(SystemTimerClocks());
}

void CalibrateTimers(TimerClocks& clocks) {
  if (gPerfCounterFrequency > 1) return;

  const uint32_t priorityClass = clocks.ProcessPriorityClassGet();
  const int threadPriority = clocks.ThreadPriorityGet();
  clocks.ProcessPriorityClassSet(kPriorityClassRealTime);
  clocks.ThreadPrioritySet(kThreadPriorityTimeCritical);

  gCycleFrequency = 0;
  // A performance counter that reads within 2 % of the time-stamp counter is that counter.
  for (int i = 0; i < kRatioTries; ++i) {
    const uint64_t perf = clocks.PerfCounter();
    const uint64_t cycles = clocks.CycleCounter();
    const double ratio = static_cast<double>(cycles) / static_cast<double>(perf);
    if (ratio > kRatioLow && ratio < kRatioHigh) {
      gCycleFrequency = clocks.PerfFrequency();
      break;
    }
  }

  if (gCycleFrequency == 0) {
    const double f = static_cast<double>(clocks.PerfFrequency());
    const uint64_t q0 = clocks.PerfCounter();
    const uint64_t t0 = clocks.CycleCounter();
    uint64_t t1 = t0;
    double elapsed = 0.0;
    do {
      clocks.SleepAlertable(kSleepStepMs);
      const uint64_t q1 = clocks.PerfCounter();
      t1 = clocks.CycleCounter();
      elapsed = static_cast<double>(q1 - q0) / f;
    } while (elapsed < kMeasureSeconds);
    gCycleFrequency = static_cast<uint64_t>(static_cast<double>(t1 - t0) / elapsed);
  }

  gPerfCounterFrequency = clocks.PerfFrequency();

  clocks.ProcessPriorityClassSet(priorityClass);
  clocks.ThreadPrioritySet(threadPriority);

  ComputeTimerFactors(clocks);
}

void ComputeTimerFactors() {
  ComputeTimerFactors(SystemTimerClocks());
}

void ComputeTimerFactors(TimerClocks& clocks) {
  gPerfCounterFactors = FactorsOf(gPerfCounterFrequency);
  gPerfCounterReadOverhead = SmallestReadDifference([&] { return clocks.PerfCounter(); });
  gCycleFactors = FactorsOf(gCycleFrequency);
  gCycleReadOverhead = SmallestReadDifference([&] { return clocks.CycleCounter(); });
}

void ResetTimerCalibrationForTests() {
  gPerfCounterFrequency = 0;
  gCycleFrequency = 0;
  gPerfCounterFactors = {};
  gCycleFactors = {};
  gPerfCounterReadOverhead = 0;
  gCycleReadOverhead = 0;
}

}  // namespace Qo
