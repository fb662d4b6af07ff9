// The table from object keys to the listeners interested in them. It starts empty on a
// bucket shared by every empty table, so building one allocates nothing; a table that
// has grown owns its bucket array (always more than one bucket).
#pragma once

#include <cstddef>
#include <cstdint>

#include "memory/static_object.h"

namespace Qo {

struct Listener {
  void (*callback)(void* context, void* object);
  void* context;
};

class ListenerTable {
 public:
  // A key's listeners, with inline room for the common case of a few.
  struct Node {
    Node* next;
    const void* key;
    Listener* begin;
    Listener* end;
    Listener* capacityEnd;
    Listener inlineRoom[2];
  };

  constexpr ListenerTable() = default;
  ~ListenerTable() { Clear(); }
  ListenerTable(const ListenerTable&) = delete;
  ListenerTable& operator=(const ListenerTable&) = delete;

  // Adds `listener` to the key's list; false when no memory could be had (the table is
  // then as it was).
  bool Add(const void* key, Listener listener);
  // The key's node, or null.
  const Node* Find(const void* key) const;
  // Frees every node and the bucket array, back to the shared empty bucket.
  void Clear();

  size_t Size() const { return mElementCount; }
  size_t BucketCount() const { return mBucketCount; }
  float MaxLoadFactor() const { return mMaxLoadFactor; }
  float GrowthFactor() const { return mGrowthFactor; }
  bool UsesSharedEmptyBucket() const { return mBuckets == sEmptyBuckets; }

 private:
  size_t BucketOf(const void* key, size_t bucketCount) const;
  bool Rehash(size_t bucketCount);

  // The one bucket of every empty table; never written.
  static Node* sEmptyBuckets[1];

  Node** mBuckets = sEmptyBuckets;
  size_t mBucketCount = 1;
  size_t mElementCount = 0;
  float mMaxLoadFactor = 1.0f;
  float mGrowthFactor = 2.0f;
};

// Built and destroyed by the module's start-up sequence.
extern StaticObject<ListenerTable> gListenerTable;

}  // namespace Qo
