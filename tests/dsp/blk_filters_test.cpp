// The block filters: one stream cut into blocks against double-precision
// difference equations, strict against flexible, scalar models of both orders
// of the members with two, the array form's choice of body, named cases, the
// mended FIR tap counts and recovery from NaN and infinity.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "blk_test_support.h"
#include "vek/zyl_blk.h"

namespace {

using namespace vek::test;

// Room for any filter's state; every set-up but the reciprocal tracker's zeroes it.
struct alignas(8) State {
  // The 70-tap FIR needs the most room, 69 words of history, and the shift-and-add case borrows
  // word 40 for a counter, so shrinking this array below 70 words breaks the first.
  float words[80];
};

using Block = std::function<void(float* out, const float* in, void* state)>;

// Runs a stream through a filter block by block, state carried, and returns
// the outputs: `in_step` inputs and `out_step` outputs per call.
std::vector<float> run(const Block& f, const std::vector<float>& x, State& state, int in_step = kBlock,
                       int out_step = kBlock) {
  // Integer division: a tail of inputs shorter than `in_step` gets no call and yields no output,
  // so callers pass a whole multiple of `in_step`.
  const std::size_t calls = x.size() / static_cast<std::size_t>(in_step);
  Blocks in(x.size()), out(calls * static_cast<std::size_t>(out_step));
  std::memcpy(in.data(), x.data(), x.size() * sizeof(float));
  for (std::size_t b = 0; b < calls; ++b) f(out.data() + b * out_step, in.data() + b * in_step, &state);
  // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and so do
  // not compile in a function that returns a vector.
  EXPECT_TRUE(out.intact());
  // Braces around two pointers pick the vector's range constructor, since a pointer does not
  // convert to a float element.
  return {out.data(), out.data() + out.size()};
}
// A fresh zeroed state on each call makes runs independent, so the flexible and strict variants
// start from the same point and can be compared directly.
std::vector<float> run_from_zero(const Block& f, const std::vector<float>& x, int in_step = kBlock,
                                 int out_step = kBlock) {
  // Zeroing by value stands in for the set-up call of members whose set-up clears the state. The
  // reciprocal tracker starts from 2^-k instead and has to go through `run` with its own state.
  State s{};
  return run(f, x, s, in_step, out_step);
}

// ---- Double-precision references ---------------------------------------------

std::vector<double> fir(const std::vector<float>& c, const std::vector<float>& x) {
  std::vector<double> y(x.size());
  // The bound k <= n treats samples before the stream as zero, which matches a cleared history.
  // The product of two floats is exact in double, so rounding arises in the additions alone.
  for (std::size_t n = 0; n < x.size(); ++n)
    for (std::size_t k = 0; k < c.size() && k <= n; ++k) y[n] += double{c[k]} * double{x[n - k]};
  return y;
}

// y = b0 x + b1 x1 + b2 x2 + a1 y1 + a2 y2 (the feedback gains as they act).
std::vector<double> recursion(const std::array<double, 5>& g, const std::vector<float>& x) {
  std::vector<double> y(x.size());
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (std::size_t n = 0; n < x.size(); ++n) {
    // The feedback terms are added, not subtracted. A record with a1 = 0.85 therefore has its pole
    // at +0.85, the opposite sign to the common textbook form.
    y[n] = g[0] * double{x[n]} + g[1] * x1 + g[2] * x2 + g[3] * y1 + g[4] * y2;
    // The older sample moves first; swapping these two lines would leave x1 and x2 both equal to
    // the current input. The y pair below follows the same rule.
    x2 = x1;
    x1 = x[n];
    y2 = y1;
    y1 = y[n];
  }
  return y;
}

// s' = A s + B x with y = out_scale (s0 + sum_s1 s1 - c0 x), in double.
struct Space {
  // Row then column: a01 is the gain from the old s1 into the new s0, and a10 the gain from the
  // old s0 into the new s1.
  double a00, a01, a10, a11, b0, b1, c0;
  double sum_s1;  // 1 for the coupled form, 0 for the others
};
// The default scale of 2 is the factor that the scalar models of the sections also apply to their
// outputs, as 2.0f.
std::vector<double> state_space(const Space& m, const std::vector<float>& x, double out_scale = 2.0) {
  std::vector<double> y(x.size());
  double s0 = 0, s1 = 0;
  for (std::size_t n = 0; n < x.size(); ++n) {
    const double xn = x[n];
    // The output is read before the state moves on, so output n depends on the input n directly
    // through c0 and on earlier inputs through s0 and s1.
    y[n] = out_scale * (s0 + m.sum_s1 * s1 - m.c0 * xn);
    // The new s0 waits in t0 because the next line still needs the old s0.
    const double t0 = m.a00 * s0 + m.a01 * s1 + m.b0 * xn;
    s1 = m.a10 * s0 + m.a11 * s1 + m.b1 * xn;
    s0 = t0;
  }
  return y;
}

// The three matrices of the sections for a record {c0, c1, c2, c3, c4}.
Space ssv1_matrix(const float* c) { return {c[3], -double{c[4]}, c[4], c[3], c[1], c[2], c[0], 1.0}; }
// Here s1 enters s0 with gain 1 and leaves the output sum. The poles are c3 ± sqrt(c4), so kSsv2
// gives 0.5 ± 0.447i, of radius sqrt(0.25 + 0.2) = 0.67.
Space ssv2_matrix(const float* c) { return {c[3], 1.0, c[4], c[3], c[1], c[2], c[0], 0.0}; }
// The fixed gain 1/16 from s1 into s0 puts the poles at c3 ± sqrt(c4) / 4. For kSsv3 that is 0.8 ±
// 0.25i, radius about 0.84, although c4 itself is -1.
Space ssv3_matrix(const float* c) { return {c[3], 1.0 / 16, c[4], c[3], c[1], c[2], c[0], 0.0}; }

// Stable records: poles inside the unit circle.
const float kIir1[3] = {0.3f, -0.2f, 0.85f};
// The member doubles c[3], so the record holds r cos(theta), not 2 r cos(theta); c[4] is -r
// squared, -0.81.
const float kBiquad[5] = {0.2f, 0.3f, -0.1f, 0.9f * 0.95533649f, -0.81f};  // r = 0.9, theta = 0.3
// The pole pair of kBiquad in coupled form: c3 = r cos(theta) and c4 = r sin(theta), which gives
// poles c3 ± i c4 of radius 0.9.
const float kSsv1[5] = {0.3f, 0.5f, -0.4f, 0.9f * 0.95533649f, 0.9f * 0.29552021f};
const float kSsv2[5] = {0.25f, 0.5f, -0.4f, 0.5f, -0.2f};
const float kSsv3[5] = {0.25f, 0.5f, -0.4f, 0.8f, -1.0f};
// One table serves every tap count: a filter with N taps uses the first N entries, and c[0] weighs
// the newest sample.
const float kFir[70] = {0.5f,  -0.25f, 0.125f, 0.3f,   -0.7f, 0.05f, 0.2f,  -0.1f,  0.33f, 0.01f,
                        -0.4f, 0.6f,   0.15f,  -0.05f, 0.8f,  0.07f, -0.3f, 0.22f,  0.11f, -0.9f,
                        0.45f, -0.35f, 0.27f,  0.19f,  0.03f, -0.6f, 0.41f, 0.09f,  -0.2f, 0.5f,
                        0.13f, -0.17f, 0.29f,  0.37f,  -0.8f, 0.61f, 0.02f, -0.44f, 0.18f, 0.25f,
                        0.5f,  -0.25f, 0.125f, 0.3f,   -0.7f, 0.05f, 0.2f,  -0.1f,  0.33f, 0.01f,
                        -0.4f, 0.6f,   0.15f,  -0.05f, 0.8f,  0.07f, -0.3f, 0.22f,  0.11f, -0.9f,
                        0.45f, -0.35f, 0.27f,  0.19f,  0.03f, -0.6f, 0.41f, 0.09f,  -0.2f, 0.5f};

// {a, b} becomes {a, 0, b, 0}, the input a full-rate section needs to act as the reference for the
// interpolator.
std::vector<float> zero_stuffed(const std::vector<float>& x) {
  std::vector<float> z(2 * x.size(), 0.0f);
  for (std::size_t n = 0; n < x.size(); ++n) z[2 * n] = x[n];
  return z;
}
// Keeps y[0], y[2], y[4] and so on, the outputs computed at the first input of each pair the
// decimator takes.
std::vector<double> even_samples(const std::vector<double>& y) {
  std::vector<double> e(y.size() / 2);
  for (std::size_t n = 0; n < e.size(); ++n) e[n] = y[2 * n];
  return e;
}
// Takes the vector by value, so the caller's reference stays unscaled.
std::vector<double> scaled(std::vector<double> y, double s) {
  for (double& v : y) v *= s;
  return y;
}

// The add input of the shift-and-add member, a fixed stream.
const std::vector<float>& add_stream() {
  // Holds exactly eight blocks, the longest stream given to the shift-and-add case. A test that
  // runs more blocks must lengthen this too, or the case reads past the end.
  static const std::vector<float> a = signal(8 * kBlock, 77);
  return a;
}

// A filter in both variants with the reference for one stream.
struct StreamCase {
  // Also a key: other tests pick cases by exact name or by the prefix "fir". After a rename, the
  // list of shared bodies, the names in `models()` and the prefix test must follow, or the case
  // drops out of those tests.
  std::string name;
  Block flex, strict;
  // Maps the whole input stream to the whole expected output in one go, with no notion of blocks;
  // that is what exposes a mistake in carrying state across calls.
  std::function<std::vector<double>(const std::vector<float>&)> reference;
  // Floats consumed and produced per call. The decimator reads two blocks and writes one, the
  // interpolator the reverse; the other cases keep the defaults.
  int in_step = kBlock, out_step = kBlock;
};

// Each case here is checked further in one of two places: those whose variants share a body are in
// the list of the bit-for-bit test, the others have a scalar model in `models()`.
std::vector<StreamCase> stream_cases() {
  std::vector<StreamCase> v;
  const auto fs = [](void* s) { return static_cast<float*>(s); };
  // `{kFir, kFir + 2}` is a range of two coefficients, copied into the vector the reference takes.
  v.push_back({"fir2", [=](float* o, const float* i, void* s) { zyl_blk_Lfir2L_flex(o, i, kFir, fs(s)); },
               [=](float* o, const float* i, void* s) { ZYL_blk_Lfir2L_strict(o, i, kFir, fs(s)); },
               [](const std::vector<float>& x) { return fir({kFir, kFir + 2}, x); }});
  v.push_back({"fir3", [=](float* o, const float* i, void* s) { zyl_blk_Lfir3L_flex(o, i, kFir, fs(s)); },
               [=](float* o, const float* i, void* s) { ZYL_blk_Lfir3L_strict(o, i, kFir, fs(s)); },
               [](const std::vector<float>& x) { return fir({kFir, kFir + 3}, x); }});
  // The counts straddle the block length of 32. One tap has no history, 33 taps need 32 old
  // samples, exactly a block, 34 need one more than a block, and 70 need 69, which reach back over
  // more than two blocks.
  for (uint32_t taps : {1u, 2u, 3u, 5u, 33u, 34u, 70u}) {
    v.push_back({"fir taps " + std::to_string(taps),
                 [=](float* o, const float* i, void* s) { zyl_blk_LfirUL_flex(o, i, taps, kFir, fs(s)); },
                 [=](float* o, const float* i, void* s) { ZYL_blk_LfirUL_strict(o, i, taps, kFir, fs(s)); },
                 [=](const std::vector<float>& x) { return fir({kFir, kFir + taps}, x); }});
  }
  // The first-order record {b0, b1, a1} is spread over the five gains of `recursion`, with b2 and
  // a2 zero.
  const std::array<double, 5> iir1 = {kIir1[0], kIir1[1], 0, kIir1[2], 0};
  v.push_back({"iir1", [=](float* o, const float* i, void* s) { zyl_blk_Liir1L_flex(o, i, kIir1, fs(s)); },
               [=](float* o, const float* i, void* s) { ZYL_blk_Liir1L_strict(o, i, kIir1, fs(s)); },
               [=](const std::vector<float>& x) { return recursion(iir1, x); }});
  // The shift scales the output after the recursion: feedback uses the unshifted y. That is why
  // the reference multiplies the finished stream by 2^3 = 8 instead of changing a gain.
  v.push_back({"iir1 shl 3", [=](float* o, const float* i, void* s) { zyl_blk_Liir1_shlLU_flex(o, i, kIir1, fs(s), 3); },
               [=](float* o, const float* i, void* s) { ZYL_blk_Liir1_shlLU_strict(o, i, kIir1, fs(s), 3); },
               [=](const std::vector<float>& x) { return scaled(recursion(iir1, x), 8.0); }});
  // The add stream is indexed by the input's offset in the stream: the calls get
  // the blocks in order, so a counter in the state's spare words tracks it.
  const auto with_add = [](auto member) {
    return [member](float* o, const float* i, void* s) {
      float* st = static_cast<float*>(s);
      uint32_t block;
      // memcpy reads the integer out of float storage without breaking the aliasing rules. Word 40
      // is zero in a fresh state, so the first call uses block 0. The filter's own two state words
      // lie well below it.
      std::memcpy(&block, &st[40], 4);
      // For call 2 the add pointer is 64 floats into the stream, level with the input of that
      // call, as `run` passes blocks in order from the start.
      member(o, i, add_stream().data() + kBlock * block, kIir1, st);
      ++block;
      std::memcpy(&st[40], &block, 4);
    };
  };
  v.push_back({"iir1 shl add", with_add(zyl_blk_Liir1_shl_addLL_flex), with_add(ZYL_blk_Liir1_shl_addLL_strict),
               [=](const std::vector<float>& x) {
                 // The add input joins after the recursion and does not feed back, so the
                 // reference doubles y and adds the stream at the end.
                 std::vector<double> y = recursion(iir1, x);
                 for (std::size_t n = 0; n < y.size(); ++n) y[n] = 2 * y[n] + double{add_stream()[n]};
                 return y;
               }});
  v.push_back({"iir1x",
               [=](float* o, const float* i, void* s) {
                 // This member declares a state type of its own, so the raw storage is cast to
                 // that instead of going through `fs`. It is held to the same reference as the
                 // plain first-order filter.
                 zyl_blk_Liir1xL_flex(o, i, kIir1, static_cast<zyl_blk_iir1x_state*>(s));
               },
               [=](float* o, const float* i, void* s) {
                 ZYL_blk_Liir1xL_strict(o, i, kIir1, static_cast<zyl_blk_iir1x_state*>(s));
               },
               [=](const std::vector<float>& x) { return recursion(iir1, x); }});
  // The record stores half of the first feedback gain; the reference doubles it in double
  // precision, 2 * 0.9 cos(0.3), to get the gain that acts.
  const std::array<double, 5> biquad = {kBiquad[0], kBiquad[1], kBiquad[2], 2.0 * double{kBiquad[3]}, kBiquad[4]};
  v.push_back({"biquad", [=](float* o, const float* i, void* s) { zyl_blk_Liir2df1L_flex(o, i, kBiquad, fs(s)); },
               [=](float* o, const float* i, void* s) { ZYL_blk_Liir2df1L_strict(o, i, kBiquad, fs(s)); },
               [=](const std::vector<float>& x) { return recursion(biquad, x); }});
  // Shared by the four ssv1 cases: two use it as it is, the decimator takes its even outputs and
  // the interpolator feeds it zero-stuffed input.
  const auto ssv1 = [](const std::vector<float>& x) { return state_space(ssv1_matrix(kSsv1), x); };
  v.push_back({"ssv1", [=](float* o, const float* i, void* s) { zyl_blk_Liir2ssv1L_flex(o, i, kSsv1, fs(s)); },
               [=](float* o, const float* i, void* s) { ZYL_blk_Liir2ssv1L_strict(o, i, kSsv1, fs(s)); }, ssv1});
  v.push_back({"ssv1ef", [=](float* o, const float* i, void* s) { zyl_blk_Liir2ssv1efL_flex(o, i, kSsv1, fs(s)); },
               [=](float* o, const float* i, void* s) { ZYL_blk_Liir2ssv1efL_strict(o, i, kSsv1, fs(s)); }, ssv1});
  // Two input blocks per call and one output block, hence the explicit steps; the stream tests
  // size their input from `in_step`.
  v.push_back({"ssv1 decimating",
               [=](float* o, const float* i, void* s) { zyl_blk_Liir2ssv1_dsmpL_flex(o, i, kSsv1, fs(s)); },
               [=](float* o, const float* i, void* s) { ZYL_blk_Liir2ssv1_dsmpL_strict(o, i, kSsv1, fs(s)); },
               [=](const std::vector<float>& x) { return even_samples(ssv1(x)); }, 2 * kBlock, kBlock});
  v.push_back({"ssv1 interpolating",
               [=](float* o, const float* i, void* s) { zyl_blk_Liir2ssv1_usmpL_flex(o, i, kSsv1, fs(s)); },
               [=](float* o, const float* i, void* s) { ZYL_blk_Liir2ssv1_usmpL_strict(o, i, kSsv1, fs(s)); },
               [=](const std::vector<float>& x) { return ssv1(zero_stuffed(x)); }, kBlock, 2 * kBlock});
  const auto ssv2 = [](const std::vector<float>& x) { return state_space(ssv2_matrix(kSsv2), x); };
  v.push_back({"ssv2", [=](float* o, const float* i, void* s) { zyl_blk_Liir2ssv2L_flex(o, i, kSsv2, fs(s)); },
               [=](float* o, const float* i, void* s) { ZYL_blk_Liir2ssv2L_strict(o, i, kSsv2, fs(s)); }, ssv2});
  // Adapts a member that overwrites its buffer to the out-and-in signature: the input is copied
  // into the output block, then filtered there.
  const auto in_place = [](auto member) {
    return [member](float* o, const float* i, void* s) {
      std::memcpy(o, i, sizeof(float) * kBlock);
      member(o, kSsv2, static_cast<float*>(s));
    };
  };
  v.push_back({"ssv2 in place", in_place(zyl_blk_Liir2ssv2L_inplace_flex), in_place(ZYL_blk_Liir2ssv2L_inplace_strict),
               ssv2});
  // The shift comes on top of the section's own factor of 2, so against s0 - c0 x the output gain
  // is 8, while against the plain ssv2 reference it is 4.
  v.push_back({"ssv2 shl 2",
               [=](float* o, const float* i, void* s) { zyl_blk_Liir2ssv2_shlLU_flex(o, i, kSsv2, fs(s), 2); },
               [=](float* o, const float* i, void* s) { ZYL_blk_Liir2ssv2_shlLU_strict(o, i, kSsv2, fs(s), 2); },
               [=](const std::vector<float>& x) { return scaled(ssv2(x), 4.0); }});
  const auto ssv3_in_place = [](auto member) {
    return [member](float* o, const float* i, void* s) {
      std::memcpy(o, i, sizeof(float) * kBlock);
      member(o, kSsv3, static_cast<float*>(s));
    };
  };
  v.push_back({"ssv3", ssv3_in_place(zyl_blk_Liir2ssv3L_inplace_flex), ssv3_in_place(ZYL_blk_Liir2ssv3L_inplace_strict),
               [](const std::vector<float>& x) { return state_space(ssv3_matrix(kSsv3), x); }});
  return v;
}

// Eight blocks of one stream, state carried, equal one double-precision run of
// the difference equation within float rounding, in both variants.
TEST(BlockFilters, BlocksOfAStreamEqualOneDoublePrecisionRun) {
  for (const StreamCase& c : stream_cases()) {
    const std::vector<float> x = signal(8 * static_cast<std::size_t>(c.in_step), 31);
    const std::vector<double> expected = c.reference(x);
    // Looping over addresses avoids copying the function objects and lets the failure message tell
    // the variants apart by comparing with &c.strict.
    for (const Block* f : {&c.flex, &c.strict}) {
      const std::vector<float> y = run_from_zero(*f, x, c.in_step, c.out_step);
      // Fatal on purpose: `near` gets a bare pointer to y, so a length mismatch must stop the test
      // before the comparison.
      ASSERT_EQ(y.size(), expected.size()) << c.name;
      EXPECT_TRUE(near(expected, y.data(), 2e-5)) << c.name << (f == &c.strict ? " strict" : " flex");
    }
  }
}

// The decimator is the full-rate section with the odd outputs dropped, the
// interpolator the section on zero-stuffed input (both within rounding of the
// full-rate block member).
TEST(BlockFilters, RateChangingSectionsMatchTheFullRateSection) {
  const std::vector<float> x = signal(4 * kBlock, 41);
  const Block full = [](float* o, const float* i, void* s) {
    zyl_blk_Liir2ssv1L_flex(o, i, kSsv1, static_cast<float*>(s));
  };
  const std::vector<float> stuffed = zero_stuffed(x);
  // The full-rate member runs twice, on x to check the decimator and on the stuffed stream, twice
  // as long, to check the interpolator.
  const std::vector<float> at_full_rate = run_from_zero(full, x), on_stuffed = run_from_zero(full, stuffed);
  for (bool strict : {false, true}) {
    const Block dsmp = [strict](float* o, const float* i, void* s) {
      (strict ? ZYL_blk_Liir2ssv1_dsmpL_strict : zyl_blk_Liir2ssv1_dsmpL_flex)(o, i, kSsv1, static_cast<float*>(s));
    };
    const Block usmp = [strict](float* o, const float* i, void* s) {
      (strict ? ZYL_blk_Liir2ssv1_usmpL_strict : zyl_blk_Liir2ssv1_usmpL_flex)(o, i, kSsv1, static_cast<float*>(s));
    };
    const std::vector<float> down = run_from_zero(dsmp, x, 2 * kBlock, kBlock);
    // Output n of the decimator belongs to input 2n, so down[1] is held against the third
    // full-rate output. The bound is a small distance, not equal bits, because the members may sum
    // their terms in different orders.
    for (std::size_t n = 0; n < down.size(); ++n) ASSERT_NEAR(down[n], at_full_rate[2 * n], 1e-5) << n;
    const std::vector<float> up = run_from_zero(usmp, x, kBlock, 2 * kBlock);
    for (std::size_t n = 0; n < up.size(); ++n) ASSERT_NEAR(up[n], on_stuffed[n], 1e-5) << n;
  }
}

// ---- Strict against flexible, and the two orders -----------------------------

// Members whose strict symbol runs the flexible body: the same bits on random
// data with NaN, infinities and signed zeros, and with out = in.
TEST(BlockFilters, StrictEqualsFlexibleBitForBitWhereTheyShareABody) {
  const std::vector<std::string> shared = {"fir2",  "fir3",  "fir taps 1", "fir taps 2", "fir taps 3", "fir taps 5",
                                           "fir taps 33", "fir taps 34", "fir taps 70", "iir1", "iir1 shl 3",
                                           "iir1x", "ssv2 shl 2"};
  for (const StreamCase& c : stream_cases()) {
    if (std::find(shared.begin(), shared.end(), c.name) == shared.end()) continue;
    // The special values are what make this stricter than the stream test: there the gap to a
    // reference is measured, here even the handling of NaN has to agree.
    const std::vector<float> x = signal(6 * kBlock, 51, true);
    const std::vector<float> flex = run_from_zero(c.flex, x), strict = run_from_zero(c.strict, x);
    // A comparison of bits, because with == a NaN would differ from itself and -0 would pass for
    // +0.
    EXPECT_TRUE(same_bits(flex.data(), strict.data(), flex.size())) << c.name;
    // in place: out = in
    State s{};
    std::vector<float> work = x;
    // The strict output in place is held against the flexible output with separate buffers. A body
    // that wrote an output before reading the inputs it still needs would show up here.
    for (std::size_t b = 0; b < work.size(); b += kBlock) c.strict(work.data() + b, work.data() + b, &s);
    EXPECT_TRUE(same_bits(flex.data(), work.data(), flex.size())) << c.name << " in place";
  }
  const std::vector<float> x = signal(6 * kBlock, 52, true);
  // The upper limit comes first, then the lower.
  const float limits[2] = {0.5f, -0.75f};
  const Block integrate_flex = [&](float* o, const float* i, void* s) {
    zyl_blk_LintegrateL_flex(o, i, limits, static_cast<float*>(s));
  };
  const Block integrate_strict = [&](float* o, const float* i, void* s) {
    ZYL_blk_LintegrateL_strict(o, i, limits, static_cast<float*>(s));
  };
  // The temporary vectors live until `same_bits` has returned, so the pointers taken from them
  // stay valid.
  EXPECT_TRUE(same_bits(run_from_zero(integrate_flex, x).data(), run_from_zero(integrate_strict, x).data(), x.size()));
  for (uint32_t k : {0u, 3u}) {
    // Two states, both set up to 2^-k, because `run` changes the state it is given; sharing one
    // would start the second variant where the first stopped.
    State a{}, b{};
    ZYL_blk_LnrrecipLU_setup(a.words, k);
    ZYL_blk_LnrrecipLU_setup(b.words, k);
    const Block recip_flex = [k](float* o, const float* i, void* s) {
      zyl_blk_LnrrecipLU_flex(o, i, k, static_cast<float*>(s));
    };
    const Block recip_strict = [k](float* o, const float* i, void* s) {
      ZYL_blk_LnrrecipLU_strict(o, i, k, static_cast<float*>(s));
    };
    EXPECT_TRUE(same_bits(run(recip_flex, x, a).data(), run(recip_strict, x, b).data(), x.size())) << k;
  }
}

// Hides the C library's double fma for the unqualified calls below. With floats the product and
// sum are rounded once, to float, which the bit comparisons rely on.
float fma(float a, float b, float c) { return std::fma(a, b, c); }

// Scalar models of one sample of each member with two orders; s is the state,
// strict picks the order.
struct Model {
  std::string name;  // as in stream_cases()
  int in_step, out_step;
  // Computes one whole block and leaves s ready for the next. The block index is needed by the
  // shift-and-add model alone, to find its place in the add stream.
  std::function<void(float* out, const float* in, std::array<float, 4>& s, bool strict, std::size_t block)> block;
};

std::vector<Model> models() {
  // In these nested fma calls the innermost plain product is rounded on its own, while the others
  // are fused unrounded into the sum. The two orders of a member differ in which product is
  // innermost, and so in the last bits.
  std::vector<Model> m;
  m.push_back({"iir1 shl add", kBlock, kBlock, [](float* o, const float* in, std::array<float, 4>& s, bool strict, std::size_t b) {
                 const float* add = add_stream().data() + kBlock * b;
                 const float* c = kIir1;
                 for (int n = 0; n < kBlock; ++n) {
                   // s is {previous input, previous y}. Strict rounds c1 * s0 first and fuses the
                   // feedback term; flexible rounds c2 * s1 first and fuses the input term.
                   const float y = strict ? fma(c[0], in[n], fma(c[2], s[1], c[1] * s[0]))
                                          : fma(c[0], in[n], fma(c[1], s[0], c[2] * s[1]));
                   // The add value meets y first and the second y comes after, so there are two
                   // roundings in this order. Writing 2 * y + add would round once and could
                   // differ in the last bit.
                   o[n] = y + (y + add[n]);
                   // The state keeps y itself, not the doubled and shifted output.
                   s = {in[n], y};
                 }
               }});
  m.push_back({"biquad", kBlock, kBlock, [](float* o, const float* in, std::array<float, 4>& s, bool strict, std::size_t) {
                 const float* c = kBiquad;
                 const float g = c[3] + c[3];
                 for (int n = 0; n < kBlock; ++n) {
                   const float x = in[n];
                   // s is {x1, x2, y1, y2}. Strict starts from c1 * x1 and works through to the y2
                   // term; flexible starts from the y2 term and works back to x1. Both bring in
                   // the current input last.
                   const float y = strict ? fma(c[0], x, fma(c[4], s[3], fma(g, s[2], fma(c[2], s[1], c[1] * s[0]))))
                                          : fma(c[0], x, fma(c[1], s[0], fma(c[2], s[1], fma(g, s[2], c[4] * s[3]))));
                   o[n] = y;
                   // The braces build a complete new array before the assignment, so s[0] and s[2]
                   // are still the old values as they move into the older slots.
                   s = {x, s[0], y, s[2]};
                 }
               }});
  // ssv1: the table row (flex) or the swapped s1 sum (strict); ssv1ef the other way round.
  const auto ssv1 = [](bool swapped) {
    return [swapped](float* o, const float* in, std::array<float, 4>& s, bool strict, std::size_t) {
      const float* c = kSsv1;
      for (int n = 0; n < kBlock; ++n) {
        const float x = in[n];
        o[n] = 2.0f * fma(-c[0], x, s[0] + s[1]);
        // The sum for s0 has one order in both variants; they part in s1 alone.
        const float s0 = fma(c[1], x, fma(c[3], s[0], -(c[4] * s[1])));
        // `strict != swapped` is an exclusive or: the first form, with c3 * s1 rounded on its own,
        // belongs to strict ssv1 and to flexible ssv1ef.
        const float s1 = strict != swapped ? fma(c[2], x, fma(c[4], s[0], c[3] * s[1]))
                                           : fma(c[2], x, fma(c[3], s[1], c[4] * s[0]));
        s[0] = s0;
        s[1] = s1;
      }
    };
  };
  m.push_back({"ssv1", kBlock, kBlock, ssv1(false)});
  m.push_back({"ssv1ef", kBlock, kBlock, ssv1(true)});
  m.push_back({"ssv1 decimating", 2 * kBlock, kBlock,
               [](float* o, const float* in, std::array<float, 4>& s, bool strict, std::size_t) {
                 const float* c = kSsv1;
                 for (int n = 0; n < kBlock; ++n) {
                   const float xa = in[2 * n], xb = in[2 * n + 1];
                   // One output per pair, taken from the state before xa enters. The second input
                   // of the pair moves the state but yields no output.
                   o[n] = 2.0f * fma(-c[0], xa, s[0] + s[1]);
                   // a0 and a1 are the state halfway, after xa and before xb. The variants differ
                   // in this half-step.
                   const float a0 = strict ? fma(c[1], xa, fma(c[3], s[0], -c[4] * s[1]))
                                           : fma(c[1], xa, fma(-c[4], s[1], c[3] * s[0]));
                   const float a1 = strict ? fma(c[2], xa, fma(c[4], s[0], c[3] * s[1]))
                                           : fma(c[2], xa, fma(c[3], s[1], c[4] * s[0]));
                   // The half-step for xb has one order for both variants, with the input product
                   // innermost. Both lines read a0 and a1, not s, so s can be overwritten without
                   // temporaries.
                   s[0] = fma(-c[4], a1, fma(c[3], a0, c[1] * xb));
                   s[1] = fma(c[4], a0, fma(c[3], a1, c[2] * xb));
                 }
               }});
  m.push_back({"ssv1 interpolating", kBlock, 2 * kBlock,
               [](float* o, const float* in, std::array<float, 4>& s, bool strict, std::size_t) {
                 const float* c = kSsv1;
                 for (int n = 0; n < kBlock; ++n) {
                   const float x = in[n];
                   o[2 * n] = 2.0f * fma(-c[0], x, s[1] + s[0]);
                   const float a1 = strict ? fma(c[2], x, fma(c[4], s[0], c[3] * s[1]))
                                           : fma(c[2], x, fma(c[3], s[1], c[4] * s[0]));
                   const float a0 = strict ? fma(c[1], x, fma(c[3], s[0], -c[4] * s[1]))
                                           : fma(c[1], x, fma(-c[4], s[1], c[3] * s[0]));
                   // The second output of a pair belongs to a stuffed zero, so the term c0 x
                   // vanishes and twice the sum of the halfway state remains.
                   o[2 * n + 1] = 2.0f * (a1 + a0);
                   // Stepping over the stuffed zero leaves the c1 and c2 terms out, so each new
                   // state word has two products, one rounded and one fused.
                   s[1] = fma(c[4], a0, c[3] * a1);
                   s[0] = fma(-c[4], a1, c[3] * a0);
                 }
               }});
  const auto ssv2 = [](float* o, const float* in, std::array<float, 4>& s, bool strict, std::size_t) {
    const float* c = kSsv2;
    for (int n = 0; n < kBlock; ++n) {
      const float x = in[n];
      o[n] = 2.0f * fma(-c[0], x, s[0]);
      // s1 enters with gain 1 and needs no product, so this line is fully fused and the same in
      // both orders; the variants differ in s1.
      const float s0 = fma(c[1], x, fma(c[3], s[0], s[1]));
      const float s1 = strict ? fma(c[2], x, fma(c[3], s[1], c[4] * s[0])) : fma(c[2], x, fma(c[4], s[0], c[3] * s[1]));
      s[0] = s0;
      s[1] = s1;
    }
  };
  m.push_back({"ssv2", kBlock, kBlock, ssv2});
  m.push_back({"ssv2 in place", kBlock, kBlock, ssv2});
  m.push_back({"ssv3", kBlock, kBlock, [](float* o, const float* in, std::array<float, 4>& s, bool strict, std::size_t) {
                 const float* c = kSsv3;
                 for (int n = 0; n < kBlock; ++n) {
                   const float x = in[n];
                   o[n] = 2.0f * fma(-c[0], x, s[0]);
                   // Strict rounds c3 * s0 before adding s1 / 16; flexible fuses c3 * s0. Dividing
                   // by 16 changes just the exponent, so outside the underflow range it adds no
                   // rounding of its own.
                   const float s0 = strict ? fma(c[1], x, fma(0.0625f, s[1], c[3] * s[0]))
                                           : fma(c[1], x, fma(c[3], s[0], s[1] / 16.0f));
                   const float s1 = strict ? fma(c[2], x, fma(c[3], s[1], c[4] * s[0]))
                                           : fma(c[2], x, fma(c[4], s[0], c[3] * s[1]));
                   s[0] = s0;
                   s[1] = s1;
                 }
               }});
  return m;
}

// Each member with two orders equals, bit for bit, the scalar model of the
// order its variant states, and the two orders do differ on this data.
TEST(BlockFilters, OwnBodyFiltersEqualScalarModelsOfBothOrders) {
  for (const StreamCase& c : stream_cases()) {
    for (const Model& m : models()) {
      if (m.name != c.name) continue;
      // The special values stay off here, so the comparison at the end is decided by rounding in
      // the two orders, not by NaNs spreading through the outputs.
      const std::vector<float> x = signal(8 * static_cast<std::size_t>(m.in_step), 61);
      std::vector<float> variants[2];
      for (bool strict : {false, true}) {
        const std::vector<float> y = run_from_zero(strict ? c.strict : c.flex, x, m.in_step, m.out_step);
        std::vector<float> expected(y.size());
        // The model starts from zero for each variant, as `run_from_zero` does for the member, and
        // then carries s across the blocks.
        std::array<float, 4> s{};
        for (std::size_t b = 0; b * m.in_step < x.size(); ++b)
          m.block(expected.data() + b * m.out_step, x.data() + b * m.in_step, s, strict, b);
        EXPECT_TRUE(same_bits(expected.data(), y.data(), y.size())) << c.name << (strict ? " strict" : " flex");
        variants[strict] = y;
      }
      // Guards the checks above: if both orders gave the same bits on this data, equality with a
      // model would not show which order had run.
      EXPECT_FALSE(same_bits(variants[0].data(), variants[1].data(), variants[0].size())) << c.name;
    }
  }
}

// The array form takes the strict body for aligned blocks and the flexible one
// otherwise; its strict twin takes the strict body for every block; n = 0
// touches nothing.
TEST(BlockFilters, ArrayFormPicksTheBodyByAlignment) {
  constexpr int kBlocks = 4;
  const std::vector<float> x = signal(kBlocks * kBlock, 71);
  // Blocks sit in every second slot, which leaves room for the one-float shift of the odd ones
  // without overlap; the extra float at the end adds slack.
  Blocks storage(kBlocks * 2 * kBlock + 1);
  float* blocks[kBlocks];
  for (int i = 0; i < kBlocks; ++i) blocks[i] = storage.block(2 * i) + (i % 2);  // odd blocks unaligned
  State states[kBlocks]{};
  float* state_ptrs[kBlocks];
  for (int i = 0; i < kBlocks; ++i) state_ptrs[i] = states[i].words;

  // With a count of 0 the null pointers must not be followed; an access to a block or a state
  // would most likely crash the test.
  ZYL_blk_Liir2ssv3aLU_inplace(nullptr, kSsv3, nullptr, 0);
  ZYL_blk_Liir2ssv3aLU_inplace_strict(nullptr, kSsv3, nullptr, 0);

  for (int call = 0; call < 2; ++call) {  // twice: the states are carried
    // The filter overwrote its input on the first call, so the blocks are refilled while the
    // states are left as they are.
    for (int i = 0; i < kBlocks; ++i) std::memcpy(blocks[i], x.data() + kBlock * i, sizeof(float) * kBlock);
    ZYL_blk_Liir2ssv3aLU_inplace(blocks, kSsv3, state_ptrs, kBlocks);
  }
  for (int i = 0; i < kBlocks; ++i) {
    // The expected values come from the single-block members: blocks 1 and 3 are shifted by one
    // float and use the flexible one, blocks 0 and 2 the strict one.
    const auto member = i % 2 ? zyl_blk_Liir2ssv3L_inplace_flex : ZYL_blk_Liir2ssv3L_inplace_strict;
    // Aligned to 32 bytes because the strict member runs on this buffer too.
    alignas(32) float expected[kBlock];
    float state[2] = {0, 0};
    for (int call = 0; call < 2; ++call) {
      std::memcpy(expected, x.data() + kBlock * i, sizeof expected);
      member(expected, kSsv3, state);
    }
    EXPECT_TRUE(same_bits(expected, blocks[i], kBlock)) << "block " << i;
    EXPECT_TRUE(same_bits(state, states[i].words, 2)) << "state " << i;
  }
  EXPECT_TRUE(storage.intact());

  // The strict twin on aligned blocks: the strict body throughout.
  for (int i = 0; i < kBlocks; ++i) {
    // Unlike above, no shift is added, so the odd blocks are aligned as well. The states are
    // cleared because the earlier calls left them in use.
    blocks[i] = storage.block(2 * i);
    std::memcpy(blocks[i], x.data() + kBlock * i, sizeof(float) * kBlock);
    states[i] = State{};
  }
  ZYL_blk_Liir2ssv3aLU_inplace_strict(blocks, kSsv3, state_ptrs, kBlocks);
  for (int i = 0; i < kBlocks; ++i) {
    alignas(32) float expected[kBlock];
    float state[2] = {0, 0};
    std::memcpy(expected, x.data() + kBlock * i, sizeof expected);
    ZYL_blk_Liir2ssv3L_inplace_strict(expected, kSsv3, state);
    EXPECT_TRUE(same_bits(expected, blocks[i], kBlock)) << "strict twin, block " << i;
  }
}

// ---- Named cases ---------------------------------------------------------------

TEST(BlockFilters, NamedCases) {
  const std::vector<float> x = signal(2 * kBlock, 81);
  const std::vector<float> first(x.begin(), x.begin() + kBlock);
  const auto fs = [](void* s) { return static_cast<float*>(s); };
  {  // 2 taps {0, 1}: a one-sample delay; {1, 0}: a copy
    const float delay[2] = {0.0f, 1.0f}, copy[2] = {1.0f, 0.0f};
    State s{};
    float out[kBlock];
    zyl_blk_Lfir2L_flex(out, first.data(), delay, s.words);
    // The first output is the history word, zero in a fresh state; from then on output n is input
    // n - 1, and the last input stays in the state for the next block.
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_TRUE(same_bits(first.data(), out + 1, kBlock - 1));
    EXPECT_EQ(s.words[0], first[31]);
    zyl_blk_Lfir2L_flex(out, first.data(), copy, s.words);
    EXPECT_TRUE(same_bits(first.data(), out, kBlock));
  }
  {  // the N-tap filter with 3 taps equals the 3-tap filter, though the histories are stored apart
    // The comparison runs over two blocks, so the second one also has to agree on samples that
    // come from the history.
    const Block three = [=](float* o, const float* i, void* s) { zyl_blk_Lfir3L_flex(o, i, kFir, fs(s)); };
    const Block n3 = [=](float* o, const float* i, void* s) { zyl_blk_LfirUL_flex(o, i, 3, kFir, fs(s)); };
    EXPECT_TRUE(same_bits(run_from_zero(three, x).data(), run_from_zero(n3, x).data(), x.size()));
    // and with 2 taps the 2-tap filter
    const Block two = [=](float* o, const float* i, void* s) { zyl_blk_Lfir2L_flex(o, i, kFir, fs(s)); };
    const Block n2 = [=](float* o, const float* i, void* s) { zyl_blk_LfirUL_flex(o, i, 2, kFir, fs(s)); };
    EXPECT_TRUE(same_bits(run_from_zero(two, x).data(), run_from_zero(n2, x).data(), x.size()));
  }
  {  // first order {1, 0, 0} copies; {0, 0, 1} repeats the previous output
    const float copy[3] = {1.0f, 0.0f, 0.0f}, hold[3] = {0.0f, 0.0f, 1.0f};
    State s{};
    float out[kBlock];
    zyl_blk_Liir1L_flex(out, first.data(), copy, s.words);
    EXPECT_TRUE(same_bits(first.data(), out, kBlock));
    // Continues with the state of the copying run, whose last output was first[31]. With both
    // input gains zero, that value is repeated over the whole block.
    zyl_blk_Liir1L_flex(out, first.data(), hold, s.words);
    for (float v : out) EXPECT_EQ(v, first[31]);
  }
  {  // shift 0 is the plain filter; shift 3 is eight times it with the same state
    State a{}, b{}, c{};
    float plain[kBlock], shl0[kBlock], shl3[kBlock];
    // The second pass starts from a state that is no longer zero, which shows that the stored
    // feedback does not take in the shift.
    for (int rep = 0; rep < 2; ++rep) {
      zyl_blk_Liir1L_flex(plain, first.data(), kIir1, a.words);
      zyl_blk_Liir1_shlLU_flex(shl0, first.data(), kIir1, b.words, 0);
      zyl_blk_Liir1_shlLU_flex(shl3, first.data(), kIir1, c.words, 3);
      EXPECT_TRUE(same_bits(plain, shl0, kBlock));
      // Multiplying by 8 changes just the exponent of these values, so exact equality is right and
      // no tolerance is needed.
      for (int n = 0; n < kBlock; ++n) EXPECT_EQ(shl3[n], 8.0f * plain[n]);
      EXPECT_TRUE(same_bits(a.words, c.words, 2));
    }
  }
  {  // shift-and-add with add = 0 outputs 2y
    State a{}, b{};
    float plain[kBlock], doubled[kBlock];
    const float zeros[kBlock] = {};
    zyl_blk_Liir1L_flex(plain, first.data(), kIir1, a.words);
    zyl_blk_Liir1_shl_addLL_flex(doubled, first.data(), zeros, kIir1, b.words);
    for (int n = 0; n < kBlock; ++n) EXPECT_EQ(doubled[n], 2.0f * plain[n]);
  }
  {  // the biquad {1, 0, 0, 0.5, 0} is y = x + y1
    // The stored 0.5 is doubled inside the member, so the feedback gain that acts is 1 and the
    // filter becomes a running sum.
    const float coef[5] = {1.0f, 0.0f, 0.0f, 0.5f, 0.0f};
    State s{};
    float out[kBlock];
    zyl_blk_Liir2df1L_flex(out, first.data(), coef, s.words);
    float y = 0.0f;
    // y grows inside the assertion, which evaluates its arguments once. Each step is one float
    // addition, so it rounds as the filter does and equality can be exact.
    for (int n = 0; n < kBlock; ++n) EXPECT_EQ(out[n], y += first[n]) << n;
  }
  {  // ssv1 with c3 = 1 and c4 = c1 = c2 = 0 holds its state; y = 2 (s0 + s1 - c0 x)
    const float coef[5] = {0.25f, 0.0f, 0.0f, 1.0f, 0.0f};
    float state[2] = {0.5f, -0.125f};
    float out[kBlock];
    zyl_blk_Liir2ssv1L_flex(out, first.data(), coef, state);
    EXPECT_EQ(state[0], 0.5f);
    EXPECT_EQ(state[1], -0.125f);
    // 0.375 is the held sum 0.5 - 0.125. The fma rounds once, as the member does, so the outputs
    // must match exactly.
    for (int n = 0; n < kBlock; ++n) EXPECT_EQ(out[n], 2.0f * std::fma(-0.25f, first[n], 0.375f)) << n;
  }
  {  // the interpolator's odd outputs carry no direct term: c0 changes only the even ones
    // The two c0 values, 0.3 and -0.7, lie 1 apart, so even outputs differ by twice the input
    // sample; the inequality below relies on inputs that are not zero.
    const float other_c0[5] = {-0.7f, kSsv1[1], kSsv1[2], kSsv1[3], kSsv1[4]};
    float s1[2] = {0, 0}, s2[2] = {0, 0};
    float a[2 * kBlock], b[2 * kBlock];
    zyl_blk_Liir2ssv1_usmpL_flex(a, first.data(), kSsv1, s1);
    zyl_blk_Liir2ssv1_usmpL_flex(b, first.data(), other_c0, s2);
    for (int n = 0; n < kBlock; ++n) {
      EXPECT_EQ(a[2 * n + 1], b[2 * n + 1]) << n;
      EXPECT_NE(a[2 * n], b[2 * n]) << n;
    }
  }
  {  // the integrator: {1, -1} on 0.25 ramps to 1 and stays; {-1, 1} gives -1 throughout
    const float bounds[2] = {1.0f, -1.0f}, crossed[2] = {-1.0f, 1.0f};
    float in[kBlock], out[kBlock], state = 0.0f;
    for (float& v : in) v = 0.25f;
    ZYL_blk_LintegrateL_setup(&state);
    zyl_blk_LintegrateL_flex(out, in, bounds, &state);
    // 0.25, 0.5, 0.75, then 1.0 from n = 3 on, where the upper limit holds it. Multiples of 0.25
    // are exact in float.
    for (int n = 0; n < kBlock; ++n) EXPECT_EQ(out[n], std::min(0.25f * static_cast<float>(n + 1), 1.0f)) << n;
    in[3] = kNan;  // a NaN resets the sum to lower, then upper applies
    // The sum enters at 1.0 from the block before. At index 3 it drops to the lower limit, -1, and
    // the next 0.25 brings it to -0.75.
    zyl_blk_LintegrateL_flex(out, in, bounds, &state);
    EXPECT_EQ(out[3], -1.0f);
    EXPECT_EQ(out[4], -0.75f);
    state = 0.0f;
    zyl_blk_LintegrateL_flex(out, in, crossed, &state);
    // With the limits crossed, the lower one lifts the sum to 1 and the upper one, applied last,
    // pulls it down to -1.
    for (float v : out) EXPECT_EQ(v, -1.0f);
  }
  {  // the reciprocal tracker, k = 0 from r = 1: input 2 gives 0.5 at once; 4 gives 0.5, 0.25, ...; 0 doubles
    struct Row {
      float input;
      std::vector<float> outputs;
    };
    // The rows fit r' = max(r (2 - x r), r / 2). For x = 4 from r = 1 the step gives -2, so half
    // of r, 0.5, is taken; then 0 gives way to 0.25; then 0.25 * (2 - 1) = 0.25 stays put. A NaN
    // halves r each time.
    const Row rows[] = {{2.0f, {0.5f, 0.5f, 0.5f}}, {4.0f, {0.5f, 0.25f, 0.25f}}, {0.0f, {2.0f, 4.0f, 8.0f}},
                        {kNan, {0.5f, 0.25f, 0.125f}}};
    for (const Row& r : rows) {
      float in[kBlock], out[kBlock], state = 0.0f;
      for (float& v : in) v = r.input;
      ZYL_blk_LnrrecipLU_setup(&state, 0);
      EXPECT_EQ(state, 1.0f);
      zyl_blk_LnrrecipLU_flex(out, in, 0, &state);
      for (std::size_t n = 0; n < r.outputs.size(); ++n) EXPECT_EQ(out[n], r.outputs[n]) << r.input << " " << n;
    }
    // with k = 3 it converges to 2^-3 / x
    float in[kBlock], out[kBlock], state = 0.0f;
    for (float& v : in) v = 0.3f;
    ZYL_blk_LnrrecipLU_setup(&state, 3);
    EXPECT_EQ(state, 0.125f);
    zyl_blk_LnrrecipLU_flex(out, in, 3, &state);
    // The limit is 0.125 / 0.3, about 0.4167. The last output is checked because the first ones
    // are still climbing from the start value 0.125.
    EXPECT_NEAR(out[31], 0.125 / 0.3, 1e-6);
  }
}

// ---- Mended tap counts -----------------------------------------------------------

// Set-up with 0 or 1 taps writes nothing, with N taps N - 1 words; 0 taps give
// 32 zeros and leave the state alone; 1 tap is the gain c[0].
TEST(BlockFilters, FirWithFewTapsStaysInsideItsState) {
  for (uint32_t taps : {0u, 1u, 2u, 5u}) {
    Blocks state(8);
    ZYL_blk_LfirUL_setup(state.data(), taps);
    // The test for zero avoids unsigned wrap: 0u - 1 would be 4294967295 words.
    const uint32_t words = taps > 0 ? taps - 1 : 0;
    for (uint32_t i = 0; i < words; ++i) EXPECT_EQ(state.data()[i], 0.0f) << taps;
    EXPECT_TRUE(state.intact(words)) << "setup, taps " << taps;
    // A failed EXPECT above does not end the test, so the words are cleared again to give the
    // filter a known start.
    for (uint32_t i = 0; i < words; ++i) state.data()[i] = 0.0f;
    Blocks out(kBlock);
    const std::vector<float> x = signal(kBlock, 91);
    zyl_blk_LfirUL_flex(out.data(), x.data(), taps, kFir, state.data());
    EXPECT_TRUE(out.intact());
    EXPECT_TRUE(state.intact(words)) << "filter, taps " << taps;
    if (taps == 0) {
      // Comparing bits demands +0; a -0 would pass a float comparison.
      for (int n = 0; n < kBlock; ++n) EXPECT_EQ(bits(out.data()[n]), 0u);
    } else if (taps == 1) {
      for (int n = 0; n < kBlock; ++n) EXPECT_EQ(out.data()[n], kFir[0] * x[n]);
    }
  }
}

// A NaN or infinite input spoils the block it arrives in, not the blocks after.
// (The FIR filters forget it once it leaves their taps.)
TEST(BlockFilters, RecursiveFiltersRecoverFromNaNAndInfinityWithinOneBlock) {
  for (float bad : {kNan, kInf, -kInf}) {
    for (const StreamCase& c : stream_cases()) {
      // FIR cases keep a bad sample for as long as it sits in their taps: with 70 taps, input 5
      // still reaches output 74, in the third block, so the check below would not hold for them.
      if (c.name.rfind("fir", 0) == 0) continue;
      std::vector<float> x = signal(3 * static_cast<std::size_t>(c.in_step), 95);
      x[5] = bad;
      const std::vector<float> y = run_from_zero(c.flex, x, c.in_step, c.out_step);
      // Starts after the outputs of the first call, which may hold NaN or infinity; the remaining
      // two calls must be finite throughout.
      for (std::size_t n = static_cast<std::size_t>(c.out_step); n < y.size(); ++n)
        ASSERT_TRUE(std::isfinite(y[n])) << c.name << " after " << bad << ", output " << n;
    }
    const float limits[2] = {1.0f, -1.0f};
    float in[kBlock], out[kBlock], sum = 0.0f, r = 0.0f;
    for (float& v : in) v = 0.5f;
    in[0] = bad;
    zyl_blk_LintegrateL_flex(out, in, limits, &sum);
    ZYL_blk_LnrrecipLU_setup(&r, 0);
    zyl_blk_LnrrecipLU_flex(out, in, 0, &r);
    // Just the bad sample is replaced. The states are kept, so the second calls start from
    // whatever the spoiled block left behind.
    in[0] = 0.5f;
    zyl_blk_LintegrateL_flex(out, in, limits, &sum);
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
    zyl_blk_LnrrecipLU_flex(out, in, 0, &r);
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
  }
}

}  // namespace
