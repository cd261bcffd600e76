// Visualizer read-outs: partition bands, custom bands and their validation,
// and stores of the audio thread running beside the read-outs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "core_state.h"
#include "core_test_support.h"
#include "params.h"

namespace {

using vek::test::Core;
using vek::test::make_info;

// Ascending partition frequencies in Hz, expected at 48 and 192 kHz alike. The custom band tests
// place their edges between these values.
const uint32_t k48kPartitions[20] = {47,   141,  234,  328,  469,  656,  844,   1031,  1313,  1688,
                                     2250, 3000, 3750, 4688, 5813, 7125, 9000, 11250, 13875, 19688};

// Level of the power sum of norm_log levels (1.0 = 130 dB), from -1.0.
double reference_power_sum(const std::vector<float>& levels) {
  // Starting at 10^-13, the power of level -1.0, keeps the logarithm finite for an empty list,
  // which then gives -1.0. Two equal levels add log10(2) / 13, about 0.023.
  double power = std::pow(10.0, -13.0);
  for (float l : levels) power += std::pow(10.0, 13.0 * static_cast<double>(l));
  return std::log10(power) / 13.0;
}

TEST(VisualizerBands, ReadOutAfterInit) {
  for (const auto& [rate, count] : {std::pair{48000u, 20u}, std::pair{32000u, 19u}, std::pair{192000u, 20u}}) {
    Core core(make_info(rate, rate == 192000 ? 0 : 1));
    uint32_t n = 0;
    uint32_t freqs[20] = {};
    int32_t gains[20], excitations[20];
    // 99 differs from the expected 0, so the checks below show that each slot was really written.
    std::fill(std::begin(gains), std::end(gains), 99);
    std::fill(std::begin(excitations), std::end(excitations), 99);
    EXPECT_EQ(vek_cpdp_vis_bands_get(core.get(), &n, freqs, gains, excitations), 0);
    EXPECT_EQ(n, count);
    for (uint32_t p = 0; p < count; ++p) {
      EXPECT_EQ(gains[p], 0) << p;
      EXPECT_EQ(excitations[p], 0) << p;
      if (rate != 32000) {
        EXPECT_EQ(freqs[p], k48kPartitions[p]) << p;
      }
    }
    if (count == 19) {
      EXPECT_EQ(gains[19], 99);  // nothing past the partition count
    }
    // Each output pointer is optional; with all of them null the call still returns 0.
    EXPECT_EQ(vek_cpdp_vis_bands_get(core.get(), nullptr, nullptr, nullptr, nullptr), 0);
  }
}

TEST(VisualizerBands, ReturnWhatTheBlockStored) {
  Core core(make_info(48000, 1));
  vek_cpdp_state* s = core.get();
  int32_t block_gains[20];
  float excitation[20];
  for (int32_t p = 0; p < 20; ++p) {
    block_gains[p] = 60 * p - 300;  // -300 .. 840, clamped to -192 .. 576
    // Runs from -0.5 to 0.45. At 2080 steps per 1.0, or 16 per dB, that is about -1040 to 936, so
    // both clamp limits are crossed.
    excitation[p] = -0.5f + 0.05f * static_cast<float>(p);
  }
  VEK_CPDP_PVT_visualizer_bands_store(s->visualizer, 20, block_gains, excitation);
  int32_t gains[20], excitations[20];
  vek_cpdp_vis_bands_get(s, nullptr, nullptr, gains, excitations);
  for (int32_t p = 0; p < 20; ++p) {
    EXPECT_EQ(gains[p], std::clamp(block_gains[p], -192, 576)) << p;
    // From rest (-1.0) a rise reaches at least the input minus 0.0882386 in one block.
    const double x = static_cast<double>(excitation[p]);
    // The two bounds allow for smoothing: partition 14 at about 0.2 may read from 232 up to about
    // 416. For partitions 0-8 and 18-19 both bounds clamp to the same limit, so the value is
    // fixed.
    EXPECT_GE(excitations[p], std::clamp(static_cast<int32_t>(std::floor((x - 0.0882386) * 2080.0)), -192, 576)) << p;
    EXPECT_LE(excitations[p], std::clamp(static_cast<int32_t>(std::floor(x * 2080.0)), -192, 576)) << p;
  }
  // Only the excitation array, the gains skipped.
  int32_t only[20] = {};
  vek_cpdp_vis_bands_get(s, nullptr, nullptr, nullptr, only);
  // Equality with the first read-out also shows that reading does not advance the smoothing.
  EXPECT_EQ(std::vector<int32_t>(only, only + 20), std::vector<int32_t>(excitations, excitations + 20));
}

// Writes known partition values straight into the visualizer state, so that the custom band
// results can be worked out by hand.
class CustomBands : public ::testing::Test {
 protected:
  void SetUp() override { open(48000, 1); }
  void open(uint64_t rate, uint32_t flavour) {
    // s_ points to the state held by core_, so it must be fetched again whenever core_ is
    // replaced.
    core_ = std::make_unique<Core>(make_info(rate, flavour));
    s_ = core_->get();
  }
  // Known partition values: gains g[p], smoothed levels l[p].
  void set_partitions(const std::vector<int32_t>& g, const std::vector<float>& l) {
    // Bypasses the block store, so no smoothing or gain clamping alters the inputs. The list l
    // must be at least as long as g; partitions past g keep their old values.
    for (size_t p = 0; p < g.size(); ++p) {
      s_->visualizer->gains[p] = g[p];
      s_->visualizer->smoothed_level[p] = l[p];
      // Keeps the stored excitation in step with its level: 0.1 becomes 208.
      s_->visualizer->excitations[p] = std::clamp(static_cast<int32_t>(std::floor(l[p] * 2080.0f)), -192, 576);
    }
  }
  bool get(const std::vector<uint32_t>& freqs) {
    // The call returns 0 for refused requests too, so the status cannot tell them apart. A first
    // gain that is no longer 12345 is the sign of an accepted request.
    std::fill(std::begin(gains_), std::end(gains_), 12345);
    std::fill(std::begin(excitations_), std::end(excitations_), 12345);
    EXPECT_EQ(vek_cpdp_vis_custom_bands_get(s_, static_cast<uint32_t>(freqs.size()), freqs.data(), gains_,
                                            excitations_),
              0);
    return gains_[0] != 12345;
  }
  std::unique_ptr<Core> core_;
  vek_cpdp_state* s_ = nullptr;
  // 21 slots, so that even the oversized request of 21 bands has room for its results.
  int32_t gains_[21];
  int32_t excitations_[21];
};

TEST_F(CustomBands, GroupThePartitionsBelowEachUpperEdge) {
  std::vector<int32_t> g(20);
  std::vector<float> l(20);
  for (int32_t p = 0; p < 20; ++p) {
    g[static_cast<size_t>(p)] = 10 * p - 50;
    // The lift on every third partition makes the levels uneven, so a plain average would not pass
    // for a power sum.
    l[static_cast<size_t>(p)] = 0.2f - 0.013f * static_cast<float>(p) + (p % 3 == 0 ? 0.03f : 0.0f);
  }
  g[1] = -41;  // band 0 sums to -91: truncation towards zero gives -45, not -46
  set_partitions(g, l);
  ASSERT_TRUE(get({100, 1000, 10000}));
  // Upper edges 200, 1800 and 17000 Hz: partitions 0-1, 2-9 and 10-18.
  const uint32_t first[3] = {0, 2, 10}, end[3] = {2, 10, 19};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s_->visualizer->custom_start[i], first[i]) << i;
    EXPECT_EQ(s_->visualizer->custom_end[i], end[i]) << i;
    int32_t sum = 0;
    std::vector<float> levels;
    for (uint32_t p = first[i]; p < end[i]; ++p) {
      sum += g[p];
      levels.push_back(l[p]);
    }
    // The cast keeps the division signed; an unsigned divisor would turn the sum -91 into a huge
    // positive number. Bands 1 and 2 give 40 / 8 = 5 and 810 / 9 = 90.
    EXPECT_EQ(gains_[i], sum / static_cast<int32_t>(end[i] - first[i])) << i;
    // The reference needs no clamp: the three bands come to about 495, 464 and 241, inside -192 ..
    // 576.
    const double want = std::floor(reference_power_sum(levels) * 2080.0);
    EXPECT_NEAR(excitations_[i], want, 1.0) << i;  // the cubic of the power sum is that close
  }
  EXPECT_EQ(gains_[0], -45);
  EXPECT_EQ(gains_[3], 12345);  // nothing past the request
}

