#include "memory/shared_alloc.h"

#include <new>

#include "memory/heap_sanitizer.h"
#include "memory/shared_heap.h"

namespace Qo {
namespace {

// One set per module, plain: acquisition happens at start-up or on the first allocation.
SharedHeapBlock* gSharedHeapEntry = nullptr;
CoreHeap* gSharedHeap = nullptr;

}  // namespace

SharedHeapBlock* SharedHeapEntry() {
  return gSharedHeapEntry;
}
CoreHeap* SharedHeap() {
  return gSharedHeap;
}

void* CreateSharedHeapBlock() {
  void* memory = Platform::ProcessHeapAllocate(kSharedHeapBlockSize);
  if (!memory) return nullptr;
  auto* block = static_cast<SharedHeapBlock*>(memory);
  block->magic = kSharedHeapMagic;
  block->flag = 0;
  auto* heap = new (block->heap) CoreHeap(nullptr, 0, true, false, nullptr, nullptr);
  heap->SetName("Shared");
  return block;
}

bool AcquireSharedHeap() {
  if (!gSharedHeapEntry)
    gSharedHeapEntry =
        reinterpret_cast<SharedHeapBlock*>(SingleMgr::Get(kSharedHeapId, CreateSharedHeapBlock));
  if (!gSharedHeapEntry) return false;
  if (gSharedHeapEntry->magic == kSharedHeapMagic && gSharedHeapEntry->flag == 0) {
    gSharedHeap = reinterpret_cast<CoreHeap*>(gSharedHeapEntry->heap);
    return true;
  }
  ReleaseSharedHeap();
  return false;
}

void ReleaseSharedHeap() {
  SharedHeapBlock* entry = gSharedHeapEntry;
  if (!entry) return;
  // A record this module cannot read is never taken apart by it.
  bool usable = entry->magic == kSharedHeapMagic && entry->flag == 0;
  auto* heap = reinterpret_cast<CoreHeap*>(entry->heap);
  // Blocks this module still holds back go to the heap before it lets go of it.
  if (usable) heap->FlushQuarantine();
  if (SingleMgr::Release(&entry->header) && usable) {
    // Blocks still in use go with the heap, unseen by a checker from then on: the ones
    // nothing points to any more are leaks, reported now (memcheck builds).
    HeapShadow::CheckLeaks();
    heap->Shutdown();
    // The heap goes now: later calls of this module find no heap instead of a dangling one.
    if (gSharedHeap == heap) gSharedHeap = nullptr;
    Platform::ProcessHeapFree(entry);
  }
  gSharedHeapEntry = nullptr;
}

void* SharedAllocate(uint32_t size, const char*, int32_t flags, uint32_t, const char*, int32_t) {
  if (!gSharedHeap && !AcquireSharedHeap()) return nullptr;
  return gSharedHeap->AllocateLocked(size, static_cast<uint32_t>(flags));
}

void SharedFree(void* pointer) {
  if (pointer && gSharedHeap) gSharedHeap->FreeLocked(pointer);
}

SharedHeapGuard::SharedHeapGuard() {
  mOwns = !SharedHeapEntry() && AcquireSharedHeap();
}

SharedHeapGuard::~SharedHeapGuard() {
  if (mOwns) ReleaseSharedHeap();
}

}  // namespace Qo
