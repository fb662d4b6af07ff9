// The whole contract between the libraries and the operating system.
//
// Every OS call of the system goes through the functions declared here; each backend
// (win32/, posix/) implements all of them in files of its own and nothing outside
// src/platform/ includes an OS header. Failures are return values: a null handle or
// pointer, false, or a result code as documented at each function. Nothing throws.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Qo::Platform {

// Defined with the system mutex below; the thread calls use it first.
enum class WaitResult;

// ---- Time -------------------------------------------------------------------------

// Milliseconds on the system's tick counter; wraps about every 49.7 days.
uint32_t TickCount();
// Gives up the processor for at least `ms` milliseconds (0 yields the time slice).
void SleepMs(uint32_t ms);

// ---- Clocks and scheduling ---------------------------------------------------------
// The performance counter and its ticks per second (POSIX: CLOCK_MONOTONIC in
// nanoseconds, frequency 1,000,000,000), and the processor's time-stamp counter.
uint64_t PerfCounter();
uint64_t PerfFrequency();
uint64_t CycleCounter();
// Sleeps `ms` milliseconds in a state where queued completion calls may run
// (SleepEx(ms, TRUE) on Windows).
void SleepAlertable(uint32_t ms);
// The process's priority class and the calling thread's priority in the Windows values
// (0x20 normal, 0x100 real-time; 0 normal, 15 time-critical). A system that refuses a
// class leaves whatever it grants; the setters say whether the call succeeded.
uint32_t ProcessPriorityClassGet();
bool ProcessPriorityClassSet(uint32_t priorityClass);
int ThreadPriorityGet();
bool ThreadPrioritySet(int priority);

// ---- Threads -----------------------------------------------------------------------

enum class WaitResult;  // defined with the system-wide mutex below
using ThreadHandle = void*;
using ThreadProc = uint32_t (*)(void* argument);
enum class WaitResult;  // defined with the system-wide mutex below
inline constexpr uint32_t kStillActive = 259;
// Starts `proc(argument)` on a new thread with `stackSize` bytes of stack committed at
// the start (0: the default; Windows reserves at least its default beyond that).
// Null on failure.
ThreadHandle ThreadCreate(ThreadProc proc, void* argument, size_t stackSize);
// Waits up to `ms` for the thread to end (kObtained, kTimeout or kFailed).
WaitResult ThreadWait(ThreadHandle thread, uint32_t ms);
// The thread's exit code, or kStillActive while it runs; false when it cannot be read.
// Never joins or blocks.
bool ThreadExitCode(ThreadHandle thread, uint32_t* code);
// Lets go of the handle; a running thread keeps running.
void ThreadClose(ThreadHandle thread);

// Thread-local storage slots (TlsAlloc; POSIX: a pthread key). kTlsNoIndex means none.
inline constexpr uint32_t kTlsNoIndex = 0xFFFFFFFFu;
uint32_t TlsIndexAlloc();
// Frees a slot from TlsIndexAlloc; kTlsNoIndex is ignored.
void TlsIndexFree(uint32_t index);

// A per-thread slot whose callback gets the thread's value when the thread ends (a fiber-
// local slot on Windows, a pthread key with a destructor on POSIX); threads whose value
// is null are skipped. Freeing the slot on Windows also calls the callback for every
// thread's value; on POSIX it calls none. The callback has the system's calling
// convention.
#if defined(_WIN32) && defined(__i386__)
#define QO_SYSTEM_CALLBACK __attribute__((stdcall))
#else
#define QO_SYSTEM_CALLBACK
#endif
using ThreadEndCallback = void(QO_SYSTEM_CALLBACK*)(void* value);
uint32_t ThreadEndSlotAlloc(ThreadEndCallback callback);
void ThreadEndSlotFree(uint32_t slot);
bool ThreadEndSlotSet(uint32_t slot, void* value);

// ---- Message box -------------------------------------------------------------------

// Shows the 8-bit message box with `style` (the Windows MB_ flags) and returns the
// button's id, or 0 when no box was shown. A null caption gives the system's default
// title. POSIX has no desktop box: it writes caption and text to standard error and
// returns 0.
int MessageBox8(const char* caption, const char* text, uint32_t style);

// Styles and answers of the box, in the Windows values.
inline constexpr uint32_t kMessageBoxAbortRetryIgnore = 0x2;
inline constexpr uint32_t kMessageBoxIconWarning = 0x30;
inline constexpr uint32_t kMessageBoxDefaultButton2 = 0x100;
inline constexpr uint32_t kMessageBoxTaskModal = 0x2000;
inline constexpr uint32_t kMessageBoxSetForeground = 0x10000;
inline constexpr int kAnswerAbort = 3;
inline constexpr int kAnswerRetry = 4;
inline constexpr int kAnswerIgnore = 5;

// ---- Processes --------------------------------------------------------------------

