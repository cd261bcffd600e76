// Seeded inputs the benchmarks share: uniform noise and per-channel
// partition level and gain records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "vek/vek_cpdp.h"

namespace vek::bench {

inline std::vector<float> uniform(size_t n, uint32_t seed, float lo, float hi) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  std::vector<float> v(n);
  for (float& x : v) x = dist(gen);
  return v;
}

// Level records of n channels by 20 partitions drawn from [lo, hi), and
// zeroed gain records of the same shape.
struct PartitionRecords {
  std::vector<float> levels, gains;
  std::vector<float*> level_rows, gain_rows;
  vek_cpdp_partition_levels l{}, g{};
  PartitionRecords(uint32_t n, float lo, float hi)
      : levels(uniform(20 * n, 7, lo, hi)), gains(20 * n, 0.0f), level_rows(n), gain_rows(n) {
    for (uint32_t c = 0; c < n; ++c) {
      level_rows[c] = &levels[20 * c];
      gain_rows[c] = &gains[20 * c];
    }
    l = {n, 20, level_rows.data(), n, 20};
    g = {n, 20, gain_rows.data(), n, 20};
  }
};

}  // namespace vek::bench
