/*
 * Computes analysis, which turns blocks of M samples into M complex band values, and synthesis,
 * which turns such values back into samples. RefTables first unpacks the grouped tables, and each
 * bank keeps a reference to it, so the tables must outlive the banks. Both directions weight by
 * ten prototype components, multiply by w and run one DFT, pairing bins k and M - 1 - k. Each bank
 * carries nine blocks of state, so blocks must arrive in stream order and separate streams need
 * separate banks.
 */
#include "mfb_reference.h"

#include "reference_dft.h"

namespace vek::test {
namespace {

const double kSign[10] = {1, 1, -1, -1, 1, 1, -1, -1, 1, 1};
const cdouble kI(0.0, 1.0);

}  // namespace

RefTables::RefTables(const float* prototype, const float* twiddles, uint32_t bands)
    : M(bands), proto(10u * bands), w(bands) {
  for (uint32_t n = 0; n < M; ++n) {
    // Four bands share a group of 40 floats, four lanes per component: n = 5, m = 2 reads 40 + 8 +
    // 1 = 49.
    for (uint32_t m = 0; m < 10; ++m) proto[m * M + n] = prototype[40 * (n / 4) + 4 * m + n % 4];
    w[n] = cdouble(twiddles[8 * (n / 4) + n % 4], twiddles[8 * (n / 4) + 4 + n % 4]);
  }
}

RefAnalysisBank::RefAnalysisBank(RefAnalysis flavour, const RefTables& tables, const float* post_twiddles)
    : flavour_(flavour), t_(tables), q_(post_twiddles), history_(9, std::vector<double>(tables.M, 0.0)) {}

std::vector<cdouble> RefAnalysisBank::process(const float* x) {
  const uint32_t M = t_.M;
  std::vector<double> u(M);
  for (uint32_t n = 0; n < M; ++n) u[n] = 0.5 * double{flavour_ == RefAnalysis::current ? x[n] : x[M - 1 - n]};
  std::vector<cdouble> y(M);
  for (uint32_t n = 0; n < M; ++n) {
    double A = 0.0, B = 0.0;
    for (uint32_t m = 0; m < 10; ++m) {
      // The slot at counter_ % 9 holds the oldest block, so m = 0 is nine blocks back, m = 8 the
      // previous block and m = 9 the current one.
      const double h = m < 9 ? history_[(counter_ + m) % 9][n] : u[n];
      (m % 2 == 0 ? A : B) += kSign[m] * t_.p(m, n) * h;
    }
    y[n] = t_.w[n] * (flavour_ == RefAnalysis::current ? cdouble(B, A) : cdouble(A, B));
  }
  // Stored only after the sums, because this overwrites the oldest block, which m = 0 has just
  // read.
  history_[counter_ % 9] = u;
  ++counter_;
  const std::vector<cdouble> Y = reference_dft(y, -1, 1.0 / M);
  std::vector<cdouble> X(M);
  for (uint32_t k = 0; k < M / 2; ++k) {
    switch (flavour_) {
      case RefAnalysis::current:
        X[2 * k] = Y[k];
        X[2 * k + 1] = std::conj(Y[M - 1 - k]);
        break;
      case RefAnalysis::legacy:
        X[2 * k] = -kI * std::conj(Y[k]);
        X[2 * k + 1] = kI * Y[M - 1 - k];
        break;
      case RefAnalysis::legacy_twiddle:
        // Only this flavour reads q_, 2 * M floats in all, so the null default does not serve it.
        // Factors of -1 would give the legacy result.
        X[2 * k] = kI * cdouble(q_[4 * k], q_[4 * k + 1]) * std::conj(Y[k]);
        X[2 * k + 1] = -kI * cdouble(q_[4 * k + 2], q_[4 * k + 3]) * Y[M - 1 - k];
        break;
    }
  }
  return X;
}

RefSynthesisBank::RefSynthesisBank(RefSynthesis flavour, const RefTables& tables)
    : flavour_(flavour), t_(tables), s_(9, std::vector<double>(tables.M, 0.0)) {}

std::vector<double> RefSynthesisBank::process(const std::vector<cdouble>& X) {
  const uint32_t M = t_.M;
  const bool legacy = flavour_ == RefSynthesis::legacy;
  std::vector<cdouble> z(M);
  for (uint32_t k = 0; k < M / 2; ++k) {
    // Either branch gives conj(Y) when X comes from the analysis of the same family: for legacy,
    // kI * (-kI * conj(Y[k])) = conj(Y[k]).
    z[k] = legacy ? kI * X[2 * k] : std::conj(X[2 * k]);
    z[M - 1 - k] = legacy ? kI * std::conj(X[2 * k + 1]) : X[2 * k + 1];
  }
  const std::vector<cdouble> Z = reference_dft(z, -1, 1.0);
  cdouble rho = 1.0;
  if (flavour_ == RefSynthesis::even_1) rho = kI;
  if (flavour_ == RefSynthesis::even_2) rho = -1.0;
  if (flavour_ == RefSynthesis::even_3) rho = -kI;
  const bool even = flavour_ != RefSynthesis::symmetric && !legacy;

  std::vector<double> out(M);
  auto& S = s_;
  for (uint32_t n = 0; n < M; ++n) {
    const cdouble v = rho * t_.w[n] * Z[n];
    const double c = v.real(), d = v.imag();
    double q[10];
    for (uint32_t m = 0; m < 10; ++m) q[m] = t_.p(m, even ? M - 1 - n : n);
    double o[9];
    for (uint32_t i = 0; i < 9; ++i) o[i] = S[i][n];
    if (even) {
      // S holds partial sums, each moving one place down per block. Here component 9 is heard at
      // once and component 0, entering at S[8], nine blocks later; the other branches run the
      // opposite way. The 2 cancels the 0.5 of the analysis.
      out[n] = 2 * (o[0] + q[9] * c);
      S[0][n] = o[1] + q[8] * d;
      S[1][n] = o[2] - q[7] * c;
      S[2][n] = o[3] - q[6] * d;
      S[3][n] = o[4] + q[5] * c;
      S[4][n] = o[5] + q[4] * d;
      S[5][n] = o[6] - q[3] * c;
      S[6][n] = o[7] - q[2] * d;
      S[7][n] = o[8] + q[1] * c;
      S[8][n] = q[0] * d;
    } else if (!legacy) {
      out[n] = 2 * (o[0] - q[0] * d);
      S[0][n] = o[1] + q[1] * c;
      S[1][n] = o[2] + q[2] * d;
      S[2][n] = o[3] - q[3] * c;
      S[3][n] = o[4] - q[4] * d;
      S[4][n] = o[5] + q[5] * c;
      S[5][n] = o[6] + q[6] * d;
      S[6][n] = o[7] - q[7] * c;
      S[7][n] = o[8] - q[8] * d;
      S[8][n] = q[9] * c;
    } else {
      // Only the output is reversed, matching the reversed input of the legacy analysis; S stays
      // in n order.
      out[M - 1 - n] = 2 * (o[0] + q[0] * c);
      S[0][n] = o[1] - q[1] * d;
      S[1][n] = o[2] - q[2] * c;
      S[2][n] = o[3] + q[3] * d;
      S[3][n] = o[4] + q[4] * c;
      S[4][n] = o[5] - q[5] * d;
      S[5][n] = o[6] - q[6] * c;
      S[6][n] = o[7] + q[7] * d;
      S[7][n] = o[8] + q[8] * c;
      S[8][n] = -q[9] * d;
    }
  }
  return out;
}

}  // namespace vek::test
