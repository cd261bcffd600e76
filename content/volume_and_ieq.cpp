// Leveler and equalizer entry from the core: the built-in DRC profiles, the
// conversion and check of a caller's custom profile, the input target's
// smoothing and the split of the core's volume offset.
#include "vek/volume_and_ieq.h"

#include <algorithm>
#include <cmath>

#include "vek/level_math.h"
#include "vek/vek_cpdp_records.h"

namespace {

// The block driver caps the amount at kProfiles - 1, so a request above 10 takes the last row of
// either built-in table.
constexpr uint32_t kProfiles = 11;
// dB to the profile's loudness units, and to norm_log.
constexpr double kPerDb = 0.003429012;
constexpr float kNormLogPerDb = 0.007692307f;
constexpr float kHeadroomTop = 0.15384616f;  // 20 dB
constexpr float kModelerTop = 0.23076923f;
// The times' lanes: the divisor (the lane's shortest time, ms) and the
// factor that brings every lane to the unit of 10240 ms = 2^15.
struct TimeLane {
  int32_t word, divisor, factor;
};
// The order decides which coefficient a time ends up in: words 13, 15, 14 and 16 feed c[0] to
// c[3]. In each lane 10240 / divisor * factor is 32768, for example 256 * 128 for 40 ms.
constexpr TimeLane kLanes[4] = {{13, 5, 16}, {15, 5, 16}, {14, 40, 128}, {16, 20, 64}};
constexpr int32_t kLongestTime = 10239;  // ms; 10240 would wrap its lane

// The arguments skip words 8, 9, 12 and 17, which are zero in all built-in rows. Words 11 and 14
// are integers stored through .i and have to be read back the same way.
constexpr vek_cpdp_drc_profile row(float w0, float w1, float w2, float w3, float w4, float w5, float w6, float w7,
                                   float w10, int32_t w11, float w13, int32_t w14, float w15, float w16) {
  vek_cpdp_drc_profile p{};
  p.w[0].f = w0;
  p.w[1].f = w1;
  p.w[2].f = w2;
  p.w[3].f = w3;
  p.w[4].f = w4;
  p.w[5].f = w5;
  p.w[6].f = w6;
  p.w[7].f = w7;
  p.w[8].f = 0.0f;
  p.w[9].f = 0.0f;
  p.w[10].f = w10;
  p.w[11].i = w11;
  p.w[12].f = 0.0f;
  p.w[13].f = w13;
  p.w[14].i = w14;
  p.w[15].f = w15;
  p.w[16].f = w16;
  p.w[17].f = 0.0f;
  return p;
}

}  // namespace

