// The SIMD layer the kernels are built on: which backend this build uses, and
// the rounding every backend must share.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "vek/simd.h"

namespace {

namespace simd = vek::simd;

// Each target of the library has its vector backend; the scalar fallback is only
// for targets it does not ship on.
TEST(Simd, BuildUsesTheVectorBackendOfItsTarget) {
#if defined(__aarch64__)
  EXPECT_EQ(std::string(simd::backend_name), "neon");
#elif defined(__x86_64__)
  EXPECT_EQ(std::string(simd::backend_name), "sse-fma");
#else
  GTEST_SKIP() << "no vector backend for this target, using " << simd::backend_name;
#endif
}

// a = 1 + 2^-12: a*a = 1 + 2^-11 + 2^-24 is not a float and rounds to 1 + 2^-11,
// so only an operation that rounds once keeps the 2^-24.
constexpr float kA = 1.0f + 0x1p-12f;
constexpr float kProductRounded = 1.0f + 0x1p-11f;

float lane0(simd::f32x4 v) {
  float out[4];
  simd::store(out, v);
  return out[0];
}

TEST(Simd, FusedOperationsRoundOnce) {
  const simd::f32x4 a = simd::splat(kA), p = simd::splat(kProductRounded);
  EXPECT_EQ(lane0(simd::fmadd(a, a, simd::neg(p))), 0x1p-24f);   // a*a - p
  EXPECT_EQ(lane0(simd::fmsub(a, a, p)), 0x1p-24f);               // a*a - p
  EXPECT_EQ(lane0(simd::fnmadd(a, a, p)), -0x1p-24f);             // p - a*a
  EXPECT_EQ(lane0(simd::sub(simd::mul(a, a), p)), 0.0f);          // two roundings
}

// The compiler must not fuse a*b + c written in plain code (-ffp-contract=off):
// the kernels choose where a fused operation goes, and every target must agree.
TEST(Simd, PlainExpressionsAreNotContracted) {
  volatile float a = kA, p = kProductRounded;
  const float x = a, q = p;
  EXPECT_EQ(x * x - q, 0.0f);
}

TEST(Simd, ReverseTurnsTheLaneOrderAround) {
  const float in[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  float out[4];
  simd::store(out, simd::reverse(simd::load(in)));
  EXPECT_EQ(out[0], 4.0f);
  EXPECT_EQ(out[1], 3.0f);
  EXPECT_EQ(out[2], 2.0f);
  EXPECT_EQ(out[3], 1.0f);
}

// Column j of the re rows and of the im rows land as one split quad at
// p + j * stride; the floats between the quads stay as they were.
TEST(Simd, StoreTransposedSplitWritesTheColumnsAsSplitQuads) {
  constexpr int kStride = 12;
  float rows[8][4];
  for (int r = 0; r < 8; ++r)
    for (int j = 0; j < 4; ++j) rows[r][j] = static_cast<float>(10 * r + j + 1);
  const simd::f32x4 re[4] = {simd::load(rows[0]), simd::load(rows[1]), simd::load(rows[2]), simd::load(rows[3])};
  const simd::f32x4 im[4] = {simd::load(rows[4]), simd::load(rows[5]), simd::load(rows[6]), simd::load(rows[7])};
  float out[4 * kStride];
  for (float& x : out) x = -1.0f;
  simd::store_transposed_split(out, kStride, re, im);
  for (int j = 0; j < 4; ++j) {
    for (int q = 0; q < 4; ++q) {
      EXPECT_EQ(out[j * kStride + q], rows[q][j]) << "re column " << j << " row " << q;
      EXPECT_EQ(out[j * kStride + 4 + q], rows[4 + q][j]) << "im column " << j << " row " << q;
    }
    for (int g = 8; g < kStride; ++g) EXPECT_EQ(out[j * kStride + g], -1.0f) << "gap after column " << j;
  }
}

// Complex quads: whatever registers the backend keeps them in, every operation
// gives lane for lane, bit for bit, the f32x4 expression it stands for. The
// operands mix full-precision values, where a second rounding or a missing fused
// operation shows, with zeros of both signs.
struct SplitParts {
  float re[4];
  float im[4];
};

SplitParts parts_of(simd::cf32x4 a) {
  float v[8];
  simd::store_split(v, a);
  SplitParts p;
  for (int j = 0; j < 4; ++j) p.re[j] = v[j], p.im[j] = v[4 + j];
  return p;
}

SplitParts parts_of(simd::f32x4 re, simd::f32x4 im) {
  SplitParts p;
  simd::store(p.re, re);
  simd::store(p.im, im);
  return p;
}

TEST(Simd, ComplexQuadOperationsRoundAsTheirLaneExpressions) {
  using simd::f32x4;
  // Split quads a and b (re0..re3, im0..im3) per row.
  const float operands[][2][8] = {
      {{0.1f, -1.3f, 2.7f, 0.0f, -0.0f, 1.1f, -0.9f, 3.3f}, {0.7f, -0.0f, 0.3f, -0.0f, 0.0f, -2.1f, 1.9f, 0.5f}},
      {{1.0f + 0x1p-12f, -0.0f, 0.0f, 1e-3f, 0.0f, 0.0f, -0.0f, -7.5f},
       {1.0f + 0x1p-11f, 0.0f, 0.0f, -1e3f, -0.0f, 0.0f, 0.0f, 0.25f}},
  };
  struct Op {
    const char* name;
    simd::cf32x4 (*quad)(simd::cf32x4 a, const float* b);
    SplitParts (*lanes)(f32x4 ar, f32x4 ai, f32x4 br, f32x4 bi);
  };
  const Op ops[] = {
      {"add", [](simd::cf32x4 a, const float* b) { return simd::add(a, simd::load_split(b)); },
       [](f32x4 ar, f32x4 ai, f32x4 br, f32x4 bi) { return parts_of(simd::add(ar, br), simd::add(ai, bi)); }},
      {"sub", [](simd::cf32x4 a, const float* b) { return simd::sub(a, simd::load_split(b)); },
       [](f32x4 ar, f32x4 ai, f32x4 br, f32x4 bi) { return parts_of(simd::sub(ar, br), simd::sub(ai, bi)); }},
      {"sub_i", [](simd::cf32x4 a, const float* b) { return simd::sub_i(a, simd::load_split(b)); },
       [](f32x4 ar, f32x4 ai, f32x4 br, f32x4 bi) { return parts_of(simd::add(ar, bi), simd::sub(ai, br)); }},
      {"add_i", [](simd::cf32x4 a, const float* b) { return simd::add_i(a, simd::load_split(b)); },
       [](f32x4 ar, f32x4 ai, f32x4 br, f32x4 bi) { return parts_of(simd::sub(ar, bi), simd::add(ai, br)); }},
      {"scale", [](simd::cf32x4 a, const float*) { return simd::scale(a, -0.70710677f); },
       [](f32x4 ar, f32x4 ai, f32x4, f32x4) {
         return parts_of(simd::mul(ar, simd::splat(-0.70710677f)), simd::mul(ai, simd::splat(-0.70710677f)));
       }},
      {"twiddle", [](simd::cf32x4 a, const float* b) { return simd::twiddle(a, simd::load_twiddle(b)); },
       [](f32x4 ar, f32x4 ai, f32x4 c, f32x4 s) {
         return parts_of(simd::fmsub(ar, c, simd::mul(ai, s)), simd::fmadd(ai, c, simd::mul(ar, s)));
       }},
      {"twiddle_conj", [](simd::cf32x4 a, const float* b) { return simd::twiddle_conj(a, simd::load_twiddle(b)); },
       [](f32x4 ar, f32x4 ai, f32x4 c, f32x4 s) {
         return parts_of(simd::fmadd(ar, c, simd::mul(ai, s)), simd::fmsub(ai, c, simd::mul(ar, s)));
       }},
  };
  for (const auto& row : operands) {
    for (int swap = 0; swap < 2; ++swap) {
      const float* a = row[swap];
      const float* b = row[1 - swap];
      for (const Op& op : ops) {
        const SplitParts got = parts_of(op.quad(simd::load_split(a), b));
        const SplitParts want = op.lanes(simd::load(a), simd::load(a + 4), simd::load(b), simd::load(b + 4));
        for (int j = 0; j < 4; ++j) {
          EXPECT_EQ(std::bit_cast<uint32_t>(got.re[j]), std::bit_cast<uint32_t>(want.re[j])) << op.name << " re " << j;
          EXPECT_EQ(std::bit_cast<uint32_t>(got.im[j]), std::bit_cast<uint32_t>(want.im[j])) << op.name << " im " << j;
        }
      }
    }
  }
}

// Interleaved quads load into and store from the same complex values as split
// quads; store_transposed writes column j of four complex rows as the split quad
// at p + j * stride and nothing between.
TEST(Simd, ComplexQuadsMoveBetweenTheMemoryForms) {
  const float interleaved[8] = {1.0f, -1.0f, 2.0f, -2.0f, 3.0f, -3.0f, 4.0f, -4.0f};
  float split[8], back[8];
  simd::store_split(split, simd::load_interleaved(interleaved));
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(split[j], static_cast<float>(j + 1)) << j;
    EXPECT_EQ(split[4 + j], -static_cast<float>(j + 1)) << j;
  }
  simd::store_interleaved(back, simd::load_split(split));
  for (int f = 0; f < 8; ++f) EXPECT_EQ(back[f], interleaved[f]) << f;

  constexpr int kStride = 12;
  float rows[4][8];  // split quads: row q, value j = (10 q + j + 1) - i (10 q + j + 1)
  simd::cf32x4 a[4];
  for (int q = 0; q < 4; ++q) {
    for (int j = 0; j < 4; ++j) {
      rows[q][j] = static_cast<float>(10 * q + j + 1);
      rows[q][4 + j] = -rows[q][j];
    }
    a[q] = simd::load_split(rows[q]);
  }
  float out[4 * kStride];
  for (float& x : out) x = 0.5f;
  simd::store_transposed(out, kStride, a);
  for (int j = 0; j < 4; ++j) {
    for (int q = 0; q < 4; ++q) {
      EXPECT_EQ(out[j * kStride + q], rows[q][j]) << "re column " << j << " row " << q;
      EXPECT_EQ(out[j * kStride + 4 + q], rows[q][4 + j]) << "im column " << j << " row " << q;
    }
    for (int g = 8; g < kStride; ++g) EXPECT_EQ(out[j * kStride + g], 0.5f) << "gap after column " << j;
  }
}

// Lane maximum and minimum propagate NaN and order -0 below +0 on every backend,
// in either operand order.
TEST(Simd, MaxAndMinPropagateNanAndOrderSignedZeros) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case { float a, b, max, min; };
  const Case cases[] = {
      {1.0f, 2.0f, 2.0f, 1.0f},   {-3.0f, -4.0f, -3.0f, -4.0f}, {0.0f, -0.0f, 0.0f, -0.0f},
      {-0.0f, -0.0f, -0.0f, -0.0f}, {0.0f, 0.0f, 0.0f, 0.0f},   {nan, 1.0f, nan, nan},
      {-1.0f, nan, nan, nan},
  };
  for (const Case& c : cases) {
    for (int swap = 0; swap < 2; ++swap) {
      const simd::f32x4 a = simd::splat(swap ? c.b : c.a), b = simd::splat(swap ? c.a : c.b);
      const float mx = lane0(simd::max(a, b)), mn = lane0(simd::min(a, b));
      if (std::isnan(c.max)) {
        EXPECT_TRUE(std::isnan(mx) && std::isnan(mn)) << c.a << " " << c.b;
      } else {
        EXPECT_EQ(mx, c.max) << c.a << " " << c.b;
        EXPECT_EQ(std::signbit(mx), std::signbit(c.max)) << c.a << " " << c.b << " swap " << swap;
        EXPECT_EQ(mn, c.min) << c.a << " " << c.b;
        EXPECT_EQ(std::signbit(mn), std::signbit(c.min)) << c.a << " " << c.b << " swap " << swap;
      }
    }
  }
}

