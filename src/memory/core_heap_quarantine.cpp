// The sanitizer builds' free path. A pointer is checked before the heap believes it: a
// double free or a pointer the heap never handed out stops the program with a report
// that names it. Freed blocks then wait in a quarantine, their bytes marked freed, so
// that a late use of one is still reported after later allocations; only when enough
// later frees have passed it does a block go back to the heap for reuse.
#include "memory/core_heap.h"
#include "memory/plain_text.h"

#if QO_HEAP_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>

#include <atomic>
#include <cstdlib>
#endif

namespace Qo {

#if QO_HEAP_ASAN
namespace {

// A block waits until this many bytes of later frees have passed it. Larger blocks, and
// mapped blocks (whose memory goes back to the system, so that a late use of one faults
// anyway, and whose counts must fall when they are freed), are freed at once.
constexpr uint32_t kQuarantineBytes = 4u << 20;
constexpr int kQuarantineSlots = 16;

// One first-in, first-out list per heap this module frees into, linked through the
// first bytes of the blocks themselves. The heap's layout has no room for it, so it is
// this module's own, and holds only what this module freed. Each list is guarded by its
// heap's lock; a slot is claimed by an atomic exchange and given back once empty.
struct Quarantine {
  std::atomic<const CoreHeap*> heap{nullptr};
  HeapChunk* oldest = nullptr;
  HeapChunk* newest = nullptr;
  uint32_t bytes = 0;
};
Quarantine gQuarantines[kQuarantineSlots];

Quarantine* Find(const CoreHeap* heap) {
  for (Quarantine& q : gQuarantines)
    if (q.heap.load(std::memory_order_acquire) == heap) return &q;
  return nullptr;
}

Quarantine* Claim(const CoreHeap* heap) {
  if (Quarantine* q = Find(heap)) return q;
  for (Quarantine& q : gQuarantines) {
    const CoreHeap* none = nullptr;
    if (q.heap.compare_exchange_strong(none, heap, std::memory_order_acq_rel)) return &q;
  }
  return nullptr;  // every slot taken: this heap's blocks are freed at once
}

// What a block holds of the heap's memory: its chunk, or its whole mapped block.
QO_HEAP_UNCHECKED uint32_t HeldBytes(HeapChunk* c) {
  return c->head & kMappedBit ? c->Size() + CoreHeap::kTrailerSize : c->Size();
}

QO_HEAP_UNCHECKED bool Holds(const Quarantine* q, const HeapChunk* c) {
  for (const HeapChunk* x = q->oldest; x; x = x->next)
    if (x == c) return true;
  return false;
}

using PlainText::AppendText;

char* AppendAddress(char* out, const void* p) {
  return PlainText::AppendHex(AppendText(out, "0x"), reinterpret_cast<uintptr_t>(p),
                              static_cast<int>(sizeof(uintptr_t) * 2));
}

}  // namespace

QO_HEAP_UNCHECKED void CoreHeap::FreeCheckedAndLeave(void* p) {
  if (FreeFault fault = CheckFree(p); fault != FreeFault::kNone)
    ReportBadFree(p, fault == FreeFault::kTwice);
  HeapChunk* c = HeapChunk::FromUser(p);
  HeapShadow::MarkFreed(p, c->Size());
  const uint32_t bytes = HeldBytes(c);
  Quarantine* q = bytes <= kQuarantineBytes && !(c->head & kMappedBit) ? Claim(this) : nullptr;
  if (!q) {
    FreeNow(c);
    Leave();
    return;
  }
  c->next = nullptr;
  if (q->newest)
    q->newest->next = c;
  else
    q->oldest = c;
  q->newest = c;
  q->bytes += bytes;
  DrainQuarantine(kQuarantineBytes);
  Leave();
}

QO_HEAP_UNCHECKED bool CoreHeap::DrainQuarantine(uint32_t keep) {
  Quarantine* q = Find(this);
  if (!q) return false;
  bool freed = false;
  while (q->oldest && q->bytes > keep) {
    HeapChunk* c = q->oldest;
    q->oldest = c->next;
    if (!q->oldest) q->newest = nullptr;
    q->bytes -= HeldBytes(c);
    FreeNow(c);
    freed = true;
  }
  if (!q->oldest) q->heap.store(nullptr, std::memory_order_release);
  return freed;
}

void CoreHeap::FlushQuarantine() {
  if (!mLock) return;
  Enter();
  DrainQuarantine(0);
  Leave();
}

// The shadow of the block's first bytes tells what this module, or another instrumented
// one, did with it last: freed and still held back (a second free), freed and given back
// to the heap, or handed out (its header then lies in poisoned bytes). Modules that mark
// nothing may have worked there since: a block given back may have been made again and a
// freed mark may lie inside a block they made, and a header they made lies in bytes they
// left addressable. Wherever the marks cannot tell, a walk over the core does: is there a
// chunk at the pointer, and is it in use?
QO_HEAP_UNCHECKED CoreHeap::FreeFault CoreHeap::CheckFree(void* p) {
  if (reinterpret_cast<uintptr_t>(p) % 8) return FreeFault::kForeign;
  HeapChunk* c = HeapChunk::FromUser(p);
  const bool freed = HeapShadow::IsFreed(p);
  if (freed) {
    const Quarantine* q = Find(this);
    if (q && Holds(q, c)) return FreeFault::kTwice;
    if (HeapShadow::IsCached(p)) return FreeFault::kTwice;  // waiting in a thread's cache
  }
  const bool released = freed || HeapShadow::IsReleased(p);  // freed here once
  if (HeapCore* core = FindCore(c)) {
    char* at = reinterpret_cast<char*>(c);
    char* fence = reinterpret_cast<char*>(core) + core->committed - 16;
    if (at < reinterpret_cast<char*>(core->first) || at >= fence) return FreeFault::kForeign;
    if (released || HeapShadow::IsAddressable(c)) {  // the header may be a stale one
      HeapChunk* x = core->first;
      while (x < c && x->Size() >= kMinChunk) x = x->Next();
      if (x != c) return released ? FreeFault::kTwice : FreeFault::kForeign;
    }
    const uint32_t s = c->Size();
    const bool fast = (c->head & kFastBits) != 0;
    if ((c->head & kMappedBit) || s < kMinChunk || s > static_cast<uint32_t>(fence - at))
      return released ? FreeFault::kTwice : FreeFault::kForeign;
    if (fast || !(c->At(s)->head & kPrevInUse))
      return released || fast ? FreeFault::kTwice : FreeFault::kForeign;
    return FreeFault::kNone;
  }
  for (HeapChunk* t = MappedList()->next; t != MappedList(); t = t->next)
    if (t->Before(t->prevSize) == c) return FreeFault::kNone;
  return FreeFault::kForeign;
}

void CoreHeap::CheckFreeLocked(void* p) {
  if (!mLock) return;
  Enter();
  if (FreeFault fault = CheckFree(p); fault != FreeFault::kNone)
    ReportBadFree(p, fault == FreeFault::kTwice);
  Leave();
}

// The line names the pointer; for a block freed before, the sanitizer's own report of an
// access to it follows (the block's bytes are marked freed), with the stack and the
// shadow around it. Otherwise what the sanitizer knows of the address, and the stack.
void CoreHeap::ReportBadFree(void* p, bool twice) {
  char line[160];
  char* out = AppendText(line, "ERROR: CoreHeap \"");
  out = AppendText(out, mName ? mName : "");
  out = AppendText(out, twice ? "\": double free of " : "\": free of ");
  out = AppendAddress(out, p);
  out = AppendText(out, twice ? ", a block already freed" : ", which is not a block in use");
  *out = 0;
  __sanitizer_report_error_summary(line);
  if (twice)
    __asan_report_error(__builtin_return_address(0), __builtin_frame_address(0),
                        __builtin_frame_address(0), p, 1, 1);
  __asan_describe_address(p);
  __sanitizer_print_stack_trace();
  std::abort();
}

#else

void CoreHeap::FlushQuarantine() {}

void CoreHeap::CheckFreeLocked(void*) {}

void CoreHeap::FreeCheckedAndLeave(void* p) {  // not reached: FreeLocked frees inline here
  FreeNow(HeapChunk::FromUser(p));
  Leave();
}

#endif

}  // namespace Qo
