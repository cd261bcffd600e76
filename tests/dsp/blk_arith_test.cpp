// The block arithmetic, envelope followers, crossfade gain and delay line:
// per-sample references with NaN and signed zeros, strict against flexible,
// double-precision envelopes, a reference FIFO for the delay line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "blk_test_support.h"
#include "vek/zyl_blk.h"

namespace {

using namespace vek::test;

// An elementwise member on up to three input blocks, with its per-sample rule.
struct Elementwise {
  const char* name;
  // Both variants take the same four pointers, so one loop can drive them. The table entries leave
  // unused inputs unnamed and bind extra arguments such as shift counts or limits inside the
  // lambda.
  std::function<void(float* out, const float* a, const float* b, const float* c)> flex, strict;
  // Reference result for one sample. It is evaluated on the same three inputs as the block call,
  // so a rule for a one-input member ignores b and c.
  std::function<float(float a, float b, float c)> rule;
};

// The comparison picks kV[1] where b >= a and kV[0] otherwise, which includes a NaN on either
// side. With a NaN as the second value, even finite inputs produce a NaN result.
const float kV[2] = {-7.5f, kNan};          // the two values of the comparison
// The rule takes the maximum with the lower limit first, then the minimum with the upper one: -1
// gives -0.25, 0.1 stays, 2 gives 0.5.
const float kLimits[2] = {-0.25f, 0.5f};  // {lower, upper} of the clip
// At namespace scope, so the lambdas in the named cases can use it without a capture, unlike the
// local arrays there.
const float kUnit[2] = {-1.0f, 1.0f};

// Builds the table of members with their reference rules. A new member needs both variants and a
// rule that rounds in the same order as the member, because the results are compared bit for bit.
std::vector<Elementwise> elementwise() {
  // The two scaled products round differently. The exact one multiplies in double, where the
  // product of two floats fits without loss, and rounds once to float: shift 3 is the factor 8.
  // The coefficient one scales a by 4 (shift 2) in float first, so a * 4 can overflow before b is
  // applied.
  return {
      {"abs", [](float* o, const float* a, const float*, const float*) { zyl_blk_LabsL_flex(o, a); },
       [](float* o, const float* a, const float*, const float*) { ZYL_blk_LabsL_strict(o, a); },
       [](float a, float, float) { return ref_max(a, -a); }},
      {"const", [](float* o, const float*, const float*, const float*) { zyl_blk_Lconst_flex(o, -0.0f); },
       [](float* o, const float*, const float*, const float*) { ZYL_blk_Lconst_strict(o, -0.0f); },
       [](float, float, float) { return -0.0f; }},
      {"max2", [](float* o, const float* a, const float* b, const float*) { zyl_blk_LmaxLL_flex(o, a, b); },
       [](float* o, const float* a, const float* b, const float*) { ZYL_blk_LmaxLL_strict(o, a, b); },
       [](float a, float b, float) { return ref_max(a, b); }},
      {"max3", [](float* o, const float* a, const float* b, const float* c) { zyl_blk_LmaxLLL_flex(o, a, b, c); },
       [](float* o, const float* a, const float* b, const float* c) { ZYL_blk_LmaxLLL_strict(o, a, b, c); },
       [](float a, float b, float c) { return ref_max(ref_max(a, b), c); }},
      {"min2", [](float* o, const float* a, const float* b, const float*) { zyl_blk_LminLL_flex(o, a, b); },
       [](float* o, const float* a, const float* b, const float*) { ZYL_blk_LminLL_strict(o, a, b); },
       [](float a, float b, float) { return ref_min(a, b); }},
      {"min3", [](float* o, const float* a, const float* b, const float* c) { zyl_blk_LminLLL_flex(o, a, b, c); },
       [](float* o, const float* a, const float* b, const float* c) { ZYL_blk_LminLLL_strict(o, a, b, c); },
       [](float a, float b, float c) { return ref_min(ref_min(a, b), c); }},
      {"sadd", [](float* o, const float* a, const float* b, const float*) { zyl_blk_LsaddLL_flex(o, a, b); },
       [](float* o, const float* a, const float* b, const float*) { ZYL_blk_LsaddLL_strict(o, a, b); },
       [](float a, float b, float) { return a + b; }},
      {"sub", [](float* o, const float* a, const float* b, const float*) { zyl_blk_LsubLL_flex(o, a, b); },
       [](float* o, const float* a, const float* b, const float*) { ZYL_blk_LsubLL_strict(o, a, b); },
       [](float a, float b, float) { return a - b; }},
      {"mpy_shl exact", [](float* o, const float* a, const float* b, const float*) { zyl_blk_Lmpy_shlLLU_flex(o, a, b, 3); },
       [](float* o, const float* a, const float* b, const float*) { ZYL_blk_Lmpy_shlLLU_strict(o, a, b, 3); },
       [](float a, float b, float) { return static_cast<float>(double{a} * double{b} * 8.0); }},
      {"mpy_shl coef", [](float* o, const float* a, const float* b, const float*) { zyl_blk_Lmpy_shlLSU_flex(o, a, b, 2); },
       [](float* o, const float* a, const float* b, const float*) { ZYL_blk_Lmpy_shlLSU_strict(o, a, b, 2); },
       [](float a, float b, float) { return (a * 4.0f) * b; }},
      {"cmp", [](float* o, const float* a, const float* b, const float*) { zyl_blk_LcmpLL_flex(o, kV, a, b); },
       [](float* o, const float* a, const float* b, const float*) { ZYL_blk_LcmpLL_strict(o, kV, a, b); },
       [](float a, float b, float) { return b >= a ? kV[1] : kV[0]; }},
      {"clip", [](float* o, const float* a, const float*, const float*) { zyl_blk_LclipL_flex(o, kLimits, a); },
       [](float* o, const float* a, const float*, const float*) { ZYL_blk_LclipL_strict(o, kLimits, a); },
       [](float a, float, float) { return ref_min(ref_max(a, kLimits[0]), kLimits[1]); }},
  };
}

// Every elementwise member follows its per-sample rule on NaN, infinities and
// signed zeros, in both variants, with out distinct or equal to each input.
TEST(BlockArithmetic, ElementwiseMembersFollowTheirRuleInEveryVariantAndAliasing) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    // The three inputs lie one after the other in a single buffer: a is block 0, b is block 1 and
    // c is block 2. The second buffer of that shape is for the aliasing calls, so in keeps its
    // values.
    Blocks in(3 * kBlock), out(kBlock), alias(3 * kBlock);
    const std::vector<float> x = signal(3 * kBlock, seed, true);
    std::memcpy(in.data(), x.data(), x.size() * sizeof(float));
    for (const Elementwise& m : elementwise()) {
      std::vector<float> expected(kBlock);
      // Computed from x and not from the buffers handed to the members, so a member that altered
      // its inputs could not change the reference.
      for (int i = 0; i < kBlock; ++i) expected[i] = m.rule(x[i], x[kBlock + i], x[2 * kBlock + i]);
      for (const auto* variant : {&m.flex, &m.strict}) {
        (*variant)(out.data(), in.block(0), in.block(1), in.block(2));
        ASSERT_TRUE(same_bits(expected.data(), out.data(), kBlock)) << m.name << " seed " << seed;
        ASSERT_TRUE(out.intact()) << m.name;
        // For a member that ignores the target input, this is simply a call with a separate
        // output. For the others the input is overwritten while it is being read, and the result
        // must not change.
        for (int target = 0; target < 3; ++target) {  // out is one of the inputs
          // The previous call replaced one of the three blocks with its output, so all three are
          // loaded again before the next target.
          std::memcpy(alias.data(), x.data(), x.size() * sizeof(float));
          (*variant)(alias.block(target), alias.block(0), alias.block(1), alias.block(2));
          ASSERT_TRUE(same_bits(expected.data(), alias.block(target), kBlock)) << m.name << " out = input " << target;
        }
      }
    }
  }
}

