// AtomicExchange64 against std::atomic<uint64_t>::exchange, uncontended: on a 32-bit
// build both are an 8-byte compare-exchange loop.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>

#include "ratio_reporter.h"
#include "thread/atomic.h"

namespace {

void ExchangeQo(benchmark::State& state) {
  alignas(8) uint64_t word = 0;
  uint32_t i = 0;
  for (auto _ : state) {
    uint64_t old = Qo::AtomicExchange64(&word, i, ~i);
    // Using the old value keeps the exchange from being dropped as dead code.
    benchmark::DoNotOptimize(old);
    ++i;
  }
}

void ExchangeStd(benchmark::State& state) {
  std::atomic<uint64_t> word{0};
  uint32_t i = 0;
  for (auto _ : state) {
    // The high half is the complement of the low, so each step's value differs from the last in
    // both halves.
    uint64_t old = word.exchange((uint64_t{~i} << 32) | i);
    benchmark::DoNotOptimize(old);
    ++i;
  }
}

BENCHMARK(ExchangeQo)->Name("Exchange64/qo");
BENCHMARK(ExchangeStd)->Name("Exchange64/std");

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // It records each row's fastest repetition while the runs report, so the ratio below can only
  // follow the run.
  Qo::Bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  Qo::Bench::RatioReporter::PrintHeading();
  // The names must match those given at registration; a row left out by a filter prints no ratio.
  reporter.PrintRatio("Exchange64/qo", "Exchange64/std");
  benchmark::Shutdown();
  return 0;
}
