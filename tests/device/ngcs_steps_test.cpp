// The steering upmixer's steps one by one: statistics and transient measure,
// steering angle, separation terms and their application, centre spreading,
// the decorrelator and diffuse mixing, each against an independent
// evaluation (double precision, a naive FIFO, a power measured on the output).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <deque>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "vek/ngcs.h"

namespace {

// Exclusive end band of each of the 20 partitions, so partition k spans begin_of(k) up to
// kEnds48[k] - 1; partition 3, for example, is bands 5 and 6. The ends must rise strictly. The
// last is 77, which leaves bands 77 to 79 of an 80-band slot in no partition, and several tests
// use those three to detect writes past the end.
constexpr uint32_t kEnds48[20] = {2, 4, 5, 7, 10, 12, 14, 15, 17, 18, 20, 22, 24, 27, 30, 34, 40, 46, 54, 77};

// FIFO length in slots for band b. The groups hold 10, 9, 12, 10 and 36 bands, so the lengths sum
// to 310 + 171 + 132 + 70 + 108 = 791, the total the decorrelator tests expect.
uint32_t segment_length(uint32_t b) { return b < 10 ? 31 : b < 19 ? 19 : b < 31 ? 11 : b < 41 ? 7 : 3; }

// Widens to double before squaring, so the reference adds no single-precision rounding of its own.
double norm2(zyl_cplx v) {
  const double re = v.re, im = v.im;
  return re * re + im * im;
}

uint32_t begin_of(uint32_t k) { return k == 0 ? 0 : kEnds48[k - 1]; }

struct Slot {
  alignas(32) std::array<zyl_cplx, 80> v{};
};

// The stage's work slots: residual a, residual b, d0, d1, d2.
struct Work {
  // Five rows of 80 bands in one block, handed to the steps as a pointer to row 0. Rows 0 and 1
  // are the inputs from which the decorrelator fills rows 2 to 4, so the row order is part of the
  // interface.
  alignas(32) zyl_cplx v[5][80] = {};
  zyl_cplx* data() { return v[0]; }
};

// One fixed-seed generator shared by all the tests. The values a test draws depend on how many
// were drawn before it, so running a test alone feeds it other data than a full run does.
std::mt19937 rng(7);
float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }

// The state lives inside the caller's vector, which must therefore outlive the returned pointer
// and must not be resized. The 0xEE fill stands in for dirty memory: a field that init relies on
// being zero already would come out as garbage. The extra byte makes room for the odd offset.
ngcs_upmixer_state* fresh_state(std::vector<uint8_t>& memory) {
  memory.assign(VEK_CPDP_PVT_ngcs_upmixer_query_memory() + 1, 0xEE);  // the state at an odd address
  return VEK_CPDP_PVT_ngcs_upmixer_init(memory.data() + 1);
}

// ---- steering angle ------------------------------------------------------------------

int circular_distance(int a, int b) {
  // Angles wrap at 1024, so 1023 and 1 are min(1022, 2) = 2 steps apart.
  const int d = std::abs(a - b) % 1024;
  return std::min(d, 1024 - d);
}

