/*
 * Binds the 8-bit and 16-bit printf formatters to FormatDetail::AppendFormatWith, so the string8
 * and string16 overloads differ only in the functor they pass. Each variadic form opens a va_list,
 * hands it to its V form, and closes it before returning that form's result.
 */
#include "format/string_format.h"

#include "format/append_format.h"
#include "format/printf.h"

namespace Qo {
namespace {

// Vsnprintf8 is wrapped in a functor so that AppendFormatWith can take it as a callable argument.
struct Format8 {
  int32_t operator()(char* buffer, uint32_t size, const char* format, va_list args) const {
    return Vsnprintf8(buffer, size, format, args);
  }
};
struct Format16 {
  int32_t operator()(char16_t* buffer, uint32_t size, const char16_t* format, va_list args) const {
    return Vsnprintf16(buffer, size, format, args);
  }
};

}  // namespace

bool AppendFormatV(string8& out, const char* format, va_list args) {
  return FormatDetail::AppendFormatWith(out, Format8{}, format, args);
}

bool AppendFormat(string8& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The result is kept in a local so that va_end still runs before it is returned.
  bool ok = AppendFormatV(out, format, args);
  va_end(args);
  return ok;
}

bool AppendFormatV(string16& out, const char16_t* format, va_list args) {
  return FormatDetail::AppendFormatWith(out, Format16{}, format, args);
}

bool AppendFormat(string16& out, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  bool ok = AppendFormatV(out, format, args);
  va_end(args);
  return ok;
}

}  // namespace Qo
