#include "format/unit_search.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include "format/buffer_sink.h"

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

// Long runs go to the C library, whose copy has forms for every size.
constexpr size_t kLongCopy = 256;

// Whether the run from `p` to `stop` is stored: when it fits and is not empty.
template <typename C>
inline bool Fits(const C* p, const C* stop, uint32_t space) {
  return stop != p && static_cast<size_t>(stop - p) <= space;
}

// Unit at a time, from any address (text off the unit boundary would split units in
// blocks).
template <typename C, bool kPercent>
const C* UnitSearch(const C* p) {
  for (;; ++p) {
    C unit;
    std::memcpy(&unit, p, sizeof unit);
    if (!unit || (kPercent && unit == '%')) return p;
  }
}

template <typename C>
inline bool OffTheUnitBoundary(const C* p) {
  return sizeof(C) > 1 && (reinterpret_cast<uintptr_t>(p) & (sizeof(C) - 1));
}

template <bool kPercent>
const char16_t* StoreWords(char16_t* dest, const char16_t* p, uint32_t space) {
  const char16_t* stop =
      OffTheUnitBoundary(p) ? UnitSearch<char16_t, kPercent>(p) : WordSearch<kPercent>(p);
  if (Fits(p, stop, space)) std::memcpy(dest, p, static_cast<size_t>(stop - p) * 2);
  return stop;
}

const char* StoreRunLibrary(char* dest, const char* p, uint32_t space) {
#if defined(__GLIBC__)
  const char* stop = strchrnul(p, '%');
#else
  const char* stop = std::strchr(p, '%');
  if (!stop) stop = p + std::strlen(p);
#endif
  if (Fits(p, stop, space)) std::memcpy(dest, p, static_cast<size_t>(stop - p));
  return stop;
}

#if QO_X86
#define QO_SSE2 __attribute__((target("sse2")))

// The smallest page there is: a read that stays inside the page of a unit of the text
// cannot fault.
constexpr uintptr_t kPage = 4096;

template <typename C, bool kPercent>
QO_SSE2 inline uint32_t VectorStops(__m128i v) {
  __m128i stops;
  if constexpr (sizeof(C) == 1) {
    stops = _mm_cmpeq_epi8(v, _mm_setzero_si128());
    if constexpr (kPercent) stops = _mm_or_si128(stops, _mm_cmpeq_epi8(v, _mm_set1_epi8('%')));
  } else {
    stops = _mm_cmpeq_epi16(v, _mm_setzero_si128());
    if constexpr (kPercent) stops = _mm_or_si128(stops, _mm_cmpeq_epi16(v, _mm_set1_epi16('%')));
  }
  return static_cast<uint32_t>(_mm_movemask_epi8(stops));
}

// Two vectors a step; bit i of the mask stands for byte i of the 32-byte block.
template <typename C, bool kPercent>
QO_SSE2 QO_BLOCK_READS inline const C* VectorSearch(const C* p) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
  uintptr_t block = start & ~uintptr_t(31);
  uint32_t mask;
  if ((start & (kPage - 1)) <= kPage - 32) {
    // The 32 bytes from the start lie in its page: read them as they stand, and go on
    // from the next aligned block (the bytes of this one before it were just read).
    const auto* u = reinterpret_cast<const __m128i*>(start);
    mask = VectorStops<C, kPercent>(_mm_loadu_si128(u)) |
           VectorStops<C, kPercent>(_mm_loadu_si128(u + 1)) << 16;
    if (mask) return p + std::countr_zero(mask) / sizeof(C);
    block += 32;
  }
  const auto* v = reinterpret_cast<const __m128i*>(block);
  mask = VectorStops<C, kPercent>(_mm_load_si128(v)) |
         VectorStops<C, kPercent>(_mm_load_si128(v + 1)) << 16;
  mask &= ~uint32_t(0) << (start > block ? start - block : 0);
  while (!mask) {
    block += 32;
    v = reinterpret_cast<const __m128i*>(block);
    mask = VectorStops<C, kPercent>(_mm_load_si128(v)) |
           VectorStops<C, kPercent>(_mm_load_si128(v + 1)) << 16;
  }
  return p + (block + std::countr_zero(mask) - start) / sizeof(C);
}