// The reference angle is atan2(2c, d) expressed as a fraction of a full turn and scaled to 1024
// steps. With d = 0 and c = 0.5 that is a quarter turn, or step 256.
TEST(NgcsSteering, AngleFollowsTheTurnOfDifferenceAndTwiceTheCorrelation) {
  float d[20], c[20];
  uint32_t angles[20];
  for (int round = 0; round < 200; ++round) {
    for (int k = 0; k < 20; ++k) {
      d[k] = uniform(-1.0f, 1.0f);
      c[k] = uniform(-0.5f, 0.5f);
    }
    VEK_CPDP_PVT_ngcs_steering_run(d, c, angles);
    for (int k = 0; k < 20; ++k) {
      double turn = std::atan2(2.0 * double{c[k]}, double{d[k]}) / (2.0 * std::numbers::pi);
      // atan2 returns negative angles for the lower half plane; adding one turn maps them to 0.5
      // up to 1, the upper half of the step range.
      if (turn < 0) turn += 1.0;
      ASSERT_LT(angles[k], 1024u);
      // The quadratic arctangent is within 0.65 steps; the last shift truncates.
      double off = angles[k] - 1024.0 * turn;
      // Folds the error to the nearest equivalent within half a circle. Angle 0 against a turn of
      // 0.9999 gives -1023.9, which becomes 0.1 instead of failing as almost a whole turn.
      off -= 1024.0 * std::round(off / 1024.0);
      // The window is lopsided because truncation can lower the result by up to one step but never
      // raises it: -0.65 - 1 = -1.65 below, 0.65 above.
      EXPECT_GT(off, -1.65) << d[k] << ", " << c[k];
      EXPECT_LT(off, 0.65) << d[k] << ", " << c[k];
      // A turn just under 1 rounds to 1024, which the modulo brings back to 0.
      const int rounded = static_cast<int>(std::lround(1024.0 * turn)) % 1024;
      EXPECT_LE(circular_distance(static_cast<int>(angles[k]), rounded), 2) << d[k] << ", " << c[k];
    }
  }
  struct Case {
    float d, c;
    uint32_t angle;
  };
  // The four axis directions must hit exact steps, and silence (both zero) must give a defined
  // angle of 0. The tiny negative correlations give a turn so close to 1 that it must come out as
  // step 0, not as the out-of-range 1024.
  const Case cases[] = {{1.0f, 0.0f, 0},       {0.0f, 0.5f, 256},       {-1.0f, 0.0f, 512},
                        {0.0f, -0.5f, 768},    {0.0f, 0.0f, 0},         {1.0f, -1e-9f, 0},  // wraps from 1.0
                        {0.25f, -1e-12f, 0}};
  for (const Case& k : cases) {
    float dd[20], cc[20];
    for (int i = 0; i < 20; ++i) {
      dd[i] = k.d;
      cc[i] = k.c;
    }
    VEK_CPDP_PVT_ngcs_steering_run(dd, cc, angles);
    EXPECT_EQ(angles[0], k.angle) << k.d << ", " << k.c;
  }
}

// ---- statistics ----------------------------------------------------------------------

// The double-precision fast log2 the transient measure uses.
double fast_log2(double v) {
  // frexp splits v into m * 2^e with m in [0.5, 1), and the quadratic stands in for log2(m). It
  // gives exactly -1 at m = 0.5 and 0 at m = 1, so the pieces join without a jump at powers of
  // two.
  int e = 0;
  const double m = std::frexp(v, &e);
  return e - 2.693115234375 + 4.079345703125 * m - 1.38623046875 * m * m;
}

TEST(NgcsStats, UpdateMatchesDoublePrecisionFormulas) {
  std::vector<uint8_t> memory;
  ngcs_upmixer_state* st = fresh_state(memory);
  const float beta = 0.981686f;
  float alpha[20];
  // Each partition gets its own smoothing factor, so using the wrong partition's alpha would show
  // up.
  for (int k = 0; k < 20; ++k) alpha[k] = 0.05f + 0.01f * static_cast<float>(k);
  Slot a[4], b[4];
  zyl_cplx* pa[4];
  zyl_cplx* pb[4];
  for (int round = 0; round < 20; ++round) {
    for (int s = 0; s < 4; ++s) {
      for (auto& v : a[s].v) v = {uniform(-1, 1), uniform(-1, 1)};
      for (auto& v : b[s].v) v = {uniform(-1, 1), uniform(-1, 1)};
      pa[s] = a[s].v.data();
      pb[s] = b[s].v.data();
    }
    // A gain of 8 multiplies the power of a by 64, which drives the attack branch of the transient
    // hold; the rounds between exercise its decay.
    const float gain = round % 5 == 0 ? 8.0f : 1.0f;  // some blocks jump
    for (int s = 0; s < 4; ++s)
      for (auto& v : a[s].v) v = {gain * v.re, gain * v.im};
    // A copy, because the run updates the statistics in place and the recursions below need the
    // previous values.
    const ngcs_stats before = st->stats;
    VEK_CPDP_PVT_ngcs_stats_run(st, pa, pb, kEnds48, alpha, beta);
    for (uint32_t k = 0; k < 20; ++k) {
      double sa = 0, sb = 0, x = 0;
      for (uint32_t bb = begin_of(k); bb < kEnds48[k]; ++bb)
        for (int s = 0; s < 4; ++s) {
          const zyl_cplx u = a[s].v[bb], w = b[s].v[bb];
          sa += double{u.re} * double{u.re} + double{u.im} * double{u.im};
          sb += double{w.re} * double{w.re} + double{w.im} * double{w.im};
          // Real part of u times the conjugate of w: the in-phase correlation of the two inputs.
          x += double{u.re} * double{w.re} + double{u.im} * double{w.im};
        }
      const double al = alpha[k], t = sa + sb, b0 = beta;
      const double p0 = before.power[k], d0 = before.difference[k], c0 = before.correlation[k];
      const double s0 = before.slow_power[k], x0 = before.transient[k];
      // Compares this block with the slow power from before the block is mixed in; updating slow
      // power first would blunt the jump being measured. The 1e-9 bias keeps silence defined: 0
      // over 0 becomes a ratio of 1.
      const double ratio = (t + 1e-9) / (s0 + 1e-9);
      const double p = al * t + (1 - al) * p0;
      const double dm = al * (sa - sb) + (1 - al) * d0;
      const double c = al * x + (1 - al) * c0;
      const double slow = (1 - b0) * t + b0 * s0;
      // 0.5011872 is -3 dB as a power ratio, so the measure leaves 0 once the block is 3 dB above
      // the slow power. At 9 dB the argument is about 3.98, its fast log2 about 1.994, and the
      // product just passes 1 and is clamped.
      const double tr = std::clamp(0.5017167 * fast_log2(0.5011872 * ratio), 0.0, 1.0);
      // Attack is immediate, while release multiplies the held value by beta once per block.
      const double hold = tr > x0 ? tr : x0 * b0;
      // The tolerance grows with the power, since single-precision error is relative and the loud
      // blocks reach large sums.
      const double scale = std::max(1.0, p);
      EXPECT_NEAR(st->stats.power[k], p, 1e-5 * scale) << "partition " << k;
      EXPECT_NEAR(st->stats.difference[k], dm, 1e-5 * scale) << "partition " << k;
      EXPECT_NEAR(st->stats.correlation[k], c, 1e-5 * scale) << "partition " << k;
      EXPECT_NEAR(st->stats.slow_power[k], slow, 1e-5 * std::max(1.0, slow)) << "partition " << k;
      EXPECT_NEAR(st->stats.transient[k], hold, 1e-4) << "partition " << k;
    }
  }
}

