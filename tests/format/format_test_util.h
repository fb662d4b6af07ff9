// Helpers for the format tests: run an engine into a generous buffer and return the text.
#pragma once

#include <cstdarg>
#include <string>

#include "format/printf.h"

namespace QoTest {

inline std::string Format8(const char* format, ...) {
  char buffer[4096];
  va_list args;
  va_start(args, format);
  int32_t n = Qo::Vsnprintf8(buffer, sizeof buffer, format, args);
  va_end(args);
  return n < 0 ? std::string("<error>") : std::string(buffer);
}

inline std::u16string Format16(const char16_t* format, ...) {
  char16_t buffer[4096];
  va_list args;
  va_start(args, format);
  int32_t n = Qo::Vsnprintf16(buffer, 4096, format, args);
  va_end(args);
  return n < 0 ? std::u16string(u"<error>") : std::u16string(buffer);
}

inline std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

}  // namespace QoTest