// The sum-and-difference pairs against their rule, and the round trip on
// exact values.
TEST(BlockArithmetic, ShuffleAndDeshuffleAreSumAndDifference) {
  const std::vector<float> x = signal(2 * kBlock, 9, true);
  for (bool strict : {false, true}) {
    Blocks ab(2 * kBlock);
    std::memcpy(ab.data(), x.data(), x.size() * sizeof(float));
    (strict ? ZYL_blk_LLshuffleLL_inplace_strict : zyl_blk_LLshuffleLL_inplace_flex)(ab.block(0), ab.block(1));
    std::vector<float> sums(kBlock), differences(kBlock);
    for (int i = 0; i < kBlock; ++i) {
      // The sum is formed first and halved afterwards. Halving both inputs before adding would
      // differ where the sum overflows: infinity stays infinity when halved.
      sums[i] = (x[i] + x[kBlock + i]) * 0.5f;
      differences[i] = (x[i] - x[kBlock + i]) * 0.5f;
    }
    EXPECT_TRUE(same_bits(sums.data(), ab.block(0), kBlock));
    EXPECT_TRUE(same_bits(differences.data(), ab.block(1), kBlock));
    // The shuffle worked in place, so the original input is restored. The deshuffle is checked
    // against its own rule here, not as the inverse of the shuffle.
    std::memcpy(ab.data(), x.data(), x.size() * sizeof(float));
    (strict ? ZYL_blk_LLdeshuffleLL_inplace_strict : zyl_blk_LLdeshuffleLL_inplace_flex)(ab.block(0), ab.block(1));
    for (int i = 0; i < kBlock; ++i) {
      // There is no factor 0.5 in this direction, which makes the pair an inverse: (a + b) / 2 +
      // (a - b) / 2 = a, and the difference of the two gives b.
      sums[i] = x[i] + x[kBlock + i];
      differences[i] = x[i] - x[kBlock + i];
    }
    EXPECT_TRUE(same_bits(sums.data(), ab.block(0), kBlock));
    EXPECT_TRUE(same_bits(differences.data(), ab.block(1), kBlock));
    EXPECT_TRUE(ab.intact());

    // At i = 10 the pair is 1 and 2. The shuffle gives 1.5 and -0.5, and the deshuffle gives back
    // 1 and 2. Halves of small integers are exact in float, so the round trip can be compared bit
    // for bit.
    for (int i = 0; i < kBlock; ++i) {  // small integers: every sum and difference is exact
      ab.block(0)[i] = static_cast<float>(i - 9);
      ab.block(1)[i] = static_cast<float>(3 * i % 7);
    }
    std::vector<float> before(ab.data(), ab.data() + 2 * kBlock);
    zyl_blk_LLshuffleLL_inplace_flex(ab.block(0), ab.block(1));
    zyl_blk_LLdeshuffleLL_inplace_flex(ab.block(0), ab.block(1));
    EXPECT_TRUE(same_bits(before.data(), ab.data(), 2 * kBlock));
  }
}

