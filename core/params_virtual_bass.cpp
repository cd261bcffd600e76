// Virtual bass settings and what the virtual bass module reads: normalized
// source frequencies, linear transposer gains, the slope curves and the mix
// band indices of the band-table rate.
#include <algorithm>
#include <cstring>

#include "fast_math.h"
#include "params.h"
#include "setter.h"

namespace {

constexpr uint32_t kSubGains = 3;
constexpr uint32_t kHighEntries = 6;
constexpr uint32_t kLowEntries = 5;

// The last entry at or below hz (the first entry when none is).
uint32_t high_band(const vek_cpdp_mix_freq_entry* table, uint32_t hz) {
  // Relies on entries in ascending Hz: the loop runs to the end and the last match wins. In the 48
  // kHz table 500 passes 469 but not 563 and gives band 4; 200 matches nothing and keeps the first
  // band, 2.
  uint32_t band = table[0].band;
  for (uint32_t i = 0; i < kHighEntries; ++i)
    if (table[i].hz <= hz) band = table[i].band;
  return band;
}

// The first entry at or above hz (the last entry when none is).
uint32_t low_band(const vek_cpdp_mix_freq_entry* table, uint32_t hz) {
  // Rounds up where high_band rounds down. In the 48 kHz table 100 skips 94 and takes 187, band 2;
  // in the 32 kHz table 300 is past the last entry, 250, and gives band 4.
  for (uint32_t i = 0; i < kLowEntries; ++i)
    if (table[i].hz >= hz) return table[i].band;
  return table[kLowEntries - 1].band;
}

// Picks the first index of the slope curve table. Rates other than 48000 and 44100 share group 0.
uint32_t slope_group(uint64_t band_rate) {
  if (band_rate == 48000) return 2;
  if (band_rate == 44100) return 1;
  return 0;
}

}  // namespace

