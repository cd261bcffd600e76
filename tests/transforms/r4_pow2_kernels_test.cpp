// What the radix-4 power-of-two kernels promise beyond the family-generic
// kernel tests: the state they leave in their input, the exact mirror rule
// between the directions, and the final pass on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "r4_passes.h"
#include "reference_dft.h"
#include "test_buffers.h"
#include "vek/zyl_fft.h"

namespace {

using vek::test::cdouble;
using vek::test::GuardedFloats;

struct Kernels {
  uint32_t n;
  zyl_fft_kernel fwd, inv, fwd_s, inv_s;
};
#define R4_KERNELS(N) {N, ZYL_r4_fft_##N, ZYL_r4_inv_fft_##N, ZYL_r4_fft_##N##_s, ZYL_r4_inv_fft_##N##_s},
const Kernels kAll[] = {ZYL_R4_POW2_SIZES(R4_KERNELS)};

struct Variant {
  const char* what;
  zyl_fft_kernel Kernels::*kernel;
  int sign;
  bool scaled;
};
const Variant kVariants[] = {{"forward", &Kernels::fwd, -1, false},
                             {"inverse", &Kernels::inv, +1, false},
                             {"forward scaled", &Kernels::fwd_s, -1, true},
                             {"inverse scaled", &Kernels::inv_s, +1, true}};

uint32_t bit_reverse(uint32_t x, uint32_t bits) {
  uint32_t r = 0;
  for (uint32_t b = 0; b < bits; ++b) r |= ((x >> b) & 1u) << (bits - 1 - b);
  return r;
}

// The N values before the final radix-4 stage, by position p = 4g + j: bin
// rev(g) of the N/4-point transform of x[j], x[j+4], x[j+8], ... This follows
// from splitting the transform by the two lowest bits of the input index.
std::vector<cdouble> values_before_final_stage(const std::vector<cdouble>& x, int sign, double scale) {
  const uint32_t n = static_cast<uint32_t>(x.size()), quarter = n / 4;
  const uint32_t bits = static_cast<uint32_t>(std::countr_zero(quarter));
  std::vector<cdouble> state(n);
  for (uint32_t j = 0; j < 4; ++j) {
    std::vector<cdouble> column(quarter);
    for (uint32_t m = 0; m < quarter; ++m) column[m] = x[4 * m + j];
    const auto bins = vek::test::reference_dft(column, sign, scale);
    for (uint32_t g = 0; g < quarter; ++g) state[4 * g + j] = bins[bit_reverse(g, bits)];
  }
  return state;
}

// Split-quad layout: value p has its real part at 8 (p div 4) + p mod 4 and its
// imaginary part four floats later.
template <class T>
std::vector<T> split_quad(const std::vector<cdouble>& v) {
  std::vector<T> out(2 * v.size());
  for (std::size_t p = 0; p < v.size(); ++p) {
    out[8 * (p / 4) + p % 4] = static_cast<T>(v[p].real());
    out[8 * (p / 4) + p % 4 + 4] = static_cast<T>(v[p].imag());
  }
  return out;
}

// Largest difference relative to the largest wanted value.
double relative_difference(const float* got, const std::vector<double>& want) {
  double d = 0.0, peak = 0.0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    d = std::max(d, std::fabs(static_cast<double>(got[i]) - want[i]));
    peak = std::max(peak, std::fabs(want[i]));
  }
  return d / peak;
}

TEST(Radix4Pow2Kernels, StagedKernelsLeaveTheValuesBeforeTheFinalStageInTheirInput) {
  for (const Kernels& k : kAll) {
    if (k.n < 32) continue;
    const auto x = vek::test::random_floats(2 * k.n, 100 + k.n);
    const auto xc = vek::test::to_complex(x.data(), k.n);
    for (const Variant& v : kVariants) {
      GuardedFloats in(x.size()), out(x.size());
      std::copy(x.begin(), x.end(), in.data());
      (k.*v.kernel)(out.data(), in.data(), k.n);
      const auto want = split_quad<double>(values_before_final_stage(xc, v.sign, v.scaled ? 1.0 / k.n : 1.0));
      EXPECT_LE(relative_difference(in.data(), want), 2e-7) << k.n << " " << v.what;
    }
  }
}

