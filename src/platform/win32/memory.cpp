/*
 * Virtual memory, the process heap, environment variables, module loading and peak memory use over
 * Win32. Reserve, commit, decommit and the combined call each ask the refusal hook that tests set
 * before calling the system. Release never asks it, so a test can make allocation fail while
 * memory can still be given back.
 */
#include <atomic>

#include "platform/platform.h"
#include "platform/test_support.h"
#include "platform/win32/windows_wrapper.h"
// psapi.h needs windows.h first.
#include <psapi.h>

namespace Qo::Platform {
namespace {

std::atomic<MemRefusalHook> gRefusalHook{nullptr};

bool Refused(MemOp op, size_t size) {
  // Only the hook pointer itself is shared between threads, so a relaxed load is enough.
  MemRefusalHook hook = gRefusalHook.load(std::memory_order_relaxed);
  return hook && hook(op, size);
}

}  // namespace

size_t PageSize() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
}
size_t AllocationGranularity() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwAllocationGranularity;
}

void MemSetRefusalHook(MemRefusalHook hook) {
  gRefusalHook.store(hook);
}

// Heap memory is never made executable: read/write is all any caller needs.
void* MemReserve(size_t size) {
  if (Refused(MemOp::kReserve, size)) return nullptr;
  return VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
}
bool MemCommit(void* address, size_t size) {
  if (Refused(MemOp::kCommit, size)) return false;
  return VirtualAlloc(address, size, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}
bool MemDecommit(void* address, size_t size) {
  if (Refused(MemOp::kDecommit, size)) return false;
  return VirtualFree(address, size, MEM_DECOMMIT) != 0;
}
bool MemRelease(void* address, size_t) {
  // A release must use the base address from the reservation with size zero, so the size argument
  // is not used.
  return VirtualFree(address, 0, MEM_RELEASE) != 0;
}
void* MemReserveCommit(size_t size) {
  if (Refused(MemOp::kReserveCommit, size)) return nullptr;
  return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

MemState MemQuery(const void* address) {
  MEMORY_BASIC_INFORMATION info;
  // A failed query is reported as free memory.
  if (VirtualQuery(address, &info, sizeof info) == 0 || info.State == MEM_FREE)
    return MemState::kFree;
  return info.State == MEM_COMMIT ? MemState::kCommitted : MemState::kReserved;
}

void* ProcessHeapAllocate(size_t size) {
  return HeapAlloc(GetProcessHeap(), 0, size);
}
void ProcessHeapFree(void* pointer) {
  if (pointer) HeapFree(GetProcessHeap(), 0, pointer);
}

size_t PeakResidentBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.PeakWorkingSetSize;
}

int EnvGet(const char* name, char* buffer, int capacity) {
  if (capacity <= 0) return 0;
  DWORD n = GetEnvironmentVariableA(name, buffer, static_cast<DWORD>(capacity));
  // A value that does not fit makes the call return the size it needs, so it counts as absent, as
  // an unset or empty variable does: with capacity 4, the value abcde needs 6 and gives 0.
  if (n == 0 || n >= static_cast<DWORD>(capacity)) return 0;
  return static_cast<int>(n);
}
bool EnvSet(const char* name, const char* value) {
  return SetEnvironmentVariableA(name, value) != 0;
}

ModuleHandle ModuleLoad(const char* path) {
  return LoadLibraryA(path);
}
void* ModuleSymbol(ModuleHandle module, const char* name) {
  return module ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name))
                : nullptr;
}
void ModuleFree(ModuleHandle module) {
  if (module) FreeLibrary(static_cast<HMODULE>(module));
}

}  // namespace Qo::Platform