// Named cases of the elementwise members, one per row.
TEST(BlockArithmetic, NamedCases) {
  struct Case {
    const char* name;
    // Receives an input block filled with one repeated value. Members that need a second,
    // different operand build it inside the lambda.
    std::function<void(float* out, const float* in)> call;
    float input, expected;
  };
  const float v01[2] = {0.0f, 1.0f};
  // Lower bound 1, upper bound -1. For 0.3 the maximum with 1 gives 1 and the minimum with -1
  // gives -1, so the upper bound, applied last, wins.
  const float upside_down[2] = {1.0f, -1.0f};
  // tiny squared is 2^-200, which float cannot hold, yet 2^-200 * 2^100 = 2^-100 is tiny again, so
  // the member must not round before the shift. big squared is 2^140, beyond the float maximum
  // just under 2^128, and gives infinity with shift 0.
  const float tiny = std::ldexp(1.0f, -100), big = std::ldexp(1.0f, 70);
  const Case cases[] = {
      {"abs of -0 is +0", [](float* o, const float* i) { zyl_blk_LabsL_flex(o, i); }, -0.0f, 0.0f},
      {"abs of -3 is 3", [](float* o, const float* i) { zyl_blk_LabsL_flex(o, i); }, -3.0f, 3.0f},
      {"cmp equal gives v1", [&](float* o, const float* i) { zyl_blk_LcmpLL_flex(o, v01, i, i); }, 2.0f, 1.0f},
      {"cmp NaN gives v0", [&](float* o, const float* i) { zyl_blk_LcmpLL_flex(o, v01, i, i); }, kNan, 0.0f},
      {"cmp below gives v0",
       [&](float* o, const float* i) {
         float b[kBlock];
         // Puts b one below a: with a = 2 and b = 1 the test b >= a fails, and v0 is chosen.
         for (float& s : b) s = i[0] - 1.0f;
         zyl_blk_LcmpLL_flex(o, v01, i, b);
       },
       2.0f, 0.0f},
      {"clip 2 to 1", [](float* o, const float* i) { zyl_blk_LclipL_flex(o, kUnit, i); }, 2.0f, 1.0f},
      {"clip -2 to -1", [](float* o, const float* i) { zyl_blk_LclipL_flex(o, kUnit, i); }, -2.0f, -1.0f},
      {"clip NaN to the lower bound", [](float* o, const float* i) { zyl_blk_LclipL_flex(o, kUnit, i); }, kNan, -1.0f},
      {"clip with lower above upper gives upper",
       [&](float* o, const float* i) { zyl_blk_LclipL_flex(o, upside_down, i); }, 0.3f, -1.0f},
      {"exact scaled product below the float range",
       [](float* o, const float* i) { zyl_blk_Lmpy_shlLLU_flex(o, i, i, 100); }, tiny, tiny},
      {"exact scaled product overflows to infinity",
       [](float* o, const float* i) { zyl_blk_Lmpy_shlLLU_flex(o, i, i, 0); }, big, kInf},
      {"scaled coefficient product 3 * 5 * 4",
       [](float* o, const float* i) {
         float s[kBlock];
         for (float& c : s) c = 5.0f;
         zyl_blk_Lmpy_shlLSU_flex(o, i, s, 2);
       },
       3.0f, 60.0f},
  };
  for (const Case& c : cases) {
    Blocks in(kBlock), out(kBlock);
    for (int i = 0; i < kBlock; ++i) in.data()[i] = c.input;
    c.call(out.data(), in.data());
    // Comparing bit patterns tells +0 from -0, which the first case relies on; an ordinary float
    // comparison treats them as equal.
    for (int i = 0; i < kBlock; ++i) ASSERT_EQ(bits(out.data()[i]), bits(c.expected)) << c.name << " sample " << i;
    EXPECT_TRUE(out.intact()) << c.name;
  }
}

