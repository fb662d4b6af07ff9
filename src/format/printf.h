// printf-style formatting into a caller's buffer, for UTF-8 (8-bit) and UTF-16 text.
// They store at most size - 1 units and a terminator, return the length of the whole
// text even when it was cut, and with a null buffer only measure.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace Qo {

int32_t Vsnprintf8(char* buffer, uint32_t size, const char* format, va_list args);
int32_t Vsnprintf16(char16_t* buffer, uint32_t size, const char16_t* format, va_list args);
int32_t Sprintf8(char* buffer, const char* format, ...);
// Vsnprintf8 and Vsnprintf16 with the arguments themselves.
int32_t Snprintf8(char* buffer, uint32_t size, const char* format, ...);
int32_t Snprintf16(char16_t* buffer, uint32_t size, const char16_t* format, ...);

}  // namespace Qo
