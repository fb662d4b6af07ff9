// The process-shared record that carries the shared heap. Every module of a process
// finds it in the singleton registry under one id, so its layout is fixed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "memory/core_heap.h"
#include "memory/single_mgr.h"

namespace Qo {

inline constexpr uint32_t kSharedHeapId = 0xee9b7413u;
inline constexpr uint32_t kSharedHeapMagic = 11702;

struct SharedHeapBlock {
  SingletonHeader header;  // written by the registry
  uint32_t magic;
  uint8_t flag;  // anything but 0 marks a record this module must not use
  uint8_t padding[3];
  alignas(8) unsigned char heap[sizeof(CoreHeap)];
};

inline constexpr size_t kSharedHeapBlockSize = sizeof(void*) == 4 ? 2360 : sizeof(SharedHeapBlock);

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(SharedHeapBlock, header) == 0);
static_assert(offsetof(SharedHeapBlock, magic) == 16);
static_assert(offsetof(SharedHeapBlock, flag) == 20);
static_assert(offsetof(SharedHeapBlock, padding) == 21);
static_assert(offsetof(SharedHeapBlock, heap) == 24);
#endif
static_assert(sizeof(SharedHeapBlock) <= kSharedHeapBlockSize);

// The factory handed to the registry: a new record with its heap built, or null.
void* CreateSharedHeapBlock();

// This module's view, for tests: the registered record and the heap inside it.
SharedHeapBlock* SharedHeapEntry();
CoreHeap* SharedHeap();

}  // namespace Qo
