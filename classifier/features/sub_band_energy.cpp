// The sub-band energy feature. Per frame: twenty values (log and linear
// total magnitude, the bass share and log, the shares and amounts of eight
// sub-bands) in a ring of the clip's frames; the clip-average energy of the
// ring; the modulation spectrum of a trajectory. Per clip: weighted means and
// deviations of the values and of the sub-band differences, the modulation
// spectra of the sub-band energies, and the long bass and sub-band 6
// histories with their rhythm, and the pause features of two sub-band groups.
#include "features/sub_band_energy.h"

#include <cmath>
#include <cstring>

#include "features/clip_ring.h"
#include "features/rhythm_pause.h"
#include "placement.h"
#include "vec_math.h"
#include "vek/zyl_fft.h"

using vek::classifier::advance_write_index;
using vek::classifier::align_up;
using vek::classifier::clip_statistics;
using vek::classifier::ClipStatistics;
using vek::classifier::gather;
using vek::classifier::mirror_half_once;
using vek::classifier::pow2;
using vek::classifier::restart_ring;
using vek::classifier::setup_ring;

namespace {

constexpr uint32_t kMaxFrames = vek::classifier::kMaxClipFrames;
constexpr uint32_t kFrameValues = sizeof(sben_state::frames[0]) / sizeof(float);
constexpr uint32_t kSubBands = 8;
constexpr uint32_t kLongHistory = sizeof(sben_state::long_bass) / sizeof(float);
constexpr uint32_t kBandDomain = 2;
constexpr uint32_t kModulationBins = 16;
constexpr uint64_t kModulationBytes = 23;  // the record and its alignment slack
constexpr float kLn2Over64 = 0.010830425f;
constexpr float kEmptyEnergy = 0x1p-32f;
constexpr uint32_t kClipLongRhythm = 96;  // newest long-history values of a 32-frame clip's rhythm

}  // namespace

