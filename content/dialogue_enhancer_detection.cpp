// The dialogue enhancer's analysis: power smoothing, spectral flux, the noise
// floor by level statistics or by minimum statistics steered by the speech
// confidence, speech thresholds and levels, the hysteresis detectors and the
// hiss measure. Every level is norm_log (1.0 = 130 dB).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "dialogue_enhancer_state.h"
#include "vek/level_math.h"

namespace vek::content::de {

// Turns per-block partition levels into thresholds, noise floors and scores that tell speech from
// background. Smoothing keeps a clamped and a smoothed row per channel; the noise stage tracks a
// floor under a level row, and the speech stage sets thresholds above that floor and follows the
// levels exceeding them. Flux, hiss and the on/off detectors condense rows or confidences into
// single values. Each init must run before its stage sees a block, because the clear functions
// reset running values but leave the rate-dependent constants alone.
uint32_t rate_index(uint32_t sample_rate) { return sample_rate == 44100 ? 1u : (sample_rate == 32000 ? 2u : 0u); }
uint32_t partitions_of(uint32_t sample_rate) { return sample_rate == 32000 ? 19u : 20u; }
// Runs in the opposite order to rate_index: 48 kHz is 2 here and 0 there. Mixing up the two goes
// unnoticed at 44.1 kHz, which is 1 in both, but picks the wrong constants at the other rates.
uint32_t pow_rate_index(uint32_t sample_rate) {
  return sample_rate == 32000 ? VEK_CPDP_PVT_DE_POW_RATE_32K
                              : (sample_rate == 44100 ? VEK_CPDP_PVT_DE_POW_RATE_44K : VEK_CPDP_PVT_DE_POW_RATE_48K);
}

}  // namespace vek::content::de

namespace {

using namespace vek::content::de;

constexpr float kFloor120 = -0.9230769f;  // -120 dB
constexpr float kFloor90 = -0.6923077f;   // -90 dB

// Power smoothing rows {a, b, c} by the enhancer's rate index.
const float kRise[3][3] = {{0.608581543f, 0.0f, 0.400000006f},
                           {0.667506933f, -0.109164596f, 0.36886549f},
                           {0.936746776f, -0.715366423f, 0.252982199f}};
// Weights for the new level: at 48 kHz a rise gets 0.4 for small steps and 0.99 for large ones, a
// fall only 0.05 to 0.35, so the smoothed level follows onsets quickly and decays slowly.
const float kFall[3][3] = {{0.309448242f, 0.0f, 0.0500000007f},
                           {0.300527424f, -0.0436568335f, 0.038363032f},
                           {0.23892574f, -0.145227388f, 0.0111803403f}};
// Window lengths in blocks shrink with the sample rate (18 * 32 / 48 = 12). The history arrays are
// sized for the 48 kHz entries, so a longer window also needs larger maxima in the header.
const uint32_t kFluxWindow[3] = {18, 16, 12};
const uint32_t kLevelWindow[3] = {50, 45, 33};
const uint32_t kDeviationWindow[3] = {4, 3, 2};
// Close to 1 / (kLevelWindow - 1), for example 1/49 for 50 blocks, so the two tables must change
// together.
const float kDeviationScale[3] = {0.0204162598f, 0.0227355957f, 0.03125f};
// By the power-rate index (32 kHz 0, 44.1 kHz 1, 48 kHz 2).
const float kRiseConstant[3] = {0.481295437f, 0.484300375f, 0.484947711f};
const float kRiseSlope[3] = {0.947998047f, 0.689331055f, 0.633605957f};

const float kSpeechAttack[3] = {0.98f, 0.978250682f, 0.970150471f};
const float kSpeechRelease[3] = {0.994f, 0.993471086f, 0.991013527f};


// 1.0 stands for "no minimum yet": it lies far above ordinary levels, so the first block's level
// replaces it.
void reset_min_stats(de_min_stats* m) {
  std::fill(std::begin(m->current_minimum), std::end(m->current_minimum), 1.0f);
  for (auto& row : m->sub_minima) std::fill(std::begin(row), std::end(row), 1.0f);
  m->frame_counter = 0;
  m->sub_window = 0;
  m->frames_seen = 0;
}

// One hysteresis detector on v in [0, 1].
void detect(de_hysteresis& d, float v) {
  // The tracker follows how far v strays from the end that matches the current state, 0 when off
  // and 1 when on. Switching on at v = 0.7 leaves tracker 0.3, hence threshold 0.65, and the next
  // block switches off only if v is 0.35 or less.
  const float theta = std::min(1.0f - d.tracker, 0.65f);
  if (d.on != 0) {
    if (1.0f - v >= theta) {
      d.on = 0;
      d.tracker = v;
    } else {
      // While v stays undecided the tracker drifts to 0.5, the fixed point of 0.95 x + 0.025. That
      // lowers the threshold towards 0.5, so a lasting value just past the middle flips the state
      // in the end.
      d.tracker = 0.95f * std::min(d.tracker, 1.0f - v) + 0.025f;
    }
  } else if (v < theta) {
    d.tracker = 0.95f * std::min(d.tracker, v) + 0.025f;
  } else {
    d.on = 1;
    d.tracker = 1.0f - v;
  }
}

}  // namespace

