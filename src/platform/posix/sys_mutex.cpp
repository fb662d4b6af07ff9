// The system-wide mutex on POSIX: a small shared-memory object holding the owner's
// process and thread id. All-zero is "free". A waiter that finds the owning thread gone
// (no longer in /proc, or a zombie) takes the mutex over and reports it abandoned, as
// Windows does; this also works where robust futexes are unavailable (user-mode
// emulators), which is why no pthread robust mutex is used.
//
// Lifetime follows Windows too: the object lives while some handle is open. Every open
// handle holds a shared flock on the object; the kernel drops it when the process ends,
// however it ends. Whoever can take the lock exclusively is alone with the object: an
// opener then starts it afresh (whatever a dead process left in it), and a closer
// removes its name.
#include <fcntl.h>
#include <sys/file.h>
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
  int fd;                // -1 for an unnamed mutex
  char objectName[64];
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
  Handle* handle = new (std::nothrow) Handle{nullptr, -1, {}};
  if (!handle) return nullptr;
  void* memory = MAP_FAILED;
  if (!name || !name[0]) {
    memory = mmap(nullptr, sizeof(SharedState), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                  -1, 0);
  } else {
    // Object names may not hold '/' past the first character; every other byte is kept.
    std::strcpy(handle->objectName, "/qo.mutex.");
    size_t at = std::strlen(handle->objectName);
    for (const char* p = name; *p && at + 1 < sizeof handle->objectName; ++p)
      handle->objectName[at++] = *p == '/' ? '_' : *p;
    handle->objectName[at] = 0;
    for (;;) {
      int fd = shm_open(handle->objectName, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0) break;
      bool alone = flock(fd, LOCK_EX | LOCK_NB) == 0;
      if (!alone) flock(fd, LOCK_SH);
      struct stat st;
      if (fstat(fd, &st) != 0) {
        close(fd);
        break;
      }
      if (st.st_nlink == 0) {  // its last user removed it meanwhile: make a new one
        close(fd);
        continue;
      }
      if (st.st_size < static_cast<off_t>(sizeof(SharedState)) &&
          ftruncate(fd, sizeof(SharedState)) != 0) {
        close(fd);
        break;
      }
      memory = mmap(nullptr, sizeof(SharedState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (memory == MAP_FAILED) {
        close(fd);
        break;
      }
      if (alone) {
        // Nobody else has it open: whatever is in it was left by ended processes.
        std::memset(memory, 0, sizeof(SharedState));
        flock(fd, LOCK_SH);
      }
      handle->fd = fd;
      break;
    }
  }
  if (memory == MAP_FAILED) {
    delete handle;
    return nullptr;
  }
  handle->state = static_cast<SharedState*>(memory);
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
  if (handle->fd >= 0) {
    // The last handle takes the name with it, as the object would go on Windows.
    if (flock(handle->fd, LOCK_EX | LOCK_NB) == 0) shm_unlink(handle->objectName);
    close(handle->fd);
  }
  delete handle;
}

}  // namespace Qo::Platform
