// Bass enhancer: a boost, a cutoff and a width become one low-shelf gain per
// partition in norm_log, the same for every channel.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "fast_math.h"
#include "params.h"
#include "setter.h"

namespace {

// Smooth maximum of two levels in the shelf's scaled domain (norm_log / 64):
// near-equal levels get the cubic correction that approximates their power
// sum (about +3 dB for equal levels), which vanishes at a distance of 5/2080.
float smooth_max(float a, float b) {
  const float d = std::fabs(a - b);
  const float top = std::max(a, b);
  if (d >= 0.0024038462f) return top;
  const float x = 64.0f * d;
  const float s = top + 0.25f * (((-0.63515127f * x + 0.23647338f) * x - 0.030754402f) * x + 0.0014472456f);
  return std::clamp(s, -1.0f, 1.0f);
}

}  // namespace

extern "C" {

void VEK_CPDP_PVT_vek_pvt_bass_enhancer_param_init(vek_cpdp_bass_enhancer_params* r, const uint32_t* grid,
                                                   uint32_t point_count) {
  std::memset(r, 0, sizeof *r);
  r->requested_boost = r->boost = 192;
  r->requested_cutoff = r->cutoff = 200;
  r->requested_width = r->width = 16;
  r->grid = grid;
  r->point_count = point_count;
  bass_enhancer_configure(r);
}

// The line B/64 + k log2 f falls by B/64 over width/16 octaves and meets the
// flat level c at the cutoff; the gain is the lift that line gives above c.
void bass_enhancer_configure(vek_cpdp_bass_enhancer_params* r) {
  using vek::core::log2_fast;
  const float boost = vek::core::steps_to_norm_log(r->requested_boost);
  const float slope = (boost * -0.00390625f) / (static_cast<float>(r->requested_width) * 0.015624523f);
  const float top = boost * 0.015625f;
  const float flat = slope * log2_fast(static_cast<float>(r->requested_cutoff)) + top;
  const uint32_t points = std::min(r->point_count, VEK_CPDP_MAX_PARTITIONS);
  for (uint32_t p = 0; p < points; ++p) {
    const float s = slope * log2_fast(static_cast<float>(r->grid[p]));
    const float a = top + s;
    r->computed_gains[p] = (smooth_max(flat, a) - smooth_max(flat, s)) * 64.0f;
  }
}

void VEK_CPDP_PVT_vek_pvt_bass_enhancer_update_control(vek_cpdp_bass_enhancer_params* r) {
  if (r->dirty != 0) {
    bass_enhancer_configure(r);
    r->boost = r->requested_boost;
    r->cutoff = r->requested_cutoff;
    r->width = r->requested_width;
  }
  if (r->enable == r->requested_enable && r->dirty == 0) return;
  r->enable = r->requested_enable;
  r->dirty = 0;
  const uint32_t points = std::min(r->point_count, VEK_CPDP_MAX_PARTITIONS);
  for (uint32_t p = 0; p < points; ++p) r->gains[p] = r->enable != 0 ? r->computed_gains[p] : 0.0f;
}

int32_t vek_cpdp_bass_enhancer_enable_set(vek_cpdp_state* s, int32_t enable) {
  // No dirty word: the update compares the two enables itself.
  return vek::core::set_requested(s, s->bass_enhancer.requested_enable, enable != 0 ? 1u : 0u);
}

int32_t vek_cpdp_bass_enhancer_boost_set(vek_cpdp_state* s, int32_t boost) {
  vek_cpdp_bass_enhancer_params& r = s->bass_enhancer;
  return vek::core::set_requested(s, r.requested_boost, std::clamp(boost, 0, 384), &r.dirty);
}

int32_t vek_cpdp_bass_enhancer_cutoff_frequency_set(vek_cpdp_state* s, int32_t hz) {
  // Taken as unsigned: a negative value is a large one and becomes 2000.
  vek_cpdp_bass_enhancer_params& r = s->bass_enhancer;
  const int32_t cutoff = static_cast<int32_t>(std::clamp(static_cast<uint32_t>(hz), 20u, 2000u));
  return vek::core::set_requested(s, r.requested_cutoff, cutoff, &r.dirty);
}

int32_t vek_cpdp_bass_enhancer_width_set(vek_cpdp_state* s, int32_t width) {
  vek_cpdp_bass_enhancer_params& r = s->bass_enhancer;
  return vek::core::set_requested(s, r.requested_width, std::clamp(width, 2, 64), &r.dirty);
}

}  // extern "C"
