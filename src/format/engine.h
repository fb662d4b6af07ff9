// The format engine, written once for 8-bit and 16-bit text. It is a template over the
// unit type and the sink that takes its output, so the buffer entry points get the sink
// inlined while VprintfCore8/16 drive a caller's write function.
//
// A sink provides Begin(), End(), Write(data, count) and Pad(unit, count); Write and Pad
// return false when output must stop.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "format/double_format.h"
#include "format/format_core.h"
#include "format/int_format.h"
#include "format/unit_search.h"
#include "format/utf_convert.h"

namespace Qo {

// The engine reads the caller's argument list in place, through the va_list it was given
// (where va_list is an array, as on x86-64 System V, that parameter points at the caller's
// list). A copy (va_copy) would cost a stalled load of what the caller's va_start has
// just stored. ArgList is the type such a parameter has.
#if defined(__x86_64__) && !defined(_WIN32)
using ArgList = std::decay_t<va_list>;
#else
using ArgList = va_list;
#endif

struct ArgCursor {
  ArgList& ap;
};

// Pointers, size_t and ptrdiff_t are wider than 32 bits on 64-bit builds; the directives
// that carry them take the pointer's width there.
constexpr bool kWidePointers = sizeof(void*) == 8;

template <typename C>
inline bool IsDigit(C c) {
  return c >= '0' && c <= '9';
}

// Reads decimal digits; values that do not fit 32 bits come back as 0xFFFFFFFF + 1 or more.
template <typename C>
inline uint64_t ReadNumber(const C*& p) {
  uint64_t value = 0;
  do {
    if (value <= 0xFFFFFFFFu) value = value * 10 + static_cast<uint32_t>(*p - '0');
    ++p;
  } while (IsDigit(*p));
  return value;
}

// Parses the directive whose '%' is at `p`. Returns the position just after the part of the
// format that belongs to it, never past the terminator. An invalid directive has
// conversion 0.
template <typename C>
inline const C* ReadFormat(const C* p, FormatSpec& spec, ArgCursor& args) {
  spec.justification = kJustifyRight;
  spec.signMode = kSignNegativeOnly;
  spec.alternate = false;
  spec.width = 0;
  spec.precision = kPrecisionNotGiven;
  spec.lengthModifier = kLengthNone;
  spec.conversion = 0;
  spec.decimalPoint = '.';
  ++p;
  if (*p == '%') {
    spec.conversion = '%';
    return p + 1;
  }
  int32_t previous = kJustifyRight;  // the justification before a '0' flag
  for (;; ++p) {
    C c = *p;
    if (c == '-') {
      spec.justification = kJustifyLeft;
    } else if (c == '0') {
      if (spec.justification != kJustifyLeft) {
        if (spec.justification != kJustifyZero) previous = spec.justification;
        spec.justification = kJustifyZero;
      }
    } else if (c == '+') {
      spec.signMode = kSignPlus;
    } else if (c == ' ') {
      if (spec.signMode != kSignPlus) spec.signMode = kSignSpace;
    } else if (c == '#') {
      spec.alternate = true;
    } else {
      break;
    }
  }
  if (*p == '*') {
    ++p;
    int64_t width = va_arg(args.ap, int32_t);
    if (width < 0) {
      spec.justification = kJustifyLeft;
      width = -width;
    }
    if (width > kMaxWidth) return p;
    spec.width = static_cast<int32_t>(width);
  } else if (IsDigit(*p)) {
    uint64_t width = ReadNumber(p);
    if (width > static_cast<uint64_t>(kMaxWidth)) return p;
    spec.width = static_cast<int32_t>(width);
  }
  if (*p == spec.decimalPoint) {
    ++p;
    int64_t precision = 0;
    if (*p == '*') {
      ++p;
      precision = va_arg(args.ap, int32_t);
      if (precision < 0) precision = 0;
    } else if (IsDigit(*p)) {
      precision = static_cast<int64_t>(ReadNumber(p));
    }
    if (precision > kMaxPrecision && precision != kPrecisionNotGiven) return p;
    spec.precision = static_cast<int32_t>(precision);
  }
  switch (*p) {
    case 'h':
      if (p[1] == 'h') {
        spec.lengthModifier = kLengthHH;
        ++p;
      } else {
        spec.lengthModifier = kLengthH;
      }
      ++p;
      break;
    case 'l':
      if (p[1] == 'l') {
        spec.lengthModifier = kLengthLL;
        ++p;
      } else {
        spec.lengthModifier = kLengthL;
      }
      ++p;
      break;
    case 'q':
      spec.lengthModifier = kLengthLL;
      ++p;
      break;
    case 'j':
      spec.lengthModifier = kLengthJ;
      ++p;
      break;
    case 'z':
      spec.lengthModifier = kLengthZ;
      ++p;
      break;
    case 't':
      spec.lengthModifier = kLengthT;
      ++p;
      break;
    case 'L':
      spec.lengthModifier = kLengthLongDouble;
      ++p;
      break;
    case 'I':
      if (p[1] == '8') {
        spec.lengthModifier = kLengthI8;
        p += 2;
      } else if (p[1] == '1' && p[2] == '6') {
        spec.lengthModifier = kLengthI16;
        p += 3;
      } else if (p[1] == '3' && p[2] == '2') {
        spec.lengthModifier = kLengthI32;
        p += 3;
      } else if (p[1] == '6' && p[2] == '4') {
        spec.lengthModifier = kLengthI64;
        p += 3;
      } else if (p[1] == '1' && p[2] == '2' && p[3] == '8') {
        spec.lengthModifier = kLengthI128;
        p += 4;
      } else {
        return p + 1;  // "I" alone is no modifier
      }
      break;
    default:
      break;
  }
  C c = *p;
  if (c == 0) return p;  // the format ended inside the directive
  spec.conversion = static_cast<int32_t>(c);
  ++p;
  switch (c) {
    case 'A':
    case 'E':
    case 'F':
    case 'a':
    case 'e':
    case 'f':
      if (spec.precision == kPrecisionNotGiven) spec.precision = 6;
      break;
    case 'G':
    case 'g':
      if (spec.precision == 0)
        spec.precision = 1;
      else if (spec.precision == kPrecisionNotGiven)
        spec.precision = 6;
      break;
    case 'b':
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
      if (spec.precision == kPrecisionNotGiven)
        spec.precision = 1;
      else if (spec.justification == kJustifyZero)
        spec.justification = kJustifyRight;
      break;
    case 'p':
      spec.conversion = 'x';
      spec.lengthModifier = kWidePointers ? kLengthI64 : kLengthI32;
      spec.precision = 1;
      break;
    case 'c':
    case 's':
    case 'C':
    case 'S':
      if (spec.justification == kJustifyZero) spec.justification = previous;
      if (spec.lengthModifier == kLengthH) {
        spec.lengthModifier = kLengthHH;
      } else if (spec.lengthModifier == kLengthL) {
        spec.lengthModifier = kLengthWide;
      } else if (spec.lengthModifier == kLengthNone) {
        // Without a modifier the conversion's own width: in 8-bit formats s and c are
        // 8-bit, S and C 16-bit; in 16-bit formats only s is 16-bit.
        bool wide = sizeof(C) == 1 ? (c == 'S' || c == 'C') : c == 's';
        spec.lengthModifier = wide ? kLengthWide : kLengthHH;
      }
      break;
    default:
      break;
  }
  return p;
}

template <typename C>
inline uint32_t BoundedLength(const C* s, int32_t precision) {
  if constexpr (sizeof(C) == 1) {
    // The C library's searches are vectorised and read no byte past the one they stop at.
    if (precision == kPrecisionNotGiven) return static_cast<uint32_t>(std::strlen(s));
    const void* zero = std::memchr(s, 0, static_cast<uint32_t>(precision));
    return zero ? static_cast<uint32_t>(static_cast<const char*>(zero) - s)
                : static_cast<uint32_t>(precision);
  } else {
    uint32_t n = 0;
    if (precision == kPrecisionNotGiven) {
      // Short texts (names, words) end here; the block search costs a call.
      for (; n < 8; ++n)
        if (!s[n]) return n;
      if constexpr (sizeof(C) == 2) return n + TextLength16(s + n);
      while (s[n]) ++n;
      return n;
    }
    while (n < static_cast<uint32_t>(precision) && s[n]) ++n;
    return n;
  }
}

// A literal run of five units or more is found and, when it fits, stored by one call.
inline const char* StoreRun(char* dest, const char* p, uint32_t space) {
  return StoreRun8(dest, p, space);
}
inline const char16_t* StoreRun(char16_t* dest, const char16_t* p, uint32_t space) {
  return StoreRun16(dest, p, space);
}

// Puts the literal run at `p` (up to the next '%' or the terminator) and returns its end,
// or null when the sink stopped the output. Runs of up to four units (none between
// directives, a separator) are found here; longer ones go to a search that looks at many
// units a step and stores the run as it goes: a unit tested here costs about as much as
// eight there.
template <typename C, typename Sink>
[[gnu::always_inline]] inline const C* PutLiteralRun(Sink& sink, const C* p, uint32_t& count) {
  const C* end;
  if (p[0] == '%' || p[0] == 0) return p;
  if (p[1] == '%' || p[1] == 0) {
    end = p + 1;
  } else if (p[2] == '%' || p[2] == 0) {
    end = p + 2;
  } else if (p[3] == '%' || p[3] == 0) {
    end = p + 3;
  } else {
    C* dest;
    const uint32_t space = sink.Space(dest);
    end = StoreRun(dest, p, space);
    const uint32_t length = static_cast<uint32_t>(end - p);
    count += length;
    if (length <= space) {
      sink.Advance(length);
      return end;
    }
    return sink.Write(p, length) ? end : nullptr;  // cut where it stops fitting
  }
  const uint32_t length = static_cast<uint32_t>(end - p);
  count += length;
  return sink.Write(p, length) ? end : nullptr;
}

// The directives most formats use, read in one pass: flags, a width of at most three
// digits, an optional "l", then d, i, u, x or X (a 32-bit value), or s for a string of the
// engine's own width. Fills `spec` as ReadFormat would and returns the position after the
// directive; null for any other shape, which ReadFormat then reads from the start. Takes
// nothing from the arguments.
template <typename C>
inline const C* ReadCommonFormat(const C* p, FormatSpec& spec) {
  spec.justification = kJustifyRight;
  spec.signMode = kSignNegativeOnly;
  spec.alternate = false;
  C c = *++p;
  // Flags are the characters from ' ' to '0'; the others there ('*', '.', ...) are not.
  while (static_cast<uint32_t>(c) - ' ' <= static_cast<uint32_t>('0' - ' ')) {
    if (c == '0') {
      // After '-' a '0' changes nothing; for strings it means spaces (see ReadFormat).
      if (spec.justification != kJustifyLeft) spec.justification = kJustifyZero;
    } else if (c == '-') {
      spec.justification = kJustifyLeft;
    } else if (c == ' ') {
      if (spec.signMode != kSignPlus) spec.signMode = kSignSpace;
    } else if (c == '+') {
      spec.signMode = kSignPlus;
    } else if (c == '#') {
      spec.alternate = true;
    } else {
      return nullptr;
    }
    c = *++p;
  }
  int32_t width = 0;
  if (IsDigit(c)) {
    width = c - '0';
    c = *++p;
    if (IsDigit(c)) {
      width = width * 10 + (c - '0');
      c = *++p;
      if (IsDigit(c)) {
        width = width * 10 + (c - '0');
        c = *++p;
        if (IsDigit(c)) return nullptr;  // a fourth digit may exceed the limit
      }
    }
  }
  spec.width = width;
  bool longModifier = false;
  if (c == 'l') {
    longModifier = true;
    c = *++p;
  }
  switch (c) {
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
      spec.lengthModifier = longModifier ? kLengthL : kLengthNone;
      spec.precision = 1;
      break;
    case 's':
      // "%ls" in 8-bit formats is a 16-bit string, converted on the general path.
      if (sizeof(C) == 1 && longModifier) return nullptr;
      if (spec.justification == kJustifyZero) spec.justification = kJustifyRight;
      spec.lengthModifier = sizeof(C) == 1 ? kLengthHH : kLengthWide;
      spec.precision = kPrecisionNotGiven;
      break;
    default:
      return nullptr;
  }
  spec.conversion = static_cast<int32_t>(c);
  return p + 1;
}

enum DirectiveOutcome { kText, kNoText, kCopyDirective };

// What the general path made of one directive: the parsed spec and the text, which lies
// in the conversion buffer, in a string argument or, for an invalid directive
// (kCopyDirective), in the format itself.
template <typename C>
struct DirectiveText {
  FormatSpec spec;
  const C* text;
  uint32_t length;
  DirectiveOutcome outcome;
};

// Every directive that the shortcuts do not take: parses the one at `p` and returns the
// position after it; the text goes into `out`. "%n" stores `count` and gives kNoText.
// Kept out of line (and given its own copies of what it changes) so that the engine's
// loop keeps its state in registers for the common directives.
template <typename C>
[[gnu::noinline]] const C* GeneralDirective(const C* p, ArgList& list, C* buffer, uint32_t count,
                                            DirectiveText<C>& out) {
  static constexpr char kNull[] = "(null)";
  static constexpr char16_t kNull16[] = u"(null)";
  static constexpr char32_t kNull32[] = U"(null)";
  C* const bufferEnd = buffer + kConversionBufferSize - 1;
  ArgCursor args{list};
  FormatSpec& spec = out.spec;
  const C*& text = out.text;
  uint32_t& length = out.length;
  text = nullptr;
  length = 0;
  const C* directive = p;
  p = ReadFormat(p, spec, args);
  bool valid = true;
  uint32_t lengthModifier = static_cast<uint32_t>(spec.lengthModifier);
  switch (spec.conversion) {
    case '%':
      buffer[0] = '%';
      text = buffer;
      length = 1;
      break;
    case 'A':
    case 'E':
    case 'F':
    case 'G':
    case 'a':
    case 'e':
    case 'f':
    case 'g': {
      double value = va_arg(args.ap, double);
      if constexpr (sizeof(C) == 1)
        text = FormatDouble8(spec, value, bufferEnd);
      else
        text = FormatDouble16(spec, value, bufferEnd);
      length = static_cast<uint32_t>(bufferEnd - text);
      break;
    }
    case 'c':
    case 'C': {
      if (lengthModifier != kLengthHH && lengthModifier != kLengthI8 &&
          lengthModifier != kLengthWide && lengthModifier != kLengthI16 &&
          lengthModifier != kLengthI32) {
        valid = false;
        break;
      }
      uint32_t value = va_arg(args.ap, uint32_t);
      // 8-bit output keeps the low byte (no encoding); 16-bit output keeps 8 or 16 bits.
      if constexpr (sizeof(C) == 1) {
        buffer[0] = static_cast<char>(value);
      } else {
        bool narrow = lengthModifier == kLengthHH || lengthModifier == kLengthI8;
        buffer[0] = static_cast<char16_t>(narrow ? (value & 0xFF) : (value & 0xFFFF));
      }
      text = buffer;
      length = 1;
      break;
    }
    case 's':
    case 'S': {
      if (lengthModifier == kLengthHH || lengthModifier == kLengthI8) {
        const char* s = va_arg(args.ap, const char*);
        if (!s) s = kNull;
        uint32_t n = BoundedLength(s, spec.precision);
        if constexpr (sizeof(C) == 1) {
          text = s;
          length = n;
        } else {
          ConvertResult r = ConvertUtf8ToUtf16(buffer, s, kConversionBufferSize, n);
          if (r.needed < 0) {
            valid = false;
            break;
          }
          text = buffer;
          length = r.stored;
        }
      } else if (lengthModifier == kLengthWide || lengthModifier == kLengthI16) {
        const char16_t* s = va_arg(args.ap, const char16_t*);
        if (!s) s = kNull16;
        uint32_t n = BoundedLength(s, spec.precision);
        if constexpr (sizeof(C) == 1) {
          text = buffer;
          length = ConvertUtf16ToUtf8(buffer, s, kConversionBufferSize, n).stored;
        } else {
          text = s;
          length = n;
        }
      } else if (lengthModifier == kLengthI32) {
        const char32_t* s = va_arg(args.ap, const char32_t*);
        if (!s) s = kNull32;
        uint32_t n = BoundedLength(s, spec.precision);
        if constexpr (sizeof(C) == 1) {
          length = ConvertUtf32ToUtf8(buffer, s, kConversionBufferSize, n).stored;
        } else {
          // 32-bit units keep their low 16 bits.
          if (n > kConversionBufferSize) n = kConversionBufferSize;
          for (uint32_t i = 0; i < n; ++i) buffer[i] = static_cast<char16_t>(s[i]);
          length = n;
        }
        text = buffer;
      } else {
        valid = false;
      }
      break;
    }
    case 'd':
    case 'i':
      switch (lengthModifier) {
        case kLengthLL:
        case kLengthJ:
        case kLengthI64:
          text = FormatInteger(spec, va_arg(args.ap, uint64_t), bufferEnd);
          break;
        case kLengthI128:
          // No 128-bit conversion: the 16 bytes are consumed and the directive copied.
          (void)va_arg(args.ap, uint64_t);
          (void)va_arg(args.ap, uint64_t);
          valid = false;
          break;
        case kLengthHH:
        case kLengthI8:
          text = FormatInteger(spec,
                               static_cast<uint32_t>(static_cast<int8_t>(va_arg(args.ap, int32_t))),
                               bufferEnd);
          break;
        case kLengthH:
        case kLengthI16:
          text = FormatInteger(
              spec, static_cast<uint32_t>(static_cast<int16_t>(va_arg(args.ap, int32_t))),
              bufferEnd);
          break;
        case kLengthZ:
        case kLengthT:
          if constexpr (kWidePointers) {
            text = FormatInteger(spec, va_arg(args.ap, uint64_t), bufferEnd);
            break;
          }
          [[fallthrough]];
        default:
          text = FormatInteger(spec, va_arg(args.ap, uint32_t), bufferEnd);
      }
      if (valid) length = static_cast<uint32_t>(bufferEnd - text);
      break;
    case 'b':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
      switch (lengthModifier) {
        case kLengthLL:
        case kLengthJ:
        case kLengthI64:
          text = FormatInteger(spec, va_arg(args.ap, uint64_t), bufferEnd);
          break;
        case kLengthI128:
          // No 128-bit conversion: the 16 bytes are consumed and the directive copied.
          (void)va_arg(args.ap, uint64_t);
          (void)va_arg(args.ap, uint64_t);
          valid = false;
          break;
        case kLengthHH:
        case kLengthI8:
          text = FormatInteger(spec, va_arg(args.ap, uint32_t) & 0xFFu, bufferEnd);
          break;
        case kLengthH:
        case kLengthI16:
          text = FormatInteger(spec, va_arg(args.ap, uint32_t) & 0xFFFFu, bufferEnd);
          break;
        case kLengthZ:
        case kLengthT:
          if constexpr (kWidePointers) {
            text = FormatInteger(spec, va_arg(args.ap, uint64_t), bufferEnd);
            break;
          }
          [[fallthrough]];
        default:
          text = FormatInteger(spec, va_arg(args.ap, uint32_t), bufferEnd);
      }
      if (valid) length = static_cast<uint32_t>(bufferEnd - text);
      break;
    case 'n': {
      void* target = va_arg(args.ap, void*);
      if (target) {  // a null target would be a fault; there is nothing to store into
        switch (lengthModifier) {
          case kLengthHH:
          case kLengthI8:
            *static_cast<int8_t*>(target) = static_cast<int8_t>(count);
            break;
          case kLengthH:
          case kLengthI16:
            *static_cast<int16_t*>(target) = static_cast<int16_t>(count);
            break;
          case kLengthLL:
          case kLengthJ:
          case kLengthI64:
            *static_cast<int64_t*>(target) = static_cast<int32_t>(count);
            break;
          default:
            *static_cast<int32_t*>(target) = static_cast<int32_t>(count);
        }
      }
      out.outcome = kNoText;
      return p;
    }
    default:
      valid = false;
  }
  if (!valid) {
    text = directive;
    length = static_cast<uint32_t>(p - directive);
    out.outcome = kCopyDirective;
    return p;
  }
  out.outcome = kText;
  return p;
}

// Stores `length` units that `put(end)` writes backwards, ending at `end`: straight into
// the output when they fit, else built at the end of the conversion buffer and written
// (to be cut) like any other text.
template <typename C, typename Sink, typename Put>
inline bool PutBackwards(Sink& sink, uint32_t length, C* bufferEnd, Put put) {
  if (C* out = sink.Room(length)) {
    put(out + length);
    sink.Advance(length);
    return true;
  }
  put(bufferEnd);
  return sink.Write(bufferEnd - length, length);
}

// kShortcuts = false runs every directive through the general path, for tests that hold
// the shortcuts against it. Inlined into its caller, which owns the sink: the sink's state
// then stays in registers, and the call and its set-up are paid once.
template <typename C, typename Sink, bool kShortcuts = true>
[[gnu::always_inline]] inline int32_t FormatEngine(Sink& output, const C* format, va_list list) {
  static constexpr char kNull[] = "(null)";
  static constexpr char16_t kNull16[] = u"(null)";

  // Local copies keep the sink's state and the argument list in registers; the general
  // path gets its own copy of the list and hands it back.
  Sink& sink = output;
  ArgList ap = list;
  sink.Begin();
  uint32_t count = 0;
  bool failed = false;
  C buffer[kConversionBufferSize];
  C* const bufferEnd = buffer + kConversionBufferSize - 1;
  const C* p = format;
  for (;;) {
    p = PutLiteralRun(sink, p, count);
    if (!p) {
      failed = true;
      break;
    }
    if (*p == 0) break;

    FormatSpec spec;
    const C* text = nullptr;
    uint32_t length = 0;
    const C* common = nullptr;
    if constexpr (kShortcuts) {
      if (p[1] == 's') {  // the commonest directive bare: nothing to pad
        p += 2;
        text = va_arg(ap, const C*);
        if (!text) {
          if constexpr (sizeof(C) == 1)
            text = kNull;
          else
            text = kNull16;
        }
        if constexpr (sizeof(C) == 2) {
          // Short texts (words, names) end within a few units, found here; longer ones
          // are found and, when they fit, stored by one call, as a literal run is.
          length = 0;
          while (length < 8 && text[length]) ++length;
          if (length == 8) {
            C* dest;
            const uint32_t space = sink.Space(dest);
            length = static_cast<uint32_t>(StoreText16(dest, text, space) - text);
            if (length <= space) {
              count += length;
              sink.Advance(length);
              continue;
            }
          }
        } else {
          length = BoundedLength(text, kPrecisionNotGiven);
        }
        count += length;
        if (!sink.Write(text, length)) {
          failed = true;
          break;
        }
        continue;
      }
      // Bare integers: digits and at most a "-", nothing to pad.
      const C conversion = p[1];
      if (conversion == 'd' || conversion == 'u' || conversion == 'x') {
        p += 2;
        const uint32_t value = va_arg(ap, uint32_t);
        bool ok;
        if (conversion == 'x') {
          const uint32_t digits = HexDigitCount(value);
          count += digits;
          ok = PutBackwards(sink, digits, bufferEnd,
                            [value](C* end) { PutHex32(value, end, false); });
        } else {
          const uint32_t negative = conversion == 'd' ? value >> 31 : 0;
          const uint32_t magnitude = negative ? 0u - value : value;
          const uint32_t length = DecimalDigitCount(magnitude) + negative;
          count += length;
          ok = PutBackwards(sink, length, bufferEnd, [magnitude, length](C* end) {
            end[-static_cast<int32_t>(length)] = '-';  // the digits cover it when unsigned
            PutDecimal32(magnitude, end);
          });
        }
        if (!ok) {
          failed = true;
          break;
        }
        continue;
      }
      common = ReadCommonFormat(p, spec);
    }
    if (common) {
      p = common;
      if (spec.conversion == 's') {  // the format's own text width
        text = va_arg(ap, const C*);
        if (!text) {
          if constexpr (sizeof(C) == 1)
            text = kNull;
          else
            text = kNull16;
        }
        length = BoundedLength(text, kPrecisionNotGiven);
      } else {
        const uint32_t value = va_arg(ap, uint32_t);
        const PaddedInteger<C> number(spec, value);
        // Straight into the output when it fits: digits built in a buffer and copied on at
        // once would be read back, with wider loads, before their stores have landed.
        if (C* out = sink.Room(number.Length())) {
          number.Store(out);
          sink.Advance(number.Length());
          count += number.Length();
          continue;
        }
        spec.precision = 1;
        text = FormatInteger(spec, value, bufferEnd);
        length = static_cast<uint32_t>(bufferEnd - text);
      }
    } else {
      DirectiveText<C> general;
      ArgList generalList = ap;
      p = GeneralDirective(p, generalList, buffer, count, general);
      ap = generalList;
      if (general.outcome == kNoText) continue;
      text = general.text;
      length = general.length;
      if (general.outcome == kCopyDirective) {
        if (!sink.Write(text, length)) {
          failed = true;
          break;
        }
        count += length;
        continue;
      }
      spec.width = general.spec.width;
      spec.justification = general.spec.justification;
    }

    uint32_t width = static_cast<uint32_t>(spec.width);
    bool ok = true;
    if (length >= width) {
      ok = sink.Write(text, length);
      count += length;
    } else if (spec.justification == kJustifyLeft) {
      ok = sink.Write(text, length) && sink.Pad(' ', width - length);
      count += width;
    } else {
      uint32_t pads = width - length;
      if (spec.justification == kJustifyZero) {
        if (length && (text[0] == '+' || text[0] == '-' || text[0] == ' ')) {
          ok = sink.Write(text, 1);
          ++text;
          --length;
        }
        ok = ok && sink.Pad('0', pads);
      } else {
        ok = sink.Pad(' ', pads);
      }
      ok = ok && sink.Write(text, length);
      count += width;
    }
    if (!ok) {
      failed = true;
      break;
    }
  }
  sink.End();
  if (failed) return -1;
  return static_cast<int32_t>(count);
}

}  // namespace Qo