// Unit-magnitude samples of random phase: the block power is exactly steady.
void steady_noise(Slot* slots, float level) {
  for (int s = 0; s < 4; ++s)
    for (auto& v : slots[s].v) {
      const float phase = uniform(0.0f, 6.2831853f);
      v = {level * std::cos(phase), level * std::sin(phase)};
    }
}

// Silence gives a ratio of 1, which clamps to 0. The first sounding block then meets a slow power
// of zero, so the ratio is huge and the transient is exactly 1.
TEST(NgcsStats, FirstSoundingBlockSetsTheTransientWhichThenDecaysByBeta) {
  std::vector<uint8_t> memory;
  ngcs_upmixer_state* st = fresh_state(memory);
  const float beta = 0.981686f;
  float alpha[20];
  std::fill(std::begin(alpha), std::end(alpha), 0.1f);
  Slot a[4], b[4];
  zyl_cplx* pa[4] = {a[0].v.data(), a[1].v.data(), a[2].v.data(), a[3].v.data()};
  zyl_cplx* pb[4] = {b[0].v.data(), b[1].v.data(), b[2].v.data(), b[3].v.data()};
  VEK_CPDP_PVT_ngcs_stats_run(st, pa, pb, kEnds48, alpha, beta);  // silence first
  for (int k = 0; k < 20; ++k) EXPECT_EQ(st->stats.transient[k], 0.0f);
  steady_noise(a, 0.5f);
  steady_noise(b, 0.5f);
  VEK_CPDP_PVT_ngcs_stats_run(st, pa, pb, kEnds48, alpha, beta);
  for (int k = 0; k < 20; ++k) EXPECT_EQ(st->stats.transient[k], 1.0f) << "partition " << k;
  int decays = 0;
  for (int block = 0; block < 300; ++block) {
    const ngcs_stats before = st->stats;
    steady_noise(a, 0.5f);
    steady_noise(b, 0.5f);
    VEK_CPDP_PVT_ngcs_stats_run(st, pa, pb, kEnds48, alpha, beta);
    for (int k = 0; k < 20; ++k) {
      // Once the slow power has caught up to within 3 dB the hold only decays.
      const float power = 2.0f * static_cast<float>(kEnds48[k] - begin_of(static_cast<uint32_t>(k)));
      // The 3 dB threshold is a ratio of about 1.995; stopping at 1.9 keeps rounding from tipping
      // a block over it. Below it the new measure is 0, so the hold is one multiplication by beta
      // and can be compared exactly.
      if (power < 1.9f * before.slow_power[k]) {
        EXPECT_EQ(st->stats.transient[k], before.transient[k] * beta) << "block " << block;
        ++decays;
      }
    }
  }
  // Guards against the condition above never being met, which would let the loop pass without
  // checking anything. Slow power needs about 40 blocks to catch up, leaving some 260 blocks of 20
  // partitions.
  EXPECT_GT(decays, 1000);
}

