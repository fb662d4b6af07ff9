// The allocator workloads of the benchmark rows, shared by the Google Benchmark program
// (memory_bench) and the self-timed Windows program (memory_wine) so that both time the
// same work. A workload object keeps its state (blocks, random generator, live set)
// between calls: Run does a number of rounds and returns the allocations it made.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace Qo::Bench {

using AllocFn = void* (*)(size_t);
using FreeFn = void (*)(void*);

struct Peer {
  const char* name;
  AllocFn allocate;
  FreeFn free;
};

// A second thread that only waits, alive for the object's lifetime: an allocator that
// skips its locks while a process has one thread must take them here, as in any
// threaded program.
class IdleThread {
 public:
  IdleThread()
      : mThread([this] {
          std::unique_lock<std::mutex> hold(mLock);
          mDone.wait(hold, [this] { return mFinished; });
        }) {}
  ~IdleThread() {
    {
      std::lock_guard<std::mutex> hold(mLock);
      mFinished = true;
    }
    mDone.notify_all();
    mThread.join();
  }
  IdleThread(const IdleThread&) = delete;
  IdleThread& operator=(const IdleThread&) = delete;

 private:
  std::mutex mLock;
  std::condition_variable mDone;
  bool mFinished = false;
  std::thread mThread;  // last: it starts once the members it waits on exist
};

// Keeps the compiler from dropping a block that is freed without being used.
inline void KeepBlock(void* p) {
  asm volatile("" : : "r"(p) : "memory");
}

// One block at a time, allocated and freed at once; sizes 16..64 in steps of 8.
class LifoPairs {
 public:
  uint64_t Run(const Peer& peer, uint64_t pairs) {
    for (uint64_t i = 0; i < pairs; ++i) {
      void* p = peer.allocate(size_);
      KeepBlock(p);
      peer.free(p);
      size_ = size_ == 64 ? 16 : size_ + 8;
    }
    return pairs;
  }

 private:
  uint32_t size_ = 16;
};

// 1000 blocks of 16..64 bytes per round, freed in reverse order (lifo) or in order (fifo).
class Batch {
 public:
  explicit Batch(bool fifo) : fifo_(fifo) {}

  uint64_t Run(const Peer& peer, uint64_t rounds) {
    for (uint64_t round = 0; round < rounds; ++round) {
      for (size_t i = 0; i < blocks_.size(); ++i) blocks_[i] = peer.allocate(16 + (i % 7) * 8);
      if (fifo_)
        for (size_t i = 0; i < blocks_.size(); ++i) peer.free(blocks_[i]);
      else
        for (size_t i = blocks_.size(); i-- > 0;) peer.free(blocks_[i]);
    }
    return rounds * blocks_.size();
  }

 private:
  bool fifo_;
  std::vector<void*> blocks_ = std::vector<void*>(1000);
};

// A live set of kLive blocks; each step frees a random block and allocates another in its
// place. Sizes are drawn from [kMin, kNearMax] with kNearPerMille, else from [kFarMin, kMax].
template <uint32_t kMin, uint32_t kMax, size_t kLive, uint32_t kNearPerMille = 0,
          uint32_t kNearMax = kMin, uint32_t kFarMin = kMin>
class RandomLive {
 public:
  // Allocates the live set; returns the allocations made.
  uint64_t Fill(const Peer& peer) {
    for (auto& [p, n] : live_) {
      n = Pick();
      p = peer.allocate(n);
      std::memset(p, 1, n < 64 ? n : 64);
      liveBytes_ += n;
    }
    return kLive;
  }

  uint64_t Run(const Peer& peer, uint64_t steps) {
    for (uint64_t i = 0; i < steps; ++i) {
      auto& slot = live_[rng_() % kLive];
      peer.free(slot.first);
      liveBytes_ -= slot.second;
      slot.second = Pick();
      slot.first = peer.allocate(slot.second);
      std::memset(slot.first, 1, slot.second < 64 ? slot.second : 64);
      liveBytes_ += slot.second;
      if (liveBytes_ > peakLive_) peakLive_ = liveBytes_;
    }
    return steps;
  }

  void Release(const Peer& peer) {
    for (auto& [p, n] : live_) peer.free(p);
  }

  // The largest live total seen by Run.
  uint64_t PeakLiveBytes() const { return peakLive_; }

 private:
  uint32_t Pick() {
    if (kNearPerMille && rng_() % 1000 < kNearPerMille)
      return kMin + rng_() % (kNearMax - kMin + 1);
    return kFarMin + rng_() % (kMax - kFarMin + 1);
  }

  std::mt19937 rng_{42};
  std::vector<std::pair<void*, uint32_t>> live_ = std::vector<std::pair<void*, uint32_t>>(kLive);
  uint64_t liveBytes_ = 0;
  uint64_t peakLive_ = 0;
};

// Every size in 8..512 alike.
using RandomSmall = RandomLive<8, 512, 10000>;
// Mostly small: four in five within 8..128 bytes, the rest 129..1024.
using RandomMostlySmall = RandomLive<8, 1024, 10000, 800, 128, 129>;
// Seven in eight within 8..263 bytes, the rest anywhere up to 256 KiB.
using RandomMix = RandomLive<8, 256 * 1024, 1000, 875, 263>;

// Strings and vectors the way the libraries build them: capacity grows by half again,
// the text is copied into each new block, and everything is freed at the end of a round.
class StringReplay {
 public:
  StringReplay() {
    std::mt19937 rng(7);
    for (auto& n : lengths_) n = 1 + rng() % 300;
  }

