// Text the heap and the registry write before any formatter can serve them (the
// formatter sits above this library): names, values and reports.
#pragma once

#include <cstdint>

namespace Qo::PlainText {

// Appends `text` and a terminator; returns the end of the text.
inline char* AppendText(char* out, const char* text) {
  while (*text) *out++ = *text++;
  *out = 0;
  return out;
}

// Appends `value` in lower-case hexadecimal, at least `digits` digits, and a terminator;
// returns the end of the digits.
inline char* AppendHex(char* out, uint64_t value, int digits = 1) {
  char reversed[16];
  int count = 0;
  do {
    reversed[count++] = "0123456789abcdef"[value & 15];
    value >>= 4;
  } while (value != 0 || count < digits);
  while (count > 0) *out++ = reversed[--count];
  *out = 0;
  return out;
}

}  // namespace Qo::PlainText
