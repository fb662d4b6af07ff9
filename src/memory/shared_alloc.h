// The allocator interface of the libraries: every string, vector and table takes its
// memory here, so that all modules of a process share one heap and memory handed out
// by one module can be freed by another.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Qo {

// Returns 8-byte aligned memory of at least `size` bytes, or null. `name`, `debugFlags`,
// `file` and `line` label the request for diagnostics; only `size` and `flags` reach
// the heap.
void* SharedAllocate(uint32_t size, const char* name, int32_t flags, uint32_t debugFlags,
                     const char* file, int32_t line);
// Gives back memory from SharedAllocate; null is ignored.
void SharedFree(void* pointer);

}  // namespace Qo
