// Hearing protection: a slow broadband gain that keeps the RMS of the stereo
// output over a window of 1 to 30 seconds at or below a target.
//
// Divisions by the block length, the blocks per slot and the slots per window
// are multiplications by scale factors and powers of two formed in the float
// exponent; the window RMS is recomputed once per completed slot.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "carve.h"
#include "fast_math.h"
#include "vek/hearing_protection.h"
#include "vek/simd.h"

namespace {

namespace simd = vek::simd;
using vek::core::exp2_int;

constexpr uintptr_t kRingOffset = 190;  // the ring ends within the queried size
constexpr uint32_t kMaxWindowSeconds = 30;
constexpr uint32_t kDefaultAttackMs = 40;
constexpr uint32_t kDefaultReleaseMs = 160;
constexpr float kTimeConstant = -7213.475f;    // -5000 / ln 2: exp(-5 L / (rate ms / 1000)) as a power of two
constexpr float kDeadBand = 0.99884939f;
constexpr float kQuietRms = 0.0001f;

uint32_t floor_log2(uint32_t x) { return x == 0 ? 0 : static_cast<uint32_t>(std::bit_width(x)) - 1; }

uint32_t blocks_per_slot(uint32_t rate, uint32_t block) { return (rate / 10) / block + 1; }

// Slots of a window of the given length, at least one and at most the ring's
// capacity (the public setters keep the window within 1..30 s already).
uint32_t slots_in(uint32_t seconds, uint32_t rate, uint32_t block) {
  const uint64_t slot = static_cast<uint64_t>(blocks_per_slot(rate, block)) * block;
  const uint64_t capacity = (static_cast<uint64_t>(kMaxWindowSeconds) * rate) / slot;
  uint64_t n = (static_cast<uint64_t>(seconds) * rate) / slot;
  if (n > capacity) n = capacity;
  return n == 0 ? 1u : static_cast<uint32_t>(n);
}

float smoothing_coefficient(uint32_t block, uint32_t rate, uint32_t ms) {
  const float x = (static_cast<float>(block) * kTimeConstant) / static_cast<float>(rate * ms);
  return vek::core::pow2_fast(x);
}

// B, N and the scale factors from rate, block length and window.
void derive_sizes(hearing_protection_state* s) {
  const uint32_t b = blocks_per_slot(s->sample_rate, s->block_length);
  const uint32_t n = slots_in(s->window, s->sample_rate, s->block_length);
  s->blocks_per_slot = b;
  s->slot_count = n;
  s->log2_twice_block = floor_log2(2 * s->block_length);
  s->log2_block = floor_log2(s->block_length);
  s->log2_slot_blocks = floor_log2(b);
  s->slot_scale = exp2_int(static_cast<int32_t>(s->log2_slot_blocks)) / static_cast<float>(b);
  s->log2_slot_count = floor_log2(n);
  s->window_scale = exp2_int(static_cast<int32_t>(s->log2_slot_count)) / static_cast<float>(n);
}

void reset_history(hearing_protection_state* s) {
  derive_sizes(s);
  s->block_counter = 0;
  s->ring_index = 0;
  s->slot_accumulator = 0.0f;
  s->first_slot = -1;
  std::memset(s->ring, 0, sizeof(float) * s->slot_count);
  s->rms = kQuietRms;
  s->previous_rms = kQuietRms;
  s->gain = 1.0f;
  s->hold_gain = 1.0f;
  s->desired_gain = 1.0f;
  s->gain_step = 0.0f;
  s->gain_target = 0.0f;
  s->chosen_coefficient = 0.0f;
}

float sum_of_squares(const float* x, uint32_t n) {
  simd::f32x4 acc = simd::zero();
  for (uint32_t i = 0; i < n; i += 4) {
    const simd::f32x4 v = simd::load(x + i);
    acc = simd::add(acc, simd::mul(v, v));
  }
  float lanes[4];
  simd::store(lanes, acc);
  return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

// The same sum without the squares that are not finite (a NaN or Inf sample,
// or one whose square overflows), in the same lanes.
float sum_of_finite_squares(const float* x, uint32_t n) {
  float lanes[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (uint32_t i = 0; i < n; ++i) {
    const float square = x[i] * x[i];
    if (std::isfinite(square)) lanes[i & 3u] += square;
  }
  return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

// The energy of a block of both channels. A NaN would stay in the window's
// ring, and the RMS and the gain with it, for the whole window: the squares
// that are not finite are left out. (Finite squares that overflow the sum
// still count as the loudest level there is.)
float block_energy(float* const in[2], uint32_t n) {
  const float energy = sum_of_squares(in[0], n) + sum_of_squares(in[1], n);
  if (std::isfinite(energy)) return energy;
  return sum_of_finite_squares(in[0], n) + sum_of_finite_squares(in[1], n);
}

// A gain that is no longer finite would stay so (every update starts from
// it): it starts again from its initial value, as after a reset.
void restart_gain_if_not_finite(hearing_protection_state* s) {
  if (std::isfinite(s->gain) && std::isfinite(s->gain_step) && std::isfinite(s->hold_gain)) return;
  s->gain = 1.0f;
  s->hold_gain = 1.0f;
  s->desired_gain = 1.0f;
  s->gain_step = 0.0f;
  s->gain_target = 0.0f;
}

}  // namespace

extern "C" {

uint64_t VEK_CPDP_PVT_hearing_protection_query_memory(int32_t rate, int32_t block_length) {
  const uint32_t capacity =
      slots_in(kMaxWindowSeconds, static_cast<uint32_t>(rate), static_cast<uint32_t>(block_length));
  return kRingOffset + 4ull * capacity;
}

hearing_protection_state* VEK_CPDP_PVT_hearing_protection_init(void* memory, int32_t rate, int32_t block_length) {
  static_assert(sizeof(hearing_protection_state) + 31 <= kRingOffset - 31,
                "the record must end before the ring, which may start 31 bytes early");
  auto* s = vek::core::align_ptr<hearing_protection_state>(memory, 32);
  const uintptr_t ring = (reinterpret_cast<uintptr_t>(memory) + kRingOffset) & ~uintptr_t{31};
  s->enable = 0;
  s->sample_rate = static_cast<uint32_t>(rate);
  s->block_length = static_cast<uint32_t>(block_length);
  s->attack_time = kDefaultAttackMs;
  s->release_time = kDefaultReleaseMs;
  s->window = kMaxWindowSeconds;
  s->ring = reinterpret_cast<float*>(ring);
  s->linear_target = 1.0f;
  s->attack_coefficient = smoothing_coefficient(s->block_length, s->sample_rate, kDefaultAttackMs);
  s->release_coefficient = smoothing_coefficient(s->block_length, s->sample_rate, kDefaultReleaseMs);
  s->target = 0.0f;
  reset_history(s);  // the ring for 30 s is the whole capacity
  return s;
}

void VEK_CPDP_PVT_hearing_protection_reset_state(hearing_protection_state* s) { reset_history(s); }

void VEK_CPDP_PVT_hearing_protection_set_enable(hearing_protection_state* s, uint32_t enable) {
  if (enable == s->enable) return;
  s->enable = enable;
  if (enable == 1) reset_history(s);
}
uint32_t VEK_CPDP_PVT_hearing_protection_get_enable(const hearing_protection_state* s) { return s->enable; }

void VEK_CPDP_PVT_hearing_protection_set_rms_avg_time_win_len(hearing_protection_state* s, uint32_t seconds) {
  s->window = seconds;
}
uint32_t VEK_CPDP_PVT_hearing_protection_get_rms_avg_time_win_len(const hearing_protection_state* s) {
  return s->window;
}

void VEK_CPDP_PVT_hearing_protection_set_rms_attenuation_target(hearing_protection_state* s, uint32_t shift,
                                                                float target) {
  s->target = target;
  s->linear_target = vek::core::pow2_fast(vek::core::kLog2PerNormLogRounded * target) * exp2_int(-static_cast<int32_t>(shift));
}
float VEK_CPDP_PVT_hearing_protection_get_rms_attenuation_target(const hearing_protection_state* s) {
  return s->target;
}

void VEK_CPDP_PVT_hearing_protection_set_rms_attenuation_attack_time(hearing_protection_state* s, uint32_t ms) {
  s->attack_time = ms;
  s->attack_coefficient = smoothing_coefficient(s->block_length, s->sample_rate, ms);
}
uint32_t VEK_CPDP_PVT_hearing_protection_get_rms_attenuation_attack_time(const hearing_protection_state* s) {
  return s->attack_time;
}

void VEK_CPDP_PVT_hearing_protection_set_rms_attenuation_release_time(hearing_protection_state* s, uint32_t ms) {
  s->release_time = ms;
  s->release_coefficient = smoothing_coefficient(s->block_length, s->sample_rate, ms);
}
uint32_t VEK_CPDP_PVT_hearing_protection_get_rms_attenuation_release_time(const hearing_protection_state* s) {
  return s->release_time;
}

void VEK_CPDP_PVT_hearing_protection_rms_calculation(hearing_protection_state* s, uint32_t shift,
                                                     float* const in[2], float scale) {
  const uint32_t l = s->block_length;
  const float energy = block_energy(in, l);
  const float amplitude = exp2_int(static_cast<int32_t>(shift) - 1) * scale;
  const float a = amplitude * amplitude;
  // (2^shift scale)^2 (E0 + E1) / (2 L B): the slot's mean power per channel.
  s->slot_accumulator += ((a * energy) * (4.0f * exp2_int(-static_cast<int32_t>(s->log2_twice_block)))) *
                         s->slot_scale * exp2_int(-static_cast<int32_t>(s->log2_slot_blocks));

  if (++s->block_counter < s->blocks_per_slot) return;
  s->ring[s->ring_index] = s->slot_accumulator;
  s->ring_index = s->ring_index + 1 == s->slot_count ? 0 : s->ring_index + 1;
  s->slot_accumulator = 0.0f;
  s->block_counter = 0;
  s->previous_rms = s->rms;
  s->hold_gain = s->gain;
  float sum = 0.0f;
  for (uint32_t i = 0; i < s->slot_count; ++i) sum += s->ring[i];
  s->rms = std::sqrt(s->window_scale * sum * exp2_int(-static_cast<int32_t>(s->log2_slot_count)));
  if (s->first_slot == -1) {
    // Just above the RMS, so that the first update does not count as rising.
    s->previous_rms = (s->rms * 0.50115257f) * 2.0f;
    s->first_slot = 0;
  }
}

void VEK_CPDP_PVT_hearing_protection_rms_gain_calculation(hearing_protection_state* s) {
  if (s->first_slot != 0) return;
  const float t = s->linear_target, rms = s->rms;
  float d, c;
  if (t > kDeadBand * rms) {
    if (rms > kDeadBand * t) {  // inside the dead band around the target: hold
      d = s->hold_gain;
      c = s->chosen_coefficient;
    } else {
      d = 1.0f;
      c = s->release_coefficient;
    }
  } else {
    d = t / rms;
    if (s->previous_rms <= kDeadBand * rms)
      c = s->attack_coefficient;  // rising
    else if (rms > kDeadBand * s->previous_rms)
      c = s->chosen_coefficient;  // steady
    else
      c = s->release_coefficient;  // falling
  }
  s->gain_target = d + c * (s->gain - d);
  s->gain_step = (s->gain_target - s->gain) * exp2_int(-static_cast<int32_t>(s->log2_block));
  s->desired_gain = d;
  s->chosen_coefficient = c;
}

void VEK_CPDP_PVT_hearing_protection_process(hearing_protection_state* s, uint32_t shift, float* const in[2],
                                             float* const out[2], float scale) {
  VEK_CPDP_PVT_hearing_protection_rms_calculation(s, shift, in, scale);
  VEK_CPDP_PVT_hearing_protection_rms_gain_calculation(s);
  restart_gain_if_not_finite(s);
  const uint32_t l = s->block_length;
  const float step = s->gain_step, g0 = s->gain;
  static constexpr float kFirstSteps[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  simd::f32x4 ramp = simd::add(simd::splat(g0), simd::mul(simd::splat(step), simd::load(kFirstSteps)));
  const simd::f32x4 advance = simd::splat(4.0f * step);
  for (uint32_t i = 0; i < l; i += 4) {
    for (int c = 0; c < 2; ++c) simd::store(out[c] + i, simd::mul(simd::load(in[c] + i), ramp));
    ramp = simd::add(ramp, advance);
  }
  s->gain = g0 + step * static_cast<float>(l);
}

}  // extern "C"
