// The format engine side by side with glibc's snprintf, stb_sprintf and {fmt}'s
// format_to_n on the same directives and values, in one run; the summary at the end gives
// the ratios (absolute times mean little, e.g. under an emulator). Before timing it checks
// that every row's output is its peer's, for every value the row uses (any difference from
// glibc, or of the 16-bit engine from the C library's wide formatter, makes the exit
// status 1; a peer that differs from glibc is reported, since its ratio then compares
// other work),
// and that the float digits match glibc's on a million random doubles at precisions 0
// to 17 (--verify=N for another count, --verify=0 to skip both checks).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "format/printf.h"
#include "ratio_reporter.h"

#define STB_SPRINTF_IMPLEMENTATION
#include <stb/stb_sprintf.h>

namespace {

constexpr size_t kValues = 1024;
constexpr size_t kWideValues = 4096;
constexpr size_t kBuffer = 1024;

struct Inputs {
  std::vector<int> ints;
  std::vector<unsigned> hex;
  std::vector<double> doubles;
  // Every magnitude from 1 to 10 digits equally often, the extremes among them, a quarter
  // negative.
  std::vector<int> allInts;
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
    std::mt19937 wide(13);
    for (size_t i = 0; i < kWideValues; ++i) {
      const int digits = 1 + static_cast<int>(i % 10);
      const long long low = digits == 1 ? 0 : static_cast<long long>(std::pow(10, digits - 1));
      const long long high =
          digits == 10 ? 2147483647LL : static_cast<long long>(std::pow(10, digits)) - 1;
      long long value =
          low + static_cast<long long>(wide() % static_cast<unsigned long long>(high - low + 1));
      if (wide() % 4 == 0) value = -value;
      allInts.push_back(static_cast<int>(value));
    }
    allInts[0] = -2147483647 - 1;
    allInts[1] = 2147483647;
    allInts[2] = 0;
    std::shuffle(allInts.begin(), allInts.end(), wide);
  }
};
// Built before main (no guard is checked inside the timed loops).
const Inputs gIn;
const std::string gString512(512, 'x');
const std::string gLiteral200 =
    std::string(100, 'L') + "%d" + std::string(50, 'M') + "%s" + std::string(46, 'N');
const std::u16string gLiteral200u(gLiteral200.begin(), gLiteral200.end());
// %s of a wide string is %ls for the C library.
const std::wstring gLiteral200w =
    std::wstring(100, L'L') + L"%d" + std::wstring(50, L'M') + L"%ls" + std::wstring(46, L'N');
const std::string gLiteral200fmt =
    std::string(100, 'L') + "{}" + std::string(50, 'M') + "{}" + std::string(46, 'N');

// Called through pointers so the compiler cannot turn a call into strlen and memcpy.
int (*volatile gSnprintf)(char*, size_t, const char*, ...) = std::snprintf;
int (*volatile gStbSnprintf)(char*, int, const char*, ...) = stbsp_snprintf;
int (*volatile gSwprintf)(wchar_t*, size_t, const wchar_t*, ...) = std::swprintf;

// The engines of a row: ours, the C library's, stb_sprintf's; ours on 16-bit text and the
// C library's wide formatter (wchar_t); {fmt}; std::to_chars, the floor for bare integers.
enum Engine { kQo, kGlibc, kStb, kQo16, kWide, kFmt, kToChars };

// {fmt} as a caller of format_to_n would use it for a bounded buffer, terminator included.
template <typename... A>
inline int FmtN(void* out, fmt::format_string<A...> format, const A&... args) {
  char* buffer = static_cast<char*>(out);
  // What format_to_n does with its format string checked (format_to_n itself would take
  // the arguments' reference types as the string's).
  const auto result =
      fmt::vformat_to_n(buffer, kBuffer - 1, format, fmt::make_format_args(args...));
  *result.out = 0;
  return static_cast<int>(result.size);
}

inline int ToChars(void* out, int value) {
  char* buffer = static_cast<char*>(out);
  char* end = std::to_chars(buffer, buffer + kBuffer - 1, value).ptr;
  *end = 0;
  return static_cast<int>(end - buffer);
}

template <Engine E, typename... A>
inline int Run8(char* buffer, const char* format, A... args) {
  if constexpr (E == kQo)
    return Qo::Snprintf8(buffer, kBuffer, format, args...);
  else if constexpr (E == kGlibc)
    return gSnprintf(buffer, kBuffer, format, args...);
  else
    return gStbSnprintf(buffer, kBuffer, format, args...);
}