  uint64_t Run(const Peer& peer, uint64_t rounds) {
    uint64_t count = 0;
    for (uint64_t round = 0; round < rounds; ++round) {
      for (size_t s = 0; s < lengths_.size(); ++s) {
        uint32_t capacity = 0;
        void* data = nullptr;
        for (uint32_t length = 1; length <= lengths_[s]; length += 8) {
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
        built_[s] = data;
      }
      for (void* p : built_) peer.free(p);
    }
    return count;
  }

 private:
  std::vector<uint32_t> lengths_ = std::vector<uint32_t>(64);
  std::vector<void*> built_ = std::vector<void*>(64);
};

// Waits for a condition that another thread is about to make true: spins a little, then
// gives way, so that on a busy machine the thread it waits for gets the processor.
template <class Ready>
void SpinUntil(Ready ready) {
  for (unsigned spins = 0; !ready(); ++spins) {
    if (spins < 1000) {
#if defined(__i386__) || defined(__x86_64__)
      __builtin_ia32_pause();
#endif
    } else {
      std::this_thread::yield();
    }
  }
}

// A second thread that runs one task at a time on request and lives as long as the
// object, so that a timed round pays for a hand-over, not for starting a thread.
class Partner {
 public:
  Partner() : mThread([this] { Serve(); }) {}
  ~Partner() {
    Start(nullptr, nullptr);
    mThread.join();
  }
  Partner(const Partner&) = delete;
  Partner& operator=(const Partner&) = delete;

  // Runs task() on the partner thread until Wait; `task` must outlive that.
  template <class Task>
  void Start(Task& task) {
    Start([](void* context) { (*static_cast<Task*>(context))(); }, &task);
  }
  void Wait() {
    SpinUntil([this] { return mDone.load(std::memory_order_acquire) == mPosted; });
  }

 private:
  void Start(void (*task)(void*), void* context) {
    mTask = task;
    mContext = context;
    mPosted.fetch_add(1, std::memory_order_release);
  }
  void Serve() {
    for (uint64_t seen = 0;;) {
      SpinUntil([&] { return mPosted.load(std::memory_order_acquire) != seen; });
      seen = mPosted.load(std::memory_order_relaxed);
      if (!mTask) return;
      mTask(mContext);
      mDone.store(seen, std::memory_order_release);
    }
  }

  std::atomic<uint64_t> mPosted{0};
  std::atomic<uint64_t> mDone{0};
  void (*mTask)(void*) = nullptr;
  void* mContext = nullptr;
  std::thread mThread;  // last: it starts once the members it reads exist
};

// Two threads at once, each allocating and freeing its own blocks: a Batch (lifo) each.
class ParallelBatch {
 public:
  uint64_t Run(const Peer& peer, uint64_t rounds) {
    uint64_t theirs = 0;
    auto task = [&] { theirs = mTheirs.Run(peer, rounds); };
    mPartner.Start(task);
    const uint64_t ours = mOurs.Run(peer, rounds);
    mPartner.Wait();
    return ours + theirs;
  }

 private:
  Batch mOurs{false};
  Batch mTheirs{false};
  Partner mPartner;
};

// One thread allocates blocks of 16..64 bytes and hands them over through a bounded ring;
// the other frees them: every block is freed by a thread that did not allocate it. The
// ring's ends are published every kBatch blocks, so that the time goes to the heap rather
// than to moving the ends between processors.
class ProducerConsumer {
 public:
  static constexpr uint64_t kPerRound = 1000;

  uint64_t Run(const Peer& peer, uint64_t rounds) {
    const uint64_t count = rounds * kPerRound;
    auto consume = [&] {
      for (uint64_t i = 0; i < count; ++i) peer.free(Pop());
      mHead.store(mTaken, std::memory_order_release);
    };
    mPartner.Start(consume);
    for (uint64_t i = 0; i < count; ++i) Push(peer.allocate(16 + (i % 7) * 8));
    mTail.store(mFilled, std::memory_order_release);
    mPartner.Wait();
    return count;
  }

 private:
  static constexpr uint64_t kSlots = 256;
  // Well below kSlots: a full ring always holds published blocks whose taking frees room.
  static constexpr uint64_t kBatch = 32;

  void Push(void* p) {
    if (mFilled - mHeadSeen == kSlots) {
      SpinUntil([&] {
        mHeadSeen = mHead.load(std::memory_order_acquire);
        return mFilled - mHeadSeen < kSlots;
      });
    }
    mSlots[mFilled++ % kSlots] = p;
    if (mFilled % kBatch == 0) mTail.store(mFilled, std::memory_order_release);
  }
  void* Pop() {
    if (mTaken == mTailSeen) {
      SpinUntil([&] {
        mTailSeen = mTail.load(std::memory_order_acquire);
        return mTailSeen != mTaken;
      });
    }
    void* p = mSlots[mTaken++ % kSlots];
    if (mTaken % kBatch == 0) mHead.store(mTaken, std::memory_order_release);
    return p;
  }

  void* mSlots[kSlots] = {};
  alignas(64) std::atomic<uint64_t> mHead{0};  // published by the consumer
  alignas(64) std::atomic<uint64_t> mTail{0};  // published by the producer
  alignas(64) uint64_t mFilled = 0;            // the producer's own
  uint64_t mHeadSeen = 0;
  alignas(64) uint64_t mTaken = 0;  // the consumer's own
  uint64_t mTailSeen = 0;
  alignas(64) Partner mPartner;
};

}  // namespace Qo::Bench
