// Variant: a tagged value of 16 bytes of storage, 16-bit flags and a 16-bit type id.
//
// A value of up to 16 bytes lives in the storage itself; a larger one lives in a block
// from the shared heap (kFlagHeap), and a value the Variant does not own is referred to
// (kFlagReference). Then the storage holds three words: ptr, elemSize and count. Strings
// are kept as their string8/string16 object.
//
// Plain values are stored by a byte copy. Everything else (strings, heap blocks, counted
// objects, and converting into a fixed type) goes through the converter registry. A
// Variant whose owner set kFlagFixedType keeps its type: a value of another type is
// converted into it.
//
// Separately built modules read and write Variants, so the layout below is fixed: 20
// bytes on 32-bit targets, storage at 0, flags at 16, type at 18.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "convert/converter_registry.h"
#include "convert/default_converter.h"
#include "convert/variant_types.h"
#include "memory/shared_string.h"

namespace Qo {

class Variant {
 public:
  static constexpr uint32_t kInlineSize = 16;

  Variant() noexcept = default;
  explicit Variant(bool value) { Set(value); }
  explicit Variant(char value) { Set(value); }
  explicit Variant(char16_t value) { Set(value); }
  explicit Variant(int8_t value) { Set(value); }
  explicit Variant(uint8_t value) { Set(value); }
  explicit Variant(int16_t value) { Set(value); }
  explicit Variant(uint16_t value) { Set(value); }
  explicit Variant(int32_t value) { Set(value); }
  explicit Variant(uint32_t value) { Set(value); }
  explicit Variant(int64_t value) { Set(value); }
  explicit Variant(uint64_t value) { Set(value); }
  explicit Variant(float value) { SetPlain(__builtin_bit_cast(uint32_t, value), kTypeFloat); }
  explicit Variant(double value) { SetPlain(__builtin_bit_cast(uint64_t, value), kTypeDouble); }
  explicit Variant(const string8& value) { Set(value); }
  explicit Variant(const string16& value) { Set(value); }
  Variant(const Variant& other) { Assign(other); }
  Variant& operator=(const Variant& other) {
    Assign(other);
    return *this;
  }
  ~Variant() {
    if (mFlags & kFlagConstructed) InvokeConverter(kOpDestroy, this, nullptr, 0, nullptr, 0);
  }

  uint16_t Type() const { return mType; }
  uint16_t Flags() const { return mFlags; }

  // The value: `ptr` for heap and reference values, else the storage; null for `none`.
  void* Data() {
    if (mFlags & (kFlagHeap | kFlagReference)) return Ptr();
    return mType != kTypeNone ? mStorage : nullptr;
  }
  const void* Data() const { return const_cast<Variant*>(this)->Data(); }
  // Elements: `count` for heap and reference values, else 1 (0 for `none`).
  uint32_t Count() const {
    if (mFlags & (kFlagHeap | kFlagReference)) return CountWord();
    return mType != kTypeNone ? 1 : 0;
  }

  // Destroys a constructed value; with `clear`, a Variant whose type is not fixed
  // becomes all zero (type `none`, no flags).
  void Reset(bool clear = true) {
    if (mFlags & kFlagConstructed) InvokeConverter(kOpDestroy, this, nullptr, 0, nullptr, 0);
    if (clear && !(mFlags & kFlagFixedType)) {
      std::memset(mStorage, 0, sizeof mStorage);
      mFlags = 0;
      mType = kTypeNone;
    }
  }

  // Typed setters: a plain value replaces the old one, or is converted when the type is
  // fixed to another.
  void Set(bool value) { SetPlain(static_cast<uint8_t>(value ? 1 : 0), kTypeBool); }
  void Set(char value) { SetPlain(value, kTypeChar8); }
  void Set(char16_t value) { SetPlain(value, kTypeChar16); }
  void Set(int8_t value) { SetPlain(value, kTypeInt8); }
  void Set(uint8_t value) { SetPlain(value, kTypeUint8); }
  void Set(int16_t value) { SetPlain(value, kTypeInt16); }
  void Set(uint16_t value) { SetPlain(value, kTypeUint16); }
  void Set(int32_t value) { SetPlain(value, kTypeInt32); }
  void Set(uint32_t value) { SetPlain(value, kTypeUint32); }
  void Set(int64_t value) { SetPlain(value, kTypeInt64); }
  void Set(uint64_t value) { SetPlain(value, kTypeUint64); }
  // Floating-point values go on by their bits, never as an argument of their own type:
  // unoptimised i686 code moves those through the x87, which quiets a signalling NaN.
  void Set(float value) { SetPlain(__builtin_bit_cast(uint32_t, value), kTypeFloat); }
  void Set(double value) { SetPlain(__builtin_bit_cast(uint64_t, value), kTypeDouble); }
  // The Variant keeps its own copy of the text.
  void Set(const string8& value) { SetString(value, kTypeString8); }
  void Set(const string16& value) { SetString(value, kTypeString16); }

  // Takes the source's value: plain values and references by a byte copy (a reference
  // is then shared), the rest through the registry. The fixed-type bit stays this
  // Variant's own.
  void Assign(const Variant& source) {
    // The common case in one test: nothing to destroy here, no fixed type, a plain source.
    if (!((mFlags & (kFlagConstructed | kFlagFixedType)) | (source.mFlags & kFlagManaged)) &&
        &source != this) {
      std::memcpy(mStorage, source.mStorage, sizeof mStorage);
      mType = source.mType;
      mFlags = static_cast<uint16_t>(source.mFlags & ~kFlagFixedType);
      return;
    }
    AssignSlow(source);
  }

