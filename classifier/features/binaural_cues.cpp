#include "features/binaural_cues.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iterator>

#include "features/clip_ring.h"
#include "placement.h"
#include "vec_math.h"

using vek::classifier::align_up;
using vek::classifier::icsc_band_cues;
using vek::classifier::scale2;

namespace {

constexpr uint32_t kGroups = 4;
constexpr uint32_t kBins = 11;
constexpr uint32_t kSlots = MI_CAPTURE_SLOTS;
constexpr uint32_t kTimeZero = 81;        // frame value of time bin 0
constexpr int32_t kTimeBins = 15;         // bins -15 .. +15
constexpr uint32_t kRelativeCoherence = 97;
constexpr uint32_t kMaxDecades = 39;      // 0.1f^39 brings FLT_MAX below 1

// Where each group's histograms go in the frame values: phase differences of
// groups 0 and 1, level differences of groups 2 and 3, coherence of 0 and 1.
constexpr uint32_t kNone = ~0u;
constexpr uint32_t kPhaseAt[kGroups] = {0, 11, kNone, kNone};
constexpr uint32_t kLevelAt[kGroups] = {kNone, kNone, 22, 33};
constexpr uint32_t kCoherenceAt[kGroups] = {44, 55, kNone, kNone};

// The scratch of the frame step: the band values, then the group's three
// histograms.
struct frame_scratch {
  icsc_band_cues cues;
  float level_histogram[kBins];
  float coherence_histogram[kBins];
  float phase_histogram[kBins];
};
static_assert(31 + sizeof(frame_scratch) <= 2127);
static_assert(31 + ICSC_RING_FRAMES * sizeof(float) <= 2127);

// Weight of a value d above a floor that ramps from 0 at d <= 0 to 1 at
// d >= full; a NaN d gives NaN (it passes no later test for a positive weight).
float ramp(float d, float full) {
  if (d <= 0.0f) return 0.0f;
  if (full <= d) return 1.0f;
  return d * (1.0f / full);
}

// Histogram bin of a non-negative scaled cue: 10 at or above the top, else
// the tenths below it; a NaN cue counts in bin 0.
uint32_t tenth_bin(bool at_top, float tenths) {
  if (at_top) return 10;
  if (!(tenths >= 0.0f)) return 0;
  return std::min(10u, static_cast<uint32_t>(std::floor(tenths)));
}
uint32_t level_bin(float icld) {
  const float a = std::fabs(icld);
  return tenth_bin(a >= 2.0f, (a * 0.5f) * 10.0f);
}
uint32_t coherence_bin(float icc) {
  const float a = std::fabs(icc);
  return tenth_bin(a >= 1.0f, a * 10.0f);
}
uint32_t phase_bin(float icpd) {
  const float a = std::fabs(icpd);
  return tenth_bin(a >= 0.25f, a * 40.0f);
}

// Bin of a time difference t in seconds: 1/18750 s wide, the outer bins
// collecting everything beyond 0.8 ms; a NaN t counts in bin 0.
int32_t time_bin(float t) {
  if (t >= 0.0008f) return kTimeBins;
  if (t <= -0.0008f) return -kTimeBins;
  int32_t bin = 0;
  if (t >= 0.0f)
    bin = static_cast<int32_t>(std::floor(t * 18750.0f));
  else if (t < 0.0f)
    bin = -static_cast<int32_t>(std::floor(-t * 18750.0f));
  return std::clamp(bin, -kTimeBins, kTimeBins);
}

// The capture's mask word of a magnitude, read as a signed exponent.
int64_t mask_exponent(uint32_t word) { return static_cast<int32_t>(word); }

// Energies and exponents of one band's two magnitude envelopes over the frame.
struct envelope_energy {
  float ea, eb;
  int64_t ma, mb;
};

envelope_energy energies(const binaural_capture& h, uint32_t k) {
  envelope_energy e{0.0f, 0.0f, 24, 24};
  for (uint32_t s = 0; s < kSlots; ++s) {
    const float a = h.magnitude[s][k], b = h.magnitude[s][ICSC_BANDS + k];
    e.ea = std::fma(a, a, e.ea);
    e.eb = std::fma(b, b, e.eb);
    e.ma = std::min(e.ma, 2 * mask_exponent(h.magnitude_mask[s][k]));
    e.mb = std::min(e.mb, 2 * mask_exponent(h.magnitude_mask[s][ICSC_BANDS + k]));
  }
  return e;
}

// 2^(m - 4) * 1e-11 for m > 4, else 1e-11: the floor below an energy.
float energy_floor(int64_t m) { return m > 4 ? scale2(m - 4) * 1e-11f : 1e-11f; }

float level_difference(const envelope_energy& e) {
  const float r = std::fmax(energy_floor(e.ma), e.ea) / std::fmax(e.eb, energy_floor(e.mb)) + 1e-11f;
  return vek::classifier::icsc_level_difference(r);
}

// The largest normalised correlation of the two envelopes over lags -2 .. 2.
float coherence(const binaural_capture& h, uint32_t k, const envelope_energy& en) {
  const int64_t e = std::min(en.ma, en.mb) - 4;
  const float ea = en.ea * scale2(e - (en.ma - 4));
  const float eb = en.eb * scale2(e - (en.mb - 4));
  const float d = std::fmax(std::sqrt(ea * eb), e > 0 ? scale2(e) * 1e-11f : 1e-11f);
  float c0 = 0.0f, plus1 = 0.0f, minus1 = 0.0f, plus2 = 0.0f, minus2 = 0.0f;
  for (uint32_t s = 0; s < kSlots; ++s) {
    const float a = h.magnitude[s][k], b = h.magnitude[s][ICSC_BANDS + k];
    c0 = std::fma(a, b, c0);
    if (s + 1 < kSlots) {
      plus1 = std::fma(a, h.magnitude[s + 1][ICSC_BANDS + k], plus1);
      minus1 = std::fma(h.magnitude[s + 1][k], b, minus1);
    }
    if (s + 2 < kSlots) {
      plus2 = std::fma(a, h.magnitude[s + 2][ICSC_BANDS + k], plus2);
      minus2 = std::fma(h.magnitude[s + 2][k], b, minus2);
    }
  }
  const float inv = 1.0f / d;
  float icc = std::fmax(plus2 * inv, -1.0f);
  for (float c : {plus1, c0, minus1, minus2}) icc = std::fmax(icc, c * inv);
  return icc;
}

// The angle of the band's summed cross spectrum in turns; +-0.5 on the
// imaginary axis (a silent channel gives +0.5).
float phase_difference(const binaural_capture& h, uint32_t k) {
  float re = 0.0f, im = 0.0f;
  for (uint32_t s = 0; s < kSlots; ++s) {
    re += h.cross_re[k][s];
    im += h.cross_im[k][s];
  }
  if (re != 0.0f) return VEK_CPDP_PVT_mi_vec_atan(re, im);
  return im >= 0.0f ? 0.5f : -0.5f;
}

// 2^x with x = min(2c, 24), held where ldexp takes it.
int power_exponent(int32_t c) { return static_cast<int>(std::clamp<int64_t>(2 * int64_t{c}, -2000, 24)); }

// Weighted cue histograms of every band group, written to the frame values.
void group_histograms(const icsc_band_cues& b, int x, frame_scratch* t, float* frame) {
  const float tau = static_cast<float>(std::ldexp(1e-10, x));
  const float sigma = static_cast<float>(std::ldexp(1e-9, x)) - tau;
  const float band_floor = scale2(x) * 1e-11f;
  for (uint32_t g = 0; g < kGroups; ++g) {
    std::fill(std::begin(t->level_histogram), std::end(t->level_histogram), 0.0f);
    std::fill(std::begin(t->coherence_histogram), std::end(t->coherence_histogram), 0.0f);
    std::fill(std::begin(t->phase_histogram), std::end(t->phase_histogram), 0.0f);
    const uint32_t start = VEK_CPDP_PVT_ERBBandStart[g], stop = VEK_CPDP_PVT_ERBBandStop[g];
    float power = 0.0f;
    for (uint32_t k = start; k < stop; ++k) power += b.power[k];
    const float group_weight = ramp(power - tau, sigma);
    const float full = std::fma(power, 9e-5f, band_floor), floor = power * 1e-5f;
    float total = 0.0f;
    for (uint32_t k = start; k < stop; ++k) {
      const float u = group_weight * ramp(b.power[k] - floor, full);
      if (!(u > 0.0f)) continue;
      total += u;
      if (VEK_CPDP_PVT_mask_ICLD_subbandIdx[g] != 0) t->level_histogram[level_bin(b.level[k])] += u;
      if (VEK_CPDP_PVT_mask_ICC_subbandIdx[g] != 0) t->coherence_histogram[coherence_bin(b.coherence[k])] += u;
      if (VEK_CPDP_PVT_mask_ICPD_subbandIdx[g] != 0) t->phase_histogram[phase_bin(b.phase[k])] += u;
    }
    const float norm = 1.0f / std::fmax(total, 1.0f);
    const auto write = [&](uint32_t at, const float* histogram) {
      if (at == kNone) return;
      for (uint32_t i = 0; i < kBins; ++i) frame[at + i] = histogram[i] * norm;
    };
    write(kPhaseAt[g], t->phase_histogram);
    write(kLevelAt[g], t->level_histogram);
    write(kCoherenceAt[g], t->coherence_histogram);
  }
}

// Activity-weighted coherence of three band ranges relative to that of all
// coherence bands; zeros when the weights or the weighted sum are not
// positive (or not finite).
void relative_coherence(const icsc_state* s, const icsc_band_cues& b, float* frame) {
  const auto sums = [&](uint32_t from, uint32_t to, float* weight, float* weighted) {
    *weight = 0.0f;
    *weighted = 0.0f;
    for (uint32_t k = from; k < to; ++k) {
      if (s->coherence_flags[k] == 0) continue;
      *weight += b.activity[k];
      *weighted += b.activity[k] * b.coherence[k];
    }
  };
  float wt = 0.0f, st = 0.0f;
  sums(0, ICSC_BANDS, &wt, &st);
  if (!(wt > 0.0f && st > 0.0f && st <= FLT_MAX && wt <= FLT_MAX)) return;
  const float h = 1.0f / (st / (wt + 1e-10f) + 1e-10f);
  for (uint32_t r = 0; r < 3; ++r) {
    float wr = 0.0f, sr = 0.0f;
    sums(VEK_CPDP_PVT_sub_band_idx_tbl[r], VEK_CPDP_PVT_sub_band_idx_tbl[r + 1], &wr, &sr);
    frame[kRelativeCoherence + r] = h * (sr / (wr + 1e-10f));
  }
}

uint32_t ring_slot(int64_t index) {
  const int64_t n = ICSC_RING_FRAMES;
  return static_cast<uint32_t>(((index % n) + n) % n);
}

void clear_ring(icsc_state* s, uint32_t write_index) {
  std::memset(s->ring, 0, sizeof s->ring);
  s->write_index = ring_slot(write_index);
  s->clip_start = 0;
}

}  // namespace

