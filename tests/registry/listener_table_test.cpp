// The listener table: empty on the shared bucket, growth by its factor, and everything
// given back when it is cleared or destroyed.
#include "registry/listener_table.h"

#include <gtest/gtest.h>

#include <new>

#include "memory/shared_alloc.h"
#include "support/heap_usage.h"

namespace {

using Qo::Listener;
using Qo::ListenerTable;
using QoTest::SharedHeapBytesInUse;

// Listeners here are never called; the tests only check where they are stored.
void Notify(void*, void*) {}

// Distinct fake addresses 16 bytes apart, used only as keys and never dereferenced; Key(1) is
// 0x10010.
const void* Key(int i) {
  return reinterpret_cast<const void*>(static_cast<uintptr_t>(0x10000 + 16 * i));
}

class ListenerTableTest : public ::testing::Test {
 protected:
  // The table's memory comes from the shared heap, so each test needs it before it runs.
  void SetUp() override { ASSERT_TRUE(Qo::AcquireSharedHeap()); }
};

TEST_F(ListenerTableTest, StaticTableIsEmptyOnTheSharedBucket) {
  ASSERT_TRUE(Qo::gListenerTable.Built());  // by the start-up sequence
  EXPECT_EQ(Qo::gListenerTable->Size(), 0u);
  EXPECT_EQ(Qo::gListenerTable->BucketCount(), 1u);
  EXPECT_TRUE(Qo::gListenerTable->UsesSharedEmptyBucket());
  EXPECT_EQ(Qo::gListenerTable->MaxLoadFactor(), 1.0f);
  EXPECT_EQ(Qo::gListenerTable->GrowthFactor(), 2.0f);
  EXPECT_EQ(Qo::gListenerTable->Find(Key(1)), nullptr);
}

TEST_F(ListenerTableTest, GrowsByItsFactorAndFindsEveryKey) {
  ListenerTable table;
  int contexts[3];
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(table.Add(Key(i), Listener{Notify, &contexts[0]}));
    // Checked after every Add, so growth must happen no later than the insert that would push the
    // key count past the bucket count.
    EXPECT_LE(table.Size(), table.BucketCount()) << "load factor above 1 after " << i;
  }
  EXPECT_EQ(table.Size(), 100u);
  EXPECT_EQ(table.BucketCount(), 128u);  // 2, 4, ..., 128
  // More listeners on one key leave the node's inline room.
  ASSERT_TRUE(table.Add(Key(7), Listener{Notify, &contexts[1]}));
  ASSERT_TRUE(table.Add(Key(7), Listener{Notify, &contexts[2]}));
  // Size counts keys, not listeners, so the two extra listeners on Key(7) leave it at 100.
  EXPECT_EQ(table.Size(), 100u);
  for (int i = 0; i < 100; ++i) {
    const ListenerTable::Node* node = table.Find(Key(i));
    ASSERT_NE(node, nullptr) << i;
    // A node's listeners lie in [begin, end): key 7 has three, every other key has one.
    ASSERT_EQ(node->end - node->begin, i == 7 ? 3 : 1) << i;
  }
  const ListenerTable::Node* seven = table.Find(Key(7));
  EXPECT_EQ(seven->begin[2].context, &contexts[2]);
  // begin no longer points at inlineRoom, so the three listeners were moved out of the node.
  EXPECT_NE(seven->begin, seven->inlineRoom);
  EXPECT_EQ(table.Find(Key(100)), nullptr);
}

TEST_F(ListenerTableTest, ClearAndDestructionGiveEverythingBack) {
  const uint64_t before = SharedHeapBytesInUse();
  // Built in raw storage so that the destructor can be run explicitly and the heap measured right
  // after it.
  alignas(ListenerTable) unsigned char storage[sizeof(ListenerTable)];
  auto* table = new (storage) ListenerTable;
  EXPECT_EQ(SharedHeapBytesInUse(), before);  // an empty table takes nothing
  // Key i gets i % 4 + 1 listeners (key 5 gets 2, key 7 gets 4), so some nodes outgrow their
  // inline room.
  for (int i = 0; i < 40; ++i)
    for (int j = 0; j <= i % 4; ++j) ASSERT_TRUE(table->Add(Key(i), Listener{Notify, nullptr}));
  EXPECT_GT(SharedHeapBytesInUse(), before);
  table->Clear();
  EXPECT_EQ(SharedHeapBytesInUse(), before);
  EXPECT_TRUE(table->UsesSharedEmptyBucket());
  EXPECT_EQ(table->Size(), 0u);

  // Usable again after clearing, and destruction frees what it took since.
  ASSERT_TRUE(table->Add(Key(1), Listener{Notify, nullptr}));
  EXPECT_FALSE(table->UsesSharedEmptyBucket());
  table->~ListenerTable();
  EXPECT_EQ(SharedHeapBytesInUse(), before);
  // The heap's own consistency check is expected to return null once everything is freed.
  EXPECT_STREQ(Qo::SharedHeap()->Check(), nullptr);
}

}  // namespace
