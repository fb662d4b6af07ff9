// Append formatted text to a string8 or string16. They return false, leaving the string as
// it was, when memory could not be had or the text could not be formatted.
#pragma once

#include <cstdarg>

#include "memory/shared_string.h"

namespace Qo {

bool AppendFormat(string8& out, const char* format, ...);
bool AppendFormatV(string8& out, const char* format, va_list args);
bool AppendFormat(string16& out, const char16_t* format, ...);
bool AppendFormatV(string16& out, const char16_t* format, va_list args);

}  // namespace Qo
