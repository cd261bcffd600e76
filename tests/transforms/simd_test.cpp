// The SIMD layer the kernels are built on: which backend this build uses, and
// the rounding every backend must share.
#include <gtest/gtest.h>

#include <cmath>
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

}  // namespace
