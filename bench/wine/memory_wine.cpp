// The shared heap against the Windows process heap on the rows of the allocator
// benchmark, timed by the program itself. Each row runs both peers in turn, three
// rounds, and keeps each peer's best round; only the ratios of one run count.
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "memory/shared_alloc.h"
#include "memory/shared_heap.h"
#include "memory_workloads.h"
#include "platform/platform.h"

namespace {

using Qo::Bench::Peer;

const Peer kShared{"shared",
                   [](size_t n) {
                     return Qo::SharedAllocate(static_cast<uint32_t>(n), "bench", 0, 0, __FILE__,
                                               __LINE__);
                   },
                   [](void* p) { Qo::SharedFree(p); }};
const Peer kProcessHeap{"process heap",
                        [](size_t n) { return Qo::Platform::ProcessHeapAllocate(n); },
                        [](void* p) { Qo::Platform::ProcessHeapFree(p); }};

// Each row returns the number of allocations it made; its setup and teardown are timed.
using Workload = uint64_t (*)(const Peer&);

uint64_t LifoPair(const Peer& peer) {
  return Qo::Bench::LifoPairs().Run(peer, 2000000);
}

template <bool kFifo>
uint64_t Batch(const Peer& peer) {
  return Qo::Bench::Batch(kFifo).Run(peer, 2000);
}

template <class Live>
uint64_t RandomLive(const Peer& peer) {
  Live work;
  uint64_t count = work.Fill(peer);
  count += work.Run(peer, 1000000);
  work.Release(peer);
  return count;
}

uint64_t StringReplay(const Peer& peer) {
  return Qo::Bench::StringReplay().Run(peer, 2000);
}

// The threaded rows: the start and end of the partner thread are timed too.
uint64_t ParallelBatch(const Peer& peer) {
  return Qo::Bench::ParallelBatch().Run(peer, 1000);
}

uint64_t ProducerConsumer(const Peer& peer) {
  return Qo::Bench::ProducerConsumer().Run(peer, 2000);
}

double NanosecondsPerAllocation(Workload work, const Peer& peer) {
  auto start = std::chrono::steady_clock::now();
  uint64_t count = work(peer);
  std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
  return spent.count() / static_cast<double>(count);
}

}  // namespace

int main() {
  const Qo::Bench::IdleThread idle;
  if (!Qo::AcquireSharedHeap()) {
    std::fprintf(stderr, "no shared heap\n");
    return 1;
  }
  struct Row {
    const char* name;
    Workload work;
  };
  const Row rows[] = {
      {"LifoPair", LifoPair},
      {"Batch lifo", Batch<false>},
      {"Batch fifo", Batch<true>},
      {"RandomSmall", RandomLive<Qo::Bench::RandomSmall>},
      {"RandomMostlySmall", RandomLive<Qo::Bench::RandomMostlySmall>},
      {"RandomMix", RandomLive<Qo::Bench::RandomMix>},
      {"StringReplay", StringReplay},
      {"ParallelBatch", ParallelBatch},
      {"ProducerConsumer", ProducerConsumer},
  };
  std::printf("%-16s %14s %18s %8s\n", "row", "shared ns/op", "process heap ns/op", "ratio");
  for (const Row& row : rows) {
    double best[2] = {1e300, 1e300};
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < 2; ++i) {
        double t = NanosecondsPerAllocation(row.work, i == 0 ? kShared : kProcessHeap);
        if (t < best[i]) best[i] = t;
      }
    }
    std::printf("%-16s %14.1f %18.1f %8.2f\n", row.name, best[0], best[1], best[0] / best[1]);
  }
  if (Qo::CoreHeap* heap = Qo::SharedHeap())
    std::printf("shared heap committed at the end: %u KiB\n", heap->CommittedTotal() / 1024);
  return 0;
}
