// Volume leveler DRC: the profile's gains per entry and partition, the noise
// gate, the smoothing over time and across partitions, and the coupling
// weights of the channels.
#include "vek/leveler_drc.h"

#include <algorithm>
#include <cmath>

#include "align.h"
#include "vek/level_math.h"

namespace {

using vek::content::align_up;
using vek::content::clamp_low_nan;

// Turns the measured loudness and its long-term estimates into levelling gains, which it adds to
// the sone buffer's gain rows. For a block, VEK_CPDP_PVT_leveler_process has the profile's gains
// written to a matrix with one row per entry, smooths them over time with the levels and gains
// kept in leveler_state, then smooths them across partitions. The entries are the channels
// followed by their combination, whose row bounds the others and whose level sets the block's
// smoothing; one channel is its own combination. The state has to be initialised before the first
// block, and the DRC steps read the smoothed levels before the block updates them.
constexpr uint32_t kRow = VEK_LEVELER_ROW;
constexpr uint32_t kDrcRow = VEK_LEVELER_DRC_ROW;
constexpr uint32_t kWide = 20;  // the wide-band gain's index in a DRC row
constexpr float kTop = VEK_NORM_LOG_BELOW_CEILING;
constexpr float kBottom = VEK_NORM_LOG_ABOVE_FLOOR;
constexpr float kGateUpper = 0.6686316f;  // VEK_CPDP_PVT_AGC_MIN
constexpr float kGateLower = 0.24094655f;
// The reciprocal of the gate's width: 0.6686316 - 0.24094655 = 0.427685, and 1 / 0.427685 =
// 2.33817. The ramp therefore reaches 1 where the gate opens, and this value has to follow a
// change of either edge.
constexpr float kGateSlope = 0.5845423f * 4.0f;
constexpr float kHalfDoubling = 0.021477653f;  // half a loudness doubling
constexpr float kDoubling = 0.042955298f;
constexpr float kPerDoubling = 23.280012f;
constexpr float kSignificance = 0.21077698f;  // below the estimate, a partition counts for the minimum
constexpr float kWeightSpan = 0.024999997f;

static_assert(sizeof(leveler_state) == 680 && alignof(leveler_state) <= 8);

// The combined entry's index: the channel count, or 0 for one channel.
uint32_t combined(uint32_t channels) { return channels >= 2 ? channels : 0; }

float clamp(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }

// Step 1: the curve at each entry's level against its secondary estimate.
void calc_drc_scale(const vek_cpdp_drc_profile* p, const agc_entry* q, const sone_buffer* x, uint32_t c, float* d,
                    float o, float r) {
  float* dc = d + kDrcRow * c;
  const sone_entry& xc = x->entries[c];
  dc[kWide] = VEK_CPDP_PVT_compressor_calcscale(p, o - r + xc.wide_band);
  // A partition enters the curve by its distance from its own estimate, moved to the combination's
  // wide-band estimate. With o = r, a wide-band estimate of 0.5, a partition estimate of 0.3 and a
  // partition level of 0.35, the curve is read at 0.55.
  const float base = o - r + q[c].wide_band;
  for (uint32_t b = 0; b < kRow; ++b)
    dc[b] = VEK_CPDP_PVT_compressor_calcscale(p, clamp(base - q[c].specific[b] + xc.specific[b], kBottom, kTop));
  for (uint32_t k = 0; k < c; ++k) {
    float* dk = d + kDrcRow * k;
    const sone_entry& xk = x->entries[k];
    dk[kWide] = VEK_CPDP_PVT_compressor_calcscale(p, clamp(base - q[k].wide_band + xk.wide_band, kBottom, kTop));
    for (uint32_t b = 0; b < kRow; ++b)
      dk[b] = VEK_CPDP_PVT_compressor_calcscale(p, clamp(base - q[k].specific[b] + xk.specific[b], kBottom, kTop));
  }
}

// Step 2: every partition gain between the wide-band gain and the gain at the
// lower of the estimate and the smoothed level.
void constrain_drc_scale(const float* lw, const agc_entry* q, const sone_buffer* x, const vek_cpdp_drc_profile* p,
                         uint32_t c, float* d, float o, float r) {
  float* dc = d + kDrcRow * c;
  const float m = std::min(q[c].wide_band, lw[c]);
  const float g_ref = VEK_CPDP_PVT_compressor_calcscale(p, o - r + m);
  // The two gains are ordered by comparing their levels, not the gains themselves. This gives lo
  // <= hi as long as the profile's gain does not rise with level.
  const bool below = m >= x->entries[c].wide_band;
  const float lo = below ? g_ref : dc[kWide], hi = below ? dc[kWide] : g_ref;
  lvl_ZYL_vec_LclipLLL(dc, lo, hi);
  for (uint32_t k = 0; k < c; ++k) {
    float* dk = d + kDrcRow * k;
    const float mk = std::min(q[k].wide_band, lw[k]);
    // The difference of the estimates lifts a quiet channel to the combination's level, so the
    // curve does not boost it merely for being the quieter one.
    const float gk = VEK_CPDP_PVT_compressor_calcscale(p, o - r + (q[c].wide_band - q[k].wide_band) + mk);
    // The channel's wide-band gain is first held within the combination's bounds, because the clip
    // below uses it as one bound for the channel's partitions.
    dk[kWide] = dk[kWide] < lo ? lo : (dk[kWide] > hi ? hi : dk[kWide]);
    if (mk >= x->entries[k].wide_band) {
      lvl_ZYL_vec_LclipLLL(dk, gk, dk[kWide]);
    } else {
      lvl_ZYL_vec_LclipLLL(dk, dk[kWide], gk);
    }
  }
}

// Step 3: no gain above the smallest gain of the significant partitions
// while the combined loudness is not above its secondary estimate.
void calc_drc_scale_min(const agc_entry* q, const sone_buffer* x, uint32_t partitions, uint32_t c, float* d) {
  if (x->entries[c].wide_band > q[c].wide_band) return;
  float* dc = d + kDrcRow * c;
  // With a combined estimate of 0.5 the threshold is 0.289: a partition estimated at 0.3 can lower
  // the minimum, one at 0.28 cannot. The channels below are tested against the same threshold.
  const float t = q[c].wide_band - kSignificance;
  float m = dc[kWide];
  for (uint32_t b = 0; b < partitions; ++b)
    if (q[c].specific[b] > t) m = std::min(m, dc[b]);
  for (uint32_t j = 0; j <= kWide; ++j) dc[j] = std::min(dc[j], m);
  if (c == 0) return;
  // Channels whose estimate lies too far below the combination have no say in the minimum, though
  // the last loop still limits them to it.
  const float lim = q[c].wide_band - VEK_CPDP_PVT_A_QZ_SONE_TO_NORM_LOG_SONE[c];
  float mm = m;
  for (uint32_t k = 0; k < c; ++k) {
    if (!(q[k].wide_band > lim)) continue;
    const float* dk = d + kDrcRow * k;
    float mk = std::min(dk[kWide], m);
    for (uint32_t b = 0; b < partitions; ++b)
      if (q[k].specific[b] > t) mk = std::min(mk, dk[b]);
    mm = std::min(mm, mk);
  }
  for (uint32_t k = 0; k < c; ++k)
    for (uint32_t j = 0; j <= kWide; ++j) d[kDrcRow * k + j] = std::min(d[kDrcRow * k + j], mm);
}

// 0 at and below no excess, 1 from one loudness doubling up, quadratic between.
float release_acceleration(float excess) {
  // Half a doubling of excess, 0.0214777, gives s = 0.5 and an acceleration of 0.25.
  if (excess <= 0.0f) return 0.0f;
  if (excess >= kDoubling) return kTop;
  const float s = kPerDoubling * excess;
  return s * s;
}

}  // namespace

