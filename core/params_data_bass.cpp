// Data bass settings and what the data bass module reads: the gain matrix of
// six mixed hybrid bands by four harmonics with its headroom shift, the
// roll-off gains, the mix bands and the compressor values.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "fast_math.h"
#include "params.h"
#include "setter.h"

namespace {

using vek::core::exp2_int;
using vek::core::kLog2PerNormLog;
using vek::core::kNormLogPerStep;
using vek::core::pow2_fast;
using vek::core::steps_to_norm_log;

constexpr uint32_t kRows = 6;       // mixed hybrid bands
constexpr uint32_t kHarmonics = 4;
constexpr uint32_t kRolloffGains = 16;
constexpr uint32_t kCompressorValues = 7;

// Gain matrix at init (already scaled, shift 0).
const float kInitMatrix[kRows][kHarmonics] = {
    {1.388007e-07f, 0.007805338f, 1.237063e-05f, 2.769438e-07f},
    {1.388007e-07f, 0.006956514f, 1.55737e-05f, 1.960612e-07f},
    {1.388007e-07f, 0.004389264f, 9.826338e-06f, 1.960612e-07f},
    {1.388007e-07f, 0.003107361f, 8.757733e-06f, 1.960612e-07f},
    {1.388007e-07f, 0.0006956515f, 1.237063e-07f, 3.911935e-10f},
    {1.388007e-07f, 0.0006956515f, 1.237063e-07f, 3.911935e-10f},
};

// Fixed attenuation of each harmonic in each mixed band (-32 .. -148 dB).
const float kAttenuation[kRows][kHarmonics] = {
    {1.0f, 0.025118865f, 0.0012589254f, 2.818383e-05f},
    {1.0f, 0.022387212f, 0.0015848932f, 1.9952624e-05f},
    {1.0f, 0.014125375f, 0.001f, 1.9952624e-05f},
    {1.0f, 0.01f, 0.00089125097f, 1.9952624e-05f},
    {1.0f, 0.0022387211f, 1.2589254e-05f, 3.981072e-08f},
    {1.0f, 0.0022387211f, 1.2589254e-05f, 3.981072e-08f},
};

// 32 log2 of the frequency ratios 2, 3, 4, 5, 6, 3.5, 5.5, 7.5, 9.5, 11.5,
// 13.5, 14.5, 18.5, 22.5, 26.5, 30.5 that the roll-off gains fall over.
const float kRolloffOctaves[kRolloffGains] = {32.0f,      50.7188f,   64.0f,     74.3017f,   82.7188f,  57.835358f,
                                              78.70181f,  93.0205f,   103.93368f, 112.75398f, 120.1564f, 123.45539f,
                                              134.70251f, 143.7393f,  151.29346f, 157.7836f};

// Compressor clamps: enable, gain, threshold, ratio, knee, attack ms, release ms.
const int32_t kCompressorLow[kCompressorValues] = {0, -384, -1600, 16, 0, 1, 1};
const int32_t kCompressorHigh[kCompressorValues] = {1, 384, 0, 128, 192, 1000, 1000};
enum { kEnable, kGain, kThreshold, kRatio, kKnee, kAttack, kRelease };

// The core's fast amplitude of a gain in 1/16 dB: about 10^(g/320).
float amp(int32_t g) { return pow2_fast(steps_to_norm_log(g) * kLog2PerNormLog); }

// Compressor ticks per second: one eighth of the band-table rate.
float tick_rate(uint64_t band_rate) {
  if (band_rate == 32000) return 4000.0f;
  if (band_rate == 44100) return 5512.5f;
  return 6000.0f;
}

// Coefficient of a time constant in ms at the tick rate: about e^(-1/(t R)).
float compressor_coef(int32_t ms, float ticks) {
  const float t = ms >= 1000 ? 1.0f : static_cast<float>(ms) * 0.001f;
  return 1.0f / pow2_fast((1.0f / (t * ticks)) * 1.442695f);
}

bool differ(const int32_t* a, const int32_t* b, uint32_t n) { return std::memcmp(a, b, n * sizeof(int32_t)) != 0; }

void update_gain_matrix(vek_cpdp_data_bass_params* r) {
  const int32_t blend = r->blend[VEK_REQ];
  const float factor = blend == 32 ? 1.0f : (blend == -32 ? -1.0f : static_cast<float>(blend) * 0.03125f);
  float h[kHarmonics], y[kRows];
  for (uint32_t k = 0; k < kHarmonics; ++k) h[k] = amp(std::clamp(r->harmonic_gains_req[k], -2080, 480));
  for (uint32_t j = 0; j < kRows; ++j) y[j] = amp(std::clamp(r->hybrid_gains_req[j], -480, 480));
  for (uint32_t j = 0; j < kRows; ++j)
    for (uint32_t k = 0; k < kHarmonics; ++k) r->matrix[j][k] = factor * h[k] * y[j] * kAttenuation[j][k] * 0.0078125f;
  r->blend[VEK_EFF] = blend;
  std::memcpy(r->hybrid_gains_eff, r->hybrid_gains_req, sizeof r->hybrid_gains_eff);
  std::memcpy(r->harmonic_gains_eff, r->harmonic_gains_req, sizeof r->harmonic_gains_eff);
  vek_pvt_data_bass_update_gain_shift(r);
}

void update_compressor(vek_cpdp_data_bass_params* r, uint64_t band_rate) {
  int32_t* eff = r->compressor_eff;
  const int32_t* req = r->compressor_req;
  if (eff[kEnable] != req[kEnable]) {
    eff[kEnable] = req[kEnable];
    r->compressor_enable = static_cast<uint32_t>(eff[kEnable]);
  }
  if (eff[kGain] != req[kGain]) {
    eff[kGain] = req[kGain];
    r->compressor_gain = steps_to_norm_log(eff[kGain]);
    // Undo the last headroom scaling, then find the headroom for the new gain.
    const float undo = exp2_int(static_cast<int32_t>(r->shift) - 8);
    for (auto& row : r->matrix)
      for (float& m : row) m *= undo;
    vek_pvt_data_bass_update_gain_shift(r);
  }
  if (eff[kThreshold] != req[kThreshold]) {
    eff[kThreshold] = req[kThreshold];
    r->compressor_threshold = steps_to_norm_log(eff[kThreshold]);
  }
  if (eff[kRatio] != req[kRatio]) {
    eff[kRatio] = req[kRatio];
    r->compressor_ratio = static_cast<float>(eff[kRatio]) * 0.0625f;
  }
  if (eff[kKnee] != req[kKnee]) {
    eff[kKnee] = req[kKnee];
    r->compressor_knee = static_cast<float>(eff[kKnee]) * 0.0625f;
  }
  const float ticks = tick_rate(band_rate);
  if (eff[kAttack] != req[kAttack]) {
    eff[kAttack] = req[kAttack];
    r->attack_coef = compressor_coef(eff[kAttack], ticks);
  }
  if (eff[kRelease] != req[kRelease]) {
    eff[kRelease] = req[kRelease];
    r->release_coef = compressor_coef(eff[kRelease], ticks);
  }
}

// Array setters: at most capacity values, each clamped; a count of 0 or a
// missing array changes nothing.
int32_t set_gains(vek_cpdp_state* s, int32_t* requested, uint32_t capacity, uint32_t count, const int32_t* gains,
                  int32_t lo, int32_t hi) {
  const uint32_t n = std::min(count, capacity);
  if (n == 0 || gains == nullptr) return 0;
  vek_cpdp_data_bass_params& r = s->data_bass;
  return vek::core::under_core_mutex(s, [&] {
    for (uint32_t i = 0; i < n; ++i) vek::core::store_requested(s, requested[i], std::clamp(gains[i], lo, hi), &r.dirty);
  });
}

}  // namespace

