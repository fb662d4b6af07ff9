// The system-wide mutex on POSIX: a small shared-memory object holding the owner's
// process and thread id. All-zero is "free", so a freshly created object needs no
// initialisation and creators cannot race. A waiter that finds the owning thread gone
// (no longer in /proc, or a zombie) takes the mutex over and reports it abandoned, as
// Windows does; this also works where robust futexes are unavailable (user-mode
// emulators), which is why no pthread robust mutex is used.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/platform.h"

namespace Qo::Platform {
namespace {

struct SharedState {
  std::atomic<uint64_t> owner;  // (pid << 32) | tid, 0 when free
  uint32_t recursion;           // touched by the owner only
};

struct Handle {
  SharedState* state;
};

uint64_t SelfId() {
  uint64_t pid = static_cast<uint32_t>(getpid());
  uint64_t tid = static_cast<uint32_t>(syscall(SYS_gettid));
  return (pid << 32) | tid;
}

bool OwnerGone(uint64_t owner) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%u/task/%u/stat", static_cast<unsigned>(owner >> 32),
                static_cast<unsigned>(owner & 0xFFFFFFFFu));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char text[512];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return true;
  text[n] = 0;
  const char* paren = std::strrchr(text, ')');
  if (!paren || paren[1] != ' ') return false;
  char state = paren[2];
  return state == 'Z' || state == 'X';
}

}  // namespace

SysMutex SysMutexCreate(const char* name) {
  void* memory = MAP_FAILED;
  if (!name || !name[0]) {
    memory = mmap(nullptr, sizeof(SharedState), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                  -1, 0);
  } else {
    // Object names may not hold '/' past the first character; every other byte is kept.
    char objectName[64] = "/qo.mutex.";
    size_t at = std::strlen(objectName);
    for (const char* p = name; *p && at + 1 < sizeof objectName; ++p)
      objectName[at++] = *p == '/' ? '_' : *p;
    objectName[at] = 0;
    int fd = shm_open(objectName, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size < static_cast<off_t>(sizeof(SharedState)) &&
        ftruncate(fd, sizeof(SharedState)) != 0) {
      close(fd);
      return nullptr;
    }
    memory = mmap(nullptr, sizeof(SharedState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
  }
  if (memory == MAP_FAILED) return nullptr;
  Handle* handle = new (std::nothrow) Handle{static_cast<SharedState*>(memory)};
  if (!handle) munmap(memory, sizeof(SharedState));
  return handle;
}

WaitResult SysMutexWait(SysMutex mutex, uint32_t ms) {
  if (!mutex) return WaitResult::kFailed;
  SharedState* state = static_cast<Handle*>(mutex)->state;
  const uint64_t self = SelfId();
  const uint32_t start = TickCount();
  for (;;) {
    uint64_t owner = state->owner.load(std::memory_order_acquire);
    if (owner == self) {
      ++state->recursion;
      return WaitResult::kObtained;
    }
    if (owner == 0) {
      if (state->owner.compare_exchange_strong(owner, self, std::memory_order_acquire)) {
        state->recursion = 1;
        return WaitResult::kObtained;
      }
      continue;
    }
    if (OwnerGone(owner) &&
        state->owner.compare_exchange_strong(owner, self, std::memory_order_acquire)) {
      state->recursion = 1;
      return WaitResult::kAbandoned;
    }
    if (ms != kWaitInfinite && TickCount() - start >= ms) return WaitResult::kTimeout;
    SleepMs(1);
  }
}

void SysMutexRelease(SysMutex mutex) {
  if (!mutex) return;
  SharedState* state = static_cast<Handle*>(mutex)->state;
  if (state->owner.load(std::memory_order_relaxed) != SelfId() || state->recursion == 0) return;
  if (--state->recursion == 0) state->owner.store(0, std::memory_order_release);
}

void SysMutexClose(SysMutex mutex) {
  if (!mutex) return;
  Handle* handle = static_cast<Handle*>(mutex);
  munmap(handle->state, sizeof(SharedState));
  delete handle;
}

}  // namespace Qo::Platform
