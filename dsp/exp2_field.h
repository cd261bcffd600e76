// 2^e written into the exponent field of 1.0f (internal to the DSP primitives):
// exact for e from -126 to 127. The sum wraps, so a negative e cast to unsigned
// gives the same bits as the positive field arithmetic would.
#pragma once

#include <bit>
#include <cstdint>

namespace vek::dsp {

inline float exp2_field(uint32_t e) { return std::bit_cast<float>(0x3F800000u + (e << 23)); }

}  // namespace vek::dsp
