// Clocks, scheduling priorities and threads on POSIX.
//
// The performance counter is CLOCK_MONOTONIC in nanoseconds. The process's priority
// class stands for its nice value, and the thread priority "time-critical" for the
// real-time FIFO policy; the other thread priorities have no POSIX counterpart and are
// only remembered per thread, so that what was set reads back. A system that refuses a
// change leaves what it has, and the setter says so.
//
// A thread handle is a block shared by its creator's handle and the running thread; the
// thread records its end in it, so "still running" is known without joining, and the
// thread is detached so that nobody ever has to join it.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <x86intrin.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <iterator>
#include <new>

#include "platform/platform.h"

namespace Qo::Platform {

uint64_t PerfCounter() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t PerfFrequency() {
  return 1000000000u;
}

uint64_t CycleCounter() {
  return __rdtsc();
}

void SleepAlertable(uint32_t ms) {
  // Nothing is queued to a POSIX thread's sleep; a signal ends it early, as an APC ends
  // SleepEx, and the caller measures the time that passed anyway.
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

namespace {

struct ClassNice {
  uint32_t priorityClass;
  int nice;
};
// Idle, below normal, normal, above normal, high, real-time.
constexpr ClassNice kClassNice[] = {{0x40, 19},   {0x4000, 10}, {0x20, 0},
                                    {0x8000, -5}, {0x80, -10},  {0x100, -20}};

// The nice value last read for each class above, in the same order: a nice value
// between the table's reads as the nearest class, and setting that class again must
// give back that exact value, or a restore would leave the process at another one.
std::atomic<int> gNiceOfClass[std::size(kClassNice)] = {19, 10, 0, -5, -10, -20};

constexpr int kThreadPriorityTimeCritical = 15;
thread_local int tThreadPriority = 0;  // the last level set below time-critical

// Several real-time settings share the time-critical priority: what the getter last saw
// is kept, so that setting back the value it reported restores exactly what was there.
thread_local bool tSeenRealTime = false;
thread_local int tSeenPolicy = SCHED_FIFO;
thread_local sched_param tSeenParam{};
// Likewise the ordinary policy last seen (SCHED_OTHER, SCHED_BATCH or SCHED_IDLE), which
// a priority below time-critical puts back.
thread_local int tSeenOrdinaryPolicy = SCHED_OTHER;

bool ValidThreadPriority(int priority) {
  return priority == -15 || priority == kThreadPriorityTimeCritical ||
         (priority >= -2 && priority <= 2);
}

bool IsRealTime(int policy) {
  return policy == SCHED_FIFO || policy == SCHED_RR;
}

}  // namespace

uint32_t ProcessPriorityClassGet() {
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, 0);
  if (nice == -1 && errno != 0) return 0;
  // The class whose nice value is nearest.
  size_t best = 0;
  for (size_t i = 0; i < std::size(kClassNice); ++i) {
    int d = kClassNice[i].nice - nice, bestD = kClassNice[best].nice - nice;
    if ((d < 0 ? -d : d) < (bestD < 0 ? -bestD : bestD)) best = i;
  }
  gNiceOfClass[best].store(nice, std::memory_order_relaxed);
  return kClassNice[best].priorityClass;
}

bool ProcessPriorityClassSet(uint32_t priorityClass) {
  for (size_t i = 0; i < std::size(kClassNice); ++i)
    if (kClassNice[i].priorityClass == priorityClass)
      return setpriority(PRIO_PROCESS, 0, gNiceOfClass[i].load(std::memory_order_relaxed)) == 0;
  return false;
}

int ThreadPriorityGet() {
  int policy = SCHED_OTHER;
  sched_param param{};
  if (pthread_getschedparam(pthread_self(), &policy, &param) == 0 && IsRealTime(policy)) {
    tSeenRealTime = true;
    tSeenPolicy = policy;
    tSeenParam = param;
    return kThreadPriorityTimeCritical;
  }
  tSeenRealTime = false;
  tSeenOrdinaryPolicy = policy == SCHED_BATCH || policy == SCHED_IDLE ? policy : SCHED_OTHER;
  return tThreadPriority;
}

bool ThreadPrioritySet(int priority) {
  if (!ValidThreadPriority(priority)) return false;
  sched_param param{};
  if (priority == kThreadPriorityTimeCritical) {
    if (tSeenRealTime) return pthread_setschedparam(pthread_self(), tSeenPolicy, &tSeenParam) == 0;
    // The lowest real-time level already runs ahead of every ordinary thread.
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
  }
  int policy = SCHED_OTHER;
  if (pthread_getschedparam(pthread_self(), &policy, &param) != 0) return false;
  if (IsRealTime(policy)) {
    param.sched_priority = 0;
    if (pthread_setschedparam(pthread_self(), tSeenOrdinaryPolicy, &param) != 0) return false;
  }
  tThreadPriority = priority;
  return true;
}

namespace {

struct ThreadBlock {
  ThreadProc proc;
  void* argument;
  pthread_mutex_t mutex;
  pthread_cond_t ended;  // on CLOCK_MONOTONIC, like the waits' deadlines
  std::atomic<bool> finished{false};
  uint32_t exitCode = 0;           // written before `finished`
  std::atomic<int> references{2};  // the creator's handle and the running thread
};

void Release(ThreadBlock* block) {
  if (block->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  pthread_cond_destroy(&block->ended);
  pthread_mutex_destroy(&block->mutex);
  delete block;
}

void* ThreadEntry(void* parameter) {
  auto* block = static_cast<ThreadBlock*>(parameter);
  uint32_t code = block->proc(block->argument);
  pthread_mutex_lock(&block->mutex);
  block->exitCode = code;
  block->finished.store(true, std::memory_order_release);
  pthread_cond_broadcast(&block->ended);
  pthread_mutex_unlock(&block->mutex);
  Release(block);
  return nullptr;
}

}  // namespace

ThreadHandle ThreadCreate(ThreadProc proc, void* argument, size_t stackSize) {
  if (!proc) return nullptr;
  auto* block = new (std::nothrow) ThreadBlock;
  if (!block) return nullptr;
  block->proc = proc;
  block->argument = argument;
  pthread_condattr_t condAttr;
  pthread_condattr_init(&condAttr);
  pthread_condattr_setclock(&condAttr, CLOCK_MONOTONIC);
  pthread_cond_init(&block->ended, &condAttr);
  pthread_condattr_destroy(&condAttr);
  pthread_mutex_init(&block->mutex, nullptr);

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stackSize != 0) {
    const size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
    if (stackSize < minimum) stackSize = minimum;
    pthread_attr_setstacksize(&attr, stackSize);
  }
  pthread_t thread;
  int error = pthread_create(&thread, &attr, ThreadEntry, block);
  pthread_attr_destroy(&attr);
  if (error != 0) {
    block->references.store(1);
    Release(block);
    return nullptr;
  }
  return block;
}

WaitResult ThreadWait(ThreadHandle thread, uint32_t ms) {
  if (!thread) return WaitResult::kFailed;
  auto* block = static_cast<ThreadBlock*>(thread);
  if (block->finished.load(std::memory_order_acquire)) return WaitResult::kObtained;
  if (ms == 0) return WaitResult::kTimeout;
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_nsec -= 1000000000L;
    ++deadline.tv_sec;
  }
  WaitResult result = WaitResult::kObtained;
  pthread_mutex_lock(&block->mutex);
  while (!block->finished.load(std::memory_order_relaxed)) {
    int error = ms == kWaitInfinite
                    ? pthread_cond_wait(&block->ended, &block->mutex)
                    : pthread_cond_timedwait(&block->ended, &block->mutex, &deadline);
    if (error == ETIMEDOUT) {
      // The end may have come just as the time ran out.
      if (!block->finished.load(std::memory_order_relaxed)) result = WaitResult::kTimeout;
      break;
    }
    if (error != 0) {
      result = WaitResult::kFailed;
      break;
    }
  }
  pthread_mutex_unlock(&block->mutex);
  return result;
}

