// The shared heap side by side with glibc's malloc and with mimalloc, in one run.
// mimalloc is loaded privately so that it does not replace malloc for the process
// (--mimalloc=PATH loads it from elsewhere); when it cannot be loaded, its rows are left
// out and the run says so. An idle second thread stays alive so that glibc takes its
// locks as in any threaded program. glibc's per-thread cache is on unless the run is
// started with GLIBC_TUNABLES=glibc.malloc.tcache_count=0; the summary says which.
// Before timing, every peer is checked to hand out distinct, aligned, writable blocks.
// Absolute times depend on the machine; the ratios within one run count.
#include <benchmark/benchmark.h>

#include <cstdint>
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

// No allocator at all: every request gets the same static block and frees do nothing. Its
// rows time the workload's own steps (calls, sizes, writes), which a row's time includes
// for every peer; with one block always in the nearest cache it is a floor.
void* HarnessA(size_t) {
  alignas(16) static unsigned char block[4096];
  return block;
}
void HarnessF(void*) {}
Peer gHarness = {"harness", HarnessA, HarnessF};

// The peers that this run measures: the shared heap, glibc and, when it loads, mimalloc.
std::vector<Peer> gPeers = {{"shared", SharedA, SharedF}, {"glibc", GlibcA, GlibcF}};

// One pair per iteration; the size cycle carries over between iterations.
void LifoPair(benchmark::State& state, const Peer& peer) {
  Qo::Bench::LifoPairs work;
  for (auto _ : state) work.Run(peer, 1);
}

void Batch(benchmark::State& state, const Peer& peer, bool fifo) {
  Qo::Bench::Batch work(fifo);
  uint64_t allocations = 0;
  for (auto _ : state) allocations += work.Run(peer, 1);
  state.SetItemsProcessed(static_cast<int64_t>(allocations));
}

// Each iteration is one step; the live set is filled before timing and freed after.
template <class Live>
void RandomLive(benchmark::State& state, const Peer& peer) {
  Live work;
  work.Fill(peer);
  for (auto _ : state) work.Run(peer, 1);
  uint32_t committedAfter = Qo::SharedHeap() ? Qo::SharedHeap()->CommittedTotal() : 0;
  const uint32_t cachedAfter = Qo::ThreadCachesHeld().bytes;  // in use to the heap, idle
  work.Release(peer);
  state.counters["live_KiB"] = static_cast<double>(work.PeakLiveBytes()) / 1024;
  if (peer.allocate == SharedA) {
    state.counters["committed_KiB"] = static_cast<double>(committedAfter) / 1024;
    state.counters["cached_KiB"] = static_cast<double>(cachedAfter) / 1024;
  }
}

void StringReplay(benchmark::State& state, const Peer& peer) {
  Qo::Bench::StringReplay work;
  for (auto _ : state) work.Run(peer, 1);
}

// The two-thread rows: the partner thread lives for the whole benchmark; each iteration
// is one round of both threads, timed by the wall clock.
template <class Work>
void TwoThreads(benchmark::State& state, const Peer& peer) {
  Work work;
  uint64_t allocations = 0;
  for (auto _ : state) allocations += work.Run(peer, 1);
  state.SetItemsProcessed(static_cast<int64_t>(allocations));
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
  if (heap)
    std::printf(", peak committed %u KiB (%u KiB of it idle in the thread's cache at the end)",
                peakCommitted / 1024, Qo::ThreadCachesHeld().bytes / 1024);
  std::printf("\n");
  return 0;
}

// Each row once for every peer, named "row/peer".
void RegisterRows() {
  for (const Peer& peer : gPeers) {
    const std::string name = peer.name;
    auto add = [&](const std::string& row, auto run) {
      return benchmark::RegisterBenchmark(
          (row + "/" + name).c_str(), [&peer, run](benchmark::State& state) { run(state, peer); });
    };
    add("LifoPair", LifoPair);
    for (const bool fifo : {false, true}) {
      benchmark::RegisterBenchmark(
          ("Batch/" + name + (fifo ? "/fifo" : "/lifo")).c_str(),
          [&peer, fifo](benchmark::State& state) { Batch(state, peer, fifo); });
    }
    add("RandomSmall", RandomLive<Qo::Bench::RandomSmall>);
    add("RandomMostlySmall", RandomLive<Qo::Bench::RandomMostlySmall>);
    add("RandomMix", RandomLive<Qo::Bench::RandomMix>);
    add("StringReplay", StringReplay);
    add("ParallelBatch", TwoThreads<Qo::Bench::ParallelBatch>)->UseRealTime();
    add("ProducerConsumer", TwoThreads<Qo::Bench::ProducerConsumer>)->UseRealTime();
  }
  // The harness alone, for the rows whose workload is much of their time. Its address
  // escapes, so that its calls stay calls through pointers, as every peer's are.
  Peer* harness = &gHarness;
  benchmark::DoNotOptimize(harness);
  benchmark::RegisterBenchmark("LifoPair/harness",
                               [](benchmark::State& state) { LifoPair(state, gHarness); });
  benchmark::RegisterBenchmark("RandomSmall/harness", [](benchmark::State& state) {
    RandomLive<Qo::Bench::RandomSmall>(state, gHarness);
  });
  benchmark::RegisterBenchmark("RandomMostlySmall/harness", [](benchmark::State& state) {
    RandomLive<Qo::Bench::RandomMostlySmall>(state, gHarness);
  });
}

