#include "platform/platform.h"
#include "platform/win32/windows_wrapper.h"

namespace Qo::Platform {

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
void* MemReserve(size_t size) { return VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS); }
bool MemCommit(void* address, size_t size) {
  return VirtualAlloc(address, size, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}
bool MemDecommit(void* address, size_t size) {
  return VirtualFree(address, size, MEM_DECOMMIT) != 0;
}
bool MemRelease(void* address, size_t) { return VirtualFree(address, 0, MEM_RELEASE) != 0; }

void* ProcessHeapAllocate(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }
void ProcessHeapFree(void* pointer) {
  if (pointer) HeapFree(GetProcessHeap(), 0, pointer);
}

int EnvGet(const char* name, char* buffer, int capacity) {
  if (capacity <= 0) return 0;
  DWORD n = GetEnvironmentVariableA(name, buffer, static_cast<DWORD>(capacity));
  if (n == 0 || n >= static_cast<DWORD>(capacity)) return 0;
  return static_cast<int>(n);
}
bool EnvSet(const char* name, const char* value) {
  return SetEnvironmentVariableA(name, value) != 0;
}

}  // namespace Qo::Platform
