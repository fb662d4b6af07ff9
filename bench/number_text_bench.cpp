// The number text routines beside the C library and the standard library on the same
// inputs, in one run; the summary at the end gives the ratios of the fastest repetitions.
// Before timing it checks that every row gives its peer's result, and that DoubleToText's
// digits match glibc's "%.16f" on a million random doubles (--verify=N for another count,
// --verify=0 to skip; any mismatch makes the exit status 1).
#include <benchmark/benchmark.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "format/number_text.h"
#include "ratio_reporter.h"

namespace {

constexpr size_t kValues = 1024;

struct Inputs {
  std::vector<std::string> texts;  // decimal, 1 to 19 digits, a quarter negative
  std::vector<const char*> textPointers;
  std::vector<int64_t> integers;  // the same values
  std::vector<double> doubles;
  Inputs() {
    std::mt19937_64 rng(7);
    for (size_t i = 0; i < kValues; ++i) {
      int digits = 1 + static_cast<int>(rng() % 19);
      uint64_t limit = 1;
      for (int k = 0; k < digits; ++k) limit *= 10;
      int64_t value = static_cast<int64_t>(rng() % limit);
      if (rng() % 4 == 0) value = -value;
      integers.push_back(value);
      texts.push_back(std::to_string(value));
      double d = std::ldexp(static_cast<double>(rng() >> 32) / 4294967296.0,
                            static_cast<int>(rng() % 40) - 20);
      doubles.push_back(rng() % 2 ? -d : d);
    }
    for (const std::string& t : texts) textPointers.push_back(t.c_str());
  }
};
const Inputs& In() {
  static Inputs inputs;
  return inputs;
}

// Called through pointers so the compiler cannot fold the C library calls.
long long (*volatile gStrtoll)(const char*, char**, int) = std::strtoll;
int (*volatile gSnprintf)(char*, size_t, const char*, ...) = std::snprintf;

void ParseQo(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state) {
    const char* end;
    benchmark::DoNotOptimize(Qo::Strtoi64_8(In().textPointers[i++ % kValues], &end, 10));
    benchmark::DoNotOptimize(end);
  }
}
void ParseGlibc(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state) {
    char* end;
    benchmark::DoNotOptimize(gStrtoll(In().textPointers[i++ % kValues], &end, 10));
    benchmark::DoNotOptimize(end);
  }
}
void ParseFromChars(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state) {
    const std::string& t = In().texts[i++ % kValues];
    int64_t value;
    auto result = std::from_chars(t.data(), t.data() + t.size(), value);
    benchmark::DoNotOptimize(value);
    benchmark::DoNotOptimize(result.ptr);
  }
}

void ToTextQo(benchmark::State& state) {
  char buffer[80];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Qo::I64toa8(In().integers[i++ % kValues], buffer, 10));
    benchmark::ClobberMemory();
  }
}
void ToTextToChars(benchmark::State& state) {
  char buffer[80];
  size_t i = 0;
  for (auto _ : state) {
    auto result = std::to_chars(buffer, buffer + 79, In().integers[i++ % kValues]);
    *result.ptr = 0;  // as a C string, like the others
    benchmark::DoNotOptimize(result.ptr);
    benchmark::ClobberMemory();
  }
}
void ToTextGlibc(benchmark::State& state) {
  char buffer[80];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(gSnprintf(buffer, sizeof buffer, "%lld",
                                       static_cast<long long>(In().integers[i++ % kValues])));
    benchmark::ClobberMemory();
  }
}

void DoubleQo(benchmark::State& state) {
  char buffer[80];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        Qo::DoubleToText8(In().doubles[i++ % kValues], buffer, sizeof buffer, 16, false));
    benchmark::ClobberMemory();
  }
}
void DoubleGlibc(benchmark::State& state) {
  char buffer[80];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        gSnprintf(buffer, sizeof buffer, "%.16f", In().doubles[i++ % kValues]));
    benchmark::ClobberMemory();
  }
}

