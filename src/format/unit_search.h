// Searches of terminated 16-bit text that look at many units per step. No C library search
// exists for 16-bit units here (wchar_t is 32-bit on Linux, and not vectorised in every
// Windows runtime), so these read whole aligned blocks: an aligned block never straddles a
// page, and the first one holds the first unit, so every block read shares its page with a
// unit of the text up to and including the one the search stops at. Units past that one
// may be read but never decide the result.
#pragma once

#include <cstdint>

namespace Qo {

// The first '%' or terminator at or after `p`.
const char16_t* FindPercentOrEnd16(const char16_t* p);
// The number of units before the terminator.
uint32_t TextLength16(const char16_t* p);

// The forms behind them, for tests that hold each against the unit-at-a-time search:
// whole machine words (any processor), 16-byte vectors where the processor has SSE2
// (HasVectorSearch16 says whether it does; FindVectors must not be called otherwise), and
// 32-byte vectors where it has AVX2 (HasWideVectorSearch16, likewise for FindWideVectors).
namespace search16 {
const char16_t* FindWords(const char16_t* p, bool stopAtPercent);
bool HasVectorSearch16();
const char16_t* FindVectors(const char16_t* p, bool stopAtPercent);
bool HasWideVectorSearch16();
const char16_t* FindWideVectors(const char16_t* p, bool stopAtPercent);
}  // namespace search16

}  // namespace Qo
