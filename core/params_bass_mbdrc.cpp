// Bass multiband DRC: eight band tunings of ten integers become band records
// in norm_log with per-block attack and release coefficients.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "fast_math.h"
#include "params.h"
#include "setter.h"
#include "vek/zyl_dsp.h"

namespace {

constexpr uint32_t kBands = 8;
constexpr uint32_t kValues = 10;

// Clamp of each tuning value: enable, level 1, gain 1, levels 2-4, gain 2,
// attack ms, release ms, gain 3.
const int32_t kLow[kValues] = {0, -2080, -2080, -2080, -2080, -2080, -2080, 1, 1, -2080};
const int32_t kHigh[kValues] = {1, 0, 480, 0, 0, 0, 480, 1000, 1000, 480};

using vek::core::steps_to_norm_log;

// Seconds of one block of 256 samples at the band-table rate (and of 512 or
// 1024 samples at twice or four times it).
float block_time(uint64_t band_rate) {
  if (band_rate == 32000) return 0.008f;
  if (band_rate == 44100) return 0.0058049886f;
  return 0.0053333333f;
}

// 0.5^(T/t), the per-block factor that halves a level within t: T is halved
// k times until it lies below t, 0.5^(T'/t) comes from the Q15 power of one
// half, and squaring it k times gives back 0.5^(T/t).
float per_block_coefficient(int32_t ms, float block) {
  const float t = ms > 999 ? 1.0f : static_cast<float>(ms) * 0.001f;
  float part = block;
  uint32_t halvings = 0;
  while (t <= part) {
    part *= 0.5f;
    ++halvings;
  }
  const float q = std::min(std::floor(32768.0f * part / t), 32767.0f);
  float p = ZYL_Lpow05I16(static_cast<uint32_t>(q));
  for (uint32_t k = 0; k < halvings; ++k) p *= p;
  return p;
}

}  // namespace

extern "C" {

void vek_pvt_bass_mbdrc_param_init(vek_cpdp_bass_mbdrc_params* r) {
  std::memset(r, 0, sizeof *r);
  for (vek_cpdp_bass_mbdrc_band_tuning& t : r->tunings) {
    t.v[0] = 1;
    t.v[7] = 1;
    t.v[8] = 1;
  }
  r->dirty = 1;
}

uint32_t vek_pvt_bass_mbdrc_configure(vek_cpdp_bass_mbdrc_params* r, const int32_t* const bands[8]) {
  uint32_t changed = 0;
  for (uint32_t b = 0; b < kBands; ++b) {
    const int32_t* v = bands[b];
    // A band whose raw levels do not ascend is left out whole.
    if (v == nullptr || !(v[1] <= v[3] && v[3] <= v[4] && v[4] <= v[5])) continue;
    for (uint32_t i = 0; i < kValues; ++i) {
      const int32_t value = std::clamp(v[i], kLow[i], kHigh[i]);
      if (r->tunings[b].v[i] == value) continue;
      r->tunings[b].v[i] = value;
      ++changed;
    }
  }
  return changed;
}

void vek_cpdp_bass_mbdrc_convert_params(const vek_cpdp_bass_mbdrc_band_tuning* tuning,
                                        vek_cpdp_bass_mbdrc_band_params* out, uint64_t band_rate) {
  const int32_t* v = tuning->v;
  out->enable = static_cast<uint32_t>(v[0]);
  for (uint32_t i = 0; i < 4; ++i) out->levels_and_gain[i] = steps_to_norm_log(v[1 + i]);
  out->more_levels_and_gain[0] = steps_to_norm_log(v[5]);
  out->more_levels_and_gain[1] = steps_to_norm_log(v[6]);
  const float block = block_time(band_rate);
  out->attack = per_block_coefficient(v[7], block);
  out->release = per_block_coefficient(v[8], block);
  out->gain3 = steps_to_norm_log(v[9]);
}

void vek_pvt_bass_mbdrc_update_control(vek_cpdp_bass_mbdrc_params* r, uint64_t band_rate) {
  if (r->dirty == 0) return;
  r->dirty = 0;
  for (uint32_t b = 0; b < kBands; ++b) vek_cpdp_bass_mbdrc_convert_params(&r->tunings[b], &r->bands[b], band_rate);
}

int32_t vek_cpdp_bass_mbdrc_enable_set(vek_cpdp_state* s, int32_t enable) {
  vek_cpdp_bass_mbdrc_params& r = s->bass_mbdrc;
  return vek::core::set_requested(s, r.requested_enable, enable != 0 ? 1u : 0u, &r.dirty);
}

int32_t vek_cpdp_bass_mbdrc_tuning_set(vek_cpdp_state* s, const int32_t* const bands[8]) {
  if (bands == nullptr) return 0;
  vek_cpdp_bass_mbdrc_params& r = s->bass_mbdrc;
  return vek::core::under_core_mutex(s, [&] {
    if (vek_pvt_bass_mbdrc_configure(&r, bands) == 0) return;
    r.dirty = 1;
    s->params_changed = 1;
  });
}

}  // extern "C"
