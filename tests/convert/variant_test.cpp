// The Variant operations: setters, Assign, AssignRaw, Reset and destruction, counted
// objects, and the layout as a module built on its own sees it.
#include "convert/variant.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "convert/converter_registry.h"
#include "convert_test_util.h"
#include "heap_usage.h"

namespace {

using namespace Qo;
using QoTest::Read;
using QoTest::Render;

bool StorageIsZeroFrom(const Variant& v, size_t from) {
  for (size_t i = from; i < Variant::kInlineSize; ++i)
    if (v.Storage()[i] != 0) return false;
  return true;
}

const string8& Text8Of(const Variant& v) {
  return *static_cast<const string8*>(v.Data());
}
const string16& Text16Of(const Variant& v) {
  return *static_cast<const string16*>(v.Data());
}

TEST(Variant, FreshIsEmpty) {
  Variant v;
  EXPECT_EQ(v.Type(), kTypeNone);
  EXPECT_EQ(v.Flags(), 0);
  EXPECT_EQ(v.Data(), nullptr);
  EXPECT_EQ(v.Count(), 0u);
  EXPECT_TRUE(StorageIsZeroFrom(v, 0));
}

// A floating-point value handed over as optimised code does, in integer registers:
// unoptimised i686 code passes it through the x87, which would quiet a signalling NaN
// before the Variant sees it.
#if defined(__GNUC__) && !defined(__clang__)
#define HANDED_OVER_OPTIMISED __attribute__((noinline, optimize("O2")))
#else
#define HANDED_OVER_OPTIMISED __attribute__((noinline))
#endif
// Whether this build can hand a value with `bits` to a function at all: where the
// caller's own copy goes through the x87 (clang's unoptimised i686 code), no callee sees
// a signalling NaN.
template <typename T, typename Bits>
HANDED_OVER_OPTIMISED Bits BitsOnArrival(T value) {
  Bits bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}
template <typename T, typename Bits>
HANDED_OVER_OPTIMISED bool HandsOverBits(Bits bits) {
  T value;
  std::memcpy(&value, &bits, sizeof value);
  return BitsOnArrival<T, Bits>(value) == bits;
}
template <typename T, typename Bits>
HANDED_OVER_OPTIMISED void SetBitsOf(Variant& v, Bits bits) {
  T value;
  std::memcpy(&value, &bits, sizeof value);
  v.Set(value);
}
template <typename T, typename Bits>
HANDED_OVER_OPTIMISED Variant VariantOfBits(Bits bits) {
  T value;
  std::memcpy(&value, &bits, sizeof value);
  return Variant(value);
}

// Every primitive setter stores its bytes at the start of the zeroed storage, with no
// flags, over whatever was held before.
TEST(Variant, PrimitiveSettersStoreInline) {
  struct Case {
    void (*set)(Variant&);
    uint16_t type;
    size_t size;
    std::string rendered;
  };
  const Case cases[] = {
      {[](Variant& v) { v.Set(true); }, kTypeBool, 1, "true"},
      {[](Variant& v) { v.Set(char{-3}); }, kTypeChar8, 1, "-3"},
      {[](Variant& v) { v.Set(char16_t{0xFFE9}); }, kTypeChar16, 2, "65513"},
      {[](Variant& v) { v.Set(int8_t{-8}); }, kTypeInt8, 1, "-8"},
      {[](Variant& v) { v.Set(uint8_t{200}); }, kTypeUint8, 1, "200"},
      {[](Variant& v) { v.Set(int16_t{-16}); }, kTypeInt16, 2, "-16"},
      {[](Variant& v) { v.Set(uint16_t{60000}); }, kTypeUint16, 2, "60000"},
      {[](Variant& v) { v.Set(int32_t{-32}); }, kTypeInt32, 4, "-32"},
      {[](Variant& v) { v.Set(uint32_t{0xFFFFFFFF}); }, kTypeUint32, 4, "4294967295"},
      {[](Variant& v) { v.Set(int64_t{-64}); }, kTypeInt64, 8, "-64"},
      {[](Variant& v) { v.Set(uint64_t{1} << 63); }, kTypeUint64, 8, "9223372036854775808"},
      {[](Variant& v) { v.Set(1.5f); }, kTypeFloat, 4, "1.5"},
      {[](Variant& v) { v.Set(-2.25); }, kTypeDouble, 8, "-2.25"},
  };
  Variant reused;
  for (const Case& c : cases) {
    Variant fresh;
    c.set(fresh);
    c.set(reused);
    for (const Variant* v : {&fresh, &reused}) {
      EXPECT_EQ(v->Type(), c.type);
      EXPECT_EQ(v->Flags(), 0);
      EXPECT_EQ(v->Count(), 1u);
      EXPECT_EQ(v->Data(), v->Storage());
      EXPECT_EQ(Render(*v), c.rendered);
      EXPECT_TRUE(StorageIsZeroFrom(*v, c.size)) << c.rendered;
    }
    reused.Set(double{1e300});  // leaves bytes the next setter must clear
  }
  // The constructors are the setters on a fresh Variant.
  Variant d(2.5);
  EXPECT_EQ(d.Type(), kTypeDouble);
  EXPECT_EQ(d.Flags(), 0);
  EXPECT_EQ(Read<double>(d), 2.5);

  // A signalling NaN keeps its bits, also in a slot fixed to its type.
  const uint32_t nan32 = 0x7F800001u;
  const uint64_t nan64 = 0x7FF0000000000001ull;
  if (HandsOverBits<float>(nan32)) {
    Variant fixedFloat;
    fixedFloat.FixType(kTypeFloat);
    SetBitsOf<float>(fixedFloat, nan32);
    EXPECT_EQ(Read<uint32_t>(fixedFloat), nan32);
    EXPECT_EQ(Read<uint32_t>(VariantOfBits<float>(nan32)), nan32);
  }
  if (HandsOverBits<double>(nan64)) {
    SetBitsOf<double>(d, nan64);
    EXPECT_EQ(Read<uint64_t>(d), nan64);
    EXPECT_EQ(Read<uint64_t>(VariantOfBits<double>(nan64)), nan64);
  }
}

TEST(Variant, StringSettersCopyTheText) {
  string8 source("abc");
  Variant v(source);
  EXPECT_EQ(v.Type(), kTypeString8);
  EXPECT_EQ(v.Flags(), kFlagKeepManaged | kFlagConstructed | kFlagManaged);  // 0x0D
  EXPECT_NE(Text8Of(v).data(), source.data());
  source[0] = 'x';
  EXPECT_EQ(Render(v), "\"abc\"");

  Variant w(string16(u"wide"));
  EXPECT_EQ(w.Type(), kTypeString16);
  EXPECT_EQ(w.Flags(), 0x0D);
  EXPECT_EQ(Render(w), "u\"wide\"");

  // Re-setting, also from the Variant's own text, and to the other width.
  v.Set(string8("a longer text than before"));
  EXPECT_EQ(Render(v), "\"a longer text than before\"");
  v.Set(Text8Of(v));
  EXPECT_EQ(Render(v), "\"a longer text than before\"");
  EXPECT_EQ(v.Flags(), 0x0D);
  v.Set(string16(u"now wide"));
  EXPECT_EQ(v.Type(), kTypeString16);
  EXPECT_EQ(Render(v), "u\"now wide\"");
}

// A held string is destroyed before a plain value replaces it.
TEST(Variant, PlainValueReplacesString) {
  const QoTest::HeapUsage before = QoTest::SharedHeapUsage();
  Variant v(string8("held text"));
  v.Set(int32_t{12});
  EXPECT_EQ(v.Type(), kTypeInt32);
  EXPECT_EQ(v.Flags(), 0);
  EXPECT_EQ(Read<int32_t>(v), 12);
  EXPECT_TRUE(StorageIsZeroFrom(v, 4));
  EXPECT_EQ(QoTest::SharedHeapUsage(), before);
}

TEST(Variant, FixedTypeConvertsWhatItIsGiven) {
  Variant v;
  v.FixType(kTypeInt32);
  EXPECT_EQ(v.Flags(), kFlagFixedType);
  v.Set(string16(u"17"));
  EXPECT_EQ(v.Type(), kTypeInt32);
  EXPECT_EQ(v.Flags(), kFlagFixedType);
  EXPECT_EQ(Read<int32_t>(v), 17);
  v.Set(int32_t{-4});  // its own type: stored as it is
  EXPECT_EQ(Read<int32_t>(v), -4);
  EXPECT_EQ(v.Flags(), kFlagFixedType);

  Variant t;
  t.FixType(kTypeString16);
  EXPECT_EQ(t.Flags(), kFlagFixedType | kFlagKeepManaged | kFlagManaged | kFlagConstructed);
  EXPECT_EQ(Render(t), "u\"\"");
  t.Set(int16_t{-5});
  EXPECT_EQ(Render(t), "u\"-5\"");
  EXPECT_EQ(t.Flags(), 0x0F);
  t.Set(string16(u"text"));
  EXPECT_EQ(Render(t), "u\"text\"");
  EXPECT_EQ(t.Flags(), 0x0F);
}

TEST(Variant, AssignCopiesOrShares) {
  // Inline: a byte copy.
  Variant a(int64_t{-77});
  Variant b;
  b.Assign(a);
  EXPECT_EQ(b.Type(), kTypeInt64);
  EXPECT_EQ(b.Flags(), 0);
  EXPECT_EQ(Read<int64_t>(b), -77);

  // Reference: both refer to the same memory.
  char bytes[40] = "shared";
  Variant ref;
  ref.AssignRaw(kTypeBuffer, kFlagReference, bytes, 1, sizeof bytes);
  Variant ref2(ref);
  EXPECT_EQ(ref2.Flags(), kFlagReference);
  EXPECT_EQ(ref2.Data(), static_cast<void*>(bytes));
  EXPECT_EQ(ref2.Count(), sizeof bytes);

  // A managed reference stays a reference whatever its size; over 16 bytes it is marked
  // as a block as well, as other modules mark it, and still owns nothing: copies share
  // the memory and destroying them frees nothing (the bytes live on this stack).
  {
    Variant managedRef;
    managedRef.AssignRaw(kTypeUint8, kFlagReference | kFlagManaged, bytes, 1, sizeof bytes);
    EXPECT_EQ(managedRef.Flags(), kFlagReference | kFlagHeap | kFlagManaged);
    EXPECT_EQ(managedRef.Data(), static_cast<void*>(bytes));
    Variant copy(managedRef);
    EXPECT_EQ(copy.Data(), static_cast<void*>(bytes));
    EXPECT_EQ(copy.Count(), sizeof bytes);
    Variant small;
    small.AssignRaw(kTypeUint8, kFlagReference | kFlagManaged, bytes, 1, 16);
    EXPECT_EQ(small.Flags(), kFlagReference | kFlagManaged);
    managedRef.Reset(true);
    EXPECT_EQ(managedRef.Flags(), 0);
  }
  EXPECT_STREQ(bytes, "shared");

  // Heap: a copy of the block.
  Variant heap;
  heap.AssignRaw(kTypeUint8, 0, bytes, 1, sizeof bytes);
  Variant heap2;
  heap2 = heap;
  EXPECT_EQ(heap2.Flags(), kFlagHeap | kFlagManaged | kFlagConstructed);
  EXPECT_NE(heap2.Data(), heap.Data());
  EXPECT_EQ(heap2.Count(), sizeof bytes);
  EXPECT_EQ(std::memcmp(heap2.Data(), bytes, sizeof bytes), 0);

  // String: its own copy.
  Variant s(string16(u"copied"));
  Variant s2;
  s2.Assign(s);
  EXPECT_EQ(s2.Flags(), 0x0D);
  EXPECT_EQ(Render(s2), "u\"copied\"");
  EXPECT_NE(Text16Of(s2).data(), Text16Of(s).data());

  // Onto itself: nothing changes.
  s2.Assign(s2);
  EXPECT_EQ(Render(s2), "u\"copied\"");
  Variant& alias = heap2;
  heap2 = alias;
  EXPECT_EQ(std::memcmp(heap2.Data(), bytes, sizeof bytes), 0);
}

// The fixed-type bit stays the destination's own, whichever way the value comes.
TEST(Variant, AssignKeepsTheFixedBitOfTheDestination) {
  Variant fixedSource;
  fixedSource.FixType(kTypeInt32);
  fixedSource.Set(int32_t{3});
  Variant unfixed;
  unfixed.Assign(fixedSource);
  EXPECT_EQ(unfixed.Flags(), 0);
  EXPECT_EQ(Read<int32_t>(unfixed), 3);

  Variant fixedText;
  fixedText.FixType(kTypeString8);
  Variant free2;
  free2.Assign(fixedText);
  EXPECT_EQ(free2.Flags(), 0x0D);

  Variant fixedDouble;
  fixedDouble.FixType(kTypeDouble);
  fixedDouble.Assign(Variant(int32_t{-6}));
  EXPECT_EQ(fixedDouble.Flags(), kFlagFixedType);
  EXPECT_EQ(Render(fixedDouble), "-6");

  // A caller's flags do not fix a type.
  Variant raw;
  const int32_t one = 1;
  raw.AssignRaw(kTypeInt32, kFlagFixedType, &one, 4, 1);
  EXPECT_EQ(raw.Flags(), 0);
}

TEST(Variant, RawDataInlineUpTo16Bytes) {
  unsigned char bytes[17];
  for (int i = 0; i < 17; ++i) bytes[i] = static_cast<unsigned char>(i + 1);
  Variant small;
  EXPECT_TRUE(small.AssignRaw(kTypeUint8, 0, bytes, 1, 16));
  EXPECT_EQ(small.Flags(), 0);
  EXPECT_EQ(small.Count(), 1u);
  EXPECT_EQ(std::memcmp(small.Storage(), bytes, 16), 0);

  Variant large;
  EXPECT_TRUE(large.AssignRaw(kTypeUint8, 0, bytes, 1, 17));
  EXPECT_EQ(large.Flags(), kFlagHeap | kFlagManaged | kFlagConstructed);
  EXPECT_EQ(large.Count(), 17u);
  EXPECT_EQ(large.ElemSize(), 1u);
  EXPECT_EQ(std::memcmp(large.Data(), bytes, 17), 0);

  // Asked for the heap, a small value goes there too.
  Variant asked;
  EXPECT_TRUE(asked.AssignRaw(kTypeUint8, kFlagHeap, bytes, 1, 2));
  EXPECT_EQ(asked.Flags(), kFlagHeap | kFlagManaged | kFlagConstructed);

  // A size that no block can have: nothing is built, and the call says so.
  Variant huge;
  EXPECT_FALSE(huge.AssignRaw(kTypeUint8, 0, nullptr, 0x10000, 0x10000));
  EXPECT_EQ(huge.Data(), nullptr);
  EXPECT_EQ(huge.Count(), 0u);
  EXPECT_FALSE(huge.Flags() & (kFlagHeap | kFlagConstructed));

  // Without data, a value is zero rather than a read through null.
  Variant none;
  EXPECT_TRUE(none.AssignRaw(kTypeInt32, 0, nullptr, 4, 1));
  EXPECT_EQ(Read<int32_t>(none), 0);
  EXPECT_TRUE(none.AssignRaw(kTypeInt32, kFlagManaged, nullptr, 4, 1));
  EXPECT_EQ(Read<int32_t>(none), 0);
}

// Raw data stored over a held value destroys that value first instead of losing it.
TEST(Variant, AssignRawOverAHeldValue) {
  const QoTest::HeapUsage before = QoTest::SharedHeapUsage();
  {
    unsigned char bytes[40] = {1};
    Variant v;
    v.AssignRaw(kTypeUint8, 0, bytes, 1, sizeof bytes);
    v.AssignRaw(kTypeUint8, 0, bytes, 1, sizeof bytes);
    EXPECT_EQ(v.Count(), sizeof bytes);
    v.Set(string8("text"));
    const int16_t value = -2;
    EXPECT_TRUE(v.AssignRaw(kTypeInt16, 0, &value, 2, 1));
    EXPECT_EQ(v.Flags(), 0);
    EXPECT_EQ(Read<int16_t>(v), -2);
  }
  EXPECT_EQ(QoTest::SharedHeapUsage(), before);
}

// A heap array of strings without source data holds empty strings, which its
// destruction can free; with data, copies of each.
TEST(Variant, HeapStringArrays) {
  const QoTest::HeapUsage before = QoTest::SharedHeapUsage();
  {
    Variant empty;
    EXPECT_TRUE(empty.AssignRaw(kTypeString8, kFlagManaged, nullptr, sizeof(string8), 3));
    ASSERT_TRUE(empty.Flags() & kFlagHeap);
    auto* items = static_cast<string8*>(empty.Data());
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(items[i].empty());

    // Elements too small to be strings are bytes, not strings.
    unsigned char bytes[20] = {1, 2, 3};
    Variant small;
    EXPECT_TRUE(small.AssignRaw(kTypeString8, kFlagManaged, bytes, 4, 5));
    EXPECT_EQ(small.Flags(), kFlagHeap | kFlagManaged | kFlagConstructed);
    EXPECT_EQ(std::memcmp(small.Data(), bytes, sizeof bytes), 0);
    // Converting them reads no text: a number becomes 0.
    Variant number(int32_t{9});
    number.FixType(kTypeInt32);
    number.Assign(small);
    EXPECT_EQ(*static_cast<int32_t*>(number.Data()), 0);
    // As few of them as fit inline are no string object either: the value is the empty
    // text, as it is without source data (the bytes would read as a wild pointer).
    // Bytes that look like a short text at a wild address.
    const uint32_t words[5] = {0x41414140u, 3, 3, 0, 0};
    std::memcpy(bytes, words, sizeof bytes);
    for (uint32_t elemSize : {1u, 4u}) {
      Variant inline8;
      EXPECT_TRUE(inline8.AssignRaw(kTypeString8, kFlagManaged, bytes, elemSize, 16 / elemSize));
      EXPECT_EQ(inline8.Flags(), kFlagManaged | kFlagConstructed);
      EXPECT_TRUE(Text8Of(inline8).empty());
      Variant inline16;
      inline16.FixType(kTypeString16);
      EXPECT_TRUE(inline16.AssignRaw(kTypeString16, kFlagManaged, bytes, elemSize, 16 / elemSize));
      EXPECT_TRUE(Text16Of(inline16).empty());
    }

    string16 texts[3] = {u"one", u"", u"three"};
    Variant array;
    array.AssignRaw(kTypeString16, kFlagManaged, texts, sizeof(string16), 3);
    Variant copy(array);
    auto* copied = static_cast<string16*>(copy.Data());
    EXPECT_TRUE(copied[0] == u"one" && copied[1] == u"" && copied[2] == u"three");
    EXPECT_NE(copied[0].data(), texts[0].data());
  }
  EXPECT_EQ(QoTest::SharedHeapUsage(), before);
}

// Texts come only as string objects, which kFlagManaged marks: bytes typed as text are
// refused and change nothing, so that no word of theirs is followed as characters.
TEST(Variant, BytesTypedAsTextAreRefused) {
  const uint32_t words[4] = {0x41414140u, 3, 3, 0};  // a short text at a wild address
  const string8 real("real");
  Variant number(int32_t{7});
  Variant fixedText;
  fixedText.FixType(kTypeString8);
  fixedText.Set(string8("kept"));
  for (uint16_t type : {uint16_t{kTypeString8}, uint16_t{kTypeString16}}) {
    for (uint32_t flags :
         {0u, uint32_t{kFlagKeepManaged}, uint32_t{kFlagHeap}, uint32_t{kFlagReference}}) {
      for (const void* data : {static_cast<const void*>(nullptr), static_cast<const void*>(words),
                               static_cast<const void*>(&real)}) {
        Variant fresh;
        EXPECT_FALSE(fresh.AssignRaw(type, flags, data, sizeof(string8), 1));
        EXPECT_EQ(fresh.Type(), kTypeNone);
        EXPECT_EQ(fresh.Flags(), 0);
        EXPECT_FALSE(number.AssignRaw(type, flags, data, sizeof(string8), 1));
        EXPECT_EQ(Render(number), "7");
        EXPECT_FALSE(fixedText.AssignRaw(type, flags, data, sizeof(string8), 1));
        EXPECT_EQ(Render(fixedText), "\"kept\"");
      }
    }
  }
  // A text slot reset without kFlagKeepManaged is still read as the empty text it holds.
  for (uint16_t type : {uint16_t{kTypeString8}, uint16_t{kTypeString16}}) {
    Variant slot;
    slot.FixType(type);
    const string8 text8("12");
    const string16 text16(u"12");
    const void* text = type == kTypeString8 ? static_cast<const void*>(&text8) : &text16;
    EXPECT_TRUE(slot.AssignRaw(type, kFlagManaged, text,
                               type == kTypeString8 ? sizeof text8 : sizeof text16, 1));
    slot.Reset();
    Variant target;
    target.FixType(kTypeInt32);
    target.Set(int32_t{5});
    target.Assign(slot);
    EXPECT_EQ(Render(target), "0");
  }
}

// A value built from part of the value it replaces: that part is read before the old
// value is destroyed or its storage cleared.
ConverterFn gDestroyText = nullptr;
bool DestroyTextForwarding(int32_t op, Variant* subject, Variant** args, int32_t argCount,
                           Variant** outputs, int32_t outputCount) {
  return gDestroyText(op, subject, args, argCount, outputs, outputCount);
}

TEST(Variant, SourceInsideTheValueItReplaces) {
  const int32_t ints[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const string16 texts[3] = {u"one", u"two", u"three"};
  const QoTest::HeapUsage before = QoTest::SharedHeapUsage();
  struct Case {
    const char* what;
    std::function<void(Variant&)> hold;
    std::function<void(Variant&)> replace;
    std::string expected;
    uint32_t count;
  };
  const Case cases[] = {
      {"a fixed text given characters of its own text",
       [](Variant& v) {
         v.FixType(kTypeString8);
         v.Set(string8("characters of its own"));
       },
       [](Variant& v) { v.AssignRaw(kTypeChar8, 0, Text8Of(v).data(), 1, 10); }, "\"characters\"",
       1},
      {"a block given some of its own bytes",
       [&](Variant& v) { v.AssignRaw(kTypeInt32, 0, ints, 4, 10); },
       [](Variant& v) { v.AssignRaw(kTypeInt32, 0, static_cast<int32_t*>(v.Data()) + 3, 4, 5); },
       "4", 5},
      {"an element of its own array of texts",
       [&](Variant& v) { v.AssignRaw(kTypeString16, kFlagManaged, texts, sizeof(string16), 3); },
       [](Variant& v) { v.Set(static_cast<const string16*>(v.Data())[1]); }, "u\"two\"", 1},
      {"bytes of its own storage", [](Variant& v) { v.Set(int64_t{0x0102030405060708}); },
       [](Variant& v) { v.AssignRaw(kTypeInt16, 0, v.Storage() + 2, 2, 1); }, "1286", 1},
      // Another module's converter for destroying texts: no assignment in place.
      {"its own text the long way", [](Variant& v) { v.Set(string8("own text")); },
       [](Variant& v) {
         gDestroyText = SetConverter(kOpDestroy, kTypeString8, DestroyTextForwarding);
         v.Set(Text8Of(v));
         SetConverter(kOpDestroy, kTypeString8, gDestroyText);
       },
       "\"own text\"", 1},
  };
  for (const Case& c : cases) {
    Variant v;
    c.hold(v);
    c.replace(v);
    EXPECT_EQ(Render(v), c.expected) << c.what;
    EXPECT_EQ(v.Count(), c.count) << c.what;
  }
  EXPECT_EQ(QoTest::SharedHeapUsage(), before);
}

// Reset and destruction, with and without a fixed type and kFlagKeepManaged.
TEST(Variant, ResetByKind) {
  const QoTest::HeapUsage before = QoTest::SharedHeapUsage();
  unsigned char bytes[32] = {7};

  Variant text(string8("text"));
  text.Reset();
  EXPECT_EQ(text.Type(), kTypeNone);
  EXPECT_EQ(text.Flags(), 0);
  EXPECT_TRUE(StorageIsZeroFrom(text, 0));

  // Reset without clearing: the value is destroyed; a type that is not fixed goes too.
  Variant kept(string8("text"));
  kept.Reset(false);
  EXPECT_EQ(kept.Type(), kTypeNone);
  EXPECT_EQ(kept.Flags(), 0);

  // A fixed text keeps its type and kFlagManaged, and reads as the empty text.
  Variant fixedText;
  fixedText.FixType(kTypeString8);
  fixedText.Set(string8("held"));
  fixedText.Reset();
  EXPECT_EQ(fixedText.Type(), kTypeString8);
  EXPECT_EQ(fixedText.Flags(), kFlagFixedType | kFlagKeepManaged | kFlagManaged);
  EXPECT_EQ(Render(fixedText), "\"\"");
  fixedText.Set(int32_t{5});
  EXPECT_EQ(Render(fixedText), "\"5\"");
  fixedText.UnfixType();
  fixedText.Reset();

  // A fixed text that lost kFlagManaged (stored without kFlagKeepManaged, then reset)
  // still holds a readable text after a conversion that writes nothing.
  {
    Variant bare;
    bare.FixType(kTypeString8);
    bare.Reset();
    const string8 held("held");
    bare.AssignRaw(kTypeString8, kFlagManaged, &held, sizeof held, 1);
    bare.Reset();
    EXPECT_EQ(bare.Flags(), kFlagFixedType);
    bare.Assign(Variant());
    EXPECT_EQ(Render(bare), "\"\"");
    EXPECT_TRUE(bare.Flags() & kFlagConstructed);
  }

  // A fixed heap value without kFlagKeepManaged refers to nothing afterwards.
  Variant fixedHeap;
  fixedHeap.FixType(kTypeUint8);
  fixedHeap.AssignRaw(kTypeUint8, 0, bytes, 1, sizeof bytes);
  EXPECT_EQ(fixedHeap.Flags(), kFlagFixedType | kFlagHeap | kFlagManaged | kFlagConstructed);
  fixedHeap.Reset();
  EXPECT_EQ(fixedHeap.Flags(), kFlagFixedType | kFlagReference);
  EXPECT_EQ(fixedHeap.Data(), nullptr);
  EXPECT_EQ(fixedHeap.Count(), 0u);
  // Converting into it first gives it a value of its own type again.
  fixedHeap.Set(int32_t{300});
  EXPECT_EQ(fixedHeap.Flags(), kFlagFixedType);
  EXPECT_EQ(Render(fixedHeap), "44");

  // The same with kFlagKeepManaged keeps kFlagManaged.
  Variant keep;
  keep.FixType(kTypeUint8);
  keep.AssignRaw(kTypeUint8, kFlagKeepManaged, bytes, 1, sizeof bytes);
  keep.Reset();
  EXPECT_EQ(keep.Flags(), kFlagFixedType | kFlagKeepManaged | kFlagManaged | kFlagReference);

  // Unfixed, the next reset clears it.
  keep.UnfixType();
  keep.Reset();
  EXPECT_EQ(keep.Flags(), 0);
  EXPECT_TRUE(StorageIsZeroFrom(keep, 0));

  {
    Variant scoped(string16(u"freed by the destructor"));
    Variant block;
    block.AssignRaw(kTypeUint8, 0, bytes, 1, sizeof bytes);
  }
  EXPECT_EQ(QoTest::SharedHeapUsage(), before);
}

struct Counted : CountedObject {
  int references = 1;
  void AddReference() override { ++references; }
  void DropReference() override { --references; }
};

// Object references: one reference per Variant that holds the object, dropped by the
// reset; kFlagIndirect reads the object pointer through `ptr`.
TEST(Variant, CountedObjects) {
  Counted object;
  Variant a;
  a.AssignRaw(kTypeObject, kFlagReference | kFlagManaged, static_cast<CountedObject*>(&object),
              sizeof(void*), 1);
  EXPECT_EQ(object.references, 2);
  EXPECT_EQ(a.Flags(), kFlagReference | kFlagManaged | kFlagConstructed);
  Variant b(a);
  EXPECT_EQ(object.references, 3);
  EXPECT_EQ(b.Data(), static_cast<void*>(&object));
  a.Reset();
  b.Reset();
  EXPECT_EQ(object.references, 1);

  CountedObject* slot = &object;
  Variant indirect;
  indirect.AssignRaw(kTypeObject, kFlagReference | kFlagManaged | kFlagIndirect, &slot,
                     sizeof(void*), 1);
  EXPECT_EQ(object.references, 2);
  indirect.Reset();
  EXPECT_EQ(object.references, 1);
  CountedObject* nothing = nullptr;
  indirect.AssignRaw(kTypeObject, kFlagReference | kFlagManaged | kFlagIndirect, &nothing,
                     sizeof(void*), 1);
  indirect.Reset();

  // A heap array of object pointers: one reference per non-null one, and per copy.
  Counted other;
  CountedObject* objects[5] = {&object, nullptr, &other, &object, nullptr};
  {
    Variant array;
    array.AssignRaw(kTypeObject, kFlagManaged, objects, sizeof(void*), 5);
    EXPECT_TRUE(array.Flags() & kFlagHeap);
    Variant copy(array);
    EXPECT_EQ(object.references, 5);
    EXPECT_EQ(other.references, 3);
  }
  EXPECT_EQ(object.references, 1);
  EXPECT_EQ(other.references, 1);
}

// What a module built on its own does with an object: it calls the first and the second
// entry of the object's table of virtual operations, with the object as `this`.
#if defined(_WIN32) && !defined(_WIN64)
#define PEER_MEMBER_CALL __attribute__((thiscall))
#else
#define PEER_MEMBER_CALL
#endif
using PeerOperation = void(PEER_MEMBER_CALL*)(void* self);

TEST(Variant, CountedObjectTableOrder) {
  Counted object;
  const PeerOperation* table;  // the object's first word
  std::memcpy(&table, static_cast<const void*>(static_cast<CountedObject*>(&object)), sizeof table);
  table[0](static_cast<CountedObject*>(&object));
  EXPECT_EQ(object.references, 2);  // the first adds a reference
  table[1](static_cast<CountedObject*>(&object));
  EXPECT_EQ(object.references, 1);  // the second drops one
}

// The layout a separately built module reads: 16 bytes of storage (ptr, elemSize, count
// as 32-bit words when not inline), 16-bit flags, 16-bit type; 20 bytes.
struct PeerVariant {
  uint32_t words[4];
  uint16_t flags;
  uint16_t type;
};
static_assert(sizeof(PeerVariant) == 20);

#if UINTPTR_MAX == 0xFFFFFFFFu
// The words a peer writes for a value that is not inline: ptr, elemSize, count.
PeerVariant PeerWritten(const void* ptr, uint32_t elemSize, uint32_t count, uint16_t flags,
                        uint16_t type) {
  PeerVariant peer = {};
  peer.words[0] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr));
  peer.words[1] = elemSize;
  peer.words[2] = count;
  peer.flags = flags;
  peer.type = type;
  return peer;
}