extern "C" {

void vek_cpdp_pvt_data_bass_params_init(vek_cpdp_data_bass_params* r, uint64_t band_rate) {
  std::memset(r, 0, sizeof *r);
  r->channels_seen = 2;
  r->blend[VEK_REQ] = r->blend[VEK_EFF] = 10;
  for (uint32_t j = 0; j < kRows; ++j) r->hybrid_gains_req[j] = r->hybrid_gains_eff[j] = -48;
  const int32_t harmonics[kHarmonics] = {-2080, -48, -528, -528};
  const int32_t compressor[kCompressorValues] = {1, 0, -320, 32, 32, 150, 20};
  for (uint32_t k = 0; k < kHarmonics; ++k) r->harmonic_gains_req[k] = r->harmonic_gains_eff[k] = harmonics[k];
  for (uint32_t k = 0; k < kCompressorValues; ++k) r->compressor_req[k] = r->compressor_eff[k] = compressor[k];
  r->mix_high[VEK_REQ] = r->mix_high[VEK_EFF] = 564;
  r->mix_low[VEK_REQ] = r->mix_low[VEK_EFF] = 47;
  if (band_rate == 32000) r->band_width = 63;
  if (band_rate == 44100) r->band_width = 86;
  if (band_rate == 48000) r->band_width = 94;
  std::memcpy(r->matrix, kInitMatrix, sizeof r->matrix);
  for (float& g : r->rolloff_gains) g = 1.0f;
  r->mix_low_band = 0;
  r->mix_high_band = 6;
  r->harmonic_count = 5;
  r->compressor_enable = 1;
  r->compressor_threshold = -320 * kNormLogPerStep;
  r->compressor_ratio = 2.0f;
  r->compressor_knee = 2.0f;
  const float ticks = tick_rate(band_rate);
  r->attack_coef = compressor_coef(150, ticks);
  r->release_coef = compressor_coef(20, ticks);
  r->coef_2ms = compressor_coef(2, ticks);
}

// Headroom: the shift that keeps the harmonic path's largest expected sum,
// the strongest dry gain plus the harmonic gains times the compressor's
// make-up, below 1/2 after the matrix is scaled by 256 / 2^shift.
void vek_pvt_data_bass_update_gain_shift(vek_cpdp_data_bass_params* r) {
  float peak = r->matrix[0][0] * 0.0625f;
  if (std::isnan(peak)) peak = 0.0f;
  for (uint32_t j = 1; j < kRows; ++j) {
    const float v = r->matrix[j][0] * 0.0625f;
    if (std::fabs(v) >= std::fabs(peak)) peak = v;
  }
  float sum = 0.0f;
  for (uint32_t j = 0; j < kRows; ++j)
    for (uint32_t k = 1; k < kHarmonics; ++k) sum += r->matrix[j][k];
  const float makeup = pow2_fast(kLog2PerNormLog * r->compressor_gain) * 0.0625f;
  const float factor = r->compressor_enable != 0 && makeup >= 0.0625f ? makeup : 0.0625f;
  const float total = std::fma(factor, sum, peak);
  uint32_t bits;
  std::memcpy(&bits, &total, sizeof bits);
  const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xFFu);
  uint32_t shift = 0;
  if ((bits & 0x7FFFFFFFu) != 0) {
    if (exponent > 125)
      shift = 12;
    else if (exponent > 113)
      shift = static_cast<uint32_t>(exponent - 114);
  }
  r->shift = shift;
  const float scale = exp2_int(8 - static_cast<int32_t>(shift));
  for (auto& row : r->matrix)
    for (float& m : row) m *= scale;
}

