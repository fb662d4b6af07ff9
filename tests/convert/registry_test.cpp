// The converter registry: the table for small ids, the overflow map for the rest, the
// map's growth and its teardown. Every test leaves the registry as it found it.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "convert/converter_registry.h"
#include "convert/default_converter.h"
#include "convert/variant.h"
#include "heap_usage.h"

namespace {

using namespace Qo;

struct Call {
  int32_t operation;
  Variant* subject;
  uint16_t subjectType;
  Variant** args;
  int32_t argCount;
  Variant** outputs;
  int32_t outputCount;
};
std::vector<Call> gCalls;
bool gResult = true;

bool Recorder(int32_t op, Variant* subject, Variant** args, int32_t argCount, Variant** outputs,
              int32_t outputCount) {
  gCalls.push_back({op, subject, subject->Type(), args, argCount, outputs, outputCount});
  return gResult;
}
bool Other(int32_t, Variant*, Variant**, int32_t, Variant**, int32_t) {
  return true;
}

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    InitConverterRegistry();
    gCalls.clear();
    gResult = true;
  }
  void TearDown() override { TeardownConverterRegistry(); }
};

bool TableIsAllDefault() {
  for (ConverterFn entry : gConverterTable)
    if (entry != &DefaultConverter) return false;
  return true;
}

TEST_F(Registry, InitialisedSlotsAndTable) {
  EXPECT_EQ(gSetConverterSlot, &SetConverterDirect);
  EXPECT_EQ(gGetConverterSlot, &GetConverterDirect);
  EXPECT_EQ(gInvokeConverterSlot, &InvokeConverterDirect);
  EXPECT_TRUE(TableIsAllDefault());
  // Initialising again changes nothing, converters set since included.
  EXPECT_EQ(SetConverter(5, 5, &Other), &DefaultConverter);
  EXPECT_TRUE(InitConverterRegistry());
  EXPECT_EQ(GetConverter(5, 5), &Other);
  SetConverter(5, 5, &DefaultConverter);
}

// Ids 0 to 31 are served by the table alone; the map is never consulted for them.
TEST_F(Registry, SmallIdsUseTheTable) {
  const uint32_t lookups = GetConverterMapState().lookups;
  EXPECT_EQ(GetConverter(1, 9), &DefaultConverter);
  EXPECT_EQ(GetConverter(31, 31), &DefaultConverter);
  EXPECT_EQ(SetConverter(3, kTypeBuffer, &Recorder), &DefaultConverter);
  EXPECT_EQ(gConverterTable[3 * 32 + kTypeBuffer], &Recorder);
  EXPECT_EQ(GetConverter(3, kTypeBuffer), &Recorder);
  EXPECT_EQ(SetConverter(3, kTypeBuffer, &DefaultConverter), &Recorder);

  // Setting, converting, assigning and destroying built-in values: no map look-up.
  Variant v;
  v.FixType(kTypeInt32);
  v.Set(string8("12"));
  Variant w(string16(u"text"));
  w.Assign(v);
  w.Reset();
  EXPECT_EQ(GetConverterMapState().lookups, lookups);
  EXPECT_EQ(GetConverterMapState().size, 0u);
}

// Negative operation ids and types from 32 up go to the map.
TEST_F(Registry, OtherIdsUseTheMap) {
  EXPECT_EQ(GetConverter(2, kTypeVector2), &DefaultConverter);
  EXPECT_EQ(SetConverter(2, kTypeVector2, &Recorder), &DefaultConverter);
  EXPECT_EQ(GetConverter(2, kTypeVector2), &Recorder);
  EXPECT_EQ(SetConverter(2, kTypeVector2, &Other), &Recorder);  // the previous one
  EXPECT_EQ(GetConverter(2, kTypeVector2), &Other);

  const uint32_t lookups = GetConverterMapState().lookups;
  EXPECT_EQ(GetConverter(-1, 5), &DefaultConverter);
  EXPECT_EQ(GetConverterMapState().lookups, lookups + 1);
  EXPECT_EQ(SetConverter(-1, 5, &Recorder), &DefaultConverter);
  EXPECT_EQ(GetConverter(-1, 5), &Recorder);
  EXPECT_EQ(GetConverter(INT32_MIN, 5), &DefaultConverter);
  EXPECT_EQ(GetConverter(32, 0), &DefaultConverter);
  EXPECT_TRUE(TableIsAllDefault());
  EXPECT_EQ(GetConverterMapState().size, 2u);
}