// ---- Envelope followers ------------------------------------------------------

using Envelope = void (*)(float*, const float*, const float*, double*);

// Runs blocks through an envelope, state carried, and returns every output.
std::vector<float> run_envelope(Envelope f, const float* coef, const std::vector<float>& x, double& state) {
  // x must hold a whole number of blocks, because the follower is called with full blocks from the
  // start of x up to its end.
  std::vector<float> y(x.size());
  // The same state object goes into each call, so a block continues where the previous one ended.
  // On return it holds the value after the last block.
  for (std::size_t b = 0; b < x.size(); b += kBlock) f(y.data() + b, x.data() + b, coef, &state);
  return y;
}

// One reference run in double over the stream: the larger of the two one-pole
// paths (and of c2 x for the peak follower).
TEST(BlockEnvelopes, FollowTheDoublePrecisionRecursionAcrossBlocks) {
  const std::vector<float> x = signal(8 * kBlock, 21);
  struct Case {
    const char* name;
    Envelope flex, strict;
    // The third coefficient matters to the peak follower alone; the other rows fill it with 0.
    float coef[3];
    bool peak;
  };
  const Case cases[] = {
      {"attack/decay", zyl_blk_Lattack_decay_iir1L_flex, ZYL_blk_Lattack_decay_iir1L_strict, {0.3f, 0.01f, 0}, false},
      {"decay/attack", zyl_blk_Lattack_decay_iir1L_flex, ZYL_blk_Lattack_decay_iir1L_strict, {0.02f, 0.5f, 0}, false},
      {"peak", zyl_blk_Lattack_decay_peak_iir1L_flex, ZYL_blk_Lattack_decay_peak_iir1L_strict, {0.2f, 0.05f, 0.7f},
       true},
  };
  for (const Case& c : cases) {
    std::vector<double> expected(x.size());
    double y = 0.0;
    for (std::size_t n = 0; n < x.size(); ++n) {
      const double xn = x[n];
      // Each path moves y towards the input by its own share of the distance.
      const double p0 = y + double{c.coef[0]} * (xn - y), p1 = y + double{c.coef[1]} * (xn - y);
      // Taking the maximum makes the larger coefficient act on a rise and the smaller on a fall,
      // whichever comes first. With 0.3 and 0.01, from y = 0 to x = 1 the paths give 0.3 and 0.01,
      // so 0.3 is kept; from y = 1 to x = 0 they give 0.7 and 0.99, so 0.99 is kept.
      y = std::max(p0, p1);
      // The scaled input is a floor under the result. With {0.2, 0.05, 0.7}, y = 0 and x = 1, the
      // paths reach 0.2 but the output jumps to 0.7.
      if (c.peak) y = std::max(y, double{c.coef[2]} * xn);
      expected[n] = y;
    }
    for (Envelope f : {c.flex, c.strict}) {
      // Starts away from zero on purpose for the check: the reference begins at y = 0, so the
      // outputs match only if the set-up call resets the state.
      double state = 1.0;
      (c.peak ? ZYL_blk_Lattack_decay_peak_iir1L_setup : ZYL_blk_Lattack_decay_iir1L_setup)(&state);
      const std::vector<float> out = run_envelope(f, c.coef, x, state);
      EXPECT_TRUE(near(expected, out.data(), 1e-6)) << c.name;
      EXPECT_NEAR(state, y, 1e-6) << c.name;  // 1 - c is rounded to float
    }
    // With special values in the stream the double reference is left out, and the two variants are
    // compared with each other instead. Each starts from its own zero state.
    const std::vector<float> specials = signal(8 * kBlock, 22, true);
    double s1 = 0.0, s2 = 0.0;
    EXPECT_TRUE(same_bits(run_envelope(c.flex, c.coef, specials, s1).data(),
                          run_envelope(c.strict, c.coef, specials, s2).data(), x.size()))
        << c.name;
  }
}

