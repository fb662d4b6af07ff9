// What the shared heap holds right now: the chunks in use in every core plus the
// separately mapped blocks. Fast-listed chunks are free. For single-threaded tests.
#pragma once

#include <cstdint>

#include "memory/core_heap.h"
#include "memory/shared_alloc.h"
#include "memory/shared_heap.h"

namespace QoTest {

struct HeapUsage {
  uint64_t bytes = 0;
  uint32_t chunks = 0;
  bool operator==(const HeapUsage&) const = default;
};

// It reads the chunk headers, which sanitizer builds keep checked code out of.
QO_HEAP_UNCHECKED inline HeapUsage SharedHeapUsage() {
  Qo::SharedFree(Qo::SharedAllocate(1, "probe", 0, 0, __FILE__, __LINE__));  // acquired
  HeapUsage usage;
  Qo::HeapShadow::Unreported unreported;  // memcheck builds: the heap's own bytes
  Qo::CoreHeap* heap = Qo::SharedHeap();
  if (!heap) return usage;
  Qo::FlushThreadCaches();  // freed blocks held back are freed blocks here
  heap->FlushQuarantine();
  usage.bytes = heap->MappedBytes();
  usage.chunks = static_cast<uint32_t>(heap->MappedCount());
  for (Qo::HeapCore* core = heap->FirstCore(); core; core = heap->NextCore(core)) {
    char* end = reinterpret_cast<char*>(core) + core->committed - 16;
    for (Qo::HeapChunk* c = core->first; reinterpret_cast<char*>(c) < end;) {
      Qo::HeapChunk* next = c->Next();
      if ((next->head & Qo::kPrevInUse) && !(c->head & Qo::kFastBits)) {
        usage.bytes += c->Size();
        ++usage.chunks;
      }
      c = next;
    }
  }
  return usage;
}

}  // namespace QoTest
