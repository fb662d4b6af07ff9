// Number text conversions and small string routines, outside the format engine: the
// value converters, the key text, the assertion dialog and switch lookup use them.
// Every routine has an 8-bit and, where both exist, a 16-bit form that behaves the same
// on 16-bit units. Nothing allocates; the integer-to-text forms need room for 64 digits,
// a sign and a terminator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Qo {

// ---- Integers to text --------------------------------------------------------------
// The core: an optional "-", then the value's digits in `base` (lower-case letters past
// 9). A base outside 2..36 writes an empty text. Returns `dest`.
char* U64ToText8(uint64_t value, char* dest, int base, bool negative);
char16_t* U64ToText16(uint64_t value, char16_t* dest, int base, bool negative);
// A negative value gets "-" and its magnitude only in base 10; in any other base its
// two's-complement bit pattern is written as unsigned.
char* I64toa8(int64_t value, char* dest, int base);
char16_t* I64toa16(int64_t value, char16_t* dest, int base);
char* U64toa8(uint64_t value, char* dest, int base);
char16_t* U64toa16(uint64_t value, char16_t* dest, int base);

// ---- Text to integers --------------------------------------------------------------
// Leading white space (no-break space 0xA0 included), an optional sign, base 0 picks
// 8, 10 or 16 from the prefix. Clamped results set errno to 34. `end` may be null.
int64_t TextToInt64_8(const char* text, const char** end, int base, bool isUnsigned);
int64_t TextToInt64_16(const char16_t* text, const char16_t** end, int base, bool isUnsigned);
int64_t Strtoi64_8(const char* text, const char** end, int base);
int64_t Strtoi64_16(const char16_t* text, const char16_t** end, int base);
uint64_t Strtoui64_8(const char* text, const char** end, int base);
uint64_t Strtoui64_16(const char16_t* text, const char16_t** end, int base);

// ---- Floating point to text --------------------------------------------------------
// `precision` fraction digits at most, trailing zeros never written; with `exponent`
// the form d.ddde+X is used for large and small magnitudes. Returns `dest`, or null
// when the text did not fit in `size` characters (the cut text is then terminated).
char* DoubleToText8(double value, char* dest, size_t size, int precision, bool exponent);
char16_t* DoubleToText16(double value, char16_t* dest, size_t size, int precision,
                         bool exponent);

// ---- String routines ---------------------------------------------------------------
// Copies at most size - 1 bytes and terminates when size is not 0; returns the length
// of the source.
size_t Strlcpy8(char* dest, const char* source, size_t size);
size_t Strlen8(const char* text);
size_t Strlen16(const char16_t* text);
// The first occurrence of `unit`, or null; 0 finds the terminator.
const char16_t* Strchr16(const char16_t* text, char16_t unit);
// The first place where `pattern` occurs in `text`, folding ASCII letters only; an
// empty pattern gives `text`, an empty text null.
const char16_t* FindNoCase(const char16_t* text, const char16_t* pattern);

}  // namespace Qo