QO_SSE2 inline void VectorCopy(void* dest, const void* source, size_t n) {
  auto* to = static_cast<char*>(dest);
  const auto* from = static_cast<const char*>(source);
  if (n < 16) {
    CopyUnits(to, from, static_cast<uint32_t>(n));
  } else if (n <= kLongCopy) {
    for (size_t i = 0; i + 16 < n; i += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 16),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n - 16)));
  } else {
    std::memcpy(to, from, n);
  }
}

template <typename C, bool kPercent>
QO_SSE2 QO_BLOCK_READS const C* StoreVectors(C* dest, const C* p, uint32_t space) {
  const C* stop = OffTheUnitBoundary(p) ? UnitSearch<C, kPercent>(p) : VectorSearch<C, kPercent>(p);
  if (Fits(p, stop, space)) VectorCopy(dest, p, static_cast<size_t>(stop - p) * sizeof(C));
  return stop;
}
#endif

#if QO_AVX2
#define QO_AVX2_TARGET __attribute__((target("avx2")))

template <typename C, bool kPercent>
QO_AVX2_TARGET inline uint64_t WideVectorStops(__m256i v) {
  __m256i stops;
  if constexpr (sizeof(C) == 1) {
    stops = _mm256_cmpeq_epi8(v, _mm256_setzero_si256());
    if constexpr (kPercent)
      stops = _mm256_or_si256(stops, _mm256_cmpeq_epi8(v, _mm256_set1_epi8('%')));
  } else {
    stops = _mm256_cmpeq_epi16(v, _mm256_setzero_si256());
    if constexpr (kPercent)
      stops = _mm256_or_si256(stops, _mm256_cmpeq_epi16(v, _mm256_set1_epi16('%')));
  }
  return static_cast<uint32_t>(_mm256_movemask_epi8(stops));
}

// Two 32-byte vectors a step, from 64-byte aligned blocks (which never straddle a page);
// bit i of the mask stands for byte i of the block.
template <typename C, bool kPercent>
QO_AVX2_TARGET QO_BLOCK_READS inline const C* WideVectorSearch(const C* p) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
  uintptr_t block = start & ~uintptr_t(63);
  uint64_t mask;
  if ((start & (kPage - 1)) <= kPage - 64) {
    // The 64 bytes from the start lie in its page: read them as they stand, and go on
    // from the next aligned block (the bytes of this one before it were just read).
    const auto* u = reinterpret_cast<const __m256i*>(start);
    mask = WideVectorStops<C, kPercent>(_mm256_loadu_si256(u)) |
           WideVectorStops<C, kPercent>(_mm256_loadu_si256(u + 1)) << 32;
    if (mask) return p + std::countr_zero(mask) / sizeof(C);
    block += 64;
  }
  const auto* v = reinterpret_cast<const __m256i*>(block);
  mask = WideVectorStops<C, kPercent>(_mm256_load_si256(v)) |
         WideVectorStops<C, kPercent>(_mm256_load_si256(v + 1)) << 32;
  mask &= ~uint64_t(0) << (start > block ? start - block : 0);
  while (!mask) {
    block += 64;
    v = reinterpret_cast<const __m256i*>(block);
    mask = WideVectorStops<C, kPercent>(_mm256_load_si256(v)) |
           WideVectorStops<C, kPercent>(_mm256_load_si256(v + 1)) << 32;
  }
  return p + (block + std::countr_zero(mask) - start) / sizeof(C);
}

QO_AVX2_TARGET inline void WideVectorCopy(void* dest, const void* source, size_t n) {
  auto* to = static_cast<char*>(dest);
  const auto* from = static_cast<const char*>(source);
  if (n < 16) {
    CopyUnits(to, from, static_cast<uint32_t>(n));
  } else if (n <= 32) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n - 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 16), last);
  } else {
    for (size_t i = 0; i + 32 < n; i += 32)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + n - 32),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + n - 32)));
  }
}

template <typename C, bool kPercent>
QO_AVX2_TARGET QO_BLOCK_READS const C* StoreWideVectors(C* dest, const C* p, uint32_t space) {
  const C* stop =
      OffTheUnitBoundary(p) ? UnitSearch<C, kPercent>(p) : WideVectorSearch<C, kPercent>(p);
  if (Fits(p, stop, space)) WideVectorCopy(dest, p, static_cast<size_t>(stop - p) * sizeof(C));
  return stop;
}
#endif