extern "C" {

uint64_t VEK_CPDP_PVT_sben_query_memory(void) {
  return sizeof(sben_state) + 7 + kModulationBytes + VEK_CPDP_PVT_sben_rap_query_memory();
}
uint64_t VEK_CPDP_PVT_sben_query_scratch(void) { return 4703; }
uint64_t VEK_CPDP_PVT_sben_query_clip_mem(void) { return 217 * sizeof(float); }

sben_state* VEK_CPDP_PVT_sben_init(void* memory, const feature_setup_record* r) {
  auto* s = align_up<sben_state>(memory, 8);
  std::memset(s, 0, sizeof *s);
  s->subband_edges = r->subband_edges;
  s->bass_band_count = r->bass_band_count;
  s->guard_shift = r->guard_shift;
  setup_ring(s, r);
  s->long_rhythm_enable = r->long_rhythm_enable;
  s->long_history_length = r->input_domain == kBandDomain ? kLongHistory : s->clip_frames + 36;
  s->rap_enable = r->rap_enable;
  auto* after_state = vek::classifier::advance(s, sizeof *s);
  s->modulation = VEK_CPDP_PVT_sben_modulation_init(after_state, s->clip_frames, kModulationBins);
  s->rap = VEK_CPDP_PVT_sben_rap_init(vek::classifier::advance(after_state, kModulationBytes));
  VEK_CPDP_PVT_sben_reset(s, r->first_clip_frame);
  return s;
}

void VEK_CPDP_PVT_sben_reset(sben_state* s, uint32_t first_clip_frame) {
  if (s == nullptr) return;
  restart_ring(s, first_clip_frame);
  std::memset(s->frames, 0, sizeof s->frames);
  std::memset(s->long_bass, 0, sizeof s->long_bass);
  std::memset(s->long_subband6, 0, sizeof s->long_subband6);
  VEK_CPDP_PVT_sben_rap_reset(s->rap);
}

void VEK_CPDP_PVT_sben_close(sben_state* s) {
  if (s != nullptr) std::memset(s, 0, sizeof *s);
}

void VEK_CPDP_PVT_sben_frame_process(sben_state* s, const mi_spectrum_frame* frame) {
  float* out = s->frames[s->write_index];
  const float sum = frame->magnitude_sum;
  // A silent frame, or one spoilt by a non-finite band, is stored as zeros:
  // the long and pause histories would keep a non-finite value for 256 frames.
  if (sum == 0.0f || !std::isfinite(sum)) {
    std::memset(out, 0, kFrameValues * sizeof(float));
  } else {
    const float* v = frame->magnitudes[0];
    const auto a = static_cast<int32_t>(frame->sum_exponent);
    const auto g = static_cast<int32_t>(s->guard_shift);
    // b - c: the power of two that takes a mantissa to the absolute scale.
    const int32_t level = static_cast<int32_t>(frame->level_exponent) - frame->magnitude_exponent;

    float bass = 0.125f * v[1];
    for (uint32_t j = 2; j <= s->bass_band_count; ++j) bass += 0.125f * v[j];

    const float guard = pow2(-g);
    const float reciprocal = 0.5f / sum;
    const float absolute_scale = pow2(g + level - a);
    const float ratio_scale = pow2(1 + g - a);
    const uint32_t* edge = s->subband_edges;
    for (uint32_t k = 0; k < kSubBands; ++k) {
      float band = 0.0f;
      for (uint32_t j = edge[k]; j < edge[k + 1]; ++j) band += v[j] * guard;
      out[12 + k] = band * absolute_scale;
      out[4 + k] = (reciprocal * band) * ratio_scale;
    }
    const float floor = pow2(-level - 10);
    const float level_log = static_cast<float>(level) * kLn2Over64;
    out[0] = 2.0f * (VEK_CPDP_PVT_mi_vec_log(10, sum * pow2(a - 10) + floor) + level_log);
    out[1] = sum * pow2(level);
    out[2] = (bass * pow2(3 - a)) / sum;
    out[3] = 2.0f * (VEK_CPDP_PVT_mi_vec_log(10, bass * 0x1p-7f + floor) + level_log);
  }
  advance_write_index(s);
}

void VEK_CPDP_PVT_sben_clip_process(sben_state* s, float* out, float* second, void* scratch) {
  const uint32_t n = s->clip_frames;
  mirror_half_once(s, [s](uint32_t from, uint32_t to) {
    std::memcpy(s->frames[to], s->frames[from], sizeof s->frames[0]);
  });
  // Energy statistics are relative to 32 (sub-bands: 16) times the clip-average energy.
  const float q = 0.5f / std::fmax(VEK_CPDP_PVT_sben_get_norm_en(s), 1e-37f);
  float* sequence1 = align_up<float>(scratch, 32);
  float* sequence2 = sequence1 + kMaxFrames;
  float* energy = sequence2 + kMaxFrames;  // value 1 by slot
  float* work = energy + kMaxFrames;  // at an 8-byte boundary
  const auto& frames = s->frames;
  auto statistics_of = [s, sequence1](auto value) {
    gather(s, sequence1, value);
    return clip_statistics(s, sequence1);
  };
  auto put = [out](const ClipStatistics& c, uint32_t mean_at, uint32_t deviation_at, uint32_t step_at) {
    out[mean_at] = c.mean;
    out[deviation_at] = c.deviation;
    out[step_at] = c.step_deviation;
  };
  // q x statistic x 2^-k, in that order.
  auto put_normalised = [out, q](const ClipStatistics& c, uint32_t mean_at, uint32_t deviation_at, uint32_t step_at,
                                 float share) {
    out[mean_at] = q * c.mean * share;
    out[deviation_at] = q * c.deviation * share;
    out[step_at] = q * c.step_deviation * share;
  };

  for (uint32_t k = 0; k < kSubBands; ++k)
    put(statistics_of([&frames, k](uint32_t slot) { return frames[slot][4 + k]; }), 4 + k, 24 + k, 197 + k);
  put(statistics_of([&frames](uint32_t slot) { return frames[slot][0]; }), 0, 20, 193);
  put_normalised(statistics_of([&frames](uint32_t slot) { return frames[slot][1]; }), 1, 21, 194, 0.0625f);

  for (uint32_t slot = 0; slot < n; ++slot) energy[slot] = frames[slot][1];
  for (uint32_t k = 0; k < kSubBands; ++k) {
    put_normalised(statistics_of([&frames, k](uint32_t slot) { return frames[slot][12 + k]; }), 12 + k, 32 + k,
                   205 + k, 0.125f);
    gather(s, sequence2, [&frames, energy, k](uint32_t slot) { return frames[slot][4 + k] * energy[slot]; });
    VEK_CPDP_PVT_sben_modulation_process(s->modulation, sequence2, out + 58 + 16 * k, work);
  }
  for (uint32_t i = 0; i + 1 < kSubBands; ++i)
    put_normalised(statistics_of([&frames, i](uint32_t slot) { return frames[slot][13 + i] - frames[slot][12 + i]; }),
                   40 + i, 47 + i, 186 + i, 0.125f);

  // The clip's bass and sub-band 6 magnitudes: their rhythm, and they join
  // the long histories.
  const uint32_t length = s->long_history_length;
  gather(s, sequence1, [&frames, energy](uint32_t slot) { return frames[slot][2] * energy[slot]; });
  gather(s, sequence2, [&frames, energy](uint32_t slot) { return frames[slot][10] * energy[slot]; });
  std::memcpy(s->long_bass + (length - n), sequence1, n * sizeof(float));
  std::memcpy(s->long_subband6 + (length - n), sequence2, n * sizeof(float));
  auto rhythm = [work](const float* a, const float* b, uint32_t frames_in, float* to) {
    VEK_CPDP_PVT_sben_rhythm_calc(a, b, static_cast<int32_t>(frames_in), to, work);
  };
  if (n != 0) rhythm(sequence1, sequence2, n, out + 54);
  if (s->long_rhythm_enable != 0) {
    if (n == 32) {
      // The newest 96 values (positions 160 to 255 of the 256-frame histories).
      const uint32_t recent = length < kClipLongRhythm ? length : kClipLongRhythm;
      rhythm(s->long_bass + (length - recent), s->long_subband6 + (length - recent), recent, out + 213);
      if (s->rap_enable != 0) rhythm(s->long_bass, s->long_subband6, length, second);
    } else {
      rhythm(s->long_bass, s->long_subband6, length, out + 213);
    }
    if (s->update_interval <= n) {
      std::memmove(s->long_bass, s->long_bass + s->update_interval, (length - n) * sizeof(float));
      std::memmove(s->long_subband6, s->long_subband6 + s->update_interval, (length - n) * sizeof(float));
    }
  }

  // Pause features of the newest frames: the energy of sub-bands 1 and 2 and
  // of sub-bands 3 to 6. The inputs take the first 2N values of the scratch,
  // the pause process the rest.
  const uint32_t fresh = s->update_interval < n ? s->update_interval : n;
  if (s->rap_enable != 0 && fresh != 0) {
    float* a = sequence1;
    float* b = sequence1 + n;
    for (uint32_t j = 0; j < fresh; ++j) {
      const float* f = frames[(s->clip_start + n - fresh + j) % n];
      a[j] = (f[5] + f[6]) * f[1];
      b[j] = ((f[7] + f[8]) + (f[9] + f[10])) * f[1];
    }
    VEK_CPDP_PVT_sben_rap_process(s->rap, a, b, fresh, second, sequence1 + 2 * n);
  }

  put(statistics_of([&frames](uint32_t slot) { return frames[slot][2]; }), 2, 22, 195);
  put(statistics_of([&frames](uint32_t slot) { return frames[slot][3]; }), 3, 23, 196);
  vek::classifier::advance_clip_start(s);
}

float VEK_CPDP_PVT_sben_get_norm_en(const sben_state* s) {
  const uint32_t n = s->clip_frames;
  if (n < 2) return kEmptyEnergy;
  float total = 0.0f;
  for (uint32_t slot = 0; slot < n; ++slot) total += s->frames[slot][1];
  const float mean = total * VEK_CPDP_PVT_div_table[n - 1];
  return mean == 0.0f ? kEmptyEnergy : mean;
}

uint64_t VEK_CPDP_PVT_sben_modulation_query_memory(void) { return kModulationBytes; }
uint64_t VEK_CPDP_PVT_sben_modulation_query_scratch(void) { return 830; }

sben_modulation_state* VEK_CPDP_PVT_sben_modulation_init(void* memory, uint32_t frame_count, uint32_t bin_count) {
  auto* m = align_up<sben_modulation_state>(memory, 8);
  m->frame_count = frame_count;
  m->bin_count = bin_count;
  return m;
}

void VEK_CPDP_PVT_sben_modulation_close(sben_modulation_state*) {}

void VEK_CPDP_PVT_sben_modulation_process(const sben_modulation_state* m, const float* x, float* y, void* scratch) {
  constexpr uint32_t kPoints = 64;
  float* u = align_up<float>(scratch, 32);
  float* spectrum = u + kPoints;
  // Trajectories longer than the 64-point transform are cut to it; bins past
  // the transform's Nyquist term are 0.
  const uint32_t n = m->frame_count < kPoints ? m->frame_count : kPoints;
  const uint32_t points = n > 32 ? 64 : 32;
  const uint32_t half = points / 2;
  float total = 0.0f;
  for (uint32_t i = 0; i < n; ++i) {
    u[i] = x[i] * 0.03125f;
    total += u[i];
  }
  for (uint32_t i = n; i < points; ++i) u[i] = 0.0f;
  const float mean = n == 0 ? 0.0f : total * VEK_CPDP_PVT_div_table[n - 1];
  const float* X = ZYL_r4_rfft_nn(u, spectrum, half);
  for (uint32_t k = 0; k < m->bin_count; ++k) y[k] = 0.0f;
  if (mean == 0.0f || X == nullptr) return;
  const float q = 0.5f / mean;
  const uint32_t bins = m->bin_count < half ? m->bin_count : half;
  for (uint32_t k = 1; k <= bins; ++k) {
    const float magnitude =
        k < half ? std::sqrt(X[2 * k] * X[2 * k] + X[2 * k + 1] * X[2 * k + 1]) : std::fabs(X[1]);
    y[k - 1] = q * magnitude * 0.0625f;
  }
}

}  // extern "C"
