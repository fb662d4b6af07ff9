// The format engine's own interface: the parsed directive, the write-function contract,
// the engines themselves, the buffer write functions and the encoding converters that the
// string conversions use. Most code wants printf.h or string_format.h instead.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace Qo {

enum Justification : int32_t { kJustifyLeft = 0, kJustifyRight = 1, kJustifyZero = 2 };
enum SignMode : int32_t { kSignNegativeOnly = 1, kSignPlus = 2, kSignSpace = 3 };
enum LengthModifier : int32_t {
  kLengthNone = 0,
  kLengthHH = 1,
  kLengthH = 2,
  kLengthL = 4,
  kLengthLL = 5,
  kLengthJ = 6,
  kLengthZ = 7,
  kLengthT = 8,
  kLengthLongDouble = 10,
  kLengthWide = 11,
  kLengthI8 = 12,
  kLengthI16 = 13,
  kLengthI32 = 14,
  kLengthI64 = 15,
  kLengthI128 = 16,
};
enum WriteMode : int32_t { kWriteBegin = 0, kWriteData = 1, kWriteEnd = 2 };

constexpr int32_t kPrecisionNotGiven = 2147483647;
constexpr int32_t kMaxWidth = 1024;
constexpr int32_t kMaxPrecision = 1024;
// One directive's text is built here; the limits of 1024 keep every number inside it.
constexpr uint32_t kConversionBufferSize = 1032;

// One parsed directive. The field order is fixed.
struct FormatSpec {
  int32_t justification;
  int32_t signMode;
  bool alternate;
  int32_t width;
  int32_t precision;
  int32_t lengthModifier;
  int32_t conversion;  // 0 for an invalid directive
  int32_t decimalPoint;
};
static_assert(sizeof(FormatSpec) == 32, "FormatSpec is eight 32-bit slots");

// Called with (data, count, context, mode); -1 stops the engine. Mode kWriteBegin and
// kWriteEnd come once each with null data and count 0.
using WriteFunction8 = int32_t (*)(const char* data, uint32_t count, void* context, int32_t mode);
using WriteFunction16 = int32_t (*)(const char16_t* data, uint32_t count, void* context,
                                    int32_t mode);

// Both return the count of units produced, or -1 when the write function returned -1.
int32_t VprintfCore8(WriteFunction8 write, void* context, const char* format, va_list args);
int32_t VprintfCore16(WriteFunction16 write, void* context, const char16_t* format, va_list args);

struct BufferContext8 {
  char* buffer;       // may be null: then nothing is stored
  uint32_t used;      // bytes stored so far
  uint32_t capacity;  // bytes that may be stored, the terminator's place not included
  bool overflowed;    // set by the first write that did not fit
};

struct BufferContext16 {
  char16_t* buffer;
  uint32_t used;
  uint32_t capacity;
};

// Store as much as fits; never fail. WriteBuffer8 never splits a UTF-8 character.
int32_t WriteBuffer8(const char* data, uint32_t count, void* context, int32_t mode);
int32_t WriteBuffer16(const char16_t* data, uint32_t count, void* context, int32_t mode);

// Encoding converters. Each stores at most capacity - 1 units plus a terminator and returns
// the length the whole conversion needs (without terminator); Utf8ToUtf16 returns -1 for
// malformed input. `count` bounds the source units read; a zero unit ends the source.
int32_t Utf16ToUtf8(char* dest, const char16_t* source, uint32_t capacity, uint32_t count);
int32_t Utf32ToUtf8(char* dest, const char32_t* source, uint32_t capacity, uint32_t count);
int32_t Utf8ToUtf16(char16_t* dest, const char* source, uint32_t capacity, uint32_t count);

}  // namespace Qo
