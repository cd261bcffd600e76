/*
 * Turns spectra into one value per sub-band and frame, then reduces the frames of a clip to
 * weighted statistics. Both features follow the same path: the frame step fills the ring row at
 * the write index and advances it, and the clip step hands the ring to shape_clip, which moves the
 * clip start on. The clock inside each state is what links the two steps, so init must come before
 * either. Memory and scratch belong to the caller, who sizes them with the query functions.
 */
#include "features/spectral_shape.h"

#include <cmath>
#include <cstring>

#include "placement.h"
#include "vec_math.h"

using vek::classifier::align_up;
using vek::classifier::scale2;

namespace {

constexpr uint32_t kSubBands = 8;

// The 24 statistics of each sub-band's trajectory: Hamming means, Hamming
// deviations, newest-eight deviations.
void shape_clip(vek::classifier::clip_ring_clock* clock, float (*ring)[kSubBands], uint32_t bands, float* out,
                void* scratch) {
  auto* x = align_up<float>(scratch, 32);
  // The mirroring must precede the gathers, because it fills ring slots that they may read.
  vek::classifier::mirror_half_once(clock, [ring](uint32_t from, uint32_t to) {
    for (uint32_t k = 0; k < kSubBands; ++k) ring[to][k] = ring[from][k];
  });
  for (uint32_t k = 0; k < bands; ++k) {
    vek::classifier::gather(clock, x, [ring, k](uint32_t slot) { return ring[slot][k]; });
    const vek::classifier::ClipStatistics st = vek::classifier::clip_statistics(clock, x);
    out[k] = st.mean;
    out[kSubBands + k] = st.deviation;
    out[2 * kSubBands + k] = st.step_deviation;
  }
  // The clip start moves only after the last sub-band; moving it inside the loop would give each
  // sub-band a different window.
  vek::classifier::advance_clip_start(clock);
}

// ln(peak level / valley level) / 32 of bands [lo, hi), with the valley and
// peak sums kept below the guard shift g; 0 for a flat sub-band.
float contrast(const float* v, uint32_t lo, uint32_t hi, int64_t b, int64_t c, int64_t g) {
  float mx = v[lo], mn = v[lo];
  for (uint32_t j = lo + 1; j < hi; ++j) {
    mx = std::fmax(mx, v[j]);
    mn = std::fmin(mn, v[j]);
  }
  // The tolerance follows the magnitude exponent. An all-zero sub-band also leaves here.
  if (mn + 1e-8f * scale2(c) >= mx) return 0.0f;
  const float upper = std::fma(0.8f, mx, 0.2f * mn);
  const float lower = std::fma(0.2f, mx, 0.8f * mn);
  const float peak_scale = scale2(-g), valley_scale = scale2(1 - g);
  float peak_sum = 0.0f, valley_sum = 0.0f;
  uint32_t peaks = 0, valleys = 0;
  for (uint32_t j = lo; j < hi; ++j) {
    if (v[j] >= upper) {
      peak_sum += v[j] * peak_scale;
      ++peaks;
    } else if (v[j] <= lower) {
      valley_sum += v[j] * valley_scale;
      ++valleys;
    }
  }
  // Table entry n - 1 is 1/n, so a zero count must not reach the lookup; NaN bins match neither
  // limit and can leave both counts at zero. The shifts cancel to one half in p and q alike: -g +
  // g - 1 and 1 - g + g - 2 are both -1.
  const float p = peaks == 0 ? 0.0f : (peak_sum * VEK_CPDP_PVT_div_table[peaks - 1]) * scale2(g - 1);
  const float q = valleys == 0 ? 0.0f : (valley_sum * VEK_CPDP_PVT_div_table[valleys - 1]) * scale2(g - 2);
  // Keeps the ratio finite when the valleys are zero. It carries the same factor of one half as p
  // and q, hence the -1 in the exponent.
  const float eps = 1e-5f * scale2(c - b - 1);
  return -2.0f * VEK_CPDP_PVT_mi_vec_log(0, (eps + q) / (eps + p));
}

}  // namespace

