// The vocabulary every part of value conversion shares: the type ids a Variant carries,
// its flag bits, the converter operations and the converter calling protocol. Converters
// built in other modules dispatch on these numbers, so none of them may change.
#pragma once

#include <cstdint>

namespace Qo {

class Variant;

// Type ids (16-bit). The default converter handles 1 to 19; 4 and 15 are unassigned and
// the ids from 32 up are known by name only (no converter for them here).
using VariantType = uint16_t;
inline constexpr VariantType kTypeNone = 0;
inline constexpr VariantType kTypeBool = 1;    // 8-bit, 0 or 1
inline constexpr VariantType kTypeChar8 = 2;   // signed 8-bit character
inline constexpr VariantType kTypeChar16 = 3;  // unsigned 16-bit character
inline constexpr VariantType kTypeInt8 = 5;
inline constexpr VariantType kTypeUint8 = 6;
inline constexpr VariantType kTypeInt16 = 7;
inline constexpr VariantType kTypeUint16 = 8;
inline constexpr VariantType kTypeInt32 = 9;    // also "int"
inline constexpr VariantType kTypeUint32 = 10;  // also "uint"
inline constexpr VariantType kTypeInt64 = 11;
inline constexpr VariantType kTypeUint64 = 12;
inline constexpr VariantType kTypeFloat = 13;
inline constexpr VariantType kTypeDouble = 14;
inline constexpr VariantType kTypeBuffer = 16;    // raw memory, always by reference
inline constexpr VariantType kTypeObject = 17;    // a CountedObject
inline constexpr VariantType kTypeString8 = 18;   // string8 object; also "string"
inline constexpr VariantType kTypeString16 = 19;  // string16 object
inline constexpr VariantType kTypeKey = 32;
inline constexpr VariantType kTypeFlags = 33;
inline constexpr VariantType kTypeText = 34;
inline constexpr VariantType kTypeGroupFilter = 35;
inline constexpr VariantType kTypeVector2 = 48;
inline constexpr VariantType kTypeVector3 = 49;
inline constexpr VariantType kTypeColor = 50;  // also colorRGB
inline constexpr VariantType kTypeColorRGB = 50;
inline constexpr VariantType kTypeVector4 = 51;
inline constexpr VariantType kTypeColorRGBA = 52;
inline constexpr VariantType kTypeTransform = 56;
inline constexpr VariantType kTypeBBox = 57;

// The two text types, whose values are string objects.
inline constexpr bool IsText(uint32_t type) {
  return type == kTypeString8 || type == kTypeString16;
}

// Flag bits (16-bit).
// Destroying the value of a fixed-type Variant keeps kFlagManaged.
inline constexpr uint16_t kFlagKeepManaged = 0x01;
// Assigning another type converts into this one instead of replacing the type.
inline constexpr uint16_t kFlagFixedType = 0x02;
// The storage holds a constructed value that must be destroyed through the registry.
inline constexpr uint16_t kFlagConstructed = 0x04;
// The value is built through the registry rather than by a byte copy.
inline constexpr uint16_t kFlagManaged = 0x08;
// `ptr` is an owned block of elemSize x count bytes.
inline constexpr uint16_t kFlagHeap = 0x10;
// `ptr` refers to memory the Variant does not own.
inline constexpr uint16_t kFlagReference = 0x20;
// For an object reference: `ptr` points to the object pointer.
inline constexpr uint16_t kFlagIndirect = 0x40;

// Converter operations.
inline constexpr int32_t kOpDestroy = 1;
inline constexpr int32_t kOpConstruct = 2;
inline constexpr int32_t kOpConvert = 3;

// A converter: operation, subject, argument list and count, output list and count.
// Returns whether the operation was carried out.
using ConverterFn = bool (*)(int32_t operation, Variant* subject, Variant** args, int32_t argCount,
                             Variant** outputs, int32_t outputCount);

// What an object held by a Variant offers. Objects come from separately built modules,
// which call these by their place in the table of virtual operations: the first adds a
// reference, the second drops one (and may destroy the object). Nothing else is declared
// virtual here, so that the order stays exactly this; the owner deletes through its own
// type, never through this one.
class CountedObject {
 public:
  virtual void AddReference() = 0;
  virtual void DropReference() = 0;

 protected:
  ~CountedObject() = default;
};

}  // namespace Qo
