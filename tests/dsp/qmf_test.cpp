// The QMF banks and their modulations: the modulations and the analysis
// windows against double-precision closed forms, the reconstruction of every
// designed prototype through the real and the complex path in every twiddle
// mode, the L and S variants against each other, the state functions and the
// memory contract.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "test_buffers.h"
#include "vek/zyl_dct.h"
#include "vek/zyl_qmf.h"

namespace {

using cdouble = std::complex<double>;
using vek::test::GuardedBytes;
using vek::test::random_floats;

const double kPi = 3.14159265358979323846;
// Every count here is handled by post_twiddle and dct_table below. The S variants are exercised
// only with 32 and 64, so tests that use them filter or pick their designs.
const uint32_t kBandCounts[] = {8, 16, 32, 48, 64};
const uint32_t kModes[] = {0, 8, 1};

// One row of the prototype list. P counts pairs of window rows, so ana and syn hold 2 * P * M
// coefficients each, M per row.
struct Design {
  const char* name;
  uint32_t M, P;
  // Holds only the rising half of the window and a few entries past its centre. The tests read no
  // index beyond P * M + 2 * P - 1 and mirror the rest.
  const float* plain;
  const float* ana;
  const float* syn;
};
#define QMF_DESIGN_ENTRY(NAME, M, P) {#NAME, M, P, NAME, NAME##_vec_ana, NAME##_vec_syn},
// Several tests pick a design by position and hard-code its size: 0 is 64 bands with P = 4, 1 is
// 32 with 4, 2 is 64 with 5, 3 is 32 with 5, and 6 is 48 with 5. Reordering the list breaks those
// tests.
const Design kDesigns[] = {ZYL_QMF_PROTOTYPES(QMF_DESIGN_ENTRY)};
#undef QMF_DESIGN_ENTRY

// Takes the band count N itself, while pair_for is called with N / 2. Any count not listed gets
// the table for 64, so a new band count needs its own case.
const float* dct_table(uint32_t n) {
  switch (n) {
    case 8: return zyl_dct_twiddle_table16_L8;
    case 16: return zyl_dct_twiddle_table16_L16;
    case 32: return zyl_dct_twiddle_table16_L32;
    case 48: return zyl_dct_twiddle_table16_L48;
    default: return zyl_dct_twiddle_table16_L64;
  }
}

const zyl_fft_pair* pair_for(uint32_t n) {
  // The first lookup may return null for a length it does not serve, and the second one is then
  // asked. The modulation tests need lengths 4, 8, 16, 24 and 32.
  const zyl_fft_pair* p = ZYL_r8_cplx_fwd_pair(static_cast<int32_t>(n));
  return p ? p : ZYL_r4_cplx_fwd_pair(static_cast<int32_t>(n));
}

double max_abs(const std::vector<double>& v) {
  double m = 0;
  for (double x : v) m = std::max(m, std::abs(x));
  return m;
}

// X[k] = (0.5/N) sum_j z[j] e^(i pi (2k+1)(j - 3N/2) / (2N)); its real part is
// the forward real modulation.
std::vector<cdouble> forward_closed_form(const std::vector<double>& z, uint32_t N) {
  // The elements start at zero, so the sums can accumulate straight into them. The input must hold
  // 2 * N values for N bands.
  std::vector<cdouble> X(N);
  for (uint32_t k = 0; k < N; ++k) {
    for (uint32_t j = 0; j < 2 * N; ++j) {
      // The double constants pull the unsigned k and j into double arithmetic, so j - 1.5 * N can
      // go negative without wrapping. For N = 8 the phase is zero at j = 12.
      X[k] += z[j] * std::polar(1.0, kPi * (2.0 * k + 1) * (j - 1.5 * N) / (2.0 * N));
    }
    X[k] *= 0.5 / N;
  }
  return X;
}

// Expands N bands to 2 * N samples without normalising. Each sample sums N terms of up to twice a
// band value, so the result grows with N and callers need a tolerance relative to its peak.
std::vector<double> inverse_closed_form(const std::vector<double>& x, uint32_t N) {
  std::vector<double> v(2 * N);
  for (uint32_t J = 0; J < 2 * N; ++J) {
    for (uint32_t n = 0; n < N; ++n) v[J] += 2 * x[n] * std::cos(kPi * (2.0 * n + 1) * (J - 0.5 * N) / (2.0 * N));
  }
  return v;
}

TEST(QmfModulation, RealPairMatchesTheClosedFormsInAndOutOfPlace) {
  for (uint32_t N : kBandCounts) {
    SCOPED_TRACE("N = " + std::to_string(N));
    const std::vector<float> z = random_floats(2 * N, N);
    const std::vector<double> zd(z.begin(), z.end());
    const std::vector<cdouble> want = forward_closed_form(zd, N);
    std::vector<float> out(N), work(N), in_place(N);
    // The forward modulation halves the length, from 2 * N samples to N bands. Its factor 0.5 / N
    // keeps a band no larger than the largest input, which is why a fixed tolerance of 2e-6 serves
    // all sizes.
    zyl_forwardModulationReal(z.data(), out.data(), N, pair_for(N / 2), dct_table(N), work.data());
    // The output buffer doubles as the work buffer here. The results must then equal the
    // separate-buffer run exactly, not just closely.
    zyl_forwardModulationReal(z.data(), in_place.data(), N, pair_for(N / 2), dct_table(N), in_place.data());
    for (uint32_t k = 0; k < N; ++k) {
      EXPECT_NEAR(out[k], want[k].real(), 2e-6) << k;
      EXPECT_EQ(out[k], in_place[k]) << k;
    }

    const std::vector<float> x = random_floats(N, N + 1);
    const std::vector<double> v = inverse_closed_form(std::vector<double>(x.begin(), x.end()), N);
    // The inverse reads its bands from the first buffer and overwrites them with samples 0 to N -
    // 1, so each call gets its own copy of x. The second buffer receives samples N to 2 * N - 1.
    std::vector<float> first(x), second(N), joined(2 * N);
    std::copy(x.begin(), x.end(), joined.begin());
    zyl_inverseModulationReal(first.data(), second.data(), N, pair_for(N / 2), dct_table(N));
    // Adjacent halves form one block of 2 * N samples, and this layout must give the same values
    // as two unrelated buffers.
    zyl_inverseModulationReal(joined.data(), joined.data() + N, N, pair_for(N / 2), dct_table(N));
    const double tolerance = 2e-6 * max_abs(v);
    for (uint32_t j = 0; j < N; ++j) {
      EXPECT_NEAR(first[j], v[j], tolerance) << j;
      EXPECT_NEAR(second[j], v[N + j], tolerance) << j;
      EXPECT_EQ(joined[j], first[j]) << j;
      EXPECT_EQ(joined[N + j], second[j]) << j;
    }
    // This is output sample 1.5 * N, where the cosine's argument is an odd multiple of pi / 2 for
    // every band. The closed form is zero there, and the code must give exact zero, not a rounding
    // residue.
    EXPECT_EQ(second[N / 2], 0.0f);

    // The same buffer for both halves: the first half only.
    std::vector<float> same(x);
    zyl_inverseModulationReal(same.data(), same.data(), N, pair_for(N / 2), dct_table(N));
    for (uint32_t j = 0; j < N; ++j) EXPECT_NEAR(same[j], v[j], tolerance) << j;
  }
}

// ----------------------------------------------------------------- banks

// The post-twiddle of band k in a mode, from the tables' defining angles.
cdouble post_twiddle(uint32_t M, uint32_t mode, uint32_t k) {
  // All results have unit magnitude, so a caller can undo the twiddle by multiplying with the
  // conjugate.
  if (mode == 0) return 1.0;
  if (mode == 8) {
    // The constants repeat the ones in the mini twiddle table test below, and the two must stay in
    // step. For M = 8 and k = 0 the angle is 7 pi / 256. With 64 bands the constant is zero and
    // the mode leaves the bands unchanged.
    const double c = M == 8 ? 7.0 / 256 : M == 16 ? 3.0 / 256 : M == 32 ? 1.0 / 256 : M == 48 ? 1.0 / 768 : 0.0;
    return c == 0.0 ? 1.0 : std::polar(1.0, c * (2.0 * k + 1) * kPi);
  }
  if (M == 48) return 1.0;  // the full tables are too short for 48 bands
  // Banks of 8 and 16 bands use the beginning of the 32-band table, so their angles are those of N
  // = 32 and not of their own size.
  const double N = M == 64 ? 64 : 32;
  // The integer division gives two neighbouring bands one angle. With N = 32, bands 2 and 3 both
  // get 3 pi / 128, and the odd one of the pair takes the conjugate.
  const double theta = (2.0 * (k / 2) + 1) * kPi / (4 * N);
  const cdouble t(-std::cos(theta), std::sin(theta));
  return k % 2 == 0 ? t : std::conj(t);
}

// The fixed unit factor between a mode-0 complex band value and the closed form.
cdouble band_factor(uint32_t k) {
  // The sign flips after every second band: plus for 0 and 1, minus for 2 and 3, plus for 4 and 5.
  // The phase alternates between -135 and -45 degrees within each pair.
  const double sign = (k / 2) % 2 == 0 ? 1.0 : -1.0;
  return sign * std::polar(1.0, k % 2 == 0 ? -0.75 * kPi : -0.25 * kPi);
}

// Maps the L functions onto the names Banks calls, so one template can drive both variants.
// SVariant must offer the same members with compatible signatures.
struct LVariant {
  using Ana = zyl_qmf_analysisL_handle;
  using Syn = zyl_qmf_synthesisL_handle;
  static constexpr auto ana_query = ZYL_qmf_analysisL_query_mem;
  static constexpr auto syn_query = ZYL_qmf_synthesisL_query_mem;
  static constexpr auto ana_open = zyl_qmf_analysisL_open;
  static constexpr auto syn_open = zyl_qmf_synthesisL_open;
  static constexpr auto analyse = ZYL_Lqmf_analysisL;
  static constexpr auto analyse_complex = ZYL_CLqmf_analysisL;
  static constexpr auto synthesise = ZYL_Lqmf_synthesisL;
  static constexpr auto synthesise_complex = ZYL_Lqmf_synthesisCL;
};
struct SVariant {
  using Ana = zyl_qmf_analysisS_handle;
  using Syn = zyl_qmf_synthesisS_handle;
  static constexpr auto ana_query = ZYL_qmf_analysisS_query_mem;
  static constexpr auto syn_query = ZYL_qmf_synthesisS_query_mem;
  static constexpr auto ana_open = zyl_qmf_analysisS_open;
  static constexpr auto syn_open = zyl_qmf_synthesisS_open;
  static constexpr auto analyse = ZYL_Lqmf_analysisS;
  static constexpr auto analyse_complex = ZYL_CLqmf_analysisS;
  static constexpr auto synthesise = ZYL_Sqmf_synthesisL;
  static constexpr auto synthesise_complex = ZYL_Sqmf_synthesisCL;
};

// An analysis and a synthesis bank in their own memory, run over a whole
// signal in calls of `slots` slots.
template <class V>
class Banks {
 public:
  Banks(uint32_t M, uint32_t P, uint32_t slots, uint32_t mode, const float* ana, const float* syn)
      : M_(M), slots_(slots) {
    uint32_t state, scratch, handle;
    // The flag must be 1 for P = 5, because with 0 the query returns a state with room for P = 4
    // only.
    V::ana_query(M, P == 5 ? 1 : 0, &state, &scratch, &handle);
    // The non-zero fill stops a bank from passing merely because its memory happened to arrive
    // cleared; open has to set up its own history.
    ana_mem_.assign(state + scratch + handle, std::byte{0x77});
    // State, scratch and handle are cut from one byte vector with no alignment step between them.
    // This relies on the queried sizes including the slack the bank needs to align its own data.
    a_ = V::ana_open(M, slots, mode, P, ana, ana_mem_.data(), ana_mem_.data() + state,
                     ana_mem_.data() + state + scratch);
    // The size variables are reused, so the analysis bank must already be open before this query
    // overwrites them.
    V::syn_query(M, P == 5 ? 1 : 0, &state, &scratch, &handle);
    syn_mem_.assign(state + scratch + handle, std::byte{0x77});
    s_ = V::syn_open(M, slots, mode, P, syn, syn_mem_.data(), syn_mem_.data() + state,
                     syn_mem_.data() + state + scratch);
  }
  typename V::Ana* analysis() { return a_; }
  typename V::Syn* synthesis() { return s_; }