extern "C" {

// Minimum statistics: sub-window length U and alpha0 by the enhancer's rate
// index; V sub-windows.
const uint32_t VEK_CPDP_PVT_A_DE_MCRA_WIN_DEPTH01[3] = {30, 28, 20};
const float VEK_CPDP_PVT_A_DE_MCRA_ALPHA0[3] = {0.9f, 0.895959318f, 0.853815019f};

void VEK_CPDP_PVT_de_pow_smooth_init(de_pow_smooth_state* s, uint32_t sample_rate) {
  s->rate_index = rate_index(sample_rate);
  VEK_CPDP_PVT_de_pow_smooth_clear(s);
}

void VEK_CPDP_PVT_de_pow_smooth_clear(de_pow_smooth_state* s) {
  // Zero means 0 dB here, so after a clear the smoothed level comes down from the top with the
  // slower fall weights.
  std::memset(s->smoothed, 0, sizeof s->smoothed);
  std::memset(s->latest, 0, sizeof s->latest);
}

void VEK_CPDP_PVT_de_pow_smooth_process(const float* const* levels, de_pow_smooth_state* s, uint32_t channels,
                                        float offset) {
  const float* rise = kRise[s->rate_index];
  const float* fall = kFall[s->rate_index];
  for (uint32_t c = 0; c < std::min(channels, kLevelChannels); ++c)
    for (uint32_t b = 0; b < kRow; ++b) {
      const float in = levels[c][b] + offset;
      // A non-finite level enters as the floor, so that nothing downstream
      // keeps it.
      const float x = std::isfinite(in) ? std::max(in, kFloor120) : kFloor120;
      s->latest[c][b] = x;
      const float d = x - s->smoothed[c][b];
      const float ad = std::fabs(d);
      // Zero up to a 2 dB change, then a ramp that meets its limit of 0.246 at 10 dB without a
      // jump. A 6 dB change gives 0.123.
      const float t = ad > 0.07692308f ? 0.24615385f : (ad >= 0.015384615f ? (ad - 0.015384615f) * 4.0f : 0.0f);
      const float* row = d >= 0.0f ? rise : fall;
      // At 48 kHz a 6 dB rise weighs the new level by about 0.55, a 6 dB fall by about 0.125.
      const float w = row[0] * ((4.0f * t) * (4.0f * t)) + row[1] * t + row[2];
      s->smoothed[c][b] = w * x + (1.0f - w) * s->smoothed[c][b];
    }
}

void VEK_CPDP_PVT_de_flux_state_init(de_flux_state* s, uint32_t sample_rate) {
  const uint32_t length = kFluxWindow[rate_index(sample_rate)];
  for (de_flux_channel& ch : s->channel) {
    // Sum and delay share one length, so the delayed sum covers the blocks just before the current
    // window and the two do not overlap.
    VEK_CPDP_PVT_zyl_shift_ex_avg_filter_init(&ch.window_sum, length, ch.window_sum_memory);
    VEK_CPDP_PVT_zyl_ex_delay_init(&ch.delay, length, ch.delay_memory);
    VEK_CPDP_PVT_zyl_scalar_avg_filter_init(&ch.average, 4 * length, ch.average_history);
    ch.flux = 0.0f;
  }
}

void VEK_CPDP_PVT_de_flux_state_clear(de_flux_state* s) {
  for (de_flux_channel& ch : s->channel) {
    VEK_CPDP_PVT_zyl_shift_ex_avg_filter_clear(&ch.window_sum);
    VEK_CPDP_PVT_zyl_ex_delay_clear(&ch.delay);
    ch.delay.position = 0;  // as after init
    VEK_CPDP_PVT_zyl_scalar_avg_filter_clear(&ch.average);
    ch.flux = 0.0f;
  }
}

void VEK_CPDP_PVT_de_flux_process(de_flux_state* s, uint32_t channels, const vek_de_row* power, const uint32_t* tags,
                                  float* flux) {
  for (uint32_t c = 0; c < std::min(channels, kDetectChannels); ++c) {
    de_flux_channel& ch = s->channel[c];
    float now[kRow], before[kRow];
    VEK_CPDP_PVT_zyl_shift_ex_avg_filter_run(&ch.window_sum, now, power[c]);
    VEK_CPDP_PVT_zyl_ex_delay_run(&ch.delay, before, now, tags[c]);
    double cross = 0.0, energy = 0.0;
    for (uint32_t b = 0; b < kRow; ++b) {
      // Products are taken in double because squares of very large or very small float powers
      // would overflow or vanish in float.
      cross += static_cast<double>(now[b]) * static_cast<double>(before[b]);
      energy += static_cast<double>(before[b]) * static_cast<double>(before[b]) + static_cast<double>(now[b]) * static_cast<double>(now[b]);
    }
    // Two silent windows are alike: r = 0.5, as for equal windows.
    const float r = energy > 0.0 ? static_cast<float>(cross / energy) : 0.5f;
    // 1 - 2r equals the squared difference of the two windows over their summed energy: 0 for
    // equal windows, 1 when they share no partition. A window at twice the earlier one gives r =
    // 2/5 and so 0.2.
    const float mean = VEK_CPDP_PVT_zyl_scalar_avg_filter_run(&ch.average, 1.0f - 2.0f * r);
    // The gain 0.04 / (1 - 0.99) = 4 maps the clipped mean, 0 to 0.5 less 0.25, onto a settled
    // flux between -1 and 1.
    ch.flux = 0.99f * ch.flux + 0.04f * (std::min(mean, 0.5f) - 0.25f);
    flux[c] = ch.flux;
  }
}

void VEK_CPDP_PVT_de_powmin_state_init(de_powmin_state* s, uint32_t sample_rate) {
  const uint32_t r = rate_index(sample_rate), p = pow_rate_index(sample_rate);
  for (de_powmin_filters& f : s->filters) {
    VEK_CPDP_PVT_zyl_ex_avg_filter_init(&f.level, kLevelWindow[r], f.level_history);
    VEK_CPDP_PVT_zyl_ex_avg_filter_init(&f.deviation, kDeviationWindow[r], f.deviation_history);
  }
  s->c0 = kRiseConstant[p];
  s->c1 = kRiseSlope[p];
  s->deviation_scale = kDeviationScale[r];
  s->params = {VEK_CPDP_PVT_A_DE_MCRA_ALPHA0[r], VEK_CPDP_PVT_A_DE_MCRA_WIN_DEPTH01[r], VEK_CPDP_PVT_DE_MCRA_WIN_DEPTH02};
  VEK_CPDP_PVT_de_powmin_state_clear(s);
}

void VEK_CPDP_PVT_de_powmin_state_clear(de_powmin_state* s) {
  for (de_powmin_filters& f : s->filters) {
    VEK_CPDP_PVT_zyl_ex_avg_filter_clear(&f.level);
    VEK_CPDP_PVT_zyl_ex_avg_filter_clear(&f.deviation);
  }
  std::memset(s->noise, 0, sizeof s->noise);
  for (de_min_stats& m : s->stats) reset_min_stats(&m);
  s->previous_confidence = nullptr;
}

// Yields half the sample standard deviation of each partition over the history: the 0.5 halves it
// and scale supplies the division. Only a sum over rows is formed, so their order in the history
// does not matter.
void VEK_CPDP_PVT_de_powmin_get_current_rms_err(float* deviation_out, const float* mean,
                                                const zyl_ex_avg_filter* filter, float scale, uint32_t,
                                                uint32_t partitions, uint32_t history_length) {
  float sum[kRow] = {};
  for (uint32_t k = 0; k < history_length; ++k) {
    const float* h = filter->history + static_cast<size_t>(k) * kRow;
    for (uint32_t b = 0; b < partitions; ++b) {
      const float d = (mean[b] - h[b]) * 0.5f;
      sum[b] += d * d;
    }
  }
  for (uint32_t b = 0; b < kRow; ++b) deviation_out[b] = b < partitions ? std::sqrt(scale * sum[b]) : 0.0f;
}

void VEK_CPDP_PVT_de_powmin_get_new_pow_min_mi_mcra(de_min_stats* m, const de_min_params* params,
                                                    uint32_t partitions, const float* latest, float* noise,
                                                    float confidence) {
  // Rounded up to a multiple of four, so 19 partitions update 20 entries; the roll-over at the end
  // handles only the real partitions.
  const uint32_t used = std::min((partitions + 3) & ~3u, kRow);
  const int32_t frames = static_cast<int32_t>(params->sub_length * params->sub_count);
  // Until all sub-windows have been filled once (30 * 4 = 120 blocks at 48 kHz) some minima still
  // hold 1.0, so the floor uses plain smoothing and ignores the confidence.
  const bool starting = m->frames_seen < frames;
  const float a0 = params->alpha0;
  const float steered = std::sqrt(0.5f * confidence + 0.5f);
  for (uint32_t b = 0; b < used; ++b) {
    const float x = latest[b];
    m->current_minimum[b] = std::min(m->current_minimum[b], x);
    const float* sub = m->sub_minima[b];
    const float lowest = std::min(std::min(sub[0], sub[1]), std::min(sub[2], sub[3]));
    const float mean = 0.25f * (sub[0] + sub[1] + sub[2] + sub[3]);
    // Averaging the mean and the lowest sub-minimum, plus 4 dB, makes up for a minimum lying below
    // the typical noise level. Unfilled entries of 1.0 push the result up, where the cap holds it
    // at 0 dB.
    const float estimate = std::min(0.5f * mean + 0.5f * lowest + 0.03076923f, 0.0f);
    if (starting) {
      noise[b] = std::max(a0 * noise[b] + (1.0f - a0) * estimate, kFloor90);
    } else {
      // Grows from 0 at or below the floor to 1 at 1 dB above it. It blends from following the
      // level itself to following the minimum estimate.
      const float k = std::clamp(x - noise[b], 0.0f, 0.0076923f) * 130.0f;
      const float y = (1.0f - k) * x + k * estimate;
      // Above the floor the confidence sets the speed: at 1 the old floor keeps weight 1 and is
      // frozen, at 0 it keeps about 0.71 and moves quickly to the estimate.
      const float w = (1.0f - k) * a0 + k * steered;
      noise[b] = std::max(w * noise[b] + (1.0f - w) * y, kFloor90);
    }
  }
  if (starting) ++m->frames_seen;
  if (++m->frame_counter >= static_cast<int32_t>(params->sub_length)) {
    m->frame_counter = 0;
    for (uint32_t b = 0; b < std::min(partitions, kRow); ++b) {
      // The closed sub-window overwrites the oldest one, so a rise in noise reaches the lowest
      // minimum only after the older sub-windows have been replaced.
      m->sub_minima[b][m->sub_window] = m->current_minimum[b];
      m->current_minimum[b] = 1.0f;
    }
    if (++m->sub_window >= static_cast<int32_t>(params->sub_count)) m->sub_window = 0;
  }
}

const vek_de_row* VEK_CPDP_PVT_de_powmin_process(de_powmin_state* s, uint32_t channels, uint32_t partitions,
                                                 const float* confidence, const vek_de_row* latest) {
  // A change of method starts the floor afresh.
  if ((confidence != nullptr) != (s->previous_confidence != nullptr)) VEK_CPDP_PVT_de_powmin_state_clear(s);
  // Must follow the clear, which nulls this pointer; otherwise the confidence method would look
  // newly chosen on each block and restart the floor.
  s->previous_confidence = confidence;
  partitions = std::min(partitions, kRow);
  for (uint32_t c = 0; c < std::min(channels, kDetectChannels); ++c) {
    float* noise = s->noise[c];
    const float* x = latest[c];
    if (confidence != nullptr) {
      VEK_CPDP_PVT_de_powmin_get_new_pow_min_mi_mcra(&s->stats[c], &s->params, partitions, x, noise, *confidence);
      continue;
    }
    de_powmin_filters& f = s->filters[c];
    // The level filter runs first because the deviation is measured against its mean and its
    // history.
    const float* mean = VEK_CPDP_PVT_zyl_ex_avg_filter_run(&f.level, x);
    float deviation[kRow];
    VEK_CPDP_PVT_de_powmin_get_current_rms_err(deviation, mean, &f.level, s->deviation_scale, 0, partitions,
                                               f.level.length);
    const float* spread = VEK_CPDP_PVT_zyl_ex_avg_filter_run(&f.deviation, deviation);
    for (uint32_t b = 0; b < kRow; ++b) {
      if (b >= partitions) {
        noise[b] = 0.0f;
        continue;
      }
      // Between about 0.99 and 1.0: a steadier level lets the floor rise
      // more slowly.
      const float alpha = 2.03125f * (s->c0 + s->c1 * std::clamp(spread[b], 0.0038461538f, 0.011538462f));
      // The min lets the floor drop to a lower level at once, while a rise covers only 1 - alpha
      // of the gap. At 48 kHz alpha is 0.99 for a spread up to 0.5 dB and 0.9999 from 1.5 dB.
      noise[b] = std::max(std::min(x[b], (1.0f - alpha) * x[b] + alpha * noise[b]), kFloor90);
    }
  }
  // Points into the state, so the rows change with the next process or clear call.
  return s->noise;
}

void VEK_CPDP_PVT_de_speech_init(de_speech_state* s, uint32_t sample_rate, uint32_t partitions) {
  const uint32_t r = rate_index(sample_rate);
  s->attack = kSpeechAttack[r];
  s->release = kSpeechRelease[r];
  VEK_CPDP_PVT_de_speech_clear(s, partitions);
}

void VEK_CPDP_PVT_de_speech_clear(de_speech_state* s, uint32_t partitions) {
  for (auto& row : s->level)
    for (uint32_t b = 0; b < kRow; ++b) row[b] = b < partitions ? -0.23076923f : 0.0f;
  s->a = {0, 0.5f};
  s->b = {0, 0.5f};
}

const vek_de_row* VEK_CPDP_PVT_de_speech_process(de_speech_state* s, vek_de_row* thresholds_out,
                                                 const vek_de_row* smoothed, const float* weight,
                                                 const vek_de_row* noise, uint32_t partitions, uint32_t channels) {
  partitions = std::min(partitions, kRow);
  // Must match the number of summed partitions, which fits the two counts partitions_of returns,
  // 20 and 19.
  const float count = partitions == kRow ? 20.0f : 19.0f;
  for (uint32_t c = 0; c < std::min(channels, kDetectChannels); ++c) {
    const float* X = smoothed[c];
    const float* N = noise[c];
    float excess[kRow], sum = 0.0f;
    for (uint32_t b = 0; b < partitions; ++b) {
      excess[b] = std::max(X[b] - N[b], 0.0f);
      sum += excess[b];
    }
    const float mean = sum / count;
    float* T = thresholds_out[c];
    float* level = s->level[c];
    for (uint32_t b = 0; b < kRow; ++b) {
      if (b >= partitions) {
        T[b] = 0.0f;
        continue;
      }
      // Noise + 6 dB, lowered for a fluctuating (speech-like) spectrum.
      T[b] = std::min(N[b] + 0.046153847f - weight[c] * std::min(std::min(excess[b], 0.15384616f), mean), 0.0f);
      // Only partitions above their threshold move the speech level; in pauses it holds its last
      // value. With the floor at -60 dB, 20 dB local and 10 dB mean excess and weight 0.5, the
      // threshold is -60 + 6 - 5 = -59 dB.
      if (T[b] < X[b]) {
        const float x = std::max(X[b], -0.46153846f);
        // At 48 kHz a higher level closes 2% of the gap per block, a lower one 0.6%. The target
        // never goes below -60 dB.
        level[b] = x + (level[b] - x) * (level[b] >= X[b] ? s->release : s->attack);
      }
    }
  }
  return s->level;
}

void VEK_CPDP_PVT_de_hysteresis_detect(de_speech_state* s, const float* confidence_a, const float* confidence_b,
                                       uint32_t* on_a, uint32_t* on_b) {
  // A null confidence skips its detector, leaving both its state and the caller's output
  // untouched.
  if (confidence_a != nullptr) {
    // The square root lifts middling values, so the 0.65 threshold is already met at a confidence
    // of about 0.42. The input must not be negative.
    detect(s->a, std::sqrt(*confidence_a));
    *on_a = s->a.on;
  }
  if (confidence_b != nullptr) {
    detect(s->b, *confidence_b);
    *on_b = s->b.on;
  }
}

void VEK_CPDP_PVT_de_hiss_init(de_hiss_state* s) {
  s->slope = 0.0f;
  s->top = kFloor90;
}

float VEK_CPDP_PVT_de_hiss_process(de_hiss_state* s, uint32_t partitions, const float* noise) {
  static const float kWeights[10] = {-0.0545349121f, -0.0424194336f, -0.0303039551f, -0.0181884766f,
                                     -0.00607299805f, 0.00607299805f, 0.0181884766f,  0.0303039551f,
                                     0.0424194336f,  0.0545349121f};
  // The clamp keeps the unsigned subtractions below from wrapping and the reads inside the row.
  const uint32_t n = std::clamp(partitions, 4u, kRow);
  // The ten partitions of the upper half, n/2 - 1 .. n - 2.
  const uint32_t lo = n / 2 - 1, count = std::min(n - 1 - lo, 10u);
  float sum = 0.0f;
  for (uint32_t k = 0; k < count; ++k) sum += noise[lo + k];
  const float mean = 0.1000061f * sum;
  float slope = 0.0f;
  // A least-squares line fit: the weights are about (k - 4.5) / 82.5, which gives the slope in
  // level per partition.
  for (uint32_t k = 0; k < count; ++k) slope += (noise[lo + k] - mean) * kWeights[k];
  s->slope = 0.98999023f * s->slope + 0.010009766f * slope;
  // The top seven partitions, 2n/3 - 1 .. n - 2.
  float top = 0.0f;
  for (uint32_t b = 2 * n / 3 - 1; b + 1 < n; ++b) top += noise[b];
  s->top = 0.98999023f * s->top + 0.010009766f * (0.14285278f * top);

  // A slope of -2.5 dB per partition or steeper gives 1, +2.5 dB gives 0, and a flat spectrum 0.5.
  const float h1 = s->slope < -0.01923077f ? 1.0f : (s->slope > 0.01923077f ? 0.0f : 0.5f - 26.0f * s->slope);
  const float h2 = s->top < -0.65376925f ? 1.0f
                                         : (s->top > -0.5383846f ? 0.0f : 256.0f * (-0.033854168f * s->top - 0.018226562f));
  // Hiss needs both a noise floor that does not fall off and audible top partitions, so the
  // stronger counter-evidence wins. A flat floor with its top at -60 dB gives 1 - max(0.5, 0) =
  // 0.5; right after init the top at -90 dB gives 0.
  return 1.0f - std::max(h1, h2);
}

}  // extern "C"
