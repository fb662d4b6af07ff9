// The shared heap against the Windows process heap on the rows of the allocator
// benchmark, timed by the program itself. Each row runs both peers in turn, three
// rounds, and keeps each peer's best round; only the ratios of one run count.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "memory/shared_alloc.h"
#include "memory/shared_heap.h"
#include "platform/platform.h"

namespace {

struct Peer {
  const char* name;
  void* (*allocate)(size_t);
  void (*free)(void*);
};

const Peer kShared{"shared",
                   [](size_t n) {
                     return Qo::SharedAllocate(static_cast<uint32_t>(n), "bench", 0, 0, __FILE__,
                                               __LINE__);
                   },
                   [](void* p) { Qo::SharedFree(p); }};
const Peer kProcessHeap{"process heap",
                        [](size_t n) { return Qo::Platform::ProcessHeapAllocate(n); },
                        [](void* p) { Qo::Platform::ProcessHeapFree(p); }};

// Each workload returns the number of allocations it made.
using Workload = uint64_t (*)(const Peer&);

uint64_t LifoPair(const Peer& peer) {
  constexpr int kPairs = 2000000;
  uint32_t size = 16;
  for (int i = 0; i < kPairs; ++i) {
    void* p = peer.allocate(size);
    *static_cast<volatile char*>(p) = 1;
    peer.free(p);
    size = size == 64 ? 16 : size + 8;
  }
  return kPairs;
}

template <bool kFifo>
uint64_t Batch(const Peer& peer) {
  constexpr int kRounds = 2000;
  std::vector<void*> blocks(1000);
  for (int round = 0; round < kRounds; ++round) {
    for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = peer.allocate(16 + (i % 7) * 8);
    if (kFifo)
      for (size_t i = 0; i < blocks.size(); ++i) peer.free(blocks[i]);
    else
      for (size_t i = blocks.size(); i-- > 0;) peer.free(blocks[i]);
  }
  return uint64_t{kRounds} * blocks.size();
}

// A live set of random sizes; each step frees a random block and allocates another.
template <uint32_t kMin, uint32_t kMax, size_t kLive, bool kWeighted>
uint64_t RandomLive(const Peer& peer) {
  constexpr int kSteps = 1000000;
  std::mt19937 rng(42);
  auto pick = [&]() -> uint32_t {
    if (kWeighted && rng() % 8 != 0) return kMin + rng() % 256;
    return kMin + rng() % (kMax - kMin + 1);
  };
  std::vector<std::pair<void*, uint32_t>> live(kLive);
  for (auto& [p, n] : live) {
    n = pick();
    p = peer.allocate(n);
    std::memset(p, 1, n < 64 ? n : 64);
  }
  for (int i = 0; i < kSteps; ++i) {
    auto& slot = live[rng() % kLive];
    peer.free(slot.first);
    slot.second = pick();
    slot.first = peer.allocate(slot.second);
    std::memset(slot.first, 1, slot.second < 64 ? slot.second : 64);
  }
  for (auto& [p, n] : live) peer.free(p);
  return kSteps + kLive;
}

// Strings built the way the libraries grow them (capacity by half again, text copied).
uint64_t StringReplay(const Peer& peer) {
  constexpr int kRounds = 2000;
  std::mt19937 rng(7);
  std::vector<uint32_t> lengths(64);
  for (auto& n : lengths) n = 1 + rng() % 300;
  std::vector<void*> built(lengths.size());
  uint64_t count = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (size_t s = 0; s < lengths.size(); ++s) {
      uint32_t capacity = 0;
      void* data = nullptr;
      for (uint32_t length = 1; length <= lengths[s]; length += 8) {
        if (length <= capacity) continue;
        uint32_t grown = capacity + capacity / 2;
        capacity = grown < 7 ? 7 : (length > grown ? length : grown);
        void* bigger = peer.allocate((capacity + 1) * 2);
        ++count;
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
  return count;
}

double NanosecondsPerAllocation(Workload work, const Peer& peer) {
  auto start = std::chrono::steady_clock::now();
  uint64_t count = work(peer);
  std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
  return spent.count() / static_cast<double>(count);
}

}  // namespace

int main() {
  // An idle second thread, as in any threaded program.
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  std::thread idle([&] {
    std::unique_lock<std::mutex> hold(lock);
    done.wait(hold, [&] { return finished; });
  });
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
      {"RandomSmall", RandomLive<8, 512, 10000, false>},
      {"RandomMix", RandomLive<8, 256 * 1024, 1000, true>},
      {"StringReplay", StringReplay},
  };
  std::printf("%-14s %14s %18s %8s\n", "row", "shared ns/op", "process heap ns/op", "ratio");
  for (const Row& row : rows) {
    double best[2] = {1e300, 1e300};
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < 2; ++i) {
        double t = NanosecondsPerAllocation(row.work, i == 0 ? kShared : kProcessHeap);
        if (t < best[i]) best[i] = t;
      }
    }
    std::printf("%-14s %14.1f %18.1f %8.2f\n", row.name, best[0], best[1], best[0] / best[1]);
  }
  if (Qo::CoreHeap* heap = Qo::SharedHeap())
    std::printf("shared heap committed at the end: %u KiB\n", heap->CommittedTotal() / 1024);
  {
    std::lock_guard<std::mutex> hold(lock);
    finished = true;
  }
  done.notify_all();
  idle.join();
  return 0;
}
