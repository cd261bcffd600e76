// The bass processes through vek_cpdp_process: in mode 0 they only delay, so
// a core with data bass or virtual bass gives the output of a core without a
// bass process 7 or 16 slots later.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core_state.h"
#include "core_test_support.h"
#include "driver_test_support.h"
#include "vek/vek_cpdp.h"

namespace {

using vek::test::Driver;
using vek::test::FloatOutput;
using vek::test::make_info;
using vek::test::Signal;

// Per channel, the whole output of x fed one block per call.
Signal run(Driver& d, const Signal& x, uint32_t mode) {
  vek_cpdp_virtual_bass_mode_set(d.get(), mode);
  const uint32_t n = d.block_samples();
  const auto channels = static_cast<uint32_t>(x.size());
  Signal y(channels);
  FloatOutput out(channels, n);
  for (size_t at = 0; at + n <= x[0].size(); at += n) {
    Signal block;
    for (const auto& v : x) block.emplace_back(v.begin() + static_cast<long>(at), v.begin() + static_cast<long>(at + n));
    vek::test::Pcm pcm = vek::test::float_pcm(block);
    EXPECT_NE(d.prepare(1, pcm.desc(), 0x22), 0u);
    d.process(out.desc());
    for (uint32_t c = 0; c < channels; ++c)
      for (uint32_t j = 0; j < n; ++j) y[c].push_back(out.at(c, j));
  }
  return y;
}

struct ThroughCase {
  uint64_t rate;
  uint32_t bass;   // 1 data bass, 2 virtual bass
  uint32_t mode;   // a mode that only delays
  uint32_t slots;  // the process's delay
};

class BassThroughCore : public ::testing::TestWithParam<ThroughCase> {};

TEST_P(BassThroughCore, DelayOnlyModeEqualsTheRunWithoutABassProcessLater) {
  const ThroughCase& p = GetParam();
  Driver plain(make_info(p.rate, 1, 1, 0, false, 2));
  Driver bass(make_info(p.rate, 1, 1, p.bass, false, 2));
  const uint32_t blocks = 24;
  const Signal x = vek::test::noise(2, static_cast<size_t>(plain.block_samples()) * blocks, 7, 0.1f);
  const Signal want = run(plain, x, 0);
  const Signal got = run(bass, x, p.mode);
  const uint32_t lag = p.slots * bass.block_samples() / 4;
  double peak = 0.0;
  for (uint32_t c = 0; c < 2; ++c) {
    for (size_t j = 0; j < lag; ++j) ASSERT_LE(std::fabs(got[c][j]), 1e-6f) << "channel " << c << " sample " << j;
    for (size_t j = lag; j < got[c].size(); ++j) {
      ASSERT_NEAR(got[c][j], want[c][j - lag], 1e-6f) << "channel " << c << " sample " << j;
      peak = std::max(peak, static_cast<double>(std::fabs(want[c][j - lag])));
    }
  }
  EXPECT_GT(peak, 0.01);  // the run carried signal
}

INSTANTIATE_TEST_SUITE_P(Cases, BassThroughCore,
                         ::testing::Values(ThroughCase{48000, 1, 0, 7}, ThroughCase{48000, 2, 0, 16},
                                           ThroughCase{48000, 2, 4, 16}, ThroughCase{96000, 1, 0, 7},
                                           ThroughCase{96000, 2, 0, 16}));

}  // namespace
