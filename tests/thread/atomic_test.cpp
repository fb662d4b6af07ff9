// AtomicExchange64 under contention, and the seeding of the generator state.
#include "thread/atomic.h"

#include <gtest/gtest.h>

#include <climits>
#include <thread>
#include <vector>

#include "support/gate.h"

namespace {

using Qo::AtomicExchange64;

// The values the writers store carry a check in their low half, so a value made of the
// halves of two different stores is recognised.
uint32_t CheckOf(uint32_t high) {
  return ~high * 2654435761u;
}
uint64_t Tagged(uint32_t high) {
  return (uint64_t{high} << 32) | CheckOf(high);
}
constexpr uint64_t kAllOnes = ~uint64_t{0};

// The 32-bit ABI places a 64-bit member 4 bytes into its record: the exchange must not
// count on 8 (on 64-bit targets the member is 8-aligned all the same).
struct WordAfterHalf {
  uint32_t half;
  uint64_t word;
};

TEST(AtomicExchange64, ReturnsThePreviousValue) {
  alignas(8) WordAfterHalf record = {7, 0x0123456789ABCDEFull};
  uint64_t& x = record.word;
  EXPECT_EQ(AtomicExchange64(&x, 0x89ABCDEFu, 0x01234567u), 0x0123456789ABCDEFull);
  EXPECT_EQ(AtomicExchange64(&x, 0xFFFFFFFFu, 0xFFFFFFFFu), 0x0123456789ABCDEFull);
  EXPECT_EQ(x, kAllOnes);
  EXPECT_EQ(AtomicExchange64(&x, 0, 0), kAllOnes);
  EXPECT_EQ(x, 0u);
  EXPECT_EQ(record.half, 7u);
}

TEST(AtomicExchange64, ContendedWritersLoseAndTearNothing) {
  constexpr int kThreads = 4;
  constexpr uint32_t kRounds = 300000;
  const uint64_t initial = Tagged(0xFFFF0000u);
  alignas(8) WordAfterHalf record = {0, initial};
  uint64_t& word = record.word;
  // All writers start together, so their exchanges overlap from the first round.
  QoTest::Gate start;
  std::vector<uint64_t> storedSum(kThreads, 0), returnedSum(kThreads, 0);
  std::vector<int> bad(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.Wait();
      for (uint32_t i = 0; i < kRounds; ++i) {
        // Thread 0 stores all ones every other time, so the all-ones store also meets
        // writers changing the word in between.
        uint64_t value = (t == 0 && i % 2) ? kAllOnes : Tagged((uint32_t(t) << 24) | i);
        uint64_t old = AtomicExchange64(&word, static_cast<uint32_t>(value),
                                        static_cast<uint32_t>(value >> 32));
        storedSum[t] += value;
        returnedSum[t] += old;
        const auto high = static_cast<uint32_t>(old >> 32);
        if (old != kAllOnes && static_cast<uint32_t>(old) != CheckOf(high)) ++bad[t];
      }
    });
  }
  start.Open();
  for (std::thread& thread : threads) thread.join();
  uint64_t stored = initial, returned = word;
  for (int t = 0; t < kThreads; ++t) {
    stored += storedSum[t];
    returned += returnedSum[t];
    EXPECT_EQ(bad[t], 0) << "thread " << t << " got back a value nobody stored";
  }
  // Every stored value comes back exactly once, from the next exchange or as the end value.
  EXPECT_EQ(stored, returned);
}

TEST(SeedState, InitTable) {
  struct Case {
    int32_t seed;
    uint32_t state;
  };
  for (Case c : {Case{0, 0xAAAAAAAAu}, Case{5, 5u}, Case{1, 1u}, Case{-2, 0xFFFFFFFEu},
                 Case{INT32_MIN, 0x80000000u}, Case{INT32_MAX, 0x7FFFFFFFu}}) {
    Qo::SeedState seed;
    EXPECT_EQ(seed.Init(c.seed), c.state) << c.seed;
    EXPECT_EQ(seed.state, c.state) << c.seed;
  }
}

TEST(SeedState, TimeStampSeedsDiffer) {
  Qo::SeedState a, b;
  const uint32_t first = a.Init(-1);
  const uint32_t second = b.Init(-1);
  EXPECT_EQ(a.state, first);
  EXPECT_NE(first, second);
}

}  // namespace