TEST_F(CustomBands, ABandWithoutPartitionsReportsWhereItStarts) {
  std::vector<int32_t> g(20);
  std::vector<float> l(20, 0.1f);
  // Every gain is different, so it identifies the partition reported. The levels are all equal and
  // cannot do that.
  for (int32_t p = 0; p < 20; ++p) g[static_cast<size_t>(p)] = 7 * p + 3;
  set_partitions(g, l);
  // 40 Hz: upper edge 42 Hz lies below partition 0 (47 Hz).
  ASSERT_TRUE(get({40, 45, 1000}));
  EXPECT_EQ(gains_[0], g[0]);
  EXPECT_EQ(excitations_[0], 208);
  EXPECT_EQ(gains_[1], g[0]);
  // Above 19 kHz the first band takes every partition; the next two start
  // past the last one and report it.
  ASSERT_TRUE(get({19700, 19800, 19900}));
  // The start index is then 20, one past the end, and the read-out falls back to partition 19 with
  // gain 136.
  EXPECT_EQ(gains_[1], g[19]);
  EXPECT_EQ(gains_[2], g[19]);
  EXPECT_EQ(excitations_[2], s_->visualizer->excitations[19]);
}

TEST_F(CustomBands, PastTheLastPartitionAt32kHz) {
  // Replaces the 48 kHz core from SetUp. With 19 partitions the fallback must stop at index 18,
  // not at a fixed 19.
  open(32000, 1);
  std::vector<int32_t> g(19);
  std::vector<float> l(19, 0.05f);
  for (int32_t p = 0; p < 19; ++p) g[static_cast<size_t>(p)] = p;
  // 77 occurs nowhere else in g, so only partition 18 can produce it.
  g[18] = 77;
  set_partitions(g, l);
  ASSERT_TRUE(get({14200, 14300, 14400}));
  EXPECT_EQ(gains_[1], 77);  // partition 18, the last of 19
  EXPECT_EQ(gains_[2], 77);
}

