// Powers of ten that fit 64 bits, for digit counting and scaling.
#pragma once

#include <array>
#include <cstdint>

namespace Qo {

inline constexpr std::array<uint64_t, 20> kPow10 = [] {
  std::array<uint64_t, 20> powers{};
  uint64_t value = 1;
  for (uint64_t& power : powers) {
    power = value;
    value *= 10;
  }
  return powers;
}();
static_assert(kPow10[19] == 10000000000000000000ull);

}  // namespace Qo