TEST(NgcsStats, NineDecibelsOverTheSlowPowerSetTheTransientThreeDoNot) {
  float alpha[20];
  std::fill(std::begin(alpha), std::end(alpha), 0.1f);
  for (const double db : {9.0, 3.0}) {
    SCOPED_TRACE(std::to_string(db) + " dB");
    std::vector<uint8_t> memory;
    ngcs_upmixer_state* st = fresh_state(memory);
    Slot a[4], b[4];
    steady_noise(a, 1.0f);
    zyl_cplx* pa[4] = {a[0].v.data(), a[1].v.data(), a[2].v.data(), a[3].v.data()};
    zyl_cplx* pb[4] = {b[0].v.data(), b[1].v.data(), b[2].v.data(), b[3].v.data()};
    for (uint32_t k = 0; k < 20; ++k) {
      const double power = 4.0 * (kEnds48[k] - begin_of(k));
      // Places the slow power the given number of decibels below the block's power, which is 4 per
      // band because b stays silent.
      st->stats.slow_power[k] = static_cast<float>(power / std::pow(10.0, db / 10.0));
    }
    VEK_CPDP_PVT_ngcs_stats_run(st, pa, pb, kEnds48, alpha, 0.98f);
    for (int k = 0; k < 20; ++k) {
      if (db > 6.0) {
        EXPECT_EQ(st->stats.transient[k], 1.0f) << "partition " << k;
      } else {
        // 3 dB sits right on the threshold, so rounding may leave a sliver above zero; hence a
        // bound and not equality.
        EXPECT_LT(st->stats.transient[k], 0.01f) << "partition " << k;
      }
    }
  }
}

TEST(NgcsStats, NonFiniteInputLeavesNoNonFiniteState) {
  std::vector<uint8_t> memory;
  ngcs_upmixer_state* st = fresh_state(memory);
  float alpha[20];
  std::fill(std::begin(alpha), std::end(alpha), 0.1f);
  Slot a[4], b[4];
  steady_noise(a, 1.0f);
  // Band 3 lies in partition 1 and band 70 in partition 19, so one bad value of each kind lands in
  // a separate partition.
  a[2].v[3].re = std::numeric_limits<float>::quiet_NaN();
  b[1].v[70].im = std::numeric_limits<float>::infinity();
  zyl_cplx* pa[4] = {a[0].v.data(), a[1].v.data(), a[2].v.data(), a[3].v.data()};
  zyl_cplx* pb[4] = {b[0].v.data(), b[1].v.data(), b[2].v.data(), b[3].v.data()};
  VEK_CPDP_PVT_ngcs_stats_run(st, pa, pb, kEnds48, alpha, 0.98f);
  // Walks five arrays of 20 floats as one run of 100 starting at power. The check depends on that
  // layout of ngcs_stats, so a change to the struct's fields changes what is covered.
  const float* all = &st->stats.power[0];
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(std::isfinite(all[i])) << "value " << i;
  EXPECT_GT(st->stats.power[5], 0.0f);  // the other partitions went on
}

// ---- separation --------------------------------------------------------------------

