// The running-window filters against double-precision means and sums of
// random rows, the exact average at each pass boundary, the delay's tags and
// the rings' placement in caller memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "vek/averaging_filters.h"

namespace {

constexpr uint32_t kRow = VEK_ZYL_ROW;
// Length 1 is the degenerate window, where each row completes a pass.
const uint32_t kLengths[] = {1, 2, 18, 50, 72};

std::vector<std::vector<float>> random_rows(size_t count, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<std::vector<float>> rows(count, std::vector<float>(kRow));
  for (auto& r : rows)
    for (float& v : r) v = dist(gen);
  return rows;
}

// Sum of value i of the window of L rows ending at row t, zeros before row 0.
double window_sum(const std::vector<std::vector<float>>& rows, size_t t, uint32_t length, uint32_t i) {
  double s = 0.0;
  // The test k <= t ends the sum at row 0; without it t - k would wrap around, being unsigned.
  for (size_t k = 0; k < length && k <= t; ++k) s += double{rows[t - k][i]};
  return s;
}

// Memory for L rows and tags with canaries around it, at an offset.
struct RingMemory {
  // The 64 spare bytes are split as 32 + offset in front and 32 - offset behind, so offset must
  // stay below 32 for a canary to remain after the ring.
  RingMemory(uint32_t length, size_t offset) : bytes(VEK_ZYL_EX_ROWS_MEMORY(length) + 64, 0xA5), at(32 + offset) {}
  void* memory() { return bytes.data() + at; }
  bool only_inside(uint32_t length) const {
    for (size_t i = 0; i < bytes.size(); ++i)
      if ((i < at || i >= at + VEK_ZYL_EX_ROWS_MEMORY(length)) && bytes[i] != 0xA5) return false;
    return true;
  }
  std::vector<uint8_t> bytes;
  size_t at;
};

TEST(ExactAverage, FollowsTheMeanAndIsExactAtEveryPassBoundary) {
  for (const uint32_t length : kLengths) {
    SCOPED_TRACE(testing::Message() << "L = " << length);
    // The 9s would show up in the first averages if init did not clear the caller's history.
    std::vector<float> history(static_cast<size_t>(length) * kRow, 9.0f);
    zyl_ex_avg_filter f;
    VEK_CPDP_PVT_zyl_ex_avg_filter_init(&f, length, history.data());
    const auto rows = random_rows(3 * length + 7, length);
    // The reciprocal is rounded to single precision before it is widened. The exact comparison
    // below needs this same rounded factor, not the double quotient.
    const double scale = 1.0f / static_cast<float>(length);
    for (size_t t = 0; t < rows.size(); ++t) {
      const float* out = VEK_CPDP_PVT_zyl_ex_avg_filter_run(&f, rows[t].data());
      // A pass ends at every length-th row: for L = 18 at t = 17, 35 and so on. There the output
      // must equal a fresh sum exactly, so rounding errors of the running updates cannot build up
      // from pass to pass.
      const bool boundary = (t + 1) % length == 0;
      for (uint32_t i = 0; i < kRow; ++i) {
        ASSERT_NEAR(out[i], window_sum(rows, t, length, i) / length, 1e-6) << "block " << t;
        if (!boundary) continue;
        // The pass's own sum, accumulated in order in double precision.
        double pass = 0.0;
        for (size_t k = t + 1 - length; k <= t; ++k) pass += double{rows[k][i]} * scale;
        ASSERT_EQ(out[i], static_cast<float>(pass)) << "block " << t;
      }
    }
    // Clear keeps the length but forgets the rows, so the next output is the new row's share
    // alone.
    VEK_CPDP_PVT_zyl_ex_avg_filter_clear(&f);
    EXPECT_EQ(f.length, length);
    const float first = static_cast<float>(double{rows[0][3]} * scale);
    EXPECT_EQ(VEK_CPDP_PVT_zyl_ex_avg_filter_run(&f, rows[0].data())[3], first);
  }
}

TEST(MovingSum, SumsTheLastRowsAndPlacesItsRingInside) {
  for (const uint32_t length : kLengths)
    for (size_t offset = 0; offset < 32; offset += 5) {
      SCOPED_TRACE(testing::Message() << "L = " << length << " offset " << offset);
      RingMemory mem(length, offset);
      zyl_shift_ex_avg_filter f;
      VEK_CPDP_PVT_zyl_shift_ex_avg_filter_init(&f, length, mem.memory());
      // The caller's memory may start at any byte, so init itself has to move the ring and tags up
      // to a 32-byte boundary within the size the macro grants.
      ASSERT_EQ(reinterpret_cast<uintptr_t>(f.history) % 32, 0u);
      ASSERT_EQ(reinterpret_cast<uintptr_t>(f.tags) % 32, 0u);
      const auto rows = random_rows(2 * length + 5, 100 + length);
      float out[kRow];
      for (size_t t = 0; t < rows.size(); ++t) {
        ASSERT_EQ(VEK_CPDP_PVT_zyl_shift_ex_avg_filter_run(&f, out, rows[t].data()), 0);
        // The filter returns sums, not means, so the tolerance grows with the window.
        for (uint32_t i = 0; i < kRow; ++i) ASSERT_NEAR(out[i], window_sum(rows, t, length, i), 2e-6 * length);
      }
      // Checked after the runs, so it covers the writes of init and of more than two full turns of
      // the ring.
      EXPECT_TRUE(mem.only_inside(length));
    }
}

// Each row comes out L calls later with its tag; zeros and tag 0 before.
TEST(FrameDelay, ReturnsTheRowAndTagOfLCallsEarlier) {
  for (const uint32_t length : kLengths) {
    SCOPED_TRACE(testing::Message() << "L = " << length);
    RingMemory mem(length, 3);
    zyl_ex_delay d;
    VEK_CPDP_PVT_zyl_ex_delay_init(&d, length, mem.memory());
    const auto rows = random_rows(2 * length + 3, 200 + length);
    float out[kRow];
    for (size_t t = 0; t < rows.size(); ++t) {
      // Tags start at 1, which keeps them distinct from the 0 returned while the delay is still
      // filling.
      const uint32_t tag = VEK_CPDP_PVT_zyl_ex_delay_run(&d, out, rows[t].data(), static_cast<uint32_t>(t + 1));
      if (t < length) {
        ASSERT_EQ(tag, 0u);
        for (const float v : out) ASSERT_EQ(v, 0.0f);
      } else {
        // For L = 18 the call at t = 18 is the first to return a real tag, 1, together with
        // rows[0].
        ASSERT_EQ(tag, t + 1 - length);
        ASSERT_EQ(std::memcmp(out, rows[t - length].data(), sizeof out), 0);
      }
    }
    EXPECT_TRUE(mem.only_inside(length));
    const uint32_t position = d.position;
    VEK_CPDP_PVT_zyl_ex_delay_clear(&d);
    // Clear zeroes the contents without rewinding the position. With every slot empty, it does not
    // matter where the ring continues.
    EXPECT_EQ(d.position, position);
    EXPECT_EQ(VEK_CPDP_PVT_zyl_ex_delay_run(&d, out, rows[0].data(), 1), 0u);
    EXPECT_EQ(out[0], 0.0f);
  }
}

TEST(ScalarAverage, FollowsTheMeanOfTheLastValues) {
  for (const uint32_t length : kLengths) {
    SCOPED_TRACE(testing::Message() << "L = " << length);
    // As with the row filter, the 3s reveal a history that init failed to clear.
    std::vector<float> history(length, 3.0f);
    zyl_scalar_avg_filter f;
    VEK_CPDP_PVT_zyl_scalar_avg_filter_init(&f, length, history.data());
    std::mt19937 gen(length);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x;
    for (size_t t = 0; t < 3 * length + 4; ++t) {
      x.push_back(dist(gen));
      double mean = 0.0;
      for (size_t k = 0; k < length && k <= t; ++k) mean += double{x[t - k]};
      // The divisor is the full length even while fewer values have arrived, so the average ramps
      // up from zero.
      ASSERT_NEAR(VEK_CPDP_PVT_zyl_scalar_avg_filter_run(&f, x.back()), mean / length, 1e-5) << "value " << t;
    }
    VEK_CPDP_PVT_zyl_scalar_avg_filter_clear(&f);
    // A single 1 after clear gives exactly 1 / L, which shows that no earlier value remains in the
    // sum.
    EXPECT_EQ(VEK_CPDP_PVT_zyl_scalar_avg_filter_run(&f, 1.0f), 1.0f / static_cast<float>(length));
  }
}

}  // namespace
