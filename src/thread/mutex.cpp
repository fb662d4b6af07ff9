/*
 * Builds, locks and releases the Mutex, which holds either a platform lock or a system mutex
 * handle in one union, chosen by mIntraProcess. The constructor zeroes that storage and passes the
 * defaults or the caller's parameters to Init. Lock and Unlock keep the recursive count, and Lock
 * raises it only after the lock is held.
 */
#include "thread/mutex.h"

#include <cstring>

namespace Qo {

MutexParameters::MutexParameters(bool intraProcessKind, const char* mutexName)
    : intraProcess(intraProcessKind), name{} {
  if (mutexName) {
    // Copies at most 15 characters; the explicit terminator covers a name that fills all of them.
    std::strncpy(name, mutexName, kNameSize - 1);
    name[kNameSize - 1] = 0;
  }
}

Mutex::Mutex(const MutexParameters* params, bool useDefaultParameters) {
  static_assert(offsetof(Mutex, mLockCount) == sizeof(Platform::LockStorage) &&
                    offsetof(Mutex, mIntraProcess) == offsetof(Mutex, mLockCount) + 4,
                "the platform lock, then the count, then the kind");
  std::memset(&mSection, 0, sizeof mSection);
  MutexParameters defaults;
  if (!params && useDefaultParameters) params = &defaults;
  Init(params);
}

Mutex::~Mutex() {
  if (!mInitialized) return;
  if (mIntraProcess)
    Platform::LockDestroy(&mSection);
  else
    Platform::SysMutexClose(mHandle);
}

bool Mutex::Init(const MutexParameters* params) {
  if (!params) return false;
  mLockCount = 0;
  mIntraProcess = params->intraProcess;
  mInitialized = true;
  if (mIntraProcess) {
    Platform::LockInit(&mSection);
    return true;
  }
  mHandle = Platform::SysMutexCreate(params->name[0] ? params->name : nullptr);
  return mHandle != nullptr;
}

int Mutex::Lock(const uint32_t& deadline) {
  if (!mInitialized) return -1;
  if (mIntraProcess) {
    if (deadline == kTimeoutNone) {
      Platform::LockEnter(&mSection);
    } else if (!Platform::LockTryEnter(&mSection)) {
      if (deadline == kTimeoutImmediate) return -2;
      // Polls once a millisecond until the lock is taken or the deadline passes. With deadline 100
      // and a tick of 0xFFFFFFF0, the distance is negative, so a deadline that lies past the
      // counter's wrap still waits.
      for (;;) {
        // Signed distance, so a deadline just behind the counter counts as passed.
        if (static_cast<int32_t>(Platform::TickCount() - deadline) >= 0) return -2;
        Platform::SleepMs(1);
        if (Platform::LockTryEnter(&mSection)) break;
      }
    }
    return ++mLockCount;
  }

  uint32_t wait = deadline;
  // The system wait takes a relative time. Deadline 1500 at tick 1200 waits 300, a deadline
  // already passed waits 0, and the two special values go through unchanged.
  if (deadline != kTimeoutImmediate && deadline != kTimeoutNone) {
    uint32_t now = Platform::TickCount();
    int32_t left = static_cast<int32_t>(deadline - now);
    wait = left > 0 ? static_cast<uint32_t>(left) : 0;
  }
  switch (Platform::SysMutexWait(mHandle, wait)) {
    case Platform::WaitResult::kObtained:
      return ++mLockCount;
    case Platform::WaitResult::kTimeout:
      return -2;
    default:
      return -1;  // abandoned or failed; the count is not raised
  }
}

int Mutex::Unlock() {
  // Kept before the release: once the lock is free, the count belongs to the next owner.
  const int32_t count = --mLockCount;
  if (mIntraProcess)
    Platform::LockLeave(&mSection);
  else
    Platform::SysMutexRelease(mHandle);
  return count;
}

}  // namespace Qo
