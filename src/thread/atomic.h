// Small atomic helpers of the threading library.
#pragma once

#include <cstdint>

namespace Qo {

// Stores high:low into `*target` atomically and returns the value it replaced. Safe
// against other writers of the same word on a 32-bit processor, where a 64-bit store is
// two stores: the word changes only through the processor's 8-byte compare-exchange.
inline uint64_t AtomicExchange64(uint64_t* target, uint32_t low, uint32_t high) {
  using Half = uint32_t __attribute__((may_alias));
  // The i386 ABI aligns a 64-bit word to 4 only; the locked 8-byte compare-exchange works
  // at any alignment, and naming the word 8-aligned keeps the exchange inline rather than
  // a call into an atomic library.
  typedef uint64_t Word __attribute__((aligned(8)));
  Word* const word = static_cast<Word*>(__builtin_assume_aligned(target, 8));
  const uint64_t desired = (uint64_t{high} << 32) | low;
  // The first guess is read as two halves; a torn guess only makes the exchange fail,
  // and a failed exchange hands back the word as it is, which is the next guess.
  const Half* halves = reinterpret_cast<const Half*>(target);
  uint64_t seen = (uint64_t{__atomic_load_n(&halves[1], __ATOMIC_RELAXED)} << 32) |
                  __atomic_load_n(&halves[0], __ATOMIC_RELAXED);
  while (!__atomic_compare_exchange_n(word, &seen, desired, false, __ATOMIC_SEQ_CST,
                                      __ATOMIC_RELAXED)) {
  }
  return seen;
}

// The state word of a 32-bit pseudo-random generator.
struct SeedState {
  uint32_t state = 0;

  // -1 seeds from the low 32 bits of the time-stamp counter, 0 gives 0xAAAAAAAA, any
  // other value is taken as it is. Returns the new state.
  uint32_t Init(int32_t seed);
};

}  // namespace Qo