  // Stores `count` elements of `elemSize` bytes from `data` as a value of `type`.
  // `flags` (low 16 bits) may ask for kFlagManaged, kFlagHeap or kFlagReference. Texts
  // come only as string objects, which kFlagManaged says they are: a text type without
  // it is refused (false, nothing changed). A held value is destroyed first; the data
  // may lie inside it. Returns the converter's result; true for a plain store.
  bool AssignRaw(uint32_t type, uint32_t flags, const void* data, uint32_t elemSize,
                 uint32_t count);

  // For the owner of a typed slot: destroys the value and fixes the type, holding that
  // type's empty value (zero, or the empty text). UnfixType gives the type free again
  // and keeps the value.
  void FixType(uint16_t type);
  void UnfixType() { mFlags = static_cast<uint16_t>(mFlags & ~kFlagFixedType); }

  // Raw access for converters: the storage, its three words, the flags and the type.
  unsigned char* Storage() { return mStorage; }
  const unsigned char* Storage() const { return mStorage; }
  void* Ptr() const { return LoadWord<void*>(0); }
  uint32_t ElemSize() const { return LoadWord<uint32_t>(sizeof(void*)); }
  uint32_t CountWord() const { return LoadWord<uint32_t>(sizeof(void*) + 4); }
  void SetPtr(void* ptr) { StoreWord(0, ptr); }
  void SetElemSize(uint32_t size) { StoreWord(sizeof(void*), size); }
  void SetCountWord(uint32_t count) { StoreWord(sizeof(void*) + 4, count); }
  void SetFlags(uint16_t flags) { mFlags = flags; }
  void SetType(uint16_t type) { mType = type; }

 private:
  friend struct VariantLayout;

  template <typename T>
  void SetPlain(T value, uint16_t type) {
    // Neither a value to destroy nor a fixed type: a store of the value, its type and no
    // flags. The rest is out of line, so that this stays a handful of stores.
    if (mFlags & (kFlagConstructed | kFlagFixedType)) return SetPlainSlow(value, type);
    StoreInline(value);
    mFlags = 0;
    mType = type;
  }
  // The value at the start of the zeroed storage.
  template <typename T>
  void StoreInline(T value) {
    static_assert(sizeof(T) <= 8 && std::is_integral_v<T>);
    // Two whole words rather than a zero fill and a store over it.
    uint64_t low = 0;
    std::memcpy(&low, &value, sizeof value);
    const uint64_t high = 0;
    std::memcpy(mStorage, &low, 8);
    std::memcpy(mStorage + 8, &high, 8);
  }
  template <typename T>
  void SetPlainSlow(T value, uint16_t type);

  template <typename S>
  void SetString(const S& value, uint16_t type) {
    // Re-setting a held string is an assignment into the same string object (no free,
    // and no allocation while the text fits) when the converters the reset and the new
    // construction would call are the default ones: destroy for the text type, construct
    // for the type left after the reset (the text type when fixed, else none).
    if (mType == type &&
        (mFlags & (kFlagConstructed | kFlagHeap | kFlagReference)) == kFlagConstructed &&
        gConverterTable[kOpDestroy * kConverterTableSide + type] == &DefaultConverter &&
        gConverterTable[kOpConstruct * kConverterTableSide +
                        ((mFlags & kFlagFixedType) ? type : uint16_t{kTypeNone})] ==
            &DefaultConverter &&
        std::launder(reinterpret_cast<S*>(mStorage))->assign(value.data(), value.size())) {
      mFlags = static_cast<uint16_t>((mFlags & kFlagFixedType) | kFlagKeepManaged | kFlagManaged |
                                     kFlagConstructed);
      return;
    }
    SetStringSlow(value, type);
  }
  template <typename S>
  void SetStringSlow(const S& value, uint16_t type);
  void AssignSlow(const Variant& source);
  // Whether replacing the value frees or clears any of the `size` bytes at `data`: the
  // storage, a held block, the characters of a held text.
  bool Covers(const void* data, uint64_t size) const;

  template <typename T>
  T LoadWord(size_t offset) const {
    T word;
    std::memcpy(&word, mStorage + offset, sizeof word);
    return word;
  }
  template <typename T>
  void StoreWord(size_t offset, T word) {
    std::memcpy(mStorage + offset, &word, sizeof word);
  }

  alignas(void*) unsigned char mStorage[kInlineSize] = {};
  uint16_t mFlags = 0;
  uint16_t mType = kTypeNone;
};

// The layout other modules are built to.
struct VariantLayout {
  static_assert(offsetof(Variant, mStorage) == 0);
  static_assert(offsetof(Variant, mFlags) == 16);
  static_assert(offsetof(Variant, mType) == 18);
#if UINTPTR_MAX == 0xFFFFFFFFu
  static_assert(sizeof(Variant) == 20);
#endif
  static_assert(sizeof(string8) <= Variant::kInlineSize &&
                sizeof(string16) <= Variant::kInlineSize);
};

}  // namespace Qo
