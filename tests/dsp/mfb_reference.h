// Direct double-precision evaluation of the d10ad bank's formulas, one block at
// a time, written from the formulas and independent of the float code: plain
// loops over the ten components, std::complex arithmetic and the reference DFT.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

namespace vek::test {

using cdouble = std::complex<double>;

enum class RefAnalysis { current, legacy, legacy_twiddle };
// legacy_extra_latency has no formula of its own: it is the legacy synthesis
// one sample later.
enum class RefSynthesis { even_0, even_1, even_2, even_3, symmetric, legacy };

// p_m[n] and w[n] read from the grouped float tables.
struct RefTables {
  RefTables(const float* prototype, const float* twiddles, uint32_t bands);
  double p(uint32_t m, uint32_t n) const { return proto[m * M + n]; }
  uint32_t M;
  std::vector<double> proto;  // [m * M + n]
  std::vector<cdouble> w;
};

class RefAnalysisBank {
 public:
  RefAnalysisBank(RefAnalysis flavour, const RefTables& tables, const float* post_twiddles = nullptr);
  // M samples in, M band values out.
  std::vector<cdouble> process(const float* x);

 private:
  RefAnalysis flavour_;
  const RefTables& t_;
  const float* q_;
  std::vector<std::vector<double>> history_;  // 9 blocks
  uint64_t counter_ = 0;
};

class RefSynthesisBank {
 public:
  RefSynthesisBank(RefSynthesis flavour, const RefTables& tables);
  // M band values in, M samples out.
  std::vector<double> process(const std::vector<cdouble>& X);

 private:
  RefSynthesis flavour_;
  const RefTables& t_;
  std::vector<std::vector<double>> s_;  // S_0 .. S_8
};

}  // namespace vek::test
