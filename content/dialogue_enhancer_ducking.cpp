// Ducking: while the dialogue channel carries speech, the other channels are
// lowered in the partitions where they would mask it, by at most one ramp step
// per block. Also the stereo cross-fade between a dry and a wet row.
#include <algorithm>
#include <cstring>

#include "dialogue_enhancer_state.h"
#include "vek/level_math.h"

namespace {

using namespace vek::content::de;

// Computes per-partition attenuation for up to two side channels from the dialogue level, its
// thresholds and two confidences. Each block first smooths the confidences and a depth, then
// updates each side level and attenuation target, and last moves integer ramp counters towards the
// targets to form the outputs. Init selects the rate's constants and clears the running state, and
// has to come before processing. The cross-fade is independent: it compares two block-floating
// sums and moves one mix value towards wet or dry.
constexpr float kSideInitial = -0.115384616f;  // -15 dB
constexpr int64_t kCounterMin = -32768;

// The struct declares second before first, so the groups cannot be indexed like an array.
de_duck_group& group(de_duck_state* s, uint32_t k) { return k == 0 ? s->first : s->second; }

}  // namespace

extern "C" {

// Largest raise of each partition's masking threshold (norm_log).
const float VEK_CPDP_PVT_A_DUCK_THRESHOLDS_48K[kRow] = {
    0.00149231f, 0.00331806f, 0.00613422f, 0.0136028f, 0.0231845f, 0.028631f,  0.0317741f,
    0.0347317f,  0.0367829f,  0.0380857f,  0.0380043f, 0.0365119f, 0.0337261f, 0.0260706f,
    0.018186f,   0.0117609f,  0.00421528f, 0.0f,       0.0f,       0.0f};
const float VEK_CPDP_PVT_A_DUCK_THRESHOLDS_44K[kRow] = {
    0.00149231f, 0.00304338f, 0.00510084f, 0.0114789f, 0.0206494f,  0.0273038f, 0.0306267f,
    0.0334101f,  0.0362866f,  0.0376719f,  0.0381951f, 0.0370851f,  0.0345877f, 0.0263292f,
    0.0189719f,  0.0120649f,  0.00433463f, 0.000312243f, 0.0f,      0.0f};
const float VEK_CPDP_PVT_A_DUCK_THRESHOLDS_32K[kRow] = {
    0.00149231f, 0.00218692f, 0.00443667f, 0.0123581f, 0.0211162f, 0.0279814f, 0.0322671f,
    0.0359103f,  0.0370738f,  0.0382744f,  0.0380043f, 0.0368589f, 0.0345646f, 0.0275188f,
    0.0185075f,  0.011198f,   0.00421528f, 0.0001195f, 0.0f,       0.0f};

void VEK_CPDP_PVT_de_duck_state_init(de_duck_state* s, uint32_t sample_rate, uint32_t partitions) {
  static const float kStepBase[3] = {0.7876923f, 0.7236923f, 0.5251282f};
  static const float kA2[3] = {0.998f, 0.997823298f, 0.997001529f};
  static const float kA3[3] = {0.98f, 0.978250682f, 0.970150530f};
  const uint32_t r = rate_index(sample_rate);
  // At 48 kHz one ramp step is 0.7877 / 8192, or 0.0125 dB, which the output factor 4 turns into
  // 0.05 dB per block at full amount.
  s->step_base = kStepBase[r];
  s->a2 = kA2[r];
  s->a3 = kA3[r];
  static const float* const kThresholds[3] = {VEK_CPDP_PVT_A_DUCK_THRESHOLDS_48K, VEK_CPDP_PVT_A_DUCK_THRESHOLDS_44K,
                                              VEK_CPDP_PVT_A_DUCK_THRESHOLDS_32K};
  s->thresholds = kThresholds[r];
  // Init resets the amount to 1, so de_duck_set_amount has to come after it; a clear keeps the
  // amount.
  s->amount = 1.0f;
  VEK_CPDP_PVT_de_duck_state_clear(s, partitions);
}

void VEK_CPDP_PVT_de_duck_state_clear(de_duck_state* s, uint32_t partitions) {
  std::memset(s->counter, 0, sizeof s->counter);
  s->confidence[0] = s->confidence[1] = 0.0f;
  s->depth = 0.0f;
  for (uint32_t k = 0; k < 2; ++k) {
    de_duck_group& g = group(s, k);
    for (uint32_t b = 0; b < kRow; ++b) {
      g.target[b] = 0.0f;
      g.side[b] = b < partitions ? kSideInitial : 0.0f;
    }
  }
}

void VEK_CPDP_PVT_de_duck_set_amount(de_duck_state* s, float amount) { s->amount = amount; }

void VEK_CPDP_PVT_de_duck_process(de_duck_state* s, uint32_t channels, uint32_t partitions, const float* X0,
                                  const float* X1, const float* X2, const float* T0, const float* L, float* out1,
                                  float* out2, float phi0, float phi1) {
  if (channels < 2) return;
  partitions = std::min(partitions, kRow);
  const uint32_t groups = std::min(channels - 1, 2u);
  const float a2 = s->a2, a3 = s->a3;
  s->confidence[0] = a2 * s->confidence[0] + (1.0f - a2) * phi0;
  s->confidence[1] = a2 * s->confidence[1] + (1.0f - a2) * phi1;
  const float delta = 0.5f * phi0 - 0.5f * phi1;
  // The 0.95 decay makes the depth settle at 20 times the increment: 1 for delta of 0.5 or more,
  // 0.5 for delta 0.25, and 0 when phi1 is at least phi0.
  const float increment = delta <= 0.0f ? 0.0f : (delta >= 0.5f ? 0.05f : 0.1f * delta);
  s->depth = 0.95f * s->depth + increment;

  const float q0 = s->confidence[0];
  const float g = q0 >= 0.0f ? 1.0f : q0 + 1.0f;
  for (uint32_t k = 0; k < groups; ++k) {
    const float* X = k == 0 ? X1 : X2;
    de_duck_group& grp = group(s, k);
    // The first side channel also needs phi0 to outweigh phi1; the second depends on the smoothed
    // phi0 alone.
    const float depth = k == 0 ? std::min(s->depth, g) : g;
    for (uint32_t b = 0; b < partitions; ++b) {
      // The side level is frozen while the dialogue is at or above its threshold. It is kept at
      // quarter scale, so its -25 dB limit stands for -100 dB.
      if (X0[b] < T0[b])  // no speech there: follow a quarter of the channel's level
        grp.side[b] = a2 * grp.side[b] + (1.0f - a2) * std::max(0.25f * X[b], -0.1923077f);
      // The negative amount by which side level plus threshold raise must drop to reach L. L at
      // -20 dB, side at -15 dB and a 2 dB raise give -7 dB.
      const float excess = std::min(L[b] - grp.side[b] - s->thresholds[b], 0.0f);
      // No ducking below -22.5 dB, full depth about 2.5 dB higher.
      const float w = std::max(std::min(depth, (grp.side[b] + 0.17307693f) * 52.0f), 0.0f);
      grp.target[b] = a3 * grp.target[b] + (1.0f - a3) * excess * w;
    }
  }

  uint32_t speech = 0;
  // Partitions count only above -75 dB as well as above their threshold. Ducking then needs more
  // than a quarter of them: 6 of 20, or 5 of 19.
  for (uint32_t b = 0; b < partitions; ++b) speech += (T0[b] < X0[b] && X0[b] > -0.5769231f) ? 1u : 0u;
  const float sigma = s->step_base * 0x1p-13f;
  const float scale = 4.0f * s->amount;
  for (uint32_t k = 0; k < groups; ++k) {
    float* out = k == 0 ? out1 : out2;
    int64_t* counter = s->counter[k];
    const float* target = group(s, k).target;
    for (uint32_t b = 0; b < partitions; ++b) {
      int64_t& n = counter[b];
      if (speech <= partitions / 4) {  // release, one step per block
        // Counting whole steps brings the release to exactly 0, with no rounding error building
        // up.
        n = n < 0 ? n + 1 : 0;
        out[b] = scale * sigma * static_cast<float>(n);
        continue;
      }
      float u = sigma * static_cast<float>(n);
      if (u - target[b] < -sigma) {
        u += sigma;
        n = n < 0 ? n + 1 : 0;
      } else if (u - target[b] > sigma) {
        u -= sigma;
        n = std::max(n - 1, kCounterMin);
      } else {
        // Within one step the output takes the target itself and the counter stays put, so the
        // gain does not flicker around the target.
        u = target[b];
      }
      // The factor 4 undoes the quarter scale of the side level; the min rules out any boost.
      out[b] = scale * std::min(u, 0.0f);
    }
  }
}

void VEK_CPDP_PVT_de_stereo_init(de_stereo_state* s, uint32_t sample_rate) {
  static const float kStep[3] = {0.010009766f, 0.009185791f, 0.006652832f};
  s->step = kStep[rate_index(sample_rate)];
  VEK_CPDP_PVT_de_stereo_clear(s);
}

void VEK_CPDP_PVT_de_stereo_clear(de_stereo_state* s) { s->mix = 0.0f; }

void VEK_CPDP_PVT_de_stereo_process(de_stereo_state* s, const float* a, const float* b, int32_t exponent_a,
                                    uint32_t exponent_b, uint32_t partitions, const float* dry, float* wet) {
  partitions = std::min(partitions, kRow);
  float sum_a = 0.0f, sum_b = 0.0f;
  for (uint32_t p = 0; p < partitions; ++p) {
    sum_a += a[p];
    sum_b += b[p];
  }
  const float A = sum_a / 32.0f, B = 0.6762895f * sum_b / 32.0f;
  // The inputs are block-floating mantissas: compare them at a's exponent,
  // with every shift limited to 60 bits.
  auto pow2 = [](int64_t k) { return vek_exp2_int(static_cast<float>(std::clamp<int64_t>(k, -60, 60))); };
  const int64_t ea = std::min<int64_t>(exponent_a, 94);
  // Both forms make the same comparison, arranged so that the power of two is at most 1 and only
  // ever scales down.
  const bool low = ea > 33 ? A * pow2(34 - ea) < 0.59053683f : 0.59053683f * pow2(ea - 34) > A;
  // Widened to 64 bits because the exponents differ in signedness and their difference could
  // overflow 32 bits.
  const int64_t shift = static_cast<int64_t>(exponent_b) + 19 - int64_t{exponent_a};
  const bool b_dominates = shift > 0 ? B * pow2(-shift) > A : B > A * pow2(shift);
  const float step = low && b_dominates ? s->step : -s->step;
  // At 48 kHz a full fade takes about 100 blocks, and a changed decision turns it round from
  // wherever it stands.
  s->mix = std::clamp(s->mix + step, 0.0f, 1.0f);
  for (uint32_t p = 0; p < partitions; ++p) wet[p] = s->mix * wet[p] + (1.0f - s->mix) * dry[p];
}

}  // extern "C"