void vek_cpdp_pvt_data_bass_update_control(vek_cpdp_state* s) {
  vek_cpdp_data_bass_params* r = &s->data_bass;
  if (r->dirty == 0) return;
  if (r->mode_eff != 0 && r->mode_req == 0 && s->data_bass_module != nullptr)
    VEK_CPDP_PVT_data_bass_clear_db_processing_buf(s->data_bass_module);
  r->mode_eff = r->mode_req;
  if (r->blend[VEK_REQ] != r->blend[VEK_EFF] || differ(r->hybrid_gains_req, r->hybrid_gains_eff, kRows) ||
      differ(r->harmonic_gains_req, r->harmonic_gains_eff, kHarmonics))
    update_gain_matrix(r);
  if (r->rolloff[VEK_REQ] != r->rolloff[VEK_EFF]) {
    r->rolloff[VEK_EFF] = r->rolloff[VEK_REQ];
    const float x = steps_to_norm_log(r->rolloff[VEK_EFF]) * 0.6747666f;
    for (uint32_t i = 0; i < kRolloffGains; ++i) r->rolloff_gains[i] = pow2_fast(x * kRolloffOctaves[i]);
  }
  const uint32_t width = r->band_width;
  if (r->mix_high[VEK_REQ] != r->mix_high[VEK_EFF]) {
    const uint32_t high = r->mix_high[VEK_EFF] = r->mix_high[VEK_REQ];
    r->mix_high_band = width != 0 ? high / width : 0;
    r->harmonic_count = high >= 10 * width ? 6 : (high >= 8 * width ? 5 : 4);
  }
  if (r->mix_low[VEK_REQ] != r->mix_low[VEK_EFF]) {
    const uint32_t low = r->mix_low[VEK_EFF] = r->mix_low[VEK_REQ];
    r->mix_low_band = width != 0 ? low / width : 0;
  }
  update_compressor(r, s->rate->band_rate);
  // A weak fourth harmonic is not worth the fourth-order path.
  if (r->mode_eff == 3 && r->harmonic_gains_eff[3] < -224) r->mode_eff = 2;
  r->dirty = 0;
}

