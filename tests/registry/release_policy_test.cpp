// Release policies: their start state, Apply with and without a registry, and what a
// keep-alive table gives back at destruction.
#include "registry/release_policy.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <vector>

#include "memory/shared_alloc.h"
#include "support/heap_usage.h"

namespace Qo {

struct KeepAlivePolicyTestAccess {
  static bool Append(KeepAlivePolicy& policy, void* object) { return policy.Append(object); }
};

}  // namespace Qo

namespace {

using Qo::KeepAlivePolicy;
using Qo::KeepAlivePolicyTestAccess;
using QoTest::SharedHeapBytesInUse;

class RecordingRegistry final : public Qo::ObjectRegistry {
 public:
  bool Remove(void* object) override {
    removed.push_back(object);
    return true;
  }
  std::vector<void*> removed;
};

class ReleasePolicyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Qo::AcquireSharedHeap()); }
  void TearDown() override { Qo::gObjectRegistry = nullptr; }

  // Fills a policy built in place, so that its destruction can be watched.
  static void Fill(KeepAlivePolicy& policy, int count) {
    for (int i = 0; i < count; ++i)
      ASSERT_TRUE(
          KeepAlivePolicyTestAccess::Append(policy, reinterpret_cast<void*>(0x1000 + 8 * i)));
  }
};

TEST_F(ReleasePolicyTest, StaticKeepAlivePoliciesStartEmptyInTheirInlineRoom) {
  for (const auto& slot : Qo::gKeepAlivePolicies) {
    ASSERT_TRUE(slot.Built());  // by the start-up sequence
    const KeepAlivePolicy& policy = slot.Get();
    EXPECT_EQ(policy.Size(), 0u);
    EXPECT_EQ(policy.Capacity(), KeepAlivePolicy::kInlineEntries);
    EXPECT_TRUE(policy.UsesInlineRoom());
  }
}

TEST_F(ReleasePolicyTest, ApplyWithoutRegistryChangesNothing) {
  ASSERT_EQ(Qo::gObjectRegistry, nullptr);
  int object = 0;
  const uint64_t inUse = SharedHeapBytesInUse();
  Qo::gNullPolicy.Apply(&object);
  Qo::gUnregisterPolicy.Apply(&object);
  for (auto& slot : Qo::gKeepAlivePolicies) {
    KeepAlivePolicy& policy = slot.Get();
    policy.Apply(&object);
    EXPECT_EQ(policy.Size(), 0u);
    EXPECT_TRUE(policy.UsesInlineRoom());
  }
  EXPECT_EQ(SharedHeapBytesInUse(), inUse);
}

TEST_F(ReleasePolicyTest, ApplyWithRegistry) {
  RecordingRegistry registry;
  Qo::gObjectRegistry = &registry;
  int a = 0, b = 0, c = 0;
  Qo::gNullPolicy.Apply(&a);
  EXPECT_TRUE(registry.removed.empty());
  Qo::gUnregisterPolicy.Apply(&a);
  Qo::gKeepAlivePolicies[0]->Apply(&b);  // an empty table unregisters like the policy above
  EXPECT_EQ(registry.removed, (std::vector<void*>{&a, &b}));

  // A table that holds the object keeps it; any other object is unregistered.
  KeepAlivePolicy policy;
  ASSERT_TRUE(KeepAlivePolicyTestAccess::Append(policy, &c));
  registry.removed.clear();
  policy.Apply(&c);
  policy.Apply(&a);
  EXPECT_EQ(registry.removed, std::vector<void*>{&a});
  EXPECT_EQ(policy.Size(), 1u);
}

TEST_F(ReleasePolicyTest, DestructionFreesOnlyAGrownTable) {
  alignas(KeepAlivePolicy) unsigned char storage[sizeof(KeepAlivePolicy)];
  const uint64_t before = SharedHeapBytesInUse();

  // Full inline room: nothing was taken, nothing is given back.
  auto* policy = new (storage) KeepAlivePolicy;
  Fill(*policy, static_cast<int>(KeepAlivePolicy::kInlineEntries));
  EXPECT_TRUE(policy->UsesInlineRoom());
  EXPECT_EQ(SharedHeapBytesInUse(), before);
  policy->~KeepAlivePolicy();
  EXPECT_EQ(SharedHeapBytesInUse(), before);

  // Grown twice: the second block replaces the first, and destruction gives it back.
  policy = new (storage) KeepAlivePolicy;
  Fill(*policy, 100);
  EXPECT_FALSE(policy->UsesInlineRoom());
  EXPECT_EQ(policy->Size(), 100u);
  EXPECT_EQ(policy->Capacity(), 128u);
  EXPECT_GE(SharedHeapBytesInUse(), before + 128 * sizeof(KeepAlivePolicy::Entry));
  policy->~KeepAlivePolicy();
  EXPECT_EQ(SharedHeapBytesInUse(), before);
  EXPECT_STREQ(Qo::SharedHeap()->Check(), nullptr);
}

}  // namespace