namespace vek::classifier {

float icsc_level_difference(float r) {
  uint32_t decades = 0;
  while (r > 1.0f && decades < kMaxDecades) {
    r *= 0.1f;
    ++decades;
  }
  if (r > 1.0f) return INFINITY;
  return std::fma(64.0f, VEK_CPDP_PVT_mi_vec_log10(0, r), static_cast<float>(decades));
}

void icsc_band_cues_of(const icsc_state* s, const mi_spectrum_frame* frame, icsc_band_cues* b) {
  const binaural_capture& h = *frame->capture;
  const uint32_t n = std::min(frame->band_count, ICSC_BANDS);
  const float* v = frame->magnitudes[0];
  float total = 0.0f;
  for (uint32_t k = 0; k < ICSC_BANDS; ++k) {
    b->power[k] = k < n ? v[k] * v[k] : 0.0f;
    total += b->power[k];
  }
  const float full = std::fma(total, 9.9e-5f, scale2(2 * int64_t{frame->magnitude_exponent}) * 1e-11f);
  const float floor = total * 1e-6f;
  const int x = power_exponent(frame->magnitude_exponent);
  const float phase_floor = x > 0 ? scale2(x) * 1e-11f : 1e-11f;
  for (uint32_t k = 0; k < ICSC_BANDS; ++k) {
    b->activity[k] = ramp(b->power[k] - floor, full);
    b->level[k] = b->coherence[k] = b->phase[k] = 0.0f;
    if (s->level_flags[k] != 0 || s->coherence_flags[k] != 0) {
      const envelope_energy e = energies(h, k);
      if (s->level_flags[k] != 0) b->level[k] = level_difference(e);
      if (s->coherence_flags[k] != 0) b->coherence[k] = coherence(h, k, e);
    }
    if (s->phase_flags[k] != 0 && b->power[k] >= phase_floor) b->phase[k] = phase_difference(h, k);
  }
}

}  // namespace vek::classifier

