/*
 * Stores listeners per object key in a chained hash table whose memory comes from the shared
 * allocator. Add finds or creates the key's node, growing the bucket array first when needed, and
 * appends to the node's listener array. That array starts in the node's two inline slots and
 * doubles into the heap. Rehash moves the existing nodes into a new array, and Clear frees
 * everything and returns to the shared one-bucket array.
 */
#include "registry/listener_table.h"

#include <cstring>

#include "memory/shared_alloc.h"

namespace Qo {

ListenerTable::Node* ListenerTable::sEmptyBuckets[1] = {nullptr};

size_t ListenerTable::BucketOf(const void* key, size_t bucketCount) const {
  // Objects are aligned: the low bits carry nothing, so mix before taking the rest.
  uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15ull;
  // The high half of the product depends on every bit of the address, and that half taken modulo
  // the count picks the bucket.
  return static_cast<size_t>((h >> 32) % bucketCount);
}

bool ListenerTable::Rehash(size_t bucketCount) {
  // The allocator takes a 32-bit size, so a count whose byte size would overflow it is refused
  // before anything is allocated.
  if (bucketCount > 0xFFFFFFFFu / sizeof(Node*)) return false;
  auto** buckets =
      static_cast<Node**>(SharedAllocate(static_cast<uint32_t>(bucketCount * sizeof(Node*)),
                                         "ListenerTable buckets", 0, 0, __FILE__, __LINE__));
  if (!buckets) return false;
  std::memset(buckets, 0, bucketCount * sizeof(Node*));
  for (size_t i = 0; i < mBucketCount; ++i) {
    for (Node* node = mBuckets[i]; node;) {
      Node* next = node->next;
      Node*& head = buckets[BucketOf(node->key, bucketCount)];
      node->next = head;
      head = node;
      node = next;
    }
  }
  // The shared one-slot array is never freed; a count above one marks an array the table owns.
  if (mBucketCount > 1) SharedFree(mBuckets);
  mBuckets = buckets;
  mBucketCount = bucketCount;
  return true;
}

const ListenerTable::Node* ListenerTable::Find(const void* key) const {
  for (Node* node = mBuckets[BucketOf(key, mBucketCount)]; node; node = node->next)
    if (node->key == key) return node;
  return nullptr;
}

bool ListenerTable::Add(const void* key, Listener listener) {
  auto* node = const_cast<Node*>(Find(key));
  if (!node) {
    // Grow before the load factor would pass its maximum; the shared bucket is never
    // written, so the first key always brings a bucket array of the table's own.
    const size_t needed = mElementCount + 1;
    // On the shared bucket the first key always grows the table: 1 times 2 gives 2 buckets. Later,
    // with a maximum load of 1.0 and 2 buckets, a third key (needed 3 > 2) doubles the count to 4.
    if (mBucketCount == 1 ||
        static_cast<double>(needed) > static_cast<double>(mBucketCount) * mMaxLoadFactor) {
      size_t count = mBucketCount;
      do {
        count = static_cast<size_t>(static_cast<double>(count) * mGrowthFactor);
      } while (static_cast<double>(needed) > static_cast<double>(count) * mMaxLoadFactor);
      if (!Rehash(count)) return false;
    }
    node = static_cast<Node*>(
        SharedAllocate(sizeof(Node), "ListenerTable node", 0, 0, __FILE__, __LINE__));
    if (!node) return false;
    node->key = key;
    node->begin = node->end = node->inlineRoom;
    node->capacityEnd = node->inlineRoom + 2;
    Node*& head = mBuckets[BucketOf(key, mBucketCount)];
    node->next = head;
    head = node;
    ++mElementCount;
  }
  if (node->end == node->capacityEnd) {
    const size_t size = static_cast<size_t>(node->end - node->begin);
    // This is reached only when the array is full, so size is at least 2: the inline 2 grow to 4,
    // then to 8.
    const size_t capacity = size * 2;
    if (capacity > 0xFFFFFFFFu / sizeof(Listener)) return false;
    auto* grown =
        static_cast<Listener*>(SharedAllocate(static_cast<uint32_t>(capacity * sizeof(Listener)),
                                              "ListenerTable listeners", 0, 0, __FILE__, __LINE__));
    if (!grown) return false;
    std::memcpy(grown, node->begin, size * sizeof(Listener));
    // The inline slots are part of the node and are freed with it, never on their own.
    if (node->begin != node->inlineRoom) SharedFree(node->begin);
    node->begin = grown;
    node->end = grown + size;
    node->capacityEnd = grown + capacity;
  }
  *node->end++ = listener;
  return true;
}

void ListenerTable::Clear() {
  for (size_t i = 0; i < mBucketCount; ++i) {
    for (Node* node = mBuckets[i]; node;) {
      Node* next = node->next;
      if (node->begin != node->inlineRoom) SharedFree(node->begin);
      SharedFree(node);
      node = next;
    }
  }
  mElementCount = 0;
  if (mBucketCount > 1) SharedFree(mBuckets);
  mBuckets = sEmptyBuckets;
  mBucketCount = 1;
}

}  // namespace Qo
