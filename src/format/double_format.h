// Floating-point conversion for e, E, f, F, g, G, a and A (a and A in the general style).
#pragma once

#include <cstdint>

#include "format/format_core.h"

namespace Qo {

// Returns the start of the text, which ends at a terminator stored at `end`.
char* FormatDouble8(const FormatSpec& spec, double value, char* end);
char16_t* FormatDouble16(const FormatSpec& spec, double value, char16_t* end);

// The digit source: `count` significant digits (Ecvt) or digits rounded at the count-th
// place after the decimal point (Fcvt), correctly rounded, at most kMaxDigits of them.
// The value is 0.d1d2... times ten to the power *decpt; *sign is set for negative values.
constexpr int32_t kMaxDigits = 349;
char* EcvtCopy(double value, int32_t count, int32_t* decpt, int32_t* sign, char* dest);
char* FcvtCopy(double value, int32_t count, int32_t* decpt, int32_t* sign, char* dest);

}  // namespace Qo