// greater_of and lesser_of are the plain comparisons: the second operand for
// NaN and for equal operands, zeros of either sign included.
TEST(Simd, GreaterAndLesserOfKeepTheSecondOperandUnlessTheComparisonHolds) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case { float a, b, greater, lesser; };
  const Case cases[] = {{1.0f, 2.0f, 2.0f, 1.0f}, {2.0f, 1.0f, 2.0f, 1.0f}, {0.0f, -0.0f, -0.0f, -0.0f},
                        {-0.0f, 0.0f, 0.0f, 0.0f}, {nan, 1.0f, 1.0f, 1.0f},   {1.0f, nan, nan, nan}};
  for (const Case& c : cases) {
    const float g = lane0(simd::greater_of(simd::splat(c.a), simd::splat(c.b)));
    const float l = lane0(simd::lesser_of(simd::splat(c.a), simd::splat(c.b)));
    EXPECT_EQ(std::bit_cast<uint32_t>(g), std::bit_cast<uint32_t>(c.greater)) << c.a << " " << c.b;
    EXPECT_EQ(std::bit_cast<uint32_t>(l), std::bit_cast<uint32_t>(c.lesser)) << c.a << " " << c.b;
  }
}

// Division and square root round as the scalar operations; two floats widen
// to double lanes exactly, whose products and sums round as scalar doubles.
TEST(Simd, DivisionRootAndDoubleLanesRoundAsTheScalarOperations) {
  const float a[] = {1.0f, 3.0f, 1e-30f, 7.25f}, b[] = {3.0f, 7.0f, 3e-8f, 0.1f};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(std::bit_cast<uint32_t>(lane0(simd::div(simd::splat(a[i]), simd::splat(b[i])))),
              std::bit_cast<uint32_t>(a[i] / b[i]));
    EXPECT_EQ(std::bit_cast<uint32_t>(lane0(simd::sqrt(simd::splat(b[i])))), std::bit_cast<uint32_t>(std::sqrt(b[i])));
  }
  const float pair[2] = {0.1f, -16777215.0f};
  simd::f64x2 sum = simd::zero_f64();
  double s0 = 0.0, s1 = 0.0;
  for (int k = 0; k < 3; ++k) {
    const simd::f64x2 v = simd::widen_pair(pair);
    sum = simd::add(sum, simd::mul(v, v));
    s0 += double{pair[0]} * double{pair[0]};
    s1 += double{pair[1]} * double{pair[1]};
  }
  EXPECT_EQ(simd::lane0(sum), s0);
  EXPECT_EQ(simd::lane1(sum), s1);
  EXPECT_EQ(simd::lane1(simd::widen_pair(pair)), -16777215.0);
}