BENCHMARK(ParseQo)->Name("Strtoi64/qo");
BENCHMARK(ParseGlibc)->Name("Strtoi64/strtoll");
BENCHMARK(ParseFromChars)->Name("Strtoi64/from_chars");
BENCHMARK(ToTextQo)->Name("I64toa/qo");
BENCHMARK(ToTextToChars)->Name("I64toa/to_chars");
BENCHMARK(ToTextGlibc)->Name("I64toa/snprintf");
BENCHMARK(DoubleQo)->Name("DoubleToText/qo");
BENCHMARK(DoubleGlibc)->Name("DoubleToText/snprintf");

// glibc's "%.*f" without the zeros that end the fraction (and then without a bare point).
std::string TrimmedFixed(double value, int precision) {
  char buffer[512];
  gSnprintf(buffer, sizeof buffer, "%.*f", precision, value);
  std::string text = buffer;
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

// Every row's result against its peers' on the benchmark inputs; returns the mismatches.
long CheckRows() {
  long mismatches = 0;
  for (size_t i = 0; i < kValues; ++i) {
    const char* text = In().textPointers[i];
    const char* ourEnd;
    char* theirEnd;
    int64_t parsed = Qo::Strtoi64_8(text, &ourEnd, 10);
    long long theirs = gStrtoll(text, &theirEnd, 10);
    int64_t fromChars = 0;
    std::from_chars(text, text + std::strlen(text), fromChars);
    if (parsed != theirs || ourEnd != theirEnd || parsed != fromChars) ++mismatches;
    char ours[80], snprintfText[80], toChars[80];
    Qo::I64toa8(In().integers[i], ours, 10);
    gSnprintf(snprintfText, sizeof snprintfText, "%lld", static_cast<long long>(In().integers[i]));
    *std::to_chars(toChars, toChars + 79, In().integers[i]).ptr = 0;
    if (std::strcmp(ours, snprintfText) != 0 || std::strcmp(ours, toChars) != 0) ++mismatches;
  }
  return mismatches;
}

// DoubleToText8 at precision 16 against glibc on random doubles: bit patterns and values
// of every magnitude the benchmark uses and beyond.
long VerifyDigits(long count) {
  std::mt19937_64 rng(11);
  long mismatches = 0;
  char ours[512];
  for (long i = 0; i < count; ++i) {
    double d;
    uint64_t bits = rng();
    if (i % 4 == 0) {
      std::memcpy(&d, &bits, sizeof d);
      if (!std::isfinite(d) || std::fabs(d) > 1e30) continue;
    } else if (i % 4 == 1) {
      d = In().doubles[i % kValues];
    } else {
      d = std::ldexp(static_cast<double>(bits >> 11), static_cast<int>(rng() % 100) - 90);
    }
    if (!Qo::DoubleToText8(d, ours, sizeof ours, 16, false)) {
      ++mismatches;
      continue;
    }
    std::string theirs = TrimmedFixed(d, 16);
    if (theirs != ours && ++mismatches <= 5)
      std::printf("digit mismatch: %a: %s vs %s\n", d, ours, theirs.c_str());
  }
  return mismatches;
}

}  // namespace

int main(int argc, char** argv) {
  long verify = 1000000;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--verify=", 9) == 0) verify = std::strtol(argv[i] + 9, nullptr, 10);
  long mismatches = CheckRows();
  std::printf("row results vs peers: %ld mismatches\n", mismatches);
  if (verify > 0) {
    long digits = VerifyDigits(verify);
    std::printf("DoubleToText8 digits vs glibc %%.16f: %ld doubles, %ld mismatches\n", verify,
                digits);
    mismatches += digits;
  }
  benchmark::Initialize(&argc, argv);
  Qo::Bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  Qo::Bench::RatioReporter::PrintHeading();
  reporter.PrintRatio("Strtoi64/qo", "Strtoi64/strtoll");
  reporter.PrintRatio("Strtoi64/qo", "Strtoi64/from_chars");
  reporter.PrintRatio("I64toa/qo", "I64toa/to_chars");
  reporter.PrintRatio("I64toa/qo", "I64toa/snprintf");
  reporter.PrintRatio("DoubleToText/qo", "DoubleToText/snprintf");
  benchmark::Shutdown();
  return mismatches ? 1 : 0;  // a wrong result fails the run, whatever the timings
}