uint32_t CurrentProcessId();
// Has `prepare` run in the forking thread just before the process forks, then `parent`
// and `child` on each side of the fork (any may be null). False where processes do not
// fork (Windows) or the handlers could not be registered.
bool ForkHandlersAdd(void (*prepare)(), void (*parent)(), void (*child)());
// Runs `body` in a forked copy of the process and returns the child's exit code (0 when
// `body` returned); -1 when it could not fork, the child was killed, or it took longer
// than `seconds`, and always where processes do not fork (Windows).
int RunInForkedChild(void (*body)(), uint32_t seconds);
// A stamp of the running program in this process: a later process that the system gives
// the same id has a different one, and so (POSIX) has the program that an exec puts in
// this process's place. The same in every module of one program. 0 when it cannot be
// read.
uint64_t CurrentProcessImageStamp();
// Full path of the program's own module file as UTF-16, zero-terminated in `buffer`.
// Returns the number of units before the zero, or 0 when the path is not available.
// The lookup of the OS entry point behind it is made once per process.
int GetModulePath(char16_t* buffer, int capacity);

// ---- Intra-process recursive lock -------------------------------------------------

// Room for the system's critical section (24 bytes, 4-byte aligned, on 32-bit builds;
// 40 and 8 on 64-bit) and for the POSIX stand-in, which has the same size and alignment.
// Shared objects of other modules place it at fixed offsets (the registry root's lock at
// offset 12), so it asks for no alignment beyond a pointer's.
inline constexpr size_t kLockStorageSize = sizeof(void*) == 4 ? 24 : 40;
struct alignas(void*) LockStorage {
  unsigned char bytes[kLockStorageSize];
};
// `spinCount` is how often a contended enter tries again before it sleeps.
void LockInit(LockStorage* lock, uint32_t spinCount = 0);
void LockDestroy(LockStorage* lock);
bool LockTryEnter(LockStorage* lock);
#if defined(_WIN32)
void LockEnter(LockStorage* lock);
void LockLeave(LockStorage* lock);
#else
// The POSIX stand-in for the critical section: a recursive lock owned by a thread. Its
// uncontended enter is one compare-exchange and its leave a plain store, both inline,
// since the shared heap takes the lock around every allocation and free; posix/lock.cpp
// sleeps and wakes.
struct LockSection {
  std::atomic<int32_t> state;    // 0 free, 1 held
  std::atomic<int32_t> waiters;  // threads in the contended enter, asleep or about to be
  std::atomic<uintptr_t> owner;  // the owning thread's tag, 0 when free
  int32_t recursion;             // touched by the owner only
  uint32_t spinCount;
};
static_assert(sizeof(LockSection) <= kLockStorageSize);
inline LockSection* SectionOf(LockStorage* lock) {
  return reinterpret_cast<LockSection*>(lock->bytes);
}
// Nonzero, different for each live thread and the same in every module of the process:
// the thread's own control block, read without a call.
inline uintptr_t LockThreadTag() {
  uintptr_t tag;
#if defined(__x86_64__)
  __asm__("movq %%fs:0, %0" : "=r"(tag));
#elif defined(__i386__)
  __asm__("movl %%gs:0, %0" : "=r"(tag));
#else
  static thread_local char marker;  // one module only: enough for other targets' tests
  tag = reinterpret_cast<uintptr_t>(&marker);
#endif
  return tag;
}
// True once this module knows that a thread about to sleep can make every thread of the
// process fence (posix/lock.cpp): a leave then needs no fence of its own between freeing
// the lock and looking for sleepers. False, a leave fences itself.
extern std::atomic<bool> gLockLeaveUnfenced;
void LockEnterContended(LockSection* section);
void LockWake(LockSection* section);
inline void LockEnter(LockStorage* lock) {
  LockSection* s = SectionOf(lock);
  const uintptr_t self = LockThreadTag();
  if (s->owner.load(std::memory_order_relaxed) == self) {
    ++s->recursion;
    return;
  }
  int32_t expected = 0;
  if (!s->state.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                        std::memory_order_relaxed))
    LockEnterContended(s);
  s->owner.store(self, std::memory_order_relaxed);
  s->recursion = 1;
}
inline void LockLeave(LockStorage* lock) {
  LockSection* s = SectionOf(lock);
  if (--s->recursion != 0) return;
  s->owner.store(0, std::memory_order_relaxed);
  s->state.store(0, std::memory_order_release);
  // The look for sleepers must not pass the store: the processor keeps that order only
  // with a fence, here or (when gLockLeaveUnfenced) the one the sleeper forces on us.
  if (gLockLeaveUnfenced.load(std::memory_order_relaxed))
    std::atomic_signal_fence(std::memory_order_seq_cst);
  else
    std::atomic_thread_fence(std::memory_order_seq_cst);
  if (s->waiters.load(std::memory_order_relaxed) != 0) LockWake(s);
}
#endif

// ---- System-wide mutex ------------------------------------------------------------
// A recursive mutex other processes can open by name. Ownership belongs to a thread;
// when the owning thread ends without releasing, the next waiter obtains the mutex
// and is told it was abandoned.

