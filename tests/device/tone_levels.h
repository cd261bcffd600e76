// Levels of tones in the core's output, for the bass processes' acceptance
// tests: "added" signals and their amplitudes at single frequencies.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

namespace vek::test {

// a - b, sample by sample.
inline std::vector<float> minus(const std::vector<float>& a, const std::vector<float>& b) {
  std::vector<float> r(a.size());
  for (size_t i = 0; i < a.size(); ++i) r[i] = a[i] - b[i];
  return r;
}

// Amplitude in dB re full scale at f Hz over count samples of x from start,
// Hann windowed: 0 dB for a sine of amplitude 1.
inline double tone_level_db(const std::vector<float>& x, double f, size_t start, size_t count, double rate) {
  std::complex<double> sum = 0.0;
  double wsum = 0.0;
  for (size_t i = 0; i < count; ++i) {
    const double w =
        0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (static_cast<double>(i) + 0.5) / static_cast<double>(count));
    sum += w * static_cast<double>(x[start + i]) *
           std::polar(1.0, -2.0 * std::numbers::pi * f * static_cast<double>(i) / rate);
    wsum += w;
  }
  return 20.0 * std::log10(2.0 * std::abs(sum) / wsum + 1e-300);
}

}  // namespace vek::test
