// Searches of terminated text that look at many units per step, and the literal-run copy
// built on them. No C library search exists for 16-bit units here (wchar_t is 32-bit on
// Linux, and not vectorised in every Windows runtime), and one call that finds a run and
// copies it with the same vectors costs less than a search and a copy, so these read whole
// aligned blocks: an aligned block never straddles a page, and the first one holds the
// first unit, so every block read shares its page with a unit of the text up to and
// including the one the search stops at. The vector forms first read the bytes from the
// start as they stand when those lie in the start's page. Units past the stop may be read
// but never decide the result; the copies read and write only the units before it.
#pragma once

#include <atomic>
#include <cstdint>

namespace Qo {

namespace search16 {
using FindFunction = const char16_t* (*)(const char16_t* p);
using StoreFunction16 = const char16_t* (*)(char16_t* dest, const char16_t* p, uint32_t space);
using StoreFunction8 = const char* (*)(char* dest, const char* p, uint32_t space);
using CopyFunction16 = uint32_t (*)(char16_t* dest, const char16_t* p, uint32_t space);

// The forms this processor runs, each picked at its first call (relaxed: every thread
// that picks stores the same function).
extern std::atomic<FindFunction> gFindPercentOrEnd;
extern std::atomic<FindFunction> gFindEnd;
extern std::atomic<StoreFunction16> gStoreRun16;
extern std::atomic<StoreFunction16> gStoreText16;
extern std::atomic<StoreFunction8> gStoreRun8;
extern std::atomic<CopyFunction16> gCopyText16;
}  // namespace search16

// The first '%' or terminator at or after `p`.
inline const char16_t* FindPercentOrEnd16(const char16_t* p) {
  return search16::gFindPercentOrEnd.load(std::memory_order_relaxed)(p);
}

// The number of units before the terminator.
inline uint32_t TextLength16(const char16_t* p) {
  return static_cast<uint32_t>(search16::gFindEnd.load(std::memory_order_relaxed)(p) - p);
}

// The literal run at `p`, up to the first '%' or terminator, stored at `dest` when it has
// at most `space` units; returns the run's end. A run that does not fit leaves nothing of
// itself in 8-bit text and at most its first `space` units in 16-bit text, which the
// 16-bit sinks' cut stores then; `dest` may be null when `space` is 0. The 16-bit forms
// store the blocks that their search reads; the others copy the run after finding its end,
// while it is still in the nearest cache, with the vectors of the search.
inline const char* StoreRun8(char* dest, const char* p, uint32_t space) {
  return search16::gStoreRun8.load(std::memory_order_relaxed)(dest, p, space);
}
inline const char16_t* StoreRun16(char16_t* dest, const char16_t* p, uint32_t space) {
  return search16::gStoreRun16.load(std::memory_order_relaxed)(dest, p, space);
}
// The same for the text up to its terminator ('%' included).
inline const char16_t* StoreText16(char16_t* dest, const char16_t* p, uint32_t space) {
  return search16::gStoreText16.load(std::memory_order_relaxed)(dest, p, space);
}
// The text at `p` up to its terminator, cut to its first `space` units when it has more,
// stored at `dest` with a terminator after it; returns the text's length. One call that
// needs nothing of its caller afterwards: the usual copy of a string into a buffer.
inline uint32_t CopyText16(char16_t* dest, const char16_t* p, uint32_t space) {
  return search16::gCopyText16.load(std::memory_order_relaxed)(dest, p, space);
}

// The forms behind them, for tests that hold each against the unit-at-a-time search:
// whole machine words (any processor; for 8-bit text the C library's search), 16-byte
// vectors where the processor has SSE2 (HasVectorSearch16 says whether it does; the
// vector forms must not be called otherwise), and 32-byte vectors where it has AVX2
// (HasWideVectorSearch16, likewise for the wide forms). The Find forms take text on the
// unit boundary; the Store forms take any.
namespace search16 {
const char16_t* FindWords(const char16_t* p, bool stopAtPercent);
bool HasVectorSearch16();
const char16_t* FindVectors(const char16_t* p, bool stopAtPercent);
bool HasWideVectorSearch16();
const char16_t* FindWideVectors(const char16_t* p, bool stopAtPercent);

enum Form { kWords, kVectors, kWideVectors };
const char16_t* StoreForm16(Form form, char16_t* dest, const char16_t* p, uint32_t space,
                            bool stopAtPercent);
const char* StoreRunForm8(Form form, char* dest, const char* p, uint32_t space);
uint32_t CopyTextForm16(Form form, char16_t* dest, const char16_t* p, uint32_t space);
}  // namespace search16

}  // namespace Qo
