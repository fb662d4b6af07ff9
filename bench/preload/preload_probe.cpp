// Run with libheap_preload.so preloaded (scripts/real-programs.sh --short does): checks
// what programs rely on from the C allocation functions that the real programs may not
// reach, and that forks are safe while other threads allocate. Prints what failed and
// exits 1; the heap itself is checked at exit when QO_PRELOAD_CHECK=1.

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/platform.h"

// The C library's own extensions, answered by the preloaded library.
extern "C" size_t malloc_usable_size(void* p) noexcept;
extern "C" void* memalign(size_t alignment, size_t size) noexcept;

namespace {

int gFailures = 0;
// Sizes no allocator can serve, out of the compiler's sight.
volatile size_t gHuge = SIZE_MAX / 2;

void Expect(bool ok, const char* what, size_t a = 0, size_t b = 0) {
  if (ok) return;
  std::printf("FAILED: %s (%zu, %zu)\n", what, a, b);
  ++gFailures;
}

bool Aligned(const void* p, size_t align) {
  return reinterpret_cast<uintptr_t>(p) % align == 0;
}

// Fills all the bytes the block says it has and reads them back: a usable size larger
// than the block spills into its neighbour, which the heap check at exit then finds.
void FillUsable(void* p, size_t size, unsigned char value) {
  const size_t usable = malloc_usable_size(p);
  Expect(usable >= size, "usable size below the request", size, usable);
  std::memset(p, value, usable);
}

void PlainAndAligned() {
  const size_t sizes[] = {0, 1, 8, 9, 16, 24, 100, 4096, 131072, 300000};
  std::vector<void*> held;
  for (size_t n : sizes) {
    void* p = std::malloc(n);
    Expect(p && Aligned(p, n <= 8 ? 8 : 16), "malloc alignment", n);
    FillUsable(p, n, 0xA5);
    held.push_back(p);
    for (size_t align : {8, 16, 32, 64, 4096, 65536}) {
      void* q = nullptr;
      Expect(posix_memalign(&q, align, n) == 0 && Aligned(q, align), "posix_memalign", n, align);
      FillUsable(q, n, 0x5A);
      held.push_back(q);
      void* r = aligned_alloc(align, n);
      Expect(r && Aligned(r, align), "aligned_alloc", n, align);
      held.push_back(r);
    }
  }
  void* p = valloc(10);
  Expect(p && Aligned(p, 4096), "valloc");
  held.push_back(p);
  p = memalign(24, 10);  // raised to the next power of two
  Expect(p && Aligned(p, 32), "memalign of 24");
  held.push_back(p);
  for (void* q : held) std::free(q);

  void* q = nullptr;
  Expect(posix_memalign(&q, 12, 10) == EINVAL && !q, "posix_memalign of 12 refused");
  Expect(posix_memalign(&q, 4, 10) == EINVAL, "posix_memalign below a pointer refused");
  errno = 0;
  Expect(!aligned_alloc(24, 10) && errno == EINVAL, "aligned_alloc of 24 refused");
  errno = 0;
  Expect(!std::malloc(gHuge) && errno == ENOMEM, "a huge malloc refused");
  errno = 0;
  Expect(!std::calloc(gHuge, 4) && errno == ENOMEM, "an overflowing calloc refused");
}

void CallocAndRealloc() {
  // A block used and given back comes out of calloc cleared, small or mapped.
  for (size_t n : {40, 1000, 300000}) {
    auto* dirty = static_cast<unsigned char*>(std::malloc(n));
    std::memset(dirty, 0xFF, n);
    std::free(dirty);
    auto* clean = static_cast<unsigned char*>(std::calloc(1, n));
    bool zero = clean != nullptr;
    for (size_t i = 0; zero && i < n; ++i) zero = clean[i] == 0;
    Expect(zero, "calloc clears", n);
    std::free(clean);
  }
  // Growing and shrinking keeps the contents, through sizes that move the block between
  // the small, shifted and mapped kinds.
  auto* p = static_cast<unsigned char*>(std::malloc(5));
  std::memcpy(p, "abcde", 5);
  size_t kept = 5;
  for (size_t n : {7, 3, 24, 1000, 200000, 900000, 40, 2}) {
    p = static_cast<unsigned char*>(std::realloc(p, n));
    Expect(p && Aligned(p, n <= 8 ? 8 : 16), "realloc alignment", n);
    for (size_t i = kept; i < n; ++i) p[i] = static_cast<unsigned char>('a' + i % 26);
    bool same = true;
    for (size_t i = 0; i < (kept < n ? kept : n); ++i)
      same = same && p[i] == static_cast<unsigned char>('a' + i % 26);
    Expect(same, "realloc keeps the contents", n);
    kept = n;
  }
  Expect(std::realloc(p, 0) == nullptr, "realloc to 0 frees");
  void* volatile q = reallocarray(nullptr, 10, 10);  // still held after the refusal below
  Expect(q != nullptr, "reallocarray");
  errno = 0;
  Expect(!reallocarray(q, gHuge, 4) && errno == ENOMEM, "reallocarray overflow refused");
  std::free(q);
}

// Two threads allocate and free without pause while the main thread forks: each child
// must be able to allocate at once, whatever the other threads were doing at the fork.
void ForkWhileAllocating() {
  std::atomic<bool> stop{false};
  auto churn = [&stop] {
    std::vector<void*> blocks(64);
    for (unsigned i = 0; !stop.load(std::memory_order_relaxed); ++i) {
      void*& slot = blocks[i % blocks.size()];
      std::free(slot);
      slot = std::malloc(16 + i % 300);
    }
    for (void* p : blocks) std::free(p);
  };
  std::thread a(churn), b(churn);
  int stuck = 0;
  for (int i = 0; i < 200; ++i) {
    const int code = Qo::Platform::RunInForkedChild(
        [] {
          for (int j = 0; j < 100; ++j) std::free(std::malloc(16 + j * 8));
        },
        5);  // a child that cannot allocate hangs: it is ended instead
    if (code != 0) {
      ++stuck;
      break;
    }
  }
  stop = true;
  a.join();
  b.join();
  Expect(stuck == 0, "children able to allocate after a fork", static_cast<size_t>(stuck));
}

}  // namespace

int main() {
  // The registry that the shared heap is found through is published in the environment
  // of the process that made it: here only by the preloaded heap.
  char name[64];
  std::snprintf(name, sizeof name, "SingleMgrMutex%08x", Qo::Platform::CurrentProcessId());
  if (!std::getenv(name)) {
    std::printf("FAILED: the program is not on the shared heap (no %s)\n", name);
    return 1;
  }
  PlainAndAligned();
  CallocAndRealloc();
  ForkWhileAllocating();
  if (gFailures == 0) std::printf("preload probe: all checks passed\n");
  return gFailures == 0 ? 0 : 1;
}
