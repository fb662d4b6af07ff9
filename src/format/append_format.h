// How AppendFormat grows its string, with the formatter as a parameter: the library passes
// Vsnprintf8 or Vsnprintf16; tests pass formatters that give the results those never give.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "memory/shared_string.h"

namespace Qo::FormatDetail {

// Room of the first try. It is the caller's stack, never the string's own spare room: an
// argument may point into the string, and formatting into the room behind its text would
// overwrite the terminator and whatever such an argument has still to read.
constexpr uint32_t kFirstTryUnits = 256;
// Tries after a negative result (a failed write, which tells nothing of the length) stop
// here. A non-negative result is the exact length and is always honoured.
constexpr uint32_t kGiveUpLength = 1000000;

// `format(buffer, size, text, args)` follows Vsnprintf8/16: it stores at most size - 1
// units and a terminator and returns the length of the whole text, or a negative value.
template <typename C, typename Formatter>
bool AppendFormatWith(BasicString<C>& out, Formatter format, const C* text, va_list args) {
  C first[kFirstTryUnits];
  va_list attempt;
  va_copy(attempt, args);
  int32_t result = format(first, kFirstTryUnits, text, attempt);
  va_end(attempt);
  if (result >= 0 && static_cast<uint32_t>(result) < kFirstTryUnits)
    return out.append(first, static_cast<uint32_t>(result));

  // The text is built behind a copy of the string in new storage, so that arguments pointing
  // into `out` stay valid and unchanged throughout; `out` takes it over only at the end.
  const uint32_t start = out.length();
  uint32_t room = 0;
  bool doubling = false;
  for (;;) {
    if (result >= 0) {
      room = static_cast<uint32_t>(result);
    } else {
      room = doubling ? room * 2 : (start * 2 < 7 ? 7 : start * 2);
      doubling = true;
      if (room >= kGiveUpLength) return false;
    }
    BasicString<C> grown;
    if (!grown.reserve(start + room) || !grown.assign(out.data(), start) ||
        !grown.resize(start + room))
      return false;
    va_copy(attempt, args);
    result = format(grown.data() + start, room + 1, text, attempt);
    va_end(attempt);
    if (result >= 0 && static_cast<uint32_t>(result) <= room) {
      grown.resize(start + static_cast<uint32_t>(result));
      out = static_cast<BasicString<C>&&>(grown);
      return true;
    }
  }
}

}  // namespace Qo::FormatDetail
