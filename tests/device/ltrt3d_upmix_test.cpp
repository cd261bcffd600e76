// The Lt/Rt 3D upmixer on band buffers: its rate tables, the pan gains of
// the 5.1.2 record, the delayed paths after a reset, the output power the
// level equalization settles to, and what it leaves alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "vek/ltrt3d.h"

namespace {

// Runs the stereo to multichannel upmixer on small band buffers and compares it with
// double-precision references. A block passes through input statistics, steering and diffuse
// gains, gain application with two delayed paths, output power measurement and level equalization.
// Upmixer runs the whole block in one call, while Steps makes the same calls one by one in that
// order. Samples are replaced in place, so tests copy or measure the input before a run. Smoothed
// statistics and delay history carry over from block to block, so each sequence starts from a
// fresh instance.
constexpr uint32_t kEnds48[20] = {2, 4, 5, 7, 10, 12, 14, 15, 17, 18, 20, 22, 24, 27, 30, 34, 40, 46, 54, 77};
// The 32 kHz grid: its 20th partition is empty.
constexpr uint32_t kEnds32[20] = {2, 4, 7, 10, 12, 15, 17, 18, 19, 21, 23, 26, 29, 33, 39, 45, 53, 62, 77, 77};
// A slot has room for 80 bands but only 77 are in use; the last three show whether outputs are
// cleared past the last band. Twelve channels are enough for the largest plan.
constexpr uint32_t kSlots = 4, kLen = 80, kChannels = 12;

// The tables hold exclusive ends, so partition k covers ends[k - 1] up to but not including
// ends[k]. Partition 2 of the 48 kHz table is the single band 4, and partition 19 of the 32 kHz
// table runs from 77 to 77 and has no bands.
uint32_t begin_of(uint32_t k, const uint32_t* ends = kEnds48) { return k == 0 ? 0 : ends[k - 1]; }
using cd = std::complex<double>;

// A 12-channel band buffer of 4 slots.
struct Buffer {
  // All samples sit in one block: channel c, slot s starts at (c * 4 + s) * 80, so channel 3, slot
  // 1 starts at 1040. The slots, the table and buf point into this object's own members.
  std::vector<zyl_cplx> data = std::vector<zyl_cplx>(kChannels * kSlots * kLen);
  std::array<std::array<zyl_cplx*, kSlots>, kChannels> slots{};
  std::array<zyl_cplx**, kChannels> table{};
  clvec_buffer buf{};
  Buffer() {
    for (uint32_t c = 0; c < kChannels; ++c) {
      for (uint32_t s = 0; s < kSlots; ++s) slots[c][s] = &data[(c * kSlots + s) * kLen];
      table[c] = slots[c].data();
    }
    // Starts as stereo with 77 bands in use, while the last three values give the full size of the
    // storage. An upmix raises the channel count without needing new memory.
    buf = {2, kSlots, 77, table.data(), kChannels, kSlots, kLen};
  }
  // A copy has the samples and channel count of the original in slots of its own.
  Buffer(const Buffer& other) : Buffer() {
    // Both vectors have the same size, so the samples go into the storage that the slot pointers
    // set up by the default constructor already refer to.
    data = other.data;
    buf.channels = other.buf.channels;
  }
  // A memberwise assignment would leave the pointers aimed at the other buffer. Declaring the copy
  // constructor also rules out an implicit move, so a growing vector of buffers goes through the
  // copy and its fresh pointers.
  Buffer& operator=(const Buffer&) = delete;
  zyl_cplx& at(uint32_t c, uint32_t s, uint32_t b) { return slots[c][s][b]; }
  cd value(uint32_t c, uint32_t s, uint32_t b) { return {slots[c][s][b].re, slots[c][s][b].im}; }
};

// Stereo noise of one kind: 0 independent, 1 left only, 2 in phase,
// 3 anti-phase, 4 quadrature up (right = -j left), 5 quadrature down.
void fill(Buffer& b, std::mt19937& rng, int kind) {
  std::normal_distribution<float> n(0, 1);
  for (uint32_t s = 0; s < kSlots; ++s)
    for (uint32_t k = 0; k < 77; ++k) {
      const zyl_cplx l{n(rng), n(rng)};
      // The right sample is drawn even when a kind replaces it, so every kind uses up the same
      // random numbers and one seed gives the same left channel for all of them.
      zyl_cplx r{n(rng), n(rng)};
      if (kind == 1) r = {0, 0};
      if (kind == 2) r = l;
      if (kind == 3) r = {-l.re, -l.im};
      // Multiplying by -j turns l = 1 + 2j into r = 2 - j. Then l times the conjugate of r is +j
      // |l|^2, which puts all the power into the positive quadrature value; kind 5 gives the
      // negative one.
      if (kind == 4) r = {l.im, -l.re};
      if (kind == 5) r = {-l.im, l.re};
      b.at(0, s, k) = l;
      b.at(1, s, k) = r;
    }
  b.buf.channels = 2;
}

// Owns the state memory and scratch of one upmixer. Both start 3 bytes into their vectors, so the
// code must cope with unaligned memory, and both are filled with 0xA5, so it can't count on zeroed
// memory either. state points into memory and is declared after it, because members are
// initialised in declaration order.
struct Upmixer {
  std::vector<unsigned char> memory, scratch;
  ltrt3d_cqmf_state* state;
  static constexpr size_t kGuard = 64;
  explicit Upmixer(uint64_t rate, size_t offset = 3)
      : memory(VEK_CPDP_PVT_ltrt3d_cqmf_query_memory() + kGuard + offset, 0xA5),
        scratch(VEK_CPDP_PVT_ltrt3d_cqmf_query_scratch() + kGuard + offset, 0xA5),
        state(VEK_CPDP_PVT_ltrt3d_cqmf_init(rate, memory.data() + offset)) {}
  void run(Buffer& b, const ltrt3d_upmix_plan& plan) {
    // The 3 here is the constructor's default offset; it has to match for guards_intact to look at
    // the right scratch bytes.
    VEK_CPDP_PVT_ltrt3d_cqmf_process(state, &b.buf, &plan, kEnds48, plan.out_count, scratch.data() + 3);
  }
  // The offset must be the one given to the constructor. The queried size ends exactly where the
  // last 64 bytes begin, so a write one byte past either end of the requested area changes a
  // checked byte.
  bool guards_intact(size_t offset = 3) const {
    for (size_t i = memory.size() - kGuard; i < memory.size(); ++i)
      if (memory[i] != 0xA5) return false;
    for (size_t i = 0; i < offset; ++i)
      if (memory[i] != 0xA5 || scratch[i] != 0xA5) return false;
    for (size_t i = scratch.size() - kGuard; i < scratch.size(); ++i)
      if (scratch[i] != 0xA5) return false;
    return true;
  }
};

TEST(Ltrt3dUpmix, SizesVersionAndPlanSetter) {
  // These sizes are exact, so a change to the layout of the state or scratch has to be matched
  // here.
  EXPECT_EQ(VEK_CPDP_PVT_ltrt3d_cqmf_query_memory(), 17025u);
  EXPECT_EQ(VEK_CPDP_PVT_ltrt3d_cqmf_query_scratch(), 20466u);
  EXPECT_EQ(VEK_CPDP_PVT_ltrt3d_apply_gains_query_scratch(), 12134u);
  EXPECT_EQ(VEK_CPDP_PVT_ltrt3d_diffuse_gains_query_scratch(), 4166u);
  EXPECT_EQ(VEK_CPDP_PVT_ltrt3d_steering_gains_query_scratch(), 4166u);
  EXPECT_EQ(VEK_CPDP_PVT_ltrt3d_stats_query_scratch(), 444u);
  const ltrt3d_version* v = VEK_CPDP_PVT_ltrt3d_get_version();
  EXPECT_EQ(v->words[0], 1u);
  EXPECT_EQ(v->words[1] | v->words[2] | v->words[3], 0u);
  // Inputs 4 and 5 differ from the usual 0 and 1, so the test can tell that the setter takes over
  // the caller's pair. The map is checked by address alone: the plan refers to the caller's array,
  // which must outlive it.
  const uint32_t pair[2] = {4, 5}, map[1] = {0};
  for (uint32_t layout : {0u, 1u}) {
    ltrt3d_upmix_plan p{};
    VEK_CPDP_PVT_ltrt3d_cqmf_set_upmix_plan(layout, pair, map, &p);
    EXPECT_EQ(p.coefs, layout ? &VEK_CPDP_PVT_A_LTRT3D_UPMIX_COEFS_714 : &VEK_CPDP_PVT_A_LTRT3D_UPMIX_COEFS_512);
    EXPECT_EQ(p.out_count, layout ? 12u : 8u);
    EXPECT_EQ(p.input_left, 4u);
    EXPECT_EQ(p.input_right, 5u);
    EXPECT_EQ(p.channel_map, map);
  }
}

TEST(Ltrt3dUpmix, DelayWeightsKeepUnitPower) {
  for (const float* t : {VEK_CPDP_PVT_A_LTRT3D_DELAYATTEN_SR32KHZ, VEK_CPDP_PVT_A_LTRT3D_DELAYATTEN_SR44KHZ1,
                         VEK_CPDP_PVT_A_LTRT3D_DELAYATTEN_SR48KHZ})
    for (int k = 0; k < 20; ++k) {
      // Each partition has three weights, one for the direct path and one for each delayed path.
      // The two delayed ones are equal, so the squares sum to a * a + 2 * b * b.
      EXPECT_EQ(t[3 * k + 1], t[3 * k + 2]);
      const double a = t[3 * k], b = t[3 * k + 1];
      EXPECT_NEAR(a * a + 2 * b * b, 1.0, 2e-6) << k;
    }
}

// Pan gains of the 5.1.2 record for settled directions: the steering gains
// divided by the unit-norm extraction filters.
TEST(Ltrt3dUpmix, PanGainsOfTheFiveOneTwoRecord) {
  const float* pan = VEK_CPDP_PVT_A_LTRT3D_UPMIX_COEFS_512.pan_matrix;
  std::vector<float> unit(19 * 8, 0.0f);
  // The 19 rows are nine at ear level, five upper and five lower, with one column per output.
  // Upper rows feed output 6 and all others output 0, so one of these two outputs carries the bare
  // filter for any direction.
  for (size_t r = 0; r < 19; ++r) unit[r * 8 + (r >= 9 && r < 14 ? 6 : 0)] = 1.0f;
  struct Case {
    float nc, nd, ns;
    std::array<float, 8> want;  // x: within 0.02 of 0, f: free
  };
  // The two markers are told apart by isnan and isinf below, since a NaN never compares equal to
  // anything.
  const float x = NAN, f = INFINITY;
  const Case cases[] = {
      {0, 1, 0, {0.977f, x, 0.106f, 0, x, x, x, x}},
      {0, -1, 0, {x, 0.977f, 0.106f, 0, x, x, x, x}},
      {1, 0, 0, {0.152f, 0.152f, 0.926f, 0, f, f, f, f}},
      {-1, 0, 0, {f, f, f, 0, 0.576f, 0.576f, f, f}},
      {0, 0, 1, {f, f, f, 0, f, f, 0.591f, 0.591f}},
      {0, 0, -1, {0.463f, 0.463f, f, 0, f, f, f, f}},
  };
  for (const Case& c : cases) {
    ltrt3d_direction_stats st{};
    for (int k = 0; k < 20; ++k) {
      st.direction[k][0] = c.nc, st.direction[k][1] = c.nd, st.direction[k][2] = c.ns;
      st.m[k] = 1, st.q[k] = 1;
    }
    ltrt3d_gain_records got{}, filt{};
    VEK_CPDP_PVT_ltrt3d_calc_steering_gains(8, pan, &st, &got);
    VEK_CPDP_PVT_ltrt3d_calc_steering_gains(8, unit.data(), &st, &filt);
    // Takes the output with the stronger left filter. When both left filters are 0, as for right
    // only, the tie falls to output 0.
    const uint32_t fo = std::norm(std::complex<float>(filt.left[6][0].re, filt.left[6][0].im)) >
                                std::norm(std::complex<float>(filt.left[0][0].re, filt.left[0][0].im))
                            ? 6
                            : 0;
    const std::complex<double> fl(filt.left[fo][0].re, filt.left[fo][0].im), fr(filt.right[fo][0].re,
                                                                                 filt.right[fo][0].im);
    // The projection below gives the pan gain only if the filter pair has unit norm, so a failure
    // here ends the test.
    ASSERT_NEAR(std::norm(fl) + std::norm(fr), 1.0, 1e-5);
    for (uint32_t o = 0; o < 8; ++o) {
      const std::complex<double> l(got.left[o][0].re, got.left[o][0].im), r(got.right[o][0].re, got.right[o][0].im);
      // If the gains are g times (fl, fr), this sum is g * (|fl|^2 + |fr|^2) = g. For left only,
      // fl = 1 and fr = 0, and g is simply the real part of l.
      const double g = (l * std::conj(fl) + r * std::conj(fr)).real();
      if (std::isinf(c.want[o])) continue;
      if (std::isnan(c.want[o]))
        EXPECT_NEAR(g, 0.0, 0.02) << c.nc << c.nd << c.ns << " output " << o;
      else
        EXPECT_NEAR(g, c.want[o], 0.02) << c.nc << c.nd << c.ns << " output " << o;
    }
  }
}

TEST(Ltrt3dUpmix, RecordsMirrorAndKeepTheLfeSilent) {
  const ltrt3d_upmix_plan* plans[] = {&VEK_CPDP_PVT_A_LTRT3D_UPMIX_PLAN_512, &VEK_CPDP_PVT_A_LTRT3D_UPMIX_PLAN_514,
                                      &VEK_CPDP_PVT_A_LTRT3D_UPMIX_PLAN_712, &VEK_CPDP_PVT_A_LTRT3D_UPMIX_PLAN_714};
  for (const ltrt3d_upmix_plan* p : plans) {
    ASSERT_NE(p->coefs, nullptr);
    const uint32_t n = p->out_count;
    const ltrt3d_upmix_coefs& c = *p->coefs;
    // Each output has four passive values, so 12 to 15 belong to output 3, the LFE.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c.passive_gains[12 + i], 0.0f);
    EXPECT_EQ(c.delay_mix_1[3], 0.0f);
    EXPECT_EQ(c.delay_mix_2[3], 0.0f);
    for (uint32_t r = 0; r < 19; ++r) EXPECT_EQ(c.pan_matrix[r * n + 3], 0.0f);
    // Left-hand outputs are the even ones but the centre and LFE.
    for (uint32_t o = 0; o + 1 < n; o += 2) {
      if (o == 2) continue;
      // Going from a left output to its right partner swaps the first two values with the last two
      // and flips the sign of the second of each pair.
      const float* l = c.passive_gains + 4 * o;
      const float* r = c.passive_gains + 4 * (o + 1);
      EXPECT_EQ(r[0], l[2]);
      EXPECT_EQ(r[1], -l[3]);
      EXPECT_EQ(r[2], l[0]);
      EXPECT_EQ(r[3], -l[1]);
      EXPECT_EQ(c.delay_mix_1[o + 1], c.delay_mix_1[o]);
      // The first delayed path enters both outputs of a pair with the same sign, the second with
      // opposite signs.
      EXPECT_EQ(c.delay_mix_2[o + 1], -c.delay_mix_2[o]);
      for (uint32_t row = 0; row < 19; ++row) {
        const uint32_t base = row < 9 ? 0 : row < 14 ? 9 : 14, size = row < 9 ? 9 : 5;
        // Mirrors a row within its own ring. Row 10 is point 1 of the upper ring and maps to 9 +
        // (5 - 1) % 5 = 13, while point 0 of each ring maps to itself.
        const uint32_t m = base + (size - (row - base)) % size;
        EXPECT_EQ(c.pan_matrix[m * n + o + 1], c.pan_matrix[row * n + o]) << n << " " << o << " " << row;
      }
    }
  }
  const float* p512 = VEK_CPDP_PVT_A_LTRT3D_UPMIX_COEFS_512.pan_matrix;
  // An index is row * 8 + output: the first two values are ear-level points 0 and 2 into the
  // centre, the third is upper point 0 into output 6, and the last is lower point 0 into the
  // centre.
  EXPECT_EQ(p512[2], 0.6452f);
  EXPECT_EQ(p512[2 * 8], 0.5677f);
  EXPECT_EQ(p512[9 * 8 + 6], 0.3282f);
  EXPECT_EQ(p512[14 * 8 + 2], 0.5474f);
}

TEST(Ltrt3dUpmix, AfterResetOneBlockReachesTwoMoreBlocksThenSilence) {
  for (const ltrt3d_upmix_plan* plan : {&VEK_CPDP_PVT_A_LTRT3D_UPMIX_PLAN_512, &VEK_CPDP_PVT_A_LTRT3D_UPMIX_PLAN_714}) {
    Upmixer u(48000);
    std::mt19937 rng(2);
    Buffer b;
    fill(b, rng, 0);
    u.run(b, *plan);
    EXPECT_EQ(b.buf.channels, plan->out_count);
    for (int block = 1; block <= 4; ++block) {
      // A new zero buffer is needed each time, as the run before left its outputs in the old one.
      Buffer z;
      u.run(z, *plan);
      double e = 0;
      for (uint32_t c = 0; c < plan->out_count; ++c)
        for (uint32_t s = 0; s < kSlots; ++s)
          for (uint32_t k = 0; k < kLen; ++k) e += std::norm(std::complex<double>(z.at(c, s, k).re, z.at(c, s, k).im));
      // The delayed paths reach one and two blocks back, so the noise still sounds in blocks 1 and
      // 2. From block 3 on every stored input is zero, and the output must be exactly 0 although
      // the smoothed statistics haven't died away.
      if (block <= 2)
        EXPECT_GT(e, 1e-3) << block;
      else
        EXPECT_EQ(e, 0.0) << block;
    }
    EXPECT_TRUE(u.guards_intact());
  }
}

TEST(Ltrt3dUpmix, SilenceStaysSilentAndTheBassChannelIsUntouched) {
  Upmixer u(44100);
  std::mt19937 rng(6);
  std::normal_distribution<float> n(0, 1);
  for (int block = 0; block < 20; ++block) {
    Buffer b;
    // The first ten blocks have no stereo input, so noise in channel 3 that leaked into the
    // statistics or another output would show up as a nonzero sample. The last ten check that
    // channel 3 is also left alone while the upmixer is working.
    if (block >= 10) fill(b, rng, 0);
    std::vector<zyl_cplx> bass(kSlots * kLen);
    for (uint32_t s = 0; s < kSlots; ++s)
      for (uint32_t k = 0; k < kLen; ++k) bass[s * kLen + k] = b.at(3, s, k) = {n(rng), n(rng)};
    u.run(b, VEK_CPDP_PVT_A_LTRT3D_UPMIX_PLAN_714);
    // Compares whole slots byte for byte, including the three bands past the last partition, which
    // are cleared in the other outputs.
    for (uint32_t s = 0; s < kSlots; ++s)
      ASSERT_EQ(std::memcmp(b.slots[3][s], &bass[s * kLen], kLen * sizeof(zyl_cplx)), 0);
    if (block >= 10) continue;
    for (uint32_t c = 0; c < 12; ++c)
      for (uint32_t s = 0; s < kSlots; ++s)
        for (uint32_t k = 0; c != 3 && k < kLen; ++k) {
          ASSERT_EQ(b.at(c, s, k).re, 0.0f) << c;
          ASSERT_EQ(b.at(c, s, k).im, 0.0f) << c;
        }
  }
  EXPECT_TRUE(u.guards_intact());
}

// Settled noise of every kind: the smoothed power of the mono sum of all
// outputs but the bass channel follows 2.0486 times the input power.
TEST(Ltrt3dUpmix, SettledOutputPowerFollowsTheInputPower) {
  for (const ltrt3d_upmix_plan* plan : {&VEK_CPDP_PVT_A_LTRT3D_UPMIX_PLAN_512, &VEK_CPDP_PVT_A_LTRT3D_UPMIX_PLAN_714})
    for (int kind = 0; kind < 6; ++kind) {
      Upmixer u(48000);
      std::mt19937 rng(static_cast<unsigned>(11 + kind));
      std::array<double, 20> in{}, out{};
      for (int block = 0; block < 400; ++block) {
        Buffer b;
        fill(b, rng, kind);
        // The input power has to be taken before the run, which overwrites channels 0 and 1 with
        // outputs.
        std::array<double, 20> pin{};
        for (uint32_t k = 0; k < 20; ++k)
          for (uint32_t s = 0; s < kSlots; ++s)
            for (uint32_t i = begin_of(k); i < kEnds48[k]; ++i)
              pin[k] += std::norm(std::complex<double>(b.at(0, s, i).re, b.at(0, s, i).im)) +
                        std::norm(std::complex<double>(b.at(1, s, i).re, b.at(1, s, i).im));
        u.run(b, *plan);
        // The first 200 blocks let the smoothing settle; the next 200 are summed to average out
        // the noise.
        if (block < 200) continue;
        for (uint32_t k = 0; k < 20; ++k) {
          in[k] += pin[k];
          for (uint32_t s = 0; s < kSlots; ++s)
            for (uint32_t i = begin_of(k); i < kEnds48[k]; ++i) {
              // Channels are added as complex values before squaring, so outputs in opposite phase
              // cancel here just as they do in the power the equalizer measures.
              std::complex<double> sum = 0;
              for (uint32_t c = 0; c < plan->out_count; ++c)
                if (c != 3) sum += std::complex<double>(b.at(c, s, i).re, b.at(c, s, i).im);
              out[k] += std::norm(sum);
            }
        }
      }
      // The equalizer scales amplitudes by 1.4313 sqrt(T / Po), so the power ratio settles near
      // 1.4313 squared, 2.0486. The 5 percent allow for a factor that comes from smoothed powers
      // rather than from these averages.
      for (uint32_t k = 0; k < 20; ++k)
        EXPECT_NEAR(out[k] / in[k], 2.0486, 0.05 * 2.0486) << plan->out_count << " kind " << kind << " partition " << k;
      EXPECT_TRUE(u.guards_intact());
    }
}

// The block's steps one by one on a statistics record of the test's own.
struct Steps {
  // Lends only its state, which holds the delay history, and its scratch; the input and output
  // powers live in stats below.
  Upmixer u{48000};
  ltrt3d_stats stats{};
  ltrt3d_gain_records steering{}, diffuse{};
  void run(Buffer& b, const ltrt3d_upmix_plan& plan) {
    // This smoothing table is for 48 kHz and goes with the rate given to u; a different rate would
    // need both changed.
    const float* alpha = VEK_CPDP_PVT_A_LTRT3D_STATS_ALPHA_SR48KHZ_BR256;
    const uint32_t n = plan.out_count;
    // Must come before the gains are applied, because that step replaces the stereo input in the
    // same buffer. The gain calculations then read the derived values this call leaves in stats.
    VEK_CPDP_PVT_ltrt3d_stats_run(&stats, alpha, &b.buf, plan.input_left, plan.input_right, kEnds48);
    VEK_CPDP_PVT_ltrt3d_calc_steering_gains(n, plan.coefs->pan_matrix, &stats.derived, &steering);
    VEK_CPDP_PVT_ltrt3d_calc_diffuse_gains(n, plan.coefs->passive_gains, &stats.derived, &diffuse);
    VEK_CPDP_PVT_ltrt3d_apply_gains(u.state, &b.buf, &plan, kEnds48, n, &steering, &diffuse, u.scratch.data() + 5);
    // Measures the outputs before they are scaled. The equalization after it needs this output
    // power as well as the input power from the first step.
    VEK_CPDP_PVT_ltrt3d_stats_post_run4(&stats, alpha, &b.buf, kEnds48, n);
    VEK_CPDP_PVT_ltrt3d_apply_deq_gain(&stats, &b.buf, kEnds48, n);
    b.buf.channels = n;
  }
};

// Double-precision smoothed statistics and the values derived from them.
struct ReferenceStats {
  std::array<double, 20> T{}, D{}, C{}, Q{};
  // Sums over all four slots first and then smooths once per block. An empty partition adds
  // nothing and stays at 0.
  void add(Buffer& b, const float* alpha, const uint32_t* ends) {
    for (uint32_t k = 0; k < 20; ++k) {
      double pl = 0, pr = 0;
      cd lr = 0;
      for (uint32_t s = 0; s < kSlots; ++s)
        for (uint32_t i = begin_of(k, ends); i < ends[k]; ++i) {
          pl += std::norm(b.value(0, s, i));
          pr += std::norm(b.value(1, s, i));
          lr += b.value(0, s, i) * std::conj(b.value(1, s, i));
        }
      const double a = alpha[k];
      // First-order smoothing from a zero start. For quadrature noise with power P on each side, T
      // moves towards 2P, Q towards 2P, and D and C stay near 0, so Q / T is 1.
      T[k] = a * (pl + pr) + (1 - a) * T[k];
      D[k] = a * (pl - pr) + (1 - a) * D[k];
      C[k] = a * 2 * lr.real() + (1 - a) * C[k];
      Q[k] = a * 2 * lr.imag() + (1 - a) * Q[k];
    }
  }
};

TEST(Ltrt3dUpmix, StatisticsAndDerivedValuesFollowADoubleEvaluation) {
  struct Case {
    const char* name;
    const uint32_t* ends;
    const float* alpha;
    int kind;
    float level;
  };
  // The 32 kHz case has an empty last partition. The last case scales the noise by 1e-12, so its
  // powers, around 1e-24 per band, stay under the 1e-20 floor.
  const Case cases[] = {
      {"independent, 48 kHz", kEnds48, VEK_CPDP_PVT_A_LTRT3D_STATS_ALPHA_SR48KHZ_BR256, 0, 1.0f},
      {"left only, 48 kHz", kEnds48, VEK_CPDP_PVT_A_LTRT3D_STATS_ALPHA_SR48KHZ_BR256, 1, 1.0f},
      {"anti-phase, 44.1 kHz", kEnds48, VEK_CPDP_PVT_A_LTRT3D_STATS_ALPHA_SR44KHZ1_BR256, 3, 1.0f},
      {"quadrature, 32 kHz", kEnds32, VEK_CPDP_PVT_A_LTRT3D_STATS_ALPHA_SR32KHZ_BR256, 4, 1.0f},
      {"below the normalisation floor", kEnds48, VEK_CPDP_PVT_A_LTRT3D_STATS_ALPHA_SR48KHZ_BR256, 0, 1e-12f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(21);
    ltrt3d_stats st{};
    ReferenceStats ref;
    for (int block = 0; block < 30; ++block) {
      Buffer b;
      fill(b, rng, c.kind);
      // Each block a new mix of the kind and independent noise.
      Buffer extra;
      fill(extra, rng, 0);
      // The share of extra noise cycles through 0, 0.3, 0.6 and 0.9, so the ratios change from
      // block to block and a wrong smoothing weight can't hide behind a constant input.
      const float mix = 0.3f * static_cast<float>(block % 4);
      for (uint32_t ch = 0; ch < 2; ++ch)
        for (uint32_t s = 0; s < kSlots; ++s)
          for (uint32_t i = 0; i < kLen; ++i) {
            zyl_cplx& v = b.at(ch, s, i);
            v = {c.level * (v.re + mix * extra.at(ch, s, i).re), c.level * (v.im + mix * extra.at(ch, s, i).im)};
          }
      VEK_CPDP_PVT_ltrt3d_stats_run(&st, c.alpha, &b.buf, 0, 1, c.ends);
      ref.add(b, c.alpha, c.ends);
    }
    for (uint32_t k = 0; k < 20; ++k) {
      SCOPED_TRACE("partition " + std::to_string(k));
      if (c.ends[k] == begin_of(k, c.ends)) {  // empty
        EXPECT_EQ(st.power[k], 0.0f);
        EXPECT_EQ(st.derived.m[k], 0.0f);
        continue;
      }
      // D, C and Q can't exceed T in size but may be close to 0 themselves, so the tolerance is
      // taken from T for all four.
      const double T = ref.T[k], tol = 2e-5 * T;
      EXPECT_NEAR(st.power[k], T, tol);
      EXPECT_NEAR(st.difference[k], ref.D[k], tol);
      EXPECT_NEAR(st.correlation[k], ref.C[k], tol);
      EXPECT_NEAR(st.quadrature[k], ref.Q[k], tol);
      // Below the floor the divisor is 1 rather than T, so the direction stays tiny instead of
      // being blown up to full length.
      const double norm = T >= 1e-20 ? T : 1.0;
      const double nc = ref.C[k] / norm, nd = ref.D[k] / norm, ns = ref.Q[k] / norm;
      const double e = T >= 1e-20 ? 2e-5 : 2e-5 * T;
      EXPECT_NEAR(st.derived.direction[k][0], nc, e);
      EXPECT_NEAR(st.derived.direction[k][1], nd, e);
      EXPECT_NEAR(st.derived.direction[k][2], ns, e);
      const double g = std::sqrt(nc * nc + nd * nd + ns * ns);
      // The values on the unit scale (below the floor the float squares vanish).
      EXPECT_NEAR(st.derived.m[k], std::min(g, 1.0), 2e-5);
      // The factor sqrt(2) makes the value reach 1 at ns = 0.7071, where the direction is 45
      // degrees up. hn does the same after dividing by the length g, and is 0 when there is hardly
      // any direction.
      EXPECT_NEAR(st.derived.hs[k], std::clamp(std::sqrt(2.0) * ns, -1.0, 1.0), 2e-5);
      EXPECT_NEAR(st.derived.hn[k], g > 1e-10 ? std::clamp(std::sqrt(2.0) * ns / g, -1.0, 1.0) : 0.0, 1e-4);
      // Compares the horizontal part with what the height leaves over. With nc = 0.6, nd = 0 and
      // ns = 0.6, h2 = 0.36 and den = 0.64, so q = 0.75. The floor of 0.38 keeps the divisor away
      // from 0 for steep directions, and q is capped at 1.
      const double h2 = nd * nd + nc * nc, den = std::max(1 - ns * ns, 0.38);
      EXPECT_NEAR(st.derived.q[k], den >= h2 ? std::sqrt(h2 / den) : 1.0, 1e-4);
    }
  }
}

// Random steering and diffuse gains on random stereo: every output but the
// bass channel is S x + G (a x0 + dm1 b1 x1 + dm2 b2 x2) per input side, with
// the inputs of this block and the two before it, and 0 past the last band.
TEST(Ltrt3dUpmix, GainApplicationFollowsADoubleEvaluation) {
  for (const ltrt3d_upmix_plan* plan : {&VEK_CPDP_PVT_A_LTRT3D_UPMIX_PLAN_512, &VEK_CPDP_PVT_A_LTRT3D_UPMIX_PLAN_714}) {
    const uint32_t n = plan->out_count;
    SCOPED_TRACE(n);
    Upmixer u(44100);
    const float* da = VEK_CPDP_PVT_A_LTRT3D_DELAYATTEN_SR44KHZ1;
    std::mt19937 rng(31);
    std::uniform_real_distribution<float> unit(-1, 1);
    std::normal_distribution<float> noise(0, 1);
    std::vector<Buffer> inputs;
    for (int block = 0; block < 5; ++block) {
      Buffer b;
      fill(b, rng, 0);
      for (uint32_t c = 2; c < kChannels; ++c)  // what the outputs overwrite, bands 77-79 too
        for (uint32_t s = 0; s < kSlots; ++s)
          for (uint32_t i = 0; i < kLen; ++i) b.at(c, s, i) = {noise(rng), noise(rng)};
      // NaN and infinity past the last band would spoil any sum that read them, so the zeros
      // checked further down must be written, not computed from the input.
      for (uint32_t s = 0; s < kSlots; ++s)
        for (uint32_t i = 77; i < kLen; ++i) b.at(0, s, i) = b.at(1, s, i) = {NAN, INFINITY};
      // The copy is made before the call overwrites channels 0 and 1, and it serves as history for
      // the two blocks that follow.
      inputs.push_back(b);
      const std::vector<zyl_cplx> bass(b.slots[3][0], b.slots[3][0] + kSlots * kLen);
      ltrt3d_gain_records S{}, G{};
      for (uint32_t o = 0; o < n; ++o)
        for (uint32_t k = 0; k < 20; ++k) {
          S.left[o][k] = {unit(rng), unit(rng)}, S.right[o][k] = {unit(rng), unit(rng)};
          G.left[o][k] = {unit(rng), unit(rng)}, G.right[o][k] = {unit(rng), unit(rng)};
        }
      VEK_CPDP_PVT_ltrt3d_apply_gains(u.state, &b.buf, plan, kEnds48, n, &S, &G, u.scratch.data() + 3);
      EXPECT_EQ(std::memcmp(b.slots[3][0], bass.data(), bass.size() * sizeof(zyl_cplx)), 0);
      double worst = 0;
      for (uint32_t o = 0; o < n; ++o) {
        if (o == 3) continue;
        for (uint32_t s = 0; s < kSlots; ++s) {
          for (uint32_t k = 0; k < 20; ++k)
            for (uint32_t i = begin_of(k); i < kEnds48[k]; ++i) {
              cd want = 0;
              for (int side = 0; side < 2; ++side) {
                const zyl_cplx sg = side ? S.right[o][k] : S.left[o][k], gg = side ? G.right[o][k] : G.left[o][k];
                const cd st(sg.re, sg.im), df(gg.re, gg.im);
                // The direct path has its weight alone; each delayed path's weight is multiplied
                // by the output's own mix value, which also sets its sign.
                const double w[3] = {da[3 * k], double{plan->coefs->delay_mix_1[o]} * double{da[3 * k + 1]},
                                     double{plan->coefs->delay_mix_2[o]} * double{da[3 * k + 2]}};
                // Before the first block the history counts as zero, so block 0 has no delayed
                // part, block 1 has one, and both are present from block 2 on.
                for (int d = 0; d < 3 && d <= block; ++d) {
                  const cd x = inputs[static_cast<size_t>(block - d)].value(static_cast<uint32_t>(side), s, i);
                  // Steering acts on the current input alone, the diffuse gain on all three.
                  // Delayed inputs use the gains of the current block, so the history must hold
                  // plain inputs and not samples that already have gains applied.
                  want += (d == 0 ? st : 0.0) * x + w[d] * df * x;
                }
              }
              worst = std::max(worst, std::abs(b.value(o, s, i) - want));
            }
          for (uint32_t i = 77; i < kLen; ++i) {
            ASSERT_EQ(b.at(o, s, i).re, 0.0f) << o;
            ASSERT_EQ(b.at(o, s, i).im, 0.0f) << o;
          }
        }
      }
      EXPECT_LT(worst, 4e-6) << "block " << block;
    }
    EXPECT_TRUE(u.guards_intact());
  }
}

// Random outputs: the smoothed power of their mono sum without the bass
// channel, and every output but the bass channel scaled by
// 1.4313 sqrt(T / Po) per partition, or by 1 where T or Po is below 1e-9.
TEST(Ltrt3dUpmix, OutputPowerAndLevelEqualizationFollowADoubleEvaluation) {
  const float* alpha = VEK_CPDP_PVT_A_LTRT3D_STATS_ALPHA_SR48KHZ_BR256;
  for (const uint32_t n : {8u, 12u}) {
    SCOPED_TRACE(n);
    std::mt19937 rng(41);
    std::normal_distribution<float> noise(0, 1);
    ltrt3d_stats st{};
    std::array<double, 20> po{};
    for (int block = 0; block < 6; ++block) {
      Buffer b;
      b.buf.channels = n;
      // Per partition: a level, a cold input (T = 0), or outputs too quiet for Po.
      for (uint32_t k = 0; k < 20; ++k) {
        const float level = k % 3 == 2 ? 1e-6f : 0.5f + 0.1f * static_cast<float>(k);
        // The test writes the input power itself, since no statistics run is made here. Partitions
        // with k % 3 equal to 0 are scaled normally, 1 has no input power and 2 has outputs too
        // quiet to count.
        st.power[k] = k % 3 == 1 ? 0.0f : 3.0f + static_cast<float>(k);
        for (uint32_t c = 0; c < n; ++c)
          for (uint32_t s = 0; s < kSlots; ++s)
            for (uint32_t i = begin_of(k); i < kEnds48[k]; ++i) b.at(c, s, i) = {level * noise(rng), level * noise(rng)};
      }
      // Keeps the samples as they were before both calls, as the equalization scales b in place.
      Buffer copy = b;
      VEK_CPDP_PVT_ltrt3d_stats_post_run4(&st, alpha, &b.buf, kEnds48, n);
      for (uint32_t k = 0; k < 20; ++k) {
        double pn = 0;
        for (uint32_t s = 0; s < kSlots; ++s)
          for (uint32_t i = begin_of(k); i < kEnds48[k]; ++i) {
            cd sum = 0;
            for (uint32_t c = 0; c < n; ++c)
              if (c != 3) sum += copy.value(c, s, i);
            pn += std::norm(sum);
          }
        const double a = alpha[k];
        po[k] = a * pn + (1 - a) * po[k];
        EXPECT_NEAR(st.output_power[k], po[k], 1e-5 * po[k]) << k;
      }
      VEK_CPDP_PVT_ltrt3d_apply_deq_gain(&st, &b.buf, kEnds48, n);
      for (uint32_t k = 0; k < 20; ++k) {
        const double T = st.power[k];
        // With T = 3 and Po = 12 the factor would be 1.4313 * 0.5 = 0.716. The two limits also
        // avoid dividing by an output power of 0.
        const double f = T >= 1e-9 && po[k] >= 1e-9 ? 1.4313 * std::sqrt(T / po[k]) : 1.0;
        // Confirms that the chosen levels really reach both fallback cases, so the comparison
        // below covers them.
        if (k % 3 != 0) {
          EXPECT_EQ(f, 1.0) << k;
        }
        for (uint32_t c = 0; c < n; ++c)
          for (uint32_t s = 0; s < kSlots; ++s)
            for (uint32_t i = begin_of(k); i < kEnds48[k]; ++i) {
              const cd want = c == 3 ? copy.value(c, s, i) : f * copy.value(c, s, i);
              if (c == 3) {
                ASSERT_EQ(b.at(c, s, i).re, copy.at(c, s, i).re);
                ASSERT_EQ(b.at(c, s, i).im, copy.at(c, s, i).im);
              }
              // The tolerance is relative to the expected sample; the tiny constant lets a wanted
              // value of exactly 0 pass the strict form of the check.
              ASSERT_NEAR(std::abs(b.value(c, s, i) - want), 0.0, 2e-6 * std::abs(want) + 1e-30) << c << " " << k;
            }
      }
    }
  }
}

TEST(Ltrt3dUpmix, TheStepsInOrderAreTheBlock) {
  for (const ltrt3d_upmix_plan* plan : {&VEK_CPDP_PVT_A_LTRT3D_UPMIX_PLAN_512, &VEK_CPDP_PVT_A_LTRT3D_UPMIX_PLAN_714}) {
    Upmixer whole(48000);
    Steps steps;
    std::mt19937 rng(51);
    for (int block = 0; block < 8; ++block) {
      Buffer a;
      // Eight blocks run through all six kinds and start again, so the gains keep changing while
      // both sides carry their own history.
      fill(a, rng, block % 6);
      // Both runs work in place, so the second needs its copy before the first one starts.
      Buffer b = a;
      whole.run(a, *plan);
      steps.run(b, *plan);
      EXPECT_EQ(a.buf.channels, b.buf.channels);
      // Compares the bytes of all twelve channels, including those past the plan's outputs and the
      // spare bands, so no rounding difference is allowed between the two ways of running a block.
      ASSERT_EQ(std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(zyl_cplx)), 0) << block;
    }
  }
}

// The level equalization's factor 1.4313 sqrt(T / Po) on settled noise of
// each kind, printed with its range over the partitions: finite and positive
// everywhere, large where the outputs' mono sum cancels.
TEST(Ltrt3dUpmix, LevelEqualizationFactorsOfSettledNoise) {
  const char* kinds[] = {"independent", "left only", "in phase", "anti-phase", "ns = +1", "ns = -1"};
  for (const ltrt3d_upmix_plan* plan : {&VEK_CPDP_PVT_A_LTRT3D_UPMIX_PLAN_512, &VEK_CPDP_PVT_A_LTRT3D_UPMIX_PLAN_714})
    for (int kind = 0; kind < 6; ++kind) {
      Steps steps;
      std::mt19937 rng(static_cast<unsigned>(61 + kind));
      std::array<double, 20> sum{};
      constexpr int kSettle = 200, kBlocks = 400;
      for (int block = 0; block < kBlocks; ++block) {
        Buffer b;
        fill(b, rng, kind);
        steps.run(b, *plan);
        if (block < kSettle) continue;
        // After a run, stats still holds the output power measured before the scaling, so this is
        // the factor that block applied as long as both powers are above the equalizer's limits.
        for (uint32_t k = 0; k < 20; ++k)
          sum[k] += 1.4313 * std::sqrt(double{steps.stats.power[k]} / double{steps.stats.output_power[k]});
      }
      double lo = INFINITY, hi = 0, mean = 0;
      for (double& f : sum) {
        // Turns the sum over the 200 settled blocks into a mean for the partition.
        f /= kBlocks - kSettle;
        lo = std::min(lo, f), hi = std::max(hi, f), mean += f / 20;
        // An output power of 0 in any counted block would make the sum infinite and fail here.
        EXPECT_TRUE(std::isfinite(f));
        EXPECT_GT(f, 0.0);
      }
      std::printf("[ factor ] %2u outputs, %-11s mean %.3f, partitions %.3f .. %.3f\n", plan->out_count,
                  kinds[kind], mean, lo, hi);
    }
}

}  // namespace
