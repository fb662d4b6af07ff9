// string8 and string16: growable, zero-terminated strings of 8-bit and 16-bit units.
//
// The layout is a pointer, a length and a capacity (12 bytes on 32-bit targets). A
// string without storage points at one shared static empty buffer and has capacity 0,
// so an empty string owns no memory and is never written through. Storage comes from
// SharedAllocate. Operations that may allocate return false when memory could not be
// had and leave the string as it was.
#pragma once

#include <cstdint>
#include <cstring>

#include "memory/shared_alloc.h"

namespace Qo {

template <typename CharT>
class BasicString {
 public:
  using value_type = CharT;
  static constexpr uint32_t npos = 0xFFFFFFFFu;

  BasicString() noexcept = default;
  BasicString(const CharT* text) { assign(text, Length(text)); }  // NOLINT: implicit by design
  BasicString(const CharT* text, uint32_t length) { assign(text, length); }
  BasicString(const BasicString& other) { assign(other.mData, other.mLength); }
  BasicString(BasicString&& other) noexcept
      : mData(other.mData), mLength(other.mLength), mCapacity(other.mCapacity) {
    other.Reset();
  }
  ~BasicString() { Release(); }

  BasicString& operator=(const BasicString& other) {
    if (this != &other) assign(other.mData, other.mLength);
    return *this;
  }
  BasicString& operator=(BasicString&& other) noexcept {
    if (this != &other) {
      Release();
      mData = other.mData;
      mLength = other.mLength;
      mCapacity = other.mCapacity;
      other.Reset();
    }
    return *this;
  }
  BasicString& operator=(const CharT* text) {
    assign(text, Length(text));
    return *this;
  }

  const CharT* data() const { return mData; }
  // Writable access to the units; the shared empty buffer has no units to write.
  CharT* data() { return mData; }
  const CharT* c_str() const { return mData; }
  uint32_t size() const { return mLength; }
  uint32_t length() const { return mLength; }
  uint32_t capacity() const { return mCapacity; }
  bool empty() const { return mLength == 0; }

  CharT& operator[](uint32_t i) { return mData[i]; }
  const CharT& operator[](uint32_t i) const { return mData[i]; }
  CharT* begin() { return mData; }
  CharT* end() { return mData + mLength; }
  const CharT* begin() const { return mData; }
  const CharT* end() const { return mData + mLength; }
  CharT front() const { return mData[0]; }
  CharT back() const { return mData[mLength - 1]; }

  void clear() {
    if (mCapacity) {
      mLength = 0;
      mData[0] = 0;
    }
  }

  // Makes room for `capacity` units plus the terminator.
  bool reserve(uint32_t capacity) {
    if (capacity <= mCapacity) return true;
    if (capacity >= kMaxUnits) return false;
    auto* storage = static_cast<CharT*>(SharedAllocate((capacity + 1) * sizeof(CharT), "string",
                                                       0, 0, __FILE__, __LINE__));
    if (!storage) return false;
    std::memcpy(storage, mData, (mLength + 1) * sizeof(CharT));
    uint32_t length = mLength;  // Release forgets it
    Release();
    mData = storage;
    mLength = length;
    mCapacity = capacity;
    return true;
  }

  bool resize(uint32_t length, CharT fill = CharT()) {
    if (length > mLength) {
      if (!Grow(length)) return false;
      for (uint32_t i = mLength; i < length; ++i) mData[i] = fill;
    } else if (mCapacity == 0) {
      return true;  // empty and staying empty
    }
    mLength = length;
    mData[mLength] = 0;
    return true;
  }

  bool assign(const CharT* text, uint32_t length) {
    if (length == 0) {
      clear();
      return true;
    }
    if (text >= mData && text < mData + mLength) {  // assigning a part of itself
      BasicString copy(text, length);
      *this = static_cast<BasicString&&>(copy);
      return mLength == length;
    }
    if (length > mCapacity && !reserve(length)) return false;
    std::memmove(mData, text, length * sizeof(CharT));
    mLength = length;
    mData[mLength] = 0;
    return true;
  }

  bool append(const CharT* text, uint32_t length) { return insert(mLength, text, length); }
  bool append(const CharT* text) { return append(text, Length(text)); }
  bool append(const BasicString& text) { return append(text.mData, text.mLength); }
  bool append(CharT unit) { return append(&unit, 1); }
  bool push_back(CharT unit) { return append(&unit, 1); }

  // Inserts `count` units before position `pos` (clamped to the length).
  bool insert(uint32_t pos, const CharT* text, uint32_t count) {
    if (count == 0) return true;
    if (pos > mLength) pos = mLength;
    if (count >= kMaxUnits - mLength) return false;
    if (text >= mData && text < mData + mCapacity + 1) {  // inserting a part of itself
      BasicString copy(text, count);
      return copy.mLength == count && insert(pos, copy.mData, count);
    }
    if (!Grow(mLength + count)) return false;
    std::memmove(mData + pos + count, mData + pos, (mLength - pos + 1) * sizeof(CharT));
    std::memcpy(mData + pos, text, count * sizeof(CharT));
    mLength += count;
    return true;
  }

  void erase(uint32_t pos, uint32_t count = npos) {
    if (pos >= mLength) return;
    if (count > mLength - pos) count = mLength - pos;
    std::memmove(mData + pos, mData + pos + count, (mLength - pos - count + 1) * sizeof(CharT));
    mLength -= count;
  }
  void pop_back() {
    if (mLength) mData[--mLength] = 0;
  }

  bool operator==(const BasicString& other) const {
    return mLength == other.mLength && std::memcmp(mData, other.mData, mLength * sizeof(CharT)) == 0;
  }
  bool operator==(const CharT* text) const {
    uint32_t n = Length(text);
    return n == mLength && std::memcmp(mData, text, n * sizeof(CharT)) == 0;
  }

  static uint32_t Length(const CharT* text) {
    uint32_t n = 0;
    if (text)
      while (text[n]) ++n;
    return n;
  }

 private:
  static constexpr uint32_t kMaxUnits = 0x3FFFFFF0u / sizeof(CharT);
  static inline const CharT kEmpty[1] = {};

  bool Grow(uint32_t needed) {
    if (needed <= mCapacity) return true;
    uint32_t grown = mCapacity + mCapacity / 2;
    if (grown < 7) grown = 7;
    return reserve(needed > grown ? needed : grown) || reserve(needed);
  }
  void Release() {
    if (mCapacity) SharedFree(mData);
    Reset();
  }
  void Reset() {
    mData = const_cast<CharT*>(kEmpty);
    mLength = 0;
    mCapacity = 0;
  }

  CharT* mData = const_cast<CharT*>(kEmpty);
  uint32_t mLength = 0;
  uint32_t mCapacity = 0;
};

using string8 = BasicString<char>;
using string16 = BasicString<char16_t>;

static_assert(sizeof(void*) != 4 || sizeof(string16) == 12, "a string is pointer, length, capacity");

}  // namespace Qo
