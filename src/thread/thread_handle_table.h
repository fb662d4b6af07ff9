// A fixed table of thread handles that the libraries keep for threads they start, and
// the sweep that closes the handles of threads that have ended.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace Qo {

class ThreadHandleTable {
 public:
  static constexpr int kSlots = 128;

  // Zero in static storage; the lock is made and deleted by explicit calls (start-up
  // and exit), so the table exists before any constructor runs.
  constexpr ThreadHandleTable() = default;
  ThreadHandleTable(const ThreadHandleTable&) = delete;
  ThreadHandleTable& operator=(const ThreadHandleTable&) = delete;

  void InitLock();
  void DeleteLock();

  // Puts the handle into the first empty slot; false when every slot is taken.
  bool Store(Platform::ThreadHandle thread);
  // Closes the handles of threads that have ended (or whose state cannot be read), or
  // with `closeAll` every handle, and clears their slots.
  void Sweep(bool closeAll);

  Platform::ThreadHandle Slot(int index) const { return mSlots[index]; }
  int Count() const;

 private:
  Platform::ThreadHandle mSlots[kSlots] = {};
  Platform::LockStorage mLock = {};
};

// The libraries' table; its lock is made and deleted by the module's start-up sequence.
extern ThreadHandleTable gThreadHandleTable;

}  // namespace Qo