// A converter set for (convert, buffer) handles every conversion, whatever the
// destination, and sees the arguments the protocol lays out.
TEST_F(Registry, ConversionsGoToTheBufferConverter) {
  SetConverter(kOpConvert, kTypeBuffer, &Recorder);
  for (uint16_t dest : {kTypeBool, kTypeInt32, kTypeString16, kTypeVector3}) {
    gCalls.clear();
    Variant d;
    d.FixType(dest);
    d.Set(2.5);
    ASSERT_EQ(gCalls.size(), 1u) << dest;
    const Call& call = gCalls[0];
    EXPECT_EQ(call.operation, kOpConvert);
    EXPECT_EQ(call.subjectType, kTypeBuffer);
    EXPECT_EQ(call.argCount, 2);
    EXPECT_EQ(call.outputCount, 1);
  }
  // A conversion that reports failure: construction still reports success.
  gResult = false;
  Variant d;
  d.FixType(kTypeInt32);
  const double value = 1.0;
  EXPECT_TRUE(d.AssignRaw(kTypeDouble, 0, &value, 8, 1));
  EXPECT_EQ(d.Flags(), kFlagFixedType);
  SetConverter(kOpConvert, kTypeBuffer, &DefaultConverter);
}

TEST_F(Registry, InvokePassesArgumentsAndResult) {
  SetConverter(kOpConstruct, kTypeInt16, &Recorder);
  Variant subject(int16_t{1});
  Variant a, b;
  Variant* args[2] = {&a, &b};
  Variant* outputs[1] = {&a};
  gResult = false;
  EXPECT_FALSE(InvokeConverter(kOpConstruct, &subject, args, 2, outputs, 1));
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].subject, &subject);
  EXPECT_EQ(gCalls[0].args, args);
  EXPECT_EQ(gCalls[0].argCount, 2);
  EXPECT_EQ(gCalls[0].outputs, outputs);
  EXPECT_EQ(gCalls[0].outputCount, 1);
  // A null converter is a failed call, not a crash.
  SetConverter(kOpConstruct, kTypeInt16, nullptr);
  EXPECT_FALSE(InvokeConverter(kOpConstruct, &subject, args, 2, outputs, 1));
  SetConverter(kOpConstruct, kTypeInt16, &DefaultConverter);
}

bool CountingDefault(int32_t op, Variant* subject, Variant** args, int32_t argCount,
                     Variant** outputs, int32_t outputCount) {
  gCalls.push_back({op, subject, subject->Type(), args, argCount, outputs, outputCount});
  return DefaultConverter(op, subject, args, argCount, outputs, outputCount);
}

// Re-setting a held text assigns into it while the default converters serve texts, and
// goes through the registry once they were replaced. Construction is looked up by the
// type the reset leaves: none for a free Variant, the text type for a fixed one.
TEST_F(Registry, StringSetterHonoursReplacedConverters) {
  const QoTest::HeapUsage before = QoTest::SharedHeapUsage();
  for (bool fixed : {false, true}) {
    Variant v;
    if (fixed) v.FixType(kTypeString8);
    v.Set(string8("first"));
    const uint16_t constructType = fixed ? uint16_t{kTypeString8} : uint16_t{kTypeNone};
    for (int replaced = 0; replaced < 2; ++replaced) {
      gCalls.clear();
      SetConverter(replaced ? kOpConstruct : kOpDestroy, replaced ? constructType : kTypeString8,
                   &CountingDefault);
      v.Set(string8("second"));
      ASSERT_EQ(gCalls.size(), 1u);
      EXPECT_EQ(gCalls[0].operation, replaced ? kOpConstruct : kOpDestroy);
      EXPECT_EQ(v.Flags(), fixed ? 0x0F : 0x0D);
      EXPECT_STREQ(static_cast<const string8*>(v.Data())->c_str(), "second");
      SetConverter(kOpDestroy, kTypeString8, &DefaultConverter);
      SetConverter(kOpConstruct, constructType, &DefaultConverter);
    }
    gCalls.clear();
    v.Set(string8("third"));
    EXPECT_TRUE(gCalls.empty());
    EXPECT_EQ(v.Flags(), fixed ? 0x0F : 0x0D);
    EXPECT_STREQ(static_cast<const string8*>(v.Data())->c_str(), "third");
  }
  EXPECT_EQ(QoTest::SharedHeapUsage(), before);
}