// Each row formats value k of its inputs with one engine into `out` (a buffer of kBuffer
// units of that engine's width).
struct IntRow {
  static constexpr const char* kName = "Int";
  template <Engine E>
  static int Format(void* out, size_t k) {
    if constexpr (E == kQo16)
      return Qo::Snprintf16(static_cast<char16_t*>(out), kBuffer, u"%d", gIn.ints[k]);
    else if constexpr (E == kWide)
      return gSwprintf(static_cast<wchar_t*>(out), kBuffer, L"%d", gIn.ints[k]);
    else if constexpr (E == kFmt)
      return FmtN(out, "{}", gIn.ints[k]);
    else if constexpr (E == kToChars)
      return ToChars(out, gIn.ints[k]);
    else
      return Run8<E>(static_cast<char*>(out), "%d", gIn.ints[k]);
  }
};

struct HexRow {
  static constexpr const char* kName = "Hex";
  template <Engine E>
  static int Format(void* out, size_t k) {
    if constexpr (E == kQo16)
      return Qo::Snprintf16(static_cast<char16_t*>(out), kBuffer, u"%08x", gIn.hex[k]);
    else if constexpr (E == kWide)
      return gSwprintf(static_cast<wchar_t*>(out), kBuffer, L"%08x", gIn.hex[k]);
    else if constexpr (E == kFmt)
      return FmtN(out, "{:08x}", gIn.hex[k]);
    else
      return Run8<E>(static_cast<char*>(out), "%08x", gIn.hex[k]);
  }
};

struct StrRow {
  static constexpr const char* kName = "Str";
  template <Engine E>
  static int Format(void* out, size_t) {
    if constexpr (E == kQo16)
      return Qo::Snprintf16(static_cast<char16_t*>(out), kBuffer, u"%s", u"abcdefghijklmnopqrst");
    else if constexpr (E == kWide)
      return gSwprintf(static_cast<wchar_t*>(out), kBuffer, L"%ls", L"abcdefghijklmnopqrst");
    else if constexpr (E == kFmt)
      return FmtN(out, "{}", "abcdefghijklmnopqrst");
    else
      return Run8<E>(static_cast<char*>(out), "%s", "abcdefghijklmnopqrst");
  }
};

struct MixedRow {
  static constexpr const char* kName = "Mixed";
  template <Engine E>
  static int Format(void* out, size_t k) {
    if constexpr (E == kQo16)
      return Qo::Snprintf16(static_cast<char16_t*>(out), kBuffer, u"%-10s|%5d|%x", u"name",
                            gIn.ints[k], gIn.hex[k]);
    else if constexpr (E == kWide)
      return gSwprintf(static_cast<wchar_t*>(out), kBuffer, L"%-10ls|%5d|%x", L"name", gIn.ints[k],
                       gIn.hex[k]);
    else if constexpr (E == kFmt)
      return FmtN(out, "{:<10}|{:>5}|{:x}", "name", gIn.ints[k], gIn.hex[k]);
    else
      return Run8<E>(static_cast<char*>(out), "%-10s|%5d|%x", "name", gIn.ints[k], gIn.hex[k]);
  }
};

struct Fixed6Row {
  static constexpr const char* kName = "Fixed6";
  template <Engine E>
  static int Format(void* out, size_t k) {
    if constexpr (E == kQo16)
      return Qo::Snprintf16(static_cast<char16_t*>(out), kBuffer, u"%.6f", gIn.doubles[k]);
    else if constexpr (E == kWide)
      return gSwprintf(static_cast<wchar_t*>(out), kBuffer, L"%.6f", gIn.doubles[k]);
    else if constexpr (E == kFmt)
      return FmtN(out, "{:.6f}", gIn.doubles[k]);
    else
      return Run8<E>(static_cast<char*>(out), "%.6f", gIn.doubles[k]);
  }
};

struct GeneralRow {
  static constexpr const char* kName = "General";
  // Between 1e-4 and 1 this engine keeps P fraction digits where C keeps P - 1 - X: a
  // difference by design, so those values are not compared.
  static bool Comparable(size_t k) {
    const double magnitude = std::fabs(gIn.doubles[k]);
    return magnitude >= 1 || magnitude < 1e-4;
  }
  template <Engine E>
  static int Format(void* out, size_t k) {
    if constexpr (E == kFmt)
      return FmtN(out, "{:g}", gIn.doubles[k]);
    else
      return Run8<E>(static_cast<char*>(out), "%g", gIn.doubles[k]);
  }
};

