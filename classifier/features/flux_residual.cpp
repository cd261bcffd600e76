/*
 * Turns spectrum frames into two features: how far the band magnitudes move from one frame to the
 * next, and how much magnitude lies outside the strongest peaks. A frame step fills one ring slot
 * and then moves the write index; a clip step gathers the ring into scratch, takes its statistics
 * and then moves the clip window. The states live in memory the caller provides, so init runs
 * first and the pointer it returns is the one to pass on. Magnitudes carry power-of-two exponents,
 * and much of the arithmetic serves to bring them onto one scale.
 */
#include "features/flux_residual.h"

#include <cmath>
#include <cstring>

#include "placement.h"
#include "vec_math.h"

using vek::classifier::align_up;
using vek::classifier::scale2;

namespace {

constexpr uint32_t kRingSlots = 48;

// Previous-frame scale 2^-e, held within 2^+-60.
float clamped_scale(int64_t e) {
  // The limits join scale2 without a jump: e = -60 gives 2^60 and e = 60 gives 2^-60, both exact,
  // and only exponents beyond these are held.
  if (e < -59) return 0x1p60f;
  if (e >= 60) return 0x1p-60f;
  return scale2(-e);
}

// The frame pair on the scale of the frame with the larger magnitude
// exponent (the quieter scale): returns ring value 0 for a silent pair.
float flux_of(const spec_flux_state* s, const mi_spectrum_frame* frame) {
  const uint32_t n = frame->band_count;
  const float* v = frame->magnitudes[0];
  const float* vp = s->previous_magnitudes;
  const int64_t a = frame->sum_exponent, b = frame->level_exponent;
  const int64_t c = frame->magnitude_exponent, cp = s->previous_exponent;
  const float sum = frame->magnitude_sum, previous_sum = s->previous_sum;
  const float sum_scale = scale2(-a);
  float mean = 0.0f, silence = 0.0f, distance = 0.0f;
  // Both branches bring the frame with the larger exponent down by 2^-d, and d is never negative.
  // With cp = 5 and c = 3, d is 2: the previous sum enters mean at 1/8, the current one at 1/2.
  if (cp >= c) {
    const int64_t d = cp - c;
    mean = std::fma(previous_sum, scale2(-1 - d), sum * 0.5f);
    silence = scale2(c - a - b - 16);
    // silence is never below zero, so past this test mean is positive and can be divided by. Two
    // frames with zero sums leave here too.
    if (silence >= mean) return 0.0f;
    const float tp = clamped_scale(d + a);
    // The sums already include the factor 2^-a but the bands do not, so each band gets it here
    // before the distance is set against mean.
    for (uint32_t j = 0; j < n; ++j) distance += std::fabs(v[j] * sum_scale - vp[j] * tp);
  } else {
    const int64_t d = c - cp;
    mean = previous_sum * 0.5f + sum * (d + 1 >= 60 ? 0x1p-60f : scale2(-(d + 1)));
    silence = scale2(cp - a - b - 16);
    if (silence >= mean) return 0.0f;
    const float t = clamped_scale(d + a);
    for (uint32_t j = 0; j < n; ++j) distance += std::fabs(v[j] * t - vp[j] * sum_scale);
  }
  const float half = 0.5f * distance;
  // Both operands carry a factor of one half, so the quotient is the distance over the two totals
  // together. The cap catches rounding that lifts it past 1.
  return half >= mean ? 1.0f : half / mean;
}

// Bands [lo, hi) of the region around peak p: five below, the peak, four above.
struct region {
  uint32_t lo, hi;
};
region peak_region(uint32_t p, uint32_t n) {
  // The region is cut at both ends of the spectrum. With n = 77, peak 20 gives [15, 25), peak 2
  // gives [0, 7) and peak 74 gives [69, 77). The signed comparison below keeps n - 5 from wrapping
  // when n is under 5.
  const uint32_t lo = p > 5 ? p - 5 : 0;
  const uint32_t hi = static_cast<int64_t>(p) < static_cast<int64_t>(n) - 5 ? p + 5 : n;
  return {lo, hi};
}

float region_sum(const float* x, region r) {
  float acc = 0.0f;
  // The sum carries a factor of 1/16, which the caller has to take out again.
  for (uint32_t j = r.lo; j < r.hi; ++j) acc += x[j] * 0.0625f;
  return acc;
}

}  // namespace

