// Interim allocator entry points: forward to the process heap until the shared heap
// takes them over. Callers see the same contract either way.
#include "memory/shared_alloc.h"
#include "platform/platform.h"

namespace Qo {

void* SharedAllocate(uint32_t size, const char*, int32_t, uint32_t, const char*, int32_t) {
  return Platform::ProcessHeapAllocate(size == 0 ? 1 : size);
}

void SharedFree(void* pointer) { Platform::ProcessHeapFree(pointer); }

}  // namespace Qo
