// Release policies: what happens to a shared library object when one of its users lets
// go of it. Nothing, its removal from the process-wide object registry, or being kept
// alive for a while in a small cache.
#pragma once

#include <cstddef>
#include <cstdint>

#include "memory/static_object.h"
#include "thread/mutex.h"

namespace Qo {

// The process-wide object registry the policies report to. This program installs none.
class ObjectRegistry {
 public:
  // Withdraws `object`; false when it was not registered.
  virtual bool Remove(void* object) = 0;

 protected:
  ~ObjectRegistry() = default;
};

extern ObjectRegistry* gObjectRegistry;

class ReleasePolicy {
 public:
  constexpr ReleasePolicy() = default;
  virtual ~ReleasePolicy() = default;
  ReleasePolicy(const ReleasePolicy&) = delete;
  ReleasePolicy& operator=(const ReleasePolicy&) = delete;

  virtual void Apply(void* object) = 0;
};

class NullPolicy final : public ReleasePolicy {
 public:
  constexpr NullPolicy() = default;
  void Apply(void*) override {}
};

class UnregisterPolicy final : public ReleasePolicy {
 public:
  constexpr UnregisterPolicy() = default;
  void Apply(void* object) override;
};

// Keeps objects alive in a table of (object, age) pairs. The table starts in its inline
// room of 32 pairs and grows through the shared heap; its mutex is intra-process. An
// object the table holds stays (its age starts again); any other is unregistered.
class KeepAlivePolicy final : public ReleasePolicy {
 public:
  struct Entry {
    void* object;
    uint32_t age;
  };
  static constexpr size_t kInlineEntries = 32;

  KeepAlivePolicy();
  ~KeepAlivePolicy() override;

  void Apply(void* object) override;

  size_t Size() const { return static_cast<size_t>(mEnd - mBegin); }
  size_t Capacity() const { return static_cast<size_t>(mCapacityEnd - mBegin); }
  bool UsesInlineRoom() const { return mBegin == mInlineRoom; }

 private:
  friend struct KeepAlivePolicyTestAccess;
  // Adds a pair, growing the table when it is full; false when no memory could be had.
  // Filling the cache is the registry's business; only tests call this here.
  bool Append(void* object);

  Entry* mBegin;
  Entry* mEnd;
  Entry* mCapacityEnd;
  Entry* mInlineRoom;
  Entry mInline[kInlineEntries];
  Mutex mMutex;
};

inline constexpr int kKeepAlivePolicyCount = 12;

extern NullPolicy gNullPolicy;
extern UnregisterPolicy gUnregisterPolicy;
// Built first to last and destroyed last to first by the module's start-up sequence.
extern StaticObject<KeepAlivePolicy> gKeepAlivePolicies[kKeepAlivePolicyCount];

}  // namespace Qo
