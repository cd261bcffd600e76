// The audio and process optimizer setters: partition gains, band gains after
// a commit, unusable band lists and the processing variants without an audio
// optimizer.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core_state.h"
#include "core_test_support.h"
#include "params.h"
#include "params_test_support.h"

namespace {

using vek::test::commit;
using vek::test::Core;
using vek::test::make_info;

// Channel c of twelve gets gains[c] on a single band.
std::vector<int32_t> one_band_gains(std::vector<int32_t> first) {
  // Channels the caller leaves out get gain 0, which is unity, so the setter can read twelve
  // entries for its one band.
  first.resize(12, 0);
  return first;
}

// A single band has no neighbour to interpolate towards, so all 20 partitions of a channel are
// expected to hold the same gain.
TEST(ProcessOptimizer, PartitionGainsAreTheAmplitudesOfTheGains) {
  Core core(make_info(48000, 1));
  vek_cpdp_state* s = core.get();
  const uint32_t freq = 1000;
  // The last two entries lie outside -480..480 and must give the same results as 480 and -480.
  const std::vector<int32_t> gains = one_band_gains({480, 160, 0, -160, -480, 1000, -1000});
  EXPECT_EQ(vek_cpdp_process_optimizer_bands_set(s, 1, &freq, gains.data()), 0);
  EXPECT_EQ(s->params_changed, 1u);
  EXPECT_EQ(s->process_optimizer.dirty, 1u);
  // These are the setter's own results, slightly off the exact powers: 160 gives 3.1638765 where
  // 10^(160/320) is 3.1622777. The loop therefore checks twice, tightly against this table and
  // within 0.2 % of the formula.
  const float want[7] = {31.626291f, 3.1638765f, 1.0f, 0.31606483f, 0.031619240f, 31.626291f, 0.031619240f};
  const vek_cpdp_process_optimizer_params& p = s->process_optimizer;
  for (uint32_t c = 0; c < 7; ++c) {
    const double exact = std::pow(10.0, std::clamp(gains[c], -480, 480) / 320.0);  // g/16 dB as an amplitude
    for (uint32_t q = 0; q < 20; ++q) {
      EXPECT_FLOAT_EQ(p.partition_gains[c][q], want[c]) << c << " " << q;
      EXPECT_NEAR(p.partition_gains[c][q], exact, 2e-3 * exact) << c << " " << q;
      EXPECT_EQ(p.partition_gains_q[c][q], std::clamp(gains[c], -480, 480)) << c << " " << q;
    }
  }
  // EXPECT_FLOAT_EQ above tolerates a few units in the last place, which a gain of 0 must not
  // need.
  EXPECT_EQ(p.partition_gains[2][0], 1.0f);  // exactly unity
}

TEST(ProcessOptimizer, CommitSpreadsPartitionGainsOverEveryBand) {
  for (const auto& [rate, flavour] : {std::pair{48000u, 1u}, std::pair{96000u, 1u}, std::pair{32000u, 0u}}) {
    Core core(make_info(rate, flavour));
    vek_cpdp_state* s = core.get();
    const uint32_t freqs[2] = {100, 5000};
    std::vector<int32_t> gains(24);
    for (uint32_t c = 0; c < 12; ++c) {
      // The list is flat, with all bands of one channel side by side: channel 3 has -30 at 100 Hz
      // in entry 6 and 90 at 5000 Hz in entry 7.
      gains[2 * c] = -static_cast<int32_t>(10 * c);
      gains[2 * c + 1] = static_cast<int32_t>(30 * c);
    }
    vek_cpdp_process_optimizer_bands_set(s, 2, freqs, gains.data());
    vek_cpdp_process_optimizer_enable_set(s, 1);
    commit(s);
    const vek_cpdp_process_optimizer_params& p = s->process_optimizer;
    EXPECT_EQ(p.enable, 1u);
    EXPECT_EQ(p.dirty, 0u);
    EXPECT_EQ(p.common_shift, 0u);
    // The number of band gains checked per channel depends on the block length; a block of 256
    // samples would give 80.
    const uint32_t length = s->rate->samples_per_block / 4 + 16;
    const uint32_t partitions = s->rate->partition_count;
    for (uint32_t c = 0; c < 12; ++c) {
      // The partition index only moves forward as b rises. An end is exclusive, so band b ==
      // partition_ends[q] already belongs to q + 1, and the index stops at the last partition
      // however far the bands run on.
      uint32_t q = 0;
      for (uint32_t b = 0; b < length; ++b) {
        while (q + 1 < partitions && b >= s->rate->partition_ends[q]) ++q;
        ASSERT_EQ(p.band_gains[c][b], p.partition_gains[c][q]) << rate << " channel " << c << " band " << b;
      }
      // Above the hybrid bands the top partition repeats; it is the gain of the last band.
      EXPECT_EQ(p.band_gains[c][length - 1], p.partition_gains[c][partitions - 1]);
      // The top partition takes the gain given for 5000 Hz, 30 * c: channel 4 has 120, so
      // 10^(120/320), about 2.37.
      EXPECT_NEAR(p.band_gains[c][length - 1], std::pow(10.0, 30.0 * c / 320.0), 2e-3 * std::pow(10.0, 30.0 * c / 320.0));
    }
  }
}

TEST(ProcessOptimizer, AnUnusableListReturnsToUnity) {
  Core core(make_info(48000, 1));
  vek_cpdp_state* s = core.get();
  std::vector<uint32_t> many(21);
  // The frequencies rise strictly from 100 to 1100 Hz, so the count of 21 is all that makes this
  // list unusable.
  for (uint32_t i = 0; i < 21; ++i) many[i] = 100 + 50 * i;
  const std::vector<int32_t> many_gains(12 * 21, 100);
  const uint32_t equal[2] = {100, 100};
  const uint32_t freq = 1000;
  const std::vector<int32_t> gains = one_band_gains({160, -160, 320});
  struct Request {
    const char* what;
    uint32_t count;
    const uint32_t* freqs;
    const int32_t* gains;
  };
  // Each request breaks one condition and keeps its other arguments usable, so a failure points to
  // the check concerned.
  const Request requests[] = {{"equal frequencies", 2, equal, many_gains.data()},
                              {"21 bands", 21, many.data(), many_gains.data()},
                              {"no bands", 0, &freq, gains.data()},
                              {"no frequencies", 1, nullptr, gains.data()},
                              {"no gains", 1, &freq, nullptr}};
  for (const Request& r : requests) {
    // Starting from committed gains other than unity makes the reset a real change, and the commit
    // lowers both flags, so that the values seen below come from the request under test.
    vek_cpdp_process_optimizer_bands_set(s, 1, &freq, gains.data());
    commit(s);
    ASSERT_NE(s->process_optimizer.partition_gains[0][0], 1.0f);
    // An unusable list is still answered with 0; the caller sees the effect only in the gains.
    EXPECT_EQ(vek_cpdp_process_optimizer_bands_set(s, r.count, r.freqs, r.gains), 0) << r.what;
    EXPECT_EQ(s->params_changed, 1u) << r.what;
    EXPECT_EQ(s->process_optimizer.dirty, 1u) << r.what;
    for (uint32_t c = 0; c < 12; ++c) {
      for (uint32_t q = 0; q < 20; ++q) {
        ASSERT_EQ(s->process_optimizer.partition_gains[c][q], 1.0f) << r.what;
        ASSERT_EQ(s->process_optimizer.partition_gains_q[c][q], 0) << r.what;
      }
    }
    commit(s);
    EXPECT_EQ(s->process_optimizer.band_gains[0][79], 1.0f) << r.what;
  }
}

TEST(ProcessOptimizer, EnableTakesEffectWithoutRecomputingGains) {
  Core core(make_info(48000, 1));
  vek_cpdp_state* s = core.get();
  // Any nonzero value is stored as 1.
  vek_cpdp_process_optimizer_enable_set(s, 5);
  EXPECT_EQ(s->process_optimizer.requested_enable, 1u);
  EXPECT_EQ(s->params_changed, 1u);
  EXPECT_EQ(s->process_optimizer.dirty, 0u);
  // A marker written straight into the committed gains: with dirty at 0 the commit must leave it
  // alone, while a recomputation would overwrite it.
  s->process_optimizer.band_gains[3][7] = 2.5f;
  commit(s);
  EXPECT_EQ(s->process_optimizer.enable, 1u);
  EXPECT_EQ(s->process_optimizer.band_gains[3][7], 2.5f);
  // Asking for the state already in force must not raise the changed flag.
  vek_cpdp_process_optimizer_enable_set(s, 1);
  EXPECT_EQ(s->params_changed, 0u);
  vek_cpdp_process_optimizer_enable_set(s, 0);
  commit(s);
  EXPECT_EQ(s->process_optimizer.enable, 0u);
}

TEST(ProcessOptimizer, SameGainsAgainChangeNothing) {
  Core core(make_info(48000, 1));
  vek_cpdp_state* s = core.get();
  const uint32_t freq = 1000;
  const std::vector<int32_t> gains = one_band_gains({160});
  vek_cpdp_process_optimizer_bands_set(s, 1, &freq, gains.data());
  commit(s);
  // The flags were lowered by the commit, so they stay down only if the setter compares the new
  // gains with the stored ones.
  vek_cpdp_process_optimizer_bands_set(s, 1, &freq, gains.data());
  EXPECT_EQ(s->params_changed, 0u);
  EXPECT_EQ(s->process_optimizer.dirty, 0u);
}

TEST(AudioOptimizer, SettersFillTheRecordInVariantZero) {
  Core core(make_info(48000, 1, 0, 0, true, 6));
  vek_cpdp_state* s = core.get();
  vek_cpdp_audio_optimizer_params* a = s->audio_optimizer;
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->channel_count, 6u);
  // Unlike the process optimizer's enable, this one also marks the record dirty.
  EXPECT_EQ(vek_cpdp_audio_optimizer_enable_set(s, 3), 0);
  EXPECT_EQ(a->requested_enable, 1u);
  EXPECT_EQ(a->dirty, 1u);
  EXPECT_EQ(s->params_changed, 1u);
  commit(s);
  EXPECT_EQ(a->enable, 1u);