  std::vector<float> analyse(const std::vector<float>& x) {
    std::vector<float> X(x.size());
    // The signal length has to be a multiple of slots * M, since the last call would otherwise run
    // past both vectors. History stays in the bank, so a second analyse call continues where the
    // first one ended.
    for (std::size_t at = 0; at < x.size(); at += call()) V::analyse(a_, X.data() + at, x.data() + at);
    return X;
  }
  std::vector<zyl_cplx> analyse_complex(const std::vector<float>& x) {
    std::vector<zyl_cplx> X(x.size());
    for (std::size_t at = 0; at < x.size(); at += call()) {
      // The complex functions take one pointer per slot instead of a packed block. The list is
      // rebuilt for each call because the slots move forward through X.
      std::vector<zyl_cplx*> slots = pointers(X.data() + at);
      V::analyse_complex(a_, slots.data(), x.data() + at);
    }
    return X;
  }
  std::vector<float> synthesise(const std::vector<float>& X) {
    std::vector<float> y(X.size());
    for (std::size_t at = 0; at < X.size(); at += call()) V::synthesise(s_, y.data() + at, X.data() + at);
    return y;
  }
  // The bands are taken by value because the synthesis receives mutable slot pointers. Anything it
  // writes there lands in this copy, and the caller's bands stay usable. The function argument
  // lets a test substitute another complex synthesis.
  template <class Fn>
  std::vector<float> synthesise_complex(std::vector<zyl_cplx> X, Fn fn) {
    std::vector<float> y(X.size());
    for (std::size_t at = 0; at < X.size(); at += call()) {
      std::vector<zyl_cplx*> slots = pointers(X.data() + at);
      fn(s_, y.data() + at, slots.data());
    }
    return y;
  }
  std::vector<float> synthesise_complex(const std::vector<zyl_cplx>& X) {
    return synthesise_complex(X, V::synthesise_complex);
  }

