// Surround compressor: a smoothed, perceptually weighted level of the surround
// group sets a boost (full below -32 dB, none above -20 dB), which each
// partition receives where its own smoothed level clears a noise gate.
#include "vek/surround_compressor.h"

#include <cmath>
#include <cstring>

#include "align.h"
#include "vek/level_math.h"
#include "vek/simd.h"

extern "C" {

// Weighting added to each partition level.
const float VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_TF_DB_TAB_48K[20] = {
    -0.1765865f, -0.0716758f, -0.04f,      -0.0230713f, -0.0098558f, -0.0019514f, 0.0015144f,
    0.0075f,     0.0129121f,  0.0215865f,  0.0369231f,  0.0473965f,  0.0446606f,  0.0351442f,
    0.0195192f,  0.0037217f,  -0.015f,     -0.0380769f, -0.0705769f, -0.199625f};
const float VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_TF_DB_TAB_44K[20] = {
    -0.1874264f, -0.0772004f, -0.0446875f, -0.0270181f, -0.0124925f, -0.0034289f, -0.0003367f,
    0.0051044f,  0.0107236f,  0.0181405f,  0.0318606f,  0.0456657f,  0.0454995f,  0.0355634f,
    0.0214088f,  0.0043681f,  -0.0145944f, -0.0356538f, -0.0692789f, -0.1679787f};
const float VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_TF_DB_TAB_32K[19] = {
    -0.2321894f, -0.1031731f, -0.0527885f, -0.0250592f, -0.0120192f, -0.0025148f, 0.0025962f,
    0.0092308f,  0.0142857f,  0.0232692f,  0.0369231f,  0.0465089f,  0.0454525f,  0.0373077f,
    0.0204438f,  0.0024208f,  -0.015f,     -0.0367308f, -0.0740385f};

// Noise gates: below the minimum a partition gets no boost, above the maximum
// (the minimum plus 10 dB) the full boost.
#define GATE_LOW_7 -0.5769231f, -0.5769231f, -0.5769231f, -0.5769231f, -0.5769231f, -0.5769231f, -0.5769231f
// On the scale where 1.0 is 130 dB, LOW is -75 dB, MID and HIGH are -65 dB and TOP is -55 dB. LOW
// pairs with MID and HIGH with TOP, so move both of a pair together: the gate's slope assumes a
// gap of exactly 10 dB.
#define GATE_MID_7 -0.5f, -0.5f, -0.5f, -0.5f, -0.5f, -0.5f, -0.5f
#define GATE_HIGH_9 -0.5f, -0.5f, -0.5f, -0.5f, -0.5f, -0.5f, -0.5f, -0.5f, -0.5f
#define GATE_TOP_9 \
  -0.4230769f, -0.4230769f, -0.4230769f, -0.4230769f, -0.4230769f, -0.4230769f, -0.4230769f, -0.4230769f, -0.4230769f
// Seven, three, nine and one entries make the 20 partitions; the 32 kHz tables drop the last one
// and hold 19.
const float VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_NOISE_GATE_MIN_TAB_48K[20] = {
    GATE_LOW_7, -0.5745192f, -0.5528846f, -0.5240384f, GATE_HIGH_9, -0.5f};
const float VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_NOISE_GATE_MIN_TAB_44K[20] = {
    GATE_LOW_7, -0.5769231f, -0.5610877f, -0.5345854f, GATE_HIGH_9, -0.5f};
const float VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_NOISE_GATE_MIN_TAB_32K[19] = {
    GATE_LOW_7, -0.5673077f, -0.5480769f, -0.5192308f, GATE_HIGH_9};
const float VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_NOISE_GATE_MAX_TAB_48K[20] = {
    GATE_MID_7, -0.4975961f, -0.4759615f, -0.4471154f, GATE_TOP_9, -0.4230769f};
const float VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_NOISE_GATE_MAX_TAB_44K[20] = {
    GATE_MID_7, -0.5f, -0.4841647f, -0.4576623f, GATE_TOP_9, -0.4230769f};
const float VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_NOISE_GATE_MAX_TAB_32K[19] = {
    GATE_MID_7, -0.4903846f, -0.4711539f, -0.4423077f, GATE_TOP_9};
#undef GATE_LOW_7
#undef GATE_MID_7
#undef GATE_HIGH_9
#undef GATE_TOP_9

// Per-partition weights of the boost without gates.
const float VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_GAIN_WEIGHTING_TAB_48K[20] = {
    0.2788522f, 0.4102369f, 0.4499061f, 0.4711067f, 0.4876572f, 0.4975562f, 0.5018966f,
    0.5093926f, 0.5161704f, 0.5270339f, 0.5462406f, 0.5593569f, 0.5559307f, 0.5440128f,
    0.5244449f, 0.5046609f, 0.4812148f, 0.4523144f, 0.4116131f, 0.25f};
const float VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_GAIN_WEIGHTING_TAB_44K[20] = {
    0.25f,      0.3970257f, 0.4403933f, 0.4639618f, 0.4833368f, 0.4954263f, 0.4995509f,
    0.5068086f, 0.5143037f, 0.5241967f, 0.5424975f, 0.5609115f, 0.5606898f, 0.5474365f,
    0.5285563f, 0.5058264f, 0.4805332f, 0.4524429f, 0.4075919f, 0.2759404f};
const float VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_GAIN_WEIGHTING_TAB_32K[19] = {
    0.25f,      0.3889128f, 0.4431623f, 0.4730186f, 0.4870588f, 0.4972923f, 0.5027953f,
    0.5099388f, 0.5153815f, 0.5250542f, 0.5397553f, 0.5500764f, 0.548939f,  0.5401695f,
    0.522012f,  0.5026065f, 0.4838494f, 0.4604517f, 0.4202822f};

// Rows 48, 44.1, 32 kHz: {rise step, fall step, rise coefficient, fall coefficient}.
const float VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_SMOOTH_COEF_TAB[3][4] = {
    {-0.00015938458f, -0.00071459409f, 0.99761975f, 0.010534012f},
    {-0.000099890058f, -0.00077691331f, 0.99851531f, 0.011706428f},
    {-0.000011208775f, -0.0010690328f, 0.99986911f, 0.015666945f}};
const float VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_COMP_ATTACK_ALPHA_TAB[3] = {0.004759592f, 0.0029856039f,
                                                                           0.00033546277f};
const float VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_COMP_RELEASE_ALPHA_TAB[3] = {0.97883677f, 0.97701252f, 0.96850657f};

// Levels are dB divided by 130, so -32 dB is -32/130 = -0.24615 and the floor of -1.0 is -130 dB.
const float VEK_CPDP_PVT_SURROUND_COMPRESSOR_T_MIN_DB = -0.24615385f;
const float VEK_CPDP_PVT_SURROUND_COMPRESSOR_T_MAX_DB = -0.15384616f;
// One over the distance from maximum to minimum, divided by 16: 1 / -0.0923077 = -10.8333, and a
// sixteenth of that is -0.67708. The user multiplies the 16 back in.
const float VEK_CPDP_PVT_SURROUND_COMPRESSOR_RECIP_DIFF_T_MIN_MAX_DB = -0.6770834f;
// Also stored as a sixteenth: the 10 dB gate width is 0.0769231, its reciprocal is 13, and 13/16 =
// 0.8125.
const float VEK_CPDP_PVT_SURROUND_COMPRESSOR_NOISE_GATE_RECIPROCAL_DIFF = 0.8125f;
const float VEK_CPDP_PVT_SURROUND_COMPRESSOR_GAIN_MAX_DB = 0.0461538f;

}  // extern "C"

