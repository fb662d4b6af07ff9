// Timer calibration: both roads with clocks the test controls, then once on the real
// clocks.
#include "thread/timer_calibration.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/platform.h"
#include "thread/test_support.h"

namespace {

using Qo::gCycleFactors;
using Qo::gCycleFrequency;
using Qo::gCycleReadOverhead;
using Qo::gPerfCounterFactors;
using Qo::gPerfCounterFrequency;
using Qo::gPerfCounterReadOverhead;

constexpr uint32_t kNormalClass = 0x20;
constexpr uint32_t kAboveNormalClass = 0x8000;

// Two counters running off one simulated time. Every read takes time (the costs cycle
// through `readCostsNs`), and a sleep moves time on by exactly what was asked.
class FakeClocks final : public Qo::TimerClocks {
 public:
  uint64_t perfFrequency = 10000000;  // what the system reports
  uint64_t perfRate = 10000000;       // how fast the counter really runs
  uint64_t cycleRate = 3000000000;
  // Far from equal readings unless a test says otherwise.
  uint64_t perfBase = 1u << 20;
  uint64_t cycleBase = 1u << 30;
  std::vector<uint64_t> readCostsNs{40};
  bool refuseRealTime = false;

  uint64_t nowNs = 0;
  uint32_t priorityClass = kAboveNormalClass;
  int threadPriority = 1;
  int perfReads = 0, cycleReads = 0, priorityChanges = 0;
  std::vector<uint32_t> sleeps;
  int perfReadsAtFirstSleep = -1, cycleReadsAtFirstSleep = -1;
  std::vector<uint32_t> classWhileSleeping;
  std::vector<int> threadPriorityWhileSleeping;

  uint64_t PerfCounter() override {
    ++perfReads;
    return Advance(perfBase + nowNs * perfRate / 1000000000u);
  }
  uint64_t CycleCounter() override {
    ++cycleReads;
    return Advance(cycleBase + nowNs * cycleRate / 1000000000u);
  }
  uint64_t PerfFrequency() override { return perfFrequency; }
  void SleepAlertable(uint32_t ms) override {
    if (sleeps.empty()) {
      perfReadsAtFirstSleep = perfReads;
      cycleReadsAtFirstSleep = cycleReads;
    }
    sleeps.push_back(ms);
    classWhileSleeping.push_back(priorityClass);
    threadPriorityWhileSleeping.push_back(threadPriority);
    nowNs += uint64_t{ms} * 1000000u;
  }
  uint32_t ProcessPriorityClassGet() override { return priorityClass; }
  void ProcessPriorityClassSet(uint32_t value) override {
    ++priorityChanges;
    if (!(refuseRealTime && value == Qo::kPriorityClassRealTime)) priorityClass = value;
  }
  int ThreadPriorityGet() override { return threadPriority; }
  void ThreadPrioritySet(int value) override {
    ++priorityChanges;
    threadPriority = value;
  }