TEST(Radix4Pow2Kernels, InverseIsMirrorImageOfForward) {
  auto conj = [](std::vector<float> v) {
    for (std::size_t i = 1; i < v.size(); i += 2) v[i] = -v[i];
    return v;
  };
  auto run = [](zyl_fft_kernel kernel, std::vector<float> in) {
    std::vector<float> out(in.size());
    kernel(out.data(), in.data(), static_cast<uint32_t>(in.size() / 2));
    return out;
  };
  for (const Kernels& k : kAll) {
    const auto x = vek::test::random_floats(2 * k.n, 200 + k.n);
    for (auto [fwd, inv] : {std::pair{k.fwd, k.inv}, std::pair{k.fwd_s, k.inv_s}}) {
      const auto want = conj(run(fwd, conj(x)));
      EXPECT_TRUE(vek::test::bit_equal(run(inv, x).data(), want.data(), want.size())) << k.n;
    }
  }
}

// The four-group stages of 4096 points (span 256) and 64 points (span 4) hold
// their twiddles as constants and rotate by W4 with a swap; they must give what
// the stage reading the table gives, bit for bit.
TEST(Radix4Pow2Kernels, ConstantTwiddleStagesMatchTheTableDrivenStage) {
  using vek::r4::Direction;
  for (int span : {256, 4}) {
    const auto x = vek::test::random_floats(32 * static_cast<std::size_t>(span), 400u + static_cast<uint32_t>(span));
    auto by_constants = x, by_table = x;
    vek::r4::radix4_stage_four_groups<Direction::forward>(by_constants.data(), span);
    vek::r4::radix4_stage<Direction::forward>(by_table.data(), 16 * span, span, vek::r4::kR4Twiddles);
    EXPECT_TRUE(vek::test::bit_equal(by_constants.data(), by_table.data(), x.size())) << "forward, span " << span;
    by_constants = by_table = x;
    vek::r4::radix4_stage_four_groups<Direction::inverse>(by_constants.data(), span);
    vek::r4::radix4_stage<Direction::inverse>(by_table.data(), 16 * span, span, vek::r4::kR4Twiddles);
    EXPECT_TRUE(vek::test::bit_equal(by_constants.data(), by_table.data(), x.size())) << "inverse, span " << span;
  }
}

// The final pass also serves 16 points, a size no radix-4 kernel runs it for.
TEST(Radix4Pow2Kernels, FinalPassCompletesTheTransformFromTheStateBeforeIt) {
  for (uint32_t n : {16u, 32u, 4096u}) {
    const auto x = vek::test::random_floats(2 * n, 300 + n);
    const auto xc = vek::test::to_complex(x.data(), n);
    for (int sign : {-1, +1}) {
      auto state = split_quad<float>(values_before_final_stage(xc, sign, 1.0));
      GuardedFloats out(2 * n);
      auto pass = sign < 0 ? zyl_r4_fft_final_pass : zyl_r4_inv_fft_final_pass;
      pass(out.data(), state.data(), static_cast<int32_t>(n));
      EXPECT_LE(vek::test::relative_error(out.data(), vek::test::reference_dft(xc, sign)), 2e-7) << n << " " << sign;
      EXPECT_TRUE(out.intact()) << n << " " << sign;
    }
  }
}

TEST(Radix4Pow2Kernels, FinalPassWritesNothingBelowOnePoint) {
  std::vector<float> in(32, 1.0f);
  for (int32_t n : {0, -16}) {
    GuardedFloats out(32);
    for (std::size_t i = 0; i < 32; ++i) out[i] = 7.0f;
    zyl_r4_fft_final_pass(out.data(), in.data(), n);
    zyl_r4_inv_fft_final_pass(out.data(), in.data(), n);
    for (std::size_t i = 0; i < 32; ++i) ASSERT_EQ(out[i], 7.0f) << n;
    EXPECT_TRUE(out.intact()) << n;
  }
}

}  // namespace
