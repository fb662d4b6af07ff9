// Calibration of the two high-resolution clocks, once per process at start-up: the
// performance counter and the processor's time-stamp counter. For each clock it keeps
// the frequency, the length of one tick in five units, and the smallest cost of a read.
#pragma once

#include <cstdint>

namespace Qo {

// The length of one tick in each unit.
struct TimerFactors {
  float minutes;
  float seconds;
  float milliseconds;
  float microseconds;
  float nanoseconds;
};

// Ticks per second; gPerfCounterFrequency is 0 until the process is calibrated.
extern uint64_t gPerfCounterFrequency;
extern uint64_t gCycleFrequency;
extern TimerFactors gPerfCounterFactors;
extern TimerFactors gCycleFactors;
// The smallest difference between two back-to-back reads, in the clock's ticks.
extern uint64_t gPerfCounterReadOverhead;
extern uint64_t gCycleReadOverhead;

// What the calibration reads and changes of the system. The default forwards to the
// platform; tests hand in clocks of their own.
class TimerClocks {
 public:
  virtual uint64_t PerfCounter() = 0;
  virtual uint64_t PerfFrequency() = 0;
  virtual uint64_t CycleCounter() = 0;
  virtual void SleepAlertable(uint32_t ms) = 0;
  virtual uint32_t ProcessPriorityClassGet() = 0;
  virtual void ProcessPriorityClassSet(uint32_t priorityClass) = 0;
  virtual int ThreadPriorityGet() = 0;
  virtual void ThreadPrioritySet(int priority) = 0;

 protected:
  ~TimerClocks() = default;
};

TimerClocks& SystemTimerClocks();

inline constexpr uint32_t kPriorityClassRealTime = 0x100;
inline constexpr int kThreadPriorityTimeCritical = 15;

// The 2 % test of the calibration: true when the time-stamp counter's reading lies
// strictly between 0.98 and 1.02 times the performance counter's, so that the
// performance counter runs off the time-stamp counter.
bool PerfCounterIsCycleCounter(uint64_t perfReading, uint64_t cycleReading);

// Measures both frequencies at real-time priority (restored afterwards), then computes
// the factors. Does nothing once the process is calibrated.
void CalibrateTimers();
void CalibrateTimers(TimerClocks& clocks);
// Takes the frequencies another module of the process measured instead of measuring
// again, and derives this module's factors from them. Does nothing once calibrated.
void AdoptTimerFrequencies(uint64_t perfCounterFrequency, uint64_t cycleFrequency);
// Derives the factors and read overheads from the two frequencies.
void ComputeTimerFactors();
void ComputeTimerFactors(TimerClocks& clocks);

}  // namespace Qo
