// Parameter records of the coefficient-generating modules: their defaults and
// the commit steps that later work fills in.
//
// The inits write each record's documented defaults; where a default needs a
// conversion that is not built yet (the bass enhancer's shelf gains) it is 0.
// The update steps are placeholders that leave their records as they are.
#include <cstring>

#include "carve.h"
#include "fast_math.h"
#include "params.h"

namespace {

const uint32_t kDefaultBands[10] = {32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};

// Data bass gain matrix at init (already scaled, shift 0).
const float kDataBassMatrix[6][4] = {
    {1.388007e-07f, 0.007805338f, 1.237063e-05f, 2.769438e-07f},
    {1.388007e-07f, 0.006956514f, 1.55737e-05f, 1.960612e-07f},
    {1.388007e-07f, 0.004389264f, 9.826338e-06f, 1.960612e-07f},
    {1.388007e-07f, 0.003107361f, 8.757733e-06f, 1.960612e-07f},
    {1.388007e-07f, 0.0006956515f, 1.237063e-07f, 3.911935e-10f},
    {1.388007e-07f, 0.0006956515f, 1.237063e-07f, 3.911935e-10f},
};

// Compressor coefficient of a time constant in ms at the tick rate: about e^(-1/(t R)).
float compressor_coef(int32_t ms, float tick_rate) {
  const float t = ms >= 1000 ? 1.0f : static_cast<float>(ms) * 0.001f;
  return 1.0f / vek::core::pow2_fast((1.0f / (t * tick_rate)) * 1.442695f);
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

// Placeholder: the shelf computation is not built yet; the computed gains stay 0.
void bass_enhancer_configure(vek_cpdp_bass_enhancer_params* r) {
  std::memset(r->computed_gains, 0, sizeof r->computed_gains);
}

// Placeholder commit step.
void VEK_CPDP_PVT_vek_pvt_bass_enhancer_update_control(vek_cpdp_bass_enhancer_params*) {}

void VEK_CPDP_PVT_vek_pvt_regulator_tuning_info_init(vek_cpdp_regulator_tuning_info* info, uint32_t part) {
  if (part != 1) {
    std::memset(info->main, 0, sizeof info->main);
    std::memset(info->main_extra, 0, sizeof info->main_extra);
    for (int k = 0; k < 4; ++k) info->main_arrays[k] = info->main[k];
    info->main_count = 1;
  } else {
    std::memset(info->woofer, 0, sizeof info->woofer);
    std::memset(info->woofer_extra, 0, sizeof info->woofer_extra);
    info->woofer_array = info->woofer;
  }
}

void VEK_CPDP_PVT_vek_pvt_regulator_params_init(vek_cpdp_regulator_params* r, const uint32_t* grid,
                                                uint32_t point_count) {
  std::memset(r, 0, sizeof *r);
  r->grid = grid;
  r->point_count = point_count;
  r->timbre_preservation = 1.0f;
  r->timbre_preservation_eff = r->timbre_preservation_req = 16;
  r->distortion_slope = 8.0f * vek::core::kNormLogPerStep;
  r->distortion_slope_eff = r->distortion_slope_req = 8;
  r->regulator_enable_req = 1;
  r->stress_count_eff = r->stress_count_req = 1;
  r->sibilance_count_eff = r->sibilance_count_req = 1;
  const uint32_t bands[2] = {20, 20000};
  const int32_t level1[2] = {-192, -192}, level2[2] = {0, 0};
  const uint32_t flags[2] = {0, 0};
  vek_cpdp_regulator_curves* curves[2] = {&r->main, &r->woofer};
  for (vek_cpdp_regulator_curves* c : curves) {
    if (VEK_CPDP_PVT_vek_interp_configure(&r->interp, grid, point_count, bands, 2, 20, 20000, 20) == 2) continue;
    vek::core::interp_int(&r->interp, c->level1, level1, -2080, 0, false);
    vek::core::interp_int(&r->interp, c->level2, level2, -2080, 0, false);
    VEK_CPDP_PVT_vek_interp_boolean_test(&r->interp, c->flags, flags);
  }
  r->dirty = 1;
}

// Placeholder commit step.
void VEK_CPDP_PVT_vek_pvt_regulator_params_update_control(vek_cpdp_regulator_params*,
                                                          vek_cpdp_regulator_tuning_info*) {}

void VEK_CPDP_PVT_vek_pvt_graphic_equalizer_param_init(vek_cpdp_graphic_equalizer_params* r, const uint32_t* grid,
                                                       uint32_t point_count) {
  std::memset(r, 0, sizeof *r);
  r->grid = grid;
  r->point_count = point_count;
  r->dirty = 1;
  if (VEK_CPDP_PVT_vek_interp_configure(&r->interp, grid, point_count, kDefaultBands, 10, 20, 20000, 20) == 2 ||
      r->interp.target_count == 0)
    return;
  const int32_t gains[10] = {};
  if (vek::core::interp_int(&r->interp, r->gains_q, gains, -576, 576, false)) r->dirty = 1;
}

void VEK_CPDP_PVT_vek_pvt_graphic_equalizer_update_control(vek_cpdp_graphic_equalizer_params* r) {
  if (r->dirty == 0) return;
  for (uint32_t p = 0; p < r->point_count; ++p)
    r->gains[p] = static_cast<float>(r->gains_q[p]) * vek::core::kNormLogPerStep;
  r->enable = r->requested_enable;
  r->dirty = 0;
}

uint64_t vek_cpdp_pvt_complex_equalizer_param_query_memory(uint32_t n) { return 1485ull * n + 359; }

vek_cpdp_complex_equalizer_params* vek_cpdp_pvt_complex_equalizer_param_init(uint32_t n, void* memory) {
  // Record, the per-channel words and pointer tables, then the stored blocks,
  // the float blocks and the level arrays, each block on its own 32-byte boundary.
  using vek::core::Carver;
  Carver carver(memory);
  auto* r = carver.take<vek_cpdp_complex_equalizer_params>(1, 8);
  uint32_t* shift = carver.take<uint32_t>(2ull * n, 32);
  void** tables = carver.take<void*>(6ull * n, 8);
  int32_t* stored = carver.take<int32_t>(160ull * n, 32);  // blocks of 154 words, 640 bytes apart
  float* floats = carver.take<float>(160ull * n, 32);
  float* levels = carver.take<float>(24ull * n, 32);       // arrays of 20, 96 bytes apart
  std::memset(r, 0, sizeof *r);
  r->shift = shift;
  r->effective_shift = shift + n;
  r->block = reinterpret_cast<int32_t**>(tables);
  r->coefficients = reinterpret_cast<float**>(tables + n);
  r->stored_blocks = reinterpret_cast<int32_t**>(tables + 2 * n);
  r->float_blocks = reinterpret_cast<float**>(tables + 3 * n);
  r->levels = reinterpret_cast<float**>(tables + 4 * n);
  r->level_arrays = reinterpret_cast<float**>(tables + 5 * n);
  for (uint32_t c = 0; c < n; ++c) {
    shift[c] = 0;
    shift[n + c] = 0;
    r->block[c] = nullptr;
    r->coefficients[c] = nullptr;
    r->levels[c] = nullptr;
    r->stored_blocks[c] = stored + 160 * c;
    r->float_blocks[c] = floats + 160 * c;
    r->level_arrays[c] = levels + 24 * c;
    for (int b = 0; b < 77; ++b) {
      r->stored_blocks[c][2 * b] = 32767;
      r->stored_blocks[c][2 * b + 1] = 0;
      r->float_blocks[c][2 * b] = 1.0f;
      r->float_blocks[c][2 * b + 1] = 0.0f;
    }
    std::memset(r->level_arrays[c], 0, 20 * sizeof(float));
  }
  return r;
}

// Placeholder commit step.
void vek_cpdp_pvt_complex_equalizer_update_control(vek_cpdp_complex_equalizer_params*, uint32_t, uint32_t,
                                                   const uint32_t*) {}

void vek_cpdp_pvt_bass_extraction_param_init(vek_cpdp_bass_extraction_params* r) {
  std::memset(r, 0, sizeof *r);
  r->cutoff = 200;
}

void vek_pvt_bass_mbdrc_param_init(vek_cpdp_bass_mbdrc_params* r) {
  std::memset(r, 0, sizeof *r);
  for (auto& t : r->tunings) {
    t.v[0] = 1;
    t.v[7] = 1;
    t.v[8] = 1;
  }
  r->dirty = 1;
}

// Placeholder commit step.
void vek_pvt_bass_mbdrc_update_control(vek_cpdp_bass_mbdrc_params*, uint64_t) {}

void vek_cpdp_pvt_data_bass_params_init(vek_cpdp_data_bass_params* r, uint64_t band_rate) {
  std::memset(r, 0, sizeof *r);
  r->channels_seen = 2;
  r->blend[VEK_REQ] = r->blend[VEK_EFF] = 10;
  for (int j = 0; j < 6; ++j) r->hybrid_gains_req[j] = r->hybrid_gains_eff[j] = -48;
  const int32_t harmonics[4] = {-2080, -48, -528, -528};
  const int32_t compressor[7] = {1, 0, -320, 32, 32, 150, 20};
  for (int k = 0; k < 4; ++k) r->harmonic_gains_req[k] = r->harmonic_gains_eff[k] = harmonics[k];
  for (int k = 0; k < 7; ++k) r->compressor_req[k] = r->compressor_eff[k] = compressor[k];
  r->mix_high[VEK_REQ] = r->mix_high[VEK_EFF] = 564;
  r->mix_low[VEK_REQ] = r->mix_low[VEK_EFF] = 47;
  float tick_rate = 6000.0f;
  if (band_rate == 32000) {
    r->band_width = 63;
    tick_rate = 4000.0f;
  } else if (band_rate == 44100) {
    r->band_width = 86;
    tick_rate = 5512.5f;
  } else if (band_rate == 48000) {
    r->band_width = 94;
  }
  std::memcpy(r->matrix, kDataBassMatrix, sizeof r->matrix);
  for (float& g : r->rolloff_gains) g = 1.0f;
  r->mix_low_band = 0;
  r->mix_high_band = 6;
  r->harmonic_count = 5;
  r->compressor_enable = 1;
  r->compressor_threshold = -320 * vek::core::kNormLogPerStep;
  r->compressor_ratio = 2.0f;
  r->compressor_knee = 2.0f;
  r->attack_coef = compressor_coef(150, tick_rate);
  r->release_coef = compressor_coef(20, tick_rate);
  r->coef_2ms = compressor_coef(2, tick_rate);
}

// Placeholder commit step.
void vek_cpdp_pvt_data_bass_update_control(vek_cpdp_state*) {}

void vek_cpdp_pvt_virtual_bass_params_init(vek_cpdp_virtual_bass_params* r, uint64_t band_rate) {
  std::memset(r, 0, sizeof *r);
  r->channels_seen = 2;
  r->source_low_req = r->source_low_eff = 35;
  r->source_high_req = r->source_high_eff = 160;
  const int32_t sub[3] = {-32, -144, -192};
  for (int i = 0; i < 3; ++i) r->sub_gains_req[i] = r->sub_gains_eff[i] = sub[i];
  r->mix_high[VEK_REQ] = r->mix_high[VEK_EFF] = 469;
  r->mix_low[VEK_REQ] = r->mix_low[VEK_EFF] = 94;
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
    r->frequency_factor = 64.0f / static_cast<float>(band_rate);
    r->source_low_norm = 35.0f * r->frequency_factor;
    r->source_high_norm = 160.0f * r->frequency_factor;
  }
  r->sub_gains_linear[0] = 0.7947407f;
  r->sub_gains_linear[1] = 0.35481417f;
  r->sub_gains_linear[2] = 0.25117323f;
  r->mix_low_band = 1;
  r->mix_high_band = 4;
}

// Placeholder commit step.
void vek_cpdp_pvt_virtual_bass_update_control(vek_cpdp_state*) {}

}  // extern "C"