int32_t vek_cpdp_virtual_bass_mode_set(vek_cpdp_state* s, uint32_t mode) {
  if (mode > 3) return 0;  // no such mode: nothing stored
  return vek::core::under_core_mutex(s, [&] {
    vek::core::store_requested(s, s->data_bass.mode_req, mode, &s->data_bass.dirty);
    vek::core::store_requested(s, s->virtual_bass.mode_req, mode, &s->virtual_bass.dirty);
  });
}

int32_t vek_cpdp_virtual_bass_blend_linear_gain_set(vek_cpdp_state* s, int32_t blend) {
  vek_cpdp_data_bass_params& r = s->data_bass;
  return vek::core::set_requested(s, r.blend[VEK_REQ], std::clamp(blend, -32, 32), &r.dirty);
}

int32_t vek_cpdp_virtual_bass_rolloff_gain_set(vek_cpdp_state* s, int32_t gain) {
  vek_cpdp_data_bass_params& r = s->data_bass;
  return vek::core::set_requested(s, r.rolloff[VEK_REQ], std::clamp(gain, -480, 0), &r.dirty);
}

int32_t vek_cpdp_virtual_bass_harmgains_set(vek_cpdp_state* s, uint32_t count, const int32_t* gains) {
  return set_gains(s, s->data_bass.harmonic_gains_req, kHarmonics, count, gains, -2080, 480);
}

int32_t vek_cpdp_virtual_bass_hybgains_set(vek_cpdp_state* s, uint32_t count, const int32_t* gains) {
  return set_gains(s, s->data_bass.hybrid_gains_req, kRows, count, gains, -480, 480);
}

int32_t vek_cpdp_virtual_bass_mix_frequency_set(vek_cpdp_state* s, uint32_t low, uint32_t high) {
  const uint32_t lo = std::min(low, 375u), hi = std::min(high, 1500u);
  if (lo > hi) return 0;  // an empty range is ignored
  vek_cpdp_data_bass_params& r = s->data_bass;
  return vek::core::under_core_mutex(s, [&] {
    vek::core::store_requested(s, r.mix_low[VEK_REQ], lo, &r.dirty);
    vek::core::store_requested(s, r.mix_high[VEK_REQ], hi, &r.dirty);
  });
}

int32_t vek_cpdp_virtual_bass_compressor_tuning_set(vek_cpdp_state* s, const int32_t values[7]) {
  if (values == nullptr) return 0;
  vek_cpdp_data_bass_params& r = s->data_bass;
  return vek::core::under_core_mutex(s, [&] {
    for (uint32_t i = 0; i < kCompressorValues; ++i)
      vek::core::store_requested(s, r.compressor_req[i], std::clamp(values[i], kCompressorLow[i], kCompressorHigh[i]),
                                 &r.dirty);
  });
}

}  // extern "C"
