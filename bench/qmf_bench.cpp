// The QMF banks beside a direct evaluation of the same banks that uses plain
// loops for the windows and FFTW's single-precision plans for the transforms
// (REDFT01 and REDFT10 for the real modulations, a complex DFT for the complex
// ones). One iteration is 256 samples of one channel: one analysis call and
// one synthesis call of 4 slots at 64 bands or 8 slots at 32 bands, P = 5.
// The table at the end gives the time ratio (below 1.0: ours is faster), the
// multiple of real time at 48 kHz and the largest difference between the two.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "time_keeping_reporter.h"
#include "vek/zyl_qmf.h"

namespace {

// Both band counts divide this, so Case::slots() is exact: 256 / 64 = 4 and 256 / 32 = 8. The band
// stores of both classes hold this many values, slots times M.
constexpr uint32_t kSamples = 256;
// Each window has 2 * kP = 10 rows of M coefficients, and the direct form keeps the 2 * kP - 1 = 9
// blocks before the newest. The filter tables in kCases must have the same length.
constexpr uint32_t kP = 5;
constexpr double kRate = 48000.0;

// The real and the complex case of one M share both windows. tag() gives the part of the benchmark
// name, such as /real/M64, on which registration and the final table must agree.
struct Case {
  uint32_t M;
  bool complex;
  const float* ana;
  const float* syn;
  std::string tag() const { return std::string(complex ? "/complex" : "/real") + "/M" + std::to_string(M); }
  uint32_t slots() const { return kSamples / M; }
};
const Case kCases[] = {
    {64, false, zyl_qmf_filter_coeff_P5_vec_ana, zyl_qmf_filter_coeff_P5_vec_syn},
    {32, false, zyl_qmf_filter_coeff_P5_32_vec_ana, zyl_qmf_filter_coeff_P5_32_vec_syn},
    {64, true, zyl_qmf_filter_coeff_P5_vec_ana, zyl_qmf_filter_coeff_P5_vec_syn},
    {32, true, zyl_qmf_filter_coeff_P5_32_vec_ana, zyl_qmf_filter_coeff_P5_32_vec_syn},
};

std::vector<float> random_block(uint32_t count, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(count);
  for (auto& x : v) x = dist(gen);
  return v;
}

// Our banks, one channel.
class Ours {
 public:
  // Each side gets one allocation cut in three: state, scratch, then the handle. Query, resize and
  // open must keep this order, and the vectors must not be resized afterwards, because the banks
  // are opened on their addresses.
  explicit Ours(const Case& c) : c_(c), bands_(kSamples), cbands_(kSamples), slots_(c.slots()) {
    uint32_t state, scratch, handle;
    ZYL_qmf_analysisL_query_mem(c.M, 1, &state, &scratch, &handle);
    ana_mem_.resize(state + scratch + handle);
    ana_ = zyl_qmf_analysisL_open(c.M, c.slots(), 0, kP, c.ana, ana_mem_.data(), ana_mem_.data() + state,
                                  ana_mem_.data() + state + scratch);
    ZYL_qmf_synthesisL_query_mem(c.M, 1, &state, &scratch, &handle);
    syn_mem_.resize(state + scratch + handle);
    syn_ = zyl_qmf_synthesisL_open(c.M, c.slots(), 0, kP, c.syn, syn_mem_.data(), syn_mem_.data() + state,
                                   syn_mem_.data() + state + scratch);
    // The complex calls take one pointer per slot instead of a flat array; at M = 32, slot 3
    // starts at value 96 of cbands_.
    for (uint32_t s = 0; s < slots_.size(); ++s) slots_[s] = cbands_.data() + s * c.M;
  }
  void block(const float* in, float* out) {
    if (c_.complex) {
      ZYL_CLqmf_analysisL(ana_, slots_.data(), in);
      ZYL_Lqmf_synthesisCL(syn_, out, slots_.data());
    } else {
      ZYL_Lqmf_analysisL(ana_, bands_.data(), in);
      ZYL_Lqmf_synthesisL(syn_, out, bands_.data());
    }
  }

