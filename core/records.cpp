// Defaults and commit steps of the virtualizer, system-gain, leveler, MI
// steering and hearing-protection records, and the two optimizers.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "carve.h"
#include "fast_math.h"
#include "params.h"

namespace {

using vek::core::kDefaultBandCount;
using vek::core::kDefaultBands;

template <class T>
void set_pair(T (&pair)[2], T v) {
  pair[VEK_REQ] = v;
  pair[VEK_EFF] = v;
}

}  // namespace

extern "C" {

void vek_cpdp_pvt_virtualizer_param_init(vek_cpdp_virtualizer_params* r) {
  std::memset(r, 0, sizeof *r);
  set_pair(r->front_angle, 10u);
  set_pair(r->surround_angle, 10u);
  set_pair(r->rear_surround_angle, 10u);
  set_pair(r->height_angle, 10u);
  set_pair(r->rear_height_angle, 10u);
  set_pair(r->start_band, 0u);
  set_pair(r->start_bin, 6u);
  set_pair(r->source_distance, 4u);
  for (int k = 0; k < 8; ++k) {
    const uint32_t word = static_cast<uint32_t>(vek::core::kDefaultRenderingConfig[k]);
    set_pair(r->hp_config[k], word);
    set_pair(r->sv_config[k], word);
  }
  set_pair(r->hp_mode, 2u);
  set_pair(r->sv_mode, 2u);
  r->sv_config_changed = 1;
  r->hp_config_changed = 1;
  r->dirty = 1;
}

// Copies requests to effective values when something changed. The two config_changed words are
// left raised: committing the configuration words and pushing them to a renderer are separate
// steps.
void vek_cpdp_pvt_virtualizer_update_control(vek_cpdp_virtualizer_params* r, const uint32_t* partition_end) {
  if (r->dirty == 0) return;
  r->dirty = 0;
  uint32_t (*pairs[])[2] = {&r->front_angle, &r->surround_angle, &r->rear_surround_angle, &r->height_angle,
                            &r->rear_height_angle, &r->start_bin, &r->source_distance, &r->hp_mode, &r->sv_mode};
  for (auto* p : pairs) (*p)[VEK_EFF] = (*p)[VEK_REQ];
  for (int k = 0; k < 8; ++k) {
    r->hp_config[k][VEK_EFF] = r->hp_config[k][VEK_REQ];
    r->sv_config[k][VEK_EFF] = r->sv_config[k][VEK_REQ];
  }
  const uint32_t s = r->start_band[VEK_REQ];
  // The request counts partitions but the effective value is a band index, hence no plain copy: 3
  // becomes partition_end[2], and 0 stays 0. A request must not exceed the table's length.
  r->start_band[VEK_EFF] = s == 0 ? 0 : partition_end[s - 1];
}

void vek_cpdp_pvt_sysgains_init(vek_cpdp_sysgains_params* r) {
  std::memset(r, 0, sizeof *r);
  r->dirty = 1;
  // The memset leaves the other five gains at 0. These three are given in integer steps and scaled
  // here, so the commit is a plain copy.
  set_pair(r->volmax_boost, 144 * vek::core::kNormLogPerStep);
  set_pair(r->leveler_out_target, -320 * vek::core::kNormLogPerStep);
  set_pair(r->leveler_in_target, -320 * vek::core::kNormLogPerStep);
}

void vek_cpdp_pvt_sysgains_update_control(vek_cpdp_sysgains_params* r) {
  if (r->dirty == 0) return;
  r->dirty = 0;
  float (*gains[])[2] = {&r->pregain, &r->postgain, &r->system_gain, &r->calibration_boost,
                         &r->volmax_boost, &r->vm_calibration, &r->leveler_out_target, &r->leveler_in_target};
  for (auto* g : gains) (*g)[VEK_EFF] = (*g)[VEK_REQ];
}

void vek_cpdp_pvt_qz_params_init(vek_cpdp_qz_params* r, const uint32_t* partition_frequencies,
                                 uint32_t partition_count) {
  // The cast relies on r being the start of a vek_cpdp_leveler_settings; a bare vek_cpdp_qz_params
  // would be written past its end. The memset covers the record alone, so the words behind it are
  // set one by one.
  vek_cpdp_leveler_settings* s = reinterpret_cast<vek_cpdp_leveler_settings*>(r);
  std::memset(r, 0, sizeof *r);
  r->leveler_amount[VEK_REQ] = 7;
  r->ieq_amount[VEK_REQ] = 0.625f;
  // Pipeline words behind the record: configuration 0, reset requested, no
  // leveler mode run yet; the 22 words after them zeroed.
  s->channel_config = 0;
  s->reset_request = 1;
  s->mode_last_run = 0;
  s->silence_reached = 0;
  s->custom_drc_present = 0;
  std::memset(&s->custom_drc, 0, sizeof s->custom_drc);
  s->smoothed_input_target = 0.0f;
  std::memset(s->reserved, 0, sizeof s->reserved);
  const uint32_t result =
      VEK_CPDP_PVT_vek_interp_configure(&r->interp, partition_frequencies, partition_count, kDefaultBands,
                                        kDefaultBandCount, 20, 20000, 20);
  // Result 2 means the band list was refused. Then, or with no targets, ieq_targets keeps the
  // zeros of the memset; otherwise a flat zero curve is interpolated.
  if (result != 2 && r->interp.target_count != 0) {
    const int32_t targets[kDefaultBandCount] = {};
    vek::core::interp_int(&r->interp, r->ieq_targets, targets, -480, 480, false);
  }
  r->ieq_bands_dirty = 1;
}

void vek_cpdp_pvt_mi_param_init(vek_cpdp_mi_params* r) { std::memset(r, 0, sizeof *r); }

// Has no dirty check, because availability can change without a request changing. Requests are
// kept, so a feature returns once steering does. Results are normalised: a request of 5 gives 1
// with steering, 0 without.
void vek_cpdp_pvt_mi_update_control(vek_cpdp_mi_params* r, int32_t steering_available,
                                    int32_t binaural_available) {
  const bool s = steering_available != 0;
  uint32_t (*steered[])[2] = {&r->ieq, &r->leveler, &r->dialogue_enhancer, &r->surround_compressor,
                              &r->adaptive_virtualizer};
  for (auto* p : steered) (*p)[VEK_EFF] = (s && (*p)[VEK_REQ] != 0) ? 1u : 0u;
  r->binaural[VEK_EFF] = (binaural_available != 0 && r->binaural[VEK_REQ] != 0) ? 1u : 0u;
}

void vek_cpdp_pvt_hearing_protection_param_init(vek_cpdp_hearing_protection_params* r) {
  std::memset(r, 0, sizeof *r);
  // The effective copy stays zeroed until the first update_control, which the raised dirty word
  // lets through.
  r->requested = {0, 30, 0.0f, 1000, 2500};
  r->dirty = 1;
}

void vek_cpdp_pvt_hearing_protection_update_control(vek_cpdp_hearing_protection_params* r) {
  if (r->dirty == 0) return;
  r->dirty = 0;
  r->effective = r->requested;
}

// Must cover what the init function carves: 20 floats and 20 int32 values per channel take 80 + 80
// = 160 bytes, and the constant is for the record and alignment padding. Two channels give 869.
uint64_t VEK_CPDP_PVT_vek_pvt_audio_optimizer_param_query_memory(uint32_t channels) {
  return 160ull * channels + 549;
}

vek_cpdp_audio_optimizer_params* VEK_CPDP_PVT_vek_pvt_audio_optimizer_param_init(const uint32_t* grid,
                                                                                 uint32_t point_count,
                                                                                 uint32_t channels, void* memory) {
  using vek::core::Carver;
  Carver carver(memory);
  auto* r = carver.take<vek_cpdp_audio_optimizer_params>(1, 8);
  const uint32_t n = std::min(channels, 12u);
  float* gains = carver.take<float>(20ull * n, 32);
  int32_t* gains_q = carver.take<int32_t>(20ull * n, 32);
  std::memset(r, 0, sizeof *r);
  // The grid is kept by pointer and read again on later configure calls, so it must outlive the
  // record.
  r->grid = grid;
  r->point_count = point_count;
  r->channel_count = n;
  for (uint32_t c = 0; c < n; ++c) {
    // Rows are 20 values wide whatever the point count: channel 3 starts at 60. point_count must
    // stay within 20, or the loops over points run into the next channel's row.
    r->gains[c] = gains + 20 * c;
    r->gains_q[c] = gains_q + 20 * c;
    std::memset(r->gains[c], 0, 20 * sizeof(float));
    std::memset(r->gains_q[c], 0, 20 * sizeof(int32_t));
  }
  r->dirty = 1;
  VEK_CPDP_PVT_vek_interp_init(&r->interp);
  VEK_CPDP_PVT_vek_interp_configure(&r->interp, grid, point_count, kDefaultBands, kDefaultBandCount, 20, 20000, 20);
  return r;
}

void VEK_CPDP_PVT_vek_pvt_optimizer_configure(vek_cpdp_audio_optimizer_params* r, uint32_t band_count,
                                              const uint32_t* freqs, const int32_t* const* gains) {
  // A refused list leaves the stored gains and dirty as they were, whereas
  // process_optimizer_configure falls back to unity.
  if (VEK_CPDP_PVT_vek_interp_configure(&r->interp, r->grid, r->point_count, freqs, band_count, 20, 20000, 20) ==
      2)
    return;
  for (uint32_t c = 0; c < r->channel_count; ++c) {
    uint32_t changed = 0;
    // No array of channel gains at all counts as no gains for any channel.
    const int32_t* channel = gains != nullptr ? gains[c] : nullptr;
    if (channel == nullptr) {
      // Clearing marks a change just when some gain was nonzero, so repeating it triggers no new
      // commit.
      for (uint32_t p = 0; p < r->point_count; ++p) {
        if (r->gains_q[c][p] != 0) {
          r->gains_q[c][p] = 0;
          changed = 1;
        }
      }
    } else if (r->interp.target_count != 0) {
      changed = vek::core::interp_int(&r->interp, r->gains_q[c], channel, -480, 480, false);
    }
    if (changed) r->dirty = 1;
  }
}

// Commits the enable word and converts the integer steps to log gains. Configure writes gains_q
// and not gains, so a new curve reaches readers of gains through this call.
void VEK_CPDP_PVT_vek_pvt_audio_optimizer_update_control(vek_cpdp_audio_optimizer_params* r) {
  if (r->dirty == 0) return;
  r->enable = r->requested_enable;
  r->dirty = 0;
  if (r->channel_count == 0 || r->point_count == 0) return;
  for (uint32_t c = 0; c < r->channel_count; ++c)
    for (uint32_t p = 0; p < r->point_count; ++p)
      r->gains[c][p] = vek::core::steps_to_norm_log(r->gains_q[c][p]);
}

uint32_t VEK_CPDP_PVT_vek_pvt_audio_optimizer_param_is_enabled(const vek_cpdp_audio_optimizer_params* r) {
  return r->enable;
}

// The rows live in the memory given to init; entries from channel_count on are null.
float** VEK_CPDP_PVT_vek_pvt_audio_optimizer_param_get_interp_gains(vek_cpdp_audio_optimizer_params* r) {
  return r->gains;
}

}  // extern "C"

