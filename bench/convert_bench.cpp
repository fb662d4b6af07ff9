// Variant against std::variant<bool, int32_t, int64_t, double, std::string> (and
// std::string for texts), in one run: setting plain values, assigning one Variant to
// another, setting a short text, and converting a text into a typed int32 slot. The
// registry rows at the end check that built-in conversions never reach the map.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

#include "convert/converter_registry.h"
#include "convert/variant.h"
#include "ratio_reporter.h"

namespace {

using Peer = std::variant<bool, int32_t, int64_t, double, std::string>;

// Values come from memory, as they would in a program; the index alternates so that the
// store cannot be hoisted.
const int32_t kInts[2] = {12345, -678};
const double kDoubles[2] = {0.5, -1e300};

void SetInt32Qo(benchmark::State& state) {
  Qo::Variant v;
  uint32_t i = 0;
  for (auto _ : state) {
    v.Set(kInts[i++ & 1]);
    benchmark::DoNotOptimize(v);
  }
}
void SetInt32Std(benchmark::State& state) {
  Peer v;
  uint32_t i = 0;
  for (auto _ : state) {
    v = kInts[i++ & 1];
    benchmark::DoNotOptimize(v);
  }
}

void SetDoubleQo(benchmark::State& state) {
  Qo::Variant v;
  uint32_t i = 0;
  for (auto _ : state) {
    v.Set(kDoubles[i++ & 1]);
    benchmark::DoNotOptimize(v);
  }
}
void SetDoubleStd(benchmark::State& state) {
  Peer v;
  uint32_t i = 0;
  for (auto _ : state) {
    v = kDoubles[i++ & 1];
    benchmark::DoNotOptimize(v);
  }
}

// The source alternates between two values so that the copy cannot be hoisted.
void AssignInt32Qo(benchmark::State& state) {
  Qo::Variant sources[2] = {Qo::Variant(int32_t{1}), Qo::Variant(int32_t{2})};
  Qo::Variant v;
  uint32_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(sources);
    v.Assign(sources[i++ & 1]);
    benchmark::DoNotOptimize(v);
  }
}
void AssignInt32Std(benchmark::State& state) {
  Peer sources[2] = {int32_t{1}, int32_t{2}};
  Peer v;
  uint32_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(sources);
    v = sources[i++ & 1];
    benchmark::DoNotOptimize(v);
  }
}

// A short text set again and again into the same value.
const char kShort1[] = "short text";
const char kShort2[] = "other text";

void SetString8Qo(benchmark::State& state) {
  const Qo::string8 texts[2] = {kShort1, kShort2};
  Qo::Variant v;
  uint32_t i = 0;
  for (auto _ : state) {
    v.Set(texts[i++ & 1]);
    benchmark::DoNotOptimize(v);
  }
}
void SetString8StdString(benchmark::State& state) {
  const std::string texts[2] = {kShort1, kShort2};
  std::string v;
  uint32_t i = 0;
  for (auto _ : state) {
    v = texts[i++ & 1];
    benchmark::DoNotOptimize(v);
  }
}
void SetString8StdVariant(benchmark::State& state) {
  const std::string texts[2] = {kShort1, kShort2};
  Peer v;
  uint32_t i = 0;
  for (auto _ : state) {
    v = texts[i++ & 1];
    benchmark::DoNotOptimize(v);
  }
}

// A fresh value each time: the text is built and destroyed through the registry.
void FreshString8Qo(benchmark::State& state) {
  const Qo::string8 texts[2] = {kShort1, kShort2};
  uint32_t i = 0;
  for (auto _ : state) {
    Qo::Variant v(texts[i++ & 1]);
    benchmark::DoNotOptimize(v);
  }
}
void FreshString8StdString(benchmark::State& state) {
  const std::string texts[2] = {kShort1, kShort2};
  uint32_t i = 0;
  for (auto _ : state) {
    std::string v(texts[i++ & 1]);
    benchmark::DoNotOptimize(v);
  }
}

// A text into a slot typed int32: parsed and narrowed by the default converter.
void TextToInt32Qo(benchmark::State& state) {
  const Qo::string8 texts[2] = {"12345", "-678"};
  Qo::Variant v;
  v.FixType(Qo::kTypeInt32);
  uint32_t i = 0;
  for (auto _ : state) {
    v.Set(texts[i++ & 1]);
    benchmark::DoNotOptimize(v);
  }
}
void TextToInt32Std(benchmark::State& state) {
  const std::string texts[2] = {"12345", "-678"};
  Peer v;
  uint32_t i = 0;
  for (auto _ : state) {
    v = static_cast<int32_t>(std::strtoll(texts[i++ & 1].c_str(), nullptr, 10));
    benchmark::DoNotOptimize(v);
  }
}

BENCHMARK(SetInt32Qo)->Name("SetInt32/qo");
BENCHMARK(SetInt32Std)->Name("SetInt32/std");
BENCHMARK(SetDoubleQo)->Name("SetDouble/qo");
BENCHMARK(SetDoubleStd)->Name("SetDouble/std");
BENCHMARK(AssignInt32Qo)->Name("AssignInt32/qo");
BENCHMARK(AssignInt32Std)->Name("AssignInt32/std");
BENCHMARK(SetString8Qo)->Name("SetString8/qo");
BENCHMARK(SetString8StdString)->Name("SetString8/string");
BENCHMARK(SetString8StdVariant)->Name("SetString8/std");
BENCHMARK(FreshString8Qo)->Name("FreshString8/qo");
BENCHMARK(FreshString8StdString)->Name("FreshString8/string");
BENCHMARK(TextToInt32Qo)->Name("TextToInt32/qo");
BENCHMARK(TextToInt32Std)->Name("TextToInt32/std");

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Qo::Bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  Qo::Bench::RatioReporter::PrintHeading();
  auto ratio = [&](const std::string& a, const std::string& b) { reporter.PrintRatio(a, b); };
  ratio("SetInt32/qo", "SetInt32/std");
  ratio("SetDouble/qo", "SetDouble/std");
  ratio("AssignInt32/qo", "AssignInt32/std");
  ratio("SetString8/qo", "SetString8/string");
  ratio("SetString8/qo", "SetString8/std");
  ratio("FreshString8/qo", "FreshString8/string");
  ratio("TextToInt32/qo", "TextToInt32/std");
  // Every built-in conversion above went by the table.
  const uint32_t lookups = Qo::GetConverterMapState().lookups;
  std::printf("\nconverter map look-ups during the run: %u (the table serves built-in ids)\n",
              lookups);
  benchmark::Shutdown();
  return lookups == 0 ? 0 : 1;
}