// select_ge and select_gt pick lane by lane by the comparison, the second
// choice where an operand is NaN; zeros compare equal.
TEST(Simd, SelectionsFollowTheComparisonLaneByLane) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  alignas(16) const float a[4] = {1.0f, 2.0f, 0.0f, nan}, b[4] = {2.0f, 2.0f, -0.0f, 1.0f};
  alignas(16) const float ge[4] = {20.0f, 11.0f, 12.0f, 23.0f}, gt[4] = {20.0f, 21.0f, 22.0f, 23.0f};
  alignas(16) const float yes[4] = {10.0f, 11.0f, 12.0f, 13.0f}, no[4] = {20.0f, 21.0f, 22.0f, 23.0f};
  alignas(16) float got_ge[4], got_gt[4], got_nan_b[4];
  const simd::f32x4 x = simd::load(yes), y = simd::load(no);
  simd::store(got_ge, simd::select_ge(simd::load(a), simd::load(b), x, y));
  simd::store(got_gt, simd::select_gt(simd::load(a), simd::load(b), x, y));
  simd::store(got_nan_b, simd::select_ge(simd::load(b), simd::load(a), x, y));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(got_ge[i], ge[i]) << i;
    EXPECT_EQ(got_gt[i], gt[i]) << i;
  }
  EXPECT_EQ(got_nan_b[3], 23.0f);
}