using SysMutex = void*;
inline constexpr uint32_t kWaitInfinite = 0xFFFFFFFFu;
enum class WaitResult { kObtained, kTimeout, kAbandoned, kFailed };

// Creates the named mutex, or opens it when it exists; a null or empty name makes an
// unnamed one. Not initially owned. Returns null on failure.
SysMutex SysMutexCreate(const char* name);
// Waits up to `ms` milliseconds (0 polls, kWaitInfinite waits without limit).
WaitResult SysMutexWait(SysMutex mutex, uint32_t ms);
void SysMutexRelease(SysMutex mutex);
void SysMutexClose(SysMutex mutex);

// ---- Shell ------------------------------------------------------------------------

// Asks the desktop to open `address` (zero-terminated UTF-16) with the program
// registered for it. Returns a value above 32 on success, else an error code of 32 or
// less (31: nothing is registered for the address).
intptr_t ShellOpen(const char16_t* address);

// ---- Virtual memory, process heap and environment ---------------------------------

size_t PageSize();
// Granularity of reservations (64 KiB on Windows).
size_t AllocationGranularity();
// Reserves address space without committing it; null on failure.
void* MemReserve(size_t size);
// Commits (read/write, zero-filled on first touch) pages inside a reservation.
bool MemCommit(void* address, size_t size);
// Gives the pages back to the system and makes them inaccessible; the range stays reserved.
bool MemDecommit(void* address, size_t size);
// Releases a whole reservation made by MemReserve or MemReserveCommit.
bool MemRelease(void* address, size_t size);
// Reserves and commits in one call; null on failure.
void* MemReserveCommit(size_t size);

enum class MemState { kFree, kReserved, kCommitted };
// What the page holding `address` is: not reserved, reserved only, or committed.
MemState MemQuery(const void* address);

void* ProcessHeapAllocate(size_t size);
void ProcessHeapFree(void* pointer);

// Peak resident set of the process so far, in bytes (0 when the system does not say).
size_t PeakResidentBytes();

// Copies the variable's value into `buffer` (zero-terminated). Returns its length, or 0
// when it is not set or does not fit.
int EnvGet(const char* name, char* buffer, int capacity);
// Sets the variable, or removes it when `value` is null.
bool EnvSet(const char* name, const char* value);

// Loadable modules (shared objects / DLLs). A module is loaded with its symbols kept
// private to it, so that it never replaces symbols of the program. Null on failure.
using ModuleHandle = void*;
ModuleHandle ModuleLoad(const char* path);
void* ModuleSymbol(ModuleHandle module, const char* name);
void ModuleFree(ModuleHandle module);

// ---- Pipe client, process walk and windows ----------------------------------------
// The launcher's hand-off to a running game. On POSIX a pipe is a Unix-domain stream
// socket whose path derives from the pipe path; a server connected to another client
// stops listening, which clients see as busy. POSIX has no windows: the window calls
// enumerate nothing and change nothing.

inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPipeBusy = 231;

using PipeHandle = void*;
// Opens the existing pipe `path` (8-bit, e.g. \\.\pipe\Name) for writing only, with no
// sharing, as a client that lets the server identify it but never act as it. Returns
// null on failure with the OS error code in `*error` (kErrorPipeBusy: every instance
// is busy).
PipeHandle PipeOpenForWrite(const char* path, uint32_t* error);
// Waits up to `ms` for an instance of the pipe to become free; false on time-out or
// when there is no such pipe.
bool PipeWaitAvailable(const char* path, uint32_t ms);
// One synchronous write of `size` bytes; true when the OS reports success.
bool PipeWrite(PipeHandle pipe, const void* data, uint32_t size);
void PipeClose(PipeHandle pipe);

// Fills `ids` with the identifiers of the running processes, in the system's order.
// Returns how many were stored (at most `capacity`), or -1 on failure.
int ProcessIdList(uint32_t* ids, int capacity);
// Base file name of the process's executable module into `buffer` (8-bit, at most
// `size` bytes with the terminating zero); false when the process cannot be opened or
// has no readable name.
bool ProcessBaseName(uint32_t processId, char* buffer, uint32_t size);

using WindowHandle = void*;
inline constexpr uint32_t kWindowStyleVisible = 0x10000000u;
inline constexpr uint32_t kWindowStyleChild = 0x40000000u;
inline constexpr int kShowNormal = 1;
// Calls `callback` for each top-level window until it returns false; false when the
// enumeration itself failed.
bool EnumTopLevelWindows(bool (*callback)(WindowHandle window, uintptr_t context),
                         uintptr_t context);
uint32_t WindowProcessId(WindowHandle window);
uint32_t WindowStyle(WindowHandle window);
bool WindowIsValid(WindowHandle window);
void WindowShow(WindowHandle window, int showCommand);
bool WindowSetForeground(WindowHandle window);

}  // namespace Qo::Platform
