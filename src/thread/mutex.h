// Mutex: a recursive lock with a timed Lock, either intra-process (the default) or a
// system-wide mutex object that other processes can open by name.
//
// Lock results: the new lock count (1 or more) on success, -1 on an error (an abandoned
// system mutex included), -2 when the deadline passed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace Qo {

// Deadlines are absolute values of the millisecond tick counter, except these two.
inline constexpr uint32_t kTimeoutImmediate = 0;
inline constexpr uint32_t kTimeoutNone = 0xFFFFFFFFu;

struct MutexParameters {
  static constexpr int kNameSize = 16;

  // A null name gives an empty one; a longer name is cut to its first 15 characters.
  MutexParameters(bool intraProcessKind = true, const char* mutexName = nullptr);

  bool intraProcess;
  char name[kNameSize];
};
static_assert(offsetof(MutexParameters, name) == 1 && sizeof(MutexParameters) == 17,
              "MutexParameters is a flag followed by a 16-character name");

class Mutex {
 public:
  // With null `params` and `useDefaultParameters`, an intra-process mutex is made; with
  // null `params` and no defaults nothing is created until Init.
  explicit Mutex(const MutexParameters* params = nullptr, bool useDefaultParameters = true);
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Creates the platform lock. Null `params` returns false and changes nothing. Call at
  // most once on a mutex constructed without parameters.
  bool Init(const MutexParameters* params);
  int Lock(const uint32_t& deadline);
  // Releases once; returns the lock count after the release.
  int Unlock();

  int GetLockCount() const { return mLockCount; }
  bool IsIntraProcess() const { return mIntraProcess; }

 private:
  union {
    Platform::LockStorage mSection;
    Platform::SysMutex mHandle;
  };
  int32_t mLockCount = 0;
  bool mIntraProcess = true;
  bool mInitialized = false;  // nothing to release for a mutex that was never made
};

}  // namespace Qo
