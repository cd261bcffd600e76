// What the radix-8 kernels add to the kernel contract: the output of their
// second pass left in the input buffer, and the shared radix-8 pass.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "fft_tables.h"
#include "r8_passes.h"
#include "reference_dft.h"
#include "test_buffers.h"
#include "vek/zyl_fft.h"

namespace {

using vek::test::cdouble;
using vek::test::GuardedFloats;

constexpr double kPi = 3.14159265358979323846;

// The larger of two errors; NaN (a value never written) wins.
double worse(double a, double b) { return std::isnan(a) ? a : (std::isnan(b) || b > a ? b : a); }

// Value c of a buffer in split-quad layout.
cdouble split_quad_value(const float* buf, std::size_t c) {
  const std::size_t at = 8 * (c / 4) + c % 4;
  return {buf[at], buf[at + 4]};
}

struct SizeCase {
  uint32_t n;
  uint32_t combined;  // product of the radices of passes 1 and 2
  zyl_fft_kernel fwd, inv, fwd_s, inv_s;
};

#define R8_CASE(N, COMBINED) {N, COMBINED, ZYL_r8_fft_##N, ZYL_r8_inv_fft_##N, ZYL_r8_fft_##N##_s, ZYL_r8_inv_fft_##N##_s}
const SizeCase kSizes[] = {R8_CASE(128, 32),  R8_CASE(256, 64),  R8_CASE(512, 64),  R8_CASE(1024, 64),
                           R8_CASE(2048, 64), R8_CASE(4096, 64), R8_CASE(144, 48),  R8_CASE(192, 24),
                           R8_CASE(240, 48),  R8_CASE(320, 40),  R8_CASE(384, 48),  R8_CASE(576, 24),
                           R8_CASE(720, 24),  R8_CASE(768, 64),  R8_CASE(960, 64)};

// After the passes whose radices multiply to L', value k' + L' m of the buffer
// is output k' of the L'-point DFT of x[m + (N / L') t]; the scaled kernels
// scale only in their last pass.
TEST(Radix8Kernels, InputBufferHoldsTheSecondPassOutput) {
  for (const SizeCase& s : kSizes) {
    const auto x = vek::test::random_floats(2 * s.n, 7000 + s.n);
    const auto xc = vek::test::to_complex(x.data(), s.n);
    const uint32_t lp = s.combined, groups = s.n / lp;
    for (auto [kernel, sign] : {std::pair{s.fwd, -1}, std::pair{s.inv, +1}, std::pair{s.fwd_s, -1},
                                std::pair{s.inv_s, +1}}) {
      GuardedFloats in(x.size()), out(x.size());
      std::copy(x.begin(), x.end(), in.data());
      kernel(out.data(), in.data(), s.n);
      double worst = 0.0, peak = 0.0;
      for (uint32_t m = 0; m < groups; ++m) {
        std::vector<cdouble> sub(lp);
        for (uint32_t t = 0; t < lp; ++t) sub[t] = xc[m + groups * t];
        const auto want = vek::test::reference_dft(sub, sign);
        for (uint32_t k = 0; k < lp; ++k) {
          peak = std::max(peak, std::abs(want[k]));
          worst = worse(worst, std::abs(split_quad_value(in.data(), k + lp * m) - want[k]));
        }
      }
      EXPECT_LE(worst, 3e-7 * peak) << "N " << s.n << " sign " << sign;
      EXPECT_TRUE(in.intact() && out.intact()) << "N " << s.n;
    }
  }
}

struct PassCase {
  int32_t n, l, groups;
  const float* twiddles;
};

// Runs the shared pass on random split quads and compares every destination
// value with the pass rule evaluated in double precision.
TEST(Radix8Kernels, SharedPassComputesEveryGroupOfThePassRule) {
  const PassCase cases[] = {{256, 8, 4, zyl_r8_twiddle_table_L64},
                            {768, 8, 12, zyl_r8_twiddle_table_L64},
                            {960, 8, 15, zyl_r8_twiddle_table_L64},
                            {2048, 64, 4, zyl_r8_twiddle_table_L512},
                            {4096, 64, 8, zyl_r8_twiddle_table_L512}};
  for (const PassCase& c : cases) {
    ASSERT_EQ(c.n / (8 * c.l), c.groups);
    const auto n = static_cast<std::size_t>(c.n);
    const auto src = vek::test::random_floats(2 * n, 8000 + static_cast<uint32_t>(c.n));
    for (int sign : {-1, +1}) {
      GuardedFloats dst(2 * n);
      std::vector<float> src_copy = src;
      if (sign < 0) {
        zyl_r8_fft_pass(dst.data(), src_copy.data(), c.twiddles, c.n, c.l);
      } else {
        zyl_r8_inv_fft_pass(dst.data(), src_copy.data(), c.twiddles, c.n, c.l);
      }
      EXPECT_TRUE(dst.intact()) << "N " << c.n;
      EXPECT_TRUE(vek::test::bit_equal(src_copy.data(), src.data(), src.size())) << "N " << c.n << " wrote src";
      double worst = 0.0, peak = 0.0;
      for (int m = 0; m < c.groups; ++m)
        for (int k = 0; k < c.l; ++k)
          for (int q = 0; q < 8; ++q) {
            cdouble want = 0.0;
            for (int p = 0; p < 8; ++p) {
              const double a = sign * 2.0 * kPi * (static_cast<double>(p * q) / 8.0 + static_cast<double>(p * k) / (8.0 * c.l));
              want += std::polar(1.0, a) * split_quad_value(src.data(), static_cast<std::size_t>(k + c.l * m + (c.n / 8) * p));
            }
            const auto at = static_cast<std::size_t>(k + c.l * q + 8 * c.l * m);
            peak = std::max(peak, std::abs(want));
            worst = worse(worst, std::abs(split_quad_value(dst.data(), at) - want));
          }
      EXPECT_LE(worst, 3e-7 * peak) << "N " << c.n << " L " << c.l << " sign " << sign;
    }
  }
}

// Counts outside the preconditions run whole groups of whole steps only, so
// that nothing past the N values of dst is written. The source runs on with
// finite values: a step that read past it would write them past dst, where
// the guard words tell (copied guard words would not).
TEST(Radix8Kernels, SharedPassRunsWholeStepsOnly) {
  const int32_t n = 96;
  const auto src = vek::test::random_floats(2 * n + 64, 9100);
  for (int32_t l : {0, -8, 1, 6, 7, 10, 13, 100}) {  // no positive multiple of 4 with 8 l dividing n
    for (bool inverse : {false, true}) {
      GuardedFloats dst(2 * n);
      if (inverse) {
        zyl_r8_inv_fft_pass(dst.data(), src.data(), zyl_r8_twiddle_table_L512, n, l);
      } else {
        zyl_r8_fft_pass(dst.data(), src.data(), zyl_r8_twiddle_table_L512, n, l);
      }
      EXPECT_TRUE(dst.intact()) << "L " << l;
    }
  }
}

// The inverse pass is the exact mirror image of the forward pass.
TEST(Radix8Kernels, InverseSharedPassIsMirrorImageOfForward) {
  const int32_t n = 2048, l = 64;
  const auto src = vek::test::random_floats(2 * n, 9000);
  auto conj_split = [](std::vector<float> v) {
    for (std::size_t g = 0; g < v.size(); g += 8)
      for (std::size_t j = 4; j < 8; ++j) v[g + j] = -v[g + j];
    return v;
  };
  std::vector<float> fwd(2 * n), inv(2 * n);
  const auto src_conj = conj_split(src);
  zyl_r8_fft_pass(fwd.data(), src_conj.data(), zyl_r8_twiddle_table_L512, n, l);
  zyl_r8_inv_fft_pass(inv.data(), src.data(), zyl_r8_twiddle_table_L512, n, l);
  const auto want = conj_split(fwd);
  EXPECT_TRUE(vek::test::bit_equal(inv.data(), want.data(), want.size()));
}

}  // namespace