// Ties go to the even neighbour, NaN lanes become +0, and 16-bit integers
// pass through float exactly in both directions.
TEST(Simd, RoundingNanClearingAndSixteenBitMovesAgreeOnEveryBackend) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float x[] = {0.5f, 1.5f, 2.5f, -0.5f, -2.5f, 2.4f, -2.6f, 8388607.5f};
  const float rounded[] = {0.0f, 2.0f, 2.0f, -0.0f, -2.0f, 2.0f, -3.0f, 8388608.0f};
  for (size_t i = 0; i < sizeof x / sizeof x[0]; ++i) {
    const float r = lane0(simd::round_even(simd::splat(x[i])));
    EXPECT_EQ(std::bit_cast<uint32_t>(r), std::bit_cast<uint32_t>(rounded[i])) << x[i];
  }
  EXPECT_EQ(std::bit_cast<uint32_t>(lane0(simd::zero_nan(simd::splat(nan)))), 0u);
  EXPECT_EQ(std::bit_cast<uint32_t>(lane0(simd::zero_nan(simd::splat(-nan)))), 0u);
  EXPECT_EQ(lane0(simd::zero_nan(simd::splat(-3.0f))), -3.0f);
  const int16_t in[5] = {-32768, 32767, -1, 12345, 7};
  int16_t out[5] = {0, 0, 0, 0, 99};
  float f[4];
  simd::store(f, simd::load_s16(in));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(f[i], static_cast<float>(in[i])) << i;
  simd::store_s16(out, simd::load_s16(in));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], in[i]) << i;
  EXPECT_EQ(out[4], 99);  // four values written, no more
}