// The first insertion leaves the shared empty array for two buckets; the map then grows
// through the primes, at least doubling, and finds every entry at every size.
TEST_F(Registry, MapGrowth) {
  const QoTest::HeapUsage before = QoTest::SharedHeapUsage();
  ConverterMapState state = GetConverterMapState();
  EXPECT_TRUE(state.sharedEmptyBuckets);
  EXPECT_EQ(state.bucketCount, 1u);
  const void* shared = state.buckets;

  SetConverter(-5, 0, &Recorder);
  state = GetConverterMapState();
  EXPECT_FALSE(state.sharedEmptyBuckets);
  EXPECT_EQ(state.bucketCount, 2u);
  EXPECT_EQ(state.size, 1u);

  std::vector<uint32_t> counts = {2};
  const int kEntries = 300;
  for (int i = 1; i < kEntries; ++i) {
    SetConverter(-5 - i, static_cast<uint16_t>(i * 7), (i % 2) ? &Other : &Recorder);
    state = GetConverterMapState();
    ASSERT_LE(state.size, state.bucketCount);  // load factor 1.0
    if (state.bucketCount != counts.back()) counts.push_back(state.bucketCount);
  }
  EXPECT_EQ(std::vector<uint32_t>(counts.begin(), counts.begin() + 4),
            (std::vector<uint32_t>{2, 5, 11, 23}));
  EXPECT_GE(counts.size(), 8u);
  for (size_t i = 1; i < counts.size(); ++i) {
    EXPECT_GE(counts[i], 2 * counts[i - 1]);
    for (uint32_t d = 2; d * d <= counts[i]; ++d) ASSERT_NE(counts[i] % d, 0u) << counts[i];
  }
  for (int i = 0; i < kEntries; ++i)
    EXPECT_EQ(GetConverter(-5 - i, static_cast<uint16_t>(i * 7)), (i % 2) ? &Other : &Recorder);
  EXPECT_EQ(GetConverter(-5, 7), &DefaultConverter);

  // Teardown frees nodes and buckets: the heap holds what it held before the first
  // insertion, and the map is on the shared array again.
  TeardownConverterRegistry();
  EXPECT_EQ(QoTest::SharedHeapUsage(), before);
  state = GetConverterMapState();
  EXPECT_EQ(state.buckets, shared);
  EXPECT_EQ(state.bucketCount, 1u);
  EXPECT_EQ(state.size, 0u);
  EXPECT_EQ(GetConverter(-5, 0), &DefaultConverter);
  // Usable afterwards, and a teardown of an empty map frees nothing.
  SetConverter(-5, 0, &Other);
  EXPECT_EQ(GetConverter(-5, 0), &Other);
  TeardownConverterRegistry();
  TeardownConverterRegistry();
  EXPECT_EQ(QoTest::SharedHeapUsage(), before);
}

// Initialisation empties the map's buckets but keeps the array (here: an initialisation
// that already happened does nothing, so the entries stay).
TEST_F(Registry, EntriesSurviveRepeatedInitialisation) {
  SetConverter(40, 40, &Other);
  InitConverterRegistry();
  EXPECT_EQ(GetConverter(40, 40), &Other);
}

}  // namespace
