#include <dlfcn.h>
#include <fcntl.h>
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
// Reads the process's map with plain reads into a stack buffer: opening it as a stream
// would allocate, and an allocation may map memory into the very range being asked about.
MemState MemQuery(const void* address) {
  const auto at = reinterpret_cast<uintptr_t>(address);
  const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return MemState::kFree;
  MemState state = MemState::kFree;
  char buffer[4096];
  size_t held = 0;
  bool done = false;
  while (!done) {
    const ssize_t got = read(fd, buffer + held, sizeof buffer - 1 - held);
    if (got <= 0) break;
    held += static_cast<size_t>(got);
    buffer[held] = '\0';
    char* line = buffer;
    while (char* end = std::strchr(line, '\n')) {
      *end = '\0';
      uintmax_t start = 0, stop = 0;
      char perms[8] = {};
      if (std::sscanf(line, "%jx-%jx %7s", &start, &stop, perms) == 3 && at >= start && at < stop) {
        const bool none = perms[0] == '-' && perms[1] == '-' && perms[2] == '-';
        state = none ? MemState::kReserved : MemState::kCommitted;
        done = true;
        break;
      }
      line = end + 1;
    }
    // Keep the unfinished line for the next read.
    held = static_cast<size_t>(buffer + held - line);
    std::memmove(buffer, line, held);
    if (held == sizeof buffer - 1) held = 0;  // a line longer than the buffer: skip it
  }
  close(fd);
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
