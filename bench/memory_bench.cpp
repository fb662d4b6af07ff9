// The shared heap side by side with glibc's malloc and with mimalloc, in one run.
// mimalloc is loaded privately so that it does not replace malloc for the process, and
// an idle second thread stays alive so that glibc takes its locks as in any threaded
// program. Absolute times depend on the machine; the ratios within one run count.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "memory/shared_alloc.h"
#include "memory/shared_heap.h"
#include "memory_workloads.h"
#include "platform/platform.h"
#include "ratio_reporter.h"

namespace {

using Qo::Bench::AllocFn;
using Qo::Bench::FreeFn;
using Qo::Bench::Peer;

void* SharedA(size_t n) {
  return Qo::SharedAllocate(static_cast<uint32_t>(n), "bench", 0, 0, __FILE__, __LINE__);
}
void SharedF(void* p) {
  Qo::SharedFree(p);
}
void* GlibcA(size_t n) {
  return std::malloc(n);
}
void GlibcF(void* p) {
  std::free(p);
}
AllocFn gMiAlloc = nullptr;
FreeFn gMiFree = nullptr;
void* MiA(size_t n) {
  return gMiAlloc(n);
}
void MiF(void* p) {
  gMiFree(p);
}

Peer gPeers[3] = {{"shared", SharedA, SharedF}, {"glibc", GlibcA, GlibcF}, {"mimalloc", MiA, MiF}};

// One pair per iteration; the size cycle carries over between iterations.
void LifoPair(benchmark::State& state) {
  const Peer& peer = gPeers[state.range(0)];
  Qo::Bench::LifoPairs work;
  for (auto _ : state) work.Run(peer, 1);
  state.SetLabel(peer.name);
}

void Batch(benchmark::State& state) {
  const Peer& peer = gPeers[state.range(0)];
  const bool fifo = state.range(1) != 0;
  Qo::Bench::Batch work(fifo);
  uint64_t allocations = 0;
  for (auto _ : state) allocations += work.Run(peer, 1);
  state.SetItemsProcessed(static_cast<int64_t>(allocations));
  state.SetLabel(std::string(peer.name) + (fifo ? " fifo" : " lifo"));
}

// Each iteration is one step; the live set is filled before timing and freed after.
template <class Live>
void RandomLive(benchmark::State& state) {
  const Peer& peer = gPeers[state.range(0)];
  Live work;
  work.Fill(peer);
  for (auto _ : state) work.Run(peer, 1);
  uint32_t committedAfter = Qo::SharedHeap() ? Qo::SharedHeap()->CommittedTotal() : 0;
  work.Release(peer);
  state.counters["live_KiB"] = static_cast<double>(work.PeakLiveBytes()) / 1024;
  if (peer.allocate == SharedA)
    state.counters["committed_KiB"] = static_cast<double>(committedAfter) / 1024;
  state.SetLabel(peer.name);
}

void RandomSmall(benchmark::State& state) {
  RandomLive<Qo::Bench::RandomSmall>(state);
}
void RandomMix(benchmark::State& state) {
  RandomLive<Qo::Bench::RandomMix>(state);
}

void StringReplay(benchmark::State& state) {
  const Peer& peer = gPeers[state.range(0)];
  Qo::Bench::StringReplay work;
  for (auto _ : state) work.Run(peer, 1);
  state.SetLabel(peer.name);
}

// The footprint of the random-size row, measured alone in a fresh process: the growth
// of the peak resident set (glibc keeps no committed figure of its own) and, for the
// shared heap, the peak of its committed bytes.
int Footprint(const Peer& peer) {
  constexpr size_t kLive = 10000;
  constexpr int kSteps = 2000000;
  std::mt19937 rng(42);
  auto pick = [&]() -> uint32_t { return 8 + rng() % 505; };
  const size_t residentBefore = Qo::Platform::PeakResidentBytes();
  Qo::CoreHeap* heap = peer.allocate == SharedA ? Qo::SharedHeap() : nullptr;
  uint32_t peakCommitted = 0;
  std::vector<std::pair<void*, uint32_t>> live(kLive);
  uint64_t liveBytes = 0, peakLive = 0;
  for (auto& [p, n] : live) {
    n = pick();
    p = peer.allocate(n);
    std::memset(p, 1, n);
    liveBytes += n;
  }
  for (int i = 0; i < kSteps; ++i) {
    auto& slot = live[rng() % kLive];
    peer.free(slot.first);
    liveBytes -= slot.second;
    slot.second = pick();
    slot.first = peer.allocate(slot.second);
    std::memset(slot.first, 1, slot.second);
    liveBytes += slot.second;
    if (liveBytes > peakLive) peakLive = liveBytes;
    if (heap && i % 4096 == 0 && heap->CommittedTotal() > peakCommitted)
      peakCommitted = heap->CommittedTotal();
  }
  if (heap && heap->CommittedTotal() > peakCommitted) peakCommitted = heap->CommittedTotal();
  const size_t residentAfter = Qo::Platform::PeakResidentBytes();
  for (auto& [p, n] : live) peer.free(p);
  std::printf(
      "%s: peak live %llu KiB, peak resident %zu KiB (%zu KiB before the workload, growth %zu KiB)",
      peer.name, static_cast<unsigned long long>(peakLive / 1024), residentAfter / 1024,
      residentBefore / 1024, (residentAfter - residentBefore) / 1024);
  if (heap) std::printf(", peak committed %u KiB", peakCommitted / 1024);
  std::printf("\n");
  return 0;
}

#define PEERS(fn) BENCHMARK(fn)->DenseRange(0, 2)
PEERS(LifoPair);
BENCHMARK(Batch)->ArgsProduct({{0, 1, 2}, {0, 1}});
PEERS(RandomSmall);
PEERS(RandomMix);
PEERS(StringReplay);

}  // namespace

