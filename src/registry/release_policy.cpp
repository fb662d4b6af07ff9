/*
 * Implements the release policies. The unregister policy hands the object to the installed
 * registry, and does nothing while none is installed. The keep-alive policy keeps a table of
 * (object, age) pairs guarded by a mutex: Apply searches it and Append grows it. The table begins
 * in the object's own inline array, and mInlineRoom remembers that array so that growing and
 * destroying free only a heap block.
 */
#include "registry/release_policy.h"

#include <cstring>

#include "memory/shared_alloc.h"

namespace Qo {

void UnregisterPolicy::Apply(void* object) {
  if (gObjectRegistry) gObjectRegistry->Remove(object);
}

KeepAlivePolicy::KeepAlivePolicy()
    : mBegin(mInline),
      mEnd(mInline),
      mCapacityEnd(mInline + kInlineEntries),
      mInlineRoom(mInline),
      mInline{},
      mMutex(nullptr, true) {}

KeepAlivePolicy::~KeepAlivePolicy() {
  if (mBegin != mInlineRoom) SharedFree(mBegin);
}

void KeepAlivePolicy::Apply(void* object) {
  const uint32_t deadline = kTimeoutNone;
  mMutex.Lock(deadline);
  bool kept = false;
  for (Entry* entry = mBegin; entry != mEnd; ++entry) {
    if (entry->object == object) {
      entry->age = 0;
      kept = true;
      break;
    }
  }
  mMutex.Unlock();
  // The registry is told outside the lock, so that it may call back into the policy.
  if (!kept && gObjectRegistry) gObjectRegistry->Remove(object);
}

bool KeepAlivePolicy::Append(void* object) {
  const uint32_t deadline = kTimeoutNone;
  mMutex.Lock(deadline);
  bool added = true;
  // A full table doubles, so 32 inline pairs become 64 on the shared heap and then 128. A byte
  // size above 32 bits, or a failed allocation, returns false and leaves the table unchanged.
  if (mEnd == mCapacityEnd) {
    const size_t size = Size();
    const size_t capacity = size * 2;
    Entry* grown = nullptr;
    if (capacity * sizeof(Entry) <= 0xFFFFFFFFu)
      grown = static_cast<Entry*>(SharedAllocate(static_cast<uint32_t>(capacity * sizeof(Entry)),
                                                 "KeepAlivePolicy", 0, 0, __FILE__, __LINE__));
    if (grown) {
      std::memcpy(grown, mBegin, size * sizeof(Entry));
      if (mBegin != mInlineRoom) SharedFree(mBegin);
      mBegin = grown;
      mEnd = grown + size;
      mCapacityEnd = grown + capacity;
    } else {
      added = false;
    }
  }
  if (added) *mEnd++ = Entry{object, 0};
  mMutex.Unlock();
  return added;
}

}  // namespace Qo