namespace vek::core {

// Keeps the caller's 12 row pointers without copying the rows, so they must stay valid. Gains here
// are amplitudes, neutral at 1.0, whereas the audio optimizer holds log gains, neutral at 0.
void process_optimizer_init(vek_cpdp_process_optimizer_params* r, float* const band_gains[12],
                            uint32_t band_gain_count) {
  std::memset(r, 0, sizeof *r);
  VEK_CPDP_PVT_vek_interp_init(&r->interp);
  for (uint32_t c = 0; c < 12; ++c) {
    r->band_gains[c] = band_gains[c];
    for (uint32_t b = 0; b < band_gain_count; ++b) band_gains[c][b] = 1.0f;
    for (uint32_t p = 0; p < 20; ++p) r->partition_gains[c][p] = 1.0f;
  }
  r->dirty = 1;
}

void process_optimizer_configure(vek_cpdp_process_optimizer_params* r, const vek_cpdp_rate_config* rate,
                                 uint32_t band_count, const uint32_t* freqs, const int32_t* gains) {
  // A list without gains is as unusable as one without frequencies.
  if (VEK_CPDP_PVT_vek_interp_configure(&r->interp, rate->partition_frequencies, rate->partition_count,
                                        gains != nullptr ? freqs : nullptr, band_count, 20, 20000, 20) == 2) {
    // An unusable list returns every channel to unity.
    for (uint32_t c = 0; c < 12; ++c) {
      r->channel_shift[c] = 0;
      std::fill(std::begin(r->partition_gains[c]), std::end(r->partition_gains[c]), 1.0f);
      std::fill(std::begin(r->partition_gains_q[c]), std::end(r->partition_gains_q[c]), 0);
    }
    r->dirty = 1;
    return;
  }
  if (r->interp.target_count == 0) return;
  for (uint32_t c = 0; c < 12; ++c) {
    // The input is one flat array: with 20 bands, channel 2 starts at 40. A return of 0 means no
    // stored step changed, so the channel keeps its gains. Otherwise 160 steps, 10 dB, give the
    // exponent 160 / 32768 * 340.165 = 1.661 and a gain of 3.16.
    if (interp_int(&r->interp, r->partition_gains_q[c], gains + c * band_count, -480, 480, false) == 0) continue;
    // g/16 dB as an amplitude, 10^(g/320) = 2^(g log2(10) / 320).
    for (uint32_t p = 0; p < rate->partition_count; ++p)
      r->partition_gains[c][p] =
          pow2_fast(static_cast<float>(r->partition_gains_q[c][p]) * 0.000030517578125f * 340.16544f);
    r->channel_shift[c] = 0;
    r->dirty = 1;
  }
}

}  // namespace vek::core
