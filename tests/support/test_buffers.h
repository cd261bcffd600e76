// Buffers with guard words, random signals and bit-exact comparisons for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace vek::test {

// A float buffer with guard words before and after it. intact() tells whether
// anything outside the buffer was written.
class GuardedFloats {
 public:
  static constexpr std::size_t kGuard = 16;
  static constexpr uint32_t kPattern = 0x7fc0dead;  // a quiet NaN no kernel produces

  explicit GuardedFloats(std::size_t count) : count_(count), store_(count + 2 * kGuard) {
    for (std::size_t i = 0; i < store_.size(); ++i) std::memcpy(&store_[i], &kPattern, 4);
  }
  float* data() { return store_.data() + kGuard; }
  const float* data() const { return store_.data() + kGuard; }
  std::size_t size() const { return count_; }
  float& operator[](std::size_t i) { return data()[i]; }
  bool intact() const {
    for (std::size_t i = 0; i < kGuard; ++i) {
      if (!is_guard(store_[i]) || !is_guard(store_[kGuard + count_ + i])) return false;
    }
    return true;
  }

 private:
  static bool is_guard(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return bits == kPattern;
  }
  std::size_t count_;
  std::vector<float> store_;
};

// Uniform random floats in [-1, 1), reproducible from the seed.
inline std::vector<float> random_floats(std::size_t count, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(count);
  for (auto& x : v) x = dist(gen);
  return v;
}

inline bool bit_equal(const float* a, const float* b, std::size_t count) {
  return std::memcmp(a, b, count * sizeof(float)) == 0;
}

}  // namespace vek::test
