// Clocks, scheduling priorities and threads on Windows.
#include <intrin.h>

#include "platform/platform.h"
#include "platform/win32/windows_wrapper.h"

namespace Qo::Platform {

uint64_t PerfCounter() {
  LARGE_INTEGER value;
  QueryPerformanceCounter(&value);
  return static_cast<uint64_t>(value.QuadPart);
}

uint64_t PerfFrequency() {
  LARGE_INTEGER value;
  QueryPerformanceFrequency(&value);
  return static_cast<uint64_t>(value.QuadPart);
}

uint64_t CycleCounter() {
  return __rdtsc();
}

void SleepAlertable(uint32_t ms) {
  SleepEx(ms, TRUE);
}

uint32_t ProcessPriorityClassGet() {
  return GetPriorityClass(GetCurrentProcess());
}
bool ProcessPriorityClassSet(uint32_t priorityClass) {
  return SetPriorityClass(GetCurrentProcess(), priorityClass) != 0;
}
int ThreadPriorityGet() {
  return GetThreadPriority(GetCurrentThread());
}
bool ThreadPrioritySet(int priority) {
  return SetThreadPriority(GetCurrentThread(), priority) != 0;
}

namespace {

// The thread routine of the system uses its own calling convention on 32-bit Windows,
// so the caller's routine is reached through this start block.
struct ThreadStart {
  ThreadProc proc;
  void* argument;
};

DWORD WINAPI ThreadEntry(LPVOID parameter) {
  ThreadStart start = *static_cast<ThreadStart*>(parameter);
  ProcessHeapFree(parameter);
  return start.proc(start.argument);
}

}  // namespace

ThreadHandle ThreadCreate(ThreadProc proc, void* argument, size_t stackSize) {
  if (!proc) return nullptr;
  auto* start = static_cast<ThreadStart*>(ProcessHeapAllocate(sizeof(ThreadStart)));
  if (!start) return nullptr;
  *start = ThreadStart{proc, argument};
  // The size is the initial commit; the reservation stays the module's default, so a
  // deep call such as the message box's still finds room to grow.
  HANDLE thread = CreateThread(nullptr, stackSize, ThreadEntry, start, 0, nullptr);
  if (!thread) ProcessHeapFree(start);
  return thread;
}

WaitResult ThreadWait(ThreadHandle thread, uint32_t ms) {
  if (!thread) return WaitResult::kFailed;
  switch (WaitForSingleObject(static_cast<HANDLE>(thread), ms)) {
    case WAIT_OBJECT_0:
      return WaitResult::kObtained;
    case WAIT_TIMEOUT:
      return WaitResult::kTimeout;
    default:
      return WaitResult::kFailed;
  }
}

bool ThreadExitCode(ThreadHandle thread, uint32_t* code) {
  DWORD value = 0;
  if (!thread || !GetExitCodeThread(static_cast<HANDLE>(thread), &value)) return false;
  *code = value;
  return true;
}

void ThreadClose(ThreadHandle thread) {
  if (thread) CloseHandle(static_cast<HANDLE>(thread));
}

uint32_t TlsIndexAlloc() {
  const DWORD index = TlsAlloc();
  return index == TLS_OUT_OF_INDEXES ? kTlsNoIndex : static_cast<uint32_t>(index);
}

void TlsIndexFree(uint32_t index) {
  if (index != kTlsNoIndex) TlsFree(index);
}

uint32_t ThreadEndSlotAlloc(ThreadEndCallback callback) {
  const DWORD index = FlsAlloc(callback);
  return index == FLS_OUT_OF_INDEXES ? kTlsNoIndex : static_cast<uint32_t>(index);
}

void ThreadEndSlotFree(uint32_t slot) {
  if (slot != kTlsNoIndex) FlsFree(slot);
}

bool ThreadEndSlotSet(uint32_t slot, void* value) {
  return slot != kTlsNoIndex && FlsSetValue(slot, value);
}

}  // namespace Qo::Platform
