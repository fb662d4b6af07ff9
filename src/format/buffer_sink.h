// The buffer write functions' logic, inline so that the buffer entry points can run the
// engine with it directly instead of through a function pointer.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "format/format_core.h"

namespace Qo {

// Most pieces are short: up to 128 bytes are copied here in fixed-size moves, the last one
// overlapping the one before (each reads only the source's own bytes); longer ones by the
// C library.
template <typename C>
inline void CopyUnits(C* dest, const C* source, uint32_t count) {
  auto* to = reinterpret_cast<unsigned char*>(dest);
  auto* from = reinterpret_cast<const unsigned char*>(source);
  const size_t n = count * sizeof(C);
  if (n <= 8) {
    if (n >= 4) {
      std::memcpy(to, from, 4);
      std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n) {
      to[0] = from[0];
      to[n / 2] = from[n / 2];
      to[n - 1] = from[n - 1];
    }
  } else if (n <= 16) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n <= 128) {
    for (size_t i = 0; i + 16 < n; i += 16) std::memcpy(to + i, from + i, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else {
    std::memcpy(to, from, n);
  }
}

// Pads are mostly a few units: up to 16 bytes are stored as two overlapping words of the
// repeated unit, instead of a call or a loop.
template <typename C>
inline void FillUnits(C* dest, C unit, uint32_t count) {
  auto* to = reinterpret_cast<unsigned char*>(dest);
  const size_t n = count * sizeof(C);
  const uint64_t pattern = static_cast<std::make_unsigned_t<C>>(unit) *
                           (~uint64_t(0) / ((uint64_t(1) << (8 * sizeof(C))) - 1));
  if (n >= 8 && n <= 16) {
    std::memcpy(to, &pattern, 8);
    std::memcpy(to + n - 8, &pattern, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(to, &pattern, 4);
    std::memcpy(to + n - 4, &pattern, 4);
  } else if (n < 4) {
    if (count) {
      dest[0] = unit;
      dest[count / 2] = unit;
      dest[count - 1] = unit;
    }
  } else {
    for (uint32_t i = 0; i < count; ++i) dest[i] = unit;
  }
}

// Length of the UTF-8 character that `lead` begins, or 0 for a lead byte that ends a cut
// copy (four-byte characters and above are never partly stored).
inline uint32_t Utf8CutLength(unsigned char lead) {
  if (lead < 0xC2) return 1;  // ASCII, continuation bytes, C0 and C1
  if (lead <= 0xDF) return 2;
  if (lead <= 0xEF) return 3;
  return 0;
}

inline uint32_t StoreBuffer8(BufferContext8& context, const char* data, uint32_t count) {
  if (count == 0 || context.overflowed) return 0;
  uint32_t space = context.capacity - context.used;
  if (count <= space) {
    CopyUnits(context.buffer + context.used, data, count);
    context.used += count;
    return count;
  }
  context.overflowed = true;
  uint32_t taken = 0;
  while (taken < count) {
    uint32_t length = Utf8CutLength(static_cast<unsigned char>(data[taken]));
    if (length == 0 || taken + length > space) break;
    taken += length;
  }
  CopyUnits(context.buffer + context.used, data, taken);
  context.used += taken;
  return taken;
}

inline uint32_t PadBuffer8(BufferContext8& context, char unit, uint32_t count) {
  // Pad units are single-byte characters: storing them at once stores what one-by-one
  // writes would.
  if (count == 0 || context.overflowed) return 0;
  uint32_t space = context.capacity - context.used;
  if (count > space) {
    context.overflowed = true;
    count = space;
  }
  FillUnits(context.buffer + context.used, unit, count);
  context.used += count;
  return count;
}

inline uint32_t StoreBuffer16(BufferContext16& context, const char16_t* data, uint32_t count) {
  uint32_t space = context.capacity - context.used;
  if (count > space) count = space;
  CopyUnits(context.buffer + context.used, data, count);
  context.used += count;
  return count;
}

inline uint32_t PadBuffer16(BufferContext16& context, char16_t unit, uint32_t count) {
  uint32_t space = context.capacity - context.used;
  if (count > space) count = space;
  FillUnits(context.buffer + context.used, unit, count);
  context.used += count;
  return count;
}

// Room(count) gives the place for `count` units stored in place when all of them fit, else
// null (the engine then goes through Write and Pad, which cut); Space(dest) gives the place
// and the number of units that fit there, for a text whose length is found as it is
// stored; Advance(count) takes them.
struct BufferSink8 {
  BufferContext8 context;
  void Begin() {}
  void End() {}
  char* Room(uint32_t count) {
    if (context.overflowed || count > context.capacity - context.used) return nullptr;
    return context.buffer + context.used;
  }
  uint32_t Space(char*& dest) {
    dest = context.buffer + context.used;
    return context.overflowed ? 0 : context.capacity - context.used;
  }
  void Advance(uint32_t count) { context.used += count; }
  bool Write(const char* data, uint32_t count) {
    StoreBuffer8(context, data, count);
    return true;
  }
  bool Pad(char unit, uint32_t count) {
    PadBuffer8(context, unit, count);
    return true;
  }
};

struct BufferSink16 {
  BufferContext16 context;
  void Begin() {}
  void End() {}
  char16_t* Room(uint32_t count) {
    if (count > context.capacity - context.used) return nullptr;
    return context.buffer + context.used;
  }
  uint32_t Space(char16_t*& dest) {
    dest = context.buffer + context.used;
    return context.capacity - context.used;
  }
  void Advance(uint32_t count) { context.used += count; }
  bool Write(const char16_t* data, uint32_t count) {
    StoreBuffer16(context, data, count);
    return true;
  }
  bool Pad(char16_t unit, uint32_t count) {
    PadBuffer16(context, unit, count);
    return true;
  }
};

}  // namespace Qo