 private:
  Case c_;
  std::vector<uint8_t> ana_mem_, syn_mem_;
  zyl_qmf_analysisL_handle* ana_;
  zyl_qmf_synthesisL_handle* syn_;
  std::vector<float> bands_;
  std::vector<zyl_cplx> cbands_;
  std::vector<zyl_cplx*> slots_;
};

// The same banks evaluated directly.
class Direct {
 public:
  using cf = std::complex<float>;
  explicit Direct(const Case& c)
      : c_(c),
        M_(c.M),
        history_((2 * kP - 1) * c.M, 0.0f),
        state_((2 * kP - 1) * c.M, 0.0f),
        bands_(kSamples),
        cbands_(kSamples),
        pre_(c.M),
        post_(c.M),
        a_(c.M),
        b_(c.M),
        z_(2 * c.M) {
    // FFTW's transforms are unnormalised, so pre_ carries the 1 / (2M) of the complex analysis as
    // well as the rotation. At M = 64 each factor has magnitude 1/128, and n = 32 turns by -pi/4.
    // post_ only rotates and negates.
    for (uint32_t n = 0; n < M_; ++n) {
      const double a = 3.14159265358979323846 * n / (2.0 * M_);
      pre_[n] = std::polar(0.5f / static_cast<float>(M_), static_cast<float>(-a));
      post_[n] = std::polar(-1.0f, static_cast<float>(-a));
    }
    r_in_ = fftwf_alloc_real(M_);
    r_out_ = fftwf_alloc_real(M_);
    c_in_ = fftwf_alloc_complex(M_);
    c_out_ = fftwf_alloc_complex(M_);
    // FFTW_MEASURE overwrites the arrays while planning, so the plans are made before any data is
    // loaded. They stay bound to these arrays, which is why each transform first copies its input
    // there.
    dct3_ = fftwf_plan_r2r_1d(static_cast<int>(M_), r_in_, r_out_, FFTW_REDFT01, FFTW_MEASURE);
    dct2_ = fftwf_plan_r2r_1d(static_cast<int>(M_), r_in_, r_out_, FFTW_REDFT10, FFTW_MEASURE);
    dft_ = fftwf_plan_dft_1d(static_cast<int>(M_), c_in_, c_out_, FFTW_FORWARD, FFTW_MEASURE);
  }
  ~Direct() {
    fftwf_destroy_plan(dct3_);
    fftwf_destroy_plan(dct2_);
    fftwf_destroy_plan(dft_);
    fftwf_free(r_in_);
    fftwf_free(r_out_);
    fftwf_free(c_in_);
    fftwf_free(c_out_);
  }

  // Both halves use z_ as working space. Nothing in it has to survive a call, since the bands
  // travel in bands_ or cbands_.
  void block(const float* in, float* out) {
    const uint32_t slots = c_.slots();
    for (uint32_t s = 0; s < slots; ++s) analyse(in + s * M_, s);
    for (uint32_t s = 0; s < slots; ++s) synthesise(s, out + s * M_);
  }

 private:
  cf* dft_in() { return reinterpret_cast<cf*>(c_in_); }
  cf* dft_out() { return reinterpret_cast<cf*>(c_out_); }

  // The window sums; row r weighs the block t-(2P-1)+r, the history a ring.
  void window(const float* x, std::vector<float>& A, std::vector<float>& B) {
    // Row 0 weighs the oldest block of the ring and the last row weighs x itself. Odd rows add
    // into A and even rows into B, so the new block, row 9, lands in A.
    for (uint32_t n = 0; n < M_; ++n) {
      float a = 0.0f, b = 0.0f;
      for (uint32_t r = 0; r < 2 * kP; ++r) {
        const float v = r == 2 * kP - 1 ? x[n] : history_[((oldest_ + r) % (2 * kP - 1)) * M_ + n];
        (r % 2 ? a : b) += c_.ana[r * M_ + n] * v;
      }
      A[n] = a, B[n] = b;
    }
    // This must follow the sums, as it overwrites the block that row 0 has just read. After the
    // first call oldest_ is 1, and row 8 then reads (1 + 8) % 9 = 0, the block stored here.
    for (uint32_t n = 0; n < M_; ++n) history_[oldest_ * M_ + n] = x[n];
    oldest_ = (oldest_ + 1) % (2 * kP - 1);
  }

