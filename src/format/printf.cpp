#include "format/printf.h"

#include "format/buffer_sink.h"
#include "format/engine.h"

namespace Qo {

int32_t WriteBuffer8(const char* data, uint32_t count, void* context, int32_t) {
  return static_cast<int32_t>(StoreBuffer8(*static_cast<BufferContext8*>(context), data, count));
}

int32_t WriteBuffer16(const char16_t* data, uint32_t count, void* context, int32_t) {
  return static_cast<int32_t>(StoreBuffer16(*static_cast<BufferContext16*>(context), data, count));
}

namespace {

// An empty buffer sink over `capacity` units at `buffer`.
template <typename Sink, typename C>
inline Sink SinkOver(C* buffer, uint32_t capacity) {
  Sink sink{};
  sink.context.buffer = buffer;
  sink.context.capacity = capacity;
  return sink;
}

// The engine's road, with the engine and its sink inlined so that the sink's state lives
// in registers.
template <typename C, typename Sink>
[[gnu::noinline]] int32_t FormatInto(C* buffer, uint32_t capacity, bool terminate, const C* format,
                                     va_list args) {
  Sink sink = SinkOver<Sink>(buffer, capacity);
  int32_t result = FormatEngine(sink, format, args);
  if (terminate && result >= 0) buffer[sink.context.used] = 0;
  return result;
}

// A format that is "%s" alone, the usual way to copy a string into a buffer, is stored
// without the engine's set-up: the same text, cut and count as the engine's.
template <typename C, typename Sink>
[[gnu::noinline]] int32_t CopyString(C* buffer, uint32_t capacity, bool terminate, va_list args) {
  const C* text = va_arg(args, const C*);
  if (!text) {
    if constexpr (sizeof(C) == 1)
      text = "(null)";
    else
      text = u"(null)";
  }
  if constexpr (sizeof(C) == 2) {
    // Found, stored (cut as the sink cuts) and terminated by one call.
    if (terminate) return static_cast<int32_t>(CopyText16(buffer, text, capacity));
    return static_cast<int32_t>(TextLength16(text));
  } else {
    const uint32_t length = BoundedLength(text, kPrecisionNotGiven);
    if (terminate && length <= capacity) {  // all of it fits: the terminator copied with it
      CopyUnits(buffer, text, length + 1);
    } else {
      Sink sink = SinkOver<Sink>(buffer, capacity);
      sink.Write(text, length);
      if (terminate) buffer[sink.context.used] = 0;
    }
    return static_cast<int32_t>(length);
  }
}

// Both roads are calls, so that the entry points themselves save no registers.
template <typename C, typename Sink>
inline int32_t Format(C* buffer, uint32_t capacity, bool terminate, const C* format, va_list args) {
  if (format[0] == '%' && format[1] == 's' && format[2] == 0)
    return CopyString<C, Sink>(buffer, capacity, terminate, args);
  return FormatInto<C, Sink>(buffer, capacity, terminate, format, args);
}

int32_t FormatInto8(char* buffer, uint32_t capacity, bool terminate, const char* format,
                    va_list args) {
  return Format<char, BufferSink8>(buffer, capacity, terminate, format, args);
}

}  // namespace

int32_t Vsnprintf8(char* buffer, uint32_t size, const char* format, va_list args) {
  bool storing = buffer && size;
  return FormatInto8(storing ? buffer : nullptr, storing ? size - 1 : 0, storing, format, args);
}

int32_t Vsnprintf16(char16_t* buffer, uint32_t size, const char16_t* format, va_list args) {
  bool storing = buffer && size;
  return Format<char16_t, BufferSink16>(storing ? buffer : nullptr, storing ? size - 1 : 0, storing,
                                        format, args);
}

int32_t Sprintf8(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t result = FormatInto8(buffer, buffer ? 2147483647u : 0, buffer != nullptr, format, args);
  va_end(args);
  return result;
}

int32_t Snprintf8(char* buffer, uint32_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t result = Vsnprintf8(buffer, size, format, args);
  va_end(args);
  return result;
}

int32_t Snprintf16(char16_t* buffer, uint32_t size, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t result = Vsnprintf16(buffer, size, format, args);
  va_end(args);
  return result;
}

}  // namespace Qo