extern "C" {

uint64_t VEK_CPDP_PVT_spec_flux_query_memory(void) { return sizeof(spec_flux_state) + 7; }
uint64_t VEK_CPDP_PVT_spec_flux_query_scratch(void) { return 31 + kRingSlots * sizeof(float); }
uint64_t VEK_CPDP_PVT_spec_flux_query_clip_mem(void) { return 3 * sizeof(float); }

// The record starts at the first 8-byte boundary in memory, which is what the 7 spare bytes of the
// memory query are for. The result can therefore differ from memory.
spec_flux_state* VEK_CPDP_PVT_spec_flux_init(void* memory, const feature_setup_record* setup) {
  auto* s = align_up<spec_flux_state>(memory, 8);
  std::memset(s, 0, sizeof *s);
  vek::classifier::setup_ring(&s->clock, setup);
  vek::classifier::restart_ring(&s->clock, setup->first_clip_frame);
  return s;
}

void VEK_CPDP_PVT_spec_flux_reset(spec_flux_state* s, uint32_t first_clip_frame) {
  if (s == nullptr) return;
  vek::classifier::restart_ring(&s->clock, first_clip_frame);
  std::memset(s->ring, 0, sizeof s->ring);
  // With magnitudes and sum at zero the next frame is compared with silence, so it gives a flux
  // near 1 unless it is silent itself.
  std::memset(s->previous_magnitudes, 0, sizeof s->previous_magnitudes);
  s->previous_sum = 0.0f;  // the previous exponent stays
}

void VEK_CPDP_PVT_spec_flux_close(spec_flux_state* s) {
  if (s != nullptr) std::memset(s, 0, sizeof *s);
}

void VEK_CPDP_PVT_spec_flux_frame_process(spec_flux_state* s, const mi_spectrum_frame* frame) {
  // The flux must be taken before the copies below, which overwrite the previous frame it compares
  // with.
  s->ring[s->clock.write_index] = flux_of(s, frame);
  vek::classifier::advance_write_index(&s->clock);
  // band_count must not exceed the 512 values the state holds.
  std::memcpy(s->previous_magnitudes, frame->magnitudes[0], frame->band_count * sizeof(float));
  s->previous_sum = frame->magnitude_sum;
  s->previous_exponent = frame->magnitude_exponent;
}

void VEK_CPDP_PVT_spec_flux_clip_process(spec_flux_state* s, float* out, void* scratch) {
  auto* x = align_up<float>(scratch, 32);
  // Mirroring comes before gathering, so that the slots it fills already count in this clip's
  // statistics.
  vek::classifier::mirror_half_once(&s->clock, [s](uint32_t from, uint32_t to) { s->ring[to] = s->ring[from]; });
  vek::classifier::gather(&s->clock, x, [s](uint32_t slot) { return s->ring[slot]; });
  const vek::classifier::ClipStatistics st = vek::classifier::clip_statistics(&s->clock, x);
  out[0] = st.mean;
  out[1] = st.deviation;
  out[2] = st.step_deviation;
  vek::classifier::advance_clip_start(&s->clock);
}

uint64_t VEK_CPDP_PVT_resi_query_memory(void) { return sizeof(resi_state) + 7; }
// The larger of the frame step's 77-band copy (339 bytes) and the clip step's
// trajectory and sorted copy of 48 floats each.
uint64_t VEK_CPDP_PVT_resi_query_scratch(void) { return 31 + 2 * kRingSlots * sizeof(float); }
uint64_t VEK_CPDP_PVT_resi_query_clip_mem(void) { return 13 * sizeof(float); }

resi_state* VEK_CPDP_PVT_resi_init(void* memory, const feature_setup_record* setup) {
  auto* s = align_up<resi_state>(memory, 8);
  std::memset(s, 0, sizeof *s);
  vek::classifier::setup_ring(&s->clock, setup);
  vek::classifier::restart_ring(&s->clock, setup->first_clip_frame);
  return s;
}

void VEK_CPDP_PVT_resi_reset(resi_state* s, uint32_t first_clip_frame) {
  if (s == nullptr) return;
  vek::classifier::restart_ring(&s->clock, first_clip_frame);
  std::memset(s->ring, 0, sizeof s->ring);
}

void VEK_CPDP_PVT_resi_close(resi_state* s) {
  if (s != nullptr) std::memset(s, 0, sizeof *s);
}

void VEK_CPDP_PVT_resi_frame_process(resi_state* s, const mi_spectrum_frame* frame, void* scratch) {
  const uint32_t n = frame->band_count;
  const float* v = frame->magnitudes[0];
  auto* u = align_up<float>(scratch, 32);
  // The search for the second peak needs a copy it can blank, as the frame is const. The queried
  // scratch has room for 96 bands after alignment.
  std::memcpy(u, v, n * sizeof(float));
  const region first = peak_region(VEK_CPDP_PVT_mi_vec_max_index(v, n), n);
  const float s1 = region_sum(v, first);
  for (uint32_t j = first.lo; j < first.hi; ++j) u[j] = 0.0f;
  // The second region may overlap the first, but those bands are zero in u and do not count twice.
  // With peaks at 20 and 26, bands 21 to 24 add nothing and 25 to 30 do.
  const float s2 = region_sum(u, peak_region(VEK_CPDP_PVT_mi_vec_max_index(u, n), n));
  const int64_t a = frame->sum_exponent, b = frame->level_exponent, c = frame->magnitude_exponent;
  // The 4 in the exponent undoes the 1/16 of region_sum, and 2^-a puts the region sums on the
  // scale of magnitude_sum.
  const float g = scale2(4 - a), k = scale2(b - c);
  const float sum = frame->magnitude_sum;
  // Rounding can push the region above the total, so r1 stops at zero. r2 has no such floor and
  // can end slightly negative.
  const float r1 = sum >= s1 * g ? sum - s1 * g : 0.0f;
  const float r2 = r1 - s2 * g;
  float* slot = s->ring[s->clock.write_index];
  slot[0] = r1 * k;
  slot[1] = r2 * k;
  // s2 keeps its 1/16 and gets no 2^-a, so this value is on another scale than the two before it
  // and has its own factor in the clip step.
  slot[2] = s2 * k;
  vek::classifier::advance_write_index(&s->clock);
}

void VEK_CPDP_PVT_resi_calc_saliency_contrast(const float* x, uint32_t n, uint32_t k, float* level, float* contrast,
                                              float* work, float scale) {
  if (k == 0 || k >= n) {  // no top or no other frames to compare with
    *level = 0.0f;
    *contrast = 0.0f;
    return;
  }
  // The order is ascending, so the k largest end up last. For 1, 4, 2, 3 with k = 2 and scale 1,
  // the means are 3.5 and 1.5, the level is 7 and the contrast (1.75 / 1.5) * 2^-14.
  VEK_CPDP_PVT_mi_vec_bubble_sort(x, work, n);
  float top = 0.0f, bottom = 0.0f;
  for (uint32_t j = n - k; j < n; ++j) top += work[j];
  for (uint32_t j = 0; j < n - k; ++j) bottom += work[j];
  // Entry count - 1 of the table is the reciprocal of count; the range check above keeps both
  // indices from going below zero.
  top *= VEK_CPDP_PVT_div_table[k - 1];
  bottom *= VEK_CPDP_PVT_div_table[n - k - 1];
  *level = scale == 0.0f ? 0.0f : (top * scale) * (n < 33 ? 2.0f : 4.0f);
  *contrast = bottom * scale >= 0x1p-16f ? ((top * 0.5f) / bottom) * 0x1p-14f : *level;
}

// Order of out: means 0 to 2, deviations 3 to 5, levels 6 and 7, contrasts 8 and 9, step
// deviations 10 to 12.
void VEK_CPDP_PVT_resi_clip_process(resi_state* s, float* out, void* scratch, float energy_floor) {
  const vek::classifier::clip_ring_clock* clock = &s->clock;
  vek::classifier::mirror_half_once(&s->clock, [s](uint32_t from, uint32_t to) {
    for (uint32_t k = 0; k < 3; ++k) s->ring[to][k] = s->ring[from][k];
  });
  // Without a positive floor q cannot be formed, so the clip reads as zeros. The mirroring above
  // and the window move below still happen, which keeps the clock in step.
  if (energy_floor <= 0.0f) {
    std::memset(out, 0, 13 * sizeof(float));
  } else {
    auto* x = align_up<float>(scratch, 32);
    float* work = x + kRingSlots;
    const float q = 0.5f / energy_floor;
    const bool short_clip = clock->clip_frames <= 32;
    // pre and post multiply to 1/16 for either length. The split at 32 frames must match the n <
    // 33 test in the contrast function, which applies its own 2 or 4 to the prescaled values.
    const float pre = short_clip ? 0x1p-5f : 0x1p-6f, post = short_clip ? 2.0f : 4.0f;
    for (uint32_t value = 0; value < 2; ++value) {
      vek::classifier::gather(clock, x, [s, value, pre](uint32_t slot) { return s->ring[slot][value] * pre; });
      const vek::classifier::ClipStatistics st = vek::classifier::clip_statistics(clock, x);
      out[value] = (q * st.mean) * post;
      out[3 + value] = (q * st.deviation) * post;
      out[10 + value] = (q * st.step_deviation) * post;
      VEK_CPDP_PVT_resi_calc_saliency_contrast(x, clock->clip_frames, 2, &out[6 + value], &out[8 + value], work, q);
    }
    vek::classifier::gather(clock, x, [s](uint32_t slot) { return s->ring[slot][2]; });
    const vek::classifier::ClipStatistics st = vek::classifier::clip_statistics(clock, x);
    out[2] = (q * st.mean) * 0x1p-7f;
    out[5] = (q * st.deviation) * 0x1p-7f;
    out[12] = (q * st.step_deviation) * 0x1p-7f;
  }
  vek::classifier::advance_clip_start(&s->clock);
}

}  // extern "C"
