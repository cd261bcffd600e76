// The d10ad filter bank beside a direct evaluation of the same bank that uses
// FFTW's single-precision plan for its FFTs and plain loops for the rest.
// One iteration is one block of one channel: four slots of analysis (one call
// per slot, as the processing core runs it) and one four-slot synthesis call,
// the current analysis with the even_0 synthesis and the low-delay tables.
// The table at the end gives the time ratio (below 1.0: ours is faster) and
// the multiple of real time per channel (a block is 4M samples at 48, 96 or
// 192 kHz, 5.33 ms at every size).
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "time_keeping_reporter.h"
#include "vek/zyl_mfb_d10ad.h"

namespace {

// Runs one block through two implementations of the same filter bank and compares both their speed
// and their output. Each bank class offers the same constructor and block call, so a single
// template times either one: four slots are analysed into bands, then synthesised back to samples.
// Both keep filter history between calls, so blocks must be fed in order. After the timed run, the
// table pairs the times by size and runs fresh banks side by side to measure how far their outputs
// differ.
constexpr uint32_t kSlots = 4;

// M is both the number of bands and the number of samples per slot. The two tables must belong to
// that M, since their indexing depends on it.
struct Size {
  uint32_t M;
  double rate;
  const float* prototype;
  const float* twiddles;
};
const Size kSizes[] = {
    {64, 48000.0, ZYL_MFB_D10AD_P4_319SC, ZYL_MFB_TWID64E},
    {128, 96000.0, ZYL_MFB_D10AD_P4_319SC_128M, ZYL_MFB_TWID128E},
    {256, 192000.0, ZYL_MFB_D10AD_P4_319SC_256M, ZYL_MFB_TWID256E},
};

std::vector<float> random_block(uint32_t count) {
  // The generator is seeded on every call, so equal counts give identical blocks and both banks
  // are timed on the same input.
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(count);
  for (auto& x : v) x = dist(gen);
  return v;
}

// Our bank, one channel.
class Ours {
 public:
  explicit Ours(const Size& s)
      : s_(s),
        ana_mem_(ZYL_mfb_d10ad_analysisL_query_mem(1, 0, s.M)),
        syn_mem_(ZYL_mfb_d10ad_synthesisCL_query_mem(1, 0, s.M)),
        scratch_(ZYL_mfb_d10ad_analysisL_query_scratch(0, 0, s.M)),
        ana_(ZYL_CLmfb_d10ad_analysisL_init(1, 0, s.M, ana_mem_.data())),
        syn_(ZYL_Lmfb_d10ad_synthesisCL_init(1, 0, s.M, syn_mem_.data())),
        bands_(kSlots * s.M) {}

  void block(const float* in, float* out) {
    const uint32_t M = s_.M;
    for (uint32_t slot = 0; slot < kSlots; ++slot) {
      const float* x = in + slot * M;
      zyl_cplx* X = bands_.data() + slot * M;
      // The tables are indexed by slot, then channel. With one slot and one channel, the address
      // of the local pointer serves as the channel list.
      const float** in_table[1] = {&x};
      zyl_cplx** out_table[1] = {&X};
      ZYL_CLmfb_d10ad_analysisL(ana_, s_.prototype, s_.twiddles, scratch_.data(), 1, 1, M, out_table, in_table);
    }
    const zyl_cplx* X[kSlots];
    float* y[kSlots];
    const zyl_cplx** in_table[kSlots];
    float** out_table[kSlots];
    for (uint32_t slot = 0; slot < kSlots; ++slot) {
      X[slot] = bands_.data() + slot * M;
      y[slot] = out + slot * M;
      in_table[slot] = &X[slot];
      out_table[slot] = &y[slot];
    }
    // Synthesis takes all four slots in one call, so their pointer tables are filled first.
    ZYL_Lmfb_d10ad_synthesisCL_even_0(syn_, s_.prototype, s_.twiddles, scratch_.data(), 1, kSlots, M, out_table,
                                       in_table);
  }

