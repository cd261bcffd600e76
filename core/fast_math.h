// Fast power of two and log2 of the core, with the exact constants every
// module uses.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vek::core {

// norm_log is a level in units of 130 dB. An amplitude's log2 per unit of
// norm_log, 130 / (20 log10 2); an amplitude's and a power's norm_log per
// doubling, 20 log10(2) / 130 and 10 log10(2) / 130.
constexpr float kLog2PerNormLog = 21.5927734375f;
constexpr float kNormLogPerLog2 = 0.046312306f;
constexpr float kPowerNormLogPerLog2 = 0.023156153f;
static_assert(std::bit_cast<uint32_t>(kNormLogPerLog2) == 0x3D3DB1F9);
// The same factor as the bass, speaker and hearing-protection gains round it.
constexpr float kLog2PerNormLogRounded = 21.592533f;
static_assert(std::bit_cast<uint32_t>(kLog2PerNormLogRounded) == 0x41ACBD82);

// 2^k formed in the exponent field, for k in the normal range.
inline float exp2_int(int32_t k) {
  const uint32_t bits = static_cast<uint32_t>(127 + k) << 23;
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// 2^x by the cubic (1 + 0.686279296875 f + 0.25482177734375 f^2 + 0.05889892578125 f^3) 2^n,
// n = floor(x), f = x - n, the power of two added to the exponent field.
inline float pow2_fast(float x) {
  const float n = std::floor(x);
  const float f = x - n;
  const float c1 = 0.686279296875f, c2 = 0.25482177734375f, c3 = 0.05889892578125f;
  float p = 1.0f + c1 * f + c2 * (f * f) + c3 * (f * f * f);
  uint32_t bits;
  std::memcpy(&bits, &p, sizeof bits);
  bits += static_cast<uint32_t>(static_cast<int32_t>(n)) << 23;
  std::memcpy(&p, &bits, sizeof p);
  return p;
}

// log2 x for x > 0: frexpf splits x into m 2^e with m in [0.5, 1) and a
// quadratic in m stands for log2 m (exact at powers of two). frexpf(0) gives
// m = 0, e = 0 and so the quadratic's constant.
inline float log2_fast(float x) {
  int e = 0;
  const float m = std::frexp(x, &e);
  return static_cast<float>(e) + (-2.693115234375f + 4.079345703125f * m - 1.38623046875f * (m * m));
}

// norm_log of a linear gain g > 0, at most 0. A gain of 1 gives 0.
inline float norm_log_fast(float g) {
  const float v = kNormLogPerLog2 * log2_fast(g);
  return v < 0.0f ? v : 0.0f;
}

// The f32 nearest to 1/2080: public gains in 1/16 dB times this are norm_log.
constexpr float kNormLogPerStep = 0.00048076923f;

// A level in 1/16 dB as norm_log (a product, not a quotient).
inline float steps_to_norm_log(int32_t steps) { return static_cast<float>(steps) * kNormLogPerStep; }

}  // namespace vek::core
