// Arbitrary formats through both engines with a fixed pool of arguments. Checks: no crash
// and no read past the format's terminator or write past the buffer (the sanitizers watch
// exact-size heap copies; the 16-bit block searches, which may read on to the end of the
// terminator's aligned block, are outside their watch), and every run returns the length the same
// format measures with a null buffer, stores a terminator after what it stored, feeds a write
// function exactly that many units, and stores what the engine's general path alone stores (the
// shortcuts for common directives must not change any text).
//
// Each directive is run on its own, with arguments of the types it reads: ints for "*"
// widths and precisions (valid and invalid ones), a double where it formats one (x86-64
// passes doubles apart from the other arguments, so a pointer in its place leaves it
// undefined), and the pool's addresses where it reads integers, pointers or strings. The
// engine's own parser says where each directive ends and what it reads.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "format/buffer_sink.h"
#include "format/engine.h"
#include "format/format_core.h"
#include "format/printf.h"
#include "fuzz_check.h"

namespace {

// Every argument is the address of this block, which reads as a short string of every
// width ("a", "a" and "abc"), as an integer, or two of them as a double; "%n" writes into it.
alignas(8) char32_t gPool[16];

void ResetPool() {
  std::memset(gPool, 0, sizeof gPool);
  gPool[0] = U'a';
  gPool[1] = U'b';
  gPool[2] = U'c';
}

// A directive takes at most six argument slots ("*", ".*" and a 16-byte value), so 32
// directives never run past the arguments passed.
constexpr size_t kMaxDirectives = 32;

#define POOL8 p, p, p, p, p, p, p, p
#define POOL64 POOL8, POOL8, POOL8, POOL8, POOL8, POOL8, POOL8, POOL8
#define POOL POOL64, POOL64, POOL64

// What one directive reads: `stars` ints, then the pool or a double.
struct Reads {
  bool real = false;
  int stars = 0;
  int32_t star[2] = {0, 0};
  double value = 0;
};

// "*" values for widths and for precisions, apart from each other and from kUnread so
// that what follows the parser's reads tells how many it took. Each table holds values
// past the limits, which end the directive early.
const int32_t kWidths[] = {7, -12, 0, 1024, 1025, -2000, -1024, 40};
const int32_t kPrecisions[] = {3, -5, 1023, 1026, 2147483647, 1};
constexpr int32_t kUnread = 0x5EED;

const double kReals[] = {0.0,
                         -1.5,
                         1e300,
                         5e-324,
                         0.1,
                         123456.789,
                         -0.0,
                         std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN()};

// Calls a formatting function with the arguments `reads` asks for.
template <typename F, typename... Lead>
int32_t Call(const Reads& reads, F fn, Lead... lead) {
  void* p = gPool;
  const int32_t w = reads.star[0], v = reads.star[1];
  if (reads.real) {
    if (reads.stars == 0) return fn(lead..., reads.value);
    if (reads.stars == 1) return fn(lead..., w, reads.value);
    return fn(lead..., w, v, reads.value);
  }
  if (reads.stars == 0) return fn(lead..., POOL);
  if (reads.stars == 1) return fn(lead..., w, POOL);
  return fn(lead..., w, v, POOL);
}

// Runs the parser over the arguments `width`, `precision` and kUnread, then reads one
// more to see where it stopped (the three values differ).
template <typename C>
const C* ParseWith(const C* p, Qo::FormatSpec& spec, int& taken, int32_t width, int32_t precision,
                   ...) {
  va_list ap;
  va_start(ap, precision);
  Qo::ArgList list = ap;
  Qo::ArgCursor args{list};
  const C* end = Qo::ReadFormat(p, spec, args);
  const int32_t next = va_arg(list, int32_t);
  va_end(ap);
  taken = next == width ? 0 : next == precision ? 1 : 2;
  return end;
}

// The engine's parser on the directive at `p`, with `width` and `precision` as the values
// of its "*"s; says how many of them it read.
template <typename C>
const C* ParseDirective(const C* p, Qo::FormatSpec& spec, int& taken, int32_t width,
                        int32_t precision) {
  return ParseWith(p, spec, taken, width, precision, width, precision, kUnread);
}

int32_t Run8(char* buffer, uint32_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ResetPool();
  int32_t n = Qo::Vsnprintf8(buffer, size, format, args);
  va_end(args);
  return n;
}

int32_t Run16(char16_t* buffer, uint32_t size, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  ResetPool();
  int32_t n = Qo::Vsnprintf16(buffer, size, format, args);
  va_end(args);
  return n;
}

// The same through the general path only, into the same kind of buffer.
int32_t RunGeneral8(char* buffer, uint32_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ResetPool();
  Qo::BufferSink8 sink{{size ? buffer : nullptr, 0, size ? size - 1 : 0, false}};
  int32_t n = Qo::FormatEngine<char, Qo::BufferSink8, false>(sink, format, args);
  if (size && n >= 0) buffer[sink.context.used] = 0;
  va_end(args);
  return n;
}

int32_t RunGeneral16(char16_t* buffer, uint32_t size, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  ResetPool();
  Qo::BufferSink16 sink{{size ? buffer : nullptr, 0, size ? size - 1 : 0}};
  int32_t n = Qo::FormatEngine<char16_t, Qo::BufferSink16, false>(sink, format, args);
  if (size && n >= 0) buffer[sink.context.used] = 0;
  va_end(args);
  return n;
}

struct Counter {
  uint32_t units = 0;
  int begins = 0;
  int ends = 0;
};

template <typename C>
int32_t Count(const C*, uint32_t count, void* context, int32_t mode) {
  auto* counter = static_cast<Counter*>(context);
  if (mode == Qo::kWriteBegin) ++counter->begins;
  if (mode == Qo::kWriteEnd) ++counter->ends;
  counter->units += count;
  return 0;
}

int32_t RunCore8(Counter* counter, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ResetPool();
  int32_t n = Qo::VprintfCore8(&Count<char>, counter, format, args);
  va_end(args);
  return n;
}

int32_t RunCore16(Counter* counter, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  ResetPool();
  int32_t n = Qo::VprintfCore16(&Count<char16_t>, counter, format, args);
  va_end(args);
  return n;
}

template <typename C>
void Check(const C* format, uint32_t size, bool wide, const Reads& reads) {
  int32_t measured =
      wide ? Call(reads, Run16, nullptr, 0u, reinterpret_cast<const char16_t*>(format))
           : Call(reads, Run8, nullptr, 0u, reinterpret_cast<const char*>(format));
  CHECK(measured >= 0);
  Counter counter;
  int32_t counted =
      wide ? Call(reads, RunCore16, &counter, reinterpret_cast<const char16_t*>(format))
           : Call(reads, RunCore8, &counter, reinterpret_cast<const char*>(format));
  CHECK(counted == measured && counter.units == static_cast<uint32_t>(measured));
  CHECK(counter.begins == 1 && counter.ends == 1);
  // Once cut to the fuzzer's size and once with room for everything.
  for (uint32_t room : {size, static_cast<uint32_t>(measured) + 1}) {
    C* buffer = room ? new C[room] : nullptr;
    C* general = room ? new C[room] : nullptr;
    if (room) {
      std::memset(buffer, 0x5A, room * sizeof(C));
      std::memset(general, 0x5A, room * sizeof(C));
    }
    int32_t n = wide ? Call(reads, Run16, reinterpret_cast<char16_t*>(buffer), room,
                            reinterpret_cast<const char16_t*>(format))
                     : Call(reads, Run8, reinterpret_cast<char*>(buffer), room,
                            reinterpret_cast<const char*>(format));
    int32_t g = wide ? Call(reads, RunGeneral16, reinterpret_cast<char16_t*>(general), room,
                            reinterpret_cast<const char16_t*>(format))
                     : Call(reads, RunGeneral8, reinterpret_cast<char*>(general), room,
                            reinterpret_cast<const char*>(format));
    CHECK(n == measured && g == measured);
    if (room == static_cast<uint32_t>(measured) + 1) CHECK(buffer[measured] == 0);
    if (room) CHECK(std::memcmp(buffer, general, room * sizeof(C)) == 0);
    delete[] general;
    delete[] buffer;
  }
}

// The end of the piece from `start`: its text, one directive and the text after it, up to
// the next directive, with what the directive reads.
template <typename C>
size_t NextPiece(const C* f, size_t start, size_t index, Reads& reads) {
  size_t i = start;
  while (f[i] && f[i] != '%') ++i;
  if (f[i] == '%') {
    const int32_t width = kWidths[index % std::size(kWidths)];
    const int32_t precision = kPrecisions[index % std::size(kPrecisions)];
    Qo::FormatSpec spec;
    const C* end = ParseDirective(f + i, spec, reads.stars, width, precision);
    reads.star[0] = width;
    reads.star[1] = precision;
    switch (spec.conversion) {
      case 'A':
      case 'E':
      case 'F':
      case 'G':
      case 'a':
      case 'e':
      case 'f':
      case 'g':
        reads.real = true;
        break;
      default:
        break;
    }
    i = static_cast<size_t>(end - f);
  }
  while (f[i] && f[i] != '%') ++i;
  return i;
}

// Runs each piece of the format on its own (see the top of the file).
template <typename C>
void CheckPieces(const C* format, size_t length, uint32_t size, bool wide) {
  size_t start = 0, index = 0;
  do {
    Reads reads;
    size_t end = NextPiece(format, start, index, reads);
    reads.value = kReals[index++ % std::size(kReals)];
    C* piece = new C[end - start + 1];  // exact size: reading past the end is caught
    std::memcpy(piece, format + start, (end - start) * sizeof(C));
    piece[end - start] = 0;
    Check(piece, size, wide, reads);
    delete[] piece;
    start = end;
  } while (start < length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  bool wide = data[0] & 1;
  bool pairs = data[0] & 2;  // 16-bit formats: units from byte pairs, else widened bytes
  uint32_t bufferSize = data[1];
  data += 2;
  size -= 2;
  // Stop before the directive that would exceed the argument pool.
  size_t percents = 0;
  size_t length = 0;
  size_t step = wide && pairs ? 2 : 1;
  for (; length + step <= size; length += step) {
    uint32_t unit = step == 2 ? data[length] | data[length + 1] << 8 : data[length];
    if (unit == 0) break;
    if (unit == '%' && ++percents > kMaxDirectives) break;
  }
  if (!wide) {
    char* format = new char[length + 1];  // exact size: reading past the end is caught
    std::memcpy(format, data, length);
    format[length] = 0;
    CheckPieces(format, length, bufferSize, false);
    delete[] format;
  } else {
    size_t units = length / step;
    char16_t* format = new char16_t[units + 1];
    for (size_t i = 0; i < units; ++i)
      format[i] = step == 2 ? static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8)
                            : static_cast<char16_t>(data[i]);
    format[units] = 0;
    CheckPieces(format, units, bufferSize, true);
    delete[] format;
  }
  return 0;
}