 private:
  uint64_t Advance(uint64_t reading) {
    nowNs += readCostsNs[mReads++ % readCostsNs.size()];
    return reading;
  }
  size_t mReads = 0;
};

class TimerCalibrationTest : public ::testing::Test {
 protected:
  void SetUp() override { Qo::ResetTimerCalibrationForTests(); }
  void TearDown() override { Qo::ResetTimerCalibrationForTests(); }
};

// The performance counter is the time-stamp counter: a few reads, no sleep.
TEST_F(TimerCalibrationTest, CounterThatIsTheTimeStampCounterTakesNoSleep) {
  FakeClocks clocks;
  clocks.perfFrequency = clocks.perfRate = clocks.cycleRate = 2400000000u;
  clocks.perfBase = clocks.cycleBase = 5000000000000u;
  Qo::CalibrateTimers(clocks);
  EXPECT_TRUE(clocks.sleeps.empty());
  EXPECT_EQ(gPerfCounterFrequency, 2400000000u);
  EXPECT_EQ(gCycleFrequency, 2400000000u);
}

TEST_F(TimerCalibrationTest, SlowCounterIsMeasuredInFiftyMillisecondSleeps) {
  FakeClocks clocks;  // 10 MHz against 3 GHz, an hour after start
  clocks.perfBase = 10000000ull * 3600;
  clocks.cycleBase = 3000000000ull * 3600;
  Qo::CalibrateTimers(clocks);
  // Five tries of the 2 % test, then the start readings of the measurement.
  EXPECT_EQ(clocks.perfReadsAtFirstSleep, 6);
  EXPECT_EQ(clocks.cycleReadsAtFirstSleep, 6);
  EXPECT_EQ(clocks.sleeps, std::vector<uint32_t>(5, 50u));
  EXPECT_EQ(gPerfCounterFrequency, 10000000u);
  EXPECT_NEAR(static_cast<double>(gCycleFrequency), 3e9, 3e9 * 1e-5);
}

TEST_F(TimerCalibrationTest, MeasuredFrequencyIsTruncated) {
  FakeClocks clocks;
  clocks.perfFrequency = 999;  // reported a little slow: five sleeps measure 250/999 s
  clocks.perfRate = 1000;
  clocks.cycleRate = 4000000004;
  clocks.readCostsNs = {0};
  Qo::CalibrateTimers(clocks);
  EXPECT_EQ(clocks.sleeps.size(), 5u);
  // 1,000,000,001 cycles in 250/999 s are 3,996,000,003.996 per second.
  EXPECT_EQ(gCycleFrequency, 3996000003u);
}

TEST_F(TimerCalibrationTest, RatioWindowIsOpenAtBothEnds) {
  struct Case {
    uint64_t perfBase, cycleBase;
    bool sameCounter;
  };
  const Case cases[] = {
      {50, 49, false},                               // exactly 0.98
      {1000000000000, 980000000000 - 1000, false},   // just below 0.98
      {1000000000000, 980000000000 + 1000, true},    // just above 0.98
      {1000000000000, 1020000000000 - 1000, true},   // just below 1.02
      {1000000000000, 1020000000000 + 1000, false},  // just above 1.02
      {50, 51, false},                               // exactly 1.02
      // 0.9800000000000001 in double arithmetic; an x87 quotient rounded twice gave 0.98.
      {6887858253625463, 6750101088552954, true},
      // Readings whose 50-fold needs more than 64 bits.
      {~0ull, ~0ull - 1, true},
      {~0ull / 51 * 50 - (1 << 20), ~0ull, false},  // just above 1.02
      {~0ull / 51 * 50 + (1 << 20), ~0ull, true},   // just below 1.02
  };
  for (const Case& c : cases) {
    Qo::ResetTimerCalibrationForTests();
    FakeClocks clocks;
    clocks.perfFrequency = clocks.perfRate = 1000000000;
    clocks.readCostsNs = {0};  // the readings keep their exact quotient
    clocks.perfBase = c.perfBase;
    clocks.cycleBase = c.cycleBase;
    Qo::CalibrateTimers(clocks);
    SCOPED_TRACE(testing::Message() << c.cycleBase << " / " << c.perfBase);
    EXPECT_EQ(Qo::PerfCounterIsCycleCounter(c.perfBase, c.cycleBase), c.sameCounter);
    if (c.sameCounter) {
      EXPECT_TRUE(clocks.sleeps.empty());
      EXPECT_EQ(gCycleFrequency, 1000000000u);
    } else {
      EXPECT_EQ(clocks.sleeps.size(), 5u);
      EXPECT_EQ(gCycleFrequency, 3000000000u);
    }
  }
}

TEST_F(TimerCalibrationTest, RaisesPrioritiesWhileMeasuringAndRestoresThem) {
  FakeClocks clocks;
  Qo::CalibrateTimers(clocks);
  ASSERT_FALSE(clocks.sleeps.empty());
  for (uint32_t c : clocks.classWhileSleeping) EXPECT_EQ(c, Qo::kPriorityClassRealTime);
  for (int p : clocks.threadPriorityWhileSleeping) EXPECT_EQ(p, Qo::kThreadPriorityTimeCritical);
  EXPECT_EQ(clocks.priorityClass, kAboveNormalClass);
  EXPECT_EQ(clocks.threadPriority, 1);
}

TEST_F(TimerCalibrationTest, RefusedRealTimeClassLeavesWhatTheSystemGrants) {
  FakeClocks clocks;
  clocks.priorityClass = kNormalClass;
  clocks.refuseRealTime = true;
  Qo::CalibrateTimers(clocks);
  for (uint32_t c : clocks.classWhileSleeping) EXPECT_EQ(c, kNormalClass);
  EXPECT_EQ(clocks.priorityClass, kNormalClass);
  EXPECT_EQ(clocks.threadPriority, 1);
  EXPECT_NEAR(static_cast<double>(gCycleFrequency), 3e9, 3e9 * 1e-5);
}

TEST_F(TimerCalibrationTest, SecondCallDoesNothing) {
  FakeClocks clocks;
  Qo::CalibrateTimers(clocks);
  const uint64_t cycleFrequency = gCycleFrequency;
  FakeClocks again;
  again.cycleRate = 1000000000;
  Qo::CalibrateTimers(again);
  EXPECT_EQ(again.perfReads + again.cycleReads + again.priorityChanges, 0);
  EXPECT_TRUE(again.sleeps.empty());
  EXPECT_EQ(gCycleFrequency, cycleFrequency);
}

TEST_F(TimerCalibrationTest, FactorsAreReciprocalsAndOverheadsTheSmallestReadCost) {
  FakeClocks clocks;
  clocks.perfFrequency = clocks.perfRate = 1000000000;  // one tick per nanosecond
  clocks.perfBase = 1000000000000;
  clocks.cycleBase = 3000000000000;
  clocks.readCostsNs = {90, 40, 70};
  Qo::CalibrateTimers(clocks);
  EXPECT_EQ(gPerfCounterFrequency, 1000000000u);
  EXPECT_FLOAT_EQ(gPerfCounterFactors.seconds, 1e-9f);
  EXPECT_FLOAT_EQ(gPerfCounterFactors.milliseconds, 1e-6f);
  EXPECT_FLOAT_EQ(gPerfCounterFactors.microseconds, 1e-3f);
  EXPECT_FLOAT_EQ(gPerfCounterFactors.nanoseconds, 1.0f);
  EXPECT_FLOAT_EQ(gPerfCounterFactors.minutes, 1e-9f / 60);
  // Exactly: the tick times the single-precision 1/60, not divided by 60.
  EXPECT_EQ(gPerfCounterFactors.minutes, static_cast<float>(1e-9 * double{0.016666668f}));
  const double s = 1.0 / static_cast<double>(gCycleFrequency);
  EXPECT_NEAR(s, 1.0 / 3e9, 1e-14);
  EXPECT_FLOAT_EQ(gCycleFactors.seconds, static_cast<float>(s));
  EXPECT_FLOAT_EQ(gCycleFactors.nanoseconds, static_cast<float>(s * 1e9));
  EXPECT_FLOAT_EQ(gCycleFactors.minutes, static_cast<float>(s / 60));
  // The cheapest read takes 40 ns: 40 ticks at 1 GHz, 120 at 3 GHz.
  EXPECT_EQ(gPerfCounterReadOverhead, 40u);
  EXPECT_EQ(gCycleReadOverhead, 120u);
}

// The real clocks of this system: plausible frequencies, the priorities put back.
TEST_F(TimerCalibrationTest, RealClocks) {
  using namespace Qo::Platform;
  const uint32_t priorityClass = ProcessPriorityClassGet();
  const int threadPriority = ThreadPriorityGet();
  Qo::CalibrateTimers();
  EXPECT_EQ(ProcessPriorityClassGet(), priorityClass);
  EXPECT_EQ(ThreadPriorityGet(), threadPriority);

  EXPECT_EQ(gPerfCounterFrequency, PerfFrequency());
  EXPECT_GT(gCycleFrequency, 100000000u);
  // A separate measurement over 200 ms of the performance counter.
  const uint64_t q0 = PerfCounter(), t0 = CycleCounter();
  SleepMs(200);
  const uint64_t q1 = PerfCounter(), t1 = CycleCounter();
  const double seconds = static_cast<double>(q1 - q0) / static_cast<double>(PerfFrequency());
  const double measured = static_cast<double>(t1 - t0) / seconds;
  EXPECT_NEAR(static_cast<double>(gCycleFrequency), measured, measured * 0.1);

  const double perfTick = 1.0 / static_cast<double>(gPerfCounterFrequency);
  const double cycleTick = 1.0 / static_cast<double>(gCycleFrequency);
  EXPECT_FLOAT_EQ(gPerfCounterFactors.seconds, static_cast<float>(perfTick));
  EXPECT_FLOAT_EQ(gPerfCounterFactors.microseconds, static_cast<float>(perfTick * 1e6));
  EXPECT_FLOAT_EQ(gCycleFactors.seconds, static_cast<float>(cycleTick));
  EXPECT_FLOAT_EQ(gCycleFactors.nanoseconds, static_cast<float>(cycleTick * 1e9));
  // A read costs far less than 100 microseconds, even emulated.
  EXPECT_LT(static_cast<double>(gPerfCounterReadOverhead) * perfTick, 100e-6);
  EXPECT_LT(static_cast<double>(gCycleReadOverhead) * cycleTick, 100e-6);
}

}  // namespace
