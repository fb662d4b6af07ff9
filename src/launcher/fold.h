// Folds typographic spaces, dashes, quotes and apostrophes to the ASCII characters the
// command-line code understands. Byte-wise widening turns the Windows-1252 forms into
// the C1 units U+0091..U+0097, so those are folded as well as the Unicode ones.
#pragma once

#include <cstdint>

#include "memory/shared_string.h"

namespace Qo {

// Folds exactly `count` units in place; a zero unit is an ordinary unit here.
void FoldPunctuation(char16_t* units, uint32_t count);
inline void FoldPunctuation(string16& text) {
  FoldPunctuation(text.data(), text.size());
}

}  // namespace Qo
