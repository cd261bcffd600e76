// The DCT-II and DCT-III of every supported length and the DCT-IV steps against
// double-precision sums, the in-place forms, the post-modulation gains and the
// 248 sine and cosine tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "reference_dft.h"
#include "test_buffers.h"
#include "vek/zyl_dct.h"

namespace {

using vek::test::GuardedFloats;

// Angles are formed and their cosines taken in long double, and the result is rounded to double
// afterwards, so the reference error stays far below the float32 error being measured.
constexpr long double kPi = 3.141592653589793238462643383279502884L;

// Largest error relative to the largest output of the transform.
constexpr double kBound = 2e-6;

// The error is the largest absolute difference divided by the largest expected magnitude, so small
// outputs are judged on the scale of the whole transform. got must hold at least want.size()
// floats, and want needs a nonzero value because its peak is the divisor.
double relative_error(const float* got, const std::vector<double>& want) {
  double peak = 0.0, err = 0.0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    peak = std::max(peak, std::fabs(want[i]));
    err = std::max(err, std::fabs(static_cast<double>(got[i]) - want[i]));
  }
  return err / peak;
}

// cos(pi m / (2N)) for m = 0 .. 4N-1: every cosine of the DCT-II and DCT-III sums.
std::vector<double> quarter_cosines(uint32_t n) {
  std::vector<double> c(4 * n);
  // The table spans one full period, angles 0 up to just below 2 pi. That lets the sums below
  // reduce their index modulo 4N instead of calling cos on large angles.
  for (uint32_t m = 0; m < 4 * n; ++m) c[m] = static_cast<double>(std::cos(kPi * m / (2.0L * n)));
  return c;
}

// Direct O(N^2) sum, y[k] = scale * sum of x[j] cos(pi k (2j+1) / (2N)). Its accumulator is
// double, so its own rounding is negligible against kBound.
std::vector<double> reference_dct2(const std::vector<float>& x, double scale) {
  const auto n = static_cast<uint32_t>(x.size());
  const auto c = quarter_cosines(n);
  std::vector<double> y(n);
  for (uint32_t k = 0; k < n; ++k) {
    double s = 0.0;
    // The product k(2j+1) is reduced modulo the period 4N. For N = 4, k = 3, j = 3 it is 21, and
    // 21 mod 16 = 5 picks cos(5 pi / 8). The product stays below 2N^2, which fits 32 bits for the
    // lengths used here.
    for (uint32_t j = 0; j < n; ++j) s += static_cast<double>(x[j]) * c[k * (2 * j + 1) % (4 * n)];
    y[k] = scale * s;
  }
  return y;
}

// The transposed sum of reference_dct2: the same cosines, but summed over k. The k = 0 term has
// full weight, not the half weight of the usual inverse DCT, so this is not the exact inverse of
// reference_dct2.
std::vector<double> reference_dct3(const std::vector<float>& x) {
  const auto n = static_cast<uint32_t>(x.size());
  const auto c = quarter_cosines(n);
  std::vector<double> y(n);
  for (uint32_t j = 0; j < n; ++j) {
    double s = 0.0;
    for (uint32_t k = 0; k < n; ++k) s += static_cast<double>(x[k]) * c[k * (2 * j + 1) % (4 * n)];
    // The 1/N gain is built in because kForms has no unscaled DCT-III.
    y[j] = s / n;
  }
  return y;
}

// The switch is generated from the library's length list, so a length added there gets its case
// here. The null result for other lengths doubles as the test for "unsupported" in the refusal
// test below.
const float* dct_twiddles(uint32_t n) {
#define TABLE_CASE(N) \
  case N:             \
    return zyl_dct_twiddle_table16_L##N;
  switch (n) { ZYL_DCT_LENGTHS(TABLE_CASE) }
#undef TABLE_CASE
  return nullptr;
}