extern "C" {

// The AGC's and the leveler's profiles by leveler amount (0..10).
const vek_cpdp_drc_profile VEK_CPDP_PVT_A_VEK_CPDP_AGC_COMP[kProfiles] = {
    row(1, 0.01382852f, 0, 0, -0.01382852f, -0.1288659f, 0.00345713f, -0.5f, -18.07858f, 5, 18.07858f, 5, -0.00345713f, -0.5f),
    row(1, 0.01382852f, 0, 0, -0.01382852f, -0.1288659f, 0.00385223f, -0.5571429f, -20.1447f, 5, 20.1447f, 5, -0.00385223f, -0.5571429f),
    row(1, 0.01382852f, 0, 0, -0.01382852f, -0.1288659f, 0.004247331f, -0.6142857f, -22.21083f, 5, 22.21083f, 5, -0.004247331f, -0.6142857f),
    row(1, 0.01382852f, 0, 0, -0.01382852f, -0.1288659f, 0.004642432f, -0.6714286f, -24.27695f, 5, 24.27695f, 5, -0.004642432f, -0.6714286f),
    row(1, 0.01382852f, 0, 0, -0.01382852f, -0.1288659f, 0.005037532f, -0.7285714f, -26.34307f, 5, 26.34307f, 5, -0.005037532f, -0.7285714f),
    row(1, 0.01382852f, 0, 0, -0.01382852f, -0.1288659f, 0.005432633f, -0.7857143f, -28.4092f, 5, 28.4092f, 5, -0.005432633f, -0.7857143f),
    row(1, 0.01382852f, 0, 0, -0.01382852f, -0.1288659f, 0.005827733f, -0.8428572f, -30.47532f, 5, 30.47532f, 5, -0.005827733f, -0.8428572f),
    row(1, 0.01382852f, 0, 0, -0.01382852f, -0.1288659f, 0.006222833f, -0.9f, -32.54145f, 6, 32.54145f, 6, -0.006222833f, -0.9f),
    row(1, 0.007299179f, 0, 0, -0.007299179f, -0.1288659f, 0.00346711f, -0.95f, -65.07581f, 7, 65.07581f, 7, -0.00346711f, -0.95f),
    row(1, 1.846892e-09f, 0, 0, -1.846892e-09f, -0.1288659f, 9.234459e-10f, -1, 0, 0, 0, 0, -9.234459e-10f, -1),
    row(1, 0, 0, 0, 0, -0.1288659f, 0, -1, 0, 0, 0, 0, 0, -1),
};
const vek_cpdp_drc_profile VEK_CPDP_PVT_A_VEK_CPDP_LVL_DRC_COMP[kProfiles] = {
    row(1, 0.02455655f, 0.01072803f, -0.02186507f, -0.03569359f, -0.150731f, 0.008821146f, -0.5f, -18.07858f, 5, 18.07858f, 5, -0.01438967f, -0.5f),
    row(1, 0.02455655f, 0.01072803f, -0.02186507f, -0.03569359f, -0.150731f, 0.009829277f, -0.5571429f, -20.1447f, 5, 20.1447f, 5, -0.0160342f, -0.5571429f),
    row(1, 0.02455655f, 0.01072803f, -0.02186507f, -0.03569359f, -0.150731f, 0.01083741f, -0.6142857f, -22.21083f, 5, 22.21083f, 5, -0.01767873f, -0.6142857f),
    row(1, 0.02455655f, 0.01072803f, -0.02186507f, -0.03569359f, -0.150731f, 0.01184554f, -0.6714286f, -24.27695f, 5, 24.27695f, 5, -0.01932327f, -0.6714286f),
    row(1, 0.02455655f, 0.01072803f, -0.02186507f, -0.03569359f, -0.150731f, 0.01285367f, -0.7285714f, -26.34307f, 5, 26.34307f, 5, -0.0209678f, -0.7285714f),
    row(1, 0.02455655f, 0.01072803f, -0.02186507f, -0.03569359f, -0.150731f, 0.0138618f, -0.7857143f, -28.4092f, 5, 28.4092f, 5, -0.02261233f, -0.7857143f),
    row(1, 0.02455655f, 0.01072803f, -0.02186507f, -0.03569359f, -0.150731f, 0.01486993f, -0.8428572f, -30.47532f, 5, 30.47532f, 5, -0.02425687f, -0.8428572f),
    row(1, 0.02455655f, 0.01072803f, -0.02186507f, -0.03569359f, -0.150731f, 0.01587806f, -0.9f, -32.54145f, 6, 32.54145f, 6, -0.0259014f, -0.9f),
    row(1, 0.02219267f, 0.008364148f, -0.02186507f, -0.03569359f, -0.150731f, 0.01375057f, -0.9f, -32.54145f, 6, 32.54145f, 6, -0.0259014f, -0.9f),
    row(1, 0.01973503f, 0.005906506f, -0.02186507f, -0.03569359f, -0.150731f, 0.01153869f, -0.9f, -32.54145f, 6, 32.54145f, 6, -0.0259014f, -0.9f),
    row(1, 0.01382852f, 0, -0.02186507f, -0.03569359f, -0.150731f, 0.006914259f, -1, -36.15716f, 6, 32.54145f, 6, -0.0259014f, -0.9f),
};

// Words 1 and 8 count the knots below and above the flat range P6..P7; knots past the count are
// not looked at. The comparisons between knots are strict because the conversion divides by those
// differences, while P6 and P7 may be equal. A count above 2 passes and is converted like 2.
uint32_t VEK_CPDP_PVT_vek_cpdp_check_drc_params(const vek_cpdp_custom_drc_params* params) {
  const int32_t* p = params->words;
  if (p[1] < 0 || p[8] < 0) return 0;
  // The used thresholds in order: P4 < P2 < P6 <= P7 < P9 < P11.
  if (p[6] > p[7]) return 0;
  if (p[1] >= 1 && !(p[2] < p[6])) return 0;
  if (p[1] >= 2 && !(p[4] < p[2])) return 0;
  if (p[8] >= 1 && !(p[7] < p[9])) return 0;
  if (p[8] >= 2 && !(p[9] < p[11])) return 0;
  return 1;
}

// Turns knots in whole dB into line segments, each a slope and the value its line has at level
// zero. Expects words that pass the check above, since the divisions here are not guarded. P0 is
// held to -31..-7 dB, so 0 gives -7 / 130 = -0.0538. Words 0 to 17 of out and c[0] to c[5] are all
// written on every path.
void VEK_CPDP_PVT_vek_cpdp_convert_drc_params(const vek_cpdp_custom_drc_params* params, vek_cpdp_drc_profile* out,
                                              vek_cpdp_drc_time_coefficients* times, float* reference,
                                              float time_base) {
  const int32_t* w = params->words;
  auto P = [w](int i) { return static_cast<double>(w[i]); };
  auto f = [](double x) { return static_cast<float>(x); };
  vek_cpdp_drc_word* o = out->w;
  *reference = static_cast<float>(std::clamp(w[0], -31, -7)) * kNormLogPerDb;
  o[2].f = f(P(7) * kPerDb);
  o[3].f = f(P(6) * kPerDb);
  // Custom curves are straight lines, so the square terms in words 10 and 13 and their integers in
  // 11 and 14 are zero.
  o[8].f = o[10].f = o[13].f = o[17].f = 0.0f;
  o[11].i = o[14].i = 0;
  if (w[1] == 0) {
    o[4].f = o[5].f = f(P(6) * kPerDb);
    o[12].f = o[15].f = o[16].f = 0.0f;
  } else {
    o[4].f = f(P(2) * kPerDb);
    // The line from zero gain at P6 to P3 at P2. P6 = -20, P2 = -40 and P3 = 10 give -10 / 20 =
    // -0.5, half a dB more gain for each dB the level drops.
    o[12].f = f(-P(3) / (P(6) - P(2)));
    if (w[1] == 1) {
      o[5].f = f(P(2) * kPerDb);
      o[15].f = f(P(3) * kPerDb);
      o[16].f = 0.0f;
    } else {
      o[5].f = f(P(4) * kPerDb);
      o[16].f = f((P(3) - P(5)) / (P(2) - P(4)));
      // The value at level zero of the line through (P2, P3) and (P4, P5). For (-40, 10) and (-60,
      // 16) the slope is -0.3 and this is (-640 + 600) / 20 = -2 dB; at -40 the line then gives -2
      // + 12 = 10 again.
      o[15].f = f((P(2) * P(5) - P(4) * P(3)) * kPerDb / (P(2) - P(4)));
    }
  }
  // The upper side works like the lower one, starting from P7, with the gains P10 and P12 at the
  // knots P9 and P11.
  if (w[8] == 0) {
    o[0].f = o[1].f = f(P(7) * kPerDb);
    o[6].f = o[7].f = o[9].f = 0.0f;
  } else {
    o[1].f = f(P(9) * kPerDb);
    o[9].f = f(P(10) / (P(9) - P(7)));
    if (w[8] == 1) {
      o[0].f = f(P(9) * kPerDb);
      o[6].f = f(P(10) * kPerDb);
      o[7].f = 0.0f;
    } else {
      o[0].f = f(P(11) * kPerDb);
      o[7].f = f((P(12) - P(10)) / (P(11) - P(9)));
      o[6].f = f((P(11) * P(10) - P(9) * P(12)) * kPerDb / (P(11) - P(9)));
    }
  }
  // Each time in its lane's steps, in units of 10240 ms; a time outside
  // [its lane's shortest, 10239 ms] is taken at that bound, so that no
  // coefficient divides by zero or leaves (0, 1).
  double t[4];
  for (int i = 0; i < 4; ++i) {
    const TimeLane& lane = kLanes[i];
    const int32_t ms = std::clamp(w[lane.word], lane.divisor, kLongestTime);
    // The integer division comes first, so a time drops to whole lane steps: 47 ms in a 5 ms lane
    // is 9 steps, and 9 * 16 = 144 stands for 45 ms.
    t[i] = static_cast<double>(ms / lane.divisor * lane.factor) / 32768.0;
  }
  const double base = static_cast<double>(time_base);
  for (int i = 0; i < 4; ++i) times->c[i] = VEK_CPDP_PVT_hdr_P2powP(f(1.0 / (t[i] * base)));
  times->c[4] = VEK_CPDP_PVT_hdr_P2powP(f(1.0 / (0.33 * t[2] * base)));
  times->c[5] = VEK_CPDP_PVT_hdr_P2powP(f(1.0 / (0.33 * t[3] * base)));
}

void VEK_CPDP_PVT_vek_cpdp_input_target_level_smoother(vek_cpdp_leveler_settings* settings, uint32_t reset,
                                                       float target, float step) {
  float p = settings->smoothed_input_target;
  if (reset != 0) {
    p = target;
  } else if (p < target) {
    p = std::min(std::max(p + step, -1.0f), target);
  } else if (p > target) {
    p = std::min(std::max(p - step, target), 1.0f);
  }
  settings->smoothed_input_target = p;
}

// Runs one block: picks the profiles and the input target, smooths that target, splits the volume
// offset and passes the parts to VEK_CPDP_PVT_volume_and_ieq_process. volume_offset is both read
// and replaced, attenuation is added to, and levels points to two records, the input and the one
// that takes the gains.
void vek_cpdp_volume_and_ieq_process(const vek_cpdp_sysgains_params* gains, vek_cpdp_leveler_settings* settings,
                                     vek_cpdp_volume_and_ieq_state* state, const volume_and_ieq_tuning* tuning,
                                     const ieq_preset* preset, const float* steering_weights,
                                     const uint32_t* steering_switches, float* wide_band_gain,
                                     vek_cpdp_partition_levels* levels, int32_t* gain_report, float* volume_offset,
                                     float* attenuation, void* scratch, uint32_t noise_handling,
                                     float* noise_scale, float time_base, float target_step, float extra_boost,
                                     float gain_floor) {
  vek_cpdp_qz_params& qz = settings->qz;
  settings->silence_reached = 0;
  *noise_scale = 1.0f;
  const bool modeler = qz.volume_modeler_enable[VEK_EFF] != 0;
  const bool leveler = qz.leveler_enable[VEK_EFF] != 0;
  const bool equalizer = qz.ieq_enable[VEK_EFF] != 0;
  // With all three stages off the smoothed target stands still, volume_offset keeps its value, and
  // a pending reset_request or ieq_curve_changed stays set until a block runs with a stage on.
  if (!modeler && !leveler && !equalizer) return;

  const bool custom = settings->custom_drc_present != 0;
  const uint32_t amount = std::min(qz.leveler_amount[VEK_EFF], kProfiles - 1);
  vek_cpdp_drc_profile custom_profile;
  vek_cpdp_drc_time_coefficients times;
  const vek_cpdp_drc_profile* agc_profile = nullptr;
  const vek_cpdp_drc_profile* leveler_profile;
  float target;
  if (custom) {
    VEK_CPDP_PVT_vek_cpdp_convert_drc_params(&settings->custom_drc, &custom_profile, &times, &target, time_base);
    leveler_profile = &custom_profile;
  } else {
    target = gains->leveler_in_target[VEK_EFF];
    agc_profile = &VEK_CPDP_PVT_A_VEK_CPDP_AGC_COMP[amount];
    leveler_profile = &VEK_CPDP_PVT_A_VEK_CPDP_LVL_DRC_COMP[amount];
  }
  // Done after the choice above, so a custom profile still supplies the input target with the
  // leveler off, and the AGC profile stays available to the other stages.
  if (!leveler) leveler_profile = nullptr;

  VEK_CPDP_PVT_vek_cpdp_input_target_level_smoother(settings, settings->reset_request, target, target_step);
  const float p = settings->smoothed_input_target;

  // The part of the volume offset below 0 dB goes to the leveler's gains;
  // the rest, with the lift toward a higher output target, goes back.
  const float h = *volume_offset;
  const float out_target = gains->leveler_out_target[VEK_EFF];
  const float h_minus = std::min(h, 0.0f);
  // Only a rise counts as lift. A lower output target reaches the processing as min(p, out_target)
  // instead, so neither direction is applied twice.
  const float lift = p < out_target ? out_target - p : 0.0f;
  // Equals max(h, 0) + lift. h = -0.1, p = -0.2 and an output target of -0.15 give h_minus = -0.1
  // and h_back = 0.05, which leaves 0.1038 of headroom under noise handling.
  const float h_back = h + lift - h_minus;
  const float headroom = noise_handling != 0 && h_back <= kHeadroomTop ? kHeadroomTop - h_back : 0.0f;
  const float modeler_level = std::min(std::max(h, 0.0f) + extra_boost, kModelerTop) + gains->vm_calibration[VEK_EFF];

  float local_noise = 1.0f;
  // Switch and weight indices differ: switch 1 gates weight 1, but switch 3 gates weight 0. A
  // weight whose switch is off counts as 1.
  const float eq_weight = steering_switches[1] != 0 ? steering_weights[1] : 1.0f;
  const float leveler_weight = steering_switches[3] != 0 ? steering_weights[0] : 1.0f;
  *wide_band_gain = VEK_CPDP_PVT_volume_and_ieq_process(
      state, tuning, agc_profile, leveler_profile, custom ? &times : nullptr, preset, &levels[0], &levels[1],
      gain_report, scratch, equalizer ? 1u : 0u, modeler ? 1u : 0u, settings->reset_request,
      &settings->silence_reached, qz.ieq_curve_changed, &local_noise, steering_weights[6],
      custom ? 0u : noise_handling, amount, headroom, h_minus, modeler_level, p, std::min(p, out_target),
      qz.ieq_amount[VEK_EFF], eq_weight, leveler_weight, gain_floor);
  // Both requests hold for one processed block and are cleared only after the call has read them.
  qz.ieq_curve_changed = 0;
  settings->reset_request = 0;

  *volume_offset = noise_handling != 0 && local_noise < 0.99f ? h_back * local_noise : h_back;
  *attenuation += h_minus;
  *noise_scale = local_noise;
}

}  // extern "C"
