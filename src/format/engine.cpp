#include "format/engine.h"

namespace Qo {
namespace {

// Drives a caller's write function: one call per literal run or text, one per pad unit.
template <typename C, typename Function>
struct FunctionSink {
  Function write;
  void* context;
  void Begin() { write(nullptr, 0, context, kWriteBegin); }
  void End() { write(nullptr, 0, context, kWriteEnd); }
  // Every piece goes through the write function.
  C* Room(uint32_t) { return nullptr; }
  uint32_t Space(C*& dest) {
    dest = nullptr;
    return 0;
  }
  void Advance(uint32_t) {}
  bool Write(const C* data, uint32_t count) {
    if (count == 0) return true;
    return write(data, count, context, kWriteData) != -1;
  }
  bool Pad(C unit, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
      if (write(&unit, 1, context, kWriteData) == -1) return false;
    return true;
  }
};

}  // namespace

int32_t VprintfCore8(WriteFunction8 write, void* context, const char* format, va_list args) {
  FunctionSink<char, WriteFunction8> sink{write, context};
  return FormatEngine(sink, format, args);
}

int32_t VprintfCore16(WriteFunction16 write, void* context, const char16_t* format, va_list args) {
  FunctionSink<char16_t, WriteFunction16> sink{write, context};
  return FormatEngine(sink, format, args);
}

}  // namespace Qo