using OutOfPlace = void (*)(const zyl_fft_pair*, const float*, float*, float*, uint32_t);
using InPlace = void (*)(const zyl_fft_pair*, const float*, float*, uint32_t);

// One row ties an out-of-place form to its in-place twin and tells reference() which sum and gain
// to expect. The tests loop over these rows instead of repeating themselves for each form.
struct DctForm {
  const char* name;
  OutOfPlace out_of_place;
  InPlace in_place;
  int kind;  // 2: DCT-II, 3: DCT-III
  bool scaled;
};
// The rows are filled by position, so a new field or a changed order in DctForm must be followed
// here.
const DctForm kForms[] = {
    {"dctII_unscaled", zyl_dctII_unscaled, _zyl_ldct2_unscaled_iplu, 2, false},
    {"dctII_scaled", zyl_dctII_scaled, _zyl_ldct2_scaled_iplu, 2, true},
    {"dctIII_scaled", zyl_dctIII_scaled, _zyl_ldct3_scaled_iplu, 3, true},
};

// The scaled flag matters for kind 2 alone; reference_dct3 divides by N by itself. For a scaled
// DCT-II of length 8 the factor is 1/8.
std::vector<double> reference(const DctForm& form, const std::vector<float>& x) {
  if (form.kind == 3) return reference_dct3(x);
  return reference_dct2(x, form.scaled ? 1.0 / static_cast<double>(x.size()) : 1.0);
}

// Runs the out-of-place form on a copy of x; guards_ok tells whether it stayed
// inside its two buffers of N floats.
std::vector<float> run(const DctForm& form, const zyl_fft_pair* pair, const std::vector<float>& x,
                       bool* guards_ok = nullptr) {
  const auto n = static_cast<uint32_t>(x.size());
  // Both buffers have exactly N floats, so an access that writes past the end lands in the guard
  // words and shows up in intact().
  GuardedFloats in(n), out(n);
  std::copy(x.begin(), x.end(), in.data());
  // The output pointer comes before the input pointer. Swapping them would still compile, since
  // in.data() is not const here.
  form.out_of_place(pair, dct_twiddles(n), out.data(), in.data(), n);
  if (guards_ok) *guards_ok = in.intact() && out.intact();
  return std::vector<float>(out.data(), out.data() + n);
}

class DctLength : public ::testing::TestWithParam<uint32_t> {
 protected:
  // A fatal assertion in SetUp makes GoogleTest skip the test body, so the tests need not handle a
  // missing default kernel again.
  void SetUp() override {
    const auto half = static_cast<int32_t>(GetParam() / 2);  // N = 2 runs without a kernel
    if (half > 1) {
      ASSERT_NE(ZYL_r4_cplx_fwd_pair(half), nullptr) << "every DCT length has its N/2-point complex kernel";
    }
  }
};

TEST_P(DctLength, MatchesDoublePrecisionSumsWithEveryPair) {
  const uint32_t n = GetParam();
  const auto half = static_cast<int32_t>(n / 2);
  // The seed depends on N, so a failing length can be rerun alone with the same input.
  const auto x = vek::test::random_floats(n, 100 + n);
  for (const DctForm& form : kForms) {
    const auto want = reference(form, x);
    bool guards_ok = false;
    // The null-pair run is the baseline: it is checked against the reference first, then the
    // explicit pairs are compared with it or with the same reference.
    const auto got = run(form, nullptr, x, &guards_ok);
    EXPECT_LE(relative_error(got.data(), want), kBound) << form.name;
    EXPECT_TRUE(guards_ok) << form.name << " wrote outside its buffers";
    // Without a pair the radix-4 kernel runs, so its pair gives the same bits.
    if (const zyl_fft_pair* r4 = ZYL_r4_cplx_fwd_pair(half)) {
      EXPECT_TRUE(vek::test::bit_equal(run(form, r4, x).data(), got.data(), n)) << form.name;
    }
    // A radix-8 pair is optional for a length. Its decomposition rounds differently from radix-4,
    // so it is held to the error bound and not to equal bits.
    if (const zyl_fft_pair* r8 = ZYL_r8_cplx_fwd_pair(half)) {
      EXPECT_LE(relative_error(run(form, r8, x).data(), want), kBound) << form.name << " radix-8";
    }
  }
}