struct LiteralRow {
  static constexpr const char* kName = "Literal";
  template <Engine E>
  static int Format(void* out, size_t k) {
    if constexpr (E == kQo16)
      return Qo::Snprintf16(static_cast<char16_t*>(out), kBuffer, gLiteral200u.c_str(), gIn.ints[k],
                            u"word");
    else if constexpr (E == kWide)
      return gSwprintf(static_cast<wchar_t*>(out), kBuffer, gLiteral200w.c_str(), gIn.ints[k],
                       L"word");
    else if constexpr (E == kFmt)
      return FmtN(out, fmt::runtime(gLiteral200fmt), gIn.ints[k], "word");
    else
      return Run8<E>(static_cast<char*>(out), gLiteral200.c_str(), gIn.ints[k], "word");
  }
};

struct Str512Row {
  static constexpr const char* kName = "Str512";
  template <Engine E>
  static int Format(void* out, size_t) {
    if constexpr (E == kFmt)
      return FmtN(out, "{}", gString512.c_str());
    else
      return Run8<E>(static_cast<char*>(out), "%s", gString512.c_str());
  }
};

// Bare %d over every magnitude (kWideValues of them).
struct IntAllRow {
  static constexpr const char* kName = "IntAll";
  static constexpr size_t kCount = kWideValues;
  template <Engine E>
  static int Format(void* out, size_t k) {
    if constexpr (E == kQo16)
      return Qo::Snprintf16(static_cast<char16_t*>(out), kBuffer, u"%d", gIn.allInts[k]);
    else if constexpr (E == kWide)
      return gSwprintf(static_cast<wchar_t*>(out), kBuffer, L"%d", gIn.allInts[k]);
    else if constexpr (E == kFmt)
      return FmtN(out, "{}", gIn.allInts[k]);
    else if constexpr (E == kToChars)
      return ToChars(out, gIn.allInts[k]);
    else
      return Run8<E>(static_cast<char*>(out), "%d", gIn.allInts[k]);
  }
};

// The same values as unsigned.
struct UnsignedRow {
  static constexpr const char* kName = "Unsigned";
  static constexpr size_t kCount = kWideValues;
  template <Engine E>
  static int Format(void* out, size_t k) {
    const auto value = static_cast<unsigned>(gIn.allInts[k]);
    if constexpr (E == kQo16)
      return Qo::Snprintf16(static_cast<char16_t*>(out), kBuffer, u"%u", value);
    else if constexpr (E == kWide)
      return gSwprintf(static_cast<wchar_t*>(out), kBuffer, L"%u", value);
    else if constexpr (E == kFmt)
      return FmtN(out, "{}", value);
    else
      return Run8<E>(static_cast<char*>(out), "%u", value);
  }
};

// Bare %x.
struct HexBareRow {
  static constexpr const char* kName = "HexBare";
  template <Engine E>
  static int Format(void* out, size_t k) {
    if constexpr (E == kQo16)
      return Qo::Snprintf16(static_cast<char16_t*>(out), kBuffer, u"%x", gIn.hex[k]);
    else if constexpr (E == kWide)
      return gSwprintf(static_cast<wchar_t*>(out), kBuffer, L"%x", gIn.hex[k]);
    else if constexpr (E == kFmt)
      return FmtN(out, "{:x}", gIn.hex[k]);
    else
      return Run8<E>(static_cast<char*>(out), "%x", gIn.hex[k]);
  }
};

// How many values a row cycles through.
template <class Row>
constexpr size_t ValueCount() {
  if constexpr (requires { Row::kCount; })
    return Row::kCount;
  else
    return kValues;
}

// The unit an engine writes.
template <Engine E>
using Unit =
    std::conditional_t<E == kQo16, char16_t, std::conditional_t<E == kWide, wchar_t, char>>;

template <class Row, Engine E>
void Bench(benchmark::State& state) {
  alignas(64) Unit<E> buffer[kBuffer];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Row::template Format<E>(buffer, i++ % ValueCount<Row>()));
    benchmark::ClobberMemory();
  }
}

