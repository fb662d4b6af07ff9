// The format engine side by side with glibc's snprintf and stb_sprintf on the same
// directives and values, in one run; the summary at the end gives the ratios (absolute
// times mean little, e.g. under an emulator). Before timing it checks that the float
// digits match glibc's on a million random doubles at precisions 0 to 17 (--verify=N for
// another count, --verify=0 to skip; any mismatch makes the exit status 1).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <random>
#include <string>
#include <vector>

#include "format/printf.h"
#include "ratio_reporter.h"

#define STB_SPRINTF_IMPLEMENTATION
#include <stb/stb_sprintf.h>

namespace {

constexpr size_t kValues = 1024;

struct Inputs {
  std::vector<int> ints;
  std::vector<unsigned> hex;
  std::vector<double> doubles;
  Inputs() {
    std::mt19937 rng(7);
    for (size_t i = 0; i < kValues; ++i) {
      int digits = 1 + static_cast<int>(rng() % 9);
      int value = static_cast<int>(rng() % static_cast<unsigned>(std::pow(10, digits)));
      ints.push_back(rng() % 4 == 0 ? -value : value);
      hex.push_back(rng() >> (rng() % 32));
      double d =
          std::ldexp(static_cast<double>(rng()) / 4294967296.0, static_cast<int>(rng() % 40) - 20);
      doubles.push_back(rng() % 2 ? -d : d);
    }
  }
};
const Inputs& In() {
  static Inputs inputs;
  return inputs;
}

const char kString20[] = "abcdefghijklmnopqrst";
const char16_t kString20w[] = u"abcdefghijklmnopqrst";
const std::string& String512() {
  static std::string s(512, 'x');
  return s;
}
const std::string& Literal200() {
  static std::string s =
      std::string(100, 'L') + "%d" + std::string(50, 'M') + "%s" + std::string(46, 'N');
  return s;
}

// Called through pointers so the compiler cannot turn a call into strlen and memcpy.
int (*volatile gSnprintf)(char*, size_t, const char*, ...) = std::snprintf;
int (*volatile gStbSnprintf)(char*, int, const char*, ...) = stbsp_snprintf;
int (*volatile gSwprintf)(wchar_t*, size_t, const wchar_t*, ...) = std::swprintf;

enum Engine { kQo, kGlibc, kStb };

template <Engine E, typename... A>
inline int Run(char* buffer, const char* format, A... args) {
  if constexpr (E == kQo)
    return Qo::Snprintf8(buffer, 1024, format, args...);
  else if constexpr (E == kGlibc)
    return gSnprintf(buffer, 1024, format, args...);
  else
    return gStbSnprintf(buffer, 1024, format, args...);
}

template <Engine E>
void Int(benchmark::State& state) {
  char buffer[1024];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Run<E>(buffer, "%d", In().ints[i++ % kValues]));
    benchmark::ClobberMemory();
  }
}

template <Engine E>
void Hex(benchmark::State& state) {
  char buffer[1024];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Run<E>(buffer, "%08x", In().hex[i++ % kValues]));
    benchmark::ClobberMemory();
  }
}

template <Engine E>
void Str(benchmark::State& state) {
  char buffer[1024];
  for (auto _ : state) {
    benchmark::DoNotOptimize(Run<E>(buffer, "%s", kString20));
    benchmark::ClobberMemory();
  }
}

template <Engine E>
void Mixed(benchmark::State& state) {
  char buffer[1024];
  size_t i = 0;
  for (auto _ : state) {
    size_t k = i++ % kValues;
    benchmark::DoNotOptimize(Run<E>(buffer, "%-10s|%5d|%x", "name", In().ints[k], In().hex[k]));
    benchmark::ClobberMemory();
  }
}

template <Engine E>
void Fixed6(benchmark::State& state) {
  char buffer[1024];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Run<E>(buffer, "%.6f", In().doubles[i++ % kValues]));
    benchmark::ClobberMemory();
  }
}

template <Engine E>
void General(benchmark::State& state) {
  char buffer[1024];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Run<E>(buffer, "%g", In().doubles[i++ % kValues]));
    benchmark::ClobberMemory();
  }
}

template <Engine E>
void Literal(benchmark::State& state) {
  char buffer[1024];
  const char* format = Literal200().c_str();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Run<E>(buffer, format, In().ints[i++ % kValues], "word"));
    benchmark::ClobberMemory();
  }
}

template <Engine E>
void Str512(benchmark::State& state) {
  char buffer[1024];
  const char* s = String512().c_str();
  for (auto _ : state) {
    benchmark::DoNotOptimize(Run<E>(buffer, "%s", s));
    benchmark::ClobberMemory();
  }
}