namespace {

// Any rate other than 32000 counts as 20 partitions.
uint32_t partitions_of(uint32_t sample_rate) { return sample_rate == 32000 ? 19 : 20; }

// Puts the smoothed levels at the -130 dB floor, so the first blocks rise from silence. At 32 kHz
// the twentieth entry is left alone.
void floor_levels(surround_compressor_state* s, uint32_t sample_rate) {
  s->level = -1.0f;
  for (uint32_t p = 0; p < partitions_of(sample_rate); ++p) s->partition_level[p] = -1.0f;
}

namespace simd = vek::simd;
using simd::f32x4;

// The larger of p and q, a NaN operand ignored (q when they are equal).
float max_num(float p, float q) { return p > q ? p : (q == q ? q : p); }
// Same choice as the scalar form lane by lane: the inner select replaces a NaN q with p, and the
// outer one takes p where it is strictly larger.
f32x4 max_num(f32x4 p, f32x4 q) { return simd::select_gt(p, q, p, simd::select_ge(q, q, q, p)); }

// Nearly immediate rises, slow falls: each branch limited by its fixed step.
float smooth(float s, float x, const float* c) {
  // Both c[0] and c[1] are negative. A rise ends at most -c[0] below x: at 48 kHz from -1.0 to an
  // input of -0.5, the coefficient alone gives -0.50119 and the step -0.50016, so the step wins.
  if (x >= s) return max_num(c[0] + x, std::fma(c[2], x, std::fma(-c[2], s, s)));
  // A fall loses at most -c[1] per call: at 48 kHz from -0.2 towards -0.5, the coefficient gives
  // -0.20316 and the step -0.20071, which is kept. A NaN input fails the comparison above and
  // lands here, where max_num drops it, so the level just falls by one step.
  return max_num(c[1] + s, std::fma(c[3], x, std::fma(-c[3], s, s)));
}
// Four partitions at once, with the operations in the same order as the scalar form, which handles
// the leftover partitions. Change the two together.
f32x4 smooth(f32x4 s, f32x4 x, const float* c) {
  using simd::splat;
  const f32x4 rise = max_num(simd::add(splat(c[0]), x), simd::fmadd(splat(c[2]), x, simd::fmadd(splat(-c[2]), s, s)));
  const f32x4 fall = max_num(simd::add(splat(c[1]), s), simd::fmadd(splat(c[3]), x, simd::fmadd(splat(-c[3]), s, s)));
  // Both branches are computed for all lanes and the comparison picks one per lane.
  return simd::select_ge(x, s, rise, fall);
}

// A partition's gain for the block's boost b: through the noise gate of the
// partition's smoothed level y (gated), or weighted.
float partition_gain(float b, float y, float gate_min, float gate_max) {
  if (y >= gate_max) return b;
  // Halfway through the gate gives half the boost: with a gate from -0.57692 to -0.5 and y =
  // -0.53846, the factor is 0.03846 * 0.8125 * 16 = 0.5.
  if (y > gate_min) return b * ((y - gate_min) * VEK_CPDP_PVT_SURROUND_COMPRESSOR_NOISE_GATE_RECIPROCAL_DIFF * 16.0f);
  return 0.0f;
}
// Vector twin of the function above. The ramp is computed in lanes outside the gate too, and the
// selects then discard it there.
f32x4 partition_gain(float b, f32x4 y, f32x4 gate_min, f32x4 gate_max) {
  const f32x4 bv = simd::splat(b), per_gate = simd::splat(VEK_CPDP_PVT_SURROUND_COMPRESSOR_NOISE_GATE_RECIPROCAL_DIFF);
  const f32x4 ramp = simd::mul(bv, simd::mul(simd::mul(simd::sub(y, gate_min), per_gate), simd::splat(16.0f)));
  return simd::select_ge(y, gate_max, bv, simd::select_gt(y, gate_min, ramp, simd::zero()));
}

}  // namespace

