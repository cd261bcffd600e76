// The dialogue enhancer's block driver and gain stage: per block the analysis
// of the partition levels, the speech compressor of the dialogue channel in
// its legacy form (no speech confidence) or its current form (the classifier's
// speech confidence given), the capping of the current form's gains, the
// ducking of the other channels, and the gains added to the core's records.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "align.h"
#include "dialogue_enhancer_state.h"
#include "tables/de_compr_tables.h"
#include "vek/level_math.h"

namespace {

using namespace vek::content::de;

constexpr uint64_t kBytes = 20799;  // 31 bytes of it alignment slack
static_assert(sizeof(vek_cpdp_de_state) <= kBytes - 31, "the dialogue enhancer's state outgrows its memory");
static_assert(alignof(vek_cpdp_de_state) <= 32, "the state is placed at a 32-byte boundary");

constexpr float kInitialCap = 0.0153846154f;        // 2 dB
constexpr float kCapPerAmount = 0.00576923089f;     // 0.75 dB per amount step
constexpr float kDialogueInitial = -0.115384616f;   // -15 dB
constexpr float kMaxGain = 0.15384616f;             // 20 dB
constexpr float kHissCut = 0.076934814f;            // 10 dB at full hiss
constexpr float kPowerPerNormLog = 43.185547f;      // log2 of a power per norm_log
constexpr float kExcessLimit = 0.0076846154f;       // just under 1 dB: the most a partition counts

// By the power-rate index.
const float* const kSlopes[3] = {VEK_CPDP_PVT_AA_COMPR_COEFS_SLOPES_32K, VEK_CPDP_PVT_AA_COMPR_COEFS_SLOPES_44K,
                                 VEK_CPDP_PVT_AA_COMPR_COEFS_SLOPES_48K};
const float* const kOffsets[3] = {VEK_CPDP_PVT_AA_COMPR_COEFS_OFFSETS_32K, VEK_CPDP_PVT_AA_COMPR_COEFS_OFFSETS_44K,
                                  VEK_CPDP_PVT_AA_COMPR_COEFS_OFFSETS_48K};

// A confidence limited to [0, 1]; NaN counts as 0.
float unit(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// The spread: each gain becomes a weighted mean of itself (weight w) and the
// mean of the gains within four partitions (weight 0.5), in place, in order.
// The quotient is VEK_CPDP_PVT_newton_raphson_div's, with the reciprocal of
// the common divisor w + 0.5 (at least 0.5) computed once.
void spread(float* out, uint32_t used, float w) {
  const float divisor = w + 0.5f;
  const float scale = vek_exp2_int(static_cast<float>(VEK_CPDP_PVT_newton_raphson_shift(divisor)));
  const float reciprocal = VEK_CPDP_PVT_newton_raphson_recip(divisor * scale);
  for (uint32_t b = 0; b < used; ++b) {
    const uint32_t lo = b >= 4 ? b - 4 : 0, hi = std::min(b + 4, used - 1);
    // The gain just updated enters the sum last: the other terms need not
    // wait for it.
    float ahead = 0.0f, behind = 0.0f;
    for (uint32_t j = b; j <= hi; ++j) ahead += out[j];
    for (uint32_t j = lo; j + 1 < b; ++j) behind += out[j];
    const float sum = b > lo ? (ahead + behind) + out[b - 1] : ahead;
    const float mean = VEK_CPDP_PVT_A_DE_COMPR_DIV_COEFS[hi - lo] * sum;
    const float a = 0.5f * mean + w * out[b];
    if (divisor <= std::fabs(a)) {
      out[b] = a >= 0.0f ? 1.0f : -1.0f;
    } else {
      const float q = a * scale * reciprocal;
      out[b] = 2.0f * std::clamp(q, -0.5f, 0.5f);
    }
  }
}

float spread_count(uint32_t partitions) { return partitions == 19 ? 19.0f : 20.0f; }

// A little more off where the speech level sits 10 dB or more below its
// threshold, in a partition that is not quiet.
void take_r2(const de_compr_state* s, float* G, const float* P, const float* N, const float* T, uint32_t partitions) {
  for (uint32_t b = 0; b < partitions; ++b)
    if (N[b] + 0.07692308f <= T[b] && P[b] >= -0.3846154f && G[b] > s->release_step2) G[b] -= s->release_step2;
}

void limit(float* out, const float* G, uint32_t partitions, float hiss) {
  const float top = kMaxGain - kHissCut * hiss;
  for (uint32_t b = 0; b < partitions; ++b) out[b] = std::min(G[b], top);
}

// 20 log10(4 v) in norm_log for v in (0, 1]: v = m 2^-k with m in [0.5, 1)
// and a quadratic for log2(m) / 4.
float gain_of(float v) {
  const int32_t k = VEK_CPDP_PVT_newton_raphson_shift(v);
  const float m = v * vek_exp2_int(static_cast<float>(k));
  const float q = 0.9999695f * m - 0.6666565f - 0.3333435f * (m * m);
  return std::max(0.7409973f * 4.0f * (0.0625f * q + 0.015625f * static_cast<float>(2 - k)), 0.0f);
}

}  // namespace

extern "C" {

const float VEK_CPDP_PVT_A_DE_COMPR_DIV_COEFS[9] = {0.999969482f, 0.5f,         0.333343506f,
                                                    0.25f,        0.200012207f, 0.166656494f,
                                                    0.142852783f, 0.125f,       0.111114502f};

void VEK_CPDP_PVT_de_compr_state_init(de_compr_state* s, uint32_t sample_rate, uint32_t partitions) {
  static const float kR1[3] = {7.69230755e-05f, 7.06730789e-05f, 5.12820516e-05f};
  static const float kR2[3] = {0.00076923077f, 0.00070673076f, 0.000512820552f};
  static const int32_t kLimit[3] = {100, 92, 67};
  static const float kAlpha[3] = {0.200012207f, 0.173461914f, 0.0894470215f};
  static const float kBeta[3] = {0.799987793f, 0.826538086f, 0.910552979f};
  const uint32_t r = rate_index(sample_rate);
  s->release_step1 = kR1[r];
  s->release_step2 = kR2[r];
  s->pow_rate = pow_rate_index(sample_rate);
  s->counter_limit = kLimit[r];
  s->alpha_g = kAlpha[r];
  s->beta_g = kBeta[r];
  s->amount = 0;
  s->amount_cap = 0.0f;
  // Row 0 until the first block sets the amount, so that a block at amount 0
  // reads valid rows.
  s->slopes = kSlopes[s->pow_rate];
  s->offsets = kOffsets[s->pow_rate];
  VEK_CPDP_PVT_de_compr_state_clear(s, partitions);
}

void VEK_CPDP_PVT_de_compr_state_clear(de_compr_state* s, uint32_t partitions) {
  for (de_compr_channel& ch : s->channel) {
    for (uint32_t b = 0; b < std::min(partitions, kRow); ++b) {
      ch.gain[b] = 0.0f;
      ch.counter[b] = 0;
      ch.history[b] = 0.0f;
    }
    ch.cap = kInitialCap;
  }
}

void VEK_CPDP_PVT_de_compr_set_amount(de_compr_state* s, int32_t amount) {
  amount = std::clamp(amount, 0, 16);
  s->amount = amount;
  s->amount_cap = static_cast<float>(amount) * kCapPerAmount;
  s->channel[0].cap = s->amount_cap;
  s->slopes = kSlopes[s->pow_rate] + kRow * static_cast<uint32_t>(amount);
  s->offsets = kOffsets[s->pow_rate] + kRow * static_cast<uint32_t>(amount);
}

void VEK_CPDP_PVT_de_compr_process_legacy(de_compr_state* s, uint32_t channels, uint32_t partitions,
                                          const vek_de_row* P, const vek_de_row* N, const vek_de_row* T,
                                          const float* c, vek_de_row* out, float hiss) {
  partitions = std::min(partitions, kRow);
  for (uint32_t ch = 0; ch < std::min(channels, kDetectChannels); ++ch) {
    de_compr_channel& st = s->channel[ch];
    float* G = st.gain;
    const float* p = P[ch];
    const float* n = N[ch];
    const float* t = T[ch];
    const float f = c[ch] >= 0.0f ? c[ch] : 0.5f * (c[ch] + c[ch] * c[ch] * c[ch] * c[ch] * c[ch]);
    const float ceiling = 0.12307692f + 0.030769349f * f;  // 16 dB + 4 dB f
    uint32_t active = 0;
    for (uint32_t b = 0; b < partitions; ++b) {
      const float slope = s->slopes[b], offset = s->offsets[b];
      if (p[b] >= t[b]) {
        ++active;
        const float target =
            std::min(std::min(slope * (n[b] - 2.0f * offset), slope * (p[b] - 2.0f * offset) + 0.046153847f), ceiling);
        G[b] = std::max(s->beta_g * target + s->alpha_g * G[b], 0.0f);
        st.counter[b] = std::min(st.counter[b] + 1, 100);
      } else {
        st.counter[b] = std::max(st.counter[b] - 1, 1);
      }
      if (p[b] <= t[b]) G[b] = std::max(G[b] - s->release_step1 * static_cast<float>(101 - st.counter[b]), 0.0f);
    }
    take_r2(s, G, p, n, t, partitions);
    limit(out[ch], G, partitions, hiss);
    spread(out[ch], partitions, static_cast<float>(active) * 0.5f / spread_count(partitions));
  }
}

void VEK_CPDP_PVT_de_compr_process(de_compr_state* s, uint32_t channels, uint32_t partitions, const vek_de_row* A,
                                   const vek_de_row* P, const vek_de_row* B, const vek_de_row* N,
                                   const vek_de_row* T, const float* c, vek_de_row* out, float hiss) {
  partitions = std::min(partitions, kRow);
  const int32_t limit_count = s->counter_limit;
  for (uint32_t ch = 0; ch < std::min(channels, kDetectChannels); ++ch) {
    de_compr_channel& st = s->channel[ch];
    float* G = st.gain;
    const float *a = A[ch], *p = P[ch], *noise = B[ch], *n = N[ch], *t = T[ch];
    const float conf = c[ch];
    float weight = 0.0f;
    for (uint32_t b = 0; b < partitions; ++b) {
      if (a[b] <= noise[b]) {
        G[b] = 0.0f;
      } else {
        // The Wiener-like gain 4 v from the noise-to-signal power ratio.
        const float ratio = VEK_CPDP_PVT_hdr_P2powP(kPowerPerNormLog * (noise[b] - a[b]));
        const float v = 0.25f * (1.0f - conf) + conf * std::sqrt(std::max(0.99055827f - 0.92805827f * ratio, 0.0f));
        G[b] = gain_of(v);
      }
      const float excess = std::min(std::max(p[b] - t[b], 0.0f), kExcessLimit);
      if (p[b] >= t[b]) {
        weight += excess * 130.0f * 0.5f / spread_count(partitions);
        st.counter[b] = std::min(st.counter[b] + 1, limit_count);
      } else {
        st.counter[b] = std::max(st.counter[b] - 1, 1);
      }
      st.counter[b] = std::clamp(st.counter[b], 1, limit_count);
      if (p[b] <= t[b]) {
        const float shortfall = std::min(std::max(t[b] - p[b], 0.0f), kExcessLimit);
        G[b] -= std::min(shortfall * 130.0f * s->release_step1 * static_cast<float>(limit_count + 1 - st.counter[b]),
                         G[b]);
      }
    }
    take_r2(s, G, p, n, t, partitions);
    limit(out[ch], G, partitions, hiss);
    spread(out[ch], partitions, weight);
  }
}

void VEK_CPDP_PVT_de_compr_gain_post_process(de_compr_state* s, float* gains, uint32_t partitions, uint32_t speech_on,
                                             uint32_t second_on, uint32_t steering, uint32_t amount_changed) {
  de_compr_channel& ch = s->channel[0];
  float m = s->amount_cap;
  if (steering != 0) {
    const float C = amount_changed != 0 ? (speech_on != 0 ? s->amount_cap : kInitialCap) : ch.cap;
    // Toward the amount cap while speech lasts, down while the second
    // detector is on, held otherwise.
    m = second_on != 0 ? 0.993f * C : (speech_on != 0 ? 0.993f * C + 0.007f * s->amount_cap : C);
  }
  for (uint32_t b = 0; b < std::min(partitions, kRow); ++b) {
    ch.history[b] = 0.963f * ch.history[b] + 0.037f * gains[b];
    gains[b] = std::min(ch.history[b], m);
  }
  ch.cap = m;
}

uint64_t VEK_CPDP_PVT_de_query_memory(void) { return kBytes; }

vek_cpdp_de_state* VEK_CPDP_PVT_de_init(uint32_t sample_rate, void* memory) {
  auto* s = vek::content::align_up<vek_cpdp_de_state>(memory, 32);
  std::memset(static_cast<void*>(s), 0, sizeof *s);
  const uint32_t partitions = partitions_of(sample_rate);
  static const float kDialogueCoefficient[3] = {0.998f, 0.997823298f, 0.997001529f};
  VEK_CPDP_PVT_de_pow_smooth_init(&s->pow, sample_rate);
  VEK_CPDP_PVT_de_powmin_state_init(&s->powmin, sample_rate);
  VEK_CPDP_PVT_de_flux_state_init(&s->flux, sample_rate);
  VEK_CPDP_PVT_de_duck_state_init(&s->duck, sample_rate, partitions);
  VEK_CPDP_PVT_de_duck_set_amount(&s->duck, 0.0f);
  VEK_CPDP_PVT_de_compr_state_init(&s->compr, sample_rate, partitions);
  VEK_CPDP_PVT_de_stereo_init(&s->stereo, sample_rate);
  VEK_CPDP_PVT_de_hiss_init(&s->hiss);
  VEK_CPDP_PVT_de_speech_init(&s->speech, sample_rate, partitions);
  s->dialogue_coefficient = kDialogueCoefficient[s->pow.rate_index];
  for (uint32_t b = 0; b < kRow; ++b) s->dialogue_level[b] = b < partitions ? kDialogueInitial : 0.0f;
  return s;
}

void VEK_CPDP_PVT_de_clear(vek_cpdp_de_state* s) {
  static const uint32_t kRates[3] = {48000, 44100, 32000};
  const uint32_t partitions = partitions_of(kRates[s->pow.rate_index]);
  VEK_CPDP_PVT_de_pow_smooth_clear(&s->pow);
  VEK_CPDP_PVT_de_powmin_state_clear(&s->powmin);
  VEK_CPDP_PVT_de_flux_state_clear(&s->flux);
  VEK_CPDP_PVT_de_duck_state_clear(&s->duck, partitions);
  VEK_CPDP_PVT_de_compr_state_clear(&s->compr, partitions);
  VEK_CPDP_PVT_de_stereo_clear(&s->stereo);
  VEK_CPDP_PVT_de_hiss_init(&s->hiss);
  VEK_CPDP_PVT_de_speech_clear(&s->speech, partitions);
  for (uint32_t b = 0; b < kRow; ++b) s->dialogue_level[b] = b < partitions ? kDialogueInitial : 0.0f;
}

void VEK_CPDP_PVT_de_process(vek_cpdp_de_state* s, int32_t amount, const float* speech_confidence,
                             const float* second_confidence, vek_cpdp_partition_levels* levels,
                             vek_cpdp_partition_levels* gains, float* dialogue_gains_out, int32_t* gain_report,
                             float ducking, float level_offset) {
  const uint32_t channels = std::min(levels->channels, kLevelChannels);
  const uint32_t partitions = std::min(levels->partitions, kRow);
  // 1. Rows beyond the used partitions hold zeros.
  if (partitions < kRow)
    for (vek_cpdp_partition_levels* record : {levels, gains})
      for (uint32_t c = 0; c < std::min(record->channels, kLevelChannels); ++c)
        std::fill(record->rows[c] + partitions, record->rows[c] + kRow, 0.0f);

  // 2. Settings.
  const bool amount_changed = amount != s->compr.amount;
  if (amount_changed) VEK_CPDP_PVT_de_compr_set_amount(&s->compr, amount);
  VEK_CPDP_PVT_de_duck_set_amount(&s->duck, ducking);

  // 3 and 4. Smoothed levels, linear power and spectral flux.
  VEK_CPDP_PVT_de_pow_smooth_process(levels->rows, &s->pow, channels, level_offset);
  const uint32_t n = channels > 1 ? 2 : 1;
  float power[kDetectChannels][kRow] = {};
  for (uint32_t c = 0; c < n; ++c)
    for (uint32_t b = 0; b < partitions; ++b)
      power[c][b] = VEK_CPDP_PVT_hdr_P2powP(kPowerPerNormLog * s->pow.smoothed[c][b]);
  const uint32_t tags[kDetectChannels] = {0, 0};
  float flux[kDetectChannels] = {0.0f, 0.0f};
  VEK_CPDP_PVT_de_flux_process(&s->flux, n, power, tags, flux);

  // 5. The classifier's speech confidence stands in for the dialogue
  // channel's flux. Both confidences are limited to [0, 1]: a negative one
  // would reach square roots.
  const bool current = speech_confidence != nullptr;
  const float speech = current ? unit(*speech_confidence) : 0.0f;
  const float second = second_confidence != nullptr ? unit(*second_confidence) : 0.0f;
  if (current) flux[0] = 2.0f * (speech - 0.5f);

  // 6 and 7. Noise floor, speech thresholds and speech levels.
  const vek_de_row* noise =
      VEK_CPDP_PVT_de_powmin_process(&s->powmin, n, partitions, current ? &flux[0] : nullptr, s->pow.latest);
  float thresholds[kDetectChannels][kRow] = {};
  const vek_de_row* speech_levels =
      VEK_CPDP_PVT_de_speech_process(&s->speech, thresholds, s->pow.smoothed, flux, noise, partitions, n);

  // 8 to 10. The compressor.
  float g[kLevelChannels][kRow] = {};
  const float hiss = VEK_CPDP_PVT_de_hiss_process(&s->hiss, partitions, noise[0]);
  if (!current) {
    VEK_CPDP_PVT_de_compr_process_legacy(&s->compr, n, partitions, s->pow.smoothed, speech_levels, thresholds, flux,
                                         g, hiss);
  } else {
    uint32_t speech_on = s->speech.a.on, second_on = s->speech.b.on;
    VEK_CPDP_PVT_de_hysteresis_detect(&s->speech, &speech, second_confidence != nullptr ? &second : nullptr,
                                      &speech_on, &second_on);
    const float confidence = speech_on != 0 ? 1.0f : 0.0f;
    VEK_CPDP_PVT_de_compr_process(&s->compr, 1, partitions, s->pow.latest, s->pow.smoothed, noise, speech_levels,
                                  thresholds, &confidence, g, hiss);
    VEK_CPDP_PVT_de_compr_gain_post_process(&s->compr, g[0], partitions, speech_on, second_on,
                                            second_confidence != nullptr ? 1u : 0u, amount_changed ? 1u : 0u);
  }

  // 11. Ducking of the other channels against the dialogue level.
  if (channels >= 2) {
    const float ad = s->dialogue_coefficient;
    for (uint32_t b = 0; b < partitions; ++b)
      s->dialogue_level[b] =
          ad * s->dialogue_level[b] + (1.0f - ad) * std::max(0.25f * (speech_levels[0][b] + g[0][b]), -0.15384616f);
    VEK_CPDP_PVT_de_duck_process(&s->duck, channels, partitions, s->pow.smoothed[0], s->pow.smoothed[1],
                                 s->pow.smoothed[2], thresholds[0], s->dialogue_level, g[1], g[2], flux[0], flux[1]);
  }

  // 12. Output.
  std::fill(dialogue_gains_out, dialogue_gains_out + kRow, 0.0f);
  if (amount == 0 && ducking == 0.0f) return;
  for (uint32_t c = 0; c < channels; ++c)
    for (uint32_t b = 0; b < partitions; ++b) {
      gains->rows[c][b] += g[c][b];
      if (!current) levels->rows[c][b] += g[c][b];
    }
  if (current) std::copy(g[0], g[0] + partitions, dialogue_gains_out);
  if (gain_report != nullptr)
    for (uint32_t b = 0; b < partitions; ++b)
      gain_report[b] += static_cast<int32_t>(std::clamp(std::rint(g[0][b] * 2080.0f), -32768.0f, 32767.0f));
}

}  // extern "C"
