// Leveler and equalizer module: memory layout of the sub-states, the
// excitation downmix, the volume modeler and the per-block driver.
#include <algorithm>
#include <cmath>

#include "align.h"
#include "tables/gain_smoothing_tables.h"
#include "vek/level_math.h"
#include "vek/volume_and_ieq_module.h"

namespace {

using vek::content::align_up;

constexpr uint32_t kRow = 20;
constexpr uint32_t kChannels = 3;
constexpr uint32_t kEntries = kChannels + 1;
constexpr float kTop = VEK_NORM_LOG_BELOW_CEILING;
constexpr float kBottom = VEK_NORM_LOG_ABOVE_FLOOR;
constexpr float kReference = 0.8019793f;  // the AGC's initial main estimate
constexpr float kTargetLow = -0.30769231f;  // -40 dB
constexpr float kRelativeTo = 0.41538462f;
constexpr float kDownmixLevel = 0.19615382f;
// One loudness doubling counts as 10 dB in the wide-band gain.
constexpr float kWideBandPerLoudness = 1.7908107f;

// Bytes of the sub-states, each at its own query size, in memory order.
struct Sizes {
  uint64_t reset = VEK_CPDP_PVT_asa_reset_query_memory(kRow);
  uint64_t events = VEK_CPDP_PVT_asa_event_query_memory(kRow);
  uint64_t noise = VEK_CPDP_PVT_asa_noise_query_memory(kRow);
  uint64_t loudness = VEK_CPDP_PVT_loudness_query_memory(kEntries, kRow);
  uint64_t gain_calc = VEK_CPDP_PVT_gain_calc_query_memory(kChannels, kRow);
  uint64_t agc = VEK_CPDP_PVT_agc_query_memory(kChannels, kRow);
  uint64_t leveler = VEK_CPDP_PVT_leveler_query_memory();
  uint64_t equalizer = VEK_CPDP_PVT_intelligent_eq_query_memory(kRow);
  uint64_t total() const {
    // The leading 7 bytes cover the worst alignment of the state record to 8. Init skips the same
    // 7 whatever the address, so its ranges add up to this sum.
    return 7 + sizeof(vek_cpdp_volume_and_ieq_state) + reset + events + noise + loudness + gain_calc + agc + leveler +
           equalizer;
  }
};

uint8_t* bytes(void* p) { return static_cast<uint8_t*>(p); }

// The block's scratch: the loudness record, then the downmix rows.
struct Scratch {
  sone_buffer loudness;
  vek_cpdp_partition_levels downmix;
};
// The row table with up to 7 bytes of alignment, then four slots of 80 bytes of floats plus up to
// 31 to reach a 32-byte boundary: 7 + 32 + 4 * 111 = 483.
constexpr uint64_t kDownmixBytes = 7 + 8 * kEntries + kEntries * (4 * kRow + 31);

// The row pointers lie in the caller's scratch too, so the downmix record is valid only as long as
// that scratch is. The order, loudness buffer first and rows after it, has to match the sum in
// VEK_CPDP_PVT_volume_and_ieq_query_scratch.
void lay_out(void* scratch, Scratch& s) {
  const uint64_t sone = VEK_CPDP_PVT_sone_buffer_query_memory(kEntries, kRow);
  VEK_CPDP_PVT_sone_buffer_init(&s.loudness, kEntries, kRow, scratch);
  uint8_t* base = bytes(scratch) + sone;
  auto** rows = align_up<float*>(base, 8);
  for (uint32_t k = 0; k < kEntries; ++k) rows[k] = align_up<float>(base + 7 + 8 * kEntries + k * (4 * kRow + 31), 32);
  s.downmix = {0, 0, rows, kEntries, kRow};
}

float clamp(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }

// The modeler curve's knots, 6 dB apart from -0.7846154, and their values.
constexpr float kModelerPerKnot = 21.666666f;
constexpr float kModeler[23] = {-0.9967387f, -0.8627721f, -0.7390041f, -0.6256358f, -0.5225923f, -0.4294817f,
                                -0.3476484f, -0.2815039f, -0.2337943f, -0.1967109f, -0.1659641f, -0.1385838f,
                                -0.1134218f, -0.08946357f, -0.06637167f, -0.04389062f, -0.0218151f, 0.0f,
                                0.02164912f, 0.04320055f, 0.06469018f, 0.08612995f, 0.1075211f};
constexpr float kModelerKnots[23] = {-0.7846154f, -0.7384616f, -0.6923077f, -0.6461539f, -0.6f, -0.5538462f,
                                     -0.5076923f, -0.4615385f, -0.4153846f, -0.3692308f, -0.3230769f, -0.2769231f,
                                     -0.2307692f, -0.1846154f, -0.1384615f, -0.09230769f, -0.04615385f, 0.0f,
                                     0.04615385f, 0.09230769f, 0.1384615f, 0.1846154f, 0.2307692f};

}  // namespace