// 16-bit text, 32 units a step, in both vector widths. Signed saturation packs two vectors
// of units into one of bytes in which only a zero unit gives 0 and only '%' gives '%'
// (units above 0x7F become 0x7F or a byte from 0x80 up), so one byte compare tests as many
// units as two unit compares would.
//
// Each finds and, with kStore, stores in one pass: a block read for the search is stored
// from the same registers once it holds no stop, while it lies within `space`, and the
// block with the stop by the run's last 32 units. A run longer than `space` may thus leave
// a prefix of itself there. The first 64 bytes are read from the start as they stand, the
// rest in aligned blocks; text whose first 64 bytes cross its page end goes to the forms
// that compare units (and copy after).

#if QO_X86
// What ends at the returned address or before lies within `space` units from `start`.
inline uintptr_t RoomEnd(uintptr_t start, uint32_t space) {
  uintptr_t room = uintptr_t(space) * 2;
  if constexpr (sizeof(uintptr_t) == 4) {  // the sum must not wrap
    const uint64_t wide = uint64_t(space) * 2;
    room = wide > UINTPTR_MAX - start ? UINTPTR_MAX - start : static_cast<uintptr_t>(wide);
  }
  return start + room;
}

// 16-byte vectors: the pack keeps the units' order, so four vectors give two 16-bit masks.
struct Block16 {
  __m128i v[4];
};

template <bool kAligned>
QO_SSE2 QO_BLOCK_READS inline Block16 LoadBlock16(uintptr_t at) {
  const auto* from = reinterpret_cast<const __m128i*>(at);
  Block16 b;
  for (int i = 0; i < 4; ++i)
    b.v[i] = kAligned ? _mm_load_si128(from + i) : _mm_loadu_si128(from + i);
  return b;
}

QO_SSE2 inline void StoreBlock16(uintptr_t at, const Block16& b) {
  auto* to = reinterpret_cast<__m128i*>(at);
  for (int i = 0; i < 4; ++i) _mm_storeu_si128(to + i, b.v[i]);
}

template <bool kPercent>
QO_SSE2 inline uint32_t PackedStops16(__m128i first, __m128i second) {
  const __m128i packed = _mm_packs_epi16(first, second);
  __m128i stops = _mm_cmpeq_epi8(packed, _mm_setzero_si128());
  if constexpr (kPercent) stops = _mm_or_si128(stops, _mm_cmpeq_epi8(packed, _mm_set1_epi8('%')));
  return static_cast<uint32_t>(_mm_movemask_epi8(stops));
}

// Bit i stands for unit i of the block.
template <bool kPercent>
QO_SSE2 inline uint32_t BlockStops16(const Block16& b) {
  return PackedStops16<kPercent>(b.v[0], b.v[1]) | PackedStops16<kPercent>(b.v[2], b.v[3]) << 16;
}

template <bool kPercent, bool kStore>
QO_SSE2 QO_BLOCK_READS const char16_t* PackedUnits(char16_t* dest, const char16_t* p,
                                                   uint32_t space) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
  Block16 b = LoadBlock16<false>(start);
  uint32_t mask = BlockStops16<kPercent>(b);
  if (mask) {
    const uint32_t n = static_cast<uint32_t>(std::countr_zero(mask));
    if (kStore && n - 1 < space) {  // not empty, and fits
      if (n >= 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dest), b.v[0]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dest) + 1, b.v[1]);
        const auto* from = reinterpret_cast<const __m128i*>(p + n - 16);
        auto* to = reinterpret_cast<__m128i*>(dest + n - 16);
        const __m128i last0 = _mm_loadu_si128(from);
        const __m128i last1 = _mm_loadu_si128(from + 1);
        _mm_storeu_si128(to, last0);
        _mm_storeu_si128(to + 1, last1);
      } else {
        CopyUnits(dest, p, n);
      }
    }
    return p + n;
  }
  // 32 units and more.
  const uintptr_t roomEnd = kStore ? RoomEnd(start, space) : start;
  const uintptr_t shift = reinterpret_cast<uintptr_t>(dest) - start;
  if (kStore && start + 64 <= roomEnd) StoreBlock16(start + shift, b);
  uintptr_t block = (start & ~uintptr_t(63)) + 64;
  for (;; block += 64) {
    b = LoadBlock16<true>(block);
    mask = BlockStops16<kPercent>(b);
    if (mask) break;
    if (kStore && block + 64 <= roomEnd) StoreBlock16(block + shift, b);
  }
  const char16_t* stop = reinterpret_cast<const char16_t*>(block) + std::countr_zero(mask);
  if (kStore && reinterpret_cast<uintptr_t>(stop) <= roomEnd) {
    // The units up to the stop, from its block and the one before.
    const uintptr_t from = reinterpret_cast<uintptr_t>(stop - 32);
    StoreBlock16(from + shift, LoadBlock16<false>(from));
  }
  return stop;
}
#endif

