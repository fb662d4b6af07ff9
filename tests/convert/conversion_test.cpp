// The conversion matrix of the default converter, row by destination type: a Variant
// fixed to the destination type is assigned a source of each kind.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "convert/converter_registry.h"
#include "convert/default_converter.h"
#include "convert/variant.h"
#include "convert_test_util.h"
#include "heap_usage.h"

namespace {

using namespace Qo;
using QoTest::Render;
using QoTest::Text16;
using QoTest::Text8;

const char* TypeName(uint16_t type) {
  static const char* const kNames[] = {"none",   "bool",   "char8",  "char16",  "4",
                                       "int8",   "uint8",  "int16",  "uint16",  "int32",
                                       "uint32", "int64",  "uint64", "float",   "double",
                                       "15",     "buffer", "object", "string8", "string16"};
  return type < 20 ? kNames[type] : "other";
}

// `source` assigned to a Variant fixed as `dest` (holding `preset` first, when given).
std::string Converted(uint16_t dest, const Variant& source, const Variant* preset = nullptr) {
  Variant d;
  d.FixType(dest);
  if (preset) d.Assign(*preset);
  d.Assign(source);
  EXPECT_EQ(d.Type(), dest);
  EXPECT_TRUE(d.Flags() & kFlagFixedType);
  return Render(d);
}

struct Row {
  Variant source;
  uint16_t dest;
  std::string expected;
};

void RunRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    EXPECT_EQ(Converted(row.dest, row.source), row.expected)
        << TypeName(row.source.Type()) << " " << Render(row.source) << " -> " << TypeName(row.dest);
  }
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Conversion, IntoBool) {
  RunRows({
      {Variant(int32_t{0}), kTypeBool, "false"},
      {Variant(int32_t{5}), kTypeBool, "true"},
      {Variant(uint64_t{1} << 40), kTypeBool, "true"},  // widened, not cut to 8 bits
      {Variant(char16_t{0x100}), kTypeBool, "true"},
      {Variant(0.0), kTypeBool, "false"},
      {Variant(-0.0), kTypeBool, "false"},
      {Variant(0.25f), kTypeBool, "true"},
      {Variant(kNaN), kTypeBool, "true"},
      {Variant(std::numeric_limits<float>::quiet_NaN()), kTypeBool, "true"},
      {Text8(""), kTypeBool, "false"},
      {Text8("0"), kTypeBool, "true"},  // any non-empty text
      {Text8("false"), kTypeBool, "true"},
      {Text16(u""), kTypeBool, "false"},
      {Text16(u"0"), kTypeBool, "true"},
  });
}

TEST(Conversion, IntoCharacters) {
  RunRows({
      {Variant(true), kTypeChar8, "1"},
      {Variant(int32_t{0x1234}), kTypeChar8, "52"},
      {Variant(-3.99), kTypeChar8, "-3"},
      {Variant(1e10), kTypeChar8, "0"},  // 32-bit indefinite 0x80000000, low byte
      {Text8("Ab"), kTypeChar8, "65"},
      {Text8(""), kTypeChar8, "0"},
      {Text16(u"\u0141x"), kTypeChar8, "65"},  // low byte of the first unit
      {Variant(int8_t{-1}), kTypeChar16, "65535"},
      {Variant(uint8_t{200}), kTypeChar16, "200"},
      {Variant(65.5), kTypeChar16, "65"},
      {Variant(-1.0), kTypeChar16, "65535"},
      {Text8("\xE9"), kTypeChar16, "65513"},  // 0xFFE9: the byte sign-extended
      {Text16(u"\u20AC"), kTypeChar16, "8364"},
      {Text16(u""), kTypeChar16, "0"},
  });
}

