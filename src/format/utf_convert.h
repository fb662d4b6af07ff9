// Encoding converters used by the string conversions, in the form the engine calls them:
// besides the length the whole conversion needs they report how many units were stored,
// so the engine outputs exactly the stored prefix.
#pragma once

#include <cstdint>

namespace Qo {

struct ConvertResult {
  int32_t needed;   // units the whole conversion needs, -1 for malformed input
  uint32_t stored;  // units stored before the terminator
};

ConvertResult ConvertUtf16ToUtf8(char* dest, const char16_t* source, uint32_t capacity,
                                 uint32_t count);
ConvertResult ConvertUtf32ToUtf8(char* dest, const char32_t* source, uint32_t capacity,
                                 uint32_t count);
ConvertResult ConvertUtf8ToUtf16(char16_t* dest, const char* source, uint32_t capacity,
                                 uint32_t count);

}  // namespace Qo
