// What the shared heap has handed out and not yet taken back, in bytes: every chunk of
// every core that is in use (fast-listed chunks count as free) plus the mapped blocks.
// Tests compare it before and after to see that exactly the expected memory came back.
#pragma once

#include <cstdint>

#include "memory/core_heap.h"
#include "memory/shared_alloc.h"
#include "memory/shared_heap.h"

namespace QoTest {

// It reads the chunk headers, which sanitizer builds keep checked code out of.
QO_HEAP_UNCHECKED inline uint64_t SharedHeapBytesInUse() {
  Qo::CoreHeap* heap = Qo::SharedHeap();
  if (!heap) return 0;
  Qo::FlushThreadCaches();  // freed blocks held back are freed blocks here
  heap->FlushQuarantine();
  Qo::HeapShadow::Unreported unreported;  // memcheck builds: this reads the heap's own bytes
  uint64_t total = heap->MappedBytes();
  for (Qo::HeapCore* core = heap->FirstCore(); core; core = heap->NextCore(core)) {
    char* end = reinterpret_cast<char*>(core) + core->committed - 16;  // the fenceposts
    for (Qo::HeapChunk* c = core->first; reinterpret_cast<char*>(c) < end; c = c->Next()) {
      const bool inUse = (c->Next()->head & Qo::kPrevInUse) != 0;
      const bool fast = (c->head & Qo::kFastBits) != 0;
      if (inUse && !fast) total += c->Size();
    }
  }
  return total;
}

}  // namespace QoTest