extern "C" {

uint32_t VEK_CPDP_PVT_volume_and_ieq_query_memory(void) { return static_cast<uint32_t>(Sizes{}.total()) + 8; }

uint32_t VEK_CPDP_PVT_volume_and_ieq_query_scratch(void) {
  return static_cast<uint32_t>(VEK_CPDP_PVT_sone_buffer_query_memory(kEntries, kRow) + kDownmixBytes);
}

// Puts the state record at the first 8-aligned address and hands each sub-state its range, so
// every size has to stay paired with its own init. The sub-states are set up for 20 partitions;
// only the leveler is given the real count, capped at 20. The record stores the addresses it gets
// back, so the memory has to stay where it is.
vek_cpdp_volume_and_ieq_state* VEK_CPDP_PVT_volume_and_ieq_init(const volume_and_ieq_tuning* tuning, uint32_t,
                                                                uint32_t partitions, void* memory) {
  const Sizes z;
  auto* s = align_up<vek_cpdp_volume_and_ieq_state>(memory, 8);
  uint8_t* at = bytes(memory) + 7 + sizeof *s;
  auto next = [&at](uint64_t size) {
    uint8_t* here = at;
    at += size;
    return here;
  };
  s->reset = VEK_CPDP_PVT_asa_reset_init(tuning->reset, kRow, next(z.reset));
  s->events = VEK_CPDP_PVT_asa_event_init(kRow, next(z.events));
  s->noise = VEK_CPDP_PVT_asa_noise_init(kRow, next(z.noise));
  s->loudness = VEK_CPDP_PVT_loudness_init(kEntries, kRow, next(z.loudness));
  s->gain_calc = VEK_CPDP_PVT_gain_calc_init(kChannels, kRow, next(z.gain_calc));
  s->agc = VEK_CPDP_PVT_agc_init(kChannels, kRow, next(z.agc));
  s->leveler = VEK_CPDP_PVT_leveler_init(kChannels, std::min(partitions, kRow), next(z.leveler));
  s->equalizer = VEK_CPDP_PVT_intelligent_eq_init(kRow, next(z.equalizer));
  return s;
}

void VEK_CPDP_PVT_ieq_clear(vek_cpdp_volume_and_ieq_state* state, uint32_t* flag) {
  VEK_CPDP_PVT_ieq_reset(state->equalizer, kRow);
  *flag = 1;
}

// Shifts each channel's levels by level_offset plus the partition's own offset. It writes whole
// rows of 20 with -1 past the partition count, so out needs full rows even for fewer partitions.
// Channels after the third are ignored.
void VEK_CPDP_PVT_trans_downmix_process(const float* offsets, const vek_cpdp_partition_levels* in,
                                        vek_cpdp_partition_levels* out, float level_offset) {
  const uint32_t n = std::min(in->channels, kChannels);
  const uint32_t m = std::min(in->partitions, kRow);
  out->channels = n >= 2 ? n + 1 : n;
  out->partitions = m;
  for (uint32_t c = 0; c < n; ++c) {
    float* row = out->rows[c];
    for (uint32_t b = 0; b < kRow; ++b) row[b] = b < m ? in->rows[c][b] + level_offset + offsets[b] : -1.0f;
    VEK_CPDP_PVT_ldn_set_min_ex_c(m, row);
  }
  // A single channel is its own downmix and is read from row 0. With two or three channels their
  // power sum goes to row n, behind the channels, where the block driver looks for it.
  if (n < 2) return;
  float* combined = out->rows[n];
  std::copy(out->rows[0], out->rows[0] + kRow, combined);
  for (uint32_t c = 1; c < n; ++c)
    for (uint32_t b = 0; b < kRow; ++b) combined[b] = VEK_CPDP_PVT_power_log_add(combined[b], out->rows[c][b]);
}

// Looks up the modeler curve: -1 from -108 dB down, 1 from 36 dB up, interpolated between the
// knots. From -108 dB to the first knot the first segment is extended, which would run below -1
// without the final clamp. The block driver calls it for negative levels only.
float VEK_CPDP_PVT_modeler_vlm_process(float x) {
  if (x <= -0.83076924f) return -1.0f;
  if (x >= 0.2769231f) return 1.0f;
  if (x >= 0.23076923f) return 0.10752115f + (x - 0.23076923f) * kModelerPerKnot * 0.021391198f;
  uint32_t i = 0;
  while (i + 2 < 23 && kModelerKnots[i + 1] <= x) ++i;
  // For x = -0.2 the segment starts at -0.2307692, the fraction is 0.0307692 * 21.67 = 0.667, and
  // the value is -0.1134 + 0.0240 * 0.667 = -0.0974.
  const float v = kModeler[i] + (kModeler[i + 1] - kModeler[i]) * (x - kModelerKnots[i]) * kModelerPerKnot;
  return clamp(v, kBottom, kTop);
}

// Rebuilds the cut side from its threshold a, its slope b - 1 and its knee width c. The words it
// does not set keep their values, so p has to hold a full profile already. a = 0, b = 0.5 and c =
// 0.01382852 reproduce the AGC row of amount 0: 0.00345713, -0.5, -18.07858 and 5.
void VEK_CPDP_PVT_volume_and_ieq_update_drc_cut_params(vek_cpdp_drc_profile* p, float a, float b, float c) {
  p->w[2].f = a;
  p->w[1].f = a + c;
  p->w[7].f = b - 1.0f;
  // This line crosses zero in the middle of the knee. At a + c it gives (b - 1) * c / 2, the same
  // as square * c * c, so the knee and the line meet without a step.
  p->w[6].f = -(a + 0.5f * c) * (b - 1.0f);
  p->w[9].f = 0.0f;
  p->w[10].f = 0.0f;
  p->w[11].i = 0;
  // A knee of almost no width gets no square term, since the division by c would blow up.
  if (std::fabs(c) >= 1e-8f) {
    const float square = (b - 1.0f) / (2.0f * c);
    int e = 0;
    std::frexp(square, &e);
    p->w[10].f = square;
    // The magnitude of square lies below 2^e: 18.08 gives 5 and 32.54 gives 6. Magnitudes under
    // 0.5 have a negative e and take 0.
    p->w[11].i = square == 0.0f || e < 0 ? 0 : std::min(e, 60);
  }
}

// Takes one block from partition levels to partition gains. The downmix feeds the reset, loudness,
// event and noise analysis; the AGC estimates follow from these, the leveler and the equalizer
// work from the estimates, and gain_calc combines the outcome into gains. The order matters
// because later stages read what earlier ones left in the scratch and the state. Returns the
// wide-band gain.
float VEK_CPDP_PVT_volume_and_ieq_process(
    vek_cpdp_volume_and_ieq_state* state, const volume_and_ieq_tuning* tuning, const vek_cpdp_drc_profile* agc_profile,
    const vek_cpdp_drc_profile* leveler_profile, const vek_cpdp_drc_time_coefficients* times,
    const ieq_preset* preset, vek_cpdp_partition_levels* levels, vek_cpdp_partition_levels* gains,
    int32_t* gain_report, void* scratch, uint32_t equalizer_on, uint32_t modeler_on, uint32_t force_reset,
    uint32_t* silence_report, uint32_t targets_changed, float* noise_scale, float noise_weight,
    uint32_t noise_handling, uint32_t amount, float headroom, float offset, float modeler_level, float input_target,
    float output_target, float equalizer_amount, float equalizer_weight, float leveler_weight, float gain_floor) {
  *noise_scale = 1.0f;
  *silence_report = 0;
  const float t_in = clamp(input_target, kTargetLow, 0.0f);
  const float t_out = clamp(output_target, kTargetLow, 0.0f);
  // Brings a signal at the input target to the same place whatever the target is, as t_in +
  // relative is always kRelativeTo. A target of -31 dB gives 0.4154 + 0.2385 = 0.6538.
  const float relative = kRelativeTo - t_in;
  if (leveler_profile == nullptr && equalizer_on == 0 && modeler_on == 0) return t_out - t_in;

  const uint32_t c = std::min(levels->channels, kChannels);
  const uint32_t m = std::min(levels->partitions, kRow);
  const uint32_t combined = c >= 2 ? c : 0;
  Scratch sc;
  lay_out(scratch, sc);
  VEK_CPDP_PVT_trans_downmix_process(tuning->downmix_offsets, levels, &sc.downmix, relative + kDownmixLevel);
  float weights[kRow * kChannels];
  // With the leveler off these values stay as they are, and gain_calc still reads them.
  std::fill(weights, weights + kRow * kChannels, kTop);
  const float* x = sc.downmix.rows[combined];

  asa_reset_out reset;
  VEK_CPDP_PVT_asa_reset_process(state->reset, tuning->reset, x, m, static_cast<int32_t>(force_reset), &reset, relative);
  *silence_report = reset.silence_reached;
  // Signal returning after silence restarts the loudness, event, noise and gain stages. The AGC,
  // leveler and equalizer are told of reset.reset alone, so a pause by itself does not restart
  // them.
  const int32_t r = reset.reset != 0 || reset.signal_after_silence != 0 ? 1 : 0;
  const float hold = reset.hold;

  VEK_CPDP_PVT_loudness_process(state->loudness, tuning->loudness, static_cast<uint32_t>(r), &sc.downmix, &sc.loudness);
  asa_event_out events;
  VEK_CPDP_PVT_asa_event_process(state->events, tuning->events, x, m, r, &events, leveler_weight, hold);
  asa_noise_out noise{};
  if (noise_handling != 0)
    VEK_CPDP_PVT_asa_noise_detect_process(&events, x, r, m, tuning->loudness->fast, state->noise, &noise);

  if (reset.reset != 0) VEK_CPDP_PVT_agc_reset(state->agc, VEK_CPDP_PVT_agc_entries(c), m);
  VEK_CPDP_PVT_agc_calc_loudness(state->agc, tuning->agc, c, m, &sc.loudness, events.weight_a, events.weight_b, hold);
  const agc_entry* S = state->agc->main;
  const agc_entry* Q = state->agc->secondary;

  // Computed from the distance to kReference even with the leveler off, because the equalizer and
  // gain_calc use it too. Without an AGC profile, as with a custom one, it is 0.
  const float g = agc_profile != nullptr ? VEK_CPDP_PVT_compressor_calcscale(agc_profile, S[combined].wide_band - kReference)
                                         : 0.0f;
  if (leveler_profile != nullptr) {
    vek_cpdp_drc_profile blended;
    const vek_cpdp_drc_profile* used = leveler_profile;
    if (agc_profile != nullptr) {
      // The cut side moves from the AGC's toward the leveler's while the
      // scene analysis holds.
      const vek_cpdp_drc_word* L = leveler_profile->w;
      const vek_cpdp_drc_word* G = agc_profile->w;
      blended = *leveler_profile;
      // The slopes are blended as w[7] + 1 because the function takes the 1 off again; the knee
      // width stays the leveler's. At amount 0 with hold = 0.5, a is 0.00536 and w[1] becomes
      // 0.00536 + 0.01383 = 0.01919.
      VEK_CPDP_PVT_volume_and_ieq_update_drc_cut_params(&blended, hold * L[2].f + (1.0f - hold) * G[2].f,
                                                        hold * (L[7].f + 1.0f) + (1.0f - hold) * (G[7].f + 1.0f),
                                                        L[1].f - L[2].f);
      used = &blended;
    }
    float cut = 0.0f;
    if (noise_handling != 0) {
      const float n = clamp(VEK_CPDP_PVT_calc_noise_weight_gain(&noise, noise_weight), 0.0f, 1.0f);
      *noise_scale = n;
      // n = 1 cuts nothing. With n = 0, headroom 0.1038 and amount 7 the cut is (0.1038 + 0.0871)
      // * 0.4452 = 0.085; amounts past 7 add no more.
      cut = (1.0f - n) * (headroom + static_cast<float>(std::min(amount, 7u)) * 0.012438461f) * 0.4452066f;
    }
    VEK_CPDP_PVT_leveler_process(state->leveler, tuning->leveler, S, Q, static_cast<int32_t>(events.b_rising), m, c,
                                 used, times != nullptr ? times->c : nullptr, reset.reset, weights, &sc.loudness,
                                 events.weight_a, events.weight_b, g, kReference, gain_floor, cut);
  }
  // Called with the equalizer off as well, with equalizer_on passing that on. It gets the
  // secondary estimate of the combined entry, not the main one.
  VEK_CPDP_PVT_intelligent_eq_process(state->equalizer, tuning->equalizer, tuning->smoother, preset, &Q[combined], m, c,
                                      equalizer_on, reset.reset, targets_changed, &sc.loudness, gain_report, g,
                                      equalizer_amount, hold, events.weight_b, equalizer_weight);

  float t_o = clamp(offset, kBottom, 0.2307692f);
  float g_o = t_out - t_in, l_o = 0.0f, mu = g;
  if (modeler_on != 0) {
    const float v = clamp(modeler_level, kBottom, 0.2307692f);
    const float level = clamp(t_o + v, kBottom, kTop);
    // Below zero the volume goes through the modeler curve instead of a plain offset: t_o = -0.25
    // and v = 0.05 give level -0.2 and l_o = -0.0974. t_o then becomes 0 so that the attenuation
    // is not applied twice, and v, which only placed the level on the curve, comes out of g_o. At
    // zero or above the modeler changes nothing.
    if (level < 0.0f) {
      l_o = VEK_CPDP_PVT_modeler_vlm_process(level);
      mu = g + l_o;
      g_o = t_out - t_in - v;
      t_o = 0.0f;
    }
  }
  VEK_CPDP_PVT_gain_calc_process(state->gain_calc, tuning->gain_smoothing, &sc.downmix, sc.loudness.gains, weights,
                                 static_cast<uint32_t>(r), gains, levels, gain_report, t_o, g_o, l_o, mu);
  // g counts here only with a leveler profile, although it can be nonzero without one. The
  // modeler's l_o and v are not part of the returned gain.
  return t_out - t_in + (leveler_profile != nullptr ? kWideBandPerLoudness * g : 0.0f);
}

// Per-partition level offsets of the excitation downmix.
const float kDownmixOffsets48k[kRow] = {-0.1386425f, -0.07167583f, -0.04f, -0.02307127f, -0.009855771f,
                                        -0.001951357f, 0.001514422f, 0.007499999f, 0.01291209f, 0.02158654f,
                                        0.03692308f, 0.04739645f, 0.04466063f, 0.03514423f, 0.01951923f,
                                        0.003721719f, -0.015f, -0.03807693f, -0.07057693f, -0.199625f};
const float kDownmixOffsets44k[kRow] = {-0.1386425f, -0.07720038f, -0.0446875f, -0.02701807f, -0.01249249f,
                                        -0.003428947f, -0.0003367154f, 0.005104415f, 0.01072356f, 0.01814045f,
                                        0.03186057f, 0.04566568f, 0.0454995f, 0.0355634f, 0.02140879f,
                                        0.004368105f, -0.01459435f, -0.03565385f, -0.06927885f, -0.1679787f};
// This rate has 19 partitions, so the last offset is padding, and its tuning below takes the band
// smoother for 19.
const float kDownmixOffsets32k[kRow] = {-0.1386425f, -0.1031731f, -0.05278846f, -0.02505917f, -0.01201923f,
                                        -0.002514793f, 0.002596152f, 0.009230769f, 0.01428572f, 0.02326923f,
                                        0.03692308f, 0.04650887f, 0.04545249f, 0.03730769f, 0.02044379f,
                                        0.002420812f, -0.015f, -0.03673077f, -0.07403848f, 0.0f};

const volume_and_ieq_tuning VEK_CPDP_PVT_VOLUME_AND_IEQ_TUNING_48K = {
    kDownmixOffsets48k, &VEK_CPDP_PVT_ASA_RESET_PARAMS_48K, &VEK_CPDP_PVT_ASA_EVENT_PARAMS_48K,
    &VEK_CPDP_PVT_LDN_SMOOTHING_48K, &VEK_CPDP_PVT_IEQ_TUNING_48K, &VEK_CPDP_PVT_BAND_SMOOTHER_20,
    VEK_CPDP_PVT_A_GAIN_SMOOTHING_48K, &VEK_CPDP_PVT_AGC_PARAMS_48K, &VEK_CPDP_PVT_LEVELER_TUNING_48K};
const volume_and_ieq_tuning VEK_CPDP_PVT_VOLUME_AND_IEQ_TUNING_44K = {
    kDownmixOffsets44k, &VEK_CPDP_PVT_ASA_RESET_PARAMS_44K, &VEK_CPDP_PVT_ASA_EVENT_PARAMS_44K,
    &VEK_CPDP_PVT_LDN_SMOOTHING_44K, &VEK_CPDP_PVT_IEQ_TUNING_44K, &VEK_CPDP_PVT_BAND_SMOOTHER_20,
    VEK_CPDP_PVT_A_GAIN_SMOOTHING_44K, &VEK_CPDP_PVT_AGC_PARAMS_44K, &VEK_CPDP_PVT_LEVELER_TUNING_44K};
const volume_and_ieq_tuning VEK_CPDP_PVT_VOLUME_AND_IEQ_TUNING_32K = {
    kDownmixOffsets32k, &VEK_CPDP_PVT_ASA_RESET_PARAMS_32K, &VEK_CPDP_PVT_ASA_EVENT_PARAMS_32K,
    &VEK_CPDP_PVT_LDN_SMOOTHING_32K, &VEK_CPDP_PVT_IEQ_TUNING_32K, &VEK_CPDP_PVT_BAND_SMOOTHER_19,
    VEK_CPDP_PVT_A_GAIN_SMOOTHING_32K, &VEK_CPDP_PVT_AGC_PARAMS_32K, &VEK_CPDP_PVT_LEVELER_TUNING_32K};

}  // extern "C"
