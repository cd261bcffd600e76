// The regulator's two detectors of its tuned mode: the sibilance detector,
// which recognises sibilant onsets by their rise and spectral shape in the
// upper bands, and the speaker-distortion masking, which estimates per band
// how far the programme masks the speaker's distortion.
#include <algorithm>
#include <cmath>

#include "vek/arle.h"
#include "vek/level_math.h"

namespace {

// Sibilance thresholds, norm_log.
constexpr float kTiltFloor = -0.23076923f;
constexpr float kHighFloor = -0.53846157f;  // -70 dB
// One unit spans 130 dB, as -70 / -0.53846157 shows, so this is a rise of 15 dB, kOnsetLow is 3 dB
// and kBroadRise 20 dB.
constexpr float kOnsetMean = 0.115384616f;
constexpr float kOnsetLow = 0.023076924f;
constexpr float kBroadRise = 0.15384616f;
constexpr float kThresholdA = -0.06153846f;
constexpr float kThresholdB = -0.03846154f;
constexpr float kThresholdSet = -0.0038461538f;
constexpr float kTiltLow = -0.06153846f;
constexpr float kTiltHigh = -0.03846154f;
constexpr float kTiltDeep = -0.08461539f;
constexpr float kTiltSmoothDeep = -0.15384616f;
constexpr float kTiltJump = 0.03846154f;
constexpr float kTiltCap = -0.115384616f;
constexpr float kDetectRise = 0.023076924f;
constexpr float kDetectTilt = -0.092307694f;
constexpr float kDetectSpread = 0.15384616f;

// Distortion masking constants, norm_log.
constexpr float kMaskStart = 0.15384616f;
constexpr float kMaskAudible = 0.03846154f;
constexpr float kQuietTop = -0.46153846f;
constexpr float kMaskCap = 0.3f;
// 160 * 0.00625 = 1, so clamping the sum to kMaskRange keeps the target between 0 and 1; change
// the two together.
constexpr float kMaskGain = 160.0f;
constexpr float kMaskRange = 0.00625f;
constexpr float kCentroidWeight = 0.3f;
constexpr float kMinRegulation = 0.01923077f;
constexpr uint32_t kLowBands = 14;

float band_max(const vek_cpdp_partition_levels* levels, uint32_t b) {
  float e = -1.0f;
  for (uint32_t c = 0; c < levels->channels; ++c) e = std::max(e, levels->rows[c][b]);
  return e;
}

// The distortion set as one array of words t[0..12].
struct DistortionSet {
  const arle_tuning* t;
  // k must not be 5: the first array ends at 4 and the tail starts at 6. The hold count has its
  // own accessor because it is an integer.
  float operator[](int k) const { return k < 5 ? t->distortion[k] : t->distortion_tail[k - 6]; }
  uint32_t hold() const { return t->distortion_hold; }
};

// One follower step of the band followers' law, on halved levels.
float rise_step(float x, const DistortionSet& t) {
  if (x < 0.0f) return t[6];
  // Above t[9] the follower lands in one step at the target plus 2 * t[10], whatever the distance,
  // because x cancels in follow. Below it the step grows with the square of the distance, and x =
  // 0 leaves the follower still.
  if (x > t[9]) return x + t[10];
  return (4.0f * x) * (4.0f * x) * t[8];
}

float follow(float f, float target, const DistortionSet& t, bool proportional_release) {
  const float x = target * 0.5f - f * 0.5f;
  const float step = x < 0.0f && proportional_release ? std::max(t[6], x * t[7]) : rise_step(x, t);
  return 2.0f * (f * 0.5f + step);
}

// No sibilance shape: too quiet, a wrong slope above or below, or not a
// straight line over bands 8 to 18.
bool no_sibilance_shape(const float* c) {
  float mean = 0.0f;
  for (int k = 10; k <= 18; ++k) mean += c[k];
  if (mean / 9.0f <= -0.5385f) return true;
  // The weights less their mean are -0.3, -0.1, 0.1 and 0.3, so up is the least-squares slope: a
  // rise of 0.02 per band gives 0.02, a flat spectrum 0. low does the same for bands 10 to 14.
  const float up = 3.0f * c[15] + 3.2f * c[16] + 3.4f * c[17] + 3.6f * c[18] - 3.3f * (c[15] + c[16] + c[17] + c[18]);
  if (!(up > -0.0615f && up < 0.0385f)) return true;
  const float low = 1.0f * c[10] + 1.1f * c[11] + 1.2f * c[12] + 1.3f * c[13] + 1.4f * c[14] -
                    1.2f * (c[10] + c[11] + c[12] + c[13] + c[14]);
  if (!(low > -0.0385f && low < 0.0385f)) return true;
  float mu = 0.0f, sigma = 0.0f, square = 0.0f;
  // 1210 is 11 * 110, with 110 the sum of (k - 13)^2 over the eleven bands, and 4.110961 is 143 /
  // sqrt(1210). So sigma^2 is the variance a straight line explains, and the return tests what is
  // left, about 5.5 dB rms at the limit.
  const float inv_root = 1.0f / std::sqrt(1210.0f);
  for (int k = 8; k <= 18; ++k) {
    mu += c[k];
    sigma += static_cast<float>(k) * inv_root * c[k];
    square += c[k] * c[k];
  }
  mu /= 11.0f;
  sigma -= 4.110961f * mu;
  return square / 11.0f - mu * mu - sigma * sigma >= 0.0018f;
}

}  // namespace

