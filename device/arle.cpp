// Audio regulator: per band it follows the excitation, adapts a threshold to
// the output limiter's gain reduction, lowers the thresholds of stressed and
// sibilant bands, evens the thresholds out across bands to keep the timbre,
// turns excitation and threshold into a gain through a soft knee, smooths the
// gains over time and frequency and adds them to the caller's records.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "align.h"
#include "vek/arle.h"

namespace {

constexpr uint64_t kArleBytes = 1639;
// The 7 extra bytes are the most that aligning an arbitrary address to 8 can consume.
static_assert(sizeof(arle_state) + 7 <= kArleBytes, "the regulator fits its memory");

// One unit of norm_log is 130 dB. Much of the arithmetic below works on halved values, which keeps
// differences of two levels within -1 to 1; results are doubled when they leave.
constexpr float kOneDb = 0.0076923077f;          // 1 dB in norm_log
constexpr float kMinusThreeDb = -0.023076924f;
constexpr float kRecoveryLow = -0.022307692f;    // -2.9 dB
constexpr float kInitialThreshold = 0.06922409f; // 9 dB
constexpr float kKneeWidth = 0.046153847f;       // 6 dB, halved: the knee spans 12 dB
// In the halved scale of the smoothed gains this stands for 1 dB.
constexpr float kInitialSmoothedGain = 0.0038461538f;
constexpr float kTimbreExcess = 0.00038461538f;  // 0.05 dB
constexpr float kTimbreShare = 0.4361659f;
constexpr uint32_t kSibilanceFirstBand = 11, kSibilanceBands = 6;

// Weights of the frequency smoothing by 4 flag(b - 1) + 2 flag(b) + flag(b + 1):
// a flagged band keeps its gain and is not spread into its neighbours.
constexpr float kSpread[8][3] = {{0.333f, 0.334f, 0.333f}, {0.333f, 0.667f, 0.0f}, {0.0f, 1.0f, 0.0f},
                                 {0.0f, 1.0f, 0.0f},       {0.0f, 0.667f, 0.333f}, {0.0f, 1.0f, 0.0f},
                                 {0.0f, 1.0f, 0.0f},       {0.0f, 1.0f, 0.0f}};

uint32_t band_count(const arle_state* s) { return std::min(s->tuning->band_count, ARLE_MAX_BANDS); }

// A null list means that no band is flagged.
bool flagged(const uint32_t* flags, uint32_t b) { return flags != nullptr && flags[b] != 0; }

float max_over_channels(const vek_cpdp_partition_levels* levels, uint32_t b) {
  // The start value is the floor of the scale, so a block without channels reads as silence.
  float e = -1.0f;
  for (uint32_t c = 0; c < levels->channels; ++c) e = std::max(e, levels->rows[c][b]);
  return e;
}

// Group g's entry of a per-group list of count entries: its own when the
// groups match the list, else the first.
template <class T>
T group_entry(const T* list, uint32_t count, uint32_t groups, uint32_t g) {
  // With 6 groups and 6 entries, group 3 takes entry 3; with 6 groups and 2 entries, every group
  // takes entry 0. The list must hold at least one entry.
  return list[groups > 1 && groups == count ? g : 0];
}

// Flooring rounds negative values downward, so -0.5 becomes -1 where a plain cast would give 0.
int32_t steps(float x, float scale) { return static_cast<int32_t>(std::floor(x * scale)); }

// The read-outs are copied by other threads while blocks run: each word is
// stored whole, so a reader sees this block's value or the last one.
template <class T>
void publish(T& word, T value) {
  // Relaxed order protects single words only: a reader may see some bands of this block next to
  // others of the last one.
  std::atomic_ref<T>(word).store(value, std::memory_order_relaxed);
}

}  // namespace

