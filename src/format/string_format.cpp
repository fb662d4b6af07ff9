#include "format/string_format.h"

#include "format/printf.h"

namespace Qo {
namespace {

int32_t FormatV(char* buffer, uint32_t size, const char* format, va_list args) {
  return Vsnprintf8(buffer, size, format, args);
}
int32_t FormatV(char16_t* buffer, uint32_t size, const char16_t* format, va_list args) {
  return Vsnprintf16(buffer, size, format, args);
}

constexpr uint32_t kGiveUpLength = 1000000;

template <typename C>
bool AppendFormatT(BasicString<C>& out, const C* format, va_list args) {
  const uint32_t start = out.length();
  // Format into the free space at the end of the storage first (its units are opened up as
  // length so the string's terminator rule holds throughout; no allocation happens here).
  uint32_t size = out.capacity() ? out.capacity() - start + 1 : 0;
  if (size) out.resize(out.capacity());
  va_list attempt;
  va_copy(attempt, args);
  int32_t result = FormatV(size ? out.data() + start : nullptr, size, format, attempt);
  va_end(attempt);
  if (result == 0 || (result > 0 && static_cast<uint32_t>(result) < size)) {
    out.resize(start + static_cast<uint32_t>(result));  // an empty text needs no storage
    return true;
  }
  out.resize(start);
  // The first result is the exact length needed; a negative one (not possible with the
  // buffer entry points, but part of their contract) asks for ever larger tries. The text
  // is built in new storage so that arguments pointing into `out` stay valid throughout.
  uint32_t needed = result >= 0 ? static_cast<uint32_t>(result) : (start * 2 < 7 ? 7 : start * 2);
  while (needed < kGiveUpLength) {
    BasicString<C> grown;
    if (!grown.reserve(start + needed) || !grown.assign(out.data(), start) ||
        !grown.resize(start + needed))
      return false;
    va_copy(attempt, args);
    result = FormatV(grown.data() + start, needed + 1, format, attempt);
    va_end(attempt);
    if (result >= 0 && static_cast<uint32_t>(result) <= needed) {
      grown.resize(start + static_cast<uint32_t>(result));
      out = static_cast<BasicString<C>&&>(grown);
      return true;
    }
    needed = result >= 0 ? static_cast<uint32_t>(result) : needed * 2;
  }
  return false;
}

}  // namespace

bool AppendFormatV(string8& out, const char* format, va_list args) {
  return AppendFormatT(out, format, args);
}

bool AppendFormat(string8& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool ok = AppendFormatT(out, format, args);
  va_end(args);
  return ok;
}

bool AppendFormatV(string16& out, const char16_t* format, va_list args) {
  return AppendFormatT(out, format, args);
}

bool AppendFormat(string16& out, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  bool ok = AppendFormatT(out, format, args);
  va_end(args);
  return ok;
}

}  // namespace Qo