#if QO_AVX2
// 32-byte vectors: the pack interleaves the halves of its two sources; their order is put
// back only for the block that holds the stop.
template <bool kPercent>
QO_AVX2_TARGET inline __m256i PackedStops(__m256i first, __m256i second) {
  const __m256i packed = _mm256_packs_epi16(first, second);
  __m256i stops = _mm256_cmpeq_epi8(packed, _mm256_setzero_si256());
  if constexpr (kPercent)
    stops = _mm256_or_si256(stops, _mm256_cmpeq_epi8(packed, _mm256_set1_epi8('%')));
  return stops;
}

// The place of the first stop, counted in units, in a block of 32 that has one.
QO_AVX2_TARGET inline uint32_t FirstPackedStop(__m256i stops) {
  const __m256i ordered = _mm256_permute4x64_epi64(stops, 0xD8);
  return static_cast<uint32_t>(__builtin_ctz(static_cast<uint32_t>(_mm256_movemask_epi8(ordered))));
}

template <bool kPercent, bool kStore>
QO_AVX2_TARGET QO_BLOCK_READS const char16_t* PackedUnitsWide(char16_t* dest, const char16_t* p,
                                                              uint32_t space) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
  const auto* u = reinterpret_cast<const __m256i*>(p);
  __m256i first = _mm256_loadu_si256(u);
  __m256i second = _mm256_loadu_si256(u + 1);
  __m256i stops = PackedStops<kPercent>(first, second);
  if (_mm256_movemask_epi8(stops)) {
    const uint32_t n = FirstPackedStop(stops);
    if (kStore && n - 1 < space) {  // not empty, and fits
      if (n >= 16) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dest), first);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dest + n - 16),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + n - 16)));
      } else {
        CopyUnits(dest, p, n);
      }
    }
    return p + n;
  }
  // 32 units and more.
  const uintptr_t roomEnd = kStore ? RoomEnd(start, space) : start;
  const uintptr_t shift = reinterpret_cast<uintptr_t>(dest) - start;
  if (kStore && start + 64 <= roomEnd) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dest), first);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dest) + 1, second);
  }
  uintptr_t block = (start & ~uintptr_t(63)) + 64;
  for (;; block += 64) {
    const auto* v = reinterpret_cast<const __m256i*>(block);
    first = _mm256_load_si256(v);
    second = _mm256_load_si256(v + 1);
    stops = PackedStops<kPercent>(first, second);
    if (_mm256_movemask_epi8(stops)) break;
    if (kStore && block + 64 <= roomEnd) {
      auto* out = reinterpret_cast<__m256i*>(block + shift);
      _mm256_storeu_si256(out, first);
      _mm256_storeu_si256(out + 1, second);
    }
  }
  const char16_t* stop = reinterpret_cast<const char16_t*>(block) + FirstPackedStop(stops);
  if (kStore && reinterpret_cast<uintptr_t>(stop) <= roomEnd) {
    // The units up to the stop, from its block and the one before.
    const auto* from = reinterpret_cast<const __m256i*>(stop - 32);
    auto* out = reinterpret_cast<__m256i*>(reinterpret_cast<uintptr_t>(from) + shift);
    const __m256i a = _mm256_loadu_si256(from);
    const __m256i b = _mm256_loadu_si256(from + 1);
    _mm256_storeu_si256(out, a);
    _mm256_storeu_si256(out + 1, b);
  }
  return stop;
}
#endif

#if QO_X86
// Whether the first 64 bytes from `p` cross its page end.
inline bool NearPageEnd(const char16_t* p) {
  return (reinterpret_cast<uintptr_t>(p) & (kPage - 1)) > kPage - 64;
}

