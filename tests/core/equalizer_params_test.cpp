// Graphic equalizer curve and complex equalizer tuning with its partition levels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "params_test_support.h"

namespace {

using vek::test::commit;
using vek::test::Core;
using vek::test::make_info;

// One step of gains_q in the float gains, 1/2080: 160 steps come out as 160/2080 = 0.0769231.
constexpr float kStep = 0.00048076923f;
// The levels come from the core's fast log2: accurate to 10 log10(2) 0.0077 dB.
const double kFastLog2Db = 10.0 * std::log10(2.0) * vek::test::kLog2FastError + 1e-4;

// With one band there is nothing to interpolate, so its gain holds at every frequency. The request
// of 1000 is cut to 576, and 576/2080 gives the float 0.27692308.
TEST(GraphicEqualizer, SingleBandGainIsClampedOntoEveryPartition) {
  Core core(make_info(48000, 1));
  vek_cpdp_state* s = core.get();
  const uint32_t freq = 1000;
  const int32_t gain = 1000;
  vek_cpdp_graphic_equalizer_enable_set(s, 1);
  EXPECT_EQ(vek_cpdp_graphic_equalizer_bands_set(s, 1, &freq, &gain), 0);
  commit(s);
  EXPECT_EQ(s->graphic_eq.enable, 1u);
  for (uint32_t p = 0; p < 20; ++p) {
    EXPECT_EQ(s->graphic_eq.gains_q[p], 576) << p;
    EXPECT_FLOAT_EQ(s->graphic_eq.gains[p], 0.27692308f) << p;
  }
}

TEST(GraphicEqualizer, TwoBandsInterpolateAndHoldBeyondTheEnds) {
  Core core(make_info(48000, 1));
  vek_cpdp_state* s = core.get();
  const uint32_t freqs[2] = {32, 16000};
  const int32_t gains[2] = {0, 160};
  vek_cpdp_graphic_equalizer_bands_set(s, 2, freqs, gains);
  commit(s);
  // 47 Hz: floor(2 (w 0 + (0.5 - w) 160)) with w = 0.5 (16000 - 47) / (16000 - 32).
  EXPECT_EQ(s->graphic_eq.gains_q[0], 0);
  EXPECT_EQ(s->graphic_eq.gains_q[19], 160);  // 19688 Hz, above the last band
  EXPECT_EQ(s->graphic_eq.gains[19], 160.0f * kStep);
  for (uint32_t p = 1; p < 19; ++p) {
    // The curve is linear in Hz, not in octaves. w is half the weight of the lower band, whose
    // gain of 0 drops out of the sum; the tolerance of 1.0 covers the floor, as at 47 Hz, where
    // 0.15 becomes 0.
    const double w = 0.5 * (16000.0 - s->rate->partition_frequencies[p]) / (16000.0 - 32.0);
    EXPECT_NEAR(s->graphic_eq.gains_q[p], 2.0 * (0.5 - w) * 160.0, 1.0) << p;
  }
}

TEST(GraphicEqualizer, RepeatedAndUnusableBandListsChangeNothing) {
  Core core(make_info(48000, 1));
  vek_cpdp_state* s = core.get();
  const uint32_t freqs[3] = {100, 1000, 10000};
  const int32_t gains[3] = {-100, 50, 200};
  vek_cpdp_graphic_equalizer_bands_set(s, 3, freqs, gains);
  commit(s);
  std::vector<int32_t> curve(s->graphic_eq.gains_q, s->graphic_eq.gains_q + 20);
  // Cleared by hand so that a flag seen after the next calls can only come from them.
  s->params_changed = 0;
  vek_cpdp_graphic_equalizer_bands_set(s, 3, freqs, gains);
  EXPECT_EQ(s->params_changed, 0u);
  // Unusable: no bands, no arrays, falling frequencies, more than 20 bands.
  const uint32_t falling[3] = {100, 1000, 900};
  // The 21 frequencies rise from 100 to 2100 and the gain of 300 lies below the limit of 576, so
  // the count alone makes this list unusable.
  std::vector<uint32_t> many(21);
  std::vector<int32_t> many_gains(21, 300);
  for (uint32_t i = 0; i < 21; ++i) many[i] = 100 + 100 * i;
  vek_cpdp_graphic_equalizer_bands_set(s, 0, freqs, gains);
  vek_cpdp_graphic_equalizer_bands_set(s, 3, nullptr, gains);
  vek_cpdp_graphic_equalizer_bands_set(s, 3, freqs, nullptr);
  vek_cpdp_graphic_equalizer_bands_set(s, 3, falling, gains);
  vek_cpdp_graphic_equalizer_bands_set(s, 21, many.data(), many_gains.data());
  // One check covers the five rejected calls: had any of them been accepted, the flag would be up.
  EXPECT_EQ(s->params_changed, 0u);
  EXPECT_EQ(std::vector<int32_t>(s->graphic_eq.gains_q, s->graphic_eq.gains_q + 20), curve);
  // A change still pending raises the changed flag again.
  const int32_t other[3] = {0, 0, 0};
  vek_cpdp_graphic_equalizer_bands_set(s, 3, freqs, other);
  // The first call with the new gains has raised the flag already. With it cleared, the 1 below
  // must come from the second, identical call: a repeated list is ignored once committed, but not
  // while it waits for the commit.
  s->params_changed = 0;
  vek_cpdp_graphic_equalizer_bands_set(s, 3, freqs, other);
  EXPECT_EQ(s->params_changed, 1u);
}

TEST(GraphicEqualizer, EnableThenDisableBeforeACommitLeavesItOff) {
  Core core(make_info(48000, 1));
  vek_cpdp_state* s = core.get();
  vek_cpdp_graphic_equalizer_enable_set(s, 1);
  vek_cpdp_graphic_equalizer_enable_set(s, 0);
  // Switching back does not withdraw the pending change: dirty stays up until the commit, which
  // takes over the last value set and clears it.
  EXPECT_EQ(s->graphic_eq.dirty, 1u);
  commit(s);
  EXPECT_EQ(s->graphic_eq.enable, 0u);
  EXPECT_EQ(s->graphic_eq.dirty, 0u);
}

// A tuning of n channels: blocks of (re, im) pairs in Q15.
struct Tuning {
  // Every channel starts with shift 0, a zeroed block and a null pointer, which the setter reads
  // as a channel without a block.
  explicit Tuning(uint32_t n) : shifts(n, 0), blocks(n), pointers(n, nullptr) {}
  // The pointer leads into blocks, so later edits of the block reach the next setter call without
  // another give(). It also means that a copied Tuning would still point at the blocks of its
  // source.
  void give(uint32_t c) { pointers[c] = blocks[c].coefficients; }
  std::vector<uint32_t> shifts;
  std::vector<vek_cpdp_complex_equalizer_block> blocks;
  std::vector<const int32_t*> pointers;
};

// The mean power of a partition in norm_log with the Part's own fast log2,
// in double precision, and exactly.
double mean_power(const vek_cpdp_complex_equalizer_block& b, uint32_t from, uint32_t to, uint32_t shift) {
  // Sums re^2 + im^2 over the bands from (included) to to (excluded); the pairs are interleaved,
  // re at 2k and im at 2k + 1.
  double p = 0.0;
  for (uint32_t k = from; k < to; ++k) {
    const double re = b.coefficients[2 * k] / 32768.0, im = b.coefficients[2 * k + 1] / 32768.0;
    p += re * re + im * im;
  }
  // A shift scales the amplitude by 2^shift and so the power by 4^shift: a shift of 1 adds 6.02
  // dB. The range must hold at least one band, or the division is by zero.
  return p * std::pow(4.0, shift) / (to - from);
}

TEST(ComplexEqualizer, PartitionLevelsMeasureTheMeanPower) {
  for (uint64_t rate : {32000u, 44100u, 48000u}) {
    Core core(make_info(rate, 1, 0, 0, true, 4));
    vek_cpdp_state* s = core.get();
    Tuning t(4);
    std::mt19937 random(static_cast<uint32_t>(rate));
    // The range goes past 32768, so single coefficients may exceed unity, up to about 1.22.
    std::uniform_int_distribution<int32_t> q15(-40000, 40000);
    // Channel 3 gets no block, so its coefficient and level pointers must be null after the
    // commit.
    for (uint32_t c = 0; c < 3; ++c) {
      t.give(c);
      t.shifts[c] = c;
      for (int32_t& v : t.blocks[c].coefficients) v = q15(random);
    }
    vek_cpdp_complex_equalizer_enable_set(s, 1);
    vek_cpdp_complex_equalizer_tuning_set(s, t.shifts.data(), t.pointers.data());
    commit(s);
    const vek_cpdp_complex_equalizer_params& r = *s->complex_eq;
    EXPECT_EQ(r.enable, 1u);
    EXPECT_EQ(r.coefficients[3], nullptr);
    EXPECT_EQ(r.levels[3], nullptr);
    for (uint32_t c = 0; c < 3; ++c) {
      ASSERT_NE(r.levels[c], nullptr);
      EXPECT_EQ(r.effective_shift[c], c);
      // The float coefficients are plain Q15 values over 32768. The shift is not folded into them,
      // which channels 1 and 2 show with their shifts of 1 and 2.
      EXPECT_EQ(r.coefficients[c][5], static_cast<float>(t.blocks[c].coefficients[5]) / 32768.0f);
      // partition_ends holds exclusive ends, so each partition begins where the previous one
      // stopped and the first begins at band 0.
      uint32_t from = 0;
      for (uint32_t p = 0; p < s->rate->partition_count; ++p) {
        const uint32_t to = s->rate->partition_ends[p];
        const double level = 10.0 * std::log10(mean_power(t.blocks[c], from, to, c)) / 130.0;
        EXPECT_NEAR(static_cast<double>(r.levels[c][p]) * 130.0, level * 130.0, kFastLog2Db) << rate << " channel " << c << " partition " << p;
        from = to;
      }
    }
  }
}

TEST(ComplexEqualizer, UnityAndSilentPartitions) {
  Core core(make_info(48000, 1, 0, 0, true, 2));
  vek_cpdp_state* s = core.get();
  Tuning t(2);
  for (uint32_t c = 0; c < 2; ++c) {
    t.give(c);
    for (uint32_t b = 0; b < 77; ++b) {
      t.blocks[c].coefficients[2 * b] = 32767;
      t.blocks[c].coefficients[2 * b + 1] = 0;
    }
  }
  t.shifts[1] = 1;
  // The imaginary part is zero already, so clearing the real part takes all power from the
  // partition.
  for (uint32_t b = 4; b < 5; ++b) t.blocks[1].coefficients[2 * b] = 0;  // partition 2 is band 4 alone
  vek_cpdp_complex_equalizer_tuning_set(s, t.shifts.data(), t.pointers.data());
  commit(s);
  const vek_cpdp_complex_equalizer_params& r = *s->complex_eq;
  // The expected value is that of the fast log2. An exact logarithm of (32767/32768)^2 would give
  // -0.00000204, just outside the tolerance.
  for (uint32_t p = 0; p < 20; ++p) EXPECT_NEAR(r.levels[0][p], -0.0000018f, 2e-7f) << p;
  // The shift of 1 quadruples the power: 6.0203 dB / 130 = 0.046310.
  EXPECT_NEAR(r.levels[1][0], 0.046310f, 2e-6f);
  // Zero power gives a finite level, not minus infinity.
  EXPECT_EQ(r.levels[1][2], -0.06236219f);
}

TEST(ComplexEqualizer, AThirtyTwoKilohertzCoreLeavesTheTwentiethLevel) {
  Core core(make_info(32000, 1, 0, 0, true, 2));
  vek_cpdp_state* s = core.get();
  // A marker in the level storage itself: at 32 kHz the computation ends before index 19, so the
  // commit must leave it in place.
  s->complex_eq->level_arrays[0][19] = 0.125f;
  Tuning t(2);
  t.give(0);
  vek_cpdp_complex_equalizer_tuning_set(s, t.shifts.data(), t.pointers.data());
  commit(s);
  EXPECT_EQ(s->complex_eq->levels[0][19], 0.125f);
  // The block is all zeros, yet the level of a silent partition is not 0, so this shows that index
  // 18 was computed.
  EXPECT_NE(s->complex_eq->levels[0][18], 0.0f);
}

TEST(ComplexEqualizer, OnlyADifferentTuningIsAChange) {
  Core core(make_info(48000, 1, 0, 0, true, 3));
  vek_cpdp_state* s = core.get();
  vek_cpdp_complex_equalizer_params& r = *s->complex_eq;
  Tuning t(3);
  t.give(0);
  t.give(2);
  // Changes the block after give(), so the tuning is not all zeros.
  t.blocks[0].coefficients[7] = 123;
  vek_cpdp_complex_equalizer_tuning_set(s, t.shifts.data(), t.pointers.data());
  EXPECT_EQ(r.dirty, 1u);
  commit(s);
  s->params_changed = 0;
  vek_cpdp_complex_equalizer_tuning_set(s, t.shifts.data(), t.pointers.data());
  EXPECT_EQ(r.dirty, 0u);
  EXPECT_EQ(s->params_changed, 0u);
  // Taking channel 2's block away, then giving it back unchanged, are both changes.
  t.pointers[2] = nullptr;
  // A null pointer differs from a stored block, so the channel loses its coefficients at the
  // commit and its effective shift reads 0.
  vek_cpdp_complex_equalizer_tuning_set(s, t.shifts.data(), t.pointers.data());
  commit(s);
  EXPECT_EQ(r.coefficients[2], nullptr);
  EXPECT_EQ(r.effective_shift[2], 0u);
  t.give(2);
  s->params_changed = 0;
  vek_cpdp_complex_equalizer_tuning_set(s, t.shifts.data(), t.pointers.data());
  // The returned block has the same contents as before. What counts as the change is that the
  // channel has a block again.
  EXPECT_EQ(s->params_changed, 1u);
  commit(s);
  EXPECT_NE(r.coefficients[2], nullptr);
  // A new shift alone is a change; missing arrays are ignored.
  t.shifts[1] = 2;
  s->params_changed = 0;
  // t already carries the new shift here, so if either incomplete call were accepted, the flag
  // would show it.
  vek_cpdp_complex_equalizer_tuning_set(s, nullptr, t.pointers.data());
  vek_cpdp_complex_equalizer_tuning_set(s, t.shifts.data(), nullptr);
  EXPECT_EQ(s->params_changed, 0u);
  vek_cpdp_complex_equalizer_tuning_set(s, t.shifts.data(), t.pointers.data());
  EXPECT_EQ(s->params_changed, 1u);
  // Read before any commit: the setter stores the shift at once. Channel 1 has no block, and its
  // shift still counts as a change.
  EXPECT_EQ(r.shift[1], 2u);
}

// Shift words beyond what the level computation can scale are held at 63,
// where 4^shift still fits a float exponent, and the levels stay finite.
TEST(ComplexEqualizer, ShiftWordsAreClamped) {
  Core core(make_info(48000, 1, 0, 0, true, 2));
  vek_cpdp_state* s = core.get();
  Tuning t(2);
  t.give(0);
  t.give(1);
  t.shifts = {64, 0xFFFFFFFFu};
  // Each part is about 2^16 after the division by 32768, so re^2 + im^2 is 2^33, and 4^63 = 2^126
  // lifts it to 2^159. A float ends below 2^128.
  for (int32_t& v : t.blocks[0].coefficients) v = INT32_MAX;  // power 2^159: beyond a float
  for (int32_t& v : t.blocks[1].coefficients) v = 1;
  vek_cpdp_complex_equalizer_tuning_set(s, t.shifts.data(), t.pointers.data());
  commit(s);
  const vek_cpdp_complex_equalizer_params& r = *s->complex_eq;
  EXPECT_EQ(r.shift[0], 63u);
  EXPECT_EQ(r.effective_shift[1], 63u);
  for (uint32_t p = 0; p < 20; ++p) {
    EXPECT_TRUE(std::isfinite(r.levels[0][p])) << p;
    // (2^-15)^2 2 4^63 = 2^97: 10 log10(2^97) / 130.
    EXPECT_NEAR(static_cast<double>(r.levels[1][p]) * 130.0, 10.0 * 97.0 * std::log10(2.0), kFastLog2Db) << p;
  }
  s->params_changed = 0;
  // The comparison must use the clamped words: 64 and 0xFFFFFFFF were both stored as 63, so 63 is
  // no change.
  t.shifts = {63, 63};
  vek_cpdp_complex_equalizer_tuning_set(s, t.shifts.data(), t.pointers.data());
  EXPECT_EQ(s->params_changed, 0u);  // the same tuning once clamped
}

// The record and all its arrays lie inside the queried size, whatever the
// alignment of the memory.
TEST(ComplexEqualizer, RecordFitsItsMemoryQuery) {
  for (uint32_t n = 2; n <= 12; ++n) {
    const uint64_t size = vek_cpdp_pvt_complex_equalizer_param_query_memory(n);
    EXPECT_EQ(size, 1485ull * n + 359);
    // Steps of 3 from 0 to 30 reach every remainder modulo 8, so the padding for alignment varies
    // from run to run.
    for (uint32_t offset = 0; offset < 32; offset += 3) {
      // The 64 spare bytes leave 16 before the memory and, at the largest offset of 30, still 18
      // behind it to catch stray writes.
      std::vector<uint8_t> block(size + 64, 0xA5);
      uint8_t* start = block.data() + 16 + offset;
      vek_cpdp_complex_equalizer_params* r = vek_cpdp_pvt_complex_equalizer_param_init(n, start);
      EXPECT_EQ(vek::test::written_outside(block, start, size, 0xA5), -1) << n << " at " << offset;
      // Filling every array through the record stays inside too.
      std::memset(r->shift, 0x11, 2 * n * sizeof(uint32_t));
      // 154 values are the 77 (re, im) pairs of a block. The fill byte differs from the canary
      // 0xA5, since a stray write of the canary value itself would go unnoticed.
      for (uint32_t c = 0; c < n; ++c) {
        std::memset(r->stored_blocks[c], 0x11, 154 * sizeof(int32_t));
        std::memset(r->float_blocks[c], 0x11, 154 * sizeof(float));
        std::memset(r->level_arrays[c], 0x11, 20 * sizeof(float));
      }
      EXPECT_EQ(vek::test::written_outside(block, start, size, 0xA5), -1) << n << " at " << offset;
    }
  }
}

}  // namespace
