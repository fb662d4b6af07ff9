// Small atomic helpers of the threading library.
#pragma once

#include <cstdint>

namespace Qo {

// Stores high:low into `*target` atomically and returns the value it replaced. Safe
// against other writers of the same word on a 32-bit processor, where a 64-bit store is
// two stores: the word changes only through the processor's 8-byte compare-exchange.
inline uint64_t AtomicExchange64(uint64_t* target, uint32_t low, uint32_t high) {
#if defined(__i386__)
  // The i386 ABI aligns a 64-bit member to 4 only. The locked 8-byte compare-exchange
  // works at any alignment; the compiler's own 64-bit atomics would either count on 8 or
  // call into an atomic library, so the instruction is written out.
  using Half = uint32_t __attribute__((may_alias));
  // The first guess is read as two halves; a torn guess only makes the exchange fail,
  // and a failed exchange hands back the word as it is, which is the next guess.
  const Half* halves = reinterpret_cast<const Half*>(target);
  uint32_t seenLow = __atomic_load_n(&halves[0], __ATOMIC_RELAXED);
  uint32_t seenHigh = __atomic_load_n(&halves[1], __ATOMIC_RELAXED);
  bool exchanged;
  do {
    __asm__ __volatile__("lock cmpxchg8b %0"
                         : "+m"(*target), "+a"(seenLow), "+d"(seenHigh), "=@ccz"(exchanged)
                         : "b"(low), "c"(high)
                         : "memory");
  } while (!exchanged);
  return (uint64_t{seenHigh} << 32) | seenLow;
#else
  // Elsewhere a 64-bit word is always 8-aligned and one load reads it whole.
  const uint64_t desired = (uint64_t{high} << 32) | low;
  uint64_t seen = __atomic_load_n(target, __ATOMIC_RELAXED);
  while (!__atomic_compare_exchange_n(target, &seen, desired, false, __ATOMIC_SEQ_CST,
                                      __ATOMIC_RELAXED)) {
  }
  return seen;
#endif
}

// The state word of a 32-bit pseudo-random generator.
struct SeedState {
  uint32_t state = 0;

  // -1 seeds from the low 32 bits of the time-stamp counter, 0 gives 0xAAAAAAAA, any
  // other value is taken as it is. Returns the new state.
  uint32_t Init(int32_t seed);
};

}  // namespace Qo
