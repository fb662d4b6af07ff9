#include "memory/heap_sanitizer.h"

#if QO_HEAP_ASAN
#include <sanitizer/asan_interface.h>

namespace Qo::HeapShadow {
namespace {

// Shadow byte values the sanitizer's reports name: a heap block's redzone ("heap-buffer-
// overflow") and a freed heap block ("heap-use-after-free"). Its public poisoning call
// has one value only, which reports every fault alike as a use of poisoned memory.
constexpr uint8_t kRedzone = 0xfa;
constexpr uint8_t kFreed = 0xfd;
// The first 8 bytes of a freed block once the heap may reuse it: read as poisoned memory.
constexpr uint8_t kReleased = 0xf7;
constexpr size_t kGranule = 8;  // bytes per shadow byte

uintptr_t ShadowOffset() {
  static const uintptr_t offset = [] {
    size_t scale = 0, at = 0;
    __asan_get_shadow_mapping(&scale, &at);
    return static_cast<uintptr_t>(at);
  }();
  return offset;
}

volatile uint8_t* ShadowOf(const void* p) {
  return reinterpret_cast<volatile uint8_t*>((reinterpret_cast<uintptr_t>(p) / kGranule) +
                                             ShadowOffset());
}

// Stores of our own: the runtime's memset would check the shadow memory's own shadow.
// Volatile, so that no compiler turns the loop back into that memset.
QO_HEAP_UNCHECKED void Fill(volatile uint8_t* s, size_t count, uint8_t value) {
  while (count && reinterpret_cast<uintptr_t>(s) % 4) {
    *s++ = value;
    --count;
  }
  auto* words = reinterpret_cast<volatile uint32_t*>(s);
  const uint32_t word = value * 0x01010101u;
  for (; count >= 4; count -= 4) *words++ = word;
  s = reinterpret_cast<volatile uint8_t*>(words);
  while (count--) *s++ = value;
}

}  // namespace

void MarkRedzone(const void* begin, size_t size) {
  Fill(ShadowOf(begin), size / kGranule, kRedzone);
}

QO_HEAP_UNCHECKED void MarkFreed(const void* begin, size_t span) {
  volatile uint8_t* s = ShadowOf(begin);
  const size_t granules = span / kGranule;
  Fill(s, granules - 1, kFreed);
  s[granules - 1] = kRedzone;  // the next chunk's header: reached from here, an overflow
}

QO_HEAP_UNCHECKED void MarkHanded(const void* begin, size_t request, size_t span) {
  volatile uint8_t* s = ShadowOf(begin);
  const size_t whole = request / kGranule;
  Fill(s, whole, 0);
  size_t done = whole;
  if (request % kGranule) s[done++] = static_cast<uint8_t>(request % kGranule);
  Fill(s + done, span / kGranule - done, kRedzone);
}

void Clear(const void* begin, size_t size) {
  __asan_unpoison_memory_region(begin, size);
}

QO_HEAP_UNCHECKED void MarkReleased(const void* begin) {
  *ShadowOf(begin) = kReleased;
}

QO_HEAP_UNCHECKED bool IsFreed(const void* p) {
  return *ShadowOf(p) == kFreed;
}

QO_HEAP_UNCHECKED bool IsReleased(const void* p) {
  return *ShadowOf(p) == kReleased;
}

QO_HEAP_UNCHECKED bool IsAddressable(const void* p) {
  return *ShadowOf(p) == 0;
}

}  // namespace Qo::HeapShadow
#endif

#if QO_HEAP_MEMCHECK
#include <valgrind/memcheck.h>

namespace Qo::HeapShadow {
namespace {

// How deep this thread is in the heap's unreported work. A block's announcement is made
// with reports on even there, so that a free of a block memcheck does not know is told.
thread_local int tUnreported = 0;

class Reported {
 public:
  Reported() {
    if (tUnreported) VALGRIND_ENABLE_ERROR_REPORTING;
  }
  ~Reported() {
    if (tUnreported) VALGRIND_DISABLE_ERROR_REPORTING;
  }
  Reported(const Reported&) = delete;
  Reported& operator=(const Reported&) = delete;
};

}  // namespace

void MarkRedzone(const void* begin, size_t size) {
  VALGRIND_MAKE_MEM_NOACCESS(begin, size);
}

// The block leaves memcheck's list of allocations (a second free of it is reported
// there), and nothing of the chunk may be touched.
void MarkFreed(const void* begin, size_t span) {
  Reported reported;
  VALGRIND_FREELIKE_BLOCK(begin, 0);
  VALGRIND_MAKE_MEM_NOACCESS(begin, span);
}

// An allocation of `request` bytes, which hold no values yet; the rest of the chunk
// stays out of reach.
void MarkHanded(const void* begin, size_t request, size_t span) {
  Reported reported;
  VALGRIND_MALLOCLIKE_BLOCK(begin, request, 0, 0);
  VALGRIND_MAKE_MEM_NOACCESS(static_cast<const char*>(begin) + request, span - request);
}

void Clear(const void* begin, size_t size) {
  VALGRIND_MAKE_MEM_DEFINED(begin, size);
}

void Forget(const void* begin) {
  VALGRIND_FREELIKE_BLOCK(begin, 0);
}

void CheckLeaks() {
  Reported reported;
  VALGRIND_DO_LEAK_CHECK;
}

void StopReports() {
  if (tUnreported++ == 0) VALGRIND_DISABLE_ERROR_REPORTING;
}

void ResumeReports() {
  if (--tUnreported == 0) VALGRIND_ENABLE_ERROR_REPORTING;
}

}  // namespace Qo::HeapShadow
#endif

#if QO_HEAP_ASAN || QO_HEAP_MEMCHECK
namespace Qo::HeapShadow {

namespace {
// The cache mark: the block's address scrambled, so that user data left in a freed block
// is unlikely to pass for one.
constexpr uintptr_t kCachedKey = static_cast<uintptr_t>(0x5c3a9e17d2b4f681ull);
QO_HEAP_UNCHECKED uintptr_t& CacheWord(const void* begin) {
  return reinterpret_cast<uintptr_t*>(const_cast<void*>(begin))[1];
}
}  // namespace

QO_HEAP_UNCHECKED void MarkCached(void* begin) {
  CacheWord(begin) = reinterpret_cast<uintptr_t>(begin) ^ kCachedKey;
}

QO_HEAP_UNCHECKED void UnmarkCached(void* begin) {
  CacheWord(begin) = 0;
}

QO_HEAP_UNCHECKED bool IsCached(const void* begin) {
  return CacheWord(begin) == (reinterpret_cast<uintptr_t>(begin) ^ kCachedKey);
}

}  // namespace Qo::HeapShadow
#endif
