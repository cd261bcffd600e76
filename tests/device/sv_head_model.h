// Double-precision rigid-sphere head model (radius 0.09 m, 343 m/s): the near-
// and far-ear responses of a source at theta degrees, at a normalised
// frequency nu of the band-table rate; the speaker virtualizer tests' reference.
#pragma once

#include <cmath>
#include <complex>
#include <utility>

namespace vek::test {

inline std::pair<std::complex<double>, std::complex<double>> head_model_ears(double theta_deg, double nu,
                                                                              double rate) {
  constexpr double kPi = 3.14159265358979323846;
  const double h = std::floor(rate / 2), w = 476.3889 / h;
  const double q = theta_deg * kPi / 720.0, s = std::sin(4 * q);
  const double a = 0.25 + 0.25 * s, b = 0.25 - 0.25 * s;
  const std::complex<double> z = std::polar(1.0, -2 * kPi * nu);
  const double delay = h * 0.72 / 343.0 * (q + 0.25 * s);
  return {(w + a) + (w - a) * z, ((w + b) + (w - b) * z) * std::polar(1.0, -2 * kPi * delay * nu)};
}

}  // namespace vek::test