TEST(BlockEnvelopes, NamedCases) {
  const std::vector<float> x = signal(2 * kBlock, 5);
  {  // {1, 0}: the running maximum of 0 and the inputs
    // With c0 = 1 the first path is x itself, and with c1 = 0 the second is the old y, so their
    // maximum is the running maximum. No rounding is involved, hence the exact comparison below.
    const float coef[2] = {1.0f, 0.0f};
    double state = 0.0;
    const std::vector<float> y = run_envelope(zyl_blk_Lattack_decay_iir1L_flex, coef, x, state);
    // Starts at 0 like the state, so leading negative inputs leave the output at 0.
    float running = 0.0f;
    for (std::size_t n = 0; n < x.size(); ++n) {
      running = std::max(running, x[n]);
      ASSERT_EQ(y[n], running) << n;
    }
  }
  {  // c0 = c1: a plain one-pole smoother
    // Equal coefficients make both paths the same, so the maximum has nothing to choose. A
    // constant input of 1 gives 0.125, then 0.125 + 0.125 * 0.875 = 0.234375.
    const float coef[2] = {0.125f, 0.125f};
    double state = 0.0, y = 0.0;
    const std::vector<float> out = run_envelope(zyl_blk_Lattack_decay_iir1L_flex, coef, x, state);
    for (std::size_t n = 0; n < x.size(); ++n) {
      y += 0.125 * (double{x[n]} - y);
      ASSERT_NEAR(out[n], y, 1e-7) << n;
    }
  }
  {  // peak with c2 = 1 never below the input; {0, 0, 1} is max(previous, x)
    // With c0 = c1 = 0 both paths keep the old y, and c2 = 1 compares it with x. In the second set
    // c2 = 1 is a floor at the input itself, whatever the two paths give.
    const float hold[3] = {0.0f, 0.0f, 1.0f}, fast[3] = {0.5f, 0.01f, 1.0f};
    double s1 = 0.0, s2 = 0.0;
    const std::vector<float> held = run_envelope(zyl_blk_Lattack_decay_peak_iir1L_flex, hold, x, s1);
    const std::vector<float> followed = run_envelope(zyl_blk_Lattack_decay_peak_iir1L_flex, fast, x, s2);
    float previous = 0.0f;
    for (std::size_t n = 0; n < x.size(); ++n) {
      ASSERT_EQ(held[n], std::max(previous, x[n])) << n;
      previous = held[n];
      ASSERT_GE(followed[n], x[n]) << n;
    }
  }
}

