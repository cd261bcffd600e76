// Speaker virtualizer coefficient sets against a double-precision head model.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "speaker_virtualizer_forms.h"
#include "vek/speaker_virtualizer.h"
#include "vek/vek_cpdp_rate_config.h"
#include "sv_head_model.h"

namespace {

using cd = std::complex<double>;

struct Ears {
  cd near, far;
};
// Pairs the model's two ear responses under names the tests can use: near is the ear on the
// source's side (Hi in the solve below), far the other one (Hc). The tests pass the angle as a
// magnitude, and nu times rate is the frequency in Hz.
Ears head(double theta_deg, double nu, double rate) {
  const auto [near, far] = vek::test::head_model_ears(theta_deg, nu, rate);
  return {near, far};
}

// Expected cutoff frequency for a speaker angle in whole degrees. There is one entry per degree
// from 1 to 30, so 10 reads kHz[9] = 5076 and 30 reads 1602; an angle of 0 or 31 would index
// outside the table.
double s_cut(int32_t angle) {
  static const int kHz[30] = {56954, 27507, 17970, 13285, 10510, 8679, 7382, 6416, 5670, 5076,
                              4593,  4192,  3854,  3565,  3316,  3099, 2908, 2738, 2587, 2452,
                              2329,  2218,  2117,  2024,  1939,  1861, 1789, 1722, 1660, 1602};
  return kHz[angle - 1];
}

const vek_cpdp_rate_config* rate(uint64_t hz) { return VEK_CPDP_PVT_vek_cpdp_coefs_find(hz, 0); }

// c points into the heap block owned by memory. Returning or moving a Set keeps that block, so c
// stays valid; a copy would get its own block while its c still pointed into the source's.
struct Set {
  // 1484 is the size the memory query reports for 77 bands and 20 partitions when its last
  // argument is 1; the other 64 bytes are slack.
  std::vector<unsigned char> memory = std::vector<unsigned char>(1484 + 64);
  sv_coefs* c = nullptr;
};
// Builds a set in the returned object's own memory. The angle pair goes in as virtual source
// first, speaker second. With reserved set to 1 the generator returns null, so c is not guaranteed
// to be usable.
Set gen(const vek_cpdp_rate_config* r, int32_t virtual_angle, int32_t speaker_angle, const float* exponent,
        uint64_t reserved = 0) {
  Set s;
  const int32_t angles[2] = {virtual_angle, speaker_angle};
  s.c = VEK_CPDP_PVT_sv_coefs_gen(77, 20, VEK_CPDP_PVT_A_VEK_CPDP_HCQMF_NORMALIZED_FREQUENCIES,
                                  r->band_frequencies, r->partition_ends, static_cast<uint32_t>(r->band_rate),
                                  angles, reserved, exponent, s.memory.data());
  return s;
}

// Solves the two-speaker equations independently at each band. The generated pair is scaled to
// unit power, so it cannot be compared with the raw solution directly: one check fixes its power,
// the other its direction.
TEST(SpeakerVirtualizerCoefs, FilterMapsTheSpeakersToTheVirtualSourceWithUnitPower) {
  for (uint64_t hz : {32000u, 44100u, 48000u}) {
    const vek_cpdp_rate_config* r = rate(hz);
    const double fs = static_cast<double>(r->band_rate);
    for (auto [v, sp] : {std::pair{-30, -10}, {-60, -10}, {-90, -20}, {-30, -6}, {-90, -5}}) {
      Set s = gen(r, v, sp, nullptr);
      ASSERT_NE(s.c, nullptr);
      for (int k = 0; k < 77; ++k) {
        const double nu = VEK_CPDP_PVT_A_VEK_CPDP_HCQMF_NORMALIZED_FREQUENCIES[k];
        const Ears e_s = head(std::abs(sp), nu, fs), e_v = head(std::abs(v), nu, fs);
        // Solve [[Hi, Hc], [Hc, Hi]] (a, b) = (Hv_i, Hv_c).
        const cd det = e_s.near * e_s.near - e_s.far * e_s.far;
        // Cramer's rule on the symmetric 2x2 system. For Hi = 1, Hc = 0.5, Hv_i = 1 and Hv_c =
        // 0.25, det is 0.75, a = 0.875 / 0.75 = 1.167 and b = -0.25 / 0.75 = -0.333; putting them
        // back gives 1 * 1.167 - 0.5 * 0.333 = 1 at the near ear.
        const cd a = (e_s.near * e_v.near - e_s.far * e_v.far) / det;
        const cd b = (e_s.near * e_v.far - e_s.far * e_v.near) / det;
        const cd xx(s.c->coef_xx[k].re, s.c->coef_xx[k].im), xy(s.c->coef_xy[k].re, s.c->coef_xy[k].im);
        const double power = std::norm(xx) + std::norm(xy);
        EXPECT_NEAR(power, 1.0, 2e-5) << hz << " " << v << " " << k;
        // Normalised inner product of the two pairs, which reaches 1 exactly when one is a complex
        // multiple of the other. A gain or phase shared by both coefficients therefore does not
        // lower it; a wrong ratio between them does.
        const double cosine = std::abs(xx * std::conj(a) + xy * std::conj(b)) /
                              std::sqrt(power * (std::norm(a) + std::norm(b)));
        EXPECT_GT(cosine, 1.0 - 1e-5) << hz << " " << v << " " << k;
        // Compares addresses, not values: both output channels share one pair of arrays because
        // the speaker layout is symmetric. Writing coef_xx therefore changes coef_yy as well.
        EXPECT_EQ(s.c->coef_yy, s.c->coef_xx);
        EXPECT_EQ(s.c->coef_yx, s.c->coef_xy);
      }
    }
  }
}

// With source and speaker at the same angle the solve gives a = det / det = 1 and b = 0, which
// already has unit power, so no scaling can hide an error here.
TEST(SpeakerVirtualizerCoefs, EqualAnglesGiveTheIdentityAndAnglesFold) {
  const vek_cpdp_rate_config* r = rate(48000);
  for (int32_t a : {5, 10, 30}) {
    Set s = gen(r, -a, -a, nullptr);
    for (int k = 0; k < 77; ++k) {
      EXPECT_NEAR(s.c->coef_xx[k].re, 1.0f, 1e-5f);
      EXPECT_NEAR(s.c->coef_xx[k].im, 0.0f, 1e-5f);
      EXPECT_NEAR(s.c->coef_xy[k].re, 0.0f, 1e-5f);
      EXPECT_NEAR(s.c->coef_xy[k].im, 0.0f, 1e-5f);
    }
  }
  // Compares bytes instead of using a tolerance, since angles that fold to the same value must go
  // through identical arithmetic. The temporaries passed in live until the call returns, which
  // keeps their coefficient memory valid.
  const auto same = [](const Set& a, const Set& b) {
    EXPECT_EQ(std::memcmp(a.c->coef_xx, b.c->coef_xx, 77 * sizeof(zyl_cplx)), 0);
    EXPECT_EQ(std::memcmp(a.c->coef_xy, b.c->coef_xy, 77 * sizeof(zyl_cplx)), 0);
    EXPECT_EQ(a.c->cutoff_band, b.c->cutoff_band);
    EXPECT_EQ(a.c->cutoff_partition, b.c->cutoff_partition);
  };
  // A source behind the listener folds to the front: 180 - 100 = 80.
  same(gen(r, -100, -10, nullptr), gen(r, -80, -10, nullptr));
  // The sign of the virtual angle does not matter, and the next line shows the same for the
  // speaker angle with exponents applied.
  same(gen(r, -30, -10, nullptr), gen(r, 30, -10, nullptr));
  same(gen(r, -60, -30, r->speaker_virtualizer), gen(r, -60, 30, r->speaker_virtualizer));
  // An angle past 180 folds too: 260 - 180 = 80.
  same(gen(r, -260, -10, nullptr), gen(r, -80, -10, nullptr));
}

TEST(SpeakerVirtualizerCoefs, CutoffCases) {
  struct Case {
    uint64_t rate;
    int32_t angle;
    uint32_t band, partition;
  };
  // Speaker angles of magnitude 1 to 30 have a cutoff. At 0 and beyond 30 the whole range is used,
  // 77 bands and 20 partitions; 1 degree also ends at 77 because its cutoff of 56954 Hz lies above
  // half the sample rate.
  const Case cases[] = {{48000, -30, 18, 10}, {48000, 30, 18, 10}, {48000, -10, 27, 14}, {48000, -1, 77, 20},
                        {32000, -1, 77, 19},  {48000, 0, 77, 20},  {48000, -31, 77, 20}, {48000, 45, 77, 20}};
  for (const Case& c : cases) {
    const vek_cpdp_rate_config* r = rate(c.rate);
    Set s = gen(r, -60, c.angle, nullptr);
    EXPECT_EQ(s.c->cutoff_band, c.band) << c.rate << " " << c.angle;
    EXPECT_EQ(s.c->cutoff_partition, c.partition) << c.rate << " " << c.angle;
    uint32_t band = 0, partition = 0;
    const uint32_t partitions = c.rate == 32000 ? 19 : 20;
    // Asks the cutoff function directly for what the generator stored, so a disagreement between
    // the two shows up as well as a wrong value in both.
    VEK_CPDP_PVT_sv_get_cutoff_bins(r->band_frequencies, 77, r->partition_ends, partitions, c.angle, &band,
                                    &partition);
    EXPECT_EQ(band, c.band) << c.rate << " " << c.angle;
    EXPECT_EQ(partition, c.partition == 20 ? partitions : c.partition) << c.rate << " " << c.angle;
  }
  // Every angle: the cutoff band is 1 + the band nearest the cutoff frequency.
  const vek_cpdp_rate_config* r = rate(44100);
  for (int32_t a = 1; a <= 30; ++a) {
    uint32_t band = 0, partition = 0;
    VEK_CPDP_PVT_sv_get_cutoff_bins(r->band_frequencies, 77, r->partition_ends, 20, a, &band, &partition);
    // 77 is also the full-range result, so the nearest-band check does not apply to it. Skipping 0
    // keeps band - 1 from wrapping round in unsigned arithmetic.
    if (band == 0 || band == 77) continue;
    const uint32_t* f = r->band_frequencies;
    const Set s = gen(r, -60, -a, nullptr);
    EXPECT_EQ(s.c->cutoff_band, band);
    const double nearest = std::abs(static_cast<double>(f[band - 1]) - s_cut(a));
    for (uint32_t k = 0; k < 77; ++k) {
      const double d = std::abs(static_cast<double>(f[k]) - s_cut(a));
      // Bands below the chosen one must be strictly farther away, while those above may be equally
      // far, so a tie goes to the lower band. For a cutoff halfway between two bands the lower one
      // is expected.
      if (k < band - 1) {
        EXPECT_GT(d, nearest) << a;
      } else {
        EXPECT_GE(d, nearest) << a;
      }
    }
    // The partition is 1 + the index of the one holding band - 1, with ends being exclusive. If
    // partitions 9 and 10 end at 17 and 18, band 18 gives partition 10, because 18 > 17 and 17 <=
    // 17.
    EXPECT_GT(r->partition_ends[partition - 1], band - 1);
    if (partition > 1) {
      EXPECT_LE(r->partition_ends[partition - 2], band - 1);
    }
  }
  // Both outputs start at 9 so that a call which wrote nothing would fail. Angle 31 has no cutoff,
  // and the counts passed in, 77 and 0, come back unchanged.
  uint32_t band = 9, partition = 9;
  VEK_CPDP_PVT_sv_get_cutoff_bins(r->band_frequencies, 77, r->partition_ends, 0, 31, &band, &partition);
  EXPECT_EQ(band, 77u);
  EXPECT_EQ(partition, 0u);
}

TEST(SpeakerVirtualizerCoefs, ExponentsChangeOnlyBandsUpTo2kHz) {
  for (auto [hz, changed] : {std::pair{48000u, 18}, {44100u, 19}, {32000u, 21}}) {
    const vek_cpdp_rate_config* r = rate(hz);
    for (int32_t sp : {-5, -10, -30}) {
      const Set plain = gen(r, -90, sp, nullptr), scaled = gen(r, -90, sp, r->speaker_virtualizer);
      int count = 0;
      for (int k = 0; k < 77; ++k) {
        const bool differs = std::memcmp(&plain.c->coef_xx[k], &scaled.c->coef_xx[k], sizeof(zyl_cplx)) != 0 ||
                             std::memcmp(&plain.c->coef_xy[k], &scaled.c->coef_xy[k], sizeof(zyl_cplx)) != 0;
        // The frequency is floored before the comparison, so a band at 2000.7 Hz still counts as
        // low. The arithmetic stays in float to settle bands near the limit in single precision.
        const bool low = std::floor(VEK_CPDP_PVT_A_VEK_CPDP_HCQMF_NORMALIZED_FREQUENCIES[k] *
                                    static_cast<float>(r->band_rate)) <= 2000.0f;
        if (!low) {
          EXPECT_FALSE(differs) << hz << " " << k;
        }
        // Counts the bands at or below the limit, whether or not their bits differ. The number
        // rises as the rate falls, from 18 at 48 kHz to 21 at 32 kHz, since the bands then lie
        // closer together.
        count += low ? 1 : 0;
        // The scale is real and positive: the direction of the pair is kept.
        const double g = std::hypot(scaled.c->coef_xx[k].re, scaled.c->coef_xx[k].im) /
                         std::hypot(plain.c->coef_xx[k].re, plain.c->coef_xx[k].im);
        EXPECT_NEAR(scaled.c->coef_xy[k].re, static_cast<double>(plain.c->coef_xy[k].re) * g, 1e-4) << k;
        EXPECT_TRUE(std::isfinite(g) && g > 0.0);
      }
      EXPECT_EQ(count, changed) << hz;
    }
  }
}

TEST(SpeakerVirtualizerCoefs, ReservedRefusesAndSetsFitTheirMemory) {
  const vek_cpdp_rate_config* r = rate(48000);
  EXPECT_EQ(VEK_CPDP_PVT_sv_coefs_query_memory(77, 20, 1), 1484u);
  // With the last argument 0 the query adds two blocks of 647 bytes, 2778 in all, yet the
  // generator writes no more than the first 1484, as the guard bytes below show.
  EXPECT_EQ(VEK_CPDP_PVT_sv_coefs_query_memory(77, 20, 0), 2 * 647u + 1484u);
  Set refused;
  // The fill pattern shows that a refused call returns before it writes anything.
  std::memset(refused.memory.data(), 0xA5, refused.memory.size());
  const int32_t angles[2] = {-60, -10};
  EXPECT_EQ(VEK_CPDP_PVT_sv_coefs_gen(77, 20, VEK_CPDP_PVT_A_VEK_CPDP_HCQMF_NORMALIZED_FREQUENCIES,
                                      r->band_frequencies, r->partition_ends, 48000, angles, 1, nullptr,
                                      refused.memory.data()),
            nullptr);
  for (unsigned char b : refused.memory) ASSERT_EQ(b, 0xA5);
  alignas(32) unsigned char memory[1484 + 64 + 32];
  // Tries each offset from a 32-byte boundary. The set starts at byte 32 + m, so at m = 31 it ends
  // at 1547 of 1580 and leaves 33 guard bytes behind it.
  for (uintptr_t m = 0; m < 32; ++m) {
    std::memset(memory, 0xA5, sizeof memory);
    unsigned char* base = memory + 32 + m;
    const sv_coefs* c = VEK_CPDP_PVT_sv_coefs_gen(77, 20, VEK_CPDP_PVT_A_VEK_CPDP_HCQMF_NORMALIZED_FREQUENCIES,
                                                  r->band_frequencies, r->partition_ends, 48000, angles, 0,
                                                  r->speaker_virtualizer, base);
    ASSERT_NE(c, nullptr);
    for (unsigned char* p = memory; p < base; ++p) ASSERT_EQ(*p, 0xA5) << m;
    for (unsigned char* p = base + 1484; p < memory + sizeof memory; ++p) ASSERT_EQ(*p, 0xA5) << m;
    // The set is aligned even where base is not, so the 1484 bytes must include the padding needed
    // to reach the next boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % 32, 0u);
    EXPECT_EQ(c->partition_smooth_coef[0], 0.9866f);
    EXPECT_EQ(c->partition_smooth_coef[19], 0.9437f);
  }
}

// The four-band generator gives the single-band form's bits, with and without
// the exponents, at every band-table rate, for angle pairs the core passes and
// folded ones.
TEST(SpeakerVirtualizerCoefs, VectorAndSingleBandFormsAgreeBitForBit) {
  // The last two pairs fold, 100 to 80 and 150 to 30, and {-30, -30} is the identity case.
  const int32_t pairs[][2] = {{-30, -5}, {-60, -10}, {-90, -20}, {-13, -10}, {-30, -30}, {-100, -1}, {150, 25}};
  for (const uint64_t hz : {48000u, 44100u, 32000u}) {
    const vek_cpdp_rate_config* r = rate(hz);
    for (const auto& angles : pairs) {
      for (const float* exponent : {static_cast<const float*>(nullptr), r->speaker_virtualizer}) {
        Set vector = gen(r, angles[0], angles[1], exponent), single;
        // Builds into single's own memory, so the two results can be compared after both calls.
        // The inputs match the other form's exactly; otherwise equal bits could not be expected.
        single.c = vek::device::sv_coefs_gen_single_band(
            77, 20, VEK_CPDP_PVT_A_VEK_CPDP_HCQMF_NORMALIZED_FREQUENCIES, r->band_frequencies, r->partition_ends,
            static_cast<uint32_t>(r->band_rate), angles, 0, exponent, single.memory.data());
        SCOPED_TRACE(testing::Message() << hz << " Hz, " << angles[0] << "/" << angles[1]
                                        << (exponent != nullptr ? ", exponents" : ""));
        EXPECT_EQ(std::memcmp(vector.c->coef_xx, single.c->coef_xx, 77 * sizeof(zyl_cplx)), 0);
        EXPECT_EQ(std::memcmp(vector.c->coef_xy, single.c->coef_xy, 77 * sizeof(zyl_cplx)), 0);
        EXPECT_EQ(vector.c->cutoff_band, single.c->cutoff_band);
        EXPECT_EQ(vector.c->cutoff_partition, single.c->cutoff_partition);
      }
    }
  }
}

}  // namespace