extern "C" {

const uint32_t VEK_CPDP_PVT_spec_subband_max_inv_hcqmf = 3;

uint64_t VEK_CPDP_PVT_sbpp_query_memory(void) { return sizeof(sbpp_state) + 7; }
// 48 floats hold one value per ring slot; 31 bytes are the slack for 32-byte alignment.
uint64_t VEK_CPDP_PVT_sbpp_query_scratch(void) { return 31 + 48 * sizeof(float); }
uint64_t VEK_CPDP_PVT_sbpp_query_clip_mem(void) { return 3 * kSubBands * sizeof(float); }

sbpp_state* VEK_CPDP_PVT_sbpp_init(void* memory, const feature_setup_record* setup) {
  auto* s = align_up<sbpp_state>(memory, 8);
  if (s == nullptr) return nullptr;
  std::memset(s, 0, sizeof *s);
  // The edges and reciprocals are kept by pointer, so those tables must outlive the state.
  s->subband_edges = setup->subband_edges;
  s->subband_reciprocals = setup->subband_reciprocals;
  vek::classifier::setup_ring(&s->clock, setup);
  s->clock.feature_word = kSubBands;
  vek::classifier::restart_ring(&s->clock, setup->first_clip_frame);
  return s;
}

void VEK_CPDP_PVT_sbpp_reset(sbpp_state* s, uint32_t first_clip_frame) {
  if (s == nullptr) return;
  vek::classifier::restart_ring(&s->clock, first_clip_frame);
  std::memset(s->ring, 0, sizeof s->ring);
}

void VEK_CPDP_PVT_sbpp_close(sbpp_state* s) {
  // Frees nothing, but clears the table pointers, so the state needs init before it is used again.
  if (s != nullptr) std::memset(s, 0, sizeof *s);
}

void VEK_CPDP_PVT_sbpp_frame_process(sbpp_state* s, const mi_spectrum_frame* frame) {
  float* row = s->ring[s->clock.write_index];
  const uint32_t bands = s->clock.feature_word < kSubBands ? s->clock.feature_word : kSubBands;
  // Clearing first leaves zeros for a silent frame and for sub-bands beyond the count.
  std::memset(row, 0, kSubBands * sizeof(float));
  const float* v = frame->magnitudes[0];
  float energy = 0.0f;
  for (uint32_t j = 0; j < frame->band_count; ++j) energy += (v[j] * v[j]) * 0x1p-8f;
  // fmax drops a NaN energy to 0, which leaves the row at zero. Above 1 the clamp stops the
  // normalisation from following the level.
  energy = std::fmin(std::fmax(energy, 0.0f), 1.0f);
  if (energy > 0.0f) {
    const float q = 1.0f / std::sqrt(energy);
    for (uint32_t k = 0; k < bands; ++k) {
      const uint32_t lo = s->subband_edges[k], hi = s->subband_edges[k + 1];
      const float r = s->subband_reciprocals[k];
      float sum = 0.0f;
      // Differences stay inside the sub-band, and writing j + 1 < hi gives 0 for an empty or
      // one-bin sub-band without wrapping.
      for (uint32_t j = lo; j + 1 < hi; ++j) sum += std::fabs((v[j + 1] - v[j]) * r);
      // The 1/16 cancels the root of the 2^-8 in the energy. For bins 3 and 4 with reciprocal 0.5,
      // q is 16/5 and the result 0.5 * 0.0625 * 3.2 = 0.1, which is 0.5 over the norm 5.
      row[k] = (sum * 0.0625f) * q;
    }
  }
  vek::classifier::advance_write_index(&s->clock);
}

void VEK_CPDP_PVT_sbpp_clip_process(sbpp_state* s, float* out, void* scratch) {
  const uint32_t bands = s->clock.feature_word < kSubBands ? s->clock.feature_word : kSubBands;
  shape_clip(&s->clock, s->ring, bands, out, scratch);
}

uint64_t VEK_CPDP_PVT_sbsc_query_memory(void) { return sizeof(sbsc_state) + 7; }
uint64_t VEK_CPDP_PVT_sbsc_query_scratch(void) { return 31 + 48 * sizeof(float); }
uint64_t VEK_CPDP_PVT_sbsc_query_clip_mem(void) { return 3 * kSubBands * sizeof(float); }

sbsc_state* VEK_CPDP_PVT_sbsc_init(void* memory, const feature_setup_record* setup) {
  auto* s = align_up<sbsc_state>(memory, 8);
  if (s == nullptr) return nullptr;
  std::memset(s, 0, sizeof *s);
  s->subband_edges = setup->subband_edges;
  vek::classifier::setup_ring(&s->clock, setup);
  // Here the word holds the guard shift, not a sub-band count as in sbpp, so this feature's loops
  // must use kSubBands.
  s->clock.feature_word = setup->guard_shift;
  vek::classifier::restart_ring(&s->clock, setup->first_clip_frame);
  return s;
}

void VEK_CPDP_PVT_sbsc_reset(sbsc_state* s, uint32_t first_clip_frame) {
  if (s == nullptr) return;
  vek::classifier::restart_ring(&s->clock, first_clip_frame);
  std::memset(s->ring, 0, sizeof s->ring);
}

void VEK_CPDP_PVT_sbsc_close(sbsc_state* s) {
  if (s != nullptr) std::memset(s, 0, sizeof *s);
}

void VEK_CPDP_PVT_sbsc_frame_process(sbsc_state* s, const mi_spectrum_frame* frame) {
  float* row = s->ring[s->clock.write_index];
  // Signed 64-bit copies let contrast negate and subtract the exponents without unsigned wrap.
  const int64_t b = frame->level_exponent, c = frame->magnitude_exponent, g = s->clock.feature_word;
  for (uint32_t k = 0; k < kSubBands; ++k) {
    const uint32_t lo = s->subband_edges[k], hi = s->subband_edges[k + 1];
    // An empty sub-band is caught here because contrast reads its first bin unconditionally.
    row[k] = hi > lo ? contrast(frame->magnitudes[0], lo, hi, b, c, g) : 0.0f;
  }
  vek::classifier::advance_write_index(&s->clock);
}

void VEK_CPDP_PVT_sbsc_clip_process(sbsc_state* s, float* out, void* scratch) {
  shape_clip(&s->clock, s->ring, kSubBands, out, scratch);
}

}  // extern "C"