extern "C" {

// Mix frequency tables of the virtual bass, {Hz, band}.
const vek_cpdp_mix_freq_entry VEK_CPDP_PVT_P_MIX_FREQ_HIGH_BOUNDARY_TAB_32KHZ[6] = {
    {187, 2}, {250, 3}, {312, 4}, {375, 5}, {500, 7}, {625, 9}};
const vek_cpdp_mix_freq_entry VEK_CPDP_PVT_P_MIX_FREQ_HIGH_BOUNDARY_TAB_44KHZ[6] = {
    {258, 2}, {344, 3}, {431, 4}, {517, 5}, {689, 7}, {861, 9}};
const vek_cpdp_mix_freq_entry VEK_CPDP_PVT_P_MIX_FREQ_HIGH_BOUNDARY_TAB_48KHZ[6] = {
    {281, 2}, {375, 3}, {469, 4}, {563, 5}, {750, 7}, {938, 9}};
const vek_cpdp_mix_freq_entry VEK_CPDP_PVT_P_MIX_FREQ_LOW_BOUNDARY_TAB_32KHZ[5] = {
    {0, 0}, {63, 1}, {125, 2}, {188, 3}, {250, 4}};
const vek_cpdp_mix_freq_entry VEK_CPDP_PVT_P_MIX_FREQ_LOW_BOUNDARY_TAB_44KHZ[5] = {
    {0, 0}, {86, 1}, {172, 2}, {258, 3}, {345, 4}};
const vek_cpdp_mix_freq_entry VEK_CPDP_PVT_P_MIX_FREQ_LOW_BOUNDARY_TAB_48KHZ[5] = {
    {0, 0}, {94, 1}, {187, 2}, {281, 3}, {375, 4}};

void vek_cpdp_pvt_virtual_bass_params_init(vek_cpdp_virtual_bass_params* r, uint64_t band_rate) {
  std::memset(r, 0, sizeof *r);
  r->channels_seen = 2;
  r->source_low_req = r->source_low_eff = 35;
  r->source_high_req = r->source_high_eff = 160;
  const int32_t sub[kSubGains] = {-32, -144, -192};
  for (uint32_t i = 0; i < kSubGains; ++i) r->sub_gains_req[i] = r->sub_gains_eff[i] = sub[i];
  r->mix_high[VEK_REQ] = r->mix_high[VEK_EFF] = 469;
  r->mix_low[VEK_REQ] = r->mix_low[VEK_EFF] = 94;
  // At any other rate the tables stay null and frequency_factor stays 0. The normalized source
  // frequencies are then 0, and update_control leaves the mix bands alone.
  const vek_cpdp_mix_freq_entry* high = nullptr;
  const vek_cpdp_mix_freq_entry* low = nullptr;
  if (band_rate == 32000) {
    high = VEK_CPDP_PVT_P_MIX_FREQ_HIGH_BOUNDARY_TAB_32KHZ;
    low = VEK_CPDP_PVT_P_MIX_FREQ_LOW_BOUNDARY_TAB_32KHZ;
  } else if (band_rate == 44100) {
    high = VEK_CPDP_PVT_P_MIX_FREQ_HIGH_BOUNDARY_TAB_44KHZ;
    low = VEK_CPDP_PVT_P_MIX_FREQ_LOW_BOUNDARY_TAB_44KHZ;
  } else if (band_rate == 48000) {
    high = VEK_CPDP_PVT_P_MIX_FREQ_HIGH_BOUNDARY_TAB_48KHZ;
    low = VEK_CPDP_PVT_P_MIX_FREQ_LOW_BOUNDARY_TAB_48KHZ;
  }
  if (high != nullptr) {
    r->mix_high_table = high;
    r->mix_low_table = low;
    // At 48000 the factor is 64 / 48000 = 0.001333, so 35 Hz becomes about 0.0467 and 160 Hz about
    // 0.2133.
    r->frequency_factor = 64.0f / static_cast<float>(band_rate);
    r->source_low_norm = 35.0f * r->frequency_factor;
    r->source_high_norm = 160.0f * r->frequency_factor;
  }
  // Linear forms of -32, -144 and -192 steps: -2, -9 and -12 dB. They are preset because requests
  // equal effective values here, so update_control would not compute them.
  r->sub_gains_linear[0] = 0.7947407f;
  r->sub_gains_linear[1] = 0.35481417f;
  r->sub_gains_linear[2] = 0.25117323f;
  // Bands 1 and 4 are what the 48 kHz tables give for 94 and 469. They stand until a different mix
  // frequency is requested.
  r->mix_low_band = 1;
  r->mix_high_band = 4;
}

void vek_cpdp_pvt_virtual_bass_update_control(vek_cpdp_state* s) {
  vek_cpdp_virtual_bass_params* r = &s->virtual_bass;
  if (r->dirty == 0) return;
  // Switching the mode off clears the module's processing buffer. The test needs the old mode_eff,
  // so it precedes the assignment below.
  if (r->mode_eff != 0 && r->mode_req == 0 && s->virtual_bass_module != nullptr)
    VEK_CPDP_PVT_virtual_bass_clear_vb_processing_buf(s->virtual_bass_module);
  r->mode_eff = r->mode_req;
  if (r->source_low_req != r->source_low_eff) {
    r->source_low_eff = r->source_low_req;
    r->source_low_norm = r->frequency_factor * static_cast<float>(r->source_low_eff);
  }
  if (r->source_high_req != r->source_high_eff) {
    r->source_high_eff = r->source_high_req;
    r->source_high_norm = r->frequency_factor * static_cast<float>(r->source_high_eff);
  }
  const int32_t overall = r->overall_gain[VEK_REQ];
  for (uint32_t i = 0; i < kSubGains; ++i) {
    // A linear gain depends on its own sub-gain and on the overall gain, so a change in either
    // recomputes it.
    if (r->sub_gains_req[i] == r->sub_gains_eff[i] && overall == r->overall_gain[VEK_EFF]) continue;
    r->sub_gains_eff[i] = r->sub_gains_req[i];
    // The sum is clamped again, since two valid settings can leave the range together: -480 + -192
    // = -672 becomes -480.
    const int32_t gain = std::clamp(overall + r->sub_gains_eff[i], -480, 96);
    r->sub_gains_linear[i] = vek::core::pow2_fast(vek::core::steps_to_norm_log(gain) * vek::core::kLog2PerNormLog);
  }
  // Stored only after the loop. Set earlier, it would make the overall gain look unchanged, and
  // sub-gains with no change of their own would keep the old level.
  r->overall_gain[VEK_EFF] = overall;
  r->slope_gain[VEK_EFF] = r->slope_gain[VEK_REQ];
  // Without a table the effective frequency is not advanced either, so the request stays visibly
  // pending.
  if (r->mix_high[VEK_REQ] != r->mix_high[VEK_EFF] && r->mix_high_table != nullptr) {
    r->mix_high[VEK_EFF] = r->mix_high[VEK_REQ];
    r->mix_high_band = high_band(r->mix_high_table, r->mix_high[VEK_EFF]);
  }
  if (r->mix_low[VEK_REQ] != r->mix_low[VEK_EFF] && r->mix_low_table != nullptr) {
    r->mix_low[VEK_EFF] = r->mix_low[VEK_REQ];
    r->mix_low_band = low_band(r->mix_low_table, r->mix_low[VEK_EFF]);
  }
  r->dirty = 0;
  const int32_t slope = r->slope_gain[VEK_EFF];
  // Slopes -1, -2 and -3 pick entries 0, 1 and 2; slope 0 means no curves, marked by null. The
  // index is valid only because the setter keeps the slope within -3..0.
  r->slope_curves =
      slope == 0 ? nullptr : VEK_CPDP_PVT_AAA_VEK_CPDP_SLOPE_GAIN_TAB_INFO[slope_group(s->rate->band_rate)][-slope - 1];
}

int32_t vek_cpdp_virtual_bass_src_freqs_set(vek_cpdp_state* s, uint32_t low, uint32_t high) {
  vek_cpdp_virtual_bass_params& r = s->virtual_bass;
  // The two ranges meet at 90, so low can never end up above high and no order check is needed.
  const uint32_t lo = std::clamp(low, 30u, 90u), hi = std::clamp(high, 90u, 270u);
  return vek::core::under_core_mutex(s, [&] {
    vek::core::store_requested(s, r.source_low_req, lo, &r.dirty);
    vek::core::store_requested(s, r.source_high_req, hi, &r.dirty);
  });
}

int32_t vek_cpdp_virtual_bass_overall_gain_set(vek_cpdp_state* s, int32_t gain) {
  vek_cpdp_virtual_bass_params& r = s->virtual_bass;
  // The overall gain can only cut, whereas a sub-gain may go up to 96 steps (+6 dB).
  return vek::core::set_requested(s, r.overall_gain[VEK_REQ], std::clamp(gain, -480, 0), &r.dirty);
}

int32_t vek_cpdp_virtual_bass_slope_gain_set(vek_cpdp_state* s, int32_t slope) {
  vek_cpdp_virtual_bass_params& r = s->virtual_bass;
  return vek::core::set_requested(s, r.slope_gain[VEK_REQ], std::clamp(slope, -3, 0), &r.dirty);
}

int32_t vek_cpdp_virtual_bass_subgains_set(vek_cpdp_state* s, uint32_t count, const int32_t* gains) {
  // The record holds three sub-gains; more are not read.
  const uint32_t n = std::min(count, kSubGains);
  // A count of 0 is ignored here. With fewer than three gains, the remaining ones keep their
  // requests.
  if (n == 0 || gains == nullptr) return 0;
  vek_cpdp_virtual_bass_params& r = s->virtual_bass;
  return vek::core::under_core_mutex(s, [&] {
    for (uint32_t i = 0; i < n; ++i)
      vek::core::store_requested(s, r.sub_gains_req[i], std::clamp(gains[i], -480, 96), &r.dirty);
  });
}

int32_t vek_cpdp_virtual_bass_mix_freqs_set(vek_cpdp_state* s, uint32_t low, uint32_t high) {
  // Low needs no lower clamp: it is unsigned, and 0 is the first entry of each low table.
  const uint32_t lo = std::min(low, 375u), hi = std::clamp(high, 281u, 938u);
  // These ranges overlap between 281 and 375, so clamping alone does not order them: low 375 with
  // high 300 gets here and changes nothing.
  if (lo > hi) return 0;  // an empty range is ignored
  vek_cpdp_virtual_bass_params& r = s->virtual_bass;
  return vek::core::under_core_mutex(s, [&] {
    vek::core::store_requested(s, r.mix_low[VEK_REQ], lo, &r.dirty);
    vek::core::store_requested(s, r.mix_high[VEK_REQ], hi, &r.dirty);
  });
}

}  // extern "C"
