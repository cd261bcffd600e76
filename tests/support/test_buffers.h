// Buffers with guard words, random signals and bit-exact comparisons for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace vek::test {

// A float buffer with guard words before and after it, the buffer itself
// filled with the same pattern. intact() tells whether anything outside the
// buffer was written. Every instance has its own pattern (a quiet NaN no
// kernel produces), so a guard word read from one buffer and carried into
// another's guards by NaN propagation is still seen as a write.
class GuardedFloats {
 public:
  static constexpr std::size_t kGuard = 16;

  explicit GuardedFloats(std::size_t count) : count_(count), pattern_(next_pattern()), store_(count + 2 * kGuard) {
    for (std::size_t i = 0; i < store_.size(); ++i) std::memcpy(&store_[i], &pattern_, 4);
  }
  uint32_t pattern() const { return pattern_; }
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
  bool is_guard(float v) const {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return bits == pattern_;
  }
  static uint32_t next_pattern() {
    static uint32_t serial = 0;
    return 0x7fc0de00u | (serial++ & 0xffu);
  }
  std::size_t count_;
  uint32_t pattern_;
  std::vector<float> store_;
};

// Caller memory of exactly `bytes`, starting `offset` bytes past a 32-byte
// boundary, filled with garbage and surrounded by guard bytes.
class GuardedBytes {
 public:
  static constexpr std::size_t kGuard = 64;
  GuardedBytes(std::size_t bytes, std::size_t offset) : bytes_(bytes), store_(bytes + 2 * kGuard + 64, kOutside) {
    const auto base = reinterpret_cast<uintptr_t>(store_.data()) + kGuard;
    begin_ = static_cast<std::size_t>(((base + 31) & ~uintptr_t{31}) + offset - reinterpret_cast<uintptr_t>(store_.data()));
    std::memset(store_.data() + begin_, kInside, bytes_);
  }
  void* data() { return store_.data() + begin_; }
  bool intact() const {
    for (std::size_t i = 0; i < store_.size(); ++i)
      if ((i < begin_ || i >= begin_ + bytes_) && store_[i] != kOutside) return false;
    return true;
  }

 private:
  static constexpr uint8_t kOutside = 0x5a, kInside = 0xa5;
  std::size_t bytes_, begin_;
  std::vector<uint8_t> store_;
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
