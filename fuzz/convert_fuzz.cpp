// Reads the input as a program of Variant operations over four Variants: typed setters,
// texts of random content, assignments between them, raw data of random size and kind,
// resets, fixing and freeing types. Checks after every step that each Variant's flags
// fit together and that plain values read back; at the end every Variant is reset and
// the shared heap must hold exactly what it held before, every object reference given
// back. The sanitizers catch the rest (double frees, reads outside a block or after its
// free): the shared heap tells them what it hands out and holds freed blocks back.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "../tests/convert/heap_usage.h"
#include "convert/variant.h"
#include "fuzz_check.h"

namespace {

using namespace Qo;

struct Counted : CountedObject {
  int references = 1;
  void AddReference() override { ++references; }
  void DropReference() override { --references; }
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : mData(data), mSize(size) {}
  bool More() const { return mPos < mSize; }
  uint8_t Byte() { return mPos < mSize ? mData[mPos++] : 0; }
  template <typename T>
  T Value() {
    T value{};
    unsigned char bytes[sizeof(T)];
    for (unsigned char& b : bytes) b = Byte();
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }

 private:
  const uint8_t* mData;
  size_t mSize;
  size_t mPos = 0;
};

const uint16_t kTypes[] = {
    kTypeBool,     kTypeChar8,  kTypeChar16, kTypeInt8,   kTypeUint8, kTypeInt16,  kTypeUint16,
    kTypeInt32,    kTypeUint32, kTypeInt64,  kTypeUint64, kTypeFloat, kTypeDouble, kTypeString8,
    kTypeString16, kTypeNone,   kTypeBuffer, kTypeObject, 4,          15,          kTypeVector2};
constexpr size_t kTypeCount = sizeof kTypes / sizeof kTypes[0];

struct Slot {
  Variant value;
  bool fixed = false;
  uint16_t fixedType = 0;
};

struct World {
  Slot slots[4];
  Counted objects[3];
  CountedObject* objectPointers[6];
  string8 texts8[4];
  string16 texts16[4];
  unsigned char bytes[64 + 24 * 24];
};

bool IsText(uint16_t type) {
  return type == kTypeString8 || type == kTypeString16;
}

void CheckConsistent(const Slot& slot) {
  const Variant& v = slot.value;
  const uint16_t f = v.Flags();
  CHECK(((f & kFlagFixedType) != 0) == slot.fixed);
  if (slot.fixed) CHECK(v.Type() == slot.fixedType);
  // The reference flag wins: a reference may carry kFlagHeap too (a managed one over 16
  // bytes), and still owns nothing but an object's count.
  const bool reference = (f & kFlagReference) != 0;
  const bool block = (f & kFlagHeap) && !reference;
  if (block) CHECK((f & kFlagConstructed) && (f & kFlagManaged) && v.Ptr());
  const bool inlineValue = !(f & (kFlagHeap | kFlagReference));
  if (f & kFlagConstructed)
    CHECK(block || (inlineValue && IsText(v.Type())) ||
          (reference && v.Type() == kTypeObject && v.Ptr()));
  if (inlineValue && IsText(v.Type())) {
    // Setters build texts as managed and keep-managed (raw assignments may ask for
    // less). A text whose value was destroyed (a fixed slot reset, or one freed since)
    // reads as the empty text.
    if (!(f & kFlagConstructed)) {
      const auto* s = static_cast<const string8*>(v.Data());
      CHECK(s->size() == 0 && s->capacity() == 0);
    }
    // The storage always holds a string that can be read.
    if (v.Type() == kTypeString8) {
      const auto* s = static_cast<const string8*>(v.Data());
      CHECK(s->c_str()[s->size()] == 0 && (s->capacity() == 0 || s->size() <= s->capacity()));
    } else {
      const auto* s = static_cast<const string16*>(v.Data());
      CHECK(s->c_str()[s->size()] == 0 && (s->capacity() == 0 || s->size() <= s->capacity()));
    }
  }
  if (!(f & (kFlagHeap | kFlagReference))) CHECK(v.Count() == (v.Type() != kTypeNone ? 1u : 0u));
}

// Raw data of a random kind: plain bytes for plain types, string objects for texts,
// object pointers (or one object, by reference) for objects.
void AssignRandomRaw(World& w, Variant& v, Reader& in) {
  const uint16_t type = kTypes[in.Byte() % kTypeCount];
  const uint8_t mode = in.Byte();
  uint32_t flags = 0;
  if (mode & 1) flags |= kFlagManaged;
  if (mode & 2) flags |= kFlagHeap;
  // A reference, marked as a block as well when the caller says so (as other modules do).
  if (mode & 4) flags = (flags & ~kFlagHeap) | kFlagReference | ((mode & 0x80) ? kFlagHeap : 0);
  if (mode & 8) flags |= kFlagKeepManaged;
  const bool noData = (mode & 0x30) == 0x30;
  uint32_t elemSize = in.Byte() % 24;
  uint32_t count = in.Byte() % 24;
  const void* data = noData ? nullptr : w.bytes + in.Byte() % 64;
  if (type == kTypeString8 || type == kTypeString16) {
    elemSize = type == kTypeString8 ? sizeof(string8) : sizeof(string16);
    count %= 5;
    flags |= kFlagManaged;  // texts are always built, never byte-copied
    if (!noData)
      data = type == kTypeString8 ? static_cast<const void*>(w.texts8 + (4 - count))
                                  : static_cast<const void*>(w.texts16 + (4 - count));
  } else if (type == kTypeObject) {
    flags |= kFlagManaged;
    if (flags & kFlagReference) {
      if (mode & 0x40) {
        flags |= kFlagIndirect;
        data = noData ? nullptr : w.objectPointers + in.Byte() % 6;
      } else {
        data = noData ? nullptr : static_cast<CountedObject*>(&w.objects[in.Byte() % 3]);
      }
      // Described as up to six pointers: over 16 bytes the reference is a block too.
      elemSize = sizeof(void*);
      count = 1 + count % 6;
    } else {
      elemSize = sizeof(void*);
      count %= 7;
      if (!noData) data = w.objectPointers + (6 - count);
    }
  }
  v.Reset();
  v.AssignRaw(type, flags, data, elemSize, count);
}

void Step(World& w, Reader& in) {
  const uint8_t op = in.Byte();
  Slot& slot = w.slots[(op >> 4) & 3];
  Variant& v = slot.value;
  Variant& other = w.slots[(op >> 6) & 3].value;
  const bool plain = !slot.fixed;
  switch (op & 15) {
    case 0: {
      const int32_t x = in.Value<int32_t>();
      v.Set(x);
      if (plain)
        CHECK(v.Type() == kTypeInt32 && v.Flags() == 0 && v.Count() == 1 &&
              std::memcmp(v.Data(), &x, 4) == 0);
      break;
    }
    case 1:
      switch (in.Byte() % 13) {
        case 0:
          v.Set(in.Byte() % 2 == 0);
          break;
        case 1:
          v.Set(in.Value<char>());
          break;
        case 2:
          v.Set(in.Value<char16_t>());
          break;
        case 3:
          v.Set(in.Value<int8_t>());
          break;
        case 4:
          v.Set(in.Value<uint8_t>());
          break;
        case 5:
          v.Set(in.Value<int16_t>());
          break;
        case 6:
          v.Set(in.Value<uint16_t>());
          break;
        case 7:
          v.Set(in.Value<uint32_t>());
          break;
        case 8:
          v.Set(in.Value<int64_t>());
          break;
        case 9:
          v.Set(in.Value<uint64_t>());
          break;
        case 10:
          v.Set(in.Value<float>());
          break;
        case 11:
          v.Set(in.Value<double>());
          break;
        default:
          v.Set(in.Value<int32_t>());
          break;
      }
      if (plain) CHECK(v.Flags() == 0);
      break;
    case 2: {
      char text[64];
      const uint32_t n = in.Byte() % 64;
      for (uint32_t i = 0; i < n; ++i) text[i] = static_cast<char>(in.Byte());
      string8 s(text, n);
      v.Set(s);
      if (plain && s.size() == n) {
        const auto* held = static_cast<const string8*>(v.Data());
        CHECK(v.Type() == kTypeString8 && v.Flags() == 0x0D && *held == s &&
              (n == 0 || held->data() != s.data()));
      }
      break;
    }
    case 3: {
      char16_t text[32];
      const uint32_t n = in.Byte() % 32;
      for (uint32_t i = 0; i < n; ++i) text[i] = in.Value<char16_t>();
      string16 s(text, n);
      v.Set(s);
      if (plain && s.size() == n)
        CHECK(v.Flags() == 0x0D && *static_cast<const string16*>(v.Data()) == s);
      break;
    }
    case 4:
      v.Assign(other);
      if (plain && &v != &other && !(other.Flags() & kFlagManaged))
        CHECK(v.Type() == other.Type() && std::memcmp(v.Storage(), other.Storage(), 16) == 0);
      break;
    case 5:
      AssignRandomRaw(w, v, in);
      break;
    case 6: {
      const bool clear = in.Byte() & 1;
      v.Reset(clear);
      if (clear && plain) CHECK(v.Flags() == 0 && v.Type() == kTypeNone);
      CHECK(!(v.Flags() & kFlagConstructed));
      break;
    }
    case 7: {
      const uint16_t type = kTypes[in.Byte() % kTypeCount];
      v.FixType(type);
      slot.fixed = true;
      slot.fixedType = type;
      break;
    }
    case 8:
      v.UnfixType();
      slot.fixed = false;
      break;
    case 9: {
      Variant copy(other);
      v = copy;
      break;
    }
    case 10: {
      // A text of digits and signs, the kind a typed slot is most often given.
      static const char kChars[] = " +-0123456789.eEx";
      string8 narrow;
      string16 wide;
      for (uint32_t n = in.Byte() % 24; n > 0; --n) {
        const char c = kChars[in.Byte() % (sizeof kChars - 1)];
        narrow.append(c);
        wide.append(static_cast<char16_t>(c));
      }
      if (in.Byte() & 1)
        v.Set(narrow);
      else
        v.Set(wide);
      break;
    }
    default:
      v.Set(static_cast<double>(in.Value<int16_t>()) / 8);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QoTest::HeapUsage before = QoTest::SharedHeapUsage();
  {
    World w;
    for (size_t i = 0; i < sizeof w.bytes; ++i) w.bytes[i] = static_cast<unsigned char>(i * 37);
    w.objectPointers[0] = &w.objects[0];
    w.objectPointers[1] = nullptr;
    w.objectPointers[2] = &w.objects[1];
    w.objectPointers[3] = &w.objects[2];
    w.objectPointers[4] = nullptr;
    w.objectPointers[5] = &w.objects[0];
    const char* samples[4] = {"", "12", "-3.5", "a text that is longer than sixteen"};
    for (int i = 0; i < 4; ++i) {
      w.texts8[i] = samples[i];
      for (const char* p = samples[i]; *p; ++p) w.texts16[i].append(static_cast<char16_t>(*p));
    }

    Reader in(data, size);
    for (int steps = 0; in.More() && steps < 512; ++steps) {
      Step(w, in);
      for (const Slot& slot : w.slots) CheckConsistent(slot);
    }
    for (Slot& slot : w.slots) {
      slot.value.UnfixType();
      slot.value.Reset();
      CHECK(slot.value.Flags() == 0 && slot.value.Type() == kTypeNone);
      for (size_t i = 0; i < 16; ++i) CHECK(slot.value.Storage()[i] == 0);
    }
    for (const Counted& object : w.objects) CHECK(object.references == 1);
  }
  CHECK(QoTest::SharedHeapUsage() == before);
  return 0;
}
