#include <pthread.h>

#include "platform/platform.h"

namespace Qo::Platform {

static_assert(sizeof(pthread_mutex_t) <= sizeof(LockStorage) &&
              alignof(pthread_mutex_t) <= alignof(LockStorage));
static pthread_mutex_t* Mx(LockStorage* lock) {
  return reinterpret_cast<pthread_mutex_t*>(lock->bytes);
}

// The spin count has no portable meaning for a pthread mutex; glibc's own adaptive
// spinning is not available for recursive mutexes, so it is accepted and unused.
void LockInit(LockStorage* lock, uint32_t) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(Mx(lock), &attr);
  pthread_mutexattr_destroy(&attr);
}
void LockDestroy(LockStorage* lock) {
  pthread_mutex_destroy(Mx(lock));
}
void LockEnter(LockStorage* lock) {
  pthread_mutex_lock(Mx(lock));
}
bool LockTryEnter(LockStorage* lock) {
  return pthread_mutex_trylock(Mx(lock)) == 0;
}
void LockLeave(LockStorage* lock) {
  pthread_mutex_unlock(Mx(lock));
}

}  // namespace Qo::Platform