TEST(NgcsSeparation, TermsMatchDoublePrecisionFormulas) {
  for (const ngcs_upmixer_config* c : {&A_NGCS_CONFIG_0, &A_NGCS_CONFIG_3, &A_NGCS_CONFIG_4, &A_NGCS_CONFIG_10}) {
    for (int round = 0; round < 50; ++round) {
      float p[20], d[20], x[20];
      uint32_t angles[20];
      for (int k = 0; k < 20; ++k) {
        // Round 0 is silence, where only the 2e-7 bias in the normalisation keeps the terms
        // finite.
        p[k] = round == 0 ? 0.0f : uniform(0.0f, 10.0f);
        // Keeps the inputs within what real statistics allow: the difference cannot exceed the
        // total power, nor the correlation half of it.
        d[k] = uniform(-1.0f, 1.0f) * p[k];
        x[k] = uniform(-0.5f, 0.5f) * p[k];
      }
      VEK_CPDP_PVT_ngcs_steering_run(d, x, angles);
      ngcs_separation_terms t;
      VEK_CPDP_PVT_ngcs_separate_run(&t, c, p, d, x, angles);
      for (int k = 0; k < 20; ++k) {
        // The bounds are exclusive upper ends, so the first one above the angle selects the
        // segment. The search needs the last bound to exceed 1023 to stop.
        uint32_t seg = 0;
        while (c->segment_bounds[seg] <= angles[k]) ++seg;
        const double inv = 1.0 / (double{p[k]} + 2e-7), dd = double{d[k]} * inv / 4, cc = double{x[k]} * inv / 2;
        const double s[4] = {c->segment_gains[4 * seg], c->segment_gains[4 * seg + 1], c->segment_gains[4 * seg + 2],
                             c->segment_gains[4 * seg + 3]};
        // For identical inputs p = 2, d = 0, x = 1, so cc and r are both 0.25 and the residual
        // terms are 0.25, 0.25 and -0.25. Applied with the factor 2 below, they give 0.5a - 0.5b =
        // 0: a fully correlated source leaves no residual.
        const double r = std::sqrt(cc * cc + dd * dd);
        EXPECT_NEAR(t.gain_a[k][0], s[0] * (dd + r) + s[2] * cc, 1e-6);
        EXPECT_NEAR(t.gain_a[k][1], s[1] * (dd + r) + s[3] * cc, 1e-6);
        EXPECT_NEAR(t.gain_b[k][0], s[0] * cc + s[2] * (r - dd), 1e-6);
        EXPECT_NEAR(t.gain_b[k][1], s[1] * cc + s[3] * (r - dd), 1e-6);
        EXPECT_NEAR(t.residual[k][0], 0.5 - (dd + r), 1e-6);
        EXPECT_NEAR(t.residual[k][1], 0.5 - (r - dd), 1e-6);
        EXPECT_NEAR(t.residual[k][2], -cc, 1e-6);
        EXPECT_EQ(t.pair[k][0], c->segment_pairs[2 * seg]);
        EXPECT_EQ(t.pair[k][1], c->segment_pairs[2 * seg + 1]);
      }
    }
  }
}

TEST(NgcsSeparation, ApplyWritesThePairAndResidualsAndClearsTheRest) {
  ngcs_separation_terms t;
  for (int k = 0; k < 20; ++k) {
    for (int j = 0; j < 2; ++j) {
      t.gain_a[k][j] = uniform(-0.1f, 0.1f);
      t.gain_b[k][j] = uniform(-0.1f, 0.1f);
    }
    for (int j = 0; j < 3; ++j) t.residual[k][j] = uniform(-0.5f, 0.5f);
    // The two indices differ for every k, so the two gains never meet in one output, and over the
    // partitions each output serves in both positions.
    t.pair[k][0] = static_cast<uint32_t>(k % 5);
    t.pair[k][1] = static_cast<uint32_t>((k + 2) % 5);
  }
  Slot a, b, out[5];
  for (auto& v : a.v) v = {uniform(-1, 1), uniform(-1, 1)};
  for (auto& v : b.v) v = {uniform(-1, 1), uniform(-1, 1)};
  zyl_cplx* outs[5];
  for (int o = 0; o < 5; ++o) {
    // The marker must be replaced by zero in outputs outside the pair, and must survive in bands
    // 77 to 79.
    for (auto& v : out[o].v) v = {9.0f, 9.0f};
    outs[o] = out[o].v.data();
  }
  Work w;
  VEK_CPDP_PVT_ngcs_separate_apply_gains(outs, w.data(), a.v.data(), b.v.data(), t.gain_a, t.gain_b, t.residual,
                                         t.pair, 5, 20, kEnds48);
  for (uint32_t k = 0; k < 20; ++k)
    for (uint32_t band = begin_of(k); band < kEnds48[k]; ++band) {
      const zyl_cplx x = a.v[band], y = b.v[band];
      for (uint32_t o = 0; o < 5; ++o) {
        double re = 0, im = 0;
        for (int j = 0; j < 2; ++j)
          if (t.pair[k][j] == o) {
            // The direct gains are applied with a factor of 16 and the residual terms with a
            // factor of 2; the stored terms carry neither.
            re = 16.0 * (double{t.gain_a[k][j]} * double{x.re} + double{t.gain_b[k][j]} * double{y.re});
            im = 16.0 * (double{t.gain_a[k][j]} * double{x.im} + double{t.gain_b[k][j]} * double{y.im});
          }
        EXPECT_NEAR(out[o].v[band].re, re, 1e-5) << "output " << o << " band " << band;
        EXPECT_NEAR(out[o].v[band].im, im, 1e-5) << "output " << o << " band " << band;
      }
      const double e0 = 2.0 * double{t.residual[k][0]}, e1 = 2.0 * double{t.residual[k][1]},
                   e2 = 2.0 * double{t.residual[k][2]};
      const double xr = x.re, xi = x.im, yr = y.re, yi = y.im;
      // The residual matrix is symmetric: e2 feeds b into residual a and a into residual b.
      EXPECT_NEAR(w.v[0][band].re, e0 * xr + e2 * yr, 1e-5);
      EXPECT_NEAR(w.v[0][band].im, e0 * xi + e2 * yi, 1e-5);
      EXPECT_NEAR(w.v[1][band].re, e2 * xr + e1 * yr, 1e-5);
      EXPECT_NEAR(w.v[1][band].im, e2 * xi + e1 * yi, 1e-5);
    }
  for (int o = 0; o < 5; ++o)
    for (int band = 77; band < 80; ++band) EXPECT_EQ(out[o].v[band].re, 9.0f);
}