TEST_F(CustomBands, RequestsOutsideTheRulesWriteNothing) {
  std::vector<uint32_t> many(21);
  for (uint32_t i = 0; i < 21; ++i) many[i] = 100 + 100 * i;
  const std::vector<std::vector<uint32_t>> rejected = {
      {}, many, {10, 15}, {100, 50}, {20000, 20001}, {100, 25000, 26000}, {5, 20, 1000}};
  for (const auto& freqs : rejected) EXPECT_FALSE(get(freqs)) << freqs.size();
  // The count still holds its value from init, so no refused request was remembered as the current
  // one.
  EXPECT_EQ(s_->visualizer->custom_count, 0xFFFFFFFFu);
  EXPECT_EQ(vek_cpdp_vis_custom_bands_get(s_, 2, nullptr, gains_, excitations_), 0);
  const uint32_t freqs[2] = {100, 1000};
  excitations_[0] = 12345;
  // Unlike the partition read-out, this one does not treat the gains as optional: without them the
  // excitations stay unwritten too.
  vek_cpdp_vis_custom_bands_get(s_, 2, freqs, nullptr, excitations_);
  EXPECT_EQ(excitations_[0], 12345);
  EXPECT_EQ(s_->visualizer->custom_count, 0xFFFFFFFFu);

  // These mark the limits of the rules: equal neighbours pass where {100, 50} fails, and a lone 5
  // or 25000 passes although longer lists containing them were refused.
  const std::vector<std::vector<uint32_t>> accepted = {{15, 100, 20000}, {20, 21}, {100, 100}, {25000}, {5}};
  for (const auto& f : accepted) EXPECT_TRUE(get(f)) << f[0];
}

TEST_F(CustomBands, RebuildOnlyForADifferentRequest) {
  ASSERT_TRUE(get({100, 1000, 10000}));
  s_->visualizer->custom_end[0] = 5;  // marks the ranges: a rebuild would restore 2
  ASSERT_TRUE(get({100, 1000, 10000}));
  EXPECT_EQ(s_->visualizer->custom_end[0], 5u);
  // Changing only the last frequency rebuilds all ranges, including the marked first one.
  ASSERT_TRUE(get({100, 1000, 12000}));
  EXPECT_EQ(s_->visualizer->custom_end[0], 2u);
  // This list is a prefix of the previous one, so the count must be compared as well as the
  // frequencies.
  ASSERT_TRUE(get({100, 1000}));
  EXPECT_EQ(s_->visualizer->custom_count, 2u);
}

// The audio thread stores while another thread reads; the words are
// accessed atomically, so the thread sanitizer sees no race.
TEST(VisualizerBands, StoresBesideReadOuts) {
  Core core(make_info(48000, 1));
  vek_cpdp_state* s = core.get();
  std::atomic<bool> done{false};
  std::thread audio([&] {
    int32_t gains[20];
    float excitation[20];
    for (int block = 0; block < 2000; ++block) {
      for (int p = 0; p < 20; ++p) {
        // Spans -300 to 599, beyond both gain limits, so an unclamped store would fail the range
        // checks below.
        gains[p] = (block * 7 + p * 13) % 900 - 300;
        excitation[p] = static_cast<float>((block + p) % 50) * 0.02f - 0.5f;
      }
      VEK_CPDP_PVT_visualizer_bands_store(s->visualizer, 20, gains, excitation);
    }
    done = true;
  });
  const uint32_t freqs[4] = {100, 1000, 5000, 12000};
  int reads = 0;
  // Reads until the writer has finished, and at least 100 times even if it finishes early.
  while (!done || reads < 100) {
    int32_t gains[20], excitations[20];
    vek_cpdp_vis_bands_get(s, nullptr, nullptr, gains, excitations);
    for (int p = 0; p < 20; ++p) {
      ASSERT_GE(gains[p], -192);
      ASSERT_LE(gains[p], 576);
      ASSERT_GE(excitations[p], -192);
      ASSERT_LE(excitations[p], 576);
    }
    vek_cpdp_vis_custom_bands_get(s, 4, freqs, gains, excitations);
    // An average of gains that are each at most 576 cannot exceed 576.
    for (int i = 0; i < 4; ++i) ASSERT_LE(gains[i], 576);
    ++reads;
  }
  // The thread uses core and done by reference or pointer, so it must end before they go out of
  // scope.
  audio.join();
}

}  // namespace