// A NaN or infinite input spoils its own block only: the next block is finite.
TEST(BlockEnvelopes, RecoverFromNaNAndInfinityWithinOneBlock) {
  for (float bad : {kNan, kInf}) {
    for (bool peak : {false, true}) {
      const float coef[3] = {0.3f, 0.01f, 0.5f};
      const Envelope f = peak ? zyl_blk_Lattack_decay_peak_iir1L_flex : zyl_blk_Lattack_decay_iir1L_flex;
      // Two blocks: the bad sample goes into the first, and the second shows whether the state has
      // recovered.
      std::vector<float> x = signal(2 * kBlock, 8);
      x[7] = bad;
      double state = 0.0;
      const std::vector<float> y = run_envelope(f, coef, x, state);
      // The one-pole paths cannot recover by themselves: from y = infinity the next step is
      // infinity + 0.3 * (x - infinity), which is NaN, and NaN persists. A finite second block
      // therefore needs a usable state at the block border. Outputs of the first block are not
      // checked.
      for (int n = kBlock; n < 2 * kBlock; ++n) ASSERT_TRUE(std::isfinite(y[n])) << bad << " peak " << peak << " " << n;
    }
  }
}

// ---- Crossfade gain ----------------------------------------------------------

// L = 64, w[n] = n / 63 from 1 to 0 on a block of ones: 63/63 .. 32/63, then
// 31/63 .. 0, then the first again; against the gain formula on random data.
TEST(BlockCrossfade, RunsTheTableAndRepeatsIt) {
  Blocks table(64), ones(kBlock), out(kBlock);
  for (int i = 0; i < kBlock; ++i) ones.data()[i] = 1.0f;
  for (bool strict : {false, true}) {
    // Filled again for each variant, because the second half of the loop body overwrites the table
    // with random weights.
    for (int n = 0; n < 64; ++n) table.data()[n] = static_cast<float>(n) / 63.0f;
    const auto fade = strict ? ZYL_blk_Lcrossfade_gainLS_strict : zyl_blk_Lcrossfade_gainLS_flex;
    // Arbitrary non-zero values, so the checks below show that set-up writes both fields.
    zyl_blk_crossfade_state state{7, 9};
    ZYL_blk_Lcrossfade_gainLS_setup(&state, table.data(), 64);
    EXPECT_EQ(state.position, 0u);
    EXPECT_EQ(state.length, 64u);
    for (int call = 0; call < 3; ++call) {
      // The gain at table index n is w[63 - n] * first gain + w[n] * second gain. With gains 1 and
      // 0 only the mirrored term is left, (63 - n) / 63, a fall from 1 to 0.
      fade(out.data(), &state, ones.data(), table.data(), 1.0f, 0.0f);
      // The fade takes two blocks. Calls 0 and 2 start at n = 0 with 63/63, call 1 starts at n =
      // 32 with 31/63.
      const int first = call == 1 ? 31 : 63;
      for (int i = 0; i < kBlock; ++i) ASSERT_NEAR(out.data()[i], (first - i) / 63.0, 1e-7) << call << " " << i;
      // The position returns to 0 when it reaches the length, so the third call repeats the first.
      EXPECT_EQ(state.position, call == 1 ? 0u : 32u);
    }
    EXPECT_TRUE(out.intact() && table.intact());

    const std::vector<float> w = signal(96, 3), x = signal(kBlock, 4);
    std::memcpy(table.data(), w.data(), 64 * sizeof(float));
    Blocks in(kBlock);
    std::memcpy(in.data(), x.data(), sizeof(float) * kBlock);
    // Starts in the middle of the table, so this call covers the second half, n = 32 .. 63, paired
    // with w[31] down to w[0].
    state = {32, 64};
    fade(out.data(), &state, in.data(), table.data(), 0.75f, -1.5f);
    for (int i = 0; i < kBlock; ++i) {
      const int n = 32 + i;
      // The second product is rounded, then fused with the first and rounded once more. The
      // comparison is bitwise, so separate multiplications and an addition, or the two products
      // swapped, could miss the last bit.
      const float gain = std::fma(w[n], -1.5f, w[63 - n] * 0.75f);
      ASSERT_EQ(bits(out.data()[i]), bits(gain * x[i])) << i;
    }
    fade(in.data(), &state, in.data(), table.data(), 0.75f, -1.5f);  // out = in
    // The call before the in-place one ran from 32 to the end and wrapped to 0; the in-place call
    // then moved the position to 32.
    EXPECT_EQ(state.position, 32u);
  }
}

