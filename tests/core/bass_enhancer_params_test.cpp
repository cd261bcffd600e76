// Bass enhancer shelf and its commit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "params_test_support.h"

namespace {

using vek::test::commit;
using vek::test::Core;
using vek::test::make_info;

// The shelf in double precision: the same fast log2 quadratic and smooth
// maximum, every other operation exact.
double log2_quadratic(double x) {
  // frexp splits x into m in [0.5, 1) and a power of two. The quadratic is exactly -1 at m = 0.5
  // and 0 at m = 1, so the segments join at powers of two and frequencies an octave apart differ
  // by exactly 1. For 200, m = 0.78125 and e = 8 give about 7.648; the true logarithm is 7.644.
  int e = 0;
  const double m = std::frexp(x, &e);
  return e + (-2.693115234375 + 4.079345703125 * m - 1.38623046875 * m * m);
}

// The larger argument plus a correction that peaks at 0.25 * 0.0014472456 = 0.000362 for equal
// arguments and has faded to practically nothing at a distance of 5 / 2080, so the early return
// causes no visible step.
double smooth_max(double a, double b) {
  const double d = std::fabs(a - b), top = std::max(a, b);
  if (d >= 5.0 / 2080.0) return top;
  const double x = 64.0 * d;
  return std::clamp(top + 0.25 * (((-0.63515127 * x + 0.23647338) * x - 0.030754402) * x + 0.0014472456), -1.0, 1.0);
}

// Boost counts sixteenths of a dB and a gain of 1 is 130 dB, hence 2080: boost 384 is 24 dB, or
// 0.1846. Width counts sixteenths of an octave, so at width 16 the gain falls from full to none
// between half the cutoff and the cutoff, apart from the rounded corners.
double shelf(int boost, int cutoff, int width, double f) {
  const double b = boost / 2080.0;
  const double k = -b / 256.0 / (width * 32767.0 / 2097152.0);
  const double flat = k * log2_quadratic(cutoff) + b / 64.0;
  const double s = k * log2_quadratic(f);
  // k is negative, so s grows as f falls. Far below the cutoff both maxima follow s and their
  // difference is b / 64; far above it both are flat and cancel.
  return (smooth_max(flat, b / 64.0 + s) - smooth_max(flat, s)) * 64.0;
}

std::vector<float> shelf_gains(int boost, int cutoff, int width, const std::vector<uint32_t>& grid) {
  vek_cpdp_bass_enhancer_params r;
  // Init has to come first because r starts uninitialised; the requests then replace whatever it
  // put there.
  VEK_CPDP_PVT_vek_pvt_bass_enhancer_param_init(&r, grid.data(), static_cast<uint32_t>(grid.size()));
  r.requested_boost = boost;
  r.requested_cutoff = cutoff;
  r.requested_width = width;
  bass_enhancer_configure(&r);
  return std::vector<float>(r.computed_gains, r.computed_gains + grid.size());
}

TEST(BassEnhancer, ShelfFollowsTheDoublePrecisionReference) {
  const std::vector<uint32_t> grid = {20, 47, 50, 100, 141, 200, 234, 328, 400, 469, 800, 2000, 19688};
  struct Case { int boost, cutoff, width; };
  const Case cases[] = {{192, 200, 16}, {384, 200, 16}, {384, 100, 2}, {1, 2000, 64}, {300, 20, 7}, {100, 777, 2}};
  for (const Case& c : cases) {
    const std::vector<float> g = shelf_gains(c.boost, c.cutoff, c.width, grid);
    for (size_t p = 0; p < grid.size(); ++p)
      EXPECT_NEAR(g[p], shelf(c.boost, c.cutoff, c.width, grid[p]), 2e-6)
          << c.boost << " " << c.cutoff << " " << c.width << " at " << grid[p] << " Hz";
  }
}

TEST(BassEnhancer, WorkedExamplesInDecibels) {
  const std::vector<uint32_t> grid = {50, 100, 200, 400, 800};
  const double defaults_db[5] = {11.74, 9.25, 2.75, 0.26, 0.0};
  // At the 200 Hz cutoff the first maximum has equal arguments, so only its correction remains:
  // 0.000362 * 64 * 130 = 3.01 dB. At 100 Hz the second maximum has them equal, giving 24 - 3.01 =
  // 20.99 dB.
  const double full_db[5] = {24.0, 20.99, 3.01, 0.0, 0.0};
  const std::vector<float> defaults = shelf_gains(192, 200, 16, grid);
  const std::vector<float> full = shelf_gains(384, 200, 16, grid);
  for (int p = 0; p < 5; ++p) {
    EXPECT_NEAR(static_cast<double>(defaults[p]) * 130.0, defaults_db[p], 0.006) << grid[p];
    EXPECT_NEAR(static_cast<double>(full[p]) * 130.0, full_db[p], 0.006) << grid[p];
  }
  const std::vector<float> zero = shelf_gains(0, 200, 16, grid);
  for (float g : zero) EXPECT_EQ(g, 0.0f);
}

TEST(BassEnhancer, DefaultsOnThe48kHzGridAndANarrowShelf) {
  Core core(make_info(48000, 1));
  vek_cpdp_state* s = core.get();
  const float expected[7] = {0.0907f, 0.0469f, 0.0131f, 0.0044f, 0.0012f, 0.0f, 0.0f};
  for (int p = 0; p < 7; ++p) EXPECT_NEAR(s->bass_enhancer.computed_gains[p], expected[p], 6e-5f) << p;
  for (int p = 7; p < 20; ++p) EXPECT_NEAR(s->bass_enhancer.computed_gains[p], 0.0f, 1e-7f) << p;
  EXPECT_EQ(s->bass_enhancer.gains[0], 0.0f);  // disabled at init
  vek_cpdp_bass_enhancer_boost_set(s, 384);
  vek_cpdp_bass_enhancer_cutoff_frequency_set(s, 100);
  // Width 2 is an eighth of an octave, so only point 0 lies below the ramp and gets the whole
  // boost.
  vek_cpdp_bass_enhancer_width_set(s, 2);
  vek_cpdp_bass_enhancer_enable_set(s, 1);
  commit(s);
  EXPECT_EQ(s->bass_enhancer.boost, 384);
  EXPECT_EQ(s->bass_enhancer.cutoff, 100);
  EXPECT_EQ(s->bass_enhancer.width, 2);
  EXPECT_NEAR(s->bass_enhancer.gains[0], 384.0f / 2080.0f, 1e-6f);
  for (int p = 1; p < 20; ++p) EXPECT_NEAR(s->bass_enhancer.gains[p], 0.0f, 1e-7f) << p;
}

TEST(BassEnhancer, EnableDecidesWhetherTheComputedGainsTakeEffect) {
  Core core(make_info(48000, 1));
  vek_cpdp_state* s = core.get();
  vek_cpdp_bass_enhancer_params& r = s->bass_enhancer;
  // A boost changed while disabled is used once enabled.
  vek_cpdp_bass_enhancer_boost_set(s, 384);
  commit(s);
  EXPECT_EQ(r.gains[0], 0.0f);
  const float computed = r.computed_gains[0];
  EXPECT_NEAR(computed, 24.0f / 130.0f, 1e-5f);
  vek_cpdp_bass_enhancer_enable_set(s, 1);
  EXPECT_EQ(r.dirty, 0u);  // the enable has no dirty word
  commit(s);
  EXPECT_EQ(r.enable, 1u);
  EXPECT_EQ(r.gains[0], computed);
  // Disabling zeroes only the effective gains; enabling restores them as
  // they were, without a recomputation.
  vek_cpdp_bass_enhancer_enable_set(s, 0);
  commit(s);
  EXPECT_EQ(r.gains[0], 0.0f);
  EXPECT_EQ(r.computed_gains[0], computed);
  r.computed_gains[0] = 0.5f;  // shows whether the next commit recomputes
  vek_cpdp_bass_enhancer_enable_set(s, 1);
  commit(s);
  // A recomputation would have replaced the planted 0.5 with about 0.185.
  EXPECT_EQ(r.gains[0], 0.5f);
}

TEST(BassEnhancer, NoUpdateOutsideTheFullProcessingVariant) {
  Core core(make_info(48000, 1, 1));
  vek_cpdp_state* s = core.get();
  vek_cpdp_bass_enhancer_enable_set(s, 1);
  vek_cpdp_bass_enhancer_boost_set(s, 300);
  EXPECT_EQ(s->bass_enhancer.dirty, 1u);
  // The request stays pending in the record: the effective enable and boost keep their init
  // values.
  commit(s);
  EXPECT_EQ(s->bass_enhancer.enable, 0u);
  EXPECT_EQ(s->bass_enhancer.boost, 192);
}

}  // namespace
