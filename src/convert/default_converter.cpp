// The default converter: destroy, construct, and the conversion matrix between the
// built-in types.
#include "convert/default_converter.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "convert/variant.h"
#include "format/number_text.h"
#include "memory/shared_alloc.h"

namespace Qo {
namespace {

// Element arrays of strings or object pointers are only treated as such when each
// element has room for one; anything else is raw bytes.
bool HoldsStrings(uint16_t type, uint32_t elemSize) {
  return (type == kTypeString8 && elemSize >= sizeof(string8)) ||
         (type == kTypeString16 && elemSize >= sizeof(string16));
}
bool HoldsObjects(uint16_t type, uint32_t elemSize) {
  return type == kTypeObject && elemSize >= sizeof(CountedObject*);
}

CountedObject* LoadObject(const void* at) {
  CountedObject* object;
  std::memcpy(&object, at, sizeof object);
  return object;
}

// The object a reference names: `ptr` itself, or with kFlagIndirect the pointer at `ptr`.
CountedObject* ReferencedObject(void* ptr, uint16_t flags) {
  if (!ptr) return nullptr;
  return (flags & kFlagIndirect) ? LoadObject(ptr) : static_cast<CountedObject*>(ptr);
}

void DestroyString(void* at, uint16_t type) {
  if (type == kTypeString8)
    std::launder(static_cast<string8*>(at))->~string8();
  else
    std::launder(static_cast<string16*>(at))->~string16();
}

// Copy-constructs from `source`, or builds the empty text when it is null.
void ConstructString(void* at, const void* source, uint16_t type) {
  if (type == kTypeString8) {
    if (source)
      new (at) string8(*static_cast<const string8*>(source));
    else
      new (at) string8();
  } else {
    if (source)
      new (at) string16(*static_cast<const string16*>(source));
    else
      new (at) string16();
  }
}

uint16_t WordArg(const Variant* arg) {
  const void* data = arg->Data();
  uint16_t value = 0;
  if (data) std::memcpy(&value, data, sizeof value);
  return value;
}

// ---- Destroy ------------------------------------------------------------------------

void Destroy(Variant& v) {
  uint16_t flags = v.Flags();
  const uint16_t type = v.Type();
  if (flags & kFlagReference) {
    if (type == kTypeObject && v.Ptr()) {
      if (CountedObject* object = ReferencedObject(v.Ptr(), flags)) object->DropReference();
      v.SetPtr(nullptr);
    }
  } else if (flags & kFlagHeap) {
    auto* block = static_cast<unsigned char*>(v.Ptr());
    const uint32_t elemSize = v.ElemSize();
    const uint32_t count = v.CountWord();
    if (block && HoldsObjects(type, elemSize)) {
      for (uint32_t i = 0; i < count; ++i)
        if (CountedObject* object = LoadObject(block + size_t{i} * elemSize))
          object->DropReference();
    } else if (block && HoldsStrings(type, elemSize)) {
      for (uint32_t i = 0; i < count; ++i) DestroyString(block + size_t{i} * elemSize, type);
    }
    SharedFree(block);
    v.SetPtr(nullptr);
    v.SetCountWord(0);
    // The value now refers to nothing.
    flags = static_cast<uint16_t>((flags & ~kFlagHeap) | kFlagReference);
  } else if (IsText(type)) {
    DestroyString(v.Storage(), type);
    // An empty text owns nothing; a fixed text slot read after this finds it, not the
    // freed one.
    ConstructString(v.Storage(), nullptr, type);
  }
  if (!(flags & kFlagFixedType)) {
    v.SetType(kTypeNone);
    v.SetFlags(0);
    return;
  }
  flags = static_cast<uint16_t>(flags & ~kFlagConstructed);
  if (!(flags & kFlagKeepManaged)) flags = static_cast<uint16_t>(flags & ~kFlagManaged);
  v.SetFlags(flags);
}

// ---- Construct ----------------------------------------------------------------------

bool Convert(Variant& source, uint16_t sourceType, Variant& dest);

bool Construct(Variant& d, Variant* const* args) {
  Variant& source = *args[0];
  const uint16_t type = WordArg(args[1]);
  const uint16_t flags = WordArg(args[2]);

  if ((d.Flags() & kFlagFixedType) && type != d.Type()) {
    if ((d.Flags() & kFlagManaged) && !(d.Flags() & kFlagConstructed)) {
      // The destination first holds an empty value of its own type.
      Variant empty;
      empty.AssignRaw(kTypeBuffer, kFlagReference, nullptr, 0, 0);
      Variant ownType(static_cast<uint16_t>(d.Type()));
      Variant ownFlags(static_cast<uint16_t>(d.Flags()));
      Variant* emptyArgs[3] = {&empty, &ownType, &ownFlags};
      InvokeConverter(kOpConstruct, &d, emptyArgs, 3, nullptr, 0);
    }
    Variant* convertArgs[2] = {args[1], args[2]};
    Variant* outputs[1] = {&d};
    if (InvokeConverter(kOpConvert, &source, convertArgs, 2, outputs, 1))
      d.SetFlags(d.Flags() | kFlagFixedType);
    return true;
  }

  uint16_t f = static_cast<uint16_t>((d.Flags() & kFlagFixedType) | (flags & ~kFlagFixedType));
  d.SetType(type);
  unsigned char* src = static_cast<unsigned char*>(source.Ptr());
  const uint32_t elemSize = source.ElemSize();
  const uint32_t count = source.CountWord();
  const uint64_t total = uint64_t{elemSize} * count;
  // Over 16 bytes the value is marked as a block, a reference too: other modules mark it
  // so, and every reader looks for kFlagReference first, so a reference still owns nothing.
  if (!(f & kFlagHeap) && total > Variant::kInlineSize) f |= kFlagHeap;
  d.SetFlags(f);

  if (f & kFlagReference) {
    d.SetElemSize(elemSize);
    d.SetCountWord(count);
    d.SetPtr(src);
    if (!src) return true;
    if (type == kTypeObject) {
      if (CountedObject* object = ReferencedObject(src, f)) object->AddReference();
      d.SetFlags(f | kFlagConstructed);
    }
    return true;
  }

  if (f & kFlagHeap) {
    d.SetElemSize(elemSize);
    d.SetCountWord(count);
    auto* block = total < 0x7FFFFFF0u
                      ? static_cast<unsigned char*>(SharedAllocate(
                            static_cast<uint32_t>(total), "Variant", 0, 0, __FILE__, __LINE__))
                      : nullptr;
    if (!block) {
      // Nothing was built: the value refers to nothing, as a destroyed one does.
      d.SetPtr(nullptr);
      d.SetCountWord(0);
      d.SetFlags(static_cast<uint16_t>((f & ~(kFlagHeap | kFlagConstructed)) | kFlagReference));
      return false;
    }
    d.SetPtr(block);
    d.SetFlags(f | kFlagConstructed);
    // Without source data the elements are empty texts and null objects, never
    // uninitialised memory that the destruction would read.
    if (!src || HoldsStrings(type, elemSize)) std::memset(block, 0, static_cast<size_t>(total));
    if (HoldsStrings(type, elemSize)) {
      for (uint32_t i = 0; i < count; ++i)
        ConstructString(block + size_t{i} * elemSize, src ? src + size_t{i} * elemSize : nullptr,
                        type);
    } else if (src) {
      std::memcpy(block, src, static_cast<size_t>(total));
      if (HoldsObjects(type, elemSize)) {
        for (uint32_t i = 0; i < count; ++i)
          if (CountedObject* object = LoadObject(block + size_t{i} * elemSize))
            object->AddReference();
      }
    }
    return true;
  }

  if (IsText(type)) {
    // Elements too small to be strings are bytes, as in a block: no text to copy.
    const bool whole = count != 0 && HoldsStrings(type, elemSize);
    ConstructString(d.Storage(), whole ? src : nullptr, type);
    d.SetFlags(f | kFlagConstructed);
  } else if (src && total) {
    std::memcpy(d.Storage(), src, static_cast<size_t>(total));
  }
  return true;
}

// ---- Convert ------------------------------------------------------------------------

// Truncating conversions to integers. x86 gives the "integer indefinite" (only the top
// bit set) for NaN and for values out of range; these give the same on every target,
// where C++ leaves such a conversion undefined.
int32_t TruncateToInt32(double v) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(v);
}
int64_t TruncateToInt64(double v) {
  if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return INT64_MIN;
  return static_cast<int64_t>(v);
}

// Rounding to single precision, with overflow to infinity spelled out: from half a unit
// above the largest float up, the nearest value is infinity.
float NarrowToFloat(double v) {
  constexpr double kOverflow = 0x1.ffffffp127;
  if (v >= kOverflow) return HUGE_VALF;
  if (v <= -kOverflow) return -HUGE_VALF;
  return static_cast<float>(v);
}

// Text to double as the C runtime's atof and wcstod read it in the "C" locale: leading
// blanks, then the longest number. A 16-bit text is read through its ASCII prefix, since
// no other unit can be part of a number or of the blanks before one.
double ParseDouble8(const string8& text) {
  return std::strtod(text.c_str(), nullptr);
}

double ParseDouble16(const string16& text) {
  uint32_t n = 0;
  while (n < text.size() && text[n] != 0 && text[n] < 0x80) ++n;
  char local[128];
  char* narrow = local;
  if (n >= sizeof local) {
    narrow = static_cast<char*>(SharedAllocate(n + 1, "ParseDouble16", 0, 0, __FILE__, __LINE__));
    if (!narrow) return 0.0;
  }
  for (uint32_t i = 0; i < n; ++i) narrow[i] = static_cast<char>(text[i]);
  narrow[n] = 0;
  double value = std::strtod(narrow, nullptr);
  if (narrow != local) SharedFree(narrow);
  return value;
}

// The source value, read once into the widest form of its kind.
struct Source {
  enum Kind { kBool, kInteger, kReal, kText8, kText16, kObject, kUnsupported } kind;
  uint64_t bits = 0;        // kBool and kInteger: the value widened by its own signedness
  bool isUnsigned = false;  // kInteger
  double real = 0;          // kReal; a float widened exactly
  const string8* text8 = nullptr;
  const string16* text16 = nullptr;
  const unsigned char* data = nullptr;  // the elements, for character runs
  uint32_t count = 0;
};

uint32_t SizeOf(uint16_t type) {
  switch (type) {
    case kTypeBool:
    case kTypeChar8:
    case kTypeInt8:
    case kTypeUint8:
      return 1;
    case kTypeChar16:
    case kTypeInt16:
    case kTypeUint16:
      return 2;
    case kTypeInt32:
    case kTypeUint32:
    case kTypeFloat:
      return 4;
    case kTypeInt64:
    case kTypeUint64:
    case kTypeDouble:
      return 8;
    case kTypeString8:
      return sizeof(string8);
    case kTypeString16:
      return sizeof(string16);
    default:
      return 0;
  }
}

template <typename T>
T Load(const unsigned char* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

Source ReadSource(const unsigned char* p, uint16_t type, uint32_t count) {
  Source s{Source::kUnsupported};
  s.data = p;
  s.count = count;
  switch (type) {
    case kTypeBool:
      s.kind = Source::kBool;
      s.bits = p[0] != 0;
      break;
    case kTypeChar8:
    case kTypeInt8:
      s.kind = Source::kInteger;
      // An empty run of characters has no first one.
      if (count) s.bits = static_cast<uint64_t>(int64_t{Load<int8_t>(p)});
      break;
    case kTypeUint8:
      s.kind = Source::kInteger;
      s.bits = p[0];
      s.isUnsigned = true;
      break;
    case kTypeInt16:
      s.kind = Source::kInteger;
      s.bits = static_cast<uint64_t>(int64_t{Load<int16_t>(p)});
      break;
    case kTypeChar16:
    case kTypeUint16:
      s.kind = Source::kInteger;
      if (count) s.bits = Load<uint16_t>(p);
      s.isUnsigned = true;
      break;
    case kTypeInt32:
      s.kind = Source::kInteger;
      s.bits = static_cast<uint64_t>(int64_t{Load<int32_t>(p)});
      break;
    case kTypeUint32:
      s.kind = Source::kInteger;
      s.bits = Load<uint32_t>(p);
      s.isUnsigned = true;
      break;
    case kTypeInt64:
      s.kind = Source::kInteger;
      s.bits = Load<uint64_t>(p);
      break;
    case kTypeUint64:
      s.kind = Source::kInteger;
      s.bits = Load<uint64_t>(p);
      s.isUnsigned = true;
      break;
    case kTypeFloat:
      s.kind = Source::kReal;
      s.real = Load<float>(p);
      break;
    case kTypeDouble:
      s.kind = Source::kReal;
      s.real = Load<double>(p);
      break;
    case kTypeString8:
      s.kind = Source::kText8;
      s.text8 = std::launder(reinterpret_cast<const string8*>(p));
      break;
    case kTypeString16:
      s.kind = Source::kText16;
      s.text16 = std::launder(reinterpret_cast<const string16*>(p));
      break;
    case kTypeObject:
      s.kind = Source::kObject;
      break;
    default:
      break;
  }
  return s;
}

bool IsSignedInteger(uint16_t type) {
  return type == kTypeInt8 || type == kTypeInt16 || type == kTypeInt32 || type == kTypeInt64;
}

// The integer a numeric or character destination receives, before narrowing.
uint64_t IntegerFor(uint16_t dest, const Source& s) {
  switch (s.kind) {
    case Source::kBool:
    case Source::kInteger:
      return s.bits;
    case Source::kReal:
      if (dest == kTypeUint32 || dest == kTypeInt64 || dest == kTypeUint64)
        return static_cast<uint64_t>(TruncateToInt64(s.real));
      return static_cast<uint64_t>(int64_t{TruncateToInt32(s.real)});
    case Source::kText8: {
      const string8& t = *s.text8;
      if (dest == kTypeChar8) return t.empty() ? 0 : static_cast<uint8_t>(t[0]);
      if (dest == kTypeChar16)
        return t.empty() ? 0 : static_cast<uint16_t>(static_cast<int8_t>(t[0]));
      if (t.empty()) return 0;
      return IsSignedInteger(dest) ? static_cast<uint64_t>(Strtoi64_8(t.c_str(), nullptr, 10))
                                   : Strtoui64_8(t.c_str(), nullptr, 10);
    }
    case Source::kText16: {
      const string16& t = *s.text16;
      if (dest == kTypeChar8) return t.empty() ? 0 : static_cast<uint8_t>(t[0]);
      if (dest == kTypeChar16) return t.empty() ? 0 : t[0];
      if (t.empty()) return 0;
      return IsSignedInteger(dest) ? static_cast<uint64_t>(Strtoi64_16(t.c_str(), nullptr, 10))
                                   : Strtoui64_16(t.c_str(), nullptr, 10);
    }
    default:
      return 0;
  }
}

double RealFor(const Source& s) {
  switch (s.kind) {
    case Source::kBool:
      return s.bits ? 1.0 : 0.0;
    case Source::kInteger:
      return s.isUnsigned ? static_cast<double>(s.bits)
                          : static_cast<double>(static_cast<int64_t>(s.bits));
    case Source::kReal:
      return s.real;
    case Source::kText8:
      return ParseDouble8(*s.text8);
    case Source::kText16:
      return ParseDouble16(*s.text16);
    default:
      return 0.0;
  }
}

float SingleFor(const Source& s) {
  switch (s.kind) {
    case Source::kInteger:  // one rounding from the exact integer, never through double
      return s.isUnsigned ? static_cast<float>(s.bits)
                          : static_cast<float>(static_cast<int64_t>(s.bits));
    case Source::kReal:
      return NarrowToFloat(s.real);
    default:
      return NarrowToFloat(RealFor(s));
  }
}

void StoreInteger(unsigned char* p, uint16_t dest, uint64_t value) {
  switch (SizeOf(dest)) {
    case 1: {
      uint8_t v = static_cast<uint8_t>(value);
      std::memcpy(p, &v, 1);
      break;
    }
    case 2: {
      uint16_t v = static_cast<uint16_t>(value);
      std::memcpy(p, &v, 2);
      break;
    }
    case 4: {
      uint32_t v = static_cast<uint32_t>(value);
      std::memcpy(p, &v, 4);
      break;
    }
    default:
      std::memcpy(p, &value, 8);
      break;
  }
}

// Room for any double in fixed notation with 16 fraction digits: a sign, 309 integer
// digits, the point, 16 digits and the terminator.
constexpr size_t kRealTextSize = 352;

// The text a string8 or string16 destination receives. Returns false when it stays.
template <typename C>
bool TextFor(uint16_t sourceType, const Source& s, BasicString<C>& out) {
  constexpr bool kWide = sizeof(C) == 2;
  switch (s.kind) {
    case Source::kBool: {
      // "T" for true, the one character NUL for false.
      const C unit = s.bits ? C('T') : C(0);
      return out.assign(&unit, 1);
    }
    case Source::kInteger: {
      if (sourceType == kTypeChar8 || sourceType == kTypeChar16) {
        // A run of `count` characters, each unit widened (8-bit ones with their sign) or
        // cut to its low byte.
        for (uint32_t i = 0; i < s.count; ++i) {
          C unit;
          if (sourceType == kTypeChar8)
            unit = static_cast<C>(static_cast<int8_t>(s.data[i]));
          else
            unit = static_cast<C>(Load<uint16_t>(s.data + size_t{i} * 2));
          if (!out.append(unit)) return true;
        }
        return true;
      }
      C digits[72];
      if constexpr (kWide) {
        if (s.isUnsigned)
          U64toa16(s.bits, digits, 10);
        else
          I64toa16(static_cast<int64_t>(s.bits), digits, 10);
      } else {
        if (s.isUnsigned)
          U64toa8(s.bits, digits, 10);
        else
          I64toa8(static_cast<int64_t>(s.bits), digits, 10);
      }
      return out.assign(digits, BasicString<C>::Length(digits));
    }
    case Source::kReal: {
      C digits[kRealTextSize];
      if constexpr (kWide)
        DoubleToText16(s.real, digits, kRealTextSize, 16, false);
      else
        DoubleToText8(s.real, digits, kRealTextSize, 16, false);
      return out.assign(digits, BasicString<C>::Length(digits));
    }
    case Source::kText8:
      if constexpr (kWide) {
        for (char c : *s.text8)
          if (!out.append(static_cast<C>(static_cast<int8_t>(c)))) break;
        return true;
      } else {
        return false;  // same type: unchanged
      }
    case Source::kText16:
      if constexpr (kWide) {
        return false;
      } else {
        for (char16_t u : *s.text16)
          if (!out.append(static_cast<C>(static_cast<uint8_t>(u)))) break;
        return true;
      }
    default:
      return false;
  }
}

// The destination's value before a conversion writes into it: true, zero or the empty
// text.
void InitialValue(Variant& v, uint16_t type) {
  switch (type) {
    case kTypeBool:
      v.Set(true);
      break;
    case kTypeString8:
      v.Set(string8());
      break;
    case kTypeString16:
      v.Set(string16());
      break;
    default: {
      const unsigned char zero[8] = {};
      v.AssignRaw(type, 0, zero, SizeOf(type), 1);
      break;
    }
  }
}

bool IsConvertibleDest(uint16_t type) {
  return type >= kTypeBool && type <= kTypeString16 && type != 4 && type != 15 &&
         type != kTypeBuffer && type != kTypeObject;
}

bool IsReadableSource(uint16_t type) {
  return IsConvertibleDest(type) || type == kTypeObject;
}

bool Convert(Variant& source, uint16_t sourceType, Variant& d) {
  const uint16_t dest = d.Type();
  if (!IsConvertibleDest(dest)) return true;
  auto* p = static_cast<unsigned char*>(d.Data());
  // An inline text that is not constructed holds no string (a fixed text slot whose value
  // was destroyed without kFlagKeepManaged, its storage since cleared): it gets the empty
  // text first, as a destination without storage does.
  const bool noText =
      IsText(dest) && !(d.Flags() & (kFlagConstructed | kFlagHeap | kFlagReference));
  if (!p || noText) {
    Variant initial;
    InitialValue(initial, dest);
    d.Assign(initial);
    p = static_cast<unsigned char*>(d.Data());
    if (!p) return true;
  }
  // A block or reference with less room than one value of the type takes nothing; texts
  // go through the destination's setter and are not written here.
  if ((d.Flags() & (kFlagHeap | kFlagReference)) && !IsText(dest) &&
      uint64_t{d.ElemSize()} * d.CountWord() < SizeOf(dest))
    return true;

  if (sourceType == kTypeNone) {
    if (dest == kTypeBool) *p = 0;
    return true;
  }
  if (!IsReadableSource(sourceType) || (sourceType == kTypeObject && dest != kTypeBool))
    return true;

  // Source data shorter than one value of its type counts as missing; but a run of
  // characters into text is the text, however short, an empty run an empty text.
  const auto* src = static_cast<const unsigned char*>(source.Ptr());
  const uint64_t total = uint64_t{source.ElemSize()} * source.CountWord();
  const bool run = IsText(dest) && (sourceType == kTypeChar8 || sourceType == kTypeChar16);
  if (sourceType != kTypeObject && total < SizeOf(sourceType) && !run) src = nullptr;
  // Text elements too small to be strings are raw bytes: there is no text to read.
  if (IsText(sourceType) && !HoldsStrings(sourceType, source.ElemSize())) src = nullptr;
  if (!src) {
    if (dest == kTypeBool)
      *p = 0;
    else if (!IsText(dest))
      std::memset(p, 0, SizeOf(dest));
    return true;
  }

  // The same numeric or character type: the value's bytes as they are (a NaN keeps its
  // payload).
  if (sourceType == dest && dest != kTypeBool && !IsText(dest)) {
    std::memcpy(p, src, SizeOf(dest));
    return true;
  }

  // Characters of a run: no more than the data holds.
  uint32_t count = source.CountWord();
  const uint32_t unit = sourceType == kTypeChar16 ? 2 : 1;
  if (total / unit < count) count = static_cast<uint32_t>(total / unit);
  const Source s = ReadSource(src, sourceType, count);

  switch (dest) {
    case kTypeBool: {
      bool value = false;
      switch (s.kind) {
        case Source::kBool:
          if (sourceType == kTypeBool) return true;  // same type: unchanged
          value = s.bits != 0;
          break;
        case Source::kInteger:
          value = s.bits != 0;
          break;
        case Source::kReal:
          value = s.real != 0.0;  // NaN is true
          break;
        case Source::kText8:
          value = !s.text8->empty();
          break;
        case Source::kText16:
          value = !s.text16->empty();
          break;
        case Source::kObject:
          value = true;  // the source has a data pointer
          break;
        default:
          return true;
      }
      *p = value ? 1 : 0;
      return true;
    }
    case kTypeFloat: {
      float value = SingleFor(s);
      std::memcpy(p, &value, sizeof value);
      return true;
    }
    case kTypeDouble: {
      double value = RealFor(s);
      std::memcpy(p, &value, sizeof value);
      return true;
    }
    case kTypeString8: {
      string8 text;
      if (TextFor(sourceType, s, text)) d.Set(text);
      return true;
    }
    case kTypeString16: {
      string16 text;
      if (TextFor(sourceType, s, text)) d.Set(text);
      return true;
    }
    default:
      StoreInteger(p, dest, IntegerFor(dest, s));
      return true;
  }
}

}  // namespace

bool DefaultConverter(int32_t operation, Variant* subject, Variant** args, int32_t argCount,
                      Variant** outputs, int32_t outputCount) {
  switch (operation) {
    case kOpDestroy:
      if (subject) Destroy(*subject);
      return true;
    case kOpConstruct:
      if (!subject || !args || argCount < 3 || !args[0] || !args[1] || !args[2]) return true;
      return Construct(*subject, args);
    case kOpConvert:
      if (!subject || !args || argCount < 1 || !args[0] || !outputs || outputCount < 1 ||
          !outputs[0])
        return true;
      return Convert(*subject, WordArg(args[0]), *outputs[0]);
    default:
      return false;
  }
}

}  // namespace Qo