void Str512Memcpy(benchmark::State& state) {
  alignas(64) char buffer[kBuffer];
  const char* s = gString512.c_str();
  benchmark::DoNotOptimize(s);
  for (auto _ : state) {
    benchmark::DoNotOptimize(s);
    size_t n = std::strlen(s);
    std::memcpy(buffer, s, n + 1);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
}

#define ROW8(Row)                                                                   \
  BENCHMARK_TEMPLATE(Bench, Row, kQo)->Name(std::string(Row::kName) + "/qo");       \
  BENCHMARK_TEMPLATE(Bench, Row, kGlibc)->Name(std::string(Row::kName) + "/glibc"); \
  BENCHMARK_TEMPLATE(Bench, Row, kStb)->Name(std::string(Row::kName) + "/stb");     \
  BENCHMARK_TEMPLATE(Bench, Row, kFmt)->Name(std::string(Row::kName) + "/fmt")
#define TO_CHARS(Row) \
  BENCHMARK_TEMPLATE(Bench, Row, kToChars)->Name(std::string(Row::kName) + "/to_chars")
#define ROW16(Row)                                                                \
  BENCHMARK_TEMPLATE(Bench, Row, kQo16)->Name(std::string(Row::kName) + "/qo16"); \
  BENCHMARK_TEMPLATE(Bench, Row, kWide)->Name(std::string(Row::kName) + "/swprintf")

ROW8(IntRow);
TO_CHARS(IntRow);
ROW8(IntAllRow);
TO_CHARS(IntAllRow);
ROW8(UnsignedRow);
ROW8(HexBareRow);
ROW8(HexRow);
ROW8(StrRow);
ROW8(MixedRow);
ROW8(Fixed6Row);
ROW8(GeneralRow);
ROW8(LiteralRow);
ROW8(Str512Row);
BENCHMARK(Str512Memcpy)->Name("Str512/memcpy");
ROW16(IntRow);
ROW16(IntAllRow);
ROW16(UnsignedRow);
ROW16(HexBareRow);
ROW16(HexRow);
ROW16(StrRow);
ROW16(MixedRow);
ROW16(Fixed6Row);
ROW16(LiteralRow);

// Runs every value of a row through an engine and a peer; returns the values on which
// they differ (result or text), printing the first few.
template <class Row>
concept HasExclusions = requires(size_t k) {
  Row::Comparable(k);
};

template <class Row, Engine E, Engine Peer>
long CompareRow() {
  static const char* const kEngineNames[] = {"qo",       "glibc", "stb",     "qo16",
                                             "swprintf", "fmt",   "to_chars"};
  long differences = 0;
  size_t skipped = 0;
  for (size_t k = 0; k < ValueCount<Row>(); ++k) {
    if constexpr (HasExclusions<Row>) {
      if (!Row::Comparable(k)) {
        ++skipped;
        continue;
      }
    }
    Unit<E> ours[kBuffer];
    Unit<Peer> theirs[kBuffer];
    const int n = Row::template Format<E>(ours, k);
    const int m = Row::template Format<Peer>(theirs, k);
    bool same = n == m && n >= 0;
    for (int i = 0; same && i <= n; ++i) {
      same = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Unit<E>>>(ours[i])) ==
             static_cast<uint32_t>(static_cast<std::make_unsigned_t<Unit<Peer>>>(theirs[i]));
    }
    if (!same && ++differences <= 3)
      std::printf("%s: %s differs from %s on value %zu (lengths %d and %d)\n", Row::kName,
                  kEngineNames[E], kEngineNames[Peer], k, n, m);
  }
  if (skipped && E == kQo)
    std::printf("%s: %zu of %zu values not compared (defined differently)\n", Row::kName, skipped,
                ValueCount<Row>());
  return differences;
}