TEST(Conversion, IntoNarrowIntegers) {
  RunRows({
      {Text8("300"), kTypeInt8, "44"},
      {Text16(u"-129"), kTypeInt8, "127"},
      // Clamped to -2^63 by the signed routine, whose low bits are 0 (the unsigned one
      // would give 1).
      {Text8("-99999999999999999999"), kTypeInt8, "0"},
      {Variant(200.7), kTypeInt8, "-56"},
      {Variant(uint16_t{60000}), kTypeInt8, "96"},
      {Variant(false), kTypeInt8, "0"},
      {Text8("300"), kTypeUint8, "44"},
      {Text8("-1"), kTypeUint8, "255"},
      {Variant(true), kTypeUint8, "1"},
      {Variant(int64_t{-2}), kTypeUint8, "254"},
      {Variant(int32_t{70000}), kTypeInt16, "4464"},
      {Text16(u"-99999999999999999999"), kTypeInt16, "0"},
      {Text8("abc"), kTypeInt16, "0"},
      {Variant(3.99f), kTypeInt16, "3"},
      {Variant(char{-1}), kTypeInt16, "-1"},  // char8 is signed
      {Variant(int8_t{-1}), kTypeUint16, "65535"},
      {Variant(70000.9), kTypeUint16, "4464"},
      {Text16(u"65536"), kTypeUint16, "0"},
  });
}

TEST(Conversion, IntoInt32AndUint32) {
  RunRows({
      {Text8("42"), kTypeInt32, "42"},
      {Text8("abc"), kTypeInt32, "0"},
      {Text8(""), kTypeInt32, "0"},
      {Text8("  -7xyz"), kTypeInt32, "-7"},
      {Text8("99999999999999999999"), kTypeInt32, "-1"},  // clamped to 2^63 - 1, low 32 bits
      {Text8("-99999999999999999999"), kTypeInt32, "0"},  // clamped to -2^63
      {Text16(u"17"), kTypeInt32, "17"},
      {Variant(3.99), kTypeInt32, "3"},
      {Variant(-3.99), kTypeInt32, "-3"},
      {Variant(3e9), kTypeInt32, "-2147483648"},
      {Variant(-3e9), kTypeInt32, "-2147483648"},
      {Variant(kNaN), kTypeInt32, "-2147483648"},
      {Variant(std::numeric_limits<double>::infinity()), kTypeInt32, "-2147483648"},
      {Variant(-2147483648.9), kTypeInt32, "-2147483648"},
      {Variant(2147483647.9), kTypeInt32, "2147483647"},
      {Variant(uint32_t{0xFFFFFFFF}), kTypeInt32, "-1"},
      {Variant(int64_t{0x100000005}), kTypeInt32, "5"},
      {Variant(char16_t{0xFFFF}), kTypeInt32, "65535"},
      {Text8("-1"), kTypeUint32, "4294967295"},
      {Variant(3e9), kTypeUint32, "3000000000"},  // through a signed 64-bit integer
      {Variant(-1.0), kTypeUint32, "4294967295"},
      {Variant(1e19), kTypeUint32, "0"},  // 64-bit indefinite, low 32 bits
      {Variant(kNaN), kTypeUint32, "0"},
      {Variant(int8_t{-1}), kTypeUint32, "4294967295"},
  });
}

TEST(Conversion, Into64BitIntegers) {
  RunRows({
      {Variant(uint32_t{0xFFFFFFFF}), kTypeInt64, "4294967295"},
      {Variant(int32_t{-1}), kTypeInt64, "-1"},
      {Variant(1e19), kTypeInt64, "-9223372036854775808"},
      {Variant(-9.3e18), kTypeInt64, "-9223372036854775808"},
      {Variant(-9223372036854775808.0), kTypeInt64, "-9223372036854775808"},
      {Variant(9223372036854774784.0), kTypeInt64, "9223372036854774784"},
      {Variant(kNaN), kTypeInt64, "-9223372036854775808"},
      {Variant(-2.5f), kTypeInt64, "-2"},
      {Text8("-9223372036854775809"), kTypeInt64, "-9223372036854775808"},
      {Text16(u"123456789012"), kTypeInt64, "123456789012"},
      {Variant(int32_t{-1}), kTypeUint64, "18446744073709551615"},
      {Variant(1e19), kTypeUint64, "9223372036854775808"},  // signed 64-bit indefinite
      {Variant(12345.9), kTypeUint64, "12345"},
      {Text8("18446744073709551615"), kTypeUint64, "18446744073709551615"},
      {Text8("-1"), kTypeUint64, "18446744073709551615"},
      {Variant(true), kTypeUint64, "1"},
  });
}

