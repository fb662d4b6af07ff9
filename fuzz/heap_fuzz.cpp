// Sequences of allocations and frees of arbitrary sizes and flags on a heap of its own.
// Checks: the heap's invariants after every step, every block aligned and apart from
// every other (no two live blocks share an address; each block's first and last bytes
// hold a byte of its own until it is freed), and a shut-down that gives everything back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "memory/core_heap.h"

namespace {

struct Block {
  unsigned char* at;
  uint32_t size;
  unsigned char fill;
};

// Each step is three bytes: what to do and two of size (or of which block to free).
// Sizes reach past the mapped threshold when the step asks for large ones.
constexpr size_t kStep = 3;

// Bytes filled and checked at each end of a block: enough to catch a neighbour's
// header or another block written over them, without filling megabytes per input.
constexpr uint32_t kEdge = 64;

void Fill(const Block& b) {
  const uint32_t head = b.size < 2 * kEdge ? b.size : kEdge;
  std::memset(b.at, b.fill, head);
  if (b.size > head) std::memset(b.at + b.size - kEdge, b.fill, kEdge);
}

bool Holds(const Block& b) {
  const uint32_t head = b.size < 2 * kEdge ? b.size : kEdge;
  for (uint32_t i = 0; i < head; ++i)
    if (b.at[i] != b.fill) return false;
  for (uint32_t i = b.size > head ? b.size - kEdge : b.size; i < b.size; ++i)
    if (b.at[i] != b.fill) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Qo::CoreHeap heap(nullptr, 0, true, false, nullptr, nullptr);
  std::vector<Block> live;
  unsigned char fill = 0;
  for (size_t at = 0; at + kStep <= size; at += kStep) {
    const uint8_t op = data[at];
    const uint32_t value = data[at + 1] | data[at + 2] << 8;
    if (op & 1 && !live.empty()) {
      const size_t which = value % live.size();
      Block block = live[which];
      CHECK(Holds(block));
      heap.FreeLocked(block.at);
      live[which] = live.back();
      live.pop_back();
    } else {
      uint32_t flags = 0;
      if (op & 2) flags |= Qo::kAllocHigh;
      if (op & 4) flags |= Qo::kAllocTopFirst;
      if ((op & 0x38) == 0x38) flags |= Qo::kAllocMapped;
      const uint32_t request = op & 0x40 ? value << 4 : value >> (op >> 7 ? 0 : 6);
      auto* p = static_cast<unsigned char*>(heap.AllocateLocked(request, flags));
      CHECK(p != nullptr);
      CHECK(reinterpret_cast<uintptr_t>(p) % 8 == 0);
      for (const Block& other : live) {
        CHECK(p != other.at);  // blocks of no bytes are distinct too
        CHECK(p + request <= other.at || other.at + other.size <= p || !request || !other.size);
      }
      live.push_back({p, request, ++fill});
      Fill(live.back());
    }
    const char* broken = heap.Check();
    if (broken) std::fprintf(stderr, "heap check: %s\n", broken);
    CHECK(broken == nullptr);
  }
  for (const Block& block : live) heap.FreeLocked(block.at);
  heap.FlushQuarantine();
  CHECK(heap.Check() == nullptr);
  CHECK(heap.Shutdown());
  return 0;
}