// ---- centre spreading and phase turns --------------------------------------------------

TEST(NgcsCentreSpread, MovesTheCentreAsSwitchedAndKeepsItsPower) {
  const ngcs_centre_spread& spread = *A_NGCS_CONFIG_0.centre_spread;
  for (uint32_t low = 0; low < 2; ++low)
    for (uint32_t all = 0; all < 2; ++all) {
      SCOPED_TRACE("spread_low " + std::to_string(low) + " spread_all " + std::to_string(all));
      Slot out[5];
      for (auto& v : out[1].v) v = {uniform(-1, 1), uniform(-1, 1)};
      const Slot centre = out[1];
      zyl_cplx* outs[5] = {out[0].v.data(), out[1].v.data(), out[2].v.data(), out[3].v.data(), out[4].v.data()};
      VEK_CPDP_PVT_ngcs_centre_spread_run(&spread, outs, kEnds48, low, all);
      for (uint32_t band = 0; band < 80; ++band) {
        const zyl_cplx x = centre.v[band];
        const double before = norm2(x);
        double after = 0;
        // The centre is output 1 and the sides are 0 and 2, which start silent, so their summed
        // power must equal the centre's power before the move.
        for (int o : {0, 1, 2}) after += norm2(out[o].v[band]);
        EXPECT_NEAR(after, before, 1e-5 * before + 1e-12) << "band " << band;
        // spread_low reaches the first two partitions, bands 0 to 3, while spread_all reaches all
        // 77 bands.
        const bool moved = band < 77 && (all != 0 || (low != 0 && band < kEnds48[1]));
        EXPECT_EQ(out[0].v[band].re != 0.0f, moved && x.re != 0.0f) << "band " << band;
        EXPECT_EQ(out[0].v[band].re, out[2].v[band].re) << "band " << band;
        if (!moved) { EXPECT_EQ(out[1].v[band].re, x.re) << "band " << band; }
        // In partition 0, spread_low moves the whole centre to the sides, even when spread_all is
        // also set.
        if (low != 0 && band < kEnds48[0]) { EXPECT_EQ(out[1].v[band].re, 0.0f); }
        // 0.57735 is 1/sqrt(3), so centre and sides each keep a third of the power. The check
        // needs spread_low off because that switch gives the lowest bands other weights.
        if (low == 0 && all != 0 && band < 77) { EXPECT_NEAR(out[1].v[band].re, 0.57735032 * double{x.re}, 1e-6); }
      }
    }
}

TEST(NgcsPhase, TurnsOutputsByAQuarterPeriodAsConfigured) {
  Slot out[3];
  for (auto& s : out)
    for (auto& v : s.v) v = {1.0f, 2.0f};
  zyl_cplx* outs[3] = {out[0].v.data(), out[1].v.data(), out[2].v.data()};
  // For the input 1 + 2j, a turn of 1 gives j(1 + 2j) = -2 + j and a turn of -1 gives 2 - j. Band
  // 76 is the last one turned and 77 must stay as it was.
  const int32_t turns[3] = {0, 1, -1};
  VEK_CPDP_PVT_ngcs_phase_shifter_run(outs, 3, turns);
  EXPECT_EQ(out[0].v[5].re, 1.0f);
  EXPECT_EQ(out[0].v[5].im, 2.0f);
  EXPECT_EQ(out[1].v[5].re, -2.0f);  // times j
  EXPECT_EQ(out[1].v[5].im, 1.0f);
  EXPECT_EQ(out[2].v[76].re, 2.0f);  // times -j
  EXPECT_EQ(out[2].v[76].im, -1.0f);
  EXPECT_EQ(out[2].v[77].re, 1.0f);
}

// ---- decorrelator and diffuse mixing -------------------------------------------------