TEST(Variant, LayoutAsAPeerReadsIt) {
  static_assert(sizeof(Variant) == sizeof(PeerVariant));
  PeerVariant peer;

  Variant d(2.5);
  std::memcpy(&peer, &d, sizeof peer);
  EXPECT_EQ(peer.type, 14);
  EXPECT_EQ(peer.flags, 0);
  double value;
  std::memcpy(&value, peer.words, 8);
  EXPECT_EQ(value, 2.5);
  EXPECT_EQ(peer.words[2] | peer.words[3], 0u);

  unsigned char bytes[24] = {1, 2, 3};
  Variant heap;
  heap.AssignRaw(kTypeUint16, 0, bytes, 2, 12);
  std::memcpy(&peer, &heap, sizeof peer);
  EXPECT_EQ(peer.type, 8);
  EXPECT_EQ(peer.flags, 0x1C);
  EXPECT_EQ(peer.words[0], reinterpret_cast<uintptr_t>(heap.Data()));
  EXPECT_EQ(peer.words[1], 2u);
  EXPECT_EQ(peer.words[2], 12u);

  Variant text(string8("abc"));
  std::memcpy(&peer, &text, sizeof peer);
  EXPECT_EQ(peer.type, 18);
  EXPECT_EQ(peer.flags, 0x0D);

  // A reference written by the peer reads back through our operations.
  peer = PeerWritten(bytes, 1, sizeof bytes, 0x20, 16);
  Variant fromPeer;
  std::memcpy(static_cast<void*>(&fromPeer), &peer, sizeof peer);
  EXPECT_EQ(fromPeer.Type(), kTypeBuffer);
  EXPECT_EQ(fromPeer.Data(), static_cast<void*>(bytes));
  EXPECT_EQ(fromPeer.Count(), sizeof bytes);
  Variant copy(fromPeer);
  EXPECT_EQ(copy.Data(), static_cast<void*>(bytes));

  // A peer marks a managed reference over 16 bytes as a block too (0x38): it still owns
  // nothing. Copies share the memory, and resets free nothing (the sanitizer would stop
  // on a free of this stack array).
  const QoTest::HeapUsage before = QoTest::SharedHeapUsage();
  peer.flags = 0x38;
  peer.type = 6;
  Variant bigRef;
  std::memcpy(static_cast<void*>(&bigRef), &peer, sizeof peer);
  EXPECT_EQ(bigRef.Data(), static_cast<void*>(bytes));
  EXPECT_EQ(bigRef.Count(), sizeof bytes);
  {
    Variant shared(bigRef);
    std::memcpy(&peer, &shared, sizeof peer);
    EXPECT_EQ(peer.flags, 0x38);
    EXPECT_EQ(peer.words[0], reinterpret_cast<uintptr_t>(bytes));
    EXPECT_EQ(peer.words[2], sizeof bytes);
    Variant fixedSlot;
    fixedSlot.FixType(kTypeUint8);
    fixedSlot.Assign(bigRef);
    EXPECT_EQ(fixedSlot.Data(), static_cast<void*>(bytes));
    EXPECT_EQ(fixedSlot.Flags(), 0x3A);
    fixedSlot.Reset();
    shared.Reset();
  }
  bigRef.Reset();
  EXPECT_EQ(QoTest::SharedHeapUsage(), before);

  // Its object reference over 16 bytes (0x3C: the object counted once more) is dropped
  // once, and its heap block (0x1C, from the shared heap) is freed.
  Counted object;
  object.references = 2;
  peer = PeerWritten(static_cast<CountedObject*>(&object), 4, 5, 0x3C, 17);
  {
    Variant objectRef;
    std::memcpy(static_cast<void*>(&objectRef), &peer, sizeof peer);
    Variant second(objectRef);
    EXPECT_EQ(object.references, 3);
    EXPECT_EQ(second.Data(), static_cast<void*>(static_cast<CountedObject*>(&object)));
  }
  EXPECT_EQ(object.references, 1);
  void* block = SharedAllocate(24, "peer", 0, 0, __FILE__, __LINE__);
  ASSERT_NE(block, nullptr);
  std::memcpy(block, bytes, 24);
  peer = PeerWritten(block, 1, 24, 0x1C, 6);
  {
    Variant owned;
    std::memcpy(static_cast<void*>(&owned), &peer, sizeof peer);
    Variant copy2(owned);
    EXPECT_NE(copy2.Data(), block);
    EXPECT_EQ(std::memcmp(copy2.Data(), bytes, 24), 0);
  }
  EXPECT_EQ(QoTest::SharedHeapUsage(), before);
}
#endif