 private:
  std::size_t call() const { return std::size_t{slots_} * M_; }
  std::vector<zyl_cplx*> pointers(zyl_cplx* first) {
    std::vector<zyl_cplx*> p(slots_);
    // With 3 slots of 32 bands the pointers lie at offsets 0, 32 and 64, so the slots are
    // contiguous and the flat result can be indexed as t * M + k.
    for (uint32_t s = 0; s < slots_; ++s) p[s] = first + std::size_t{s} * M_;
    return p;
  }
  uint32_t M_, slots_;
  std::vector<std::byte> ana_mem_, syn_mem_;
  // Both handles point into the vectors above. A copied Banks would still refer to the memory of
  // its source, so each instance is built in place and kept there.
  typename V::Ana* a_;
  typename V::Syn* s_;
};

// The error of y against x delayed by `delay`, from sample `from` on, in dB.
double error_db(const std::vector<float>& x, const std::vector<float>& y, uint32_t delay, std::size_t from) {
  double e = 0, s = 0;
  for (std::size_t n = from; n < y.size(); ++n) {
    // The start must be at least the delay, or the unsigned index would wrap. Callers pass the
    // delay for both, which also skips the output that precedes the first input sample.
    const double want = x[n - delay];
    e += (double(y[n]) - want) * (double(y[n]) - want);
    s += want * want;
  }
  // A ratio of energies, so -60 dB means the error holds at most one millionth of the signal's
  // energy. An exact match gives minus infinity and passes the less-than checks.
  return 10 * std::log10(e / s);
}

TEST(QmfBanks, AnalysisWindowsMatchTheClosedFormRowByRow) {
  // Twelve slots outlast the longest history. With P = 5, row 0 looks back nine blocks and sees
  // its first real input at slot 9. The count is also even, as the two-slot complex bank needs.
  const uint32_t kSlots = 12;
  for (uint32_t M : kBandCounts) {
    for (uint32_t P : {4u, 5u}) {
      for (uint32_t r = 0; r < 2 * P; ++r) {
        SCOPED_TRACE("M = " + std::to_string(M) + ", P = " + std::to_string(P) + ", row " + std::to_string(r));
        // The filter is linear in its window, so leaving all rows but one at zero checks each row
        // alone, and a mismatch names the row that is misplaced or has the wrong sign.
        std::vector<float> prototype(2 * P * M, 0.0f);
        const std::vector<float> row = random_floats(M, 100 + r);
        std::copy(row.begin(), row.end(), prototype.begin() + std::ptrdiff_t{r} * M);
        const std::vector<float> x = random_floats(std::size_t{kSlots} * M, 7);
        // Row r weighs block t-(2P-1)+r into A (odd rows) or B (even rows, negated for P = 4).
        std::vector<std::vector<cdouble>> want(kSlots);
        for (uint32_t t = 0; t < kSlots; ++t) {
          std::vector<double> z(2 * M, 0.0);
          // With P = 4 and t = 7, row 0 weighs block 0 and row 7 weighs block 7, the newest. A
          // negative index means input from before the start, which counts as silence and leaves z
          // at zero.
          const int64_t block = int64_t{t} - (2 * P - 1) + r;
          const double sign = P == 4 && r % 2 == 0 ? -1.0 : 1.0;
          for (uint32_t n = 0; n < M && block >= 0; ++n) {
            const double v = sign * double(row[n]) * double(x[std::size_t(block) * M + n]);
            // The samples enter in reversed order. For M = 8 and n = 0 an odd row writes z[7], the
            // end of the first half, and an even row writes z[15], the end of the second.
            z[(r % 2 == 1 ? M : 2 * M) - 1 - n] = v;
          }
          want[t] = forward_closed_form(z, M);
        }
        Banks<LVariant> real(M, P, 1, 0, prototype.data(), prototype.data());
        const std::vector<float> X = real.analyse(x);
        for (uint32_t mode : kModes) {
          // Two slots per call here against one in the real bank, so the comparison also covers
          // how history carries over between slots inside a call.
          Banks<LVariant> cplx(M, P, 2, mode, prototype.data(), prototype.data());
          const std::vector<zyl_cplx> C = cplx.analyse_complex(x);
          for (uint32_t t = 0; t < kSlots; ++t) {
            for (uint32_t k = 0; k < M; ++k) {
              const cdouble w = want[t][k];
              // The conjugate removes the mode's twiddle and band_factor removes the fixed phase.
              // What remains should be the closed form in every mode, so one expected value serves
              // all three.
              const cdouble c = cdouble(C[t * M + k].re, C[t * M + k].im) * band_factor(k) *
                                std::conj(post_twiddle(M, mode, k));
              ASSERT_NEAR(c.real(), w.real(), 2e-6) << "mode " << mode << " slot " << t << " band " << k;
              ASSERT_NEAR(c.imag(), w.imag(), 2e-6) << "mode " << mode << " slot " << t << " band " << k;
              if (mode == 0) {
                ASSERT_NEAR(X[t * M + k], w.real(), 2e-6) << "slot " << t << " band " << k;
              }
            }
          }
        }
      }
    }
  }
}

TEST(QmfBanks, EveryDesignReconstructsThroughBothPathsInEveryMode) {
  for (const Design& d : kDesigns) {
    // Both windows together delay the signal by 2 * P * M - M + 1 samples. For 64 bands and P = 5
    // that is 640 - 64 + 1 = 577.
    const uint32_t M = d.M, P = d.P, delay = 2 * P * M - M + 1;
    const uint32_t slots = 3, total = 60 * slots;
    const std::vector<float> x = random_floats(std::size_t{total} * M, M + P);
    for (uint32_t mode : kModes) {
      SCOPED_TRACE(std::string(d.name) + ", mode " + std::to_string(mode));
      Banks<LVariant> real(M, P, slots, mode, d.ana, d.syn);
      EXPECT_LT(error_db(x, real.synthesise(real.analyse(x)), delay, delay), -60.0);
      // A separate pair of banks, because the real run has already filled the histories of the
      // first pair.
      Banks<LVariant> cplx(M, P, slots, mode, d.ana, d.syn);
      EXPECT_LT(error_db(x, cplx.synthesise_complex(cplx.analyse_complex(x)), delay, delay), -60.0);
    }
  }
}

TEST(QmfBanks, ImpulsesAtEveryBlockPositionReconstruct) {
  for (const Design& d : kDesigns) {
    const uint32_t M = d.M, P = d.P, delay = 2 * P * M - M + 1;
    // The banks work in blocks of M, so their response depends on where in a block a sample falls.
    // M positions cover every case, and noise could hide a single bad one in its average.
    for (uint32_t j = 0; j < M; ++j) {
      // Each window spans 2 * P blocks, so the response to an impulse in block 0 has ended within
      // 4 * P blocks and the whole of it is inspected.
      std::vector<float> x(std::size_t{4 * P + 4} * M, 0.0f);
      x[j] = 1.0f;
      Banks<LVariant> real(M, P, 1, 0, d.ana, d.syn), cplx(M, P, 1, 0, d.ana, d.syn);
      const std::vector<float> yr = real.synthesise(real.analyse(x));
      const std::vector<float> yc = cplx.synthesise_complex(cplx.analyse_complex(x));
      double er = 0, ec = 0;
      for (std::size_t n = 0; n < x.size(); ++n) {
        const double want = n == j + delay ? 1.0 : 0.0;
        er += (double(yr[n]) - want) * (double(yr[n]) - want);
        ec += (double(yc[n]) - want) * (double(yc[n]) - want);
      }
      // The impulse has energy 1, so the summed error is already relative to the signal and needs
      // no division. The sum also includes samples before the delay, so output that comes too
      // early counts as error.
      EXPECT_LT(10 * std::log10(er), -60.0) << d.name << " position " << j;
      EXPECT_LT(10 * std::log10(ec), -60.0) << d.name << " position " << j;
    }
  }
}

TEST(QmfBanks, SVariantEqualsLBitForBit) {
  for (const Design& d : kDesigns) {
    // The S functions accept only these two band counts.
    if (d.M != 32 && d.M != 64) continue;
    for (uint32_t mode : kModes) {
      SCOPED_TRACE(std::string(d.name) + ", mode " + std::to_string(mode));
      const std::vector<float> x = random_floats(std::size_t{24} * d.M, 3);
      // The real and the complex path each get their own banks, since either path would advance
      // the history that the other depends on.
      Banks<LVariant> l(d.M, d.P, 2, mode, d.ana, d.syn), lc(d.M, d.P, 2, mode, d.ana, d.syn);
      Banks<SVariant> s(d.M, d.P, 2, mode, d.ana, d.syn), sc(d.M, d.P, 2, mode, d.ana, d.syn);
      const std::vector<float> Xl = l.analyse(x), Xs = s.analyse(x);
      EXPECT_TRUE(vek::test::bit_equal(Xl.data(), Xs.data(), Xl.size()));
      const std::vector<float> yl = l.synthesise(Xl), ys = s.synthesise(Xs);
      EXPECT_TRUE(vek::test::bit_equal(yl.data(), ys.data(), yl.size()));
      const std::vector<zyl_cplx> Cl = lc.analyse_complex(x), Cs = sc.analyse_complex(x);
      // A byte comparison is stricter than comparing values: it also tells zeros of different sign
      // apart.
      EXPECT_EQ(std::memcmp(Cl.data(), Cs.data(), Cl.size() * sizeof(zyl_cplx)), 0);
      const std::vector<float> cl = lc.synthesise_complex(Cl), cs = sc.synthesise_complex(Cs);
      EXPECT_TRUE(vek::test::bit_equal(cl.data(), cs.data(), cl.size()));
    }
  }
}

TEST(QmfBanks, Head1BitSynthesisIsExactlyHalf) {
  for (const Design& d : kDesigns) {
    const std::vector<float> x = random_floats(std::size_t{20} * d.M, 5);
    Banks<LVariant> full(d.M, d.P, 2, 1, d.ana, d.syn), half(d.M, d.P, 2, 1, d.ana, d.syn);
    const std::vector<float> a = full.synthesise_complex(full.analyse_complex(x));
    // Both banks start fresh and see the same input, so their bands agree and only the synthesis
    // function differs.
    const std::vector<float> b = half.synthesise_complex(half.analyse_complex(x), ZYL_Lqmf_synthesisCL_Head1Bit);
    // Halving a normal float changes just its exponent, so exact equality is a fair demand here.
    for (std::size_t n = 0; n < a.size(); ++n) ASSERT_EQ(b[n], 0.5f * a[n]) << d.name << " sample " << n;
  }
}

TEST(QmfBanks, DelaysAddUpToTheReconstructionDelay) {
  const Design& d = kDesigns[2];  // 64 bands, P = 5
  Banks<LVariant> l(64, 5, 1, 0, d.ana, d.syn);
  Banks<SVariant> s(64, 5, 1, 0, d.ana, d.syn);
  // The overall delay of 577 samples splits into 288 for analysis and 289 for synthesis, which
  // carries the odd sample.
  EXPECT_EQ(ZYL_qmf_analysisL_get_delay(l.analysis()), 288u);
  EXPECT_EQ(ZYL_qmf_synthesisL_get_delay(l.synthesis()), 289u);
  EXPECT_EQ(ZYL_qmf_analysisS_get_delay(s.analysis()), 288u);
  EXPECT_EQ(ZYL_qmf_synthesisS_get_delay(s.synthesis()), 289u);
  Banks<LVariant> p4(32, 4, 1, 0, kDesigns[1].ana, kDesigns[1].syn);
  EXPECT_EQ(ZYL_qmf_analysisL_get_delay(p4.analysis()) + ZYL_qmf_synthesisL_get_delay(p4.synthesis()),
            2 * 4 * 32 - 32 + 1u);
  // A filter state holds 2 * P - 1 past blocks. The flag selects P = 5 or P = 4, giving 9 * 64 =
  // 576 or 7 * 64 = 448 samples at most, and 9 * 48 = 432 or 7 * 48 = 336 for 48 bands.
  EXPECT_EQ(ZYL_qmf_analysisL_get_max_filter_state_length(1), 576u);
  EXPECT_EQ(ZYL_qmf_analysisL_get_max_filter_state_length(0), 448u);
  EXPECT_EQ(ZYL_qmf_analysisL_get_filter_state_length(1, 48), 432u);
  EXPECT_EQ(ZYL_qmf_analysisL_get_filter_state_length(0, 48), 336u);
}

TEST(QmfBanks, LoadAfterUnloadRestoresTheHistory) {
  const Design& d = kDesigns[6];  // 48 bands, P = 5
  const std::vector<float> x = random_floats(std::size_t{15} * 48, 9);
  Banks<LVariant> a(48, 5, 1, 0, d.ana, d.syn), b(48, 5, 1, 0, d.ana, d.syn);
  // Ten blocks are one more than the nine the state keeps, so the history is full and block 0 has
  // already dropped out.
  a.analyse(std::vector<float>(x.begin(), x.begin() + 10 * 48));
  std::vector<float> saved(9 * 48);
  ZYL_Lunload_CLqmf_analysisL_filter_state(a.analysis(), saved.data());
  // The newest block is the last input, at the end of the buffer.
  EXPECT_TRUE(vek::test::bit_equal(saved.data() + 8 * 48, x.data() + 9 * 48, 48));
  ZYL_load_CLqmf_analysisL_filter_stateL(b.analysis(), saved.data());
  std::vector<float> again(9 * 48);
  ZYL_Lunload_CLqmf_analysisL_filter_state(b.analysis(), again.data());
  EXPECT_EQ(saved, again);
  const std::vector<float> rest(x.begin() + 10 * 48, x.end());
  // Equal saved buffers alone would not prove that the loaded history is used. Running both banks
  // on the remaining five blocks does.
  EXPECT_EQ(a.analyse(rest), b.analyse(rest));

  // P = 4: nothing moves either way.
  Banks<LVariant> p4(64, 4, 1, 0, kDesigns[0].ana, kDesigns[0].syn);
  // Gives the bank a non-zero history, so an unload that did copy would visibly change the buffer
  // of threes.
  p4.analyse(std::vector<float>(x.begin(), x.begin() + 5 * 64));
  std::vector<float> buffer(9 * 64, 3.0f);
  const std::vector<float> ones(9 * 64, 1.0f);
  ZYL_Lunload_CLqmf_analysisL_filter_state(p4.analysis(), buffer.data());
  EXPECT_EQ(buffer, std::vector<float>(9 * 64, 3.0f));
  Banks<LVariant> fresh(64, 4, 1, 0, kDesigns[0].ana, kDesigns[0].syn);
  ZYL_load_CLqmf_analysisL_filter_stateL(fresh.analysis(), ones.data());
  const std::vector<float> probe = random_floats(64, 4);
  Banks<LVariant> untouched(64, 4, 1, 0, kDesigns[0].ana, kDesigns[0].syn);
  // If the load had taken the ones as history, they would show in this first block.
  EXPECT_EQ(fresh.analyse(probe), untouched.analyse(probe));
}

TEST(QmfBanks, CopiedStatesContinueTheSynthesis) {
  for (const Design& d : kDesigns) {
    const std::vector<float> x = random_floats(std::size_t{16} * d.M, 11);
    Banks<LVariant> one(d.M, d.P, 1, 0, d.ana, d.syn), two(d.M, d.P, 1, 0, d.ana, d.syn);
    const std::vector<float> X = one.analyse(x);
    const std::vector<float> whole = one.synthesise(X);
    const std::size_t half = X.size() / 2;
    Banks<LVariant> first(d.M, d.P, 1, 0, d.ana, d.syn);
    // The first half is synthesised on one bank and the second half on another, with only the
    // copied state between them. Joined, they must equal the uninterrupted run bit for bit.
    const std::vector<float> head = first.synthesise(std::vector<float>(X.begin(), X.begin() + half));
    ZYL_qmf_synthesisL_copy_states(two.synthesis(), first.synthesis());
    const std::vector<float> tail = two.synthesise(std::vector<float>(X.begin() + half, X.end()));
    EXPECT_TRUE(vek::test::bit_equal(whole.data(), head.data(), half)) << d.name;
    EXPECT_TRUE(vek::test::bit_equal(whole.data() + half, tail.data(), half)) << d.name;
  }
  // Banks of other sizes are left alone.
  Banks<LVariant> big(64, 5, 1, 0, kDesigns[2].ana, kDesigns[2].syn);
  Banks<LVariant> small(32, 5, 1, 0, kDesigns[3].ana, kDesigns[3].syn);
  // Leaves non-zero values in the larger bank, so that a partial copy into the smaller one would
  // alter its next output.
  big.synthesise(random_floats(64 * 4, 2));
  ZYL_qmf_synthesisL_copy_states(small.synthesis(), big.synthesis());
  const std::vector<float> probe = random_floats(32, 6);
  Banks<LVariant> fresh(32, 5, 1, 0, kDesigns[3].ana, kDesigns[3].syn);
  EXPECT_EQ(small.synthesise(probe), fresh.synthesise(probe));
}

TEST(QmfBanks, InitGivesAFreshOpensOutputs) {
  for (const Design& d : kDesigns) {
    const std::vector<float> x = random_floats(std::size_t{12} * d.M, 13);
    Banks<LVariant> used(d.M, d.P, 2, 1, d.ana, d.syn), fresh(d.M, d.P, 2, 1, d.ana, d.syn);
    // The real and the complex path both run before the reset, so init has to clear whatever
    // either of them leaves behind.
    used.synthesise(used.analyse(x));
    used.synthesise_complex(used.analyse_complex(x));
    ZYL_qmf_analysisL_init(used.analysis());
    ZYL_qmf_synthesisL_init(used.synthesis());
    EXPECT_EQ(used.synthesise(used.analyse(x)), fresh.synthesise(fresh.analyse(x))) << d.name;
  }
  Banks<SVariant> used(32, 4, 1, 0, kDesigns[1].ana, kDesigns[1].syn);
  Banks<SVariant> fresh(32, 4, 1, 0, kDesigns[1].ana, kDesigns[1].syn);
  const std::vector<float> x = random_floats(32 * 10, 14);
  used.synthesise(used.analyse(x));
  ZYL_qmf_analysisS_init(used.analysis());
  ZYL_qmf_synthesisS_init(used.synthesis());
  EXPECT_EQ(used.synthesise(used.analyse(x)), fresh.synthesise(fresh.analyse(x)));
}

TEST(QmfBanks, SlotIncrementSpacesTheRealBands) {
  const Design& d = kDesigns[3];  // 32 bands, P = 5
  const std::vector<float> x = random_floats(32 * 6, 15);
  Banks<LVariant> packed(32, 5, 3, 0, d.ana, d.syn), spaced(32, 5, 3, 0, d.ana, d.syn);
  const std::vector<float> X = packed.analyse(x);
  // The increment is set on both banks after open and must match the layout of the shared buffer:
  // slot s starts at 40 * s, with 32 bands followed by 8 unused entries.
  ZYL_qmf_analysisL_set_slot_increment(spaced.analysis(), 40);
  ZYL_qmf_synthesisL_set_slot_increment(spaced.synthesis(), 40);
  std::vector<float> wide(3 * 40, -7.0f), y(3 * 32);
  ZYL_Lqmf_analysisL(spaced.analysis(), wide.data(), x.data());
  for (uint32_t s = 0; s < 3; ++s) {
    EXPECT_TRUE(vek::test::bit_equal(wide.data() + 40 * s, X.data() + 32 * s, 32));
    if (s < 2) {
      // The fill value must survive in the gap between slots. Only the first gap entry is checked,
      // which is where a write running past the 32 bands would land first.
      EXPECT_EQ(wide[40 * s + 32], -7.0f);
    }
  }
  ZYL_Lqmf_synthesisL(spaced.synthesis(), y.data(), wide.data());
  // The packed analysis covered six slots, but the spaced banks process three, so only the first
  // 96 bands are synthesised.
  const std::vector<float> want = packed.synthesise(std::vector<float>(X.begin(), X.begin() + 96));
  EXPECT_EQ(y, want);
}

TEST(QmfBanks, NonFiniteInputLeavesTheBanksWithinTheWindow) {
  const Design& d = kDesigns[2];
  std::vector<float> x = random_floats(64 * 40, 16);
  // Sample 5 lies in block 0 and sample 70 in block 1.
  x[5] = NAN;
  x[70] = INFINITY;
  Banks<LVariant> b(64, 5, 1, 0, d.ana, d.syn);
  const std::vector<float> y = b.synthesise(b.analyse(x));
  // With P = 5 each window reaches nine blocks back, so a bad sample in block 1 can affect output
  // up to block 1 + 9 + 9 = 19. From block 20 on the output must be finite, which a bank with
  // recursive feedback would not achieve.
  for (std::size_t n = 64 * 20; n < y.size(); ++n) ASSERT_TRUE(std::isfinite(y[n])) << n;
}

// ---------------------------------------------------------------- memory

TEST(QmfMemory, QueriesGiveTheDocumentedSizes) {
  uint32_t state, scratch, handle;
  ZYL_qmf_analysisL_query_mem(64, 0, &state, &scratch, &handle);
  // The analysis state takes 4 * M + 8 bytes for each of its 2 * P - 1 blocks, plus 31 spare
  // bytes: 264 * 7 + 31 = 1879.
  EXPECT_EQ(state, 1879u);
  EXPECT_EQ(scratch, 1055u);
  EXPECT_EQ(handle, 127u);
  ZYL_qmf_analysisL_query_mem(48, 2, &state, &scratch, &handle);
  // Flag value 2 also reserves nine blocks, just as 1 does. The synthesis sizes below lack the
  // extra 8 bytes per block.
  EXPECT_EQ(state, (4 * 48 + 8) * 9 + 31u);
  ZYL_qmf_synthesisL_query_mem(64, 1, &state, &scratch, &handle);
  EXPECT_EQ(state, 4 * 64 * 9 + 31u);
  EXPECT_EQ(handle, 127u);
  ZYL_qmf_analysisS_query_mem(32, 0, &state, &scratch, &handle);
  // The block size of 896 is a multiple of 32, so the bitwise or adds exactly 31 to it. The total
  // is 927 + 56 = 983.
  EXPECT_EQ(state, (4 * 32 * 7 | 31u) + 8 * 7);
  EXPECT_EQ(scratch, 543u);
  EXPECT_EQ(handle, 119u);
  ZYL_qmf_synthesisS_query_mem(64, 3, &state, &scratch, &handle);
  EXPECT_EQ(state, 4 * 64 * 9 | 31u);
  EXPECT_EQ(scratch, 1055u);

  using Query = void (*)(uint32_t, uint32_t, uint32_t*, uint32_t*, uint32_t*);
  const struct {
    Query query;
    uint32_t M;
  } refused[] = {{ZYL_qmf_analysisL_query_mem, 40},  {ZYL_qmf_analysisL_query_mem, 128},
                 {ZYL_qmf_synthesisL_query_mem, 0},  {ZYL_qmf_synthesisL_query_mem, 96},
                 {ZYL_qmf_analysisS_query_mem, 16},  {ZYL_qmf_synthesisS_query_mem, 48},
                 {ZYL_qmf_analysisS_query_mem, 128}};
  for (const auto& r : refused) {
    // Non-zero starting values make sure a refused query really writes zeros instead of leaving
    // its outputs alone.
    state = scratch = handle = 5;
    r.query(r.M, 1, &state, &scratch, &handle);
    EXPECT_EQ(state + scratch + handle, 0u) << r.M;
  }
}

TEST(QmfMemory, OpenRefusesUnsupportedBandsAndOverlapsWritingNothing) {
  GuardedBytes state(4096, 0), scratch(2048, 0), handle(128, 0);
  const float* proto = kDesigns[2].ana;
  const struct {
    uint32_t M, P;
    bool s;
  } refused[] = {{40, 5, false}, {128, 5, false}, {64, 3, false}, {64, 6, false}, {16, 5, true}, {32, 0, true}};
  for (const auto& r : refused) {
    if (r.s) {
      EXPECT_EQ(zyl_qmf_analysisS_open(r.M, 1, 0, r.P, proto, state.data(), scratch.data(), handle.data()), nullptr);
      EXPECT_EQ(zyl_qmf_synthesisS_open(r.M, 1, 0, r.P, proto, state.data(), scratch.data(), handle.data()), nullptr);
    } else {
      EXPECT_EQ(zyl_qmf_analysisL_open(r.M, 1, 0, r.P, proto, state.data(), scratch.data(), handle.data()), nullptr);
      EXPECT_EQ(zyl_qmf_synthesisL_open(r.M, 1, 0, r.P, proto, state.data(), scratch.data(), handle.data()), nullptr);
    }
  }
  // Nothing was written: the blocks still hold their fill, checked against fresh ones.
  GuardedBytes fresh_state(4096, 0), fresh_scratch(2048, 0), fresh_handle(128, 0);
  // The comparison relies on GuardedBytes filling equal-sized blocks identically, so a fresh block
  // shows what an untouched one looks like.
  EXPECT_EQ(std::memcmp(state.data(), fresh_state.data(), 4096), 0);
  EXPECT_EQ(std::memcmp(scratch.data(), fresh_scratch.data(), 2048), 0);
  EXPECT_EQ(std::memcmp(handle.data(), fresh_handle.data(), 128), 0);
  EXPECT_TRUE(state.intact() && scratch.intact() && handle.intact());
}

TEST(QmfMemory, BanksStayInsideTheQueriedSizesAtEveryOffset) {
  for (const Design& d : kDesigns) {
    const uint32_t M = d.M, flags = d.P == 5 ? 1 : 0;
    const std::vector<float> x = random_floats(2 * M, 1);
    // Offsets 0 to 31 try every position relative to a 32-byte boundary. The 31 spare bytes in the
    // queried sizes have to absorb the worst case.
    for (uint32_t offset = 0; offset < 32; ++offset) {
      SCOPED_TRACE(std::string(d.name) + ", offset " + std::to_string(offset));
      uint32_t st, sc, hd;
      ZYL_qmf_analysisL_query_mem(M, flags, &st, &sc, &hd);
      GuardedBytes as(st, offset), ac(sc, offset), ah(hd, offset);
      auto* a = zyl_qmf_analysisL_open(M, 2, 1, d.P, d.ana, as.data(), ac.data(), ah.data());
      std::vector<float> X(2 * M);
      std::vector<zyl_cplx> C(2 * M);
      zyl_cplx* slots[2] = {C.data(), C.data() + M};
      // The real and the complex analysis run on one bank, so both code paths touch the same state
      // and scratch before the guards are checked.
      ZYL_Lqmf_analysisL(a, X.data(), x.data());
      ZYL_CLqmf_analysisL(a, slots, x.data());
      ZYL_qmf_synthesisL_query_mem(M, flags, &st, &sc, &hd);
      GuardedBytes ss(st, offset), sc2(sc, offset), sh(hd, offset);
      auto* s = zyl_qmf_synthesisL_open(M, 2, 1, d.P, d.syn, ss.data(), sc2.data(), sh.data());
      std::vector<float> y(2 * M);
      ZYL_Lqmf_synthesisL(s, y.data(), X.data());
      ZYL_Lqmf_synthesisCL(s, y.data(), slots);
      EXPECT_TRUE(as.intact() && ac.intact() && ah.intact());
      EXPECT_TRUE(ss.intact() && sc2.intact() && sh.intact());
      if (M != 32 && M != 64) continue;
      ZYL_qmf_analysisS_query_mem(M, flags, &st, &sc, &hd);
      GuardedBytes bs(st, offset), bc(sc, offset), bh(hd, offset);
      // The S banks use mode 8 where the L banks used mode 1, which brings the other twiddle path
      // under the guards as well.
      auto* b = zyl_qmf_analysisS_open(M, 2, 8, d.P, d.ana, bs.data(), bc.data(), bh.data());
      ZYL_CLqmf_analysisS(b, slots, x.data());
      ZYL_Lqmf_analysisS(b, X.data(), x.data());
      ZYL_qmf_synthesisS_query_mem(M, flags, &st, &sc, &hd);
      GuardedBytes ts(st, offset), tc(sc, offset), th(hd, offset);
      auto* t = zyl_qmf_synthesisS_open(M, 2, 8, d.P, d.syn, ts.data(), tc.data(), th.data());
      ZYL_Sqmf_synthesisCL(t, y.data(), slots);
      ZYL_Sqmf_synthesisL(t, y.data(), X.data());
      EXPECT_TRUE(bs.intact() && bc.intact() && bh.intact());
      EXPECT_TRUE(ts.intact() && tc.intact() && th.intact());
    }
  }
}

TEST(QmfMemory, ReconfigStaysWithinWhatOpenLaidOut) {
  const Design& big = kDesigns[2];    // 64 bands, P = 5
  const Design& small = kDesigns[1];  // 32 bands, P = 4
  uint32_t st, sc, hd;
  ZYL_qmf_analysisL_query_mem(64, 0, &st, &sc, &hd);  // room for P = 4 only
  // Three different misalignments, so the later reconfiguration cannot depend on the blocks
  // sharing one alignment.
  GuardedBytes as(st, 3), ac(sc, 5), ah(hd, 1);
  auto* a = zyl_qmf_analysisL_open(64, 1, 0, 4, kDesigns[0].ana, as.data(), ac.data(), ah.data());
  ASSERT_NE(a, nullptr);
  // A snapshot of the handle, taken to show that the three refused calls change none of its bytes.
  const zyl_qmf_analysisL_handle before = *a;
  // The band count alone would fit, but P = 5 needs nine history blocks and this memory was laid
  // out for seven.
  EXPECT_EQ(zyl_qmf_analysisL_reconfig(a, 64, 1, 0, 5, big.ana), nullptr);  // P above open's
  EXPECT_EQ(zyl_qmf_analysisL_reconfig(a, 40, 1, 0, 4, small.ana), nullptr);
  EXPECT_EQ(zyl_qmf_analysisL_reconfig(a, 32, 1, 0, 3, small.ana), nullptr);
  EXPECT_EQ(std::memcmp(&before, a, sizeof before), 0);

  // A smaller bank in the same memory runs as a fresh one.
  ASSERT_EQ(zyl_qmf_analysisL_reconfig(a, 32, 2, 8, 4, small.ana), a);
  Banks<LVariant> fresh(32, 4, 2, 8, small.ana, small.syn);
  const std::vector<float> x = random_floats(32 * 8, 17);
  std::vector<zyl_cplx> got(32 * 8);
  for (uint32_t s = 0; s < 8; s += 2) {
    zyl_cplx* slots[2] = {got.data() + 32 * s, got.data() + 32 * (s + 1)};
    ZYL_CLqmf_analysisL(a, slots, x.data() + 32 * s);
  }
  const std::vector<zyl_cplx> want = fresh.analyse_complex(x);
  EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(zyl_cplx)), 0);
  EXPECT_TRUE(as.intact() && ac.intact() && ah.intact());
}