// A naive decorrelator: per band a FIFO of its last segment-length residual
// pairs, newest first.
class FifoDecorrelator {
 public:
  FifoDecorrelator() : fifo_(77) {
    // Each FIFO starts full of zeros and keeps its length, so any delay below the segment length
    // is a valid index from the first slot on.
    for (uint32_t b = 0; b < 77; ++b) fifo_[b].assign(segment_length(b), {zyl_cplx{0, 0}, zyl_cplx{0, 0}});
  }
  // d0, d1, d2 of band b for this slot, then the slot's residuals enter.
  std::array<zyl_cplx, 3> step(uint32_t b, zyl_cplx a, zyl_cplx r) {
    const auto& f = fifo_[b];
    // The read comes before the push, so index m holds the pair that entered m + 1 slots earlier.
    // Pushing first would shorten each delay by one slot.
    const uint32_t m1 = ngcs_decorr_delay_1[b], m2 = ngcs_decorr_delay_2[b], m3 = ngcs_decorr_delay_3[b];
    const auto sum = [](zyl_cplx x, zyl_cplx y) { return zyl_cplx{x.re + y.re, x.im + y.im}; };
    const std::array<zyl_cplx, 3> d = {sum(f[m1].first, f[m2].second), sum(f[m3].first, f[m1].second),
                                       sum(f[m2].first, f[m3].second)};
    fifo_[b].pop_back();
    fifo_[b].push_front({a, r});
    return d;
  }

 private:
  std::vector<std::deque<std::pair<zyl_cplx, zyl_cplx>>> fifo_;
};

TEST(NgcsDecorrelator, TableMatchesTheBandGroups) {
  uint32_t total = 0;
  for (uint32_t b = 0; b < 77; ++b) {
    EXPECT_EQ(ngcs_decorr_segment_length[b], segment_length(b)) << "band " << b;
    EXPECT_LT(ngcs_decorr_delay_1[b], segment_length(b));
    EXPECT_LT(ngcs_decorr_delay_2[b], segment_length(b));
    EXPECT_LT(ngcs_decorr_delay_3[b], segment_length(b));
    total += ngcs_decorr_segment_length[b];
  }
  EXPECT_EQ(total, 791u);
}

// Each output is a single float addition of two stored samples, with no accumulated rounding, so
// exact equality is a fair demand. The run is long enough to wrap even the 31-slot segments many
// times.
TEST(NgcsDecorrelator, BitExactAgainstANaiveFifo) {
  std::vector<uint8_t> memory;
  ngcs_upmixer_state* st = fresh_state(memory);
  FifoDecorrelator ref;
  Work w;
  for (int slot = 0; slot < 2000; ++slot) {
    for (int b = 0; b < 77; ++b) {
      w.v[0][b] = {uniform(-1, 1), uniform(-1, 1)};
      w.v[1][b] = {uniform(-1, 1), uniform(-1, 1)};
    }
    VEK_CPDP_PVT_calc_hcqmf_3ch_decorr(&st->decorr, w.data());
    for (uint32_t b = 0; b < 77; ++b) {
      // Reads rows 0 and 1 after the call, so it also relies on the decorrelator leaving its
      // inputs untouched.
      const auto d = ref.step(b, w.v[0][b], w.v[1][b]);
      for (int j = 0; j < 3; ++j) {
        ASSERT_EQ(w.v[2 + j][b].re, d[j].re) << "slot " << slot << " band " << b << " d" << j;
        ASSERT_EQ(w.v[2 + j][b].im, d[j].im) << "slot " << slot << " band " << b << " d" << j;
      }
    }
  }
  if (testing::Test::HasFailure()) return;
  EXPECT_LT(st->decorr.position, 791u);
}