  void analyse(const float* x, uint32_t slot) {
    std::vector<float>& A = a_, &B = b_, &z = z_;
    window(x, A, B);
    if (c_.complex) {
      for (uint32_t i = 0; i < M_; ++i) dft_in()[i] = cf(A[M_ - 1 - i], -B[M_ - 1 - i]) * pre_[i];
      fftwf_execute(dft_);
      cf* X = reinterpret_cast<cf*>(cbands_.data()) + slot * M_;
      // Even bands are the conjugated low bins, odd bands the bins from the top down. With M = 64,
      // bands 0, 1, 2 and 63 come from bins 0, 63, 1 and 32.
      for (uint32_t m = 0; m < M_ / 2; ++m) {
        X[2 * m] = std::conj(dft_out()[m]);
        X[2 * m + 1] = dft_out()[M_ - 1 - m];
      }
      return;
    }
    for (uint32_t n = 0; n < M_; ++n) z[M_ - 1 - n] = A[n], z[2 * M_ - 1 - n] = B[n];
    // REDFT01 weighs its terms 1, 2, 2, ...: the fold carries 1/N and 1/(2N).
    const uint32_t h = M_ / 2;
    const float f = 0.25f / static_cast<float>(M_);
    // Folds the 2M values around z[3h] into M inputs by the symmetry of the cosines. With M = 64,
    // entry 1 takes z[97] + z[95], entry 32 takes z[64] - z[0] and entry 63 takes z[33] - z[31].
    // z[32] is not read, because its cosine is zero in every band. Each value read ends with the
    // weight 1 / (2M).
    r_in_[0] = 2.0f * f * z[3 * h];
    for (uint32_t k = 1; k < h; ++k) r_in_[k] = f * (z[3 * h + k] + z[3 * h - k]);
    for (uint32_t k = h; k < M_; ++k) r_in_[k] = f * (z[3 * h - k] - z[k - h]);
    fftwf_execute(dct3_);
    for (uint32_t k = 0; k < M_; ++k) bands_[slot * M_ + k] = r_out_[k];
  }

  void synthesise(uint32_t slot, float* y) {
    std::vector<float>& u = z_;
    if (c_.complex) {
      const cf* X = reinterpret_cast<const cf*>(cbands_.data()) + slot * M_;
      // Mirrors the unpacking in analyse(): band 2m goes conjugated to bin m, band 2m + 1 to bin M
      // - 1 - m.
      for (uint32_t m = 0; m < M_ / 2; ++m) {
        dft_in()[m] = std::conj(X[2 * m]);
        dft_in()[M_ - 1 - m] = X[2 * m + 1];
      }
      fftwf_execute(dft_);
      for (uint32_t n = 0; n < M_; ++n) {
        const cf v = post_[n] * dft_out()[n];
        u[n] = v.real(), u[M_ + n] = v.imag();
      }
    } else {
      for (uint32_t k = 0; k < M_; ++k) r_in_[k] = bands_[slot * M_ + k];
      fftwf_execute(dct2_);  // twice the DCT-II
      const uint32_t h = M_ / 2;
      // Unfolds M outputs to 2M values. With M = 64, u[0] is output 32, u[32] output 0 and u[95]
      // output 63. u[96] would be output 64, where the cosine is zero, and u[97] to u[127] run
      // back from output 63 to 33 with the sign turned.
      for (uint32_t j = 0; j < M_; ++j) u[j] = r_out_[j > h ? j - h : h - j];
      for (uint32_t j = 0; j < M_; ++j) u[M_ + j] = j < h ? r_out_[h + j] : j == h ? 0.0f : -r_out_[M_ + h - j];
    }
    for (uint32_t n = 0; n < M_; ++n) {
      // state_ holds partial output sums, not past samples: what row r adds for this slot comes
      // out r slots later.
      auto S = [&](uint32_t i) -> float& { return state_[i * M_ + n]; };
      auto term = [&](uint32_t r) { return c_.syn[r * M_ + n] * u[(r % 2) * M_ + n]; };
      y[n] = 2.0f * (S(0) + term(0));
      // Ascending order matters, since S(i) needs the old S(i + 1) before the next step replaces
      // it. Row 9 then starts a new sum in S(8), which is output nine slots later.
      for (uint32_t i = 0; i + 1 < 2 * kP - 1; ++i) S(i) = S(i + 1) + term(i + 1);
      S(2 * kP - 2) = term(2 * kP - 1);
    }
  }

