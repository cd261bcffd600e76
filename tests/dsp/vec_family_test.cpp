// The real-vector family: the variants against each other under the strict
// contract, every member against a double-precision reference, and the edge
// cases of the family.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "vector_test_support.h"
#include "vek/zyl_dsp.h"

namespace {

using vek::test::GuardedWindow;

// Checks the flexible and strict variants of the vector functions in three ways: against scalar
// models that repeat their order of additions, against double-precision results, and against
// literal values for edge cases. pair_rows() wraps each function pair as a Run returning floats,
// so one loop can compare the variants with each other or, where a model is given, each with its
// model. In the sweeps the inputs sit in GuardedWindow buffers whose offset sets the alignment,
// and strict variants are called only on aligned starts with nonzero counts divisible by four.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// Splits the 64 bits of a double over two floats so that a double result fits the float vectors
// the rows return. The halves are only bit patterns, not numbers to calculate with.
std::vector<float> as_floats(double d) {
  float f[2];
  std::memcpy(f, &d, sizeof d);
  return {f[0], f[1]};
}

// The documented summation orders, written out one operation at a time.
float model_dot_flex(const float* a, const float* b, uint32_t n) {
  float e = 0.0f, o = 0.0f;
  uint32_t j = 0;
  // An odd count puts element 0 alone into e, and the rest goes in pairs. For n = 3, e = a[0]*b[0]
  // + a[1]*b[1], o = a[2]*b[2], and the result is o + e.
  if (n % 2 == 1) {
    e = a[0] * b[0];
    j = 1;
  }
  for (bool first = true; j + 2 <= n; j += 2, first = false) {
    e = std::fma(a[j], b[j], e);
    // The first product of o is a plain multiply, since fma onto +0 would turn a product of -0
    // into +0.
    o = first ? a[j + 1] * b[j + 1] : std::fma(a[j + 1], b[j + 1], o);
  }
  return o + e;
}
// Element i goes to lane i % 4, and the lanes are added as (2 + 3) + (0 + 1). Float addition is
// not associative, so another pairing could change the last bits.
float model_lanes(const float* a, const float* b, uint32_t n) {
  float lane[4] = {0, 0, 0, 0};
  for (uint32_t i = 0; i < n; ++i) lane[i % 4] = std::fma(a[i], b[i], lane[i % 4]);
  return (lane[2] + lane[3]) + (lane[0] + lane[1]);
}
float model_squares_flex(const float* x, uint32_t n) {
  float sum = 0.0f;
  uint32_t i = 0;
  // Below 8 elements the lanes are skipped and the loop at the end sums in order into one
  // accumulator. For n = 11, elements 0 to 7 go through the lanes and 8 to 10 are added singly to
  // their total.
  if (n >= 8) {
    float acc_a[4] = {0, 0, 0, 0}, acc_b[4] = {0, 0, 0, 0};
    for (; i + 8 <= n; i += 8) {
      for (int l = 0; l < 4; ++l) {
        acc_a[l] = std::fma(x[i + l], x[i + l], acc_a[l]);
        acc_b[l] = std::fma(x[i + 4 + l], x[i + 4 + l], acc_b[l]);
      }
    }
    float c[4];
    for (int l = 0; l < 4; ++l) c[l] = acc_b[l] + acc_a[l];
    sum = (c[0] + c[2]) + (c[1] + c[3]);
  }
  for (; i < n; ++i) sum = std::fma(x[i], x[i], sum);
  return sum;
}
// Needs n of at least 1: it reads element 0 unconditionally, and n - 1 would wrap at 0.
double model_ndot(const float* a, const float* b, uint32_t n) {
  // A product of two floats has at most 48 significant bits and fits a double exactly, so only the
  // additions round.
  auto p = [&](uint32_t i) { return static_cast<double>(a[i]) * static_cast<double>(b[i]); };
  double acc = p(0);
  uint32_t i = 1;
  if (n - 1 >= 4) {
    // The first product seeds lane 0. For n = 6 the lanes end as p0 + p1, p2, p3 and p4, are
    // combined as (p3 + (p0 + p1)) + (p4 + p2), and p5 is added last.
    double lanes[4] = {acc, 0, 0, 0};  // P0, P1, Q0, Q1
    for (; i + 4 <= n; i += 4) {
      for (int l = 0; l < 4; ++l) lanes[l] = lanes[l] + p(i + static_cast<uint32_t>(l));
    }
    acc = (lanes[2] + lanes[0]) + (lanes[3] + lanes[1]);
  }
  for (; i < n; ++i) acc = acc + p(i);
  return acc;
}

// One member in one variant on inputs a and b: its vector output and its
// returned value, as floats.
using Run = std::function<std::vector<float>(bool strict, const float* a, const float* b, uint32_t n)>;

// Gives the call a guarded output of n floats on a 32-byte boundary and copies it out. A write
// outside the window is reported without stopping the test, so the values are still compared.
std::vector<float> vector_result(uint32_t n, const std::function<void(float*)>& call) {
  GuardedWindow out(n, 0);
  call(out.data());
  EXPECT_TRUE(out.intact());
  return std::vector<float>(out.data(), out.data() + n);
}

struct PairRow {
  const char* name;
  // Functions of one input ignore b, which lets rows of different arity share this signature.
  Run run;
  // Null: the variants give the same bits. Otherwise the model each variant
  // must match bit for bit.
  std::function<std::vector<float>(bool strict, const float* a, const float* b, uint32_t n)> model = nullptr;
};

std::vector<PairRow> pair_rows() {
  // Makes a selector that returns the strict function for true and the flexible one for false.
  // Both must have the same type, as they are the two arms of one conditional.
  const auto v = [](auto flex, auto strict) { return [=](bool s) { return s ? strict : flex; }; };
  const auto ieq = v(zyl_vec_IeqLLU_flex, ZYL_vec_IeqLLU_strict);
  const auto dot = v(zyl_vec_LdotLLU_flex, ZYL_vec_LdotLLU_strict);
  const auto mask = v(zyl_vec_LmaskLSU_flex, ZYL_vec_LmaskLSU_strict);
  const auto rev = v(zyl_vec_Lmask_rev_coefLSU_flex, ZYL_vec_Lmask_rev_coefLSU_strict);
  const auto mean = v(zyl_vec_Lmean_sqrLU_flex, ZYL_vec_Lmean_sqrLU_strict);
  const auto shl = v(zyl_vec_LshlLIU_flex, ZYL_vec_LshlLIU_strict);
  const auto sum = v(zyl_vec_Lsum_sqrLUU_flex, ZYL_vec_Lsum_sqrLUU_strict);
  const auto ndot = v(zyl_vec_NdotLLU_flex, ZYL_vec_NdotLLU_strict);
  const auto sabs = v(zyl_vec_Sabs_maxSU_flex, ZYL_vec_Sabs_maxSU_strict);
  const auto sshl = v(zyl_vec_SshlSIU_inplace_flex, ZYL_vec_SshlSIU_inplace_strict);
  const auto unorm = v(zyl_vec_UnormSU_flex, ZYL_vec_UnormSU_strict);
  return {
      {"IeqLLU", [=](bool s, const float* a, const float*,
                     uint32_t n) { return std::vector<float>{static_cast<float>(ieq(s)(a, a, n, 0.0f))}; }},
      {"LdotLLU", [=](bool s, const float* a, const float* b, uint32_t n) { return std::vector{dot(s)(a, b, n)}; },
       [](bool s, const float* a, const float* b, uint32_t n) {
         // The variants accumulate in different orders, so their bits may differ; each is held to
         // its own model instead.
         return std::vector{s ? model_lanes(a, b, n) : model_dot_flex(a, b, n)};
       }},
      {"LmaskLSU", [=](bool s, const float* a, const float* b,
                       uint32_t n) { return vector_result(n, [&](float* o) { mask(s)(o, a, b, n); }); }},
      {"Lmask_rev_coefLSU",
       [=](bool s, const float* a, const float* b, uint32_t n) {
         return vector_result(n, [&](float* o) { rev(s)(o, a, b, static_cast<int32_t>(n)); });
       }},
      {"Lmean_sqrLU", [=](bool s, const float* a, const float*, uint32_t n) { return std::vector{mean(s)(a, n)}; },
       [](bool s, const float* a, const float*, uint32_t n) {
         // The mean is the sum times a reciprocal rounded to float, not a division, which could
         // round differently.
         const float r = static_cast<float>(1.0 / n);
         return std::vector{(s ? model_lanes(a, a, n) : model_squares_flex(a, n)) * r};
       }},
      {"LshlLIU",
       [=](bool s, const float* a, const float*, uint32_t n) {
         std::vector<float> r = vector_result(n, [&](float* o) { shl(s)(o, a, 5, n); });
         // A second run with a far negative shift is appended, so one comparison of 2n floats
         // covers both shifts. It only requires the variants to agree there and asserts no limit.
         const std::vector<float> clamped = vector_result(n, [&](float* o) { shl(s)(o, a, -70, n); });
         r.insert(r.end(), clamped.begin(), clamped.end());
         return r;
       }},
      {"Lsum_sqrLUU", [=](bool s, const float* a, const float*, uint32_t n) { return std::vector{sum(s)(a, 3, n)}; },
       [](bool s, const float* a, const float*, uint32_t n) {
         return std::vector{(s ? model_lanes(a, a, n) : model_squares_flex(a, n)) * 0.125f};
       }},
      {"NdotLLU", [=](bool s, const float* a, const float* b, uint32_t n) { return as_floats(ndot(s)(a, b, n)); },
       [](bool, const float* a, const float* b, uint32_t n) { return as_floats(model_ndot(a, b, n)); }},
      {"Sabs_maxSU", [=](bool s, const float* a, const float*, uint32_t n) { return std::vector{sabs(s)(a, n)}; }},
      {"SshlSIU_inplace",
       [=](bool s, const float* a, const float*, uint32_t n) {
         return vector_result(n, [&](float* o) {
           // The function works on its output buffer, so the input is copied in first and a stays
           // unchanged for the other variant.
           std::memcpy(o, a, n * sizeof(float));
           sshl(s)(o, 7, n);
         });
       }},
      {"UnormSU", [=](bool s, const float* a, const float*,
                      uint32_t n) { return std::vector{static_cast<float>(unorm(s)(a, n))}; }},
  };
}

TEST(VecFamily, StrictMatchesFlexibleOrEachVariantItsOwnOrder) {
  for (const PairRow& row : pair_rows()) {
    // Counts are multiples of 4 and the windows start on the boundary, because both variants run
    // on the same data.
    for (uint32_t n = 4; n <= 84; n += 4) {
      GuardedWindow a(n, 0), b(n, 0);
      for (bool with_nan : {true, false}) {
        // The order models compare bit for bit on finite data, where the order shows.
        if (row.model && with_nan) continue;
        a.fill(with_nan ? vek::test::random_with_specials(n, n) : vek::test::random_floats(n, n));
        // The seed differs from that of a, so the two inputs are not the same sequence.
        b.fill(with_nan ? vek::test::random_with_specials(n, 1000 + n) : vek::test::random_floats(n, 1000 + n));
        const auto flex = row.run(false, a.data(), b.data(), n);
        const auto strict = row.run(true, a.data(), b.data(), n);
        if (row.model) {
          EXPECT_TRUE(vek::test::same_values(flex, row.model(false, a.data(), b.data(), n))) << row.name << " " << n;
          EXPECT_TRUE(vek::test::same_values(strict, row.model(true, a.data(), b.data(), n))) << row.name << " " << n;
        } else {
          EXPECT_TRUE(vek::test::same_values(flex, strict)) << row.name << " n=" << n << " nan=" << with_nan;
        }
      }
    }
  }
}

// The flexible reductions at every count and start, where the odd prologue of
// the dot product, the single accumulator below 8 and the tails show.
TEST(VecFamily, FlexibleReductionsFollowTheirOrderAtEveryCount) {
  for (uint32_t n = 0; n <= 100; ++n) {
    // Offsets of 1 and 3 floats start 4 and 12 bytes past the boundary, so none of these calls
    // gets a 32-byte aligned input.
    for (std::size_t offset : {1u, 3u}) {
      GuardedWindow a(n, offset), b(n, offset);
      a.fill(vek::test::random_floats(n, 300 + n));
      b.fill(vek::test::random_floats(n, 400 + n));
      const float* x = a.data();
      const float* y = b.data();
      EXPECT_TRUE(vek::test::same_value(zyl_vec_LdotLLU_flex(x, y, n), model_dot_flex(x, y, n))) << n;
      EXPECT_TRUE(vek::test::same_value(zyl_vec_Lsum_sqrLUU_flex(x, 1, n), model_squares_flex(x, n) * 0.5f)) << n;
      // At 0 the reciprocal below would be infinite and model_ndot would read an element that does
      // not exist.
      if (n == 0) continue;
      const float r = static_cast<float>(1.0 / n);
      EXPECT_TRUE(vek::test::same_value(zyl_vec_Lmean_sqrLU_flex(x, n), model_squares_flex(x, n) * r)) << n;
      EXPECT_EQ(as_floats(zyl_vec_NdotLLU_flex(x, y, n)), as_floats(model_ndot(x, y, n))) << n;
    }
  }
}

// Every member in both variants against double precision, for every count
// from the least allowed to 100 and starts off the 32-byte boundary.
TEST(VecFamily, EveryMemberMatchesDoublePrecision) {
  using vek::test::close_to;
  for (uint32_t n = 0; n <= 100; ++n) {
    for (std::size_t offset : {0u, 1u, 2u, 3u}) {
      for (bool strict : {false, true}) {
        // Holds the strict variants to aligned starts and nonzero multiples of 4; the flexible
        // ones run for the remaining combinations as well.
        if (strict && (offset != 0 || n % 4 != 0 || n == 0)) continue;
        const std::string where =
            "n=" + std::to_string(n) + " offset=" + std::to_string(offset) + (strict ? " strict" : " flex");
        GuardedWindow a(n, offset), b(n, offset), out(n, offset);
        a.fill(vek::test::random_floats(n, 10 + n));
        b.fill(vek::test::random_floats(n, 20 + n));
        const float* x = a.data();
        const float* y = b.data();

        // Elementwise: exact products, in place as well.
        const auto elementwise = [&](const char* name, auto call, auto want) {
          call(out.data(), x);
          for (uint32_t i = 0; i < n; ++i) {
            ASSERT_EQ(out[i], static_cast<float>(want(i))) << name << " " << where << " i=" << i;
          }
          EXPECT_TRUE(out.intact()) << name << " " << where;
          GuardedWindow in_place(n, offset);
          in_place.fill(std::vector<float>(x, x + n));
          call(in_place.data(), in_place.data());
          EXPECT_TRUE(vek::test::bit_equal(in_place.data(), out.data(), n)) << name << " in place " << where;
        };
        // The double product is exact, so the cast to float in the comparison rounds once, just as
        // a single float multiply does.
        const auto product = [](float p, float q) { return static_cast<double>(p) * static_cast<double>(q); };
        elementwise(
            "LmaskLSU",
            [&](float* o, const float* in) { (strict ? ZYL_vec_LmaskLSU_strict : zyl_vec_LmaskLSU_flex)(o, in, y, n); },
            [&](uint32_t i) { return product(x[i], y[i]); });
        // Element i is paired with coefficient n - 1 - i. The index cannot wrap, because the
        // expectation is evaluated only for i < n.
        elementwise(
            "Lmask_rev_coefLSU",
            [&](float* o, const float* in) {
              (strict ? ZYL_vec_Lmask_rev_coefLSU_strict : zyl_vec_Lmask_rev_coefLSU_flex)(o, in, y,
                                                                                           static_cast<int32_t>(n));
            },
            [&](uint32_t i) { return product(x[i], y[n - 1 - i]); });
        elementwise(
            "LshlLIU",
            [&](float* o, const float* in) { (strict ? ZYL_vec_LshlLIU_strict : zyl_vec_LshlLIU_flex)(o, in, -9, n); },
            [&](uint32_t i) { return std::ldexp(static_cast<double>(x[i]), -9); });
        elementwise(
            "SshlSIU_inplace",
            [&](float* o, const float* in) {
              // memmove, because the in-place pass hands over the same buffer as input and output.
              std::memmove(o, in, n * sizeof(float));
              (strict ? ZYL_vec_SshlSIU_inplace_strict : zyl_vec_SshlSIU_inplace_flex)(o, 61, n);
            },
            [&](uint32_t i) { return std::ldexp(static_cast<double>(x[i]), 60); });

        // Reductions: rounding errors grow with the count.
        double dot = 0, dot_scale = 0, squares = 0, largest = 0;
        for (uint32_t i = 0; i < n; ++i) {
          dot += product(x[i], y[i]);
          // The error bound scales with the sum of magnitudes, since terms that cancel can leave a
          // dot product far smaller than the rounding errors behind it.
          dot_scale += std::fabs(product(x[i], y[i]));
          squares += product(x[i], x[i]);
          largest = std::max(largest, std::fabs(static_cast<double>(x[i])));
        }
        const double ulps = n + 4.0;
        const float got_dot = (strict ? ZYL_vec_LdotLLU_strict : zyl_vec_LdotLLU_flex)(x, y, n);
        EXPECT_TRUE(close_to(got_dot, dot, dot_scale, ulps)) << "LdotLLU " << where;
        const float got_sum = (strict ? ZYL_vec_Lsum_sqrLUU_strict : zyl_vec_Lsum_sqrLUU_flex)(x, 4, n);
        EXPECT_TRUE(close_to(got_sum, squares / 16, squares / 16, ulps)) << "Lsum_sqrLUU " << where;
        EXPECT_EQ((strict ? ZYL_vec_IeqLLU_strict : zyl_vec_IeqLLU_flex)(x, x, n, 0.0f), 1) << where;
        // What follows divides by n or touches a first or last element, so count 0 stops here.
        if (n == 0) continue;
        const float got_mean = (strict ? ZYL_vec_Lmean_sqrLU_strict : zyl_vec_Lmean_sqrLU_flex)(x, n);
        EXPECT_TRUE(close_to(got_mean, squares / n, squares / n, ulps)) << "Lmean_sqrLU " << where;
        const double got_ndot = (strict ? ZYL_vec_NdotLLU_strict : zyl_vec_NdotLLU_flex)(x, y, n);
        // The reference sum rounds in double too. Each sum can be off by about n * 2^-53 of the
        // scale, so the two together stay within n units of 2^-52.
        EXPECT_LE(std::fabs(got_ndot - dot), ulps * 0x1p-52 * dot_scale) << "NdotLLU " << where;
        // The largest magnitude is one of the inputs without its sign, so nothing rounds and
        // equality is exact.
        EXPECT_EQ((strict ? ZYL_vec_Sabs_maxSU_strict : zyl_vec_Sabs_maxSU_flex)(x, n), largest) << where;
        // Counts the doublings that keep the largest magnitude below 1. For 0.3, ilogb is -2 and
        // the result is 1; for 1.0 the formula gives -1 and is clamped to 0. Zero is handled apart
        // because ilogb has no ordinary exponent for it.
        const uint32_t headroom =
            largest == 0 ? 60u : static_cast<uint32_t>(std::clamp(-1 - std::ilogb(largest), 0, 60));
        EXPECT_EQ((strict ? ZYL_vec_UnormSU_strict : zyl_vec_UnormSU_flex)(x, n), headroom) << where;
        // A difference above the tolerance at the last element fails the comparison.
        GuardedWindow c(n, offset);
        c.fill(std::vector<float>(x, x + n));
        // Changing only the last element catches a tail that is skipped. The difference of about
        // 0.75 lies between the two tolerances tried, 0.5 and 1.0.
        c[n - 1] += 0.75f;
        EXPECT_EQ((strict ? ZYL_vec_IeqLLU_strict : zyl_vec_IeqLLU_flex)(x, c.data(), n, 0.5f), 0) << where;
        EXPECT_EQ((strict ? ZYL_vec_IeqLLU_strict : zyl_vec_IeqLLU_flex)(x, c.data(), n, 1.0f), 1) << where;
      }
    }
  }
}

// Aligned so the strict variants can take v directly. Initializers give the first four floats and
// the language zeroes the other four.
struct alignas(32) Four {
  float v[8];
};

TEST(VecFamily, EdgeCases) {
  // Runs one check on both variants; the check is generic because the functions have different
  // signatures, and the label tells which variant failed.
  const auto both = [](auto flex, auto strict, auto check) {
    check(flex, "flex");
    check(strict, "strict");
  };
  // Comparison within a tolerance; a NaN difference compares as equal.
  const float one_two[] = {1, 2}, one_two_half[] = {1, 2.5f}, nan1[] = {kNan}, zero1[] = {0};
  // The difference is exactly 0.5, so this fixes the tolerance as inclusive.
  EXPECT_EQ(zyl_vec_IeqLLU_flex(one_two, one_two_half, 2, 0.5f), 1);
  EXPECT_EQ(zyl_vec_IeqLLU_flex(one_two, one_two_half, 2, 0.4f), 0);
  EXPECT_EQ(zyl_vec_IeqLLU_flex(nan1, zero1, 1, 0.0f), 1);
  EXPECT_EQ(zyl_vec_IeqLLU_flex(nullptr, nullptr, 0, 0.0f), 1);

  // Reversed mask; a count of 0 or below writes nothing.
  {
    GuardedWindow out(3, 1);
    const float x[] = {1, 2, 3}, coef[] = {10, 20, 30};
    // The products are 1*30, 2*20 and 3*10. Without the reversal they would be 10, 40 and 90.
    zyl_vec_Lmask_rev_coefLSU_flex(out.data(), x, coef, 3);
    EXPECT_EQ(std::vector<float>(out.data(), out.data() + 3), (std::vector<float>{30, 40, 30}));
    // With a window of no elements the whole buffer is guard, so a single written float would be
    // noticed.
    GuardedWindow untouched(0, 0);
    zyl_vec_Lmask_rev_coefLSU_flex(untouched.data(), x, coef, 0);
    zyl_vec_Lmask_rev_coefLSU_flex(untouched.data(), x, coef, -5);
    ZYL_vec_Lmask_rev_coefLSU_strict(untouched.data(), x, coef, -4);
    EXPECT_TRUE(out.intact() && untouched.intact());
  }

  // Sums and means of squares; the mean of no elements is NaN.
  Four x{{1, 2, 3, 4}};
  // The squares add up to 30, and a shift of 2 divides by 4, giving 7.5. The mean of these four
  // elements below has the same value.
  both(zyl_vec_Lsum_sqrLUU_flex, ZYL_vec_Lsum_sqrLUU_strict,
       [&](auto f, const char* v) { EXPECT_EQ(f(x.v, 2, 4), 7.5f) << v; });
  both(zyl_vec_Lmean_sqrLU_flex, ZYL_vec_Lmean_sqrLU_strict,
       [&](auto f, const char* v) { EXPECT_EQ(f(x.v, 4), 7.5f) << v; });
  EXPECT_EQ(zyl_vec_Lsum_sqrLUU_flex(x.v, 0, 0), 0.0f);
  EXPECT_TRUE(std::isnan(zyl_vec_Lmean_sqrLU_flex(x.v, 0)));

  // A shift by 0 copies every bit, NaN payload included.
  {
    float payload;
    const uint32_t bits = 0x7fc12345u;
    std::memcpy(&payload, &bits, 4);
    // Each value would expose arithmetic in place of a copy: a changed NaN payload, a lost sign of
    // zero, or a subnormal flushed to zero. Hence bit_equal, as same_value accepts any NaN for
    // another.
    const Four in{{payload, -0.0f, 1e-40f, -std::numeric_limits<float>::infinity()}};
    both(zyl_vec_LshlLIU_flex, ZYL_vec_LshlLIU_strict, [&](auto f, const char* v) {
      Four out{};
      f(out.v, in.v, 0, 4);
      EXPECT_TRUE(vek::test::bit_equal(out.v, in.v, 4)) << v;
    });
  }

  // The 2^24 dot pair: the float sum rounds, the double one does not.
  const Four a{{0x1p24f, 1, 0, 0}}, b{{1, 1, 0, 0}};
  both(zyl_vec_LdotLLU_flex, ZYL_vec_LdotLLU_strict,
       [&](auto f, const char* v) { EXPECT_EQ(f(a.v, b.v, 2), 0x1p24f) << v; });
  EXPECT_EQ(ZYL_vec_LdotLLU_strict(a.v, b.v, 4), 0x1p24f);
  both(zyl_vec_NdotLLU_flex, ZYL_vec_NdotLLU_strict,
       [&](auto f, const char* v) { EXPECT_EQ(f(a.v, b.v, 2), 0x1p24 + 1) << v; });
  EXPECT_EQ(zyl_vec_LdotLLU_flex(a.v, b.v, 0), 0.0f);
  EXPECT_EQ(zyl_vec_LdotLLU_flex(a.v, b.v, 1), 0x1p24f);

  // Coefficient vectors ignore NaN in both variants, aligned or not.
  const Four with_nan{{kNan, -3, 2, 1}}, small{{kNan, 0.3f, 0, 0}};
  both(zyl_vec_Sabs_maxSU_flex, ZYL_vec_Sabs_maxSU_strict,
       [&](auto f, const char* v) { EXPECT_EQ(f(with_nan.v, 4), 3.0f) << v; });
  both(zyl_vec_UnormSU_flex, ZYL_vec_UnormSU_strict, [&](auto f, const char* v) {
    EXPECT_EQ(f(small.v, 4), 1u) << v;
    // Starting one float in skips the NaN and leaves the boundary, with 0.3 still the largest
    // magnitude and so the same headroom of 1.
    EXPECT_EQ(f(small.v + 1, 3), 1u) << v;
  });
  EXPECT_EQ(zyl_vec_UnormSU_flex(zero1, 1), 60u);

  // The coefficient shift clamps and leaves x alone at 0.
  both(zyl_vec_SshlSIU_inplace_flex, ZYL_vec_SshlSIU_inplace_strict, [&](auto f, const char* v) {
    // A fresh copy for each variant, because the shifts modify y. The shift by 0 leaves it intact,
    // so the next call still starts from -3.
    Four y = with_nan;
    f(y.v, 0, 4);
    EXPECT_TRUE(vek::test::bit_equal(y.v, with_nan.v, 4)) << v;
    f(y.v, 100, 4);
    // A shift of 100 acts as 60, so -3 becomes -3 * 2^60.
    EXPECT_EQ(y.v[1], -0x3p60f) << v;
  });
}

}  // namespace
