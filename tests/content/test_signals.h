// Test programme material in double precision: the synthetic speech sample
// (tools/gen/speech_sample.py, 16 kHz) and its resampling to a core rate, and
// pink noise.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

namespace vek::test {

constexpr uint32_t kSpeechRate = 16000;

// The raw signed 16-bit little-endian samples of the file, as [-1, 1) values;
// empty when the file cannot be read.
inline std::vector<double> load_speech(const char* path) {
  std::vector<double> x;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return x;
  unsigned char b[2];
  while (std::fread(b, 1, 2, f) == 2) x.push_back(static_cast<int16_t>(b[0] | (b[1] << 8)) / 32768.0);
  std::fclose(f);
  return x;
}

// Band-limited interpolation (Hann-windowed sinc, 32 taps a side) from
// 16 kHz to the rate; the source is band-limited to 8 kHz already.
inline std::vector<double> resample_speech(const std::vector<double>& x, uint32_t rate) {
  const double step = double{kSpeechRate} / rate;
  const size_t n = static_cast<size_t>(static_cast<double>(x.size()) / step);
  std::vector<double> y(n);
  constexpr int kHalf = 32;
  for (size_t j = 0; j < n; ++j) {
    const double t = static_cast<double>(j) * step;
    const long c = static_cast<long>(std::floor(t));
    double s = 0.0;
    for (long k = c - kHalf + 1; k <= c + kHalf; ++k) {
      if (k < 0 || k >= static_cast<long>(x.size())) continue;
      const double d = t - static_cast<double>(k);
      const double sinc = d == 0.0 ? 1.0 : std::sin(std::numbers::pi * d) / (std::numbers::pi * d);
      const double w = 0.5 + 0.5 * std::cos(std::numbers::pi * d / kHalf);
      s += x[static_cast<size_t>(k)] * sinc * w;
    }
    y[j] = s;
  }
  return y;
}

// Pink noise (a sum of one-pole filtered white noises), unit RMS.
inline std::vector<double> pink_noise(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> white(0.0, 1.0);
  double b[7] = {};
  std::vector<double> y(n);
  double energy = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double w = white(gen);
    b[0] = 0.99886 * b[0] + w * 0.0555179;
    b[1] = 0.99332 * b[1] + w * 0.0750759;
    b[2] = 0.96900 * b[2] + w * 0.1538520;
    b[3] = 0.86650 * b[3] + w * 0.3104856;
    b[4] = 0.55000 * b[4] + w * 0.5329522;
    b[5] = -0.7616 * b[5] - w * 0.0168980;
    y[i] = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
    b[6] = w * 0.115926;
    energy += y[i] * y[i];
  }
  const double scale = 1.0 / std::sqrt(energy / static_cast<double>(n));
  for (double& v : y) v *= scale;
  return y;
}

}  // namespace vek::test