extern "C" {

// The seven spare bytes let init round any address up to a multiple of 8.
uint32_t VEK_CPDP_PVT_leveler_query_memory(void) { return sizeof(leveler_state) + 7; }

leveler_state* VEK_CPDP_PVT_leveler_init(uint32_t channels, uint32_t partitions, void* memory) {
  auto* s = align_up<leveler_state>(memory, 8);
  // The release flag and the hold counter are set here and not in the reset, so a reset between
  // blocks keeps both.
  s->release = 1;
  s->hold_counter = 0;
  VEK_CPDP_PVT_leveler_reset(s, channels, partitions);
  return s;
}

void VEK_CPDP_PVT_leveler_reset(leveler_state* s, uint32_t channels, uint32_t partitions) {
  // Two or more channels need one more row for the combination: 6 channels use 7 entries, 1
  // channel uses 1.
  const uint32_t entries = std::min(channels + (channels >= 2 ? 1u : 0u), VEK_LEVELER_ENTRIES);
  const uint32_t n = std::min(partitions, kRow);
  for (uint32_t e = 0; e < entries; ++e) {
    s->wide_level[e] = kBottom;
    s->wide_gain[e] = 0.0f;
    for (uint32_t b = 0; b < n; ++b) {
      s->band_level[e][b] = kBottom;
      s->band_gain[e][b] = 0.0f;
    }
  }
}

void lvl_ZYL_vec_LclipLLL(float* v, float lo, float hi) {
  for (uint32_t b = 0; b < kRow; ++b) v[b] = v[b] < lo ? lo : (v[b] > hi ? hi : v[b]);
}

float VEK_CPDP_PVT_lvl_calc_ng_scale(uint32_t enable, float level) {
  if (enable == 0 || level >= kGateUpper) return kTop;
  if (level < kGateLower) return 0.0f;
  // Halfway up the gate, at 0.454789, u is 0.5 and the fifth power leaves a scale of 0.03125, so
  // most of the opening happens close to the upper edge.
  const float u = (level - kGateLower) * kGateSlope;
  return u * u * u * u * u;
}

uint32_t VEK_CPDP_PVT_lvl_noisegate_process(uint32_t* counter, uint32_t hold, float level) {
  *counter = level >= kGateUpper ? 0u : std::min(*counter + 1u, hold);
  // The counter stops at hold and so cannot wrap. With hold = 3 the third quiet block in a row
  // returns 1, and one block at or above the gate starts the count again; with hold = 0 the result
  // is 1 at once.
  return *counter >= hold ? 1u : 0u;
}

void VEK_CPDP_PVT_lvl_drc_process(const vek_cpdp_drc_profile* profile, const agc_entry* q, const sone_buffer* x,
                                  const float* lw, uint32_t partitions, uint32_t channels, float* d, float o,
                                  float r) {
  const uint32_t c = combined(channels);
  const uint32_t n = std::min(partitions, kRow);
  // The order matters: the second step takes its bounds from the wide-band gains of the first, and
  // the third looks for its minimum among gains that are already bounded.
  calc_drc_scale(profile, q, x, c, d, o, r);
  constrain_drc_scale(lw, q, x, profile, c, d, o, r);
  calc_drc_scale_min(q, x, n, c, d);
  // A boost of the combination is gated at low loudness; a cut never is.
  const float ng = d[kDrcRow * c + kWide] + o > 0.0f ? VEK_CPDP_PVT_lvl_calc_ng_scale(1, x->entries[c].wide_band) : kTop;
  // From here on the gains include the offset o. The clamp works on half the value, so a boost
  // ends at 0.0859106, two loudness doublings.
  for (uint32_t e = 0; e <= c; ++e)
    for (uint32_t j = 0; j <= kWide; ++j)
      d[kDrcRow * e + j] = 2.0f * clamp_low_nan(0.5f * (ng * (o + d[kDrcRow * e + j])), -0.49999994f, 0.042955305f);
}

void VEK_CPDP_PVT_lvl_calc_single_ts_loudness(const float* C, const lvl_smoothing_params* p, float* ls, float* gs,
                                              float level, float gain, float a) {
  float alpha;
  // One factor smooths both level and gain. This branch is taken when either has to come down;
  // when neither does, the hold or fall factor applies.
  if (*ls > level || *gs > gain) {
    // Half differences are compared with half a doubling. A rise from 0.45 to 0.50 gives 0.025,
    // above 0.0214777, and takes C[1]; with the 48K value 0.1574901 the level moves to about 0.492
    // in one block.
    const float d = 0.5f * level - 0.5f * *ls;
    if (d > kHalfDoubling) {
      alpha = C[1];
    } else if (d > 0.0f) {
      alpha = C[0];
    } else if (d <= -kHalfDoubling && p->release_flag != 0) {
      if (a > 0.0f) {
        alpha = C[5] * a + (kTop - a) * C[3];
      } else {
        // After a long quiet stretch a falling gain uses the plain coefficient, so it still comes
        // down when w is near 0 and p->release is almost 1.
        alpha = p->gate_hold_reached != 0 && *gs > gain ? C[3] : p->release;
      }
    } else if (a > 0.0f) {
      alpha = C[4] * a + (kTop - a) * C[2];
    } else {
      alpha = p->gate_hold_reached != 0 && *gs > gain ? C[2] : p->fall;
    }
  } else {
    alpha = p->hold_condition != 0 ? p->hold : p->fall;
  }
  *ls = alpha * *ls + (kTop - alpha) * level;
  *gs = alpha * *gs + (kTop - alpha) * gain;
}

void VEK_CPDP_PVT_leveler_process(leveler_state* s, const leveler_tuning* tuning, const agc_entry* S,
                                  const agc_entry* Q, int32_t update, uint32_t partitions, uint32_t channels,
                                  const vek_cpdp_drc_profile* profile, const float* coefficients, uint32_t reset,
                                  float* weights, sone_buffer* x, float e_w, float w, float o, float r,
                                  float gain_floor, float gain_cut) {
  // The combination sits at index channels, so one of the VEK_LEVELER_ENTRIES rows has to stay
  // free for it.
  if (channels == 0 || channels > VEK_LEVELER_ENTRIES - 1) return;
  const uint32_t c = combined(channels);
  const uint32_t n = std::min(partitions, kRow);
  const float* C = coefficients != nullptr ? coefficients : tuning->coefficients;
  if (reset != 0) VEK_CPDP_PVT_leveler_reset(s, channels, partitions);

  float d[VEK_LEVELER_ENTRIES * kDrcRow];
  VEK_CPDP_PVT_lvl_drc_process(profile, Q, x, s->wide_level, n, channels, d, o, r);

  // The block's smoothing record, from the combined entry.
  const float xc = x->entries[c].wide_band;
  lvl_smoothing_params p;
  // e_w moves the divisor between 0.5 and 0.01. With the 48K hold time, e_w = 1 gives 2^-0.5333 =
  // 0.691, a fast follow, and e_w = 0 gives 2^-0.01067 = 0.9926, a slow one.
  p.hold = VEK_CPDP_PVT_hdr_P2powP(tuning->hold_time / (0.01f * e_w + 0.5f * (kTop - e_w)));
  // w = 1 keeps the coefficient, while w = 0 gives a factor of nearly 1 that all but freezes level
  // and gain.
  p.fall = C[2] * w + (kTop - w);
  p.release = C[3] * w + (kTop - w);
  // Blocks without an update keep the last decision. Like hold_condition below, this compares with
  // the smoothed level of the previous block, so it has to come before the loop.
  if (update != 0) s->release = 0.5f * xc - 0.5f * s->wide_level[c] <= -kHalfDoubling ? 1u : 0u;
  p.release_flag = s->release;
  p.gate_hold_reached = VEK_CPDP_PVT_lvl_noisegate_process(&s->hold_counter, tuning->hold_blocks, xc);
  p.hold_condition = s->wide_level[c] <= xc && s->wide_gain[c] <= d[kDrcRow * c + kWide] && s->wide_level[c] < kGateUpper;

  float u_combined[kRow] = {};
  // Counting down handles the combination first, since the channels' weights need its u_combined.
  for (uint32_t e = c + 1; e-- > 0;) {
    const float* de = d + kDrcRow * e;
    const sone_entry& xe = x->entries[e];
    const float a_w = release_acceleration(s->wide_level[e] - S[e].wide_band);
    VEK_CPDP_PVT_lvl_calc_single_ts_loudness(C, &p, &s->wide_level[e], &s->wide_gain[e], xe.wide_band, de[kWide], a_w);
    if (n == 0) continue;
    float a_b[kRow];
    for (uint32_t b = 0; b < n; ++b) {
      // The minimum lets a partition speed up only while the entry's wide-band level is also above
      // its estimate.
      a_b[b] = std::min(a_w, release_acceleration(s->band_level[e][b] - S[e].specific[b]));
      VEK_CPDP_PVT_lvl_calc_single_ts_loudness(C, &p, &s->band_level[e][b], &s->band_gain[e][b], xe.specific[b], de[b],
                                               a_b[b]);
    }
    // Across partitions; the acceleration pulls a smoothed value that lies
    // above the time-smoothed gain back toward it.
    float u[kRow];
    VEK_CPDP_PVT_band_smoother_process(tuning->smoother, s->band_gain[e], n, u);
    for (uint32_t b = 0; b < n; ++b)
      if (s->band_gain[e][b] < u[b]) u[b] = (1.0f - a_b[b]) * u[b] + a_b[b] * s->band_gain[e][b];
    float* g = x->gains[e];
    // The rows hold quarter steps, hence 0.25. The floor is applied again after the cut so that
    // the cut cannot push a gain below it: with u = 0.04, a cut of 0.01 and a low floor, 0.0075 is
    // added.
    for (uint32_t b = 0; b < n; ++b) g[b] += 0.25f * std::max(std::max(u[b], gain_floor) - gain_cut, gain_floor);
    if (e == c) {
      std::copy(u, u + n, u_combined);
    } else {
      // A channel that follows both the offset and the combination takes the
      // combination's overshoot in the gain calculation.
      for (uint32_t b = 0; b < n; ++b) {
        // A summed deviation of 0.01 gives v = 0.6 and a weight of 0.36. The weight reaches 0 at
        // 0.025, where the span ends, so there is no jump.
        const float dev = std::fabs(u[b] - o) + std::fabs(u[b] - u_combined[b]);
        const float v = kTop - 40.0f * dev;
        weights[kRow * e + b] = dev < kWeightSpan ? v * v : 0.0f;
      }
    }
  }
}

// Shipped smoothing coefficients of the three rate families; the band
// smoother is the equalizer's.
const leveler_tuning VEK_CPDP_PVT_LEVELER_TUNING_32K = {
    &VEK_CPDP_PVT_BAND_SMOOTHER_19,
    {0.5743492f, 0.0625f, 0.9889709f, 0.9460576f, 0.9669513f, 0.8453237f},
    -0.008f,
    625};
// The first and third coefficients match the hold factor at its two ends: 2^(-0.005804989 / 0.01)
// = 0.6687 and 2^(-0.005804989 / 0.5) = 0.99198. A new hold time calls for new values of both.
const leveler_tuning VEK_CPDP_PVT_LEVELER_TUNING_44K = {
    &VEK_CPDP_PVT_BAND_SMOOTHER_20,
    {0.6687325f, 0.1337403f, 0.9919848f, 0.9605616f, 0.9759088f, 0.8852097f},
    -0.005804989f,
    860};
const leveler_tuning VEK_CPDP_PVT_LEVELER_TUNING_48K = {
    &VEK_CPDP_PVT_BAND_SMOOTHER_20,
    {0.6909564f, 0.1574901f, 0.9926337f, 0.9637071f, 0.9778444f, 0.894023f},
    -0.0053333333f,
    940};

}  // extern "C"
