/*
 * Measures the performance-counter and cycle-counter frequencies, and derives from each a set of
 * scale factors and the smallest cost of one read. CalibrateTimers measures through a TimerClocks,
 * the platform one by default, while AdoptTimerFrequencies takes values measured elsewhere. Both
 * return at once when the perf-counter frequency is already above 1. Otherwise both end in
 * ComputeTimerFactors, which reads the globals they set. ResetTimerCalibrationForTests returns
 * every global to zero.
 */
#include "thread/timer_calibration.h"

#include "platform/platform.h"
#include "thread/test_support.h"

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

// A 64-bit value times a small factor, as 96 bits: high 64 bits, low 32 bits.
struct Wide {
  uint64_t high;
  uint32_t low;
};
Wide Times(uint64_t value, uint32_t factor) {
  // The low half times the factor fits in 64 bits, and its carry joins the high half's product, so
  // the high field holds bits 32 and up.
  const uint64_t low = (value & 0xFFFFFFFFu) * factor;
  return {(value >> 32) * factor + (low >> 32), static_cast<uint32_t>(low)};
}
bool Below(Wide a, Wide b) {
  return a.high < b.high || (a.high == b.high && a.low < b.low);
}

template <typename Read>
uint64_t SmallestReadDifference(Read read) {
  // Starts at the largest value so the first pair always replaces it; eight back-to-back pairs
  // keep the cheapest read.
  uint64_t smallest = ~uint64_t{0};
  for (int i = 0; i < kOverheadReads; ++i) {
    uint64_t a = read();
    uint64_t b = read();
    if (b - a < smallest) smallest = b - a;
  }
  return smallest;
}

}  // namespace

// Decided exactly, 49 perf < 50 cycles < 51 perf, in integers: a quotient in floating
// point depends on the unit's precision (the 32-bit x87 unit rounds it twice), so a
// reading just inside a bound would count as the same counter in one build only.
bool PerfCounterIsCycleCounter(uint64_t perfReading, uint64_t cycleReading) {
  // With perf 1000 and cycles 1000, 49000 < 50000 < 51000, so it is the same counter. With cycles
  // 1030, the product is 51500, which is not below 51000.
  const Wide cycles = Times(cycleReading, 50);
  return Below(Times(perfReading, 49), cycles) && Below(cycles, Times(perfReading, 51));
}

TimerClocks& SystemTimerClocks() {
  static PlatformClocks clocks;
  return clocks;
}

void CalibrateTimers() {
  CalibrateTimers(SystemTimerClocks());
}

void CalibrateTimers(TimerClocks& clocks) {
  if (gPerfCounterFrequency > 1) return;

  // Priorities are raised to real-time and time-critical for the measurement, and restored before
  // the factors are computed.
  const uint32_t priorityClass = clocks.ProcessPriorityClassGet();
  const int threadPriority = clocks.ThreadPriorityGet();
  clocks.ProcessPriorityClassSet(kPriorityClassRealTime);
  clocks.ThreadPrioritySet(kThreadPriorityTimeCritical);

  gCycleFrequency = 0;
  // A performance counter that reads within 2 % of the time-stamp counter is that counter.
  for (int i = 0; i < kRatioTries; ++i) {
    const uint64_t perf = clocks.PerfCounter();
    const uint64_t cycles = clocks.CycleCounter();
    if (PerfCounterIsCycleCounter(perf, cycles)) {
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
    // Sleeps in 50 ms steps until the perf counter shows 0.25 s. For example, 750,000,000 cycles
    // over 0.25 s give 3,000,000,000.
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

void AdoptTimerFrequencies(uint64_t perfCounterFrequency, uint64_t cycleFrequency) {
  // Adopts nothing once this process has frequencies, so an earlier measurement wins. The read
  // overheads are still measured here, through the system clocks.
  if (gPerfCounterFrequency > 1) return;
  gPerfCounterFrequency = perfCounterFrequency;
  gCycleFrequency = cycleFrequency;
  ComputeTimerFactors();
}

void ComputeTimerFactors() {
  ComputeTimerFactors(SystemTimerClocks());
}

void ComputeTimerFactors(TimerClocks& clocks) {
  // Both counters go through the same steps: the factors come from the frequency's reciprocal, and
  // the overhead from back-to-back reads of that counter.
  gPerfCounterFactors = FactorsOf(gPerfCounterFrequency);
  gPerfCounterReadOverhead = SmallestReadDifference([&] { return clocks.PerfCounter(); });
  gCycleFactors = FactorsOf(gCycleFrequency);
  gCycleReadOverhead = SmallestReadDifference([&] { return clocks.CycleCounter(); });
}

void ResetTimerCalibrationForTests() {
  // Zeroing the frequency is what lets CalibrateTimers and AdoptTimerFrequencies run again.
  gPerfCounterFrequency = 0;
  gCycleFrequency = 0;
  gPerfCounterFactors = {};
  gCycleFactors = {};
  gPerfCounterReadOverhead = 0;
  gCycleReadOverhead = 0;
}

}  // namespace Qo