  Case c_;
  uint32_t M_;
  std::vector<float> history_, state_;
  uint32_t oldest_ = 0;
  std::vector<float> bands_;
  std::vector<zyl_cplx> cbands_;
  std::vector<cf> pre_, post_;
  std::vector<float> a_, b_, z_;  // window sums and the modulated vector
  float *r_in_, *r_out_;
  fftwf_complex *c_in_, *c_out_;
  fftwf_plan dct3_, dct2_, dft_;
};

template <class Bank>
void BM_block(benchmark::State& state, Case c) {
  // Construction, including FFTW's planning, stays outside the timed loop. One bank serves all
  // iterations, so its history runs on from block to block.
  Bank bank(c);
  const auto in = random_block(kSamples, 7);
  std::vector<float> out(kSamples);
  for (auto _ : state) {
    bank.block(in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

// Both must compute the same thing: a few blocks of noise through each.
double max_difference(const Case& c) {
  Ours ours(c);
  Direct direct(c);
  std::vector<float> a(kSamples), b(kSamples);
  double diff = 0.0, peak = 0.0;
  // Twelve blocks are 48 slots at M = 64, well past the nine slots of history, so full windows are
  // compared too.
  for (uint32_t blk = 0; blk < 12; ++blk) {
    const auto in = random_block(kSamples, blk);
    ours.block(in.data(), a.data());
    direct.block(in.data(), b.data());
    for (uint32_t i = 0; i < kSamples; ++i) {
      diff = std::fmax(diff, std::fabs(double{a[i]} - double{b[i]}));
      peak = std::fmax(peak, std::fabs(double{b[i]}));
    }
  }
  // Relative to the largest output of the direct form, not sample by sample, so outputs near zero
  // do not inflate the figure.
  return diff / peak;
}

void print_ratios(const vek::bench::TimeKeepingReporter& reporter) {
  std::printf("\n%-18s %12s %12s %8s %14s %14s\n", "case", "ours (ns)", "direct (ns)", "ratio", "x real time",
              "max rel diff");
  for (const Case& c : kCases) {
    double ours = 0.0, direct = 0.0;
    // A case gets no row unless both of its benchmarks ran, for example under a name filter.
    if (!reporter.time("ours" + c.tag(), &ours) || !reporter.time("direct_fftw" + c.tag(), &direct)) continue;
    // About 5.33 million ns, so a block time of 1000 ns prints as roughly 5333 times real time.
    // This takes the kept times as nanoseconds, the library's default unit.
    const double block_ns = 1e9 * kSamples / kRate;
    // The + 1 drops the tag's leading slash. max_difference() builds fresh banks here, after all
    // timing is done.
    std::printf("%-18s %12.1f %12.1f %8.2f %14.0f %14.2e\n", c.tag().c_str() + 1, ours, direct, ours / direct,
                block_ns / ours, max_difference(c));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The prefixes must match those print_ratios() looks up, or the row is dropped without a
  // message.
  for (const Case& c : kCases) {
    benchmark::RegisterBenchmark(("ours" + c.tag()).c_str(), BM_block<Ours>, c);
    benchmark::RegisterBenchmark(("direct_fftw" + c.tag()).c_str(), BM_block<Direct>, c);
  }
  benchmark::Initialize(&argc, argv);
  vek::bench::TimeKeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  benchmark::Shutdown();
  return 0;
}
