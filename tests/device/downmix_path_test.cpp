// 7.1.4 noise through vek_cpdp_process (variant 1, other modules off) to the
// stereo and 5.1 output modes: each input-to-output gain, relative to the
// plain stereo path's gain, follows the downmix matrix with the core's
// default coefficients; paths the matrix lacks are 60 dB down.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core_state.h"
#include "core_test_support.h"
#include "driver_test_support.h"

namespace {

using vek::test::Driver;
using vek::test::FloatOutput;
using vek::test::Signal;

constexpr double h = 0.70710677;

// Runs `input` (channels of `frames` samples) and returns the output channels.
Signal run(uint64_t rate, uint32_t mode, uint32_t format, const Signal& input) {
  Driver d(vek::test::make_info(rate, 0, 1, 0, false, 12));
  vek_cpdp_output_mode_set(d.get(), mode, 0, nullptr);
  const uint32_t block = d.block_samples();
  const size_t frames = input[0].size();
  Signal out;
  for (size_t at = 0; at + block <= frames; at += block) {
    Signal chunk;
    for (const auto& c : input) chunk.emplace_back(c.begin() + static_cast<std::ptrdiff_t>(at),
                                                   c.begin() + static_cast<std::ptrdiff_t>(at + block));
    vek::test::Pcm pcm = vek::test::float_pcm(chunk);
    const uint32_t n = d.prepare(1, pcm.desc(), format);
    FloatOutput o(12, block);
    d.process(o.desc());
    if (out.empty()) out.resize(n);
    for (uint32_t c = 0; c < n; ++c)
      for (uint32_t j = 0; j < block; ++j) out[c].push_back(o.at(c, j));
  }
  return out;
}

// The gain of y against x at the lag of the largest correlation.
struct Path {
  double gain;
  size_t lag;
};
Path path_gain(const std::vector<float>& x, const std::vector<float>& y, size_t max_lag, size_t skip) {
  Path best{0.0, 0};
  double xx = 0.0;
  for (size_t t = skip; t + max_lag < x.size(); ++t) xx += double{x[t]} * double{x[t]};
  for (size_t lag = 0; lag < max_lag; ++lag) {
    double xy = 0.0;
    for (size_t t = skip; t + max_lag < x.size(); ++t) xy += double{x[t]} * double{y[t + lag]};
    if (std::fabs(xy / xx) > std::fabs(best.gain)) best = {xy / xx, lag};
  }
  return best;
}

double rms(const std::vector<float>& v, size_t skip) {
  double e = 0.0;
  for (size_t t = skip; t < v.size(); ++t) e += double{v[t]} * double{v[t]};
  return std::sqrt(e / static_cast<double>(v.size() - skip));
}

TEST(DownmixPath, SevenOneFourFollowsTheMatrix) {
  for (const uint64_t rate : {48000u, 96000u}) {
    const size_t frames = rate / 2, skip = rate / 10, max_lag = 4096;
    const Signal stereo_in = vek::test::noise(2, frames, 3, 0.05f);
    const Signal stereo_out = run(rate, 1, 0x22, stereo_in);
    const Path ref = path_gain(stereo_in[0], stereo_out[0], max_lag, skip);
    ASSERT_GT(ref.gain, 0.05);
    // Matrix rows per output mode with centre 0.3535, surround 0.5 (0.435 in the
    // matrix stereo mode), cross 0.25; 7.1.4 order L R C LFE Ls Rs Lb Rb Lhf Rhf Lhr Rhr.
    struct Mode {
      uint32_t mode, channels;
      std::vector<std::vector<double>> m;
    };
    const double s1 = 2 * 0.5 * h, s2 = 2 * 0.435;
    const std::vector<Mode> modes = {
        {1, 2, {{1, 0, h, 0, s1, 0, s1, 0, h, 0, s1, 0}, {0, 1, h, 0, 0, s1, 0, s1, 0, h, 0, s1}}},
        {2, 2,
         {{1, 0, h, 0, -s2, -0.5, -s2, -0.5, h, 0, -s2 * h, -0.5 * h},
          {0, 1, h, 0, 0.5, s2, 0.5, s2, 0, h, 0.5 * h, s2 * h}}},
        {3, 6,
         {{1, 0, 0, 0, 0, 0, 0, 0, h, 0, 0, 0},
          {0, 1, 0, 0, 0, 0, 0, 0, 0, h, 0, 0},
          {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
          {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},
          {0, 0, 0, 0, h, 0, h, 0, 0, 0, h, 0},
          {0, 0, 0, 0, 0, h, 0, h, 0, 0, 0, h}}},
        {4, 6,
         {{1, 0, 0, 0, 0, 0, 0, 0, h, 0, 0, 0},
          {0, 1, 0, 0, 0, 0, 0, 0, 0, h, 0, 0},
          {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
          {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},
          {0, 0, 0, 0, 1, 0, 1, 0, 0, 0, h, 0},
          {0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, h}}},
    };
    for (const Mode& md : modes) {
      for (uint32_t in = 0; in < 12; ++in) {
        if (in == 3) continue;  // the LFE has its own path
        Signal x(12, std::vector<float>(frames, 0.0f));
        x[in] = vek::test::noise(1, frames, 20 + in, 0.05f)[0];
        const Signal y = run(rate, md.mode, 0x417c, x);
        ASSERT_EQ(y.size(), md.channels);
        for (uint32_t o = 0; o < md.channels; ++o) {
          if (o == 3) continue;
          const double want = md.m[o][in];
          SCOPED_TRACE(testing::Message() << rate << " Hz mode " << md.mode << " in " << in << " out " << o);
          if (want == 0.0) {
            EXPECT_LT(rms(y[o], skip) / (rms(x[in], skip) * ref.gain), 1e-3);
          } else {
            const Path p = path_gain(x[in], y[o], max_lag, skip);
            EXPECT_NEAR(20 * std::log10(std::fabs(p.gain) / ref.gain), 20 * std::log10(std::fabs(want)), 0.05);
            EXPECT_EQ(p.gain > 0, want > 0);
          }
        }
      }
    }
  }
}

}  // namespace
