#include "format/unit_search.h"

#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#define QO_X86 1
// 32-byte vectors where the processor has them; not for Windows targets, where GCC does
// not keep the stack aligned for them should a value ever be spilled.
#if !defined(_WIN32)
#define QO_AVX2 1
#endif
#endif

// The block reads below go past the end of the text within its last block; the address
// checker would report them, so these functions are left out of its instrumentation.
#define QO_BLOCK_READS __attribute__((no_sanitize("address")))

namespace Qo::search16 {
namespace {

static_assert(std::endian::native == std::endian::little, "the lowest unit is the first");

// A machine word read whatever the memory was written as.
using Word = uintptr_t;
using AliasedWord __attribute__((may_alias)) = Word;

constexpr Word kOnes = ~Word(0) / 0xFFFF;  // 0x0001 in every unit
constexpr Word kHigh = kOnes << 15;
constexpr Word kPercents = kOnes * '%';

// The top bit of the first zero unit is set, and no bit below it; units above a zero one
// may be marked too (the subtraction's borrow), which the lowest-bit reading ignores.
inline Word ZeroUnits(Word w) {
  return (w - kOnes) & ~w & kHigh;
}

template <bool kPercent>
inline Word Stops(Word w) {
  Word stops = ZeroUnits(w);
  if constexpr (kPercent) stops |= ZeroUnits(w ^ kPercents);
  return stops;
}

// The low `bytes` bytes of a word set: units before the start made 0xFFFF, which is
// neither a stop nor a source of borrow into the units after it.
inline Word LowBytes(size_t bytes) {
  return bytes ? (Word(1) << (8 * bytes)) - 1 : 0;
}

template <bool kPercent>
QO_BLOCK_READS const char16_t* WordSearch(const char16_t* p) {
  constexpr size_t kBlock = 2 * sizeof(Word);
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
  uintptr_t block = start & ~uintptr_t(kBlock - 1);
  const size_t skip = start - block;
  const auto* words = reinterpret_cast<const AliasedWord*>(block);
  Word first = words[0];
  Word second = words[1];
  if (skip >= sizeof(Word)) {
    first = ~Word(0);
    second |= LowBytes(skip - sizeof(Word));
  } else {
    first |= LowBytes(skip);
  }
  for (;;) {
    const Word a = Stops<kPercent>(first);
    const Word b = Stops<kPercent>(second);
    if (a | b) {
      const uintptr_t at = a ? block + std::countr_zero(a) / 16 * 2
                             : block + sizeof(Word) + std::countr_zero(b) / 16 * 2;
      return p + (at - start) / 2;
    }
    block += kBlock;
    words = reinterpret_cast<const AliasedWord*>(block);
    first = words[0];
    second = words[1];
  }
}

#if QO_X86
#define QO_SSE2 __attribute__((target("sse2")))

template <bool kPercent>
QO_SSE2 inline uint32_t VectorStops(__m128i v) {
  __m128i stops = _mm_cmpeq_epi16(v, _mm_setzero_si128());
  if constexpr (kPercent) stops = _mm_or_si128(stops, _mm_cmpeq_epi16(v, _mm_set1_epi16('%')));
  return static_cast<uint32_t>(_mm_movemask_epi8(stops));
}

// Two vectors a step; bit i of the mask stands for byte i of the 32-byte block.
template <bool kPercent>
QO_SSE2 QO_BLOCK_READS const char16_t* VectorSearch(const char16_t* p) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
  uintptr_t block = start & ~uintptr_t(31);
  const auto* v = reinterpret_cast<const __m128i*>(block);
  uint32_t mask =
      VectorStops<kPercent>(_mm_load_si128(v)) | VectorStops<kPercent>(_mm_load_si128(v + 1)) << 16;
  mask &= ~uint32_t(0) << (start - block);
  while (!mask) {
    block += 32;
    v = reinterpret_cast<const __m128i*>(block);
    mask = VectorStops<kPercent>(_mm_load_si128(v)) | VectorStops<kPercent>(_mm_load_si128(v + 1))
                                                          << 16;
  }
  return p + (block + std::countr_zero(mask) - start) / 2;
}
#endif

#if QO_AVX2
#define QO_AVX2_TARGET __attribute__((target("avx2")))

template <bool kPercent>
QO_AVX2_TARGET inline uint64_t WideVectorStops(__m256i v) {
  __m256i stops = _mm256_cmpeq_epi16(v, _mm256_setzero_si256());
  if constexpr (kPercent)
    stops = _mm256_or_si256(stops, _mm256_cmpeq_epi16(v, _mm256_set1_epi16('%')));
  return static_cast<uint32_t>(_mm256_movemask_epi8(stops));
}

// Two 32-byte vectors a step, from 64-byte aligned blocks (which never straddle a page);
// bit i of the mask stands for byte i of the block.
template <bool kPercent>
QO_AVX2_TARGET QO_BLOCK_READS const char16_t* WideVectorSearch(const char16_t* p) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
  uintptr_t block = start & ~uintptr_t(63);
  const auto* v = reinterpret_cast<const __m256i*>(block);
  uint64_t mask = WideVectorStops<kPercent>(_mm256_load_si256(v)) |
                  WideVectorStops<kPercent>(_mm256_load_si256(v + 1)) << 32;
  mask &= ~uint64_t(0) << (start - block);
  while (!mask) {
    block += 64;
    v = reinterpret_cast<const __m256i*>(block);
    mask = WideVectorStops<kPercent>(_mm256_load_si256(v)) |
           WideVectorStops<kPercent>(_mm256_load_si256(v + 1)) << 32;
  }
  return p + (block + std::countr_zero(mask) - start) / 2;
}
#endif

template <bool kPercent>
const char16_t* Search(const char16_t* p) {
  if (reinterpret_cast<uintptr_t>(p) & 1) {  // off the unit boundary: blocks would split units
    for (;; ++p) {
      char16_t unit;
      std::memcpy(&unit, p, sizeof unit);
      if (!unit || (kPercent && unit == '%')) return p;
    }
  }
#if QO_AVX2
  if (HasWideVectorSearch16()) return WideVectorSearch<kPercent>(p);
#endif
#if QO_X86
  if (HasVectorSearch16()) return VectorSearch<kPercent>(p);
#endif
  return WordSearch<kPercent>(p);
}

}  // namespace

const char16_t* FindWords(const char16_t* p, bool stopAtPercent) {
  return stopAtPercent ? WordSearch<true>(p) : WordSearch<false>(p);
}

bool HasVectorSearch16() {
#if defined(__SSE2__)
  return true;
#elif QO_X86
  return __builtin_cpu_supports("sse2");
#else
  return false;
#endif
}

bool HasWideVectorSearch16() {
#if QO_AVX2
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

const char16_t* FindWideVectors(const char16_t* p, bool stopAtPercent) {
#if QO_AVX2
  return stopAtPercent ? WideVectorSearch<true>(p) : WideVectorSearch<false>(p);
#else
  return FindVectors(p, stopAtPercent);
#endif
}

const char16_t* FindVectors(const char16_t* p, bool stopAtPercent) {
#if QO_X86
  return stopAtPercent ? VectorSearch<true>(p) : VectorSearch<false>(p);
#else
  return FindWords(p, stopAtPercent);
#endif
}

}  // namespace Qo::search16

namespace Qo {

const char16_t* FindPercentOrEnd16(const char16_t* p) {
  return search16::Search<true>(p);
}

uint32_t TextLength16(const char16_t* p) {
  return static_cast<uint32_t>(search16::Search<false>(p) - p);
}

}  // namespace Qo