 private:
  Size s_;
  // These vectors must be declared before the state pointers: members are initialised in
  // declaration order, and the init calls place the states in this memory.
  std::vector<uint8_t> ana_mem_, syn_mem_, scratch_;
  mfb_rcp10km_ana_state* ana_;
  mfb_rcp10km_syn_state* syn_;
  std::vector<zyl_cplx> bands_;
};

// The same bank evaluated directly: the formulas as loops, FFTW for the FFT.
class Direct {
 public:
  using cf = std::complex<float>;
  explicit Direct(const Size& s)
      : M_(s.M), p_(10 * s.M), w_(s.M), history_(9 * s.M, 0.0f), state_(9 * s.M, 0.0f), bands_(kSlots * s.M) {
    for (uint32_t n = 0; n < M_; ++n) {
      // The prototype is stored in groups of four neighbouring n with ten taps each; this unpacks
      // it to one row per tap. For n = 6, m = 2 the source index is 40 + 8 + 2 = 50.
      for (uint32_t m = 0; m < 10; ++m) p_[m * M_ + n] = s.prototype[40 * (n / 4) + 4 * m + n % 4];
      // Twiddles come as four real parts followed by four imaginary parts: n = 6 reads 10 and 14.
      w_[n] = cf(s.twiddles[8 * (n / 4) + n % 4], s.twiddles[8 * (n / 4) + 4 + n % 4]);
    }
    in_ = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * M_));
    out_ = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * M_));
    // Planning with FFTW_MEASURE overwrites both arrays, so it has to happen before they hold
    // data. The one forward plan serves analysis and synthesis alike.
    plan_ = fftwf_plan_dft_1d(static_cast<int>(M_), in_, out_, FFTW_FORWARD, FFTW_MEASURE);
  }
  ~Direct() {
    fftwf_destroy_plan(plan_);
    fftwf_free(in_);
    fftwf_free(out_);
  }

  void block(const float* in, float* out) {
    for (uint32_t slot = 0; slot < kSlots; ++slot) analyse(in + slot * M_, bands_.data() + slot * M_);
    for (uint32_t slot = 0; slot < kSlots; ++slot) synthesise(bands_.data() + slot * M_, out + slot * M_);
  }

 private:
  // Signs of the ten taps. The synthesis has the same signs written out in its update lines.
  static constexpr float kSign[10] = {1, 1, -1, -1, 1, 1, -1, -1, 1, 1};
  cf* fft_in() { return reinterpret_cast<cf*>(in_); }
  cf* fft_out() { return reinterpret_cast<cf*>(out_); }

  void analyse(const float* x, cf* X) {
    // The history is a ring of nine slots, and this row holds the oldest. With counter_ = 11 it is
    // row 2, and tap 7 reads row (2 + 7) % 9 = 0. Tap 9 uses the current samples.
    const uint32_t oldest = counter_ % 9;
    for (uint32_t n = 0; n < M_; ++n) {
      const float u = 0.5f * x[n];
      float a = 0.0f, b = 0.0f;
      for (uint32_t m = 0; m < 10; ++m) {
        const float h = m < 9 ? history_[((oldest + m) % 9) * M_ + n] : u;
        (m % 2 ? b : a) += kSign[m] * p_[m * M_ + n] * h;
      }
      // The new sample replaces the oldest only after the sum, because tap 0 still needs the old
      // value.
      history_[oldest * M_ + n] = u;
      fft_in()[n] = w_[n] * cf(b, a);
    }
    ++counter_;
    fftwf_execute(plan_);
    // FFTW does not normalise its transforms, so the division by M is done here.
    const float scale = 1.0f / static_cast<float>(M_);
    for (uint32_t k = 0; k < M_ / 2; ++k) {
      // Even bands come from the lower half of the spectrum, odd bands from the mirrored upper
      // half. With M = 64 and k = 1, X[2] takes bin 1 and X[3] the conjugate of bin 62.
      X[2 * k] = fft_out()[k] * scale;
      X[2 * k + 1] = std::conj(fft_out()[M_ - 1 - k]) * scale;
    }
  }

  void synthesise(const cf* X, float* y) {
    for (uint32_t k = 0; k < M_ / 2; ++k) {
      // Undoes the band order of analyse but leaves the whole spectrum conjugated. A forward
      // transform of conjugated input gives the conjugate of the inverse transform, so no backward
      // plan is needed.
      fft_in()[k] = std::conj(X[2 * k]);
      fft_in()[M_ - 1 - k] = X[2 * k + 1];
    }
    fftwf_execute(plan_);
    for (uint32_t n = 0; n < M_; ++n) {
      const cf v = w_[n] * fft_out()[n];
      const float c = v.real(), d = v.imag();
      // The synthesis reads each prototype row backwards in n.
      auto q = [&](uint32_t m) { return p_[m * M_ + (M_ - 1 - n)]; };
      float* S = state_.data() + n;
      auto s = [&](uint32_t i) -> float& { return S[i * M_]; };
      // Nine partial sums per n form a transposed filter: the output takes the first, and each
      // later one moves down a stage with a new term added. The ascending order matters, since
      // each stage must read its successor before that is overwritten. A slot thus contributes to
      // its own output through q(9) and to the next nine, ending with q(0).
      y[n] = 2.0f * (s(0) + q(9) * c);
      s(0) = s(1) + q(8) * d;
      s(1) = s(2) - q(7) * c;
      s(2) = s(3) - q(6) * d;
      s(3) = s(4) + q(5) * c;
      s(4) = s(5) + q(4) * d;
      s(5) = s(6) - q(3) * c;
      s(6) = s(7) - q(2) * d;
      s(7) = s(8) + q(1) * c;
      s(8) = q(0) * d;
    }
  }

  uint32_t M_;
  std::vector<float> p_;
  std::vector<cf> w_;
  std::vector<float> history_, state_;
  std::vector<cf> bands_;
  uint32_t counter_ = 0;
  fftwf_complex *in_, *out_;
  fftwf_plan plan_;
};