  const uint32_t freqs[2] = {100, 200};
  const int32_t ramp[2] = {0, 160};
  const int32_t loud[2] = {900, 900};
  // Here each channel has its own gain array and may have none, unlike the flat list of the
  // process optimizer.
  const int32_t* gains[6] = {nullptr, ramp, loud, nullptr, nullptr, nullptr};
  EXPECT_EQ(vek_cpdp_audio_optimizer_bands_set(s, 2, freqs, gains), 0);
  EXPECT_EQ(a->dirty, 1u);
  EXPECT_EQ(s->params_changed, 1u);
  // 150 Hz is not on the grid; 141 Hz gives weight 0.295 and 65.6, floored.
  EXPECT_EQ(a->gains_q[1][0], 0);
  EXPECT_EQ(a->gains_q[1][1], 65);
  // Above the last listed frequency its gain holds, hence 160 in the top partition; the 900 of
  // channel 2 is limited to 480.
  EXPECT_EQ(a->gains_q[1][19], 160);
  EXPECT_EQ(a->gains_q[2][5], 480);
  commit(s);
  // The committed gain is linear in the stored integer, not an amplitude: 160 gives about 0.0769
  // and no gain is 0.0, not 1.0.
  EXPECT_EQ(a->gains[1][19], 160 * 0.00048076923f);
  EXPECT_EQ(a->gains[2][0], 480 * 0.00048076923f);
  EXPECT_EQ(a->gains[0][0], 0.0f);

