// The shared heap side by side with glibc's malloc and with mimalloc, in one run.
// mimalloc is loaded privately so that it does not replace malloc for the process, and
// an idle second thread stays alive so that glibc takes its locks as in any threaded
// program. Absolute times depend on the machine; the ratios within one run count.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "memory/shared_alloc.h"
#include "memory/shared_heap.h"
#include "platform/platform.h"

namespace {

using AllocFn = void* (*)(size_t);
using FreeFn = void (*)(void*);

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

struct Peer {
  const char* name;
  AllocFn allocate;
  FreeFn free;
};
Peer gPeers[3] = {{"shared", SharedA, SharedF}, {"glibc", GlibcA, GlibcF}, {"mimalloc", MiA, MiF}};

void LifoPair(benchmark::State& state) {
  const Peer& peer = gPeers[state.range(0)];
  uint32_t size = 16;
  for (auto _ : state) {
    void* p = peer.allocate(size);
    benchmark::DoNotOptimize(p);
    peer.free(p);
    size = size == 64 ? 16 : size + 8;
  }
  state.SetLabel(peer.name);
}

void Batch(benchmark::State& state) {
  const Peer& peer = gPeers[state.range(0)];
  const bool fifo = state.range(1) != 0;
  std::vector<void*> blocks(1000);
  for (auto _ : state) {
    for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = peer.allocate(16 + (i % 7) * 8);
    if (fifo)
      for (size_t i = 0; i < blocks.size(); ++i) peer.free(blocks[i]);
    else
      for (size_t i = blocks.size(); i-- > 0;) peer.free(blocks[i]);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  state.SetLabel(std::string(peer.name) + (fifo ? " fifo" : " lifo"));
}

// A live set of blocks with random sizes; each step frees a random one and allocates.
void RandomLive(benchmark::State& state, uint32_t minSize, uint32_t maxSize, size_t liveCount,
                bool weighted) {
  const Peer& peer = gPeers[state.range(0)];
  std::mt19937 rng(42);
  auto pick = [&]() -> uint32_t {
    if (weighted && rng() % 8 != 0) return minSize + rng() % 256;
    return minSize + rng() % (maxSize - minSize + 1);
  };
  std::vector<std::pair<void*, uint32_t>> live(liveCount);
  uint64_t liveBytes = 0, peakLive = 0;
  for (auto& [p, n] : live) {
    n = pick();
    p = peer.allocate(n);
    std::memset(p, 1, n < 64 ? n : 64);
    liveBytes += n;
  }
  for (auto _ : state) {
    auto& slot = live[rng() % liveCount];
    peer.free(slot.first);
    liveBytes -= slot.second;
    slot.second = pick();
    slot.first = peer.allocate(slot.second);
    std::memset(slot.first, 1, slot.second < 64 ? slot.second : 64);
    liveBytes += slot.second;
    if (liveBytes > peakLive) peakLive = liveBytes;
  }
  uint32_t committedAfter = Qo::SharedHeap() ? Qo::SharedHeap()->CommittedTotal() : 0;
  for (auto& [p, n] : live) peer.free(p);
  state.counters["live_KiB"] = static_cast<double>(peakLive) / 1024;
  if (peer.allocate == SharedA)
    state.counters["committed_KiB"] = static_cast<double>(committedAfter) / 1024;
  state.SetLabel(peer.name);
}

void RandomSmall(benchmark::State& state) {
  RandomLive(state, 8, 512, 10000, false);
}
void RandomMix(benchmark::State& state) {
  RandomLive(state, 8, 256 * 1024, 1000, true);
}

// Strings and vectors the way the libraries build them: capacity grows by half again,
// the text is copied into each new block, and everything is freed at the end.
void StringReplay(benchmark::State& state) {
  const Peer& peer = gPeers[state.range(0)];
  std::mt19937 rng(7);
  std::vector<uint32_t> lengths(64);
  for (auto& n : lengths) n = 1 + rng() % 300;
  std::vector<void*> built(lengths.size());
  for (auto _ : state) {
    for (size_t s = 0; s < lengths.size(); ++s) {
      uint32_t capacity = 0;
      void* data = nullptr;
      for (uint32_t length = 1; length <= lengths[s]; length += 8) {
        if (length <= capacity) continue;
        uint32_t grown = capacity + capacity / 2;
        capacity = grown < 7 ? 7 : (length > grown ? length : grown);
        void* bigger = peer.allocate((capacity + 1) * 2);
        if (data) {
          std::memcpy(bigger, data, length);
          peer.free(data);
        }
        data = bigger;
      }
      built[s] = data;
    }
    for (void* p : built) peer.free(p);
  }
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
  // An idle second thread, as in any threaded program.
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  std::thread idle([&] {
    std::unique_lock<std::mutex> hold(lock);
    done.wait(hold, [&] { return finished; });
  });
  Qo::AcquireSharedHeap();
  // --footprint=shared|glibc|mimalloc: only the footprint of the random-size row.
  int footprint = -1;
  for (int i = 1; i < argc; ++i)
    for (int k = 0; k < 3; ++k)
      if (std::strcmp(argv[i], (std::string("--footprint=") + gPeers[k].name).c_str()) == 0)
        footprint = k;
  if (footprint >= 0) {
    int rc = Footprint(gPeers[footprint]);
    {
      std::lock_guard<std::mutex> hold(lock);
      finished = true;
    }
    done.notify_all();
    idle.join();
    return rc;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  {
    std::lock_guard<std::mutex> hold(lock);
    finished = true;
  }
  done.notify_all();
  idle.join();
  return 0;
}