TEST(Conversion, IntoFloatingPoint) {
  RunRows({
      {Variant(uint64_t{0x8000000000000000}), kTypeDouble, "9.2233720368547758e+18"},
      {Variant(uint64_t{0xFFFFFFFFFFFFFFFF}), kTypeDouble, "1.8446744073709552e+19"},
      {Variant(int64_t{-1}), kTypeDouble, "-1"},
      {Variant(uint32_t{0xFFFFFFFF}), kTypeDouble, "4294967295"},
      {Variant(0.1f), kTypeDouble, "0.10000000149011612"},
      {Variant(true), kTypeDouble, "1"},
      {Text8("1e-5"), kTypeDouble, "1.0000000000000001e-05"},
      {Text8(" \t2.5x"), kTypeDouble, "2.5"},
      {Text8("abc"), kTypeDouble, "0"},
      {Text16(u"  -0.125"), kTypeDouble, "-0.125"},
      {Text16(u"1\u00B22"), kTypeDouble, "1"},  // a unit past ASCII ends the number
      {Text16(u"\u00A03"), kTypeDouble, "0"},   // and is no blank
      {Variant(uint64_t{0x8000000000000000}), kTypeFloat, "9.22337204e+18"},
      {Variant(int32_t{16777217}), kTypeFloat, "16777216"},
      // One rounding from the integer: through a double it would round twice.
      {Variant(uint64_t{0x8000008000000001}), kTypeFloat, "9.22337314e+18"},
      {Variant(1e300), kTypeFloat, "inf"},
      {Variant(-1e300), kTypeFloat, "-inf"},
      {Variant(3.4028235e38), kTypeFloat, "3.40282347e+38"},  // rounds down to FLT_MAX
      {Variant(3.4028235677973366e38), kTypeFloat, "inf"},    // half a unit above: a tie
      {Variant(kNaN), kTypeFloat, "nan"},
      {Text8("  1.5e3"), kTypeFloat, "1500"},
      {Text16(u"0.1"), kTypeFloat, "0.100000001"},
      {Variant(char{-2}), kTypeFloat, "-2"},
  });
}

TEST(Conversion, IntoText) {
  RunRows({
      {Variant(true), kTypeString8, "\"T\""},
      {Variant(false), kTypeString8, "\"\\x00\""},  // one NUL character
      {Variant(true), kTypeString16, "u\"T\""},
      {Variant(false), kTypeString16, "u\"\\u0000\""},
      {Variant(char{'q'}), kTypeString8, "\"q\""},
      {Variant(char{-23}), kTypeString16, "u\"\\uFFE9\""},
      {Variant(char16_t{0x141}), kTypeString8, "\"A\""},
      {Variant(char16_t{0x141}), kTypeString16, "u\"\\u0141\""},
      {Variant(int8_t{-5}), kTypeString8, "\"-5\""},
      {Variant(int16_t{-5}), kTypeString16, "u\"-5\""},
      {Variant(uint16_t{65535}), kTypeString8, "\"65535\""},
      {Variant(int32_t{INT32_MIN}), kTypeString8, "\"-2147483648\""},
      {Variant(uint32_t{0xFFFFFFFF}), kTypeString16, "u\"4294967295\""},
      {Variant(int64_t{INT64_MIN}), kTypeString8, "\"-9223372036854775808\""},
      {Variant(uint64_t{UINT64_MAX}), kTypeString16, "u\"18446744073709551615\""},
      {Variant(2.5), kTypeString8, "\"2.5\""},
      {Variant(1.0), kTypeString8, "\"1\""},
      {Variant(0.1), kTypeString16, "u\"0.1\""},
      {Variant(-0.25), kTypeString8, "\"-0.25\""},
      {Variant(0.1f), kTypeString8, "\"0.1000000014901161\""},  // 16 digits, no exponent
      {Variant(1e-20), kTypeString8, "\"0\""},
      {Text8("\xE9"), kTypeString16, "u\"\\uFFE9\""},  // sign-extended, as the byte was
      {Text8("a\x7F\x80"), kTypeString16, "u\"a\\u007F\\uFF80\""},
      {Text16(u"\u0141bc"), kTypeString8, "\"Abc\""},
      {Text16(u""), kTypeString8, "\"\""},
  });
}