bool ThreadExitCode(ThreadHandle thread, uint32_t* code) {
  if (!thread) return false;
  auto* block = static_cast<ThreadBlock*>(thread);
  *code = block->finished.load(std::memory_order_acquire) ? block->exitCode : kStillActive;
  return true;
}

void ThreadClose(ThreadHandle thread) {
  if (thread) Release(static_cast<ThreadBlock*>(thread));
}

uint32_t TlsIndexAlloc() {
  pthread_key_t key;
  if (pthread_key_create(&key, nullptr) != 0) return kTlsNoIndex;
  static_assert(sizeof(pthread_key_t) <= sizeof(uint32_t));
  return static_cast<uint32_t>(key);
}

void TlsIndexFree(uint32_t index) {
  if (index != kTlsNoIndex) pthread_key_delete(static_cast<pthread_key_t>(index));
}

uint32_t ThreadEndSlotAlloc(ThreadEndCallback callback) {
  pthread_key_t key;
  if (pthread_key_create(&key, callback) != 0) return kTlsNoIndex;
  return static_cast<uint32_t>(key);
}

void ThreadEndSlotFree(uint32_t slot) {
  TlsIndexFree(slot);
}

bool ThreadEndSlotSet(uint32_t slot, void* value) {
  return slot != kTlsNoIndex && pthread_setspecific(static_cast<pthread_key_t>(slot), value) == 0;
}

}  // namespace Qo::Platform
