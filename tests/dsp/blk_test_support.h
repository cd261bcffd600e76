// Blocks for the block-family tests: 32-byte aligned storage with guard words,
// random signals with the special values the rules distinguish, and bit
// comparisons.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace vek::test {

constexpr int kBlock = 32;
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

inline uint32_t bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, 4);
  return b;
}

// count floats, 32-byte aligned, with guard words before and after (32 bytes
// each, so that the data stays aligned). at(i, 1) is one float past an aligned
// start, for the unaligned calls.
class Blocks {
 public:
  static constexpr std::size_t kGuard = 8;
  static constexpr uint32_t kPattern = 0x7fc0beefu;

  explicit Blocks(std::size_t count) : count_(count), store_((count + 2 * kGuard + 1 + 7) / 8) {
    float* all = raw();
    for (std::size_t i = 0; i < total(); ++i) std::memcpy(&all[i], &kPattern, 4);
  }
  float* data() { return raw() + kGuard; }
  float* block(std::size_t i) { return data() + kBlock * i; }
  std::size_t size() const { return count_; }
  // Nothing outside the floats the call was given was written.
  bool intact(std::size_t used) {
    const float* all = raw();
    for (std::size_t i = 0; i < kGuard; ++i)
      if (bits(all[i]) != kPattern) return false;
    for (std::size_t i = kGuard + used; i < total(); ++i)
      if (bits(all[i]) != kPattern) return false;
    return true;
  }
  bool intact() { return intact(count_); }

 private:
  struct alignas(32) Chunk {
    float v[8];
  };
  std::size_t total() const { return store_.size() * 8; }
  float* raw() { return store_.front().v; }
  std::size_t count_;
  std::vector<Chunk> store_;
};

// Uniform values in [-1, 1); with specials, one sample in eight is a NaN, an
// infinity or a signed zero.
inline std::vector<float> signal(std::size_t count, uint32_t seed, bool specials = false) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  const float kinds[] = {kNan, -0.0f, 0.0f, kInf, -kInf, -kNan};
  std::vector<float> v(count);
  for (float& x : v) {
    x = dist(gen);
    if (specials && gen() % 8 == 0) x = kinds[gen() % 6];
  }
  return v;
}

// Bit-identical, NaN payloads and signs of zero included.
inline ::testing::AssertionResult same_bits(const float* expected, const float* actual, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (bits(expected[i]) != bits(actual[i])) {
      return ::testing::AssertionFailure() << "sample " << i << ": expected " << expected[i] << " (0x" << std::hex
                                           << bits(expected[i]) << "), got " << actual[i] << " (0x" << bits(actual[i])
                                           << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

// Within tol of a double-precision reference.
inline ::testing::AssertionResult near(const std::vector<double>& expected, const float* actual, double tol) {
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (!(std::fabs(expected[i] - double{actual[i]}) <= tol)) {
      return ::testing::AssertionFailure() << "sample " << i << ": expected " << expected[i] << ", got "
                                           << actual[i];
    }
  }
  return ::testing::AssertionSuccess();
}

// IEEE maxNum and minNum with -0 below +0, written apart from the library's.
inline float ref_max(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  if (a == b) return std::signbit(a) ? b : a;
  return a > b ? a : b;
}
inline float ref_min(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  if (a == b) return std::signbit(a) ? a : b;
  return a < b ? a : b;
}

}  // namespace vek::test