// The flush mode holds for the life of the guard and the caller's mode,
// other bits included, comes back after it.
TEST(Simd, FlushSubnormalsRestoresTheModeItFound) {
  if (std::string(simd::backend_name) == "scalar") GTEST_SKIP() << "the scalar backend keeps the mode";
  const float tiny = 0x1p-140f;  // subnormal
  volatile float operand = tiny;
  EXPECT_FALSE(simd::subnormals_flushed());
  {
    const simd::FlushSubnormals flush;
    EXPECT_TRUE(simd::subnormals_flushed());
    EXPECT_EQ(lane0(simd::mul(simd::splat(operand), simd::splat(1.0f))), 0.0f);
    {
      const simd::FlushSubnormals nested;
      EXPECT_TRUE(simd::subnormals_flushed());
    }
    EXPECT_TRUE(simd::subnormals_flushed());
  }
  EXPECT_FALSE(simd::subnormals_flushed());
  EXPECT_EQ(lane0(simd::mul(simd::splat(operand), simd::splat(1.0f))), tiny);
}

}  // namespace

namespace {

// floor is the C library's on every lane; exp2_int forms 2^n exactly from
// -126 to 127, +0 at -127 and +inf at 128; limit keeps NaN and stops at the
// bounds.
TEST(Simd, FloorExponentFieldPowersAndLimit) {
  const float xs[8] = {-2.5f, -0.5f, -0.0f, 0.0f, 0.75f, 3.0f, -1e9f, 8388607.5f};
  for (int i = 0; i < 8; i += 4) {
    float out[4];
    simd::store(out, simd::floor(simd::load(xs + i)));
    for (int j = 0; j < 4; ++j)
      EXPECT_EQ(std::bit_cast<uint32_t>(out[j]), std::bit_cast<uint32_t>(std::floor(xs[i + j]))) << xs[i + j];
  }
  for (int n = -127; n <= 128; ++n) {
    float out[4];
    simd::store(out, simd::exp2_int(simd::splat(static_cast<float>(n))));
    const float want = n == -127 ? 0.0f : (n == 128 ? std::numeric_limits<float>::infinity() : std::ldexp(1.0f, n));
    EXPECT_EQ(std::bit_cast<uint32_t>(out[0]), std::bit_cast<uint32_t>(want)) << n;
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float in[4] = {nan, -3.0f, 0.25f, 2.0f};
  float out[4];
  simd::store(out, simd::limit(simd::load(in), simd::splat(-1.0f), simd::splat(1.0f)));
  EXPECT_TRUE(std::isnan(out[0]));
  EXPECT_EQ(out[1], -1.0f);
  EXPECT_EQ(out[2], 0.25f);
  EXPECT_EQ(out[3], 1.0f);
}

}  // namespace
