// The cepstral features. Per frame: 19 mel filters gather the band
// magnitudes, their log energies pass through a 19-point cosine transform,
// and coefficients 1 to 8, saturated to [-1, 1], fill one row of a ring, with
// their first and second differences over time; the flux compares each row
// with the one before. Per clip: weighted statistics of every trajectory.
#include "features/cepstrum.h"

#include <cmath>
#include <cstring>

#include "feature_tables.h"
#include "features/clip_ring.h"
#include "placement.h"
#include "vec_math.h"

using vek::classifier::advance_clip_start;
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
constexpr uint32_t kCoefficients = 8;
constexpr uint32_t kDeltaValues = 16;
constexpr uint32_t kFilters = 19;
constexpr uint32_t kBandDomain = 2;
constexpr float kLn2Over64 = 0.010830425f;

}  // namespace

// A zeroed filter has band_count 0, so its weights pointer is never followed; a filled one points
// into the constant filter table and owns nothing.
struct mfcc_filter {
  uint32_t first_band;
  uint32_t band_count;
  const float* weights;
};

// Coefficients and deltas share one slot index: equal slots describe the same frame, so any copy
// between slots has to move both. The ring helpers reach the clock fields by name.
struct mfcc_state {
  float coefficients[kMaxFrames][kCoefficients];
  float deltas[kMaxFrames][kDeltaValues];  // first differences, then second
  mfcc_filter filters[kFilters];
  uint32_t write_index;
  uint32_t update_interval;
  uint32_t clip_start;
  // 1 until the first clip has done its mirroring; only a start at or below half the ring sets it.
  uint32_t half_filled;
  uint32_t guard_exponent;
  uint32_t clip_frames;
  const float* hamming_weights;
  const float* step_weights;
  float hamming_inv_sum;
  float step_inv_sum;
  uint32_t delta_enable;
};
static_assert(sizeof(mfcc_state) == 4968);

// previous is a copy of the last row, so the caller's row need not outlive the frame step.
struct mfcc_flux_state {
  float flux[kMaxFrames];
  float previous[kCoefficients];
  uint32_t write_index;
  uint32_t update_interval;
  uint32_t clip_start;
  uint32_t clip_frames;
  uint32_t half_filled;
  const float* hamming_weights;
  const float* step_weights;
  float hamming_inv_sum;
  float step_inv_sum;
};
static_assert(sizeof(mfcc_flux_state) == 272);

