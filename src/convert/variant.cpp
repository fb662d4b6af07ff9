// The Variant operations that go through the converter registry.
#include "convert/variant.h"

namespace Qo {

bool Variant::AssignRaw(uint32_t type, uint32_t flags, const void* data, uint32_t elemSize,
                        uint32_t count) {
  // Storing over a held value would lose it (and with it a heap block or a reference).
  if (mFlags & kFlagConstructed) Reset(false);
  std::memset(mStorage, 0, sizeof mStorage);
  // Only the owner fixes a type: the caller's flags neither set nor clear the bit.
  uint16_t f = static_cast<uint16_t>(flags & ~uint32_t{kFlagFixedType});
  bool convert = false;
  if (mFlags & kFlagFixedType) {
    f |= kFlagFixedType;
    convert = type != mType;
  }
  if (!convert && !(f & kFlagManaged)) {
    if (f & kFlagReference) {
      SetPtr(const_cast<void*>(data));
      SetElemSize(elemSize);
      SetCountWord(count);
      mType = static_cast<uint16_t>(type);
      mFlags = f;
      return true;
    }
    const uint64_t total = uint64_t{elemSize} * count;
    if (!(f & kFlagHeap) && total <= kInlineSize) {
      if (data && total) std::memcpy(mStorage, data, static_cast<size_t>(total));
      mType = static_cast<uint16_t>(type);
      mFlags = f;
      return true;
    }
    f |= kFlagHeap;
  }
  f |= kFlagManaged;

  Variant typeArg;
  typeArg.Set(static_cast<uint16_t>(type));
  Variant flagsArg;
  flagsArg.Set(f);
  Variant buffer;  // what the fast path of AssignRaw makes of a buffer reference
  buffer.SetPtr(const_cast<void*>(data));
  buffer.SetElemSize(elemSize);
  buffer.SetCountWord(count);
  buffer.mType = kTypeBuffer;
  buffer.mFlags = kFlagReference;
  Variant* args[3] = {&buffer, &typeArg, &flagsArg};
  return InvokeConverter(kOpConstruct, this, args, 3, nullptr, 0);
  // The temporaries' destructors destroy whatever a converter constructed in them.
}

template <typename T>
void Variant::SetPlainSlow(T value, uint16_t type) {
  if (mFlags & kFlagConstructed) Reset(true);
  if ((mFlags & kFlagFixedType) && mType != type) {
    AssignRaw(type, 0, &value, sizeof value, 1);
    return;
  }
  StoreInline(value);
  mFlags &= kFlagFixedType;
  mType = type;
}

template void Variant::SetPlainSlow(uint8_t, uint16_t);
template void Variant::SetPlainSlow(char, uint16_t);
template void Variant::SetPlainSlow(char16_t, uint16_t);
template void Variant::SetPlainSlow(int8_t, uint16_t);
template void Variant::SetPlainSlow(int16_t, uint16_t);
template void Variant::SetPlainSlow(uint16_t, uint16_t);
template void Variant::SetPlainSlow(int32_t, uint16_t);
template void Variant::SetPlainSlow(uint32_t, uint16_t);
template void Variant::SetPlainSlow(int64_t, uint16_t);
template void Variant::SetPlainSlow(uint64_t, uint16_t);
template void Variant::SetPlainSlow(float, uint16_t);
template void Variant::SetPlainSlow(double, uint16_t);

template <typename S>
void Variant::SetStringSlow(const S& value, uint16_t type) {
  // The text may be the one this Variant holds, which the reset below destroys.
  if (reinterpret_cast<const unsigned char*>(&value) >= mStorage &&
      reinterpret_cast<const unsigned char*>(&value) < mStorage + sizeof mStorage) {
    S copy(value);
    SetStringSlow(copy, type);
    return;
  }
  if (mFlags & kFlagConstructed) Reset(true);
  AssignRaw(type, kFlagKeepManaged | kFlagManaged, &value, sizeof(S), 1);
}

template void Variant::SetStringSlow(const string8&, uint16_t);
template void Variant::SetStringSlow(const string16&, uint16_t);

void Variant::AssignSlow(const Variant& source) {
  if (&source == this) return;
  if (mFlags & kFlagConstructed) Reset(true);
  if (!(source.mFlags & kFlagManaged) && (!(mFlags & kFlagFixedType) || mType == source.mType)) {
    std::memcpy(mStorage, source.mStorage, sizeof mStorage);
    mType = source.mType;
    mFlags = static_cast<uint16_t>((source.mFlags & ~kFlagFixedType) | (mFlags & kFlagFixedType));
    return;
  }
  if (!(source.mFlags & (kFlagHeap | kFlagReference)))
    AssignRaw(source.mType, source.mFlags, source.mStorage, kInlineSize, 1);
  else
    AssignRaw(source.mType, source.mFlags, source.Ptr(), source.ElemSize(), source.CountWord());
}

void Variant::FixType(uint16_t type) {
  if (mFlags & kFlagConstructed) InvokeConverter(kOpDestroy, this, nullptr, 0, nullptr, 0);
  std::memset(mStorage, 0, sizeof mStorage);
  mType = type;
  mFlags = kFlagFixedType;
  if (type == kTypeString8 || type == kTypeString16) {
    // A text slot always holds a constructed string, so that its storage is never read
    // as a string that is not there.
    mFlags |= kFlagKeepManaged | kFlagManaged;
    AssignRaw(type, kFlagKeepManaged | kFlagManaged, nullptr,
              type == kTypeString8 ? sizeof(string8) : sizeof(string16), 1);
  }
}

}  // namespace Qo