// ---- Delay line --------------------------------------------------------------

struct DelayOps {
  void (*setup)(zyl_blk_delay_line*, float*, uint32_t);
  // Clears count samples downwards from end, where a null end means the top of the buffer, and
  // returns the new end to pass to the next call. A null result means that the clearing is
  // finished.
  float* (*clear)(zyl_blk_delay_line*, float*, uint32_t);
  void (*store)(zyl_blk_delay_line*, const float*);
  void (*read)(const zyl_blk_delay_line*, float*, uint32_t);
};
// One row per variant, in the order of the struct's members; the delay tests run in full for each
// row.
const DelayOps kDelayVariants[] = {
    {zyl_blk_delay_setup_flex, zyl_blk_delay_clear_flex, zyl_blk_delayL_flex, zyl_blk_LdelayU_flex},
    {ZYL_blk_delay_setup_strict, ZYL_blk_delay_clear_strict, ZYL_blk_delayL_strict, ZYL_blk_LdelayU_strict},
};

// Random delays 0 .. size - 32 over many stores, against a FIFO of the stored
// stream (zeros before it), the windows that run through the mirror area
// included; nothing past size + 32 is written.
TEST(BlockDelayLine, ReadsEqualAReferenceFifo) {
  for (const DelayOps& ops : kDelayVariants) {
    // Chosen around the block size: 0, 1, 31 and 32 sit at the edges of the rounding, 100 and 250
    // need several blocks.
    for (uint32_t max_delay : {0u, 1u, 31u, 32u, 100u, 250u}) {
      zyl_blk_delay_line line;
      // The delay rounded up to whole blocks of 32, plus one block: 0 gives 32, 1 and 32 both give
      // 64, 100 gives 160, 250 gives 288. The longest readable delay, size - 32, is thus at least
      // max_delay.
      const uint32_t size = (max_delay + 63u) / 32u * 32u;
      // The extra block beyond the ring is the mirror area, which lets a window that crosses the
      // ring's end be read as one contiguous run.
      Blocks buffer(size + kBlock);
      ops.setup(&line, buffer.data(), max_delay);
      ASSERT_EQ(line.size, size);
      // The count covers the ring and the mirror, so a single call reaches the start of the buffer
      // and returns it. The zeros match the initial contents of the reference.
      ASSERT_EQ(ops.clear(&line, nullptr, size + kBlock), buffer.data());
      std::deque<float> history(size, 0.0f);  // history.back() is the newest stored sample
      std::mt19937 gen(max_delay);
      Blocks out(kBlock);
      // 40 blocks are 1280 samples, so even the largest ring here, 288 samples or 9 blocks, wraps
      // several times.
      for (int stored = 0; stored < 40; ++stored) {
        const std::vector<float> x = signal(kBlock, 100 + stored);
        ops.store(&line, x.data());
        history.insert(history.end(), x.begin(), x.end());
        // Drops as many old samples as were added, so the reference keeps its length and the index
        // arithmetic below stays valid.
        history.erase(history.begin(), history.begin() + kBlock);
        for (int r = 0; r < 6; ++r) {
          // The first read takes the longest delay, the others a random one from 0 to size - 32.
          // With size 32 the modulus is 1 and the delay is 0.
          const uint32_t d = r == 0 ? size - kBlock : static_cast<uint32_t>(gen() % (size - kBlock + 1));
          ops.read(&line, out.data(), d);
          // Delay 0 gives the last 32 samples of the reference, the block just stored; the longest
          // delay, size - 32, gives index 0.
          const std::size_t first = history.size() - kBlock - d;  // t0 - d
          for (int i = 0; i < kBlock; ++i)
            ASSERT_EQ(out.data()[i], history[first + i]) << "max_delay " << max_delay << " d " << d << " i " << i;
          ASSERT_EQ(ZYL_blk_refLdelayU(&line, d)[0], history[first]);
          const float* ref = ZYL_blk_refLdelayU(&line, d);
          // The direct pointer must offer a full block to read without wrapping, so the window has
          // to end within the ring plus its mirror.
          ASSERT_TRUE(ref >= buffer.data() && ref + kBlock <= buffer.data() + size + kBlock);
        }
        ASSERT_TRUE(buffer.intact()) << max_delay;
        ASSERT_TRUE(out.intact());
      }
    }
  }
}