TEST_P(DctLength, InPlaceFormsEqualOutOfPlace) {
  const uint32_t n = GetParam();
  const auto x = vek::test::random_floats(n, 200 + n);
  for (const DctForm& form : kForms) {
    GuardedFloats data(n);
    std::copy(x.begin(), x.end(), data.data());
    form.in_place(nullptr, dct_twiddles(n), data.data(), n);
    // Both forms get a null pair and hence the same kernel, which is why equal bits can be
    // demanded. The expected values come from a fresh copy of x, because data has already been
    // overwritten.
    EXPECT_TRUE(vek::test::bit_equal(data.data(), run(form, nullptr, x).data(), n)) << form.name;
    EXPECT_TRUE(data.intact()) << form.name;
  }
}

#define LENGTH_ENTRY(N) N##u,
// Expands the same length list as dct_twiddles, so each parameter has a twiddle table and run()
// never passes a null one for these lengths.
const uint32_t kDctLengths[] = {ZYL_DCT_LENGTHS(LENGTH_ENTRY)};
#undef LENGTH_ENTRY
// The name generator labels each instance by its length, so one length can be picked with a test
// filter.
INSTANTIATE_TEST_SUITE_P(AllLengths, DctLength, ::testing::ValuesIn(kDctLengths),
                         [](const ::testing::TestParamInfo<uint32_t>& row) { return std::to_string(row.param); });

// A length without a table would overrun the stack copy or read past the table:
// the in-place forms leave data alone for every length but the supported ones.
TEST(Dct, InPlaceFormsRefuseUnsupportedLengthsAndLeaveDataUntouched) {
  // Collects what the library must refuse by probing 0 to 2100 for a missing table, which covers
  // zero, odd values and the neighbours of supported lengths.
  std::vector<uint32_t> lengths;
  for (uint32_t n = 0; n <= 2100; ++n) {
    if (dct_twiddles(n) == nullptr) lengths.push_back(n);
  }
  // Large values test the length check itself: 0x80000000 and 0xFFFFFFFF turn negative when
  // converted to int32_t, and 0x80000000 * 4 wraps to 0 in 32-bit arithmetic.
  for (uint32_t n : {4096u, 8192u, 65535u, 0x80000000u, 0xFFFFFFFFu}) lengths.push_back(n);
  // 0 to 2100 gives 2101 values, 30 of them are supported, and five large ones are added: 2076 in
  // total. A change to the supported lengths must be matched here.
  ASSERT_EQ(lengths.size(), 2101u - 30u + 5u);

  // With 2100 floats, the refused lengths up to 2100 fit inside the buffer, so a form that wrongly
  // ran would change values that the comparison sees.
  const auto x = vek::test::random_floats(2100, 7);
  GuardedFloats data(x.size());
  std::copy(x.begin(), x.end(), data.data());
  for (const DctForm& form : kForms) {
    for (uint32_t n : lengths) {
      // A real table is passed for each length, so a refusal has to come from the length and not
      // from a null table.
      form.in_place(nullptr, zyl_dct_twiddle_table16_L1024, data.data(), n);
      ASSERT_TRUE(vek::test::bit_equal(data.data(), x.data(), x.size())) << form.name << " N " << n;
    }
  }
  EXPECT_TRUE(data.intact());
}

// ---------------------------------------------------------------------------
// DCT-IV steps

struct Dct4Tables {
  // Counts complex points: the steps work on n complex values, which stand for a DCT-IV of 2n real
  // ones.
  uint32_t n;
  const float* sines;      // _L<n>, post-modulation
  const float* cosines;    // _L<n>_cos, post-modulation
  const float* pre_sines;  // _L<n>_1
  const float* pre_cosines;  // _L<n>_2
};