// A double too large for 64 characters keeps all its digits.
TEST(Conversion, LargeDoublesKeepEveryDigit) {
  Variant d;
  d.FixType(kTypeString8);
  d.Set(1e300);
  const auto& text = *static_cast<const string8*>(d.Data());
  ASSERT_EQ(text.size(), 301u);
  EXPECT_EQ(std::string(text.data(), 17), "10000000000000000");
  d.Set(-DBL_MAX);
  EXPECT_EQ(static_cast<const string8*>(d.Data())->size(), 310u);
  EXPECT_EQ(static_cast<const string8*>(d.Data())->c_str()[0], '-');
}

// kOpConvert called directly, on a destination that keeps its value when nothing is
// written (an assignment zeroes the storage first).
bool ConvertDirect(Variant& d, uint16_t sourceType, const void* data, uint32_t elemSize,
                   uint32_t count = 1) {
  Variant buffer;
  buffer.AssignRaw(kTypeBuffer, kFlagReference, data, elemSize, count);
  Variant type(sourceType);
  Variant flags(uint16_t{0});
  Variant* args[2] = {&type, &flags};
  Variant* outputs[1] = {&d};
  return InvokeConverter(kOpConvert, &buffer, args, 2, outputs, 1);
}

// Runs of characters: AssignRaw with a count converts every element.
TEST(Conversion, CharacterRunsIntoText) {
  Variant d8;
  d8.FixType(kTypeString8);
  d8.AssignRaw(kTypeChar8, 0, "hello", 1, 5);  // over the held empty text
  EXPECT_EQ(Render(d8), "\"hello\"");
  const char16_t units[] = {u'h', 0x141, 0xFF21};
  d8.Reset();
  d8.AssignRaw(kTypeChar16, 0, units, 2, 3);
  EXPECT_EQ(Render(d8), "\"hA!\"");

  Variant d16;
  d16.FixType(kTypeString16);
  d16.AssignRaw(kTypeChar8, 0, "a\xE9", 1, 2);
  EXPECT_EQ(Render(d16), "u\"a\\uFFE9\"");
  d16.Reset();
  d16.AssignRaw(kTypeChar16, 0, units, 2, 3);
  EXPECT_EQ(Render(d16), "u\"h\\u0141\\uFF21\"");
  // A count larger than the data describes is cut to the data.
  d16.Reset();
  d16.AssignRaw(kTypeChar16, 0, units, 1, 3);
  EXPECT_EQ(Render(d16), "u\"h\"");

  // An empty run empties the text; without data the text stays.
  for (uint16_t run : {uint16_t{kTypeChar8}, uint16_t{kTypeChar16}}) {
    for (Variant* d : {&d8, &d16}) {
      d->Set(int32_t{42});
      EXPECT_TRUE(ConvertDirect(*d, run, nullptr, 1, 0));
      EXPECT_EQ(Render(*d), d == &d8 ? "\"42\"" : "u\"42\"");
      EXPECT_TRUE(ConvertDirect(*d, run, units, run == kTypeChar8 ? 1 : 2, 0));
      EXPECT_EQ(Render(*d), d == &d8 ? "\"\"" : "u\"\"") << run;
    }
  }
}

