// The whole contract between the libraries and the operating system.
//
// Every OS call of the system goes through the functions declared here; each backend
// (win32/, posix/) implements all of them in files of its own and nothing outside
// src/platform/ includes an OS header. Failures are return values: a null handle or
// pointer, false, or a result code as documented at each function. Nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Qo::Platform {

// ---- Time -------------------------------------------------------------------------

// Milliseconds on the system's tick counter; wraps about every 49.7 days.
uint32_t TickCount();
// Gives up the processor for at least `ms` milliseconds (0 yields the time slice).
void SleepMs(uint32_t ms);

// ---- Processes --------------------------------------------------------------------

uint32_t CurrentProcessId();
// Full path of the program's own module file as UTF-16, zero-terminated in `buffer`.
// Returns the number of units before the zero, or 0 when the path is not available.
// The lookup of the OS entry point behind it is made once per process.
int GetModulePath(char16_t* buffer, int capacity);

// ---- Intra-process recursive lock -------------------------------------------------

inline constexpr size_t kLockStorageSize = sizeof(void*) == 4 ? 24 : 40;
struct alignas(8) LockStorage {
  unsigned char bytes[kLockStorageSize];
};
// `spinCount` is a hint for how long a contended enter spins before it blocks.
void LockInit(LockStorage* lock, uint32_t spinCount = 0);
void LockDestroy(LockStorage* lock);
void LockEnter(LockStorage* lock);
bool LockTryEnter(LockStorage* lock);
void LockLeave(LockStorage* lock);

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
// Releases a whole reservation made by MemReserve.
bool MemRelease(void* address, size_t size);

void* ProcessHeapAllocate(size_t size);
void ProcessHeapFree(void* pointer);

// Copies the variable's value into `buffer` (zero-terminated). Returns its length, or 0
// when it is not set or does not fit.
int EnvGet(const char* name, char* buffer, int capacity);
// Sets the variable, or removes it when `value` is null.
bool EnvSet(const char* name, const char* value);

// ---- Child processes (the test programs start the launcher and its peers) ---------

using ProcessHandle = void*;
// Starts `program` with `argc` arguments. On Windows the command line is the program
// and the arguments joined by spaces, each one that holds a blank (or is empty) wrapped
// in quotes, handed to the 8-bit process creation byte for byte; the POSIX entry joins
// its arguments the same way, so a child sees the same command-line tail on both.
ProcessHandle ProcessStart(const char* program, const char* const* args, int argc);
// Waits up to `ms` for the process to end; on kObtained `*exitCode` holds its exit code
// (a process that ends with -1 reports -1, as the 32-bit value 0xFFFFFFFF).
WaitResult ProcessWait(ProcessHandle process, uint32_t ms, int32_t* exitCode);
void ProcessKill(ProcessHandle process);
void ProcessClose(ProcessHandle process);

}  // namespace Qo::Platform