// Token pasting builds the four symbol names from the size. The order of the initialisers must
// match the fields, since swapped sine and cosine tables have the same type and would compile.
#define DCT4_ROW(N)                                                                                      \
  Dct4Tables{N, zyl_dct_twiddle_table16_L##N, zyl_dct_twiddle_table16_L##N##_cos,                        \
             zyl_dct_twiddle_table16_L##N##_1, zyl_dct_twiddle_table16_L##N##_2},
const Dct4Tables kDct4Rows[] = {ZYL_DCT4_SIZES(DCT4_ROW)};
// GoogleTest finds this by argument-dependent lookup and prints the size of a parameter; without
// it a failure would show the raw bytes of the struct.
void PrintTo(const Dct4Tables& t, std::ostream* os) { *os << t.n; }

std::vector<zyl_cplx> random_complex(uint32_t n, uint32_t seed) {
  const auto v = vek::test::random_floats(2 * n, seed);
  std::vector<zyl_cplx> z(n);
  // Relies on zyl_cplx being two adjacent floats, real part first, which is also what the casts
  // between float and zyl_cplx buffers in these tests need.
  std::memcpy(z.data(), v.data(), v.size() * sizeof(float));
  return z;
}

// Each step against its definition, for every table size: four bins per step
// where n is a multiple of 4, one at a time otherwise.
TEST(Dct4Steps, EachStepMatchesItsDefinition) {
  for (const Dct4Tables& t : kDct4Rows) {
    const uint32_t n = t.n;
    const auto x = vek::test::random_floats(2 * n, 300 + n);
    GuardedFloats z(2 * n);
    // Also checks that the step returns its output pointer.
    EXPECT_EQ(zyl_dct4_premodulation(reinterpret_cast<zyl_cplx*>(z.data()), x.data(), t.pre_sines,
                                     t.pre_cosines, static_cast<int32_t>(n)),
              reinterpret_cast<zyl_cplx*>(z.data()));
    double err = 0.0;
    for (uint32_t k = 0; k < n; ++k) {
      const auto a = static_cast<double>(-kPi * (4 * k + 1) / (8.0L * n));
      // Point k pairs an even-indexed value from the front with an odd-indexed one from the back.
      // For n = 4 and k = 1 these are x[2] and x[5], turned by -5 pi / 32 and halved.
      const vek::test::cdouble want =
          0.5 * vek::test::cdouble(x[2 * k], x[2 * n - 1 - 2 * k]) * std::polar(1.0, a);
      err = std::max(err, std::abs(vek::test::cdouble(z[2 * k], z[2 * k + 1]) - want));
    }
    EXPECT_LE(err, 1e-6) << "pre-modulation n " << n;
    EXPECT_TRUE(z.intact()) << "pre-modulation n " << n;

    const auto spectrum = random_complex(n, 400 + n);
    GuardedFloats y(2 * n);
    zyl_dct4_postmodulation_shl0(y.data(), spectrum.data(), t.sines, t.cosines, n);
    err = 0.0;
    for (uint32_t k = 0; k < n; ++k) {
      const auto a = static_cast<double>(-kPi * k / (2.0L * n));
      const vek::test::cdouble r = vek::test::cdouble(spectrum[k].re, spectrum[k].im) * std::polar(1.0, a);
      err = std::max(err, std::fabs(static_cast<double>(y[2 * k]) - r.real()));
      // The rotated bin is split: its real part goes to y[2k] and its negated imaginary part to
      // y[2n-1-2k], hence the plus sign. For n = 4 and k = 1 that is y[2] and y[5].
      err = std::max(err, std::fabs(static_cast<double>(y[2 * n - 1 - 2 * k]) + r.imag()));
    }
    EXPECT_LE(err, 1e-6) << "post-modulation n " << n;
    EXPECT_TRUE(y.intact()) << "post-modulation n " << n;
  }
  // The buffer starts out filled with a NaN pattern, so a first float that is still NaN shows that
  // n = 0 wrote nothing there.
  GuardedFloats untouched(4);
  const auto spectrum = random_complex(4, 5);
  zyl_dct4_postmodulation_shl1(untouched.data(), spectrum.data(), zyl_dct_twiddle_table16_L4,
                               zyl_dct_twiddle_table16_L4_cos, 0);
  EXPECT_TRUE(untouched.intact() && std::isnan(untouched[0])) << "n = 0 wrote";
}

class Dct4Recipe : public ::testing::TestWithParam<Dct4Tables> {};

// Pre-modulation, the forward n-point FFT and the post-modulation with gain 2
// give the DCT-IV of 2n values.
TEST_P(Dct4Recipe, GivesTheDct4) {
  const Dct4Tables& t = GetParam();
  const uint32_t n = t.n, m = 2 * n;
  const auto size = static_cast<int32_t>(n);
  // Takes the radix-8 kernel where the size has one and falls back to radix-4; the recipe does not
  // depend on which one runs.
  const zyl_fft_pair* pair = ZYL_r8_cplx_fwd_pair(size);
  if (pair == nullptr) pair = ZYL_r4_cplx_fwd_pair(size);
  ASSERT_NE(pair, nullptr) << "the " << n << "-point complex kernel";

  const auto x = vek::test::random_floats(m, 500 + n);
  std::vector<float> z(m), spectrum(m), y(m);
  zyl_dct4_premodulation(reinterpret_cast<zyl_cplx*>(z.data()), x.data(), t.pre_sines, t.pre_cosines, size);
  pair->unscaled(spectrum.data(), z.data(), n);
  // The gain of 2 cancels the factor 0.5 of the pre-modulation, so the result is the plain DCT-IV
  // sum without a scale.
  zyl_dct4_postmodulation_shl1(y.data(), reinterpret_cast<const zyl_cplx*>(spectrum.data()), t.sines, t.cosines,
                               n);

  // cos(pi q / (8n)) for q = 0 .. 16n-1: every cosine of the sums.
  std::vector<double> c(8 * m);
  for (uint32_t q = 0; q < 8 * m; ++q) c[q] = static_cast<double>(std::cos(kPi * q / (4.0L * m)));
  std::vector<double> want(m);
  for (uint32_t k = 0; k < m; ++k) {
    double s = 0.0;
    // The index is reduced by the period 8m. For m = 8 and j = k = 7 the product is 225, and 225
    // mod 64 = 33 picks cos(33 pi / 32).
    for (uint32_t j = 0; j < m; ++j) s += static_cast<double>(x[j]) * c[(2 * j + 1) * (2 * k + 1) % (8 * m)];
    want[k] = s;
  }
  EXPECT_LE(relative_error(y.data(), want), kBound);
}

INSTANTIATE_TEST_SUITE_P(AllTableSizes, Dct4Recipe, ::testing::ValuesIn(kDct4Rows),
                         [](const ::testing::TestParamInfo<Dct4Tables>& row) { return std::to_string(row.param.n); });

// The gain 2^shift: shifts 0, 1 and 2 equal the fixed-gain forms bit for bit,
// every shift up to 127 scales exactly, and larger shifts stay at 2^127.
TEST(Dct4Steps, PostModulationGainIsTwoToTheShiftUpTo127) {
  for (uint32_t n : {15u, 16u}) {
    // The search result is dereferenced at once, so 15 and 16 must stay in the DCT-IV size list.
    // 15 exercises the one-at-a-time path and 16 the path with four bins per step.
    const Dct4Tables& t = *std::find_if(std::begin(kDct4Rows), std::end(kDct4Rows),
                                        [n](const Dct4Tables& r) { return r.n == n; });
    const auto z = random_complex(n, 600 + n);
    // The shift pack is empty for the fixed-gain functions and holds one value for the variable
    // one, so a single lambda serves both signatures.
    auto post = [&](auto fn, auto... shift) {
      std::vector<float> y(2 * n);
      fn(y.data(), z.data(), t.sines, t.cosines, shift..., n);
      return y;
    };
    const auto unity = post(zyl_dct4_postmodulation_shl0);
    EXPECT_TRUE(vek::test::bit_equal(post(zyl_dct4_postmodulation_shl, uint16_t{0}).data(), unity.data(), 2 * n));
    EXPECT_TRUE(vek::test::bit_equal(post(zyl_dct4_postmodulation_shl, uint16_t{1}).data(),
                                     post(zyl_dct4_postmodulation_shl1).data(), 2 * n));
    EXPECT_TRUE(vek::test::bit_equal(post(zyl_dct4_postmodulation_shl, uint16_t{2}).data(),
                                     post(zyl_dct4_postmodulation_shl2).data(), 2 * n));
    // The values straddle the limit at 127 and the byte boundary: 256 cut to eight bits would act
    // as shift 0. 65535 is the largest uint16_t.
    for (int s : {0, 1, 2, 3, 23, 64, 100, 126, 127, 128, 129, 200, 255, 256, 65535}) {
      const auto shift = static_cast<uint16_t>(s);
      const int exponent = s < 127 ? s : 127;
      const auto got = post(zyl_dct4_postmodulation_shl, shift);
      for (uint32_t i = 0; i < 2 * n; ++i) {
        ASSERT_TRUE(std::isfinite(got[i])) << "n " << n << " shift " << shift << " index " << i;
        // Scaling by a power of two changes only the exponent, so exact equality is fair. A unity
        // value of 0.75 with shift 128 must give 0.75 * 2^127, the same as with shift 127.
        ASSERT_EQ(got[i], std::ldexp(unity[i], exponent)) << "n " << n << " shift " << shift << " index " << i;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Tables

enum class Family { kSin, kCos, kPreSin, kPreCos, kRev, kSin1, kRev1 };

// One published array with what is needed to recompute it: the family selects the formula and n
// gives both its angle step and its entry count.
struct Table {
  std::string name;
  Family family;
  uint32_t n;
  const float* data;
};

std::vector<Table> all_tables() {
  std::vector<Table> t;
// SYMBOL arrives here already pasted together, so #SYMBOL yields the full array name for failure
// messages.
#define T(FAMILY, SYMBOL, N) t.push_back({#SYMBOL, FAMILY, N, SYMBOL});
#define MAIN_TABLES(N)                                   \
  T(Family::kSin, zyl_dct_twiddle_table16_L##N, N)       \
  T(Family::kPreSin, zyl_dct_twiddle_table16_L##N##_1, N) \
  T(Family::kPreCos, zyl_dct_twiddle_table16_L##N##_2, N)
#define COS_TABLE(N) T(Family::kCos, zyl_dct_twiddle_table16_L##N##_cos, N)
#define REV_TABLES(N)                                     \
  T(Family::kRev, zyl_dct_twiddle_table16_rev_L##N, N)    \
  T(Family::kSin1, zyl_dct_twiddle_table16_1_L##N, N)     \
  T(Family::kRev1, zyl_dct_twiddle_table16_rev_1_L##N, N)
  ZYL_DCT_TABLE_SIZES(MAIN_TABLES)
  ZYL_DCT_COS_TABLE_SIZES(COS_TABLE)
  ZYL_DCT_REV_TABLE_SIZES(REV_TABLES)
#undef T
#undef MAIN_TABLES
#undef COS_TABLE
#undef REV_TABLES
  return t;
}

// The formulas differ in angle step and start: the main families use pi j / (2N), the
// pre-modulation ones pi (4j+1) / (8N) with the factor 0.5 included, and the "1" families start
// one step later, at j + 1.
long double exact_entry(Family f, uint32_t j, uint32_t n) {
  const long double quarter = kPi / (2.0L * n);   // pi / (2N)
  const long double eighth = kPi / (8.0L * n);    // pi / (8N)
  switch (f) {
    case Family::kSin: return std::sin(quarter * j);
    case Family::kCos: return std::cos(quarter * j);
    case Family::kPreSin: return 0.5L * std::sin(eighth * (4 * j + 1));
    case Family::kPreCos: return 0.5L * std::cos(eighth * (4 * j + 1));
    case Family::kRev: return std::cos(quarter * j);
    case Family::kSin1: return std::sin(quarter * (j + 1));
    case Family::kRev1: return std::cos(quarter * (j + 1));
  }
  return 0.0L;
}

// The published entries at j = N-4 that lie the given number of units in the
// last place above (+) or below (-) the nearest float32.
struct Offset {
  Family family;
  uint32_t n;
  int units;
};
// Entries not listed must be the nearest float32. A row matches by family and size together, so
// the same size may appear under both kPreSin and kPreCos with different offsets.
constexpr Offset kOffsets[] = {
    {Family::kSin, 96, -1},      {Family::kSin, 240, -1},     {Family::kSin, 320, -1},
    {Family::kSin, 480, -1},     {Family::kSin, 768, -1},     {Family::kPreSin, 48, -1},
    {Family::kPreSin, 384, -1},  {Family::kPreSin, 120, +1},  {Family::kPreSin, 960, +1},
    {Family::kPreSin, 1024, +1}, {Family::kPreCos, 48, +3},   {Family::kPreCos, 96, +1},
    {Family::kPreCos, 240, +1},  {Family::kPreCos, 960, +1},  {Family::kPreCos, 120, -2},
    {Family::kPreCos, 192, -2},  {Family::kPreCos, 384, +4},  {Family::kPreCos, 480, +2},
    {Family::kPreCos, 1024, -1},
};

int offset_of(Family f, uint32_t n, uint32_t j) {
  // Written as j + 4 so that no subtraction can wrap for sizes below 4. For N = 96 the one
  // affected index is 92.
  if (j + 4 != n) return 0;
  for (const Offset& o : kOffsets)
    if (o.family == f && o.n == n) return o.units;
  return 0;
}

float expected_entry(Family f, uint32_t j, uint32_t n) {
  const long double v = exact_entry(f, j, n);
  // kRev1 ends at cos(pi/2), which comes out as a tiny nonzero number because kPi is rounded.
  // Nonzero entries are far larger than 1e-12, so the threshold catches just the true zeros.
  float x = std::fabs(v) < 1e-12L ? 0.0f : static_cast<float>(v);  // exact zeros as +0.0
  const int units = offset_of(f, n, j);
  // Each step moves one unit in the last place. The targets +2 and -2 lie outside the range of the
  // entries and so serve purely as directions.
  for (int u = 0; u < std::abs(units); ++u) x = std::nextafter(x, units > 0 ? 2.0f : -2.0f);
  return x;
}

TEST(DctTables, EveryEntryHasItsValueAndEveryTableIsAligned) {
  const auto tables = all_tables();
  ASSERT_EQ(tables.size(), 248u);
  int offsets_seen = 0;
  for (const Table& t : tables) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(t.data) % 32, 0u) << t.name;
    for (uint32_t j = 0; j < t.n; ++j) {
      const float want = expected_entry(t.family, j, t.n);
      // Compares bytes, so an entry of -0.0 where +0.0 is expected fails too.
      ASSERT_EQ(std::memcmp(&t.data[j], &want, sizeof want), 0)
          << t.name << "[" << j << "] = " << t.data[j] << ", want " << want;
    }
    if (offset_of(t.family, t.n, t.n - 4) != 0) ++offsets_seen;
  }
  // Confirms that each of the 19 rows in kOffsets matched a real table; a row with a mistyped
  // family or size would otherwise go unnoticed.
  EXPECT_EQ(offsets_seen, 19);
}

}  // namespace
