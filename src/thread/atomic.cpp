/*
 * Seeds the generator's state word from the cycle counter, from a fixed pattern or from the given
 * value.
 */
#include "thread/atomic.h"

#include "platform/platform.h"

namespace Qo {

uint32_t SeedState::Init(int32_t seed) {
  if (seed == -1)
    state = static_cast<uint32_t>(Platform::CycleCounter());
  else if (seed == 0)
    state = 0xAAAAAAAAu;
  else
    state = static_cast<uint32_t>(seed);
  return state;
}

}  // namespace Qo