extern "C" {

void VEK_CPDP_PVT_arle_sibilance_init(arle_sibilance_state* s, const float* set, uint32_t n) {
  s->set = set;
  s->n = n;
  s->high = -1.0f;
  s->onset = 0;
  // Starting at 0.0 instead of the floor keeps the rise of the first two blocks at or below zero
  // for levels up to 0, so start-up cannot pass for an onset.
  std::fill(s->current, s->current + ARLE_MAX_BANDS, 0.0f);
  std::fill(s->previous, s->previous + ARLE_MAX_BANDS, 0.0f);
  s->threshold_a = kThresholdA;
  s->threshold_b = kThresholdB;
  s->tilt_state = 0;
  s->tilt_minimum = kTiltLow;
  s->tilt = kTiltLow;
  s->value = 0.0f;
}

void VEK_CPDP_PVT_arle_sibilance_calculation(arle_sibilance_state* s, const vek_cpdp_partition_levels* levels,
                                             float* out_value) {
  const float* k = s->set;
  // 1. Rise over two blocks, and the high and the whole power sums.
  float diff[ARLE_MAX_BANDS] = {};
  float high = -1.0f, all = -1.0f;
  for (uint32_t b = 0; b < s->n; ++b) {
    const float e = band_max(levels, b);
    diff[b] = e - s->previous[b];
    s->previous[b] = s->current[b];
    s->current[b] = e;
    if (b >= 12 && b <= 17) high = VEK_CPDP_PVT_power_log_add(high, e);
    all = VEK_CPDP_PVT_power_log_add(all, e);
  }
  // 2. Spectral tilt, mean and least rise of bands 10 to 17.
  const float tilt = high >= kHighFloor ? high - all : kTiltFloor;
  float mean = 0.0f, low = diff[10];
  for (int b = 10; b <= 17; ++b) {
    mean += diff[b] * 0.125f;
    low = std::min(low, diff[b]);
  }
  // 3 and 4. The onset decision, and the shape test where it is open.
  const uint32_t previous_flag = s->onset;
  bool shape = false;
  if (mean > kOnsetMean && low > kOnsetLow) {
    const float low_rise = *std::max_element(diff, diff + 6);
    // A rise confined to the sibilant bands clears the flag with no shape test. A mean above 20 dB
    // fails both here and in the else-if below, so it reaches the shape test whatever the other
    // bands do.
    const bool confined = low_rise <= kBroadRise && (diff[8] + diff[9]) * 0.5f <= kOnsetMean && mean <= kBroadRise &&
                          diff[18] <= kOnsetMean;
    if (confined)
      s->onset = 0;
    else
      shape = true;
  } else if (mean <= kBroadRise) {
    s->onset = 0;
  } else {
    shape = true;
  }
  bool thresholds_set = false;
  if (shape) {
    if (no_sibilance_shape(s->current)) {
      s->onset = 1;
    } else {
      s->onset = 0;
      // Right after a flagged block the thresholds are left to relax. Otherwise both go to -0.5
      // dB, so step 8 needs nearly the whole power in bands 12 to 17 until they have drifted back.
      if (previous_flag != 1) {
        s->threshold_a = s->threshold_b = kThresholdSet;
        thresholds_set = true;
      }
    }
  }
  // 5. Thresholds relax.
  if (!thresholds_set) {
    s->threshold_a = k[2] * s->threshold_a + k[3] * kThresholdA;
    s->threshold_b = k[2] * s->threshold_b + k[3] * kThresholdB;
  }
  // 6. Tilt tracking.
  bool tilt_jumped = false;
  if (s->tilt_state == 1) {
    if (tilt < kTiltLow) {
      s->tilt_state = 0;
      s->tilt_minimum = tilt;
    }
  } else if (s->tilt_state == 0) {
    if (tilt > kTiltHigh) {
      s->tilt_state = 1;
      if (s->tilt_minimum < kTiltDeep && s->tilt < kTiltSmoothDeep && s->tilt_minimum - s->tilt > kTiltJump) {
        // Pulls a lagging smoothed tilt up at once: with tilt_minimum -0.15 and s->tilt -0.2 the
        // gap of 0.05 exceeds kTiltJump, and s->tilt becomes -0.15. The cap keeps it below
        // kDetectTilt, so step 8 can still detect.
        s->tilt = std::min(s->tilt_minimum, kTiltCap);
        tilt_jumped = true;
      }
    } else if (tilt < s->tilt_minimum) {
      s->tilt_minimum = tilt;
    }
  } else {
    s->tilt_state = 0;
  }
  // 7. Smoothed tilt and high level.
  const bool steep = tilt < kTiltLow;
  // A tilt at or above -8 dB is not followed; the reference drifts towards -8 dB instead. That
  // lies above kDetectTilt, so a long bright stretch ends its own detection.
  if (!tilt_jumped) s->tilt = steep ? k[0] * s->tilt + k[1] * tilt : k[2] * s->tilt + k[3] * kTiltLow;
  s->high = steep ? k[0] * s->high + k[1] * high : k[2] * s->high + k[3] * high;
  // 8. Detection.
  const float threshold = tilt - s->tilt > kDetectSpread ? s->threshold_a : s->threshold_b;
  // With tilt -0.05 and s->tilt -0.22 the spread of 0.17 selects threshold_a, at rest -0.0615, and
  // the tilt passes; with s->tilt -0.15 it selects threshold_b, at rest -0.0385, and fails.
  const float v = high - s->high > kDetectRise && s->tilt < kDetectTilt && tilt > threshold ? 1.0f : 0.0f;
  s->value = v > s->value ? v : k[4] * s->value + k[5] * v;
  *out_value = s->value;
}

void VEK_CPDP_PVT_arle_distortion_init(arle_distortion_state* s, const arle_tuning* set, uint32_t n) {
  s->set = set;
  s->n = n;
  s->hold_a = s->hold_b = 0;
  std::fill(s->rising, s->rising + ARLE_MAX_BANDS, 0u);
  std::fill(s->follower, s->follower + ARLE_MAX_BANDS, -1.0f);
  s->low = s->high = -1.0f;
  s->centroid = 0.0f;
  s->masking = 0.0f;
  std::fill(s->factors, s->factors + ARLE_MAX_BANDS, 0.0f);
}

void VEK_CPDP_PVT_arle_distortion_masking_calculation(float slope, float inv_n, float r3200, float r500,
                                                      arle_distortion_state* s, uint32_t instant,
                                                      const float* band_ratios,
                                                      const vek_cpdp_partition_levels* levels,
                                                      const float* const* gains, uint32_t groups) {
  const DistortionSet t{s->set};
  const uint32_t n = s->n;
  const float* w = s->set->distortion_weights;
  // 1. Band followers, the low and the high power sums.
  float lo = -1.0f, hi = -1.0f;
  for (uint32_t b = 0; b < n; ++b) {
    const float e = band_max(levels, b);
    if (instant != 0) {
      s->follower[b] = e;
      s->rising[b] = 0;
    } else {
      s->follower[b] = follow(s->follower[b], e, t, false);
      // Set where the follower still lags the level; step 7 lets just these bands jump.
      s->rising[b] = s->follower[b] < e ? 1u : 0u;
    }
    if (b < kLowBands)
      lo = VEK_CPDP_PVT_power_log_add(lo, e);
    else
      hi = VEK_CPDP_PVT_power_log_add(hi, e);
  }
  // 2. Followers of the two sums.
  s->high = follow(s->high, hi, t, true);
  s->low = follow(s->low, lo, t, false);
  // 3. The deepest regulation in bands 3 to 10 of the previous block.
  float regulation = 0.0f;
  for (uint32_t g = 0; g < groups; ++g)
    for (uint32_t b = 3; b <= 10 && b < n; ++b) regulation = std::min(regulation, gains[g][b]);
  // 4. Target: how far the programme masks the distortion.
  const uint32_t m = std::min(n, 19u);
  float target;
  if (m < 3) {
    target = std::min(s->masking, kMaskCap);
  } else {
    float acc = -1.0f;
    // Primed so that the first pass starts from y = -1, where the band's own term wins.
    float y = slope * 0.5f - 1.0f;
    for (uint32_t b = 2; b < m; ++b) {
      const float half = s->follower[b] * 0.5f;
      y = std::max(y - slope * 0.5f, half - kMaskStart);
      // A band's own term lies 0.115 below this limit, so what counts is masking spread up from
      // lower bands, falling by slope / 2 per band. With slope 0.02, halved levels -0.1 then -0.4
      // and weight 0.1, y is -0.264 against -0.438, acc grows by 0.0044 and the target drops from
      // 1 to 0.30.
      if (y >= half - kMaskAudible) acc += (y - (half - kMaskAudible)) * w[b] * 0.25f;
    }
    if (s->follower[m - 1] < kQuietTop)
      target = std::min(s->masking, kMaskCap);
    else
      target = 1.0f - kMaskGain * std::min(std::max(acc + 1.0f, 0.0f), kMaskRange);
  }
  // 5. Spectral centroid and its smoothed value.
  float weight = 0.0f;
  for (uint32_t b = 0; b < n; ++b) weight += (s->follower[b] + 1.0f) * inv_n;
  float c = 0.0f;
  // Near silence weight would be a tiny divisor, so c stays 0 and the smoothed centroid restarts.
  if (weight < kCentroidWeight) {
    s->centroid = 0.0f;
  } else {
    for (uint32_t b = 0; b < n; ++b) c += (s->follower[b] + 1.0f) * band_ratios[b];
    c /= weight;
    s->centroid = s->centroid < c ? t[1] * c + t[0] * s->centroid : t[3] * c + t[2] * s->centroid;
  }
  // 6. Masking value with its two holds.
  const float previous = s->masking;
  float& mv = s->masking;
  if (mv < target) {
    const float g = std::max(-regulation, kMinRegulation);
    // The upper bands must outrun the lower ones by more than the regulation already applied, at
    // least 2.5 dB. With regulation -0.05, excesses of 0.08 and 0.02 pass, since 0.08 > 0.07.
    if (hi - s->high > lo - s->low + g) {
      s->hold_a = t.hold();
      mv = target;
    } else {
      if (hi - s->high > lo - s->low + kMinRegulation && c > r3200 && c - s->centroid > r500) s->hold_b = t.hold();
      const float a = s->hold_b != 0 ? t[4] : 0.0f;
      // a moves weight from the old value to the target, so the sum of the two factors is
      // unchanged.
      mv = (t[0] - a) * mv + (t[1] + a) * target;
    }
  } else {
    mv = t[2] * mv + t[3] * target;
  }
  if (s->hold_b != 0) --s->hold_b;
  // Step 7 reads hold_a after this decrement, while hold_b was used before its own: a hold of 4
  // gives four blocks of faster rise, but by itself three of jumping factors, the current one
  // included.
  if (s->hold_a != 0) --s->hold_a;
  // Undoes this block's change of the masking value; the centroid and the holds have still moved
  // on.
  if (instant != 0) mv = std::min(previous, kMaskCap);
  // 7. Band factors: rising bands jump to M while the hold or a high
  // centroid lasts.
  const bool jump = c > r3200 || s->hold_a != 0;
  for (uint32_t b = 0; b < n; ++b) {
    float& p = s->factors[b];
    // The test mv >= p keeps a jump from lowering a factor; falls take the smoothed path.
    p = jump && s->rising[b] != 0 && mv >= p ? mv : t[0] * p + t[1] * mv;
  }
}

const float* VEK_CPDP_PVT_arle_distortion_get_band_masking_factor(const arle_distortion_state* s) {
  // Points into the state, so the next calculation changes the values in place.
  return s->factors;
}

}  // extern "C"
