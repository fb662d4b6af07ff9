#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace Qo::Platform {

size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }
// Matches Windows so that core sizes and alignments are the same on both backends.
size_t AllocationGranularity() { return 64 * 1024; }

void* MemReserve(size_t size) {
  void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}
bool MemCommit(void* address, size_t size) {
  return mprotect(address, size, PROT_READ | PROT_WRITE) == 0;
}
bool MemDecommit(void* address, size_t size) {
  return madvise(address, size, MADV_DONTNEED) == 0 && mprotect(address, size, PROT_NONE) == 0;
}
bool MemRelease(void* address, size_t size) { return munmap(address, size) == 0; }

void* ProcessHeapAllocate(size_t size) { return std::malloc(size); }
void ProcessHeapFree(void* pointer) { std::free(pointer); }

int EnvGet(const char* name, char* buffer, int capacity) {
  const char* value = getenv(name);
  if (!value || capacity <= 0) return 0;
  size_t n = std::strlen(value);
  if (n >= static_cast<size_t>(capacity)) return 0;
  std::memcpy(buffer, value, n + 1);
  return static_cast<int>(n);
}
bool EnvSet(const char* name, const char* value) {
  return value ? setenv(name, value, 1) == 0 : unsetenv(name) == 0;
}

}  // namespace Qo::Platform