// An impulse in residual a (then in b) of one band reaches each decorrelated
// output exactly delay + 1 slots later, and nothing else.
TEST(NgcsDecorrelator, DelayLawAtChosenBands) {
  struct Row {
    uint32_t band, d1, d2, d3;
  };
  // One band from each segment-length group, with the delays written out so that the check does
  // not lean on the delay tables.
  const Row rows[] = {{0, 22, 28, 30}, {10, 12, 16, 18}, {19, 4, 10, 6}, {31, 0, 6, 4}, {45, 0, 1, 2}};
  for (const Row& row : rows)
    for (int input = 0; input < 2; ++input) {
      SCOPED_TRACE("band " + std::to_string(row.band) + (input == 0 ? " input a" : " input b"));
      std::vector<uint8_t> memory;
      ngcs_upmixer_state* st = fresh_state(memory);
      // d0 = A(d1) + B(d2), d1 = A(d3) + B(d1), d2 = A(d2) + B(d3)
      const uint32_t want[3] = {input == 0 ? row.d1 : row.d2, input == 0 ? row.d3 : row.d1,
                                input == 0 ? row.d2 : row.d3};
      Work w;
      // The latest arrival is at slot 31 (delay 30 in band 0); the slots after it show that the
      // impulse does not come round again.
      for (uint32_t slot = 0; slot < 40; ++slot) {
        for (int c = 0; c < 2; ++c)
          for (auto& v : w.v[c]) v = {0.0f, 0.0f};
        // Opposite signs in the real and imaginary parts expose a swap between them.
        if (slot == 0) w.v[input][row.band] = {1.0f, -1.0f};
        VEK_CPDP_PVT_calc_hcqmf_3ch_decorr(&st->decorr, w.data());
        for (int j = 0; j < 3; ++j)
          for (uint32_t b = 0; b < 77; ++b) {
            const bool hit = b == row.band && slot == want[j] + 1;
            EXPECT_EQ(w.v[2 + j][b].re, hit ? 1.0f : 0.0f) << "slot " << slot << " d" << j << " band " << b;
            EXPECT_EQ(w.v[2 + j][b].im, hit ? -1.0f : 0.0f) << "slot " << slot << " d" << j << " band " << b;
          }
      }
    }
}

TEST(NgcsDiffuse, AddsTheWeightedColumnsPerPartition) {
  // Two columns mix just the residuals, four add d0 and d1, and five add d2 as well.
  for (const uint32_t columns : {2u, 4u, 5u}) {
    SCOPED_TRACE(std::to_string(columns) + " columns");
    std::vector<uint8_t> memory;
    ngcs_upmixer_state* st = fresh_state(memory);
    FifoDecorrelator ref;
    const uint32_t outputs = 6;
    // Ordered by output, then partition, then column, so the gain sits at (o * 20 + k) * columns +
    // c.
    std::vector<float> gains(outputs * 20 * columns);
    for (float& g : gains) g = uniform(-1, 1);
    for (int slot = 0; slot < 40; ++slot) {
      Work w;
      for (int b = 0; b < 77; ++b) {
        w.v[0][b] = {uniform(-1, 1), uniform(-1, 1)};
        w.v[1][b] = {uniform(-1, 1), uniform(-1, 1)};
      }
      Slot out[outputs];
      zyl_cplx* outs[outputs];
      for (uint32_t o = 0; o < outputs; ++o) {
        for (auto& v : out[o].v) v = {uniform(-1, 1), uniform(-1, 1)};
        outs[o] = out[o].v.data();
      }
      // The call receives the work slots as writable, so the reference keeps its own copy of the
      // residuals.
      const Work in = w;
      Slot before[outputs];
      // Diffuse sound is added to what the outputs already hold, so the previous contents are part
      // of the expected value.
      for (uint32_t o = 0; o < outputs; ++o) before[o] = out[o];
      VEK_CPDP_PVT_ngcs_diffuse_run(&st->decorr, outs, w.data(), gains.data(), columns, outputs, kEnds48);
      for (uint32_t k = 0; k < 20; ++k)
        for (uint32_t b = begin_of(k); b < kEnds48[k]; ++b) {
          std::array<zyl_cplx, 5> col = {in.v[0][b], in.v[1][b]};
          if (columns > 2) {
            // step advances the FIFO, so it must run exactly once per band and slot, outside the
            // loop over outputs.
            const auto d = ref.step(b, in.v[0][b], in.v[1][b]);
            col[2] = d[0], col[3] = d[1], col[4] = d[2];
          }
          for (uint32_t o = 0; o < outputs; ++o) {
            double re = before[o].v[b].re, im = before[o].v[b].im;
            for (uint32_t c = 0; c < columns; ++c) {
              re += double{gains[(o * 20 + k) * columns + c]} * double{col[c].re};
              im += double{gains[(o * 20 + k) * columns + c]} * double{col[c].im};
            }
            EXPECT_NEAR(out[o].v[b].re, re, 2e-5) << "slot " << slot << " output " << o << " band " << b;
            EXPECT_NEAR(out[o].v[b].im, im, 2e-5) << "slot " << slot << " output " << o << " band " << b;
          }
        }
      for (uint32_t o = 0; o < outputs; ++o)
        for (int b = 77; b < 80; ++b) EXPECT_EQ(out[o].v[b].re, before[o].v[b].re);
    }
  }
}

}  // namespace