// The entries of the packed forms: text off the unit boundary unit by unit, text near its
// page end by the forms that compare units.
template <bool kPercent>
QO_SSE2 QO_BLOCK_READS const char16_t* StoreUnits(char16_t* dest, const char16_t* p,
                                                  uint32_t space) {
  if (OffTheUnitBoundary(p) || NearPageEnd(p))
    return StoreVectors<char16_t, kPercent>(dest, p, space);
  return PackedUnits<kPercent, true>(dest, p, space);
}
#endif

#if QO_AVX2
template <bool kPercent>
QO_AVX2_TARGET QO_BLOCK_READS const char16_t* StoreUnitsWide(char16_t* dest, const char16_t* p,
                                                             uint32_t space) {
  if (OffTheUnitBoundary(p) || NearPageEnd(p))
    return StoreWideVectors<char16_t, kPercent>(dest, p, space);
  return PackedUnitsWide<kPercent, true>(dest, p, space);
}
#endif

// A whole text copied and terminated, cut to the room: the store form is inlined into each
// copy form, so that the usual copy, one that fits, makes no further call.
[[gnu::noinline]] uint32_t CutText(char16_t* dest, const char16_t* p, uint32_t space,
                                   uint32_t length) {
  CopyUnits(dest, p, space);  // units the store may have left are the same ones
  dest[space] = 0;
  return length;
}

inline uint32_t Terminate(char16_t* dest, const char16_t* p, uint32_t space, const char16_t* stop) {
  const auto n = static_cast<uint32_t>(stop - p);
  if (n > space) return CutText(dest, p, space, n);
  dest[n] = 0;
  return n;
}

uint32_t CopyTextWords(char16_t* dest, const char16_t* p, uint32_t space) {
  return Terminate(dest, p, space, StoreWords<false>(dest, p, space));
}

#if QO_X86
QO_SSE2 QO_BLOCK_READS uint32_t CopyTextVectors(char16_t* dest, const char16_t* p, uint32_t space) {
  return Terminate(dest, p, space, StoreUnits<false>(dest, p, space));
}
#endif

#if QO_AVX2
QO_AVX2_TARGET QO_BLOCK_READS uint32_t CopyTextWide(char16_t* dest, const char16_t* p,
                                                    uint32_t space) {
  return Terminate(dest, p, space, StoreUnitsWide<false>(dest, p, space));
}
#endif

// The public searches: text off the unit boundary unit by unit, else by blocks.
template <bool kPercent>
const char16_t* FindEntryWords(const char16_t* p) {
  if (OffTheUnitBoundary(p)) return UnitSearch<char16_t, kPercent>(p);
  return WordSearch<kPercent>(p);
}

#if QO_X86
template <bool kPercent>
QO_SSE2 QO_BLOCK_READS const char16_t* FindEntryVectors(const char16_t* p) {
  if (OffTheUnitBoundary(p)) return UnitSearch<char16_t, kPercent>(p);
  if (NearPageEnd(p)) return VectorSearch<char16_t, kPercent>(p);
  return PackedUnits<kPercent, false>(nullptr, p, 0);
}
#endif

#if QO_AVX2
template <bool kPercent>
QO_AVX2_TARGET QO_BLOCK_READS const char16_t* FindEntryWideVectors(const char16_t* p) {
  if (OffTheUnitBoundary(p)) return UnitSearch<char16_t, kPercent>(p);
  if (NearPageEnd(p)) return WideVectorSearch<char16_t, kPercent>(p);
  return PackedUnitsWide<kPercent, false>(nullptr, p, 0);
}
#endif

// A form of each function: 32-byte vectors where there is AVX2 (not in Windows builds),
// else 16-byte ones where there is SSE2, else words (for 8-bit text the C library's
// search).
template <typename Function>
struct Forms {
  Function words;
  Function vectors;
  Function wide;
  Function Pick() const {
    if (HasWideVectorSearch16()) return wide;
    if (HasVectorSearch16()) return vectors;
    return words;
  }
  Function Get(Form form) const {
    return form == kWideVectors ? wide : form == kVectors ? vectors : words;
  }
};

// Where a form cannot be built the next narrower one stands in for it.
#if QO_X86
#define QO_VECTORS(vectors, words) vectors
#else
#define QO_VECTORS(vectors, words) words
#endif
#if QO_AVX2
#define QO_WIDE(wide, vectors, words) wide
#else
#define QO_WIDE(wide, vectors, words) QO_VECTORS(vectors, words)
#endif

