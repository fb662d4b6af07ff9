// A program's first use of the registry: the slots start at the lazy forms, and the
// first call through any of them initialises the registry and rewires all three. Its own
// program, so that nothing has used the registry before.
#include <gtest/gtest.h>

#include "convert/converter_registry.h"
#include "convert/default_converter.h"
#include "convert/variant.h"

namespace {

using namespace Qo;

TEST(RegistryFirstUse, LazySlotsInitialiseOnce) {
  ASSERT_EQ(gSetConverterSlot, &SetConverterLazy);
  ASSERT_EQ(gGetConverterSlot, &GetConverterLazy);
  ASSERT_EQ(gInvokeConverterSlot, &InvokeConverterLazy);
  for (ConverterFn entry : gConverterTable) ASSERT_EQ(entry, nullptr);
  EXPECT_TRUE(GetConverterMapState().sharedEmptyBuckets);

  EXPECT_EQ(GetConverter(1, 9), &DefaultConverter);
  EXPECT_EQ(gSetConverterSlot, &SetConverterDirect);
  EXPECT_EQ(gGetConverterSlot, &GetConverterDirect);
  EXPECT_EQ(gInvokeConverterSlot, &InvokeConverterDirect);
  for (ConverterFn entry : gConverterTable) ASSERT_EQ(entry, &DefaultConverter);
  EXPECT_TRUE(GetConverterMapState().sharedEmptyBuckets);

  // The lazy forms stay usable: they find the registry initialised.
  EXPECT_EQ(GetConverterLazy(2, 48), &DefaultConverter);
  Variant v(string8("text"));
  v.Reset();
  EXPECT_EQ(v.Flags(), 0);
}

}  // namespace