int main(int argc, char** argv) {
  Qo::Platform::ModuleHandle mi =
      Qo::Platform::ModuleLoad("/usr/lib/i386-linux-gnu/libmimalloc.so.2");
  if (mi) {
    gMiAlloc = reinterpret_cast<AllocFn>(Qo::Platform::ModuleSymbol(mi, "mi_malloc"));
    gMiFree = reinterpret_cast<FreeFn>(Qo::Platform::ModuleSymbol(mi, "mi_free"));
  }
  if (!gMiAlloc || !gMiFree) {
    std::fprintf(stderr, "mimalloc not available; its rows use glibc\n");
    gPeers[2] = {"mimalloc(missing)", GlibcA, GlibcF};
  }
  const Qo::Bench::IdleThread idle;
  Qo::AcquireSharedHeap();
  // --footprint=shared|glibc|mimalloc: only the footprint of the random-size row.
  int footprint = -1;
  for (int i = 1; i < argc; ++i)
    for (int k = 0; k < 3; ++k)
      if (std::strcmp(argv[i], (std::string("--footprint=") + gPeers[k].name).c_str()) == 0)
        footprint = k;
  if (footprint >= 0) return Footprint(gPeers[footprint]);
  benchmark::Initialize(&argc, argv);
  Qo::Bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  Qo::Bench::RatioReporter::PrintHeading();
  for (const char* row : {"LifoPair", "Batch", "RandomSmall", "RandomMix", "StringReplay"}) {
    // Peers are the first argument (0 shared, 1 glibc, 2 mimalloc); Batch adds lifo/fifo.
    for (const char* order : std::string(row) == "Batch" ? std::vector<const char*>{"/0", "/1"}
                                                         : std::vector<const char*>{""}) {
      const std::string glibc = std::string(row) + "/1" + order;
      reporter.PrintRatio(std::string(row) + "/0" + order, glibc);
      reporter.PrintRatio(std::string(row) + "/2" + order, glibc);
    }
  }
  benchmark::Shutdown();
  return 0;
}
