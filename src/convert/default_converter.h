// DefaultConverter: the converter the registry holds for every pair until another is
// set. It destroys and constructs the built-in values (ids 1 to 19) and converts between
// them by one matrix: bool, characters, integers of every width, float and double, and
// 8-bit and 16-bit text.
#pragma once

#include <cstdint>

#include "convert/variant_types.h"

namespace Qo {

// kOpDestroy, kOpConstruct and kOpConvert return true, also when nothing could be done
// (an unsupported pair, no source data); a construction that could not get memory
// returns false. Any other operation does nothing and returns false.
bool DefaultConverter(int32_t operation, Variant* subject, Variant** args, int32_t argCount,
                      Variant** outputs, int32_t outputCount);

}  // namespace Qo