extern "C" {

const uint32_t VEK_CPDP_PVT_ERBBandStart[4] = {0, 10, 18, 30};
const uint32_t VEK_CPDP_PVT_ERBBandStop[4] = {10, 18, 30, 77};
const uint32_t VEK_CPDP_PVT_mask_ICLD_subbandIdx[4] = {0, 0, 1, 1};
const uint32_t VEK_CPDP_PVT_mask_ICC_subbandIdx[4] = {1, 1, 0, 0};
const uint32_t VEK_CPDP_PVT_mask_ICPD_subbandIdx[4] = {1, 1, 0, 0};
const uint32_t VEK_CPDP_PVT_sub_band_idx_tbl[4] = {0, 5, 10, 15};

uint64_t VEK_CPDP_PVT_icsc_query_memory(void) { return sizeof(icsc_state) + 7; }
uint64_t VEK_CPDP_PVT_icsc_query_scratch(void) { return 2127; }
uint64_t VEK_CPDP_PVT_icsc_query_clip_mem(void) { return 2 * ICSC_FRAME_VALUES * sizeof(float); }

icsc_state* VEK_CPDP_PVT_icsc_init(void* memory, const feature_setup_record* setup) {
  auto* s = align_up<icsc_state>(memory, 8);
  std::memset(s, 0, sizeof *s);
  s->ring_length = ICSC_RING_FRAMES;
  s->update_interval = setup->update_interval;
  // The band period table has three rate rows.
  s->rate_row = setup->rate_row < 3 ? setup->rate_row : 0;
  for (uint32_t g = 0; g < kGroups; ++g)
    for (uint32_t k = VEK_CPDP_PVT_ERBBandStart[g]; k < VEK_CPDP_PVT_ERBBandStop[g]; ++k) {
      s->level_flags[k] = VEK_CPDP_PVT_mask_ICLD_subbandIdx[g];
      s->coherence_flags[k] = VEK_CPDP_PVT_mask_ICC_subbandIdx[g];
      s->phase_flags[k] = VEK_CPDP_PVT_mask_ICPD_subbandIdx[g];
    }
  const int64_t first = int64_t{setup->first_clip_frame} - int64_t{setup->clip_length} + ICSC_RING_FRAMES;
  clear_ring(s, ring_slot(first));
  return s;
}

void VEK_CPDP_PVT_icsc_reset(icsc_state* s, uint32_t first_clip_frame) {
  if (s != nullptr) clear_ring(s, first_clip_frame);
}

void VEK_CPDP_PVT_icsc_close(icsc_state* s) {
  if (s != nullptr) std::memset(s, 0, sizeof *s);
}

void VEK_CPDP_PVT_icsc_frame_process(icsc_state* s, const mi_spectrum_frame* frame, void* scratch) {
  if (frame->capture == nullptr) return;
  auto* t = align_up<frame_scratch>(scratch, 32);
  float* values = s->ring[s->write_index];
  std::fill(values, values + ICSC_FRAME_VALUES, 0.0f);
  const icsc_band_cues& b = t->cues;
  vek::classifier::icsc_band_cues_of(s, frame, &t->cues);

  const float* period = VEK_CPDP_PVT_icsc_band_period_tab[s->rate_row];
  for (uint32_t k = 0; k < ICSC_BANDS; ++k)
    if (s->phase_flags[k] != 0) values[static_cast<int32_t>(kTimeZero) + time_bin(b.phase[k] * period[k])] += 1.0f;

  group_histograms(b, power_exponent(frame->magnitude_exponent), t, values);
  relative_coherence(s, b, values);
  s->write_index = s->write_index + 1 >= ICSC_RING_FRAMES ? 0 : s->write_index + 1;
}

void VEK_CPDP_PVT_icsc_clip_process(icsc_state* s, float* out, void* scratch) {
  auto* trajectory = align_up<float>(scratch, 32);
  const uint32_t first = ring_slot(s->clip_start);
  for (uint32_t j = 0; j < ICSC_FRAME_VALUES; ++j) {
    // Slots F .. 47, then 0 .. F - 1: oldest first.
    uint32_t slot = first;
    for (uint32_t t = 0; t < ICSC_RING_FRAMES; ++t) {
      trajectory[t] = s->ring[slot][j];
      slot = slot + 1 == ICSC_RING_FRAMES ? 0 : slot + 1;
    }
    VEK_CPDP_PVT_mi_vec_mean_std(trajectory, ICSC_RING_FRAMES, &out[j], &out[ICSC_FRAME_VALUES + j]);
  }
  s->clip_start = ring_slot(int64_t{s->clip_start} + s->update_interval);
}

}  // extern "C"