// Every row against its peer before anything is timed. Returns our differences; the
// peers' own differences from glibc are reported only.
long CheckRows() {
  long ours = 0;
  ours += CompareRow<IntRow, kQo, kGlibc>();
  ours += CompareRow<IntAllRow, kQo, kGlibc>();
  ours += CompareRow<UnsignedRow, kQo, kGlibc>();
  ours += CompareRow<HexBareRow, kQo, kGlibc>();
  ours += CompareRow<HexRow, kQo, kGlibc>();
  ours += CompareRow<StrRow, kQo, kGlibc>();
  ours += CompareRow<MixedRow, kQo, kGlibc>();
  ours += CompareRow<Fixed6Row, kQo, kGlibc>();
  ours += CompareRow<GeneralRow, kQo, kGlibc>();
  ours += CompareRow<LiteralRow, kQo, kGlibc>();
  ours += CompareRow<Str512Row, kQo, kGlibc>();
  ours += CompareRow<IntRow, kQo16, kWide>();
  ours += CompareRow<IntAllRow, kQo16, kWide>();
  ours += CompareRow<UnsignedRow, kQo16, kWide>();
  ours += CompareRow<HexBareRow, kQo16, kWide>();
  ours += CompareRow<HexRow, kQo16, kWide>();
  ours += CompareRow<StrRow, kQo16, kWide>();
  ours += CompareRow<MixedRow, kQo16, kWide>();
  ours += CompareRow<Fixed6Row, kQo16, kWide>();
  ours += CompareRow<LiteralRow, kQo16, kWide>();
  long peers = 0;
  peers += CompareRow<IntRow, kToChars, kGlibc>();
  peers += CompareRow<IntAllRow, kToChars, kGlibc>();
  peers += CompareRow<IntRow, kStb, kGlibc>();
  peers += CompareRow<IntAllRow, kStb, kGlibc>();
  peers += CompareRow<UnsignedRow, kStb, kGlibc>();
  peers += CompareRow<HexBareRow, kStb, kGlibc>();
  peers += CompareRow<HexRow, kStb, kGlibc>();
  peers += CompareRow<StrRow, kStb, kGlibc>();
  peers += CompareRow<MixedRow, kStb, kGlibc>();
  peers += CompareRow<Fixed6Row, kStb, kGlibc>();
  peers += CompareRow<GeneralRow, kStb, kGlibc>();
  peers += CompareRow<LiteralRow, kStb, kGlibc>();
  peers += CompareRow<Str512Row, kStb, kGlibc>();
  peers += CompareRow<IntRow, kFmt, kGlibc>();
  peers += CompareRow<IntAllRow, kFmt, kGlibc>();
  peers += CompareRow<UnsignedRow, kFmt, kGlibc>();
  peers += CompareRow<HexBareRow, kFmt, kGlibc>();
  peers += CompareRow<HexRow, kFmt, kGlibc>();
  peers += CompareRow<StrRow, kFmt, kGlibc>();
  peers += CompareRow<MixedRow, kFmt, kGlibc>();
  peers += CompareRow<Fixed6Row, kFmt, kGlibc>();
  peers += CompareRow<GeneralRow, kFmt, kGlibc>();
  peers += CompareRow<LiteralRow, kFmt, kGlibc>();
  peers += CompareRow<Str512Row, kFmt, kGlibc>();
  std::printf("rows vs their peers, %zu or %zu values each: %ld differences", kValues, kWideValues,
              ours);
  if (peers) std::printf(" (a peer differs from glibc on %ld: see above)", peers);
  std::printf("\n");
  return ours;
}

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
    mismatches = CheckRows();
    const long digits = VerifyDigits(verify);
    std::printf(
        "float digits vs glibc: %ld doubles, precisions 0-17, %%e and %%f: %ld mismatches\n",
        verify, digits);
    mismatches += digits;
  }
  benchmark::Initialize(&argc, argv);
  Qo::Bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  Qo::Bench::RatioReporter::PrintHeading();
  auto ratio = [&](const std::string& a, const std::string& b) { reporter.PrintRatio(a, b); };
  for (const char* row : {"Int", "IntAll", "Unsigned", "HexBare", "Hex", "Str", "Mixed", "Fixed6",
                          "General", "Literal", "Str512"}) {
    std::string r = row;
    ratio(r + "/qo", r + "/glibc");
    ratio(r + "/stb", r + "/glibc");
    ratio(r + "/fmt", r + "/glibc");
    ratio(r + "/qo", r + "/stb");
    ratio(r + "/qo", r + "/fmt");
    ratio(r + "/qo", r + "/to_chars");
  }
  ratio("Str512/qo", "Str512/memcpy");
  for (const char* row :
       {"Int", "IntAll", "Unsigned", "HexBare", "Hex", "Str", "Mixed", "Fixed6", "Literal"}) {
    std::string r = row;
    ratio(r + "/qo16", r + "/qo");
    ratio(r + "/qo16", r + "/swprintf");
  }
  benchmark::Shutdown();
  return mismatches ? 1 : 0;  // a difference fails the run, whatever the timings
}
