// A console reporter that also keeps each benchmark's fastest repetition, so that a
// program can print the ratios between peers at the end of its run. Repetitions are
// compared by their fastest: on a shared or emulated machine the slow outliers are noise
// from elsewhere, while nothing makes a run faster than the code allows.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace Qo::Bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || !run.iterations) continue;
      // A row timed by the wall clock (a threaded one: the main thread's processor time
      // misses the others') is compared by that, under its name without the time type.
      benchmark::BenchmarkName name = run.run_name;
      const bool wallClock = !name.time_type.empty();
      name.time_type.clear();
      const double t = wallClock ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
      auto [at, fresh] = mFastest.emplace(name.str(), t);
      if (!fresh && t < at->second) at->second = t;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Prints a's fastest time over b's; nothing when either did not run.
  void PrintRatio(const std::string& a, const std::string& b) const {
    auto x = mFastest.find(a);
    auto y = mFastest.find(b);
    if (x == mFastest.end() || y == mFastest.end() || y->second == 0) return;
    std::printf("  %-22s / %-22s %6.2fx\n", a.c_str(), b.c_str(), x->second / y->second);
  }

  // The same with `floor`'s time, the harness's own, taken off both: the allocators' own
  // share of a row whose workload is much of its time.
  void PrintNetRatio(const std::string& a, const std::string& b, const std::string& floor) const {
    auto x = mFastest.find(a);
    auto y = mFastest.find(b);
    auto z = mFastest.find(floor);
    if (x == mFastest.end() || y == mFastest.end() || z == mFastest.end() || y->second <= z->second)
      return;
    std::printf("  %-22s / %-22s %6.2fx net of the harness (%.1f ns of each step)\n", a.c_str(),
                b.c_str(), (x->second - z->second) / (y->second - z->second), z->second);
  }

  static void PrintHeading() {
    std::printf("\nRatios of the fastest repetitions (time / peer's time; below 1 is faster):\n");
  }

 private:
  std::map<std::string, double> mFastest;
};

}  // namespace Qo::Bench