// A random run over a few Variants that ends with every one reset leaves the shared heap
// exactly as it found it.
TEST(Variant, RandomRunLeavesTheHeapAsItWas) {
  const QoTest::HeapUsage before = QoTest::SharedHeapUsage();
  {
    std::mt19937 rng(7);
    Variant v[4];
    unsigned char bytes[64];
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(rng());
    const uint16_t kinds[] = {kTypeInt32, kTypeDouble, kTypeString8, kTypeString16, kTypeUint8};
    for (int step = 0; step < 4000; ++step) {
      Variant& x = v[rng() % 4];
      switch (rng() % 9) {
        case 0:
          x.Set(static_cast<int32_t>(rng()));
          break;
        case 1:
          x.Set(static_cast<double>(rng()) / 7);
          break;
        case 2:
          x.Set(string8(reinterpret_cast<const char*>(bytes), rng() % 40));
          break;
        case 3:
          x.Set(string16(u"sixteen-bit text", rng() % 16));
          break;
        case 4:
          x.Assign(v[rng() % 4]);
          break;
        case 5:
          x.Reset();
          x.AssignRaw(kTypeUint8, 0, bytes, 1, rng() % 64);
          break;
        case 6:
          x.Reset();
          break;
        case 7:
          x.FixType(kinds[rng() % 5]);
          break;
        default:
          x.UnfixType();
          break;
      }
    }
    for (Variant& x : v) {
      x.UnfixType();
      x.Reset();
      EXPECT_EQ(x.Flags(), 0);
      EXPECT_EQ(x.Type(), kTypeNone);
    }
    EXPECT_EQ(QoTest::SharedHeapUsage(), before);
  }
  EXPECT_EQ(QoTest::SharedHeapUsage(), before);
}

}  // namespace
