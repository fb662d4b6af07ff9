/*
 * Maps the platform lock onto a critical section stored in the caller's LockStorage bytes, and the
 * system mutex, named or unnamed, onto a Win32 mutex handle. LockInit must come before any other
 * call on a storage, and LockDestroy ends its use.
 */
#include "platform/platform.h"
#include "platform/win32/windows_wrapper.h"

namespace Qo::Platform {

// Cs reinterprets the storage bytes in place, so their size and alignment must match a critical
// section's.
static_assert(sizeof(CRITICAL_SECTION) == sizeof(LockStorage) &&
              alignof(CRITICAL_SECTION) == alignof(LockStorage));
static CRITICAL_SECTION* Cs(LockStorage* lock) {
  return reinterpret_cast<CRITICAL_SECTION*>(lock->bytes);
}

void LockInit(LockStorage* lock, uint32_t spinCount) {
  if (spinCount != 0)
    InitializeCriticalSectionAndSpinCount(Cs(lock), spinCount);
  else
    InitializeCriticalSection(Cs(lock));
}
void LockDestroy(LockStorage* lock) {
  DeleteCriticalSection(Cs(lock));
}
void LockEnter(LockStorage* lock) {
  EnterCriticalSection(Cs(lock));
}
bool LockTryEnter(LockStorage* lock) {
  return TryEnterCriticalSection(Cs(lock)) != 0;
}
void LockLeave(LockStorage* lock) {
  LeaveCriticalSection(Cs(lock));
}

SysMutex SysMutexCreate(const char* name) {
  // A null name and an empty name both give an unnamed mutex.
  const char* objectName = (name && name[0]) ? name : nullptr;
  return CreateMutexA(nullptr, FALSE, objectName);
}

WaitResult SysMutexWait(SysMutex mutex, uint32_t ms) {
  if (!mutex) return WaitResult::kFailed;
  switch (WaitForSingleObject(static_cast<HANDLE>(mutex), ms)) {
    case WAIT_OBJECT_0:
      return WaitResult::kObtained;
    case WAIT_TIMEOUT:
      return WaitResult::kTimeout;
    // After an abandoned wait the caller owns the mutex, so this case gets a result of its own.
    case WAIT_ABANDONED:
      return WaitResult::kAbandoned;
    default:
      return WaitResult::kFailed;
  }
}

void SysMutexRelease(SysMutex mutex) {
  if (mutex) ReleaseMutex(static_cast<HANDLE>(mutex));
}
void SysMutexClose(SysMutex mutex) {
  if (mutex) CloseHandle(static_cast<HANDLE>(mutex));
}

}  // namespace Qo::Platform