// ---------------------------------------------------------------- tables

TEST(QmfTables, PrototypesAreOneSymmetricWindowPerDesign) {
  for (const Design& d : kDesigns) {
    SCOPED_TRACE(d.name);
    const uint32_t M = d.M, P = d.P, L = 2 * P * M;
    auto sign = [&](uint32_t r) {
      // Gives the sign pattern of the stored rows. For P = 5 the rows run + + - - + +, and for P =
      // 4 they run + - - + + - - +.
      const uint32_t half = P == 5 ? r / 2 : (r + 1) / 2;
      return half % 2 == 0 ? 1.0f : -1.0f;
    };
    // One entry longer than the window, because the analysis check below reads g[t + 1]. The last
    // entry stays zero, which matches g[0] under the symmetry.
    std::vector<float> g(L + 1, 0.0f);
    // Multiplying by plus or minus one is exact, so this recovers the unsigned window without
    // rounding and the checks below can demand equality.
    for (uint32_t t = 0; t < L; ++t) g[t] = d.syn[t] * sign(t / M);
    EXPECT_EQ(g[0], 0.0f);
    for (uint32_t t = 1; t < L; ++t) ASSERT_EQ(g[t], g[L - t]) << t;
    // The analysis window is the same window one sample ahead, but its sign follows the row of t.
    // At t = M - 1 it holds g[M] with the sign of row 0.
    for (uint32_t t = 0; t < L; ++t) ASSERT_EQ(d.ana[t], g[t + 1] * sign(t / M)) << t;
    // The plain table stores the first half, the centre at P * M and 2 * P - 1 entries beyond it.
    // For 64 bands and P = 5 that makes 330 values.
    for (uint32_t t = 0; t < P * M + 2 * P; ++t) ASSERT_EQ(d.plain[t], g[t]) << t;
  }
}