void Str512Memcpy(benchmark::State& state) {
  char buffer[1024];
  const char* s = String512().c_str();
  benchmark::DoNotOptimize(s);
  for (auto _ : state) {
    benchmark::DoNotOptimize(s);
    size_t n = std::strlen(s);
    std::memcpy(buffer, s, n + 1);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
}

// The 16-bit engine on the same formats, and the C library's wide formatter (wchar_t).
void Int16(benchmark::State& state) {
  char16_t buffer[1024];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Qo::Snprintf16(buffer, 1024, u"%d", In().ints[i++ % kValues]));
    benchmark::ClobberMemory();
  }
}
void IntWide(benchmark::State& state) {
  wchar_t buffer[1024];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(gSwprintf(buffer, 1024, L"%d", In().ints[i++ % kValues]));
    benchmark::ClobberMemory();
  }
}
void Hex16(benchmark::State& state) {
  char16_t buffer[1024];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Qo::Snprintf16(buffer, 1024, u"%08x", In().hex[i++ % kValues]));
    benchmark::ClobberMemory();
  }
}
void HexWide(benchmark::State& state) {
  wchar_t buffer[1024];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(gSwprintf(buffer, 1024, L"%08x", In().hex[i++ % kValues]));
    benchmark::ClobberMemory();
  }
}
void Str16(benchmark::State& state) {
  char16_t buffer[1024];
  for (auto _ : state) {
    benchmark::DoNotOptimize(Qo::Snprintf16(buffer, 1024, u"%s", kString20w));
    benchmark::ClobberMemory();
  }
}
void StrWide(benchmark::State& state) {
  wchar_t buffer[1024];
  for (auto _ : state) {
    benchmark::DoNotOptimize(gSwprintf(buffer, 1024, L"%ls", L"abcdefghijklmnopqrst"));
    benchmark::ClobberMemory();
  }
}
void Mixed16(benchmark::State& state) {
  char16_t buffer[1024];
  size_t i = 0;
  for (auto _ : state) {
    size_t k = i++ % kValues;
    benchmark::DoNotOptimize(
        Qo::Snprintf16(buffer, 1024, u"%-10s|%5d|%x", u"name", In().ints[k], In().hex[k]));
    benchmark::ClobberMemory();
  }
}
void MixedWide(benchmark::State& state) {
  wchar_t buffer[1024];
  size_t i = 0;
  for (auto _ : state) {
    size_t k = i++ % kValues;
    benchmark::DoNotOptimize(
        gSwprintf(buffer, 1024, L"%-10ls|%5d|%x", L"name", In().ints[k], In().hex[k]));
    benchmark::ClobberMemory();
  }
}
void Fixed16(benchmark::State& state) {
  char16_t buffer[1024];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Qo::Snprintf16(buffer, 1024, u"%.6f", In().doubles[i++ % kValues]));
    benchmark::ClobberMemory();
  }
}
void FixedWide(benchmark::State& state) {
  wchar_t buffer[1024];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(gSwprintf(buffer, 1024, L"%.6f", In().doubles[i++ % kValues]));
    benchmark::ClobberMemory();
  }
}

#define ROW(name)                                \
  BENCHMARK(name<kQo>)->Name(#name "/qo");       \
  BENCHMARK(name<kGlibc>)->Name(#name "/glibc"); \
  BENCHMARK(name<kStb>)->Name(#name "/stb")

ROW(Int);
ROW(Hex);
ROW(Str);
ROW(Mixed);
ROW(Fixed6);
ROW(General);
ROW(Literal);
ROW(Str512);
BENCHMARK(Str512Memcpy)->Name("Str512/memcpy");
BENCHMARK(Int16)->Name("Int/qo16");
BENCHMARK(IntWide)->Name("Int/swprintf");
BENCHMARK(Hex16)->Name("Hex/qo16");
BENCHMARK(HexWide)->Name("Hex/swprintf");
BENCHMARK(Str16)->Name("Str/qo16");
BENCHMARK(StrWide)->Name("Str/swprintf");
BENCHMARK(Mixed16)->Name("Mixed/qo16");
BENCHMARK(MixedWide)->Name("Mixed/swprintf");
BENCHMARK(Fixed16)->Name("Fixed6/qo16");
BENCHMARK(FixedWide)->Name("Fixed6/swprintf");

// Digits of %.Pe and %.Pf against glibc for random doubles; returns the mismatches.
long VerifyDigits(long count) {
  std::mt19937_64 rng(11);
  long mismatches = 0;
  char ours[2048];
  char theirs[2048];
  for (long i = 0; i < count; ++i) {
    double d;
    uint64_t bits = rng();
    if (i % 2) {
      std::memcpy(&d, &bits, sizeof d);
      if (!std::isfinite(d)) continue;
    } else {
      d = std::ldexp(static_cast<double>(bits >> 11), static_cast<int>(rng() % 120) - 90);
    }
    int precision = static_cast<int>(i % 18);
    for (const char* format : {"%.*e", "%.*f"}) {
      Qo::Snprintf8(ours, sizeof ours, format, precision, d);
      gSnprintf(theirs, sizeof theirs, format, precision, d);
      if (std::strcmp(ours, theirs) != 0 && ++mismatches <= 5)
        std::printf("digit mismatch: %s of %a: %s vs %s\n", format, d, ours, theirs);
    }
  }
  return mismatches;
}

}  // namespace

int main(int argc, char** argv) {
  long verify = 1000000;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--verify=", 9) == 0) verify = std::strtol(argv[i] + 9, nullptr, 10);
  long mismatches = 0;
  if (verify > 0) {
    mismatches = VerifyDigits(verify);
    std::printf(
        "float digits vs glibc: %ld doubles, precisions 0-17, %%e and %%f: %ld mismatches\n",
        verify, mismatches);
  }
  benchmark::Initialize(&argc, argv);
  Qo::Bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  Qo::Bench::RatioReporter::PrintHeading();
  auto ratio = [&](const std::string& a, const std::string& b) { reporter.PrintRatio(a, b); };
  for (const char* row : {"Int", "Hex", "Str", "Mixed", "Fixed6", "General", "Literal", "Str512"}) {
    std::string r = row;
    ratio(r + "/qo", r + "/glibc");
    ratio(r + "/stb", r + "/glibc");
    ratio(r + "/qo", r + "/stb");
  }
  ratio("Str512/qo", "Str512/memcpy");
  for (const char* row : {"Int", "Hex", "Str", "Mixed", "Fixed6"}) {
    std::string r = row;
    ratio(r + "/qo16", r + "/qo");
    ratio(r + "/qo16", r + "/swprintf");
  }
  benchmark::Shutdown();
  return mismatches ? 1 : 0;  // a digit mismatch fails the run, whatever the timings
}