extern "C" {

uint64_t VEK_CPDP_PVT_mfcc_query_memory(void) { return sizeof(mfcc_state) + 7; }
// One trajectory of up to 48 floats, plus 31 bytes to align it to 32.
uint64_t VEK_CPDP_PVT_mfcc_query_scratch(void) { return kMaxFrames * sizeof(float) + 31; }
// Three statistics for each of 8 coefficients and 7 neighbour differences: 24 + 21 = 45.
uint64_t VEK_CPDP_PVT_mfcc_query_clip_mem(void) { return 45 * sizeof(float); }
uint64_t VEK_CPDP_PVT_delta_mfcc_query_clip_mem(void) { return 48 * sizeof(float); }

mfcc_state* VEK_CPDP_PVT_mfcc_init(void* memory, const feature_setup_record* r) {
  auto* s = align_up<mfcc_state>(memory, 8);
  std::memset(s, 0, sizeof *s);
  // Must precede restart_ring, which reduces the first write index modulo clip_frames.
  setup_ring(s, r);
  s->delta_enable = r->clip_weights_enable;
  if (r->input_domain == kBandDomain && r->rate_row < 3) {
    for (uint32_t k = 0; k < kFilters; ++k) {
      const mfcc_filter_entry& e = VEK_CPDP_PVT_mfcc_filter_hcqmf_tab[r->rate_row][k];
      s->filters[k] = {e.first_band, e.band_count, e.weights};
    }
    s->guard_exponent = 2;
  } else {
    s->guard_exponent = 7;  // no filters: the frame step sees only the floor
  }
  restart_ring(s, r->first_clip_frame);
  return s;
}

// Clears the rows as well as the clock, because the next frame's differences read the slot before
// it. Filters, weights and clip length stay as init set them.
void VEK_CPDP_PVT_mfcc_reset(mfcc_state* s, uint32_t first_clip_frame) {
  if (s == nullptr) return;
  restart_ring(s, first_clip_frame);
  std::memset(s->coefficients, 0, sizeof s->coefficients);
  std::memset(s->deltas, 0, sizeof s->deltas);
}

void VEK_CPDP_PVT_mfcc_close(mfcc_state* s) {
  if (s != nullptr) std::memset(s, 0, sizeof *s);
}

// The write index already points at the next slot, so the last row lies one behind: W = 5 gives
// row 4, W = 0 wraps to row N - 1. The pointer leads into the ring and holds that row only until
// the slot is written again.
const float* VEK_CPDP_PVT_mfcc_get_current_mfcc(const mfcc_state* s) {
  const uint32_t w = s->write_index != 0 ? s->write_index : s->clip_frames;
  return s->coefficients[w != 0 ? w - 1 : 0];
}

void VEK_CPDP_PVT_mfcc_frame_process(mfcc_state* s, const mi_spectrum_frame* frame, void*) {
  const uint32_t n = s->clip_frames;
  if (n == 0) return;
  const float* v = frame->magnitudes[0];
  const int32_t q = static_cast<int32_t>(s->guard_exponent);
  // b - c: the power of two that takes a mantissa to the absolute scale.
  const int32_t level = static_cast<int32_t>(frame->level_exponent) - frame->magnitude_exponent;
  const float guard = pow2(-q);
  // The floor cancels the scaling that the logarithm restores, so it amounts to 1e-5 on the
  // absolute scale at any level. With q = 2 and level = 3 it is 2^-6 * 1e-5, and 2^(3 + 2 + 1)
  // brings it back.
  const float floor = pow2(-level - q - 1) * 1e-5f;

  float log_energy[kFilters];
  for (uint32_t k = 0; k < kFilters; ++k) {
    const mfcc_filter& f = s->filters[k];
    float e = 0.0f;
    for (uint32_t m = 0; m < f.band_count; ++m) e += v[f.first_band + m] * f.weights[m] * guard;
    // The halving and the guard together divide by 2^(q + 1), hence the exponent q + 1 passed to
    // the logarithm below.
    e = 0.5f * e + floor;
    log_energy[k] =
        0.5f * (VEK_CPDP_PVT_mi_vec_log(s->guard_exponent + 1, e) + static_cast<float>(level) * kLn2Over64);
  }

  float* row = s->coefficients[s->write_index];
  for (uint32_t j = 0; j < kCoefficients; ++j) {
    float c = 0.0f;
    // Row j holds coefficient j + 1, leaving out the constant term. The table covers one period of
    // 76, so the index wraps: k = 18, j = 7 gives 37 * 8 = 296, entry 68.
    for (uint32_t k = 0; k < kFilters; ++k) c += log_energy[k] * VEK_CPDP_PVT_mdct_cos_tab[((2 * k + 1) * (j + 1)) % 76];
    // Clamps before doubling: 0.3 becomes 0.6, 0.7 becomes 1. A NaN sum ends as -1, since fmax
    // returns its other operand.
    row[j] = 2.0f * std::fmin(std::fmax(c, -0.5f), 0.5f);
  }

  if (s->delta_enable != 0) {
    // Slot of the preceding frame, wrapping from 0 to n - 1. After a reset it holds zeros, so the
    // first frame's differences equal the row itself.
    const uint32_t p = (s->write_index != 0 ? s->write_index : n) - 1;
    float* delta = s->deltas[s->write_index];
    for (uint32_t j = 0; j < kCoefficients; ++j) {
      delta[j] = row[j] - s->coefficients[p][j];
      delta[kCoefficients + j] = delta[j] - s->deltas[p][j];
    }
  }
  advance_write_index(s);
}

// Output layout of cepstral: means at 0, deviations at 8 and step deviations at 30 for the
// coefficients; 16, 23 and 38 for the neighbour differences. delta stays untouched when deltas are
// disabled.
void VEK_CPDP_PVT_mfcc_clip_process(mfcc_state* s, float* cepstral, float* delta, void* scratch) {
  // Has to run before any gather, which would otherwise read slots not yet filled after a short
  // start.
  mirror_half_once(s, [s](uint32_t from, uint32_t to) {
    std::memcpy(s->coefficients[to], s->coefficients[from], sizeof s->coefficients[0]);
    std::memcpy(s->deltas[to], s->deltas[from], sizeof s->deltas[0]);
  });
  float* trajectory = align_up<float>(scratch, 32);

  for (uint32_t j = 0; j < kCoefficients; ++j) {
    gather(s, trajectory, [s, j](uint32_t slot) { return s->coefficients[slot][j]; });
    const ClipStatistics c = clip_statistics(s, trajectory);
    cepstral[j] = c.mean;
    cepstral[8 + j] = c.deviation;
    cepstral[30 + j] = c.step_deviation;
  }
  if (s->delta_enable != 0) {
    for (uint32_t d = 0; d < kDeltaValues; ++d) {
      gather(s, trajectory, [s, d](uint32_t slot) { return s->deltas[slot][d]; });
      const ClipStatistics c = clip_statistics(s, trajectory);
      delta[d] = c.mean;
      delta[16 + d] = c.deviation;
      delta[32 + d] = c.step_deviation;
    }
  }
  // Differences between neighbouring coefficients of one frame, not over time; they are formed
  // while gathering and stored nowhere.
  for (uint32_t i = 0; i + 1 < kCoefficients; ++i) {
    gather(s, trajectory, [s, i](uint32_t slot) { return s->coefficients[slot][i + 1] - s->coefficients[slot][i]; });
    const ClipStatistics c = clip_statistics(s, trajectory);
    cepstral[16 + i] = c.mean;
    cepstral[23 + i] = c.deviation;
    cepstral[38 + i] = c.step_deviation;
  }
  // Comes last, since every gather above starts at clip_start.
  advance_clip_start(s);
}

uint64_t VEK_CPDP_PVT_mfcc_flux_query_memory(void) { return sizeof(mfcc_flux_state) + 7; }
uint64_t VEK_CPDP_PVT_mfcc_flux_query_scratch(void) { return kMaxFrames * sizeof(float) + 31; }
uint64_t VEK_CPDP_PVT_mfcc_flux_query_clip_mem(void) { return 3 * sizeof(float); }

mfcc_flux_state* VEK_CPDP_PVT_mfcc_flux_init(void* memory, const feature_setup_record* r) {
  auto* s = align_up<mfcc_flux_state>(memory, 8);
  std::memset(s, 0, sizeof *s);
  setup_ring(s, r);
  restart_ring(s, r->first_clip_frame);
  return s;
}

void VEK_CPDP_PVT_mfcc_flux_reset(mfcc_flux_state* s, uint32_t first_clip_frame) {
  if (s == nullptr) return;
  restart_ring(s, first_clip_frame);
  std::memset(s->flux, 0, sizeof s->flux);
  std::memset(s->previous, 0, sizeof s->previous);
}

void VEK_CPDP_PVT_mfcc_flux_close(mfcc_flux_state* s) {
  if (s != nullptr) std::memset(s, 0, sizeof *s);
}

// Sum of absolute differences over the root of both rows' energy, scaled to lie in [0, 1]. A row
// of ones after a row of zeros gives distance 0.5 and energy 0.5, so flux 0.707; opposite rows of
// equal-sized values give 1.
void VEK_CPDP_PVT_mfcc_flux_frame_process(mfcc_flux_state* s, const float* x, void*) {
  const uint32_t n = s->clip_frames;
  if (n == 0) return;
  float* p = s->previous;
  float energy = 0.0f;
  for (uint32_t j = 0; j < kCoefficients; ++j) {
    const float a = x[j] / 4.0f, b = p[j] / 4.0f;
    energy += a * a + b * b;
  }
  float flux = 0.0f;
  // Two all-zero rows keep flux 0 instead of dividing 0 by 0.
  if (energy != 0.0f) {
    float distance = 0.0f;
    for (uint32_t j = 0; j < kCoefficients; ++j) distance += std::fabs((x[j] * 0.5f - p[j] * 0.5f) * 0.125f);
    const float root = std::sqrt(energy);
    // In exact arithmetic the ratio cannot pass 1; the comparison absorbs rounding.
    flux = distance >= root ? 1.0f : distance / root;
  }
  s->flux[s->write_index] = flux;
  advance_write_index(s);
  // Only after the distance is taken, as p still held the preceding row until here.
  std::memcpy(p, x, sizeof s->previous);
}

void VEK_CPDP_PVT_mfcc_flux_clip_process(mfcc_flux_state* s, float* out, void* scratch) {
  mirror_half_once(s, [s](uint32_t from, uint32_t to) { s->flux[to] = s->flux[from]; });
  float* trajectory = align_up<float>(scratch, 32);
  gather(s, trajectory, [s](uint32_t slot) { return s->flux[slot]; });
  const ClipStatistics c = clip_statistics(s, trajectory);
  out[0] = c.mean;
  out[1] = c.deviation;
  out[2] = c.step_deviation;
  advance_clip_start(s);
}

}  // extern "C"
