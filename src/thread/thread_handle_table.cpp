/*
 * Stores thread handles into the first free slot of a fixed table and sweeps them, both under the
 * table's platform lock. InitLock must make that lock before either is called.
 */
#include "thread/thread_handle_table.h"

namespace Qo {

constinit ThreadHandleTable gThreadHandleTable;

void ThreadHandleTable::InitLock() {
  Platform::LockInit(&mLock);
}

void ThreadHandleTable::DeleteLock() {
  Platform::LockDestroy(&mLock);
}

bool ThreadHandleTable::Store(Platform::ThreadHandle thread) {
  bool stored = false;
  Platform::LockEnter(&mLock);
  for (Platform::ThreadHandle& slot : mSlots) {
    if (!slot) {
      slot = thread;
      stored = true;
      break;
    }
  }
  Platform::LockLeave(&mLock);
  return stored;
}

void ThreadHandleTable::Sweep(bool closeAll) {
  Platform::LockEnter(&mLock);
  for (Platform::ThreadHandle& slot : mSlots) {
    if (!slot) continue;
    uint32_t code = 0;
    // A handle stays only when its exit code can be read and says still active; a failed read
    // closes it.
    if (!closeAll && Platform::ThreadExitCode(slot, &code) && code == Platform::kStillActive)
      continue;
    Platform::ThreadClose(slot);
    slot = nullptr;
  }
  Platform::LockLeave(&mLock);
}

int ThreadHandleTable::Count() const {
  int count = 0;
  for (Platform::ThreadHandle slot : mSlots) count += slot != nullptr;
  return count;
}

}  // namespace Qo