template <class Bank>
void BM_block(benchmark::State& state, Size size) {
  // Construction, including FFTW's planning, happens before the timed loop.
  Bank bank(size);
  const auto in = random_block(kSlots * size.M);
  std::vector<float> out(kSlots * size.M);
  for (auto _ : state) {
    bank.block(in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

// Both banks must compute the same thing; a few blocks of noise through each.
double max_difference(const Size& size) {
  Ours ours(size);
  Direct direct(size);
  const uint32_t n = kSlots * size.M;
  std::vector<float> a(n), b(n);
  double diff = 0.0, peak = 0.0;
  // Eight blocks are 32 slots, enough to fill the nine-slot histories and compare the banks beyond
  // their start-up.
  for (uint32_t blk = 0; blk < 8; ++blk) {
    const auto in = random_block(n);
    ours.block(in.data(), a.data());
    direct.block(in.data(), b.data());
    for (uint32_t i = 0; i < n; ++i) {
      diff = std::fmax(diff, std::fabs(double{a[i]} - double{b[i]}));
      peak = std::fmax(peak, std::fabs(double{b[i]}));
    }
  }
  // Largest absolute difference relative to the direct bank's peak output.
  return diff / peak;
}

void print_ratios(const vek::bench::TimeKeepingReporter& reporter) {
  std::printf("\n%-6s %12s %12s %8s %16s %14s\n", "bands", "ours (ns)", "fftw (ns)", "ratio", "x real time",
              "max rel diff");
  for (const Size& s : kSizes) {
    const std::string tag = "/M" + std::to_string(s.M);
    double ours = 0.0, fftw = 0.0;
    // A size is skipped unless both banks were timed.
    if (!reporter.time("ours" + tag, &ours) || !reporter.time("direct_fftw" + tag, &fftw)) continue;
    // Duration of the audio in one block: 4 * 64 samples at 48 kHz are about 5333333 ns, so a time
    // of 10000 ns would print as 533 times real time.
    const double block_ns = 1e9 * kSlots * s.M / s.rate;
    std::printf("%-6u %12.1f %12.1f %8.2f %16.0f %14.2e\n", s.M, ours, fftw, ours / fftw, block_ns / ours,
                max_difference(s));
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (const Size& s : kSizes) {
    // The same tag is built again in print_ratios to find the results, so both must change
    // together.
    const std::string tag = "/M" + std::to_string(s.M);
    benchmark::RegisterBenchmark(("ours" + tag).c_str(), BM_block<Ours>, s);
    benchmark::RegisterBenchmark(("direct_fftw" + tag).c_str(), BM_block<Direct>, s);
  }
  benchmark::Initialize(&argc, argv);
  vek::bench::TimeKeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  benchmark::Shutdown();
  return 0;
}