extern "C" {

uint64_t VEK_CPDP_PVT_arle_query_memory(void) { return kArleBytes; }

arle_state* VEK_CPDP_PVT_arle_init(const arle_tuning* tuning, const int32_t* band_frequencies, void* memory) {
  auto* s = vek::device::align_up<arle_state>(memory, 8);
  s->mode = 0;
  // Zero channels make the first block with channels look like a layout change, and that is what
  // makes arle_process run clear_state. Followers, thresholds and gains are not set up here.
  s->channels = 0;
  s->groups = 1;
  s->tuning = tuning;
  const uint32_t n = band_count(s);
  const float half_rate = static_cast<float>(tuning->sample_rate) * 0.5f;
  // The tuning must have at least one band, since its count is a divisor here and in the band
  // ratios.
  s->inv_n = 1.0f / static_cast<float>(n);
  s->ratio_3200 = 3200.0f / half_rate;
  s->ratio_500 = 500.0f / half_rate;
  for (uint32_t b = 0; b < ARLE_MAX_BANDS; ++b)
    s->band_ratios[b] = b < n ? static_cast<float>(band_frequencies[b]) / (static_cast<float>(n) * half_rate) : 0.0f;
  s->last_tuned = 0;
  s->last_sibilance = 0;
  return s;
}

void VEK_CPDP_PVT_arle_clear_state(arle_state* s) {
  const uint32_t n = band_count(s);
  VEK_CPDP_PVT_arle_smoothed_excitations_init(&s->excitation, s->tuning, n);
  VEK_CPDP_PVT_arle_distortion_init(&s->distortion, s->tuning, n);
  VEK_CPDP_PVT_arle_sibilance_init(&s->sibilance, s->tuning->sibilance, n);
  // Every group is reset, not just those in use, so a later block with more groups finds no old
  // state.
  for (arle_group_state& g : s->group) {
    VEK_CPDP_PVT_arle_threshold_init(&g);
    VEK_CPDP_PVT_arle_compressor_init(&g);
    VEK_CPDP_PVT_arle_gain_smooth_init(&g);
    std::fill(g.gains, g.gains + ARLE_MAX_BANDS, 0.0f);
  }
}

void VEK_CPDP_PVT_arle_set_mode(arle_state* s, uint32_t mode) {
  // Repeating the current mode must not reset anything, or a caller that sets it for each block
  // would keep wiping the broadband gain and the distortion state.
  if (mode == s->mode) return;
  s->mode = mode;
  for (arle_group_state& g : s->group) VEK_CPDP_PVT_arle_compressor_init(&g);
  VEK_CPDP_PVT_arle_distortion_init(&s->distortion, s->tuning, band_count(s));
}

void VEK_CPDP_PVT_arle_smoothed_excitations_init(arle_excitation_state* e, const arle_tuning* tuning, uint32_t n) {
  e->tuning = tuning;
  e->n = n;
  std::fill(e->fast, e->fast + ARLE_MAX_BANDS, -1.0f);
  std::fill(e->slow, e->slow + ARLE_MAX_BANDS, -1.0f);
}

void VEK_CPDP_PVT_arle_smoothed_excitations_calculation(arle_excitation_state* e,
                                                        const vek_cpdp_partition_levels* levels, float offset,
                                                        uint32_t* rising) {
  const float* k = e->tuning->excitation;
  for (uint32_t b = 0; b < e->n; ++b) {
    // The follower tracks the loudest channel of each band, so all channels and groups share one
    // excitation.
    const float x_in = std::clamp(max_over_channels(levels, b) + offset, -1.0f, 1.0f);
    float& f = e->fast[b];
    // The direction is taken against the old follower value, before the update below. The time
    // smoothing of the gains depends on it.
    rising[b] = f < x_in ? 1u : 0u;
    // x is half the distance to the input. On a fall, a negative k[0] caps the drop per block. A
    // small rise moves by a square law and therefore slowly. A rise beyond k[3] jumps to x_in + 2
    // k[4], independent of the old value.
    const float x = x_in * 0.5f - f * 0.5f;
    float step;
    if (x < 0.0f)
      step = std::max(k[0], x * k[1]);
    else if (x > k[3])
      step = x + k[4];
    else
      step = (4.0f * x) * (4.0f * x) * k[2];
    f = 2.0f * (f * 0.5f + step);

    float& sl = e->slow[b];
    // The slow follower falls by a constant step whatever the distance, rises by a cube law for
    // small differences, and above k[8] jumps to x_in + 2 k[9].
    const float y = x_in * 0.5f - sl * 0.5f;
    if (y < 0.0f) {
      step = k[5];
    } else if (y > k[8]) {
      step = y + k[9];
    } else {
      const float y2 = 2.0f * y;
      step = y2 * y2 * y2 * 4.0f * k[7];
    }
    sl = 2.0f * (sl * 0.5f + step);
  }
}

void VEK_CPDP_PVT_arle_threshold_init(arle_group_state* g) { g->threshold = kInitialThreshold; }

void VEK_CPDP_PVT_arle_compressor_threshold_calculation(arle_group_state* g, const arle_tuning* tuning,
                                                        float feedback) {
  const float* k = tuning->threshold;
  float& t = g->threshold;
  // Feedback is negative while the limiter reduces. The first 1 dB is tolerated: at -3 dB of
  // feedback the threshold moves by its coefficient times -2 dB.
  if (feedback < -kOneDb) {
    // Down with the limiter's excess reduction, fast while above -3 dB.
    t += (t > kMinusThreeDb ? k[1] : k[3]) * (feedback + kOneDb);
  } else {
    // Recovery toward 9 dB from about -1 dB up, toward -2.9 dB below it.
    const float f = std::clamp(64.0f * (t - kMinusThreeDb), 0.0f, 1.0f);
    // f blends the two recovery goals over about 2 dB, to avoid a jump at -3 dB. At t = -2 dB, f
    // is about 0.49 and the goal is about 3 dB.
    t = k[4] * t + k[5] * (kRecoveryLow * (1.0f - f) + kInitialThreshold * f);
  }
}

void VEK_CPDP_PVT_arle_constrain_compressor_threshold(float* upper, float* lower, const float* slow,
                                                      const uint32_t* flags, uint32_t n, float tau) {
  float headroom[ARLE_MAX_BANDS];
  float m = 1.0f;
  uint32_t k = 0;
  for (uint32_t b = 0; b < n; ++b) {
    // Headroom here is how far the slow excitation stands above the upper threshold, in halved
    // units; larger means more gain reduction to come.
    headroom[b] = slow[b] * 0.5f - upper[b];
    if (flagged(flags, b)) continue;
    m = std::min(m, headroom[b]);
    ++k;
  }
  float sum = 0.0f;
  bool any = false;
  for (uint32_t b = 0; b < n; ++b) {
    if (flagged(flags, b) || !(headroom[b] - m > kTimbreExcess)) continue;
    sum += (headroom[b] - m) * 0.03125f;
    any = true;
  }
  // This exit also covers the case where all bands are flagged, in which k is 0 and the division
  // below would fail.
  if (!any) return;
  // The goal is the smallest overshoot plus a share of the mean excess over it. For two bands at
  // 0.01 and 0.05, the mean excess is 0.02 and the goal about 0.0187.
  const float target = m + sum * (1.0f / static_cast<float>(k)) * 32.0f * kTimbreShare;
  for (uint32_t b = 0; b < n; ++b) {
    if (flagged(flags, b)) continue;
    // Thresholds are only ever lowered. In that example the first band drops by about 0.0087 to
    // share the reduction, while the second, already above the goal, keeps its threshold.
    const float u = std::min(upper[b], upper[b] + headroom[b] - target);
    // The lower threshold moves along with the upper one and stays at least a knee width beneath
    // it.
    const float l = std::min(lower[b] + (u - upper[b]), u - kKneeWidth);
    // tau is the strength of the constraint: 0 leaves the thresholds alone and 1 applies it in
    // full.
    upper[b] = tau * u + (1.0f - tau) * upper[b];
    lower[b] = tau * l + (1.0f - tau) * lower[b];
  }
}

void VEK_CPDP_PVT_arle_compressor_init(arle_group_state* g) { g->broadband = 0.0f; }

float VEK_CPDP_PVT_arle_knee_gain(float x, float upper, float lower) {
  if (x <= lower) return 0.0f;
  // Beyond the knee the output is held at the upper threshold. The curve meets the knee without a
  // step: with lower 0.1 and upper 0.2, both formulas give -0.1 at x = 0.3, and the knee gives
  // -0.025 at x = 0.2.
  if (x >= 2.0f * upper - lower) return upper - x;
  const float d = x - lower;
  return d * d / (4.0f * (lower - upper));
}

void VEK_CPDP_PVT_arle_compressor_gains_update(arle_group_state* g, const arle_tuning* tuning, const float* x,
                                               const float* upper, const float* lower, const uint32_t* flags,
                                               uint32_t n, float amount, float* gains) {
  const float* k = tuning->compressor;
  float sum = 0.0f;
  uint32_t unflagged = 0;
  for (uint32_t b = 0; b < n; ++b) {
    gains[b] = VEK_CPDP_PVT_arle_knee_gain(x[b], upper[b], lower[b]);
    if (flagged(flags, b)) continue;
    sum += gains[b] * 0.03125f;
    ++unflagged;
  }
  // The old broadband gain is kept because x was computed with it. Each band's total must add the
  // same value at the end, not the one updated here.
  const float old = g->broadband;
  if (unflagged == 0) {
    g->broadband = 0.0f;
  } else {
    const float mean = sum * (1.0f / static_cast<float>(unflagged)) * 32.0f * amount;
    // A mean below the old gain asks for more reduction and uses k[2] and k[3]; otherwise the gain
    // recovers with k[0] and k[1].
    g->broadband = old > mean ? k[3] * mean + k[2] * old : k[1] * mean + k[0] * old;
  }
  for (uint32_t b = 0; b < n; ++b) gains[b] += old;
}

void VEK_CPDP_PVT_arle_gain_smooth_init(arle_group_state* g) {
  std::fill(g->smoothed, g->smoothed + ARLE_MAX_BANDS, kInitialSmoothedGain);
}

void VEK_CPDP_PVT_arle_smooth_gains_across_time(arle_group_state* g, const arle_tuning* tuning, const float* gains,
                                                const uint32_t* rising, uint32_t n) {
  const float a = tuning->gain_smoothing[0], c = tuning->gain_smoothing[1];
  for (uint32_t b = 0; b < n; ++b) {
    float& p = g->smoothed[b];
    // Only a gain that moves the same way as its excitation is smoothed. A gain drop in a rising
    // band, which is needed to catch the louder signal, applies at once.
    const bool smooth = rising[b] == 0 ? gains[b] < p : gains[b] >= p;
    p = smooth ? a * p + c * gains[b] : gains[b];
  }
}

void VEK_CPDP_PVT_arle_smooth_gains_across_frequency(arle_group_state* g, const uint32_t* flags, uint32_t n) {
  const float* p = g->smoothed;
  for (uint32_t b = 0; b < n; ++b) {
    // A missing neighbour at either end counts as flagged, so its weight goes to the band itself
    // instead of to a zero gain.
    const uint32_t before = b == 0 || flagged(flags, b - 1) ? 1u : 0u;
    const uint32_t after = b + 1 >= n || flagged(flags, b + 1) ? 1u : 0u;
    const float* w = kSpread[4 * before + 2 * (flagged(flags, b) ? 1u : 0u) + after];
    const float left = b == 0 ? 0.0f : p[b - 1];
    const float right = b + 1 >= n ? 0.0f : p[b + 1];
    // The minimum lets neighbours deepen a reduction but never weaken it. For smoothed gains of 0,
    // -0.03, 0 in inner unflagged bands, the middle stays at -0.03 and its neighbours fall to
    // about -0.01; doubling then leaves the halved scale. Reading smoothed and writing gains keeps
    // the pass independent of band order.
    g->gains[b] = 2.0f * std::min(p[b], w[0] * left + w[1] * p[b] + w[2] * right);
  }
}

void VEK_CPDP_PVT_arle_process(arle_state* s, const float* thresholds_a, const float* thresholds_b,
                               const uint32_t* band_flags, const float* in, vek_cpdp_partition_levels* levels,
                               vek_cpdp_partition_levels* gains, const vek_cpdp_partition_levels* detectors,
                               float limiter_feedback, float distortion_slope, uint32_t stress_count,
                               const float* stress, uint32_t instant, uint32_t sibilance_enable,
                               uint32_t sibilance_count, const float* const* sibilance_amounts,
                               int32_t* out_excitations, int32_t* const* out_gains, uint32_t* out_group_count) {
  const arle_tuning* t = s->tuning;
  const uint32_t n = band_count(s);

  // 1 and 2. The mode gate, the groups and the resets their changes call for.
  const bool tuned = s->mode == 1;
  const uint32_t sibilance_on = tuned && sibilance_enable != 0 ? 1u : 0u;
  const uint32_t* flags = tuned ? band_flags : nullptr;
  const bool per_band = tuned && thresholds_a != nullptr && thresholds_b != nullptr;
  const uint32_t channels = levels->channels;
  uint32_t groups = channels;
  // Separate groups need the tuned mode, room in the state, and a stress or sibilance list with
  // one entry per channel. Six channels with six stress values give six groups; six with two give
  // one.
  if (!tuned || groups > ARLE_MAX_GROUPS || (groups != stress_count && groups != sibilance_count)) groups = 1;
  if (groups == 0) groups = 1;
  const uint32_t tuned_flag = tuned ? 1u : 0u;
  if (tuned_flag != s->last_tuned && !tuned) VEK_CPDP_PVT_arle_distortion_init(&s->distortion, t, n);
  s->last_tuned = tuned_flag;
  if (sibilance_on != s->last_sibilance && sibilance_on == 0)
    VEK_CPDP_PVT_arle_sibilance_init(&s->sibilance, t->sibilance, n);
  s->last_sibilance = sibilance_on;
  // A changed layout makes the per-group history meaningless, so everything is reset before the
  // follower runs.
  if (channels != s->channels || groups != s->groups) {
    VEK_CPDP_PVT_arle_clear_state(s);
    s->channels = channels;
    s->groups = groups;
  }

  // 3. Excitation follower.
  uint32_t rising[ARLE_MAX_BANDS] = {};
  VEK_CPDP_PVT_arle_smoothed_excitations_calculation(&s->excitation, levels, in[ARLE_FOLLOWER_OFFSET], rising);

  // 4. The detectors of the tuned mode, on the previous block's gains.
  const bool stressed = stress != nullptr && stress_count != 0;
  const bool sibilance_sets = sibilance_amounts != nullptr && sibilance_count != 0;
  float sibilance = 0.0f;
  if (tuned && detectors != nullptr) {
    if (sibilance_on != 0) VEK_CPDP_PVT_arle_sibilance_calculation(&s->sibilance, detectors, &sibilance);
    if (stressed) {
      const float* previous[ARLE_MAX_GROUPS];
      // These point at the gains of the last block, so the detector has to run before the group
      // loop overwrites them.
      for (uint32_t g = 0; g < ARLE_MAX_GROUPS; ++g) previous[g] = s->group[g].gains;
      VEK_CPDP_PVT_arle_distortion_masking_calculation(distortion_slope, s->inv_n, s->ratio_3200, s->ratio_500,
                                                       &s->distortion, instant, s->band_ratios, detectors, previous,
                                                       groups);
    }
  }
  const float* mask = VEK_CPDP_PVT_arle_distortion_get_band_masking_factor(&s->distortion);

  float excitation[ARLE_MAX_BANDS] = {};
  for (uint32_t g = 0; g < groups; ++g) {
    arle_group_state& grp = s->group[g];
    // a. Threshold adaptation.
    VEK_CPDP_PVT_arle_compressor_threshold_calculation(&grp, t, limiter_feedback);

    // b. Band thresholds, halved.
    const float u0 = grp.threshold * 0.5f - std::max(in[ARLE_THRESHOLD_DOWN], 0.0f) * 0.5f;
    float upper[ARLE_MAX_BANDS], lower[ARLE_MAX_BANDS];
    const float amount = stressed ? group_entry(stress, stress_count, groups, g) : 0.0f;
    const float* sib = sibilance_sets ? group_entry(sibilance_amounts, sibilance_count, groups, g) : nullptr;
    for (uint32_t b = 0; b < n; ++b) {
      upper[b] = u0;
      lower[b] = u0 - kKneeWidth;
      if (!per_band) continue;
      const bool sibilant = sib != nullptr && b >= kSibilanceFirstBand && b < kSibilanceFirstBand + kSibilanceBands;
      const float q = sibilant ? sib[b - kSibilanceFirstBand] * 0.5f * sibilance : 0.0f;
      // The stress term is 0 at a mask of 1 and falls to minus half the amount at 0: amount 0.04
      // with mask 0.25 gives -0.015. The lower of the stress and sibilance terms is used, so the
      // two do not add up.
      const float v = in[ARLE_THRESHOLD_UP] * 0.5f - in[ARLE_THRESHOLD_DOWN] * 0.5f +
                      std::min(mask[b] * amount * 0.5f - amount * 0.5f, q);
      const float u = v + thresholds_b[b] * 0.5f;
      // A band's own threshold can only tighten the adaptive one. In a band where it is not lower,
      // the common pair stays in force.
      if (u >= u0) continue;
      upper[b] = u;
      lower[b] = std::min(u - kKneeWidth, v + thresholds_a[b] * 0.5f);
    }

    // c. Timbre constraint.
    VEK_CPDP_PVT_arle_constrain_compressor_threshold(upper, lower, s->excitation.slow, flags, n,
                                                     tuned ? in[ARLE_TIMBRE] : 1.0f);

    // d and e. Knee gains with the old broadband gain, and its update.
    float x[ARLE_MAX_BANDS], band_gains[ARLE_MAX_BANDS];
    for (uint32_t b = 0; b < n; ++b) {
      x[b] = in[ARLE_COMPRESSOR_OFFSET] * 0.5f + grp.broadband + s->excitation.fast[b] * 0.5f;
      // Taking the broadband gain out again makes the read-out the same for every group, which is
      // why one array filled inside the loop is enough.
      excitation[b] = x[b] - grp.broadband;
    }
    VEK_CPDP_PVT_arle_compressor_gains_update(&grp, t, x, upper, lower, flags, n, in[ARLE_TIMBRE], band_gains);

    // f and g. Smoothing over time and over frequency.
    VEK_CPDP_PVT_arle_smooth_gains_across_time(&grp, t, band_gains, rising, n);
    VEK_CPDP_PVT_arle_smooth_gains_across_frequency(&grp, flags, n);
  }

  // 6. Output.
  for (uint32_t c = 0; c < channels; ++c) {
    // With one group all channels share its gains; otherwise there is one group per channel, so c
    // is a valid group index.
    const float* add = s->group[groups == 1 ? 0 : c].gains;
    for (uint32_t b = 0; b < n; ++b) {
      levels->rows[c][b] += add[b];
      gains->rows[c][b] += add[b];
    }
  }
  if (out_gains != nullptr) {
    for (uint32_t g = 0; g < groups; ++g)
      if (out_gains[g] != nullptr)
        for (uint32_t b = 0; b < n; ++b) publish(out_gains[g][b], steps(s->group[g].gains[b], 2080.0f));
  }
  if (out_group_count != nullptr) publish(*out_group_count, groups);
  // The excitations are still halved, so the factor is twice the 2080 used for the gains and both
  // read-outs come out in 1/16 dB steps.
  if (out_excitations != nullptr)
    for (uint32_t b = 0; b < n; ++b) publish(out_excitations[b], steps(excitation[b], 4160.0f));
}

}  // extern "C"
