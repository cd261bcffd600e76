/*
 * Computes a DFT of arbitrary length and measures float results against it. reference_dft builds
 * one table of roots of unity for the full length, and dft_rec reads it at a coarser step on each
 * deeper level. The input is never copied or reordered, only addressed by offset and stride, while
 * sub-results go to a buffer per level.
 */
#include "reference_dft.h"

#include <algorithm>
#include <cmath>

namespace vek::test {
namespace {

// Trial division up to sqrt(n): 15 gives 3, while a prime or 1 gives itself.
int smallest_factor(std::size_t n) {
  for (std::size_t p = 2; p * p <= n; ++p)
    if (n % p == 0) return static_cast<int>(p);
  return static_cast<int>(n);
}

// y = DFT of x[offset + stride * j], j < n; w[m] = e^(sign 2 pi i m / total).
void dft_rec(const std::vector<cdouble>& x, std::size_t offset, std::size_t stride, std::size_t n,
             const std::vector<cdouble>& w, std::size_t total, cdouble* y) {
  if (n == 1) {
    y[0] = x[offset];
    return;
  }
  const std::size_t p = static_cast<std::size_t>(smallest_factor(n));
  const std::size_t m = n / p;
  if (m == 1) {  // prime length: direct sum
    for (std::size_t k = 0; k < n; ++k) {
      cdouble s = 0.0;
      // The modulo keeps the index inside the table: for n = 3, total = 12, j = k = 2, 4 % 3 = 1
      // selects w[4].
      for (std::size_t j = 0; j < n; ++j) s += x[offset + stride * j] * w[(j * k % n) * (total / n)];
      y[k] = s;
    }
    return;
  }
  std::vector<cdouble> sub(n);
  for (std::size_t r = 0; r < p; ++r) dft_rec(x, offset + stride * r, stride * p, m, w, total, &sub[r * m]);
  const std::size_t step = total / n;
  for (std::size_t k = 0; k < n; ++k) {
    cdouble s = 0.0;
    // Each sub-transform has period m, so k % m reuses its m outputs across all n values of k.
    for (std::size_t r = 0; r < p; ++r) s += sub[r * m + k % m] * w[(r * k % n) * step];
    y[k] = s;
  }
}

}  // namespace

std::vector<cdouble> reference_dft(const std::vector<cdouble>& x, int sign, double scale) {
  const std::size_t n = x.size();
  std::vector<cdouble> w(n);
  const long double pi = 3.141592653589793238462643383279502884L;
  for (std::size_t m = 0; m < n; ++m) {
    const long double a = 2.0L * pi * static_cast<long double>(m) / static_cast<long double>(n);
    w[m] = cdouble(static_cast<double>(std::cos(a)), static_cast<double>(sign * std::sin(a)));
  }
  std::vector<cdouble> y(n);
  // Empty input must skip the recursion: smallest_factor(0) is 0, and n / p would divide by zero.
  if (n > 0) dft_rec(x, 0, 1, n, w, n, y.data());
  for (auto& v : y) v *= scale;
  return y;
}

std::vector<cdouble> to_complex(const float* interleaved, std::size_t n) {
  std::vector<cdouble> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = cdouble(interleaved[2 * i], interleaved[2 * i + 1]);
  return x;
}

std::vector<float> to_interleaved(const std::vector<cdouble>& x) {
  std::vector<float> v(2 * x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    v[2 * i] = static_cast<float>(x[i].real());
    v[2 * i + 1] = static_cast<float>(x[i].imag());
  }
  return v;
}

double relative_error(const float* got, const std::vector<cdouble>& want) {
  double peak = 0.0, err = 0.0;
  for (std::size_t k = 0; k < want.size(); ++k) {
    peak = std::max(peak, std::abs(want[k]));
    const double e = std::abs(cdouble(got[2 * k], got[2 * k + 1]) - want[k]);
    // std::max(err, e) would keep err and lose the NaN.
    if (std::isnan(e)) return e;  // a value never written, or a NaN, fails every bound
    err = std::max(err, e);
  }
  // For an all-zero reference the absolute error is returned.
  return peak > 0.0 ? err / peak : err;
}

}  // namespace vek::test
