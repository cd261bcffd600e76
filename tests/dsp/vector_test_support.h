// Buffers and data for the real-vector and complex-vector family tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "test_buffers.h"

namespace vek::test {

// A window of `count` floats that starts `offset` floats past a 32-byte
// boundary, inside a guarded buffer: intact() tells whether anything outside
// the window was written.
class GuardedWindow {
 public:
  GuardedWindow(std::size_t count, std::size_t offset) : store_(count + offset + 8), count_(count) {
    float* base = store_.data();
    const auto misalignment = reinterpret_cast<uintptr_t>(base) & 31u;
    start_ = (misalignment == 0 ? 0 : (32 - misalignment) / 4) + offset;
  }
  float* data() { return store_.data() + start_; }
  const float* data() const { return store_.data() + start_; }
  float& operator[](std::size_t i) { return data()[i]; }
  void fill(const std::vector<float>& v) {
    std::copy(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(count_), data());
  }
  bool intact() const {
    if (!store_.intact()) return false;
    for (std::size_t i = 0; i < store_.size(); ++i) {
      if (i >= start_ && i < start_ + count_) continue;
      uint32_t bits;
      std::memcpy(&bits, store_.data() + i, 4);
      if (bits != store_.pattern()) return false;
    }
    return true;
  }

 private:
  GuardedFloats store_;
  std::size_t count_;
  std::size_t start_;
};

// Random floats in [-1, 1) with NaN and both zeros sprinkled in.
inline std::vector<float> random_with_specials(std::size_t count, uint32_t seed) {
  std::vector<float> v = random_floats(count, seed);
  std::mt19937 gen(seed ^ 0x5eedu);
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), 0.0f, -0.0f};
  for (std::size_t i = 0; i < count; ++i) {
    if (gen() % 8 == 0) v[i] = specials[gen() % 3];
  }
  return v;
}

// Same value: the same bits, or both NaN.
inline bool same_value(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, 4) == 0;
}
inline bool same_values(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same_value(a[i], b[i])) return false;
  }
  return true;
}

// |got - want| within `ulps` units of 2^-24 of `scale`, the sum of the
// magnitudes of the terms (a bound for rounding errors that holds under
// cancellation), with an absolute floor for results near the subnormal range.
inline bool close_to(float got, double want, double scale, double ulps = 4) {
  if (std::isnan(want)) return std::isnan(got);
  if (std::isinf(want)) return static_cast<double>(got) == want;
  return std::fabs(static_cast<double>(got) - want) <= ulps * 0x1p-24 * scale + 1e-37;
}

}  // namespace vek::test
