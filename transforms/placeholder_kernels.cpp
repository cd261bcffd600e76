// Placeholder kernels: a direct double-precision DFT for every power-of-two
// size of both families, so that the selectors link while the real kernels are
// written. Each family's kernel file replaces its half of this file.
#include <cmath>
#include <cstdint>

#include "vek/zyl_fft.h"

namespace {

template <int N, bool Inverse, bool Scaled>
void direct_dft(float* out, const float* in) {
  static double re[N], im[N];
  const double sign = Inverse ? 1.0 : -1.0;
  for (int k = 0; k < N; ++k) {
    double sr = 0.0, si = 0.0;
    for (int j = 0; j < N; ++j) {
      const double a = sign * 2.0 * M_PI * static_cast<double>((static_cast<int64_t>(j) * k) % N) / N;
      const double xr = in[2 * j], xi = in[2 * j + 1];
      sr += xr * std::cos(a) - xi * std::sin(a);
      si += xr * std::sin(a) + xi * std::cos(a);
    }
    re[k] = Scaled ? sr / N : sr;
    im[k] = Scaled ? si / N : si;
  }
  // Rounding noise far below float resolution is flushed, so exact spectra stay exact.
  double peak = 0.0;
  for (int k = 0; k < N; ++k) peak = std::fmax(peak, std::fmax(std::fabs(re[k]), std::fabs(im[k])));
  auto flush = [&](double v) { return static_cast<float>(std::fabs(v) < 1e-12 * peak ? 0.0 : v); };
  for (int k = 0; k < N; ++k) {
    out[2 * k] = flush(re[k]);
    out[2 * k + 1] = flush(im[k]);
  }
}

}  // namespace

#define ZYL_PLACEHOLDER(PREFIX, N)                                                                       \
  void ZYL_##PREFIX##_fft_##N(float* o, float* i, uint32_t) { direct_dft<N, false, false>(o, i); }       \
  void ZYL_##PREFIX##_inv_fft_##N(float* o, float* i, uint32_t) { direct_dft<N, true, false>(o, i); }    \
  void ZYL_##PREFIX##_fft_##N##_s(float* o, float* i, uint32_t) { direct_dft<N, false, true>(o, i); }    \
  void ZYL_##PREFIX##_inv_fft_##N##_s(float* o, float* i, uint32_t) { direct_dft<N, true, true>(o, i); }
#define ZYL_R4_PLACEHOLDER(N) ZYL_PLACEHOLDER(r4, N)
#define ZYL_R8_PLACEHOLDER(N) ZYL_PLACEHOLDER(r8, N)

extern "C" {
// radix-8 family
ZYL_R8_POW2_SIZES(ZYL_R8_PLACEHOLDER)
}
