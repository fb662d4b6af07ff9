// Helpers for the value-conversion tests: Variants built from values, and a rendering of
// a Variant's value that tables of expected results can be written in.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "convert/variant.h"

namespace QoTest {

inline Qo::Variant Text8(const char* text, uint32_t length) {
  return Qo::Variant(Qo::string8(text, length));
}
inline Qo::Variant Text8(const char* text) {
  return Qo::Variant(Qo::string8(text));
}
inline Qo::Variant Text16(const char16_t* text) {
  return Qo::Variant(Qo::string16(text));
}

template <typename T>
T Read(const Qo::Variant& v) {
  T value{};
  if (v.Data()) std::memcpy(&value, v.Data(), sizeof value);
  return value;
}

inline std::string Real(double value, int digits) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char text[64];
  std::snprintf(text, sizeof text, "%.*g", digits, value);
  return text;
}

// bool as true/false, integers and characters in decimal by their signedness, float with
// 9 and double with 17 significant digits, texts quoted with \xHH and \uHHHH escapes.
inline std::string Render(const Qo::Variant& v) {
  using namespace Qo;
  if (!v.Data()) return "<no data>";
  switch (v.Type()) {
    case kTypeBool:
      return Read<uint8_t>(v) ? "true" : "false";
    case kTypeChar8:
    case kTypeInt8:
      return std::to_string(Read<int8_t>(v));
    case kTypeUint8:
      return std::to_string(Read<uint8_t>(v));
    case kTypeInt16:
      return std::to_string(Read<int16_t>(v));
    case kTypeChar16:
    case kTypeUint16:
      return std::to_string(Read<uint16_t>(v));
    case kTypeInt32:
      return std::to_string(Read<int32_t>(v));
    case kTypeUint32:
      return std::to_string(Read<uint32_t>(v));
    case kTypeInt64:
      return std::to_string(Read<int64_t>(v));
    case kTypeUint64:
      return std::to_string(Read<uint64_t>(v));
    case kTypeFloat:
      return Real(Read<float>(v), 9);
    case kTypeDouble:
      return Real(Read<double>(v), 17);
    case kTypeString8: {
      const auto& s = *static_cast<const string8*>(v.Data());
      std::string out = "\"";
      for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\x%02X", u);
        out += u < 0x20 || u >= 0x7F ? std::string(esc) : std::string(1, c);
      }
      return out + "\"";
    }
    case kTypeString16: {
      const auto& s = *static_cast<const string16*>(v.Data());
      std::string out = "u\"";
      for (char16_t u : s) {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\u%04X", static_cast<unsigned>(u));
        out += u < 0x20 || u >= 0x7F ? std::string(esc) : std::string(1, static_cast<char>(u));
      }
      return out + "\"";
    }
    default:
      return "<type " + std::to_string(v.Type()) + ">";
  }
}

}  // namespace QoTest