// A peer that cannot hand out usable blocks would make its ratios meaningless: each must
// give distinct blocks, aligned to 8 bytes, that keep what is written into them.
bool PeerWorks(const Peer& peer) {
  std::vector<std::pair<unsigned char*, size_t>> blocks;
  bool ok = true;
  for (size_t size : {1u, 8u, 16u, 24u, 64u, 100u, 512u, 4096u, 200000u}) {
    auto* p = static_cast<unsigned char*>(peer.allocate(size));
    if (!p || reinterpret_cast<uintptr_t>(p) % 8 != 0) {
      ok = false;
      if (p) peer.free(p);
      continue;
    }
    std::memset(p, static_cast<int>(size & 0xFF), size);
    blocks.emplace_back(p, size);
  }
  for (auto& [p, size] : blocks) {
    for (size_t i = 0; i < size; ++i) ok = ok && p[i] == static_cast<unsigned char>(size & 0xFF);
    peer.free(p);
  }
  return ok;
}

#if defined(__x86_64__)
constexpr const char* kMimallocPath = "/usr/lib/x86_64-linux-gnu/libmimalloc.so.2";
#else
constexpr const char* kMimallocPath = "/usr/lib/i386-linux-gnu/libmimalloc.so.2";
#endif

// Loads mimalloc from `path`; false (and nothing added) when it or its functions are missing.
bool LoadMimalloc(const char* path) {
  Qo::Platform::ModuleHandle mi = Qo::Platform::ModuleLoad(path);
  if (!mi) return false;
  gMiAlloc = reinterpret_cast<AllocFn>(Qo::Platform::ModuleSymbol(mi, "mi_malloc"));
  gMiFree = reinterpret_cast<FreeFn>(Qo::Platform::ModuleSymbol(mi, "mi_free"));
  if (!gMiAlloc || !gMiFree) return false;
  gPeers.push_back({"mimalloc", MiA, MiF});
  return true;
}

// "off" when the run was started with glibc's per-thread cache emptied.
const char* GlibcCacheState() {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  return tunables && std::strstr(tunables, "glibc.malloc.tcache_count=0") ? "off" : "on";
}

}  // namespace

int main(int argc, char** argv) {
  const char* mimalloc = kMimallocPath;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--mimalloc=", 11) == 0) mimalloc = argv[i] + 11;
  if (!LoadMimalloc(mimalloc))
    std::printf("mimalloc could not be loaded from %s: its rows are left out\n", mimalloc);
  const Qo::Bench::IdleThread idle;
  Qo::AcquireSharedHeap();
  for (size_t i = 0; i < gPeers.size();) {
    if (PeerWorks(gPeers[i])) {
      ++i;
      continue;
    }
    std::printf("%s does not hand out usable blocks: its rows are left out\n", gPeers[i].name);
    if (i < 2) return 1;  // without the shared heap or glibc nothing is compared
    gPeers.erase(gPeers.begin() + static_cast<std::ptrdiff_t>(i));
  }
  std::printf("glibc's per-thread cache: %s\n", GlibcCacheState());
  // --footprint=shared|glibc|mimalloc: only the footprint of the random-size row.
  for (int i = 1; i < argc; ++i)
    for (const Peer& peer : gPeers)
      if (std::strcmp(argv[i], (std::string("--footprint=") + peer.name).c_str()) == 0)
        return Footprint(peer);
  RegisterRows();
  benchmark::Initialize(&argc, argv);
  Qo::Bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  Qo::Bench::RatioReporter::PrintHeading();
  std::printf("  (glibc's per-thread cache %s)\n", GlibcCacheState());
  for (const char* row :
       {"LifoPair", "Batch/%s/lifo", "Batch/%s/fifo", "RandomSmall", "RandomMostlySmall",
        "RandomMix", "StringReplay", "ParallelBatch", "ProducerConsumer"}) {
    auto name = [&](const char* peer) {
      std::string r = row;
      const size_t at = r.find("%s");
      return at == std::string::npos ? r + "/" + peer : r.replace(at, 2, peer);
    };
    for (size_t i = 0; i < gPeers.size(); ++i)
      if (i != 1) reporter.PrintRatio(name(gPeers[i].name), name("glibc"));
  }
  for (const char* row : {"LifoPair", "RandomSmall", "RandomMostlySmall"})
    for (size_t i = 0; i < gPeers.size(); ++i)
      if (i != 1)
        reporter.PrintNetRatio(std::string(row) + "/" + gPeers[i].name, std::string(row) + "/glibc",
                               std::string(row) + "/harness");
  benchmark::Shutdown();
  return 0;
}