TEST(BlockDelayLine, NamedCasesOfALineForDelay100) {
  for (const DelayOps& ops : kDelayVariants) {
    // 160 samples of ring for delay 100 plus 32 of mirror.
    Blocks buffer(192);
    zyl_blk_delay_line line;
    ops.setup(&line, buffer.data(), 100);
    EXPECT_EQ(line.size, 160u);
    EXPECT_EQ(line.position, 0u);
    ASSERT_TRUE(buffer.intact());  // set-up does not touch the buffer
    ops.clear(&line, nullptr, 192);
    std::vector<float> before(kBlock), b(kBlock);
    for (int i = 0; i < kBlock; ++i) {
      before[i] = static_cast<float>(i + 1);
      buffer.data()[i] = before[i];  // what the ring holds before the first block lands at 32
      b[i] = static_cast<float>(100 + i);
    }
    ops.store(&line, b.data());
    EXPECT_EQ(line.position, 32u);
    float out[kBlock];
    ops.read(&line, out, 0);
    EXPECT_TRUE(same_bits(b.data(), out, kBlock));
    ops.read(&line, out, 32);
    EXPECT_TRUE(same_bits(before.data(), out, kBlock));
    // Five samples back, the window starts at sample 27 of the older block: its last 5 samples
    // come first, followed by the first 27 of the new one.
    ops.read(&line, out, 5);
    EXPECT_TRUE(same_bits(before.data() + 27, out, 5));
    EXPECT_TRUE(same_bits(b.data(), out + 5, 27));
  }
}

// Slices of 64 from the end: +128, +64, +0, then NULL with nothing cleared.
TEST(BlockDelayLine, ProgressiveClearWalksDownToNull) {
  for (const DelayOps& ops : kDelayVariants) {
    Blocks buffer(192);
    zyl_blk_delay_line line;
    ops.setup(&line, buffer.data(), 100);
    float* expected_end[] = {buffer.data() + 128, buffer.data() + 64, buffer.data(), nullptr};
    float* end = nullptr;
    for (int call = 0; call < 4; ++call) {
      end = ops.clear(&line, end, 64);
      ASSERT_EQ(end, expected_end[call]) << call;
      // Lowest index cleared so far: 128, 64, then 0. The fourth call adds nothing, so it stays 0.
      const int cleared_from = call < 3 ? 128 - 64 * call : 0;
      for (int i = 0; i < 192; ++i) {
        const bool zero = i >= cleared_from;
        // Set-up leaves the buffer alone, so samples below the cleared part must still hold the
        // fill pattern. This catches a slice that clears too far.
        ASSERT_EQ(bits(buffer.data()[i]), zero ? 0u : Blocks::kPattern) << call << " " << i;
      }
      ASSERT_TRUE(buffer.intact());
    }
    // A count past the buffer's start clears up to end and returns NULL; count 0 clears nothing.
    for (int i = 0; i < 192; ++i) buffer.data()[i] = 1.0f;
    EXPECT_EQ(ops.clear(&line, buffer.data() + 40, 0), buffer.data() + 40);
    // Only 40 samples lie below end, so a count of 41 stops at the start of the buffer; samples
    // from index 40 upwards keep their 1.
    EXPECT_EQ(ops.clear(&line, buffer.data() + 40, 41), nullptr);
    for (int i = 0; i < 192; ++i) ASSERT_EQ(buffer.data()[i], i < 40 ? 0.0f : 1.0f) << i;
    EXPECT_TRUE(buffer.intact());
  }
}

}  // namespace
