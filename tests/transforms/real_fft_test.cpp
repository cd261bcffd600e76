// The real-input FFT functions against a double-precision DFT of the real
// signal, with their scales, round trips, the split-input identities and the
// buffer contract.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reference_dft.h"
#include "test_buffers.h"
#include "vek/zyl_fft.h"

namespace {

using vek::test::cdouble;
using vek::test::GuardedFloats;

#define SIZE_ENTRY(N) N,
const uint32_t kSizes[] = {ZYL_R4_POW2_SIZES(SIZE_ENTRY)};  // n = 2 .. 4096

// Largest error relative to the largest output: the complex kernel's error and
// a few roundings of the twiddle step. The 16-point kernel uses six-decimal
// constants and is a little less accurate.
double bound(uint32_t n) { return n == 16 ? 1e-6 : 6e-7; }

using WholeFn = float* (*)(float*, float*, uint32_t);
using SplitFn = void (*)(const float*, const float*, float*, uint32_t);
using InverseFn = void (*)(float*, float*, uint32_t);

// A forward function takes the signal whole or as two halves (exactly one of
// whole and split is set); its output is the packed spectrum times scale(n).
struct Forward {
  const char* name;
  WholeFn whole;
  SplitFn split;
  double (*scale)(uint32_t n);
};
const Forward kForwards[] = {
    {"rfft_nn", ZYL_r4_rfft_nn, nullptr, [](uint32_t) { return 1.0; }},
    {"rfft_nn_s", ZYL_r4_rfft_nn_s, nullptr, [](uint32_t n) { return 1.0 / (2.0 * n); }},
    {"rsplit_fft_nn", nullptr, ZYL_r4_rsplit_fft_nn, [](uint32_t n) { return 1.0 / n; }},
    {"rsplit_fft_nn_s", nullptr, ZYL_r4_rsplit_fft_nn_s, [](uint32_t n) { return 1.0 / (2.0 * n); }},
};

// An inverse function's output is the unscaled inverse DFT of the full
// spectrum times scale(n): 2n times the signal for scale 1.
struct Inverse {
  const char* name;
  InverseFn fn;
  double (*scale)(uint32_t n);
};
const Inverse kInverses[] = {
    {"inv_rfft_nn", ZYL_r4_inv_rfft_nn, [](uint32_t) { return 1.0; }},
    {"inv_rfft_half_n", ZYL_r4_inv_rfft_half_n, [](uint32_t) { return 1.0; }},
    {"inv_rfft_nn_s", ZYL_r4_inv_rfft_nn_s, [](uint32_t n) { return 1.0 / (2.0 * n); }},
};

std::string name(const char* fn, uint32_t n) { return std::string(fn) + "/" + std::to_string(n); }

struct ForwardResult {
  std::vector<float> out;
  bool guards_intact = false;
  bool inputs_kept = true;   // the halves of the split functions are read only
  bool returns_out = true;   // the whole-signal functions return out
};

// Runs f on the 2n samples x, every buffer with guard words around it.
ForwardResult run(const Forward& f, const std::vector<float>& x, uint32_t n) {
  ForwardResult r;
  GuardedFloats out(2 * n);
  if (f.whole != nullptr) {
    GuardedFloats in(2 * n);
    std::copy(x.begin(), x.end(), in.data());
    r.returns_out = f.whole(in.data(), out.data(), n) == out.data();
    r.guards_intact = in.intact() && out.intact();
  } else {
    GuardedFloats lower(n), upper(n);
    std::copy(x.begin(), x.begin() + n, lower.data());
    std::copy(x.begin() + n, x.end(), upper.data());
    f.split(upper.data(), lower.data(), out.data(), n);
    r.guards_intact = lower.intact() && upper.intact() && out.intact();
    r.inputs_kept = vek::test::bit_equal(lower.data(), x.data(), n) &&
                    vek::test::bit_equal(upper.data(), x.data() + n, n);
  }
  r.out.assign(out.data(), out.data() + 2 * n);
  return r;
}

std::vector<float> run_split(SplitFn f, const std::vector<float>& first, const std::vector<float>& second, uint32_t n) {
  std::vector<float> out(2 * n);
  f(first.data(), second.data(), out.data(), n);
  return out;
}

std::vector<float> run(InverseFn f, const std::vector<float>& spec, uint32_t n, bool* guards_intact = nullptr) {
  GuardedFloats in(2 * n), out(2 * n);
  std::copy(spec.begin(), spec.end(), in.data());
  f(in.data(), out.data(), n);
  if (guards_intact != nullptr) *guards_intact = in.intact() && out.intact();
  return std::vector<float>(out.data(), out.data() + 2 * n);
}

// The packed half spectrum of the real signal x (2n samples) times scale, as n
// complex values: (X[0], X[n]), then X[1] .. X[n-1].
std::vector<cdouble> packed_spectrum(const std::vector<float>& x, double scale) {
  const std::size_t n = x.size() / 2;
  std::vector<cdouble> signal(x.begin(), x.end());
  const auto spectrum = vek::test::reference_dft(signal, -1, scale);
  std::vector<cdouble> packed(spectrum.begin(), spectrum.begin() + static_cast<std::ptrdiff_t>(n));
  packed[0] = cdouble(spectrum[0].real(), spectrum[n].real());
  return packed;
}

// The real signal whose packed half spectrum is spec, times 2n scale, as n
// complex values (x[2j], x[2j+1]).
std::vector<cdouble> synthesis(const std::vector<float>& spec, double scale) {
  const std::size_t n = spec.size() / 2;
  std::vector<cdouble> full(2 * n);
  full[0] = spec[0];
  full[n] = spec[1];
  for (std::size_t k = 1; k < n; ++k) {
    full[k] = cdouble(spec[2 * k], spec[2 * k + 1]);
    full[2 * n - k] = std::conj(full[k]);
  }
  const auto y = vek::test::reference_dft(full, +1, scale);
  std::vector<cdouble> pairs(n);
  for (std::size_t j = 0; j < n; ++j) pairs[j] = cdouble(y[2 * j].real(), y[2 * j + 1].real());
  return pairs;
}

std::vector<cdouble> as_complex(const std::vector<float>& v, double scale = 1.0) {
  auto c = vek::test::to_complex(v.data(), v.size() / 2);
  for (auto& z : c) z *= scale;
  return c;
}

TEST(RealFft, ForwardFunctionsMatchDoublePrecisionSpectrum) {
  for (uint32_t n : kSizes) {
    const auto x = vek::test::random_floats(2 * n, 100 + n);
    for (const Forward& f : kForwards) {
      const ForwardResult r = run(f, x, n);
      EXPECT_LE(vek::test::relative_error(r.out.data(), packed_spectrum(x, f.scale(n))), bound(n)) << name(f.name, n);
      EXPECT_TRUE(r.guards_intact) << name(f.name, n) << " wrote outside its buffers";
      EXPECT_TRUE(r.inputs_kept) << name(f.name, n) << " wrote to an input half";
      EXPECT_TRUE(r.returns_out) << name(f.name, n) << " did not return out";
    }
  }
}

TEST(RealFft, InverseFunctionsMatchDoublePrecisionSynthesis) {
  for (uint32_t n : kSizes) {
    const auto spec = vek::test::random_floats(2 * n, 200 + n);
    for (const Inverse& f : kInverses) {
      bool guards_intact = false;
      const auto got = run(f.fn, spec, n, &guards_intact);
      EXPECT_LE(vek::test::relative_error(got.data(), synthesis(spec, f.scale(n))), bound(n)) << name(f.name, n);
      EXPECT_TRUE(guards_intact) << name(f.name, n) << " wrote outside its buffers";
    }
  }
}

TEST(RealFft, HalfNIsTheSameFunctionAsInverse) {
  for (uint32_t n : kSizes) {
    const auto spec = vek::test::random_floats(2 * n, 300 + n);
    const auto want = run(ZYL_r4_inv_rfft_nn, spec, n);
    EXPECT_TRUE(vek::test::bit_equal(run(ZYL_r4_inv_rfft_half_n, spec, n).data(), want.data(), want.size())) << n;
  }
}

TEST(RealFft, RoundTripsReturnTheSignal) {
  struct Trip {
    const char* name;
    const Forward& forward;
    InverseFn inverse;
    double gain;  // per n: 1 or 2n
  };
  for (uint32_t n : kSizes) {
    const auto x = vek::test::random_floats(2 * n, 400 + n);
    const double two_n = 2.0 * n;
    const Trip trips[] = {{"rfft_nn then inv_rfft_nn_s", kForwards[0], ZYL_r4_inv_rfft_nn_s, 1.0},
                          {"rfft_nn_s then inv_rfft_nn", kForwards[1], ZYL_r4_inv_rfft_nn, 1.0},
                          {"rfft_nn then inv_rfft_nn", kForwards[0], ZYL_r4_inv_rfft_nn, two_n}};
    for (const Trip& t : trips) {
      const auto back = run(t.inverse, run(t.forward, x, n).out, n);
      EXPECT_LE(vek::test::relative_error(back.data(), as_complex(x, t.gain)), 2 * bound(n)) << name(t.name, n);
    }
  }
}

// The scaled kernel is the unscaled one times 1/n bit for bit, and scaling by a
// power of two commutes with every rounding of the twiddle step.
TEST(RealFft, SplitInputIsWholeSignalTimesOneOverN) {
  for (uint32_t n : kSizes) {
    const auto x = vek::test::random_floats(2 * n, 500 + n);
    const std::vector<float> lower(x.begin(), x.begin() + n), upper(x.begin() + n, x.end());
    auto whole = run(kForwards[0], x, n).out;
    for (float& v : whole) v *= 1.0f / static_cast<float>(n);
    EXPECT_TRUE(vek::test::bit_equal(run_split(ZYL_r4_rsplit_fft_nn, upper, lower, n).data(), whole.data(), 2 * n))
        << n;
    const auto whole_s = run(kForwards[1], x, n).out;
    EXPECT_TRUE(vek::test::bit_equal(run_split(ZYL_r4_rsplit_fft_nn_s, upper, lower, n).data(), whole_s.data(), 2 * n))
        << n;
  }
}

// Swapped halves are the signal rotated by n samples: bin k turns by (-1)^k.
TEST(RealFft, SwappingTheHalvesNegatesTheOddBins) {
  for (uint32_t n : kSizes) {
    const auto x = vek::test::random_floats(2 * n, 600 + n);
    const std::vector<float> lower(x.begin(), x.begin() + n), upper(x.begin() + n, x.end());
    for (SplitFn f : {ZYL_r4_rsplit_fft_nn, ZYL_r4_rsplit_fft_nn_s}) {
      auto want = as_complex(run_split(f, upper, lower, n));
      for (uint32_t k = 1; k < n; k += 2) want[k] = -want[k];
      EXPECT_LE(vek::test::relative_error(run_split(f, lower, upper, n).data(), want), 2 * bound(n)) << n;
    }
  }
}

TEST(RealFft, TwoPointFormulas) {
  // out[0] = x0 + x1 + x2 + x3, out[1] = x0 - x1 + x2 - x3, X[1] = (x0 - x2, x3 - x1).
  const std::vector<float> x = {1.0f, 2.0f, 4.0f, 8.0f};
  const std::vector<float> spectrum = {15.0f, -5.0f, -3.0f, 6.0f};
  for (const Forward& f : kForwards) {
    const auto got = run(f, x, 2).out;
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(got[i], spectrum[i] * static_cast<float>(f.scale(2))) << f.name << " position " << i;
  }
  const auto signal_times_4 = run(ZYL_r4_inv_rfft_nn, spectrum, 2);
  const auto signal = run(ZYL_r4_inv_rfft_nn_s, spectrum, 2);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(signal_times_4[i], 4.0f * x[i]) << "inv_rfft_nn position " << i;
    EXPECT_EQ(signal[i], x[i]) << "inv_rfft_nn_s position " << i;
  }
}

// A constant lands in DC only and 1, -1, 1, ... in Nyquist only, exactly.
TEST(RealFft, ConstantAndAlternatingSignalsFillOneBin) {
  for (uint32_t n : kSizes) {
    std::vector<float> constant(2 * n, 0.75f), alternating(2 * n, 0.75f);
    for (uint32_t j = 1; j < 2 * n; j += 2) alternating[j] = -0.75f;
    for (const Forward& f : kForwards) {
      const float peak = 0.75f * static_cast<float>(2.0 * n * f.scale(n));
      const auto dc = run(f, constant, n).out;
      const auto nyquist = run(f, alternating, n).out;
      for (uint32_t i = 0; i < 2 * n; ++i) {
        ASSERT_EQ(dc[i], i == 0 ? peak : 0.0f) << name(f.name, n) << " constant, position " << i;
        ASSERT_EQ(nyquist[i], i == 1 ? peak : 0.0f) << name(f.name, n) << " alternating, position " << i;
      }
    }
  }
}

}  // namespace