template <bool kPercent>
constexpr Forms<FindFunction> kFindForms{
    FindEntryWords<kPercent>,
    QO_VECTORS(FindEntryVectors<kPercent>, FindEntryWords<kPercent>),
    QO_WIDE(FindEntryWideVectors<kPercent>, FindEntryVectors<kPercent>, FindEntryWords<kPercent>),
};

template <bool kPercent>
constexpr Forms<StoreFunction16> kStore16Forms{
    StoreWords<kPercent>,
    QO_VECTORS(StoreUnits<kPercent>, StoreWords<kPercent>),
    QO_WIDE(StoreUnitsWide<kPercent>, StoreUnits<kPercent>, StoreWords<kPercent>),
};

constexpr Forms<StoreFunction8> kStore8Forms{
    StoreRunLibrary,
    QO_VECTORS((StoreVectors<char, true>), StoreRunLibrary),
    QO_WIDE((StoreWideVectors<char, true>), (StoreVectors<char, true>), StoreRunLibrary),
};

constexpr Forms<CopyFunction16> kCopy16Forms{
    CopyTextWords,
    QO_VECTORS(CopyTextVectors, CopyTextWords),
    QO_WIDE(CopyTextWide, CopyTextVectors, CopyTextWords),
};

// Each entry first points at its resolver, which picks the form, keeps it and runs it.
const char16_t* ResolveFindPercentOrEnd(const char16_t* p) {
  const FindFunction f = kFindForms<true>.Pick();
  gFindPercentOrEnd.store(f, std::memory_order_relaxed);
  return f(p);
}
const char16_t* ResolveFindEnd(const char16_t* p) {
  const FindFunction f = kFindForms<false>.Pick();
  gFindEnd.store(f, std::memory_order_relaxed);
  return f(p);
}
const char16_t* ResolveStoreRun16(char16_t* dest, const char16_t* p, uint32_t space) {
  const StoreFunction16 f = kStore16Forms<true>.Pick();
  gStoreRun16.store(f, std::memory_order_relaxed);
  return f(dest, p, space);
}
const char16_t* ResolveStoreText16(char16_t* dest, const char16_t* p, uint32_t space) {
  const StoreFunction16 f = kStore16Forms<false>.Pick();
  gStoreText16.store(f, std::memory_order_relaxed);
  return f(dest, p, space);
}
const char* ResolveStoreRun8(char* dest, const char* p, uint32_t space) {
  const StoreFunction8 f = kStore8Forms.Pick();
  gStoreRun8.store(f, std::memory_order_relaxed);
  return f(dest, p, space);
}
uint32_t ResolveCopyText16(char16_t* dest, const char16_t* p, uint32_t space) {
  const CopyFunction16 f = kCopy16Forms.Pick();
  gCopyText16.store(f, std::memory_order_relaxed);
  return f(dest, p, space);
}

}  // namespace

std::atomic<FindFunction> gFindPercentOrEnd{ResolveFindPercentOrEnd};
std::atomic<FindFunction> gFindEnd{ResolveFindEnd};
std::atomic<StoreFunction16> gStoreRun16{ResolveStoreRun16};
std::atomic<StoreFunction16> gStoreText16{ResolveStoreText16};
std::atomic<StoreFunction8> gStoreRun8{ResolveStoreRun8};
std::atomic<CopyFunction16> gCopyText16{ResolveCopyText16};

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
  return (stopAtPercent ? kFindForms<true> : kFindForms<false>).wide(p);
}

const char16_t* FindVectors(const char16_t* p, bool stopAtPercent) {
  return (stopAtPercent ? kFindForms<true> : kFindForms<false>).vectors(p);
}

const char16_t* StoreForm16(Form form, char16_t* dest, const char16_t* p, uint32_t space,
                            bool stopAtPercent) {
  return (stopAtPercent ? kStore16Forms<true> : kStore16Forms<false>).Get(form)(dest, p, space);
}

const char* StoreRunForm8(Form form, char* dest, const char* p, uint32_t space) {
  return kStore8Forms.Get(form)(dest, p, space);
}

uint32_t CopyTextForm16(Form form, char16_t* dest, const char16_t* p, uint32_t space) {
  return kCopy16Forms.Get(form)(dest, p, space);
}

}  // namespace Qo::search16