  // An unusable list keeps every gain; no gain arrays at all clear them.
  const uint32_t bad[2] = {300, 300};
  // The process optimizer falls back to unity for such a list; this setter leaves gains and
  // changed flag as they were.
  vek_cpdp_audio_optimizer_bands_set(s, 2, bad, gains);
  EXPECT_EQ(s->params_changed, 0u);
  EXPECT_EQ(a->gains_q[1][19], 160);
  vek_cpdp_audio_optimizer_bands_set(s, 0, freqs, gains);
  EXPECT_EQ(a->gains_q[1][19], 160);
  vek_cpdp_audio_optimizer_bands_set(s, 2, freqs, nullptr);
  EXPECT_EQ(s->params_changed, 1u);
  for (uint32_t c = 0; c < 6; ++c)
    for (uint32_t q = 0; q < 20; ++q) ASSERT_EQ(a->gains_q[c][q], 0) << c << " " << q;
}

// In these variants the record pointer is null, so both setters have to return 0 without touching
// it or raising the changed flag.
TEST(AudioOptimizer, VariantsWithoutOneChangeNothing) {
  for (uint32_t variant : {1u, 2u}) {
    Core core(make_info(48000, 1, variant));
    vek_cpdp_state* s = core.get();
    ASSERT_EQ(s->audio_optimizer, nullptr);
    EXPECT_EQ(vek_cpdp_audio_optimizer_enable_set(s, 1), 0);
    const uint32_t freqs[2] = {100, 200};
    const int32_t ramp[2] = {0, 160};
    const int32_t* gains[12] = {ramp, ramp};
    EXPECT_EQ(vek_cpdp_audio_optimizer_bands_set(s, 2, freqs, gains), 0);
    EXPECT_EQ(s->params_changed, 0u) << variant;
  }
}

}  // namespace
