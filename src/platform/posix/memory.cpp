#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/test_support.h"

namespace Qo::Platform {
namespace {

std::atomic<MemRefusalHook> gRefusalHook{nullptr};

bool Refused(MemOp op, size_t size) {
  MemRefusalHook hook = gRefusalHook.load(std::memory_order_relaxed);
  return hook && hook(op, size);
}

}  // namespace

size_t PageSize() {
  return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}
// Matches Windows so that core sizes and alignments are the same on both backends.
size_t AllocationGranularity() {
  return 64 * 1024;
}

void MemSetRefusalHook(MemRefusalHook hook) {
  gRefusalHook.store(hook);
}

void* MemReserve(size_t size) {
  if (Refused(MemOp::kReserve, size)) return nullptr;
  void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}
bool MemCommit(void* address, size_t size) {
  if (Refused(MemOp::kCommit, size)) return false;
  return mprotect(address, size, PROT_READ | PROT_WRITE) == 0;
}
bool MemDecommit(void* address, size_t size) {
  if (Refused(MemOp::kDecommit, size)) return false;
  return madvise(address, size, MADV_DONTNEED) == 0 && mprotect(address, size, PROT_NONE) == 0;
}
bool MemRelease(void* address, size_t size) {
  return munmap(address, size) == 0;
}
void* MemReserveCommit(size_t size) {
  if (Refused(MemOp::kReserveCommit, size)) return nullptr;
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// The mapping table of the process says whether an address is mapped and how.
MemState MemQuery(const void* address) {
  auto at = reinterpret_cast<uintptr_t>(address);
  FILE* maps = std::fopen("/proc/self/maps", "re");
  if (!maps) return MemState::kFree;
  MemState state = MemState::kFree;
  char line[512];
  while (std::fgets(line, sizeof line, maps)) {
    uintmax_t start = 0, end = 0;
    char perms[8] = {};
    if (std::sscanf(line, "%jx-%jx %7s", &start, &end, perms) != 3) continue;
    if (at >= start && at < end) {
      bool none = perms[0] == '-' && perms[1] == '-' && perms[2] == '-';
      state = none ? MemState::kReserved : MemState::kCommitted;
      break;
    }
  }
  std::fclose(maps);
  return state;
}

void* ProcessHeapAllocate(size_t size) {
  return std::malloc(size);
}
void ProcessHeapFree(void* pointer) {
  std::free(pointer);
}

size_t PeakResidentBytes() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return static_cast<size_t>(usage.ru_maxrss) * 1024;  // reported in KiB
}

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

ModuleHandle ModuleLoad(const char* path) {
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}
void* ModuleSymbol(ModuleHandle module, const char* name) {
  return module ? dlsym(module, name) : nullptr;
}
void ModuleFree(ModuleHandle module) {
  if (module) dlclose(module);
}

}  // namespace Qo::Platform
