// The float32 values nearest sqrt(1/2) = cos(pi/4), cos(pi/8) and sin(pi/8):
// the constants of the radix-8 butterflies, the radix-4 stages' constant
// twiddles and the real FFT's short split steps (internal to the transforms).
#pragma once

#include <bit>
#include <cstdint>

namespace vek {

inline constexpr float kSqrtHalf = 0.70710677f;
inline constexpr float kCosPi8 = 0.9238795f;
inline constexpr float kSinPi8 = 0.38268343f;
static_assert(std::bit_cast<uint32_t>(kSqrtHalf) == 0x3F3504F3u);
static_assert(std::bit_cast<uint32_t>(kCosPi8) == 0x3F6C835Eu);
static_assert(std::bit_cast<uint32_t>(kSinPi8) == 0x3EC3EF15u);

}  // namespace vek