TEST(QmfTables, CosineTablesHoldTheirAngles) {
  auto check = [](const float* table, uint32_t count, double scale, auto first, auto second) {
    for (uint32_t k = 0; k < count; ++k) {
      // The tables interleave groups of four: four values of the first function, then four of the
      // second. Entry k = 5 has its values at indices 9 and 13.
      const float* group = table + 8 * (k / 4) + k % 4;
      ASSERT_NEAR(group[0], scale * first(k), 1e-7 * scale) << k;
      ASSERT_NEAR(group[4], scale * second(k), 1e-7 * scale) << k;
    }
  };
  const struct {
    uint32_t N;
    const float *full, *scl;
  } full[] = {{8, zyl_cos_8_full, zyl_cos_8_full_scl},     {16, zyl_cos_16_full, zyl_cos_16_full_scl},
              {32, zyl_cos_32_full, zyl_cos_32_full_scl},  {48, zyl_cos_48_full, zyl_cos_48_full_scl},
              {64, zyl_cos_64_full, zyl_cos_64_full_scl}};
  for (const auto& f : full) {
    auto s = [&](uint32_t k) { return std::sin(k * kPi / (2 * f.N)); };
    auto c = [&](uint32_t k) { return std::cos(k * kPi / (2 * f.N)); };
    check(f.full, f.N, 0.5, s, c);
    // The scaled tables are the full ones divided by N, so the tolerance shrinks with them and
    // keeps the same relative precision.
    check(f.scl, f.N, 0.5 / f.N, s, c);
  }
  for (const auto& [N, table] : {std::pair{32u, zyl_cos_32_full_twiddle}, std::pair{64u, zyl_cos_64_full_twiddle}}) {
    // These hold N / 2 angles, one for each pair of bands, with the sine first and the negated
    // cosine second. They are the imaginary and real parts that post_twiddle uses in mode 1.
    check(table, N / 2, 1.0, [&](uint32_t k) { return std::sin((2 * k + 1) * kPi / (4 * N)); },
          [&](uint32_t k) { return -std::cos((2 * k + 1) * kPi / (4 * N)); });
  }
  const struct {
    uint32_t N;
    double c;
    const float* table;
  } mini[] = {{8, 7.0 / 256, zyl_cos_8_ast_mini_twiddle},
              {16, 3.0 / 256, zyl_cos_16_ast_mini_twiddle},
              {32, 1.0 / 256, zyl_cos_32_ast_mini_twiddle},
              {48, 1.0 / 768, zyl_cos_48_ast_mini_twiddle}};
  for (const auto& m : mini) {
    check(m.table, m.N, 1.0, [&](uint32_t k) { return std::sin(m.c * (2 * k + 1) * kPi); },
          [&](uint32_t k) { return std::cos(m.c * (2 * k + 1) * kPi); });
  }
}

