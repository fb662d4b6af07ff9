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

int32_t FormatInto8(char* buffer, uint32_t capacity, bool terminate, const char* format,
                    va_list args) {
  BufferSink8 sink{{buffer, 0, capacity, false}};
  int32_t result = FormatEngine(sink, format, args);
  if (terminate && result >= 0) buffer[sink.context.used] = 0;
  return result;
}

}  // namespace

int32_t Vsnprintf8(char* buffer, uint32_t size, const char* format, va_list args) {
  bool storing = buffer && size;
  return FormatInto8(storing ? buffer : nullptr, storing ? size - 1 : 0, storing, format, args);
}

int32_t Vsnprintf16(char16_t* buffer, uint32_t size, const char16_t* format, va_list args) {
  bool storing = buffer && size;
  BufferSink16 sink{{storing ? buffer : nullptr, 0, storing ? size - 1 : 0}};
  int32_t result = FormatEngine(sink, format, args);
  if (storing && result >= 0) buffer[sink.context.used] = 0;
  return result;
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