extern "C" {

// Init may skip up to 7 bytes to reach an 8-byte boundary, so this size has to cover the record
// plus that gap. Raise it when the record grows.
uint64_t VEK_CPDP_PVT_surround_compressor_query_memory(void) { return 143; }

// Places the state inside the caller's memory and points it at the constant tables of its rate.
// Use the returned pointer from then on, since it can differ from memory.
surround_compressor_state* VEK_CPDP_PVT_surround_compressor_init(uint32_t sample_rate, void* memory) {
  auto* s = vek::device::align_up<surround_compressor_state>(memory, 8);
  std::memset(s, 0, sizeof *s);
  // Comes after the memset, because a zeroed level would mean 0 dB rather than silence.
  floor_levels(s, sample_rate);
  // Stays -1 for a rate other than the three below. The table pointers are then null, and the
  // smoothing and gain calls read through them, so processing needs one of these rates.
  int row = -1;
  if (sample_rate == 48000) {
    row = 0;
    s->tf_db = VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_TF_DB_TAB_48K;
    s->noise_gate_min = VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_NOISE_GATE_MIN_TAB_48K;
    s->noise_gate_max = VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_NOISE_GATE_MAX_TAB_48K;
    s->gain_weighting = VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_GAIN_WEIGHTING_TAB_48K;
  } else if (sample_rate == 44100) {
    row = 1;
    s->tf_db = VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_TF_DB_TAB_44K;
    s->noise_gate_min = VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_NOISE_GATE_MIN_TAB_44K;
    s->noise_gate_max = VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_NOISE_GATE_MAX_TAB_44K;
    s->gain_weighting = VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_GAIN_WEIGHTING_TAB_44K;
  } else if (sample_rate == 32000) {
    row = 2;
    s->tf_db = VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_TF_DB_TAB_32K;
    s->noise_gate_min = VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_NOISE_GATE_MIN_TAB_32K;
    s->noise_gate_max = VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_NOISE_GATE_MAX_TAB_32K;
    s->gain_weighting = VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_GAIN_WEIGHTING_TAB_32K;
  }
  if (row >= 0) {
    s->smooth_coef = VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_SMOOTH_COEF_TAB[row];
    s->attack_alpha = VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_COMP_ATTACK_ALPHA_TAB[row];
    s->release_alpha = VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_COMP_RELEASE_ALPHA_TAB[row];
  }
  return s;
}

// Restarts the levels but keeps the table pointers, so it cannot switch rates; pass the rate given
// to init.
surround_compressor_state* VEK_CPDP_PVT_surround_compressor_reset(surround_compressor_state* s,
                                                                  uint32_t sample_rate) {
  floor_levels(s, sample_rate);
  return s;
}

// Updates the smoothed levels and returns the group's one plus level_offset. The offset is added
// to the results and never stored, so it can change between blocks without disturbing the
// smoothing.
float VEK_CPDP_PVT_surround_compressor_smooth_power_approximation(surround_compressor_state* s, uint32_t gated,
                                                                  uint32_t partition_count, const float* levels,
                                                                  float* out_levels, float level_offset) {
  float x[20];
  // The clamp protects the local array of 20. The 32 kHz tables have 19 entries, so at that rate
  // the count must not exceed 19.
  const uint32_t n = partition_count < 20 ? partition_count : 20;
  uint32_t p = 0;
  for (; p + 4 <= n; p += 4) {
    const f32x4 xv = simd::add(simd::load(levels + p), simd::load(s->tf_db + p));
    simd::store(x + p, xv);
    // Without gating the per-partition levels stay frozen and out_levels is not written.
    if (gated != 0) {
      const f32x4 smoothed = smooth(simd::load(s->partition_level + p), xv, s->smooth_coef);
      simd::store(s->partition_level + p, smoothed);
      simd::store(out_levels + p, simd::add(smoothed, simd::splat(level_offset)));
    }
  }
  for (; p < n; ++p) {
    x[p] = levels[p] + s->tf_db[p];
    if (gated != 0) {
      s->partition_level[p] = smooth(s->partition_level[p], x[p], s->smooth_coef);
      out_levels[p] = s->partition_level[p] + level_offset;
    }
  }
  // The sum starts at the floor, so a block with no partitions lets the group level fall towards
  // -130 dB.
  float sum = -1.0f;
  // The group sum uses the weighted levels before smoothing; smoothing is applied once, to the
  // sum.
  for (p = 0; p < n; ++p) sum = VEK_CPDP_PVT_power_log_add(sum, x[p]);
  s->level = smooth(s->level, sum, s->smooth_coef);
  return s->level + level_offset;
}

// Turns the group level into one boost b, then spreads it over the partitions by gate or by
// weight. It changes no state, so the smoothing call has to come first in each block.
void VEK_CPDP_PVT_surround_compressor_compute_gain(const surround_compressor_state* s, int32_t gated,
                                                   uint32_t partition_count, const float* smoothed_levels,
                                                   float* gains, float boost, float group_level) {
  // Stays zero at -20 dB and above, and for a NaN level, since both comparisons then fail.
  float b = 0.0f;
  if (group_level <= VEK_CPDP_PVT_SURROUND_COMPRESSOR_T_MIN_DB) {
    b = boost;
  } else if (group_level < VEK_CPDP_PVT_SURROUND_COMPRESSOR_T_MAX_DB) {
    // Both factors are negative or zero for a positive boost, so the result is positive. At -26
    // dB, (-0.2 + 0.153846) * (boost * -10.8333) is half the boost.
    b = (group_level - VEK_CPDP_PVT_SURROUND_COMPRESSOR_T_MAX_DB) *
        (boost * 16.0f * VEK_CPDP_PVT_SURROUND_COMPRESSOR_RECIP_DIFF_T_MIN_MAX_DB);
  }
  const uint32_t n = partition_count < 20 ? partition_count : 20;
  // A weight of 0.5 stands for the plain boost. The 48 kHz weight 0.5593569 therefore gives about
  // 1.12 times b, and 0.25 gives half of it.
  const float weighted = 2.0f * b;
  uint32_t p = 0;
  for (; p + 4 <= n; p += 4) {
    const f32x4 g = gated == 0 ? simd::mul(simd::splat(weighted), simd::load(s->gain_weighting + p))
                               : partition_gain(b, simd::load(smoothed_levels + p), simd::load(s->noise_gate_min + p),
                                                simd::load(s->noise_gate_max + p));
    simd::store(gains + p, g);
  }
  for (; p < n; ++p) {
    gains[p] = gated == 0 ? weighted * s->gain_weighting[p]
                          : partition_gain(b, smoothed_levels[p], s->noise_gate_min[p], s->noise_gate_max[p]);
  }
  // Fills the rest of the caller's array, which must hold 20 entries whatever the count.
  for (; p < 20; ++p) gains[p] = 0.0f;
}

// Works on row 2 of both records. The level is measured first and raised afterwards, so the boost
// never feeds back into the measurement of the same block.
void VEK_CPDP_PVT_surround_compressor_process(surround_compressor_state* s, uint32_t gated,
                                              vek_cpdp_partition_levels* levels, vek_cpdp_partition_levels* gains,
                                              int32_t* gain_acc, float level_offset, float boost) {
  const uint32_t n = levels->partitions < 20 ? levels->partitions : 20;
  float* level = levels->rows[2];
  // Ungated smoothing leaves this untouched, and the ungated gain path does not read it.
  float out_levels[20] = {};
  float g[20];
  const float group = VEK_CPDP_PVT_surround_compressor_smooth_power_approximation(s, gated, n, level, out_levels,
                                                                                  level_offset);
  VEK_CPDP_PVT_surround_compressor_compute_gain(s, static_cast<int32_t>(gated), n, out_levels, g, boost, group);
  float* gain = gains->rows[2];
  uint32_t p = 0;
  for (; p + 4 <= n; p += 4) {
    const f32x4 gv = simd::load(g + p);
    // Levels and gains move by the same amount, so later readers of the levels see the boosted
    // signal.
    simd::store(level + p, simd::add(simd::load(level + p), gv));
    simd::store(gain + p, simd::add(simd::load(gain + p), gv));
  }
  for (; p < n; ++p) {
    level[p] += g[p];
    gain[p] += g[p];
  }
  // 2080 is 16 * 130, so the report counts sixteenths of a dB, rounded down: a gain of 0.01 adds
  // floor(20.8) = 20. It accumulates on what the caller's array already holds.
  if (gain_acc != nullptr)
    for (p = 0; p < n; ++p) gain_acc[p] += static_cast<int32_t>(std::floor(g[p] * 2080.0f));
}

}  // extern "C"