TEST(QmfTables, PrototypesAttenuateDistantBands) {
  // Stopband beyond 3 pi/M, relative to the response at DC.
  for (const Design& d : kDesigns) {
    const uint32_t L = 2 * d.P * d.M;
    double dc = 0;
    std::vector<double> g(L);
    // Rebuilds the whole window from its stored half and sums it in the same step. The index never
    // passes P * M. At frequency zero all phases are 1, so the plain sum is the response there.
    for (uint32_t t = 0; t < L; ++t) dc += g[t] = d.plain[std::min(t, L - t)];  // symmetric about PM
    double worst = 0;
    // Bands are pi / M wide, so this step samples each of them 16 times, fine enough to come close
    // to the peaks of the side lobes.
    for (double w = 3 * kPi / d.M; w <= kPi; w += kPi / (16.0 * d.M)) {
      cdouble h = 0;
      for (uint32_t t = 0; t < L; ++t) h += g[t] * std::polar(1.0, -w * t);
      worst = std::max(worst, std::abs(h));
    }
    // These are amplitudes, hence the factor 20. The longer window with P = 5 is held to a
    // stricter limit than the one with P = 4.
    EXPECT_LT(20 * std::log10(worst / dc), d.P == 5 ? -75.0 : -58.0) << d.name;
  }
}

}  // namespace