// A destination block or reference with less room than one value of its type is left
// as it is.
TEST(Conversion, DestinationWithoutRoomForItsType) {
  const int32_t value = -1;
  for (uint16_t dest : {uint16_t{kTypeInt16}, uint16_t{kTypeInt64}, uint16_t{kTypeUint64},
                        uint16_t{kTypeFloat}, uint16_t{kTypeDouble}}) {
    unsigned char room[8] = {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
    Variant ref;
    ref.AssignRaw(dest, kFlagReference, room, 1, 1);
    Variant block;
    block.AssignRaw(dest, kFlagHeap, room, 1, 1);
    ASSERT_EQ(block.Flags(), kFlagHeap | kFlagManaged | kFlagConstructed);
    EXPECT_TRUE(ConvertDirect(ref, kTypeInt32, &value, 4));
    EXPECT_TRUE(ConvertDirect(block, kTypeInt32, &value, 4));
    for (unsigned char byte : room) EXPECT_EQ(byte, 0x5A) << dest;
    EXPECT_EQ(*static_cast<unsigned char*>(block.Data()), 0x5A) << dest;
  }
}

// A source of type none writes false into bool and leaves every other destination as it
// was; so do sources no conversion knows.
TEST(Conversion, NoneAndUnsupportedSources) {
  int data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (uint16_t type : {uint16_t{kTypeNone}, uint16_t{4}, uint16_t{15}, uint16_t{kTypeBuffer},
                        uint16_t{20}, uint16_t{kTypeVector2}}) {
    Variant b(true);
    Variant i(int32_t{7});
    Variant t = Text8("keep");
    EXPECT_TRUE(ConvertDirect(b, type, data, 4, 8));
    EXPECT_TRUE(ConvertDirect(i, type, data, 4, 8));
    EXPECT_TRUE(ConvertDirect(t, type, data, 4, 8));
    EXPECT_EQ(Render(b), type == kTypeNone ? "false" : "true") << type;
    EXPECT_EQ(Render(i), "7") << type;
    EXPECT_EQ(Render(t), "\"keep\"") << type;
  }
  // Through an assignment the storage is cleared before the conversion runs.
  Variant presetInt(int32_t{7});
  EXPECT_EQ(Converted(kTypeInt32, Variant(), &presetInt), "0");
  EXPECT_EQ(Converted(kTypeBool, Variant(), &presetInt), "false");
}

// Without source data: bool false, numbers and characters zero, texts unchanged. Data
// shorter than one value of the source type counts as missing.
TEST(Conversion, MissingSourceData) {
  const int32_t four = 4;
  for (const void* data : {static_cast<const void*>(nullptr), static_cast<const void*>(&four)}) {
    Variant b(true);
    EXPECT_TRUE(ConvertDirect(b, kTypeInt64, data, 4));
    EXPECT_EQ(Render(b), "false");
    for (Variant d :
         {Variant(char16_t{9}), Variant(int32_t{9}), Variant(uint64_t{9}), Variant(9.0)}) {
      EXPECT_TRUE(ConvertDirect(d, kTypeInt64, data, 4));
      EXPECT_EQ(Render(d), "0") << d.Type();
    }
    Variant t = Text16(u"keep");
    EXPECT_TRUE(ConvertDirect(t, kTypeInt64, data, 4));
    EXPECT_EQ(Render(t), "u\"keep\"");
  }
  // A fixed text slot given no data through an assignment holds the empty text.
  Variant t;
  t.FixType(kTypeString8);
  t.Set(Qo::string8("keep"));
  Variant nothing;
  nothing.AssignRaw(kTypeInt64, kFlagReference, nullptr, 8, 1);
  t.Assign(nothing);
  EXPECT_EQ(Render(t), "\"\"");
}

// Objects convert only into bool: true when there is one.
TEST(Conversion, ObjectSources) {
  struct Object : CountedObject {
    int references = 1;
    void AddReference() override { ++references; }
    void DropReference() override { --references; }
  } object;
  Variant held;
  held.AssignRaw(kTypeObject, kFlagReference | kFlagManaged, &object, sizeof(void*), 1);
  Variant presetFalse(false);
  EXPECT_EQ(Converted(kTypeBool, held, &presetFalse), "true");
  Variant i(int32_t{7});
  CountedObject* pointer = &object;
  EXPECT_TRUE(ConvertDirect(i, kTypeObject, pointer, sizeof pointer));
  EXPECT_EQ(Render(i), "7");
  held.Reset();
  EXPECT_EQ(object.references, 1);
}

// Into types without a conversion nothing happens; the type stays fixed.
TEST(Conversion, UnsupportedDestinations) {
  for (uint16_t dest :
       {uint16_t{4}, uint16_t{kTypeBuffer}, uint16_t{kTypeObject}, uint16_t{kTypeVector2}}) {
    Variant d;
    d.FixType(dest);
    d.Set(int32_t{5});
    EXPECT_EQ(d.Type(), dest);
    EXPECT_EQ(d.Flags(), kFlagFixedType) << dest;
    EXPECT_EQ(QoTest::Read<int32_t>(d), 0);
  }
}

// kOpConvert called directly: the same numeric type copies the bytes (a NaN keeps its
// payload); bool and the texts stay as they were.
TEST(Conversion, SameTypeThroughConvert) {
  const uint32_t payload = 0x7FC01234;
  Variant f(1.0f);
  EXPECT_TRUE(ConvertDirect(f, kTypeFloat, &payload, 4));
  EXPECT_EQ(QoTest::Read<uint32_t>(f), payload);
  const int32_t minus = -9;
  Variant i(int32_t{3});
  EXPECT_TRUE(ConvertDirect(i, kTypeInt32, &minus, 4));
  EXPECT_EQ(Render(i), "-9");
  const uint8_t no = 0;
  Variant b(true);
  EXPECT_TRUE(ConvertDirect(b, kTypeBool, &no, 1));
  EXPECT_EQ(Render(b), "true");
  Variant t = Text8("mine");
  const string8 other("other");
  EXPECT_TRUE(ConvertDirect(t, kTypeString8, &other, sizeof other));
  EXPECT_EQ(Render(t), "\"mine\"");
}

// Operations other than 1 to 3 do nothing and report false.
TEST(Conversion, UnknownOperation) {
  Variant v(int32_t{5});
  Variant arg(uint16_t{1});
  Variant* args[3] = {&arg, &arg, &arg};
  EXPECT_FALSE(DefaultConverter(7, &v, args, 3, args, 1));
  EXPECT_FALSE(DefaultConverter(0, &v, nullptr, 0, nullptr, 0));
  EXPECT_EQ(Render(v), "5");
  EXPECT_EQ(v.Flags(), 0);
}

// Conversions that go through temporary texts give back every byte.
TEST(Conversion, LeaveNothingOnTheHeap) {
  const QoTest::HeapUsage before = QoTest::SharedHeapUsage();
  {
    Variant d;
    d.FixType(kTypeString16);
    for (int i = 0; i < 50; ++i) {
      d.Assign(Text8("some text that needs a block"));
      d.Set(1e300);
      d.Set(int64_t{i});
      Variant n;
      n.FixType(kTypeDouble);
      n.Assign(d);
      n.Assign(Text16(u"  12.5"));
    }
  }
  EXPECT_EQ(QoTest::SharedHeapUsage(), before);
}

}  // namespace
