// The Variant operations that go through the converter registry.
#include "convert/variant.h"

namespace Qo {

namespace {

bool Overlaps(const unsigned char* data, uint64_t size, const void* begin, uint64_t length) {
  const uint64_t at = reinterpret_cast<uintptr_t>(data);
  const uint64_t from = reinterpret_cast<uintptr_t>(begin);
  return length != 0 && at < from + length && from < at + size;
}

// The units a text owns, its terminator included; the shared empty buffer is no one's.
template <typename S>
bool OverlapsText(const unsigned char* data, uint64_t size, const void* text) {
  const S& s = *std::launder(static_cast<const S*>(text));
  return s.capacity() != 0 &&
         Overlaps(data, size, s.data(), (uint64_t{s.capacity()} + 1) * sizeof(*s.data()));
}

}  // namespace

bool Variant::Covers(const void* data, uint64_t size) const {
  if (!data || size == 0) return false;
  const auto* at = static_cast<const unsigned char*>(data);
  if (Overlaps(at, size, mStorage, sizeof mStorage)) return true;
  if (!(mFlags & kFlagConstructed) || (mFlags & kFlagReference)) return false;
  auto text = [&](const void* s) {
    return mType == kTypeString8 ? OverlapsText<string8>(at, size, s)
                                 : OverlapsText<string16>(at, size, s);
  };
  if (!(mFlags & kFlagHeap)) return IsText(mType) && text(mStorage);
  const auto* block = static_cast<const unsigned char*>(Ptr());
  const uint32_t elemSize = ElemSize();
  const uint32_t count = CountWord();
  if (!block) return false;
  if (Overlaps(at, size, block, uint64_t{elemSize} * count)) return true;
  const uint32_t textSize = mType == kTypeString8 ? sizeof(string8) : sizeof(string16);
  if (!IsText(mType) || elemSize < textSize) return false;
  for (uint32_t i = 0; i < count; ++i)
    if (text(block + size_t{i} * elemSize)) return true;
  return false;
}

bool Variant::AssignRaw(uint32_t type, uint32_t flags, const void* data, uint32_t elemSize,
                        uint32_t count) {
  // Bytes typed as text would be read as a string object, their first word followed as
  // its characters.
  if (IsText(type) && !(flags & kFlagManaged)) return false;
  const bool convert = (mFlags & kFlagFixedType) && type != mType;
  // The source may be part of the value the reset below destroys, or of the storage it
  // clears: take a copy of it first. A reference only keeps the address.
  if ((convert || !(flags & kFlagReference)) && Covers(data, uint64_t{elemSize} * count)) {
    Variant copy;
    copy.AssignRaw(type, flags & ~uint32_t{kFlagFixedType | kFlagReference}, data, elemSize, count);
    const void* copied = (copy.mFlags & (kFlagHeap | kFlagReference)) ? copy.Ptr() : copy.mStorage;
    return AssignRaw(type, flags, copied, elemSize, count);
  }
  // Storing over a held value would lose it (and with it a heap block or a reference).
  if (mFlags & kFlagConstructed) Reset(false);
  std::memset(mStorage, 0, sizeof mStorage);
  // Only the owner fixes a type: the caller's flags neither set nor clear the bit.
  uint16_t f = static_cast<uint16_t>(flags & ~uint32_t{kFlagFixedType});
  if (mFlags & kFlagFixedType) f |= kFlagFixedType;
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

template <typename S>
void Variant::SetStringSlow(const S& value, uint16_t type) {
  // The text may be part of the value this Variant holds (that value, or an element of a
  // held array), which the reset below destroys.
  if (Covers(&value, sizeof value)) {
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
  // A text slot reset without kFlagKeepManaged is left holding the empty text: it
  // converts as that, and its bytes are never read as a string object.
  if (IsText(source.mType) && !(source.mFlags & (kFlagManaged | kFlagHeap | kFlagReference))) {
    const auto assignEmpty = [&](const auto& empty) {
      AssignRaw(source.mType, source.mFlags | kFlagManaged, &empty, sizeof empty, 1);
    };
    source.mType == kTypeString8 ? assignEmpty(string8()) : assignEmpty(string16());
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
