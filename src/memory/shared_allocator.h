// A standard allocator over SharedAllocate/SharedFree, so the library's vectors are
// std::vector with memory from the shared heap.
#pragma once

#include <cstddef>
#include <limits>
#include <new>
#include <vector>

#include "memory/shared_alloc.h"

namespace Qo {

template <typename T>
struct SharedAllocator {
  using value_type = T;

  SharedAllocator() noexcept = default;
  template <typename U>
  SharedAllocator(const SharedAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > std::numeric_limits<uint32_t>::max() / sizeof(T)) return nullptr;
    return static_cast<T*>(
        SharedAllocate(static_cast<uint32_t>(n * sizeof(T)), "SharedAllocator", 0, 0, __FILE__, __LINE__));
  }
  void deallocate(T* p, size_t) noexcept { SharedFree(p); }

  template <typename U>
  bool operator==(const SharedAllocator<U>&) const noexcept {
    return true;
  }
};

template <typename T>
using SharedVector = std::vector<T, SharedAllocator<T>>;

}  // namespace Qo
