// The band tables and clip weights recomputed from their definitions.
#include "feature_tables.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The Hamming table rises from 0.5 at j = 0 to 1.0 at j = 31; its cosine terms cancel in pairs, so
// the sum is 32 * 0.75 = 24. The step table keeps the last 8 of 32 entries, and since 1/8 is exact
// in binary its inverse is compared without a tolerance.
TEST(FeatureTables, ClipWeightsSumToTheirInverseSums) {
  double hamming = 0, step = 0;
  for (int j = 0; j < 32; ++j) {
    const double w = 0.75 - 0.25 * std::cos(3.14159265358979323846 * j / 31);
    EXPECT_EQ(VEK_CPDP_PVT_hamming_weight_frm32_tab[j], static_cast<float>(w)) << j;
    EXPECT_EQ(VEK_CPDP_PVT_step_weight_frm32_tab[j], j < 24 ? 0.0f : 1.0f) << j;
    hamming += double(VEK_CPDP_PVT_hamming_weight_frm32_tab[j]);
    step += double(VEK_CPDP_PVT_step_weight_frm32_tab[j]);
  }
  EXPECT_NEAR(1.0 / hamming, double(VEK_CPDP_PVT_hamming_weight_frm32_inv_sum), 1e-7);
  EXPECT_EQ(1.0 / step, double(VEK_CPDP_PVT_step_weight_frm32_inv_sum));
}

TEST(FeatureTables, ReciprocalsAreTheSubBandWidths) {
  for (int row = 0; row < 5; ++row) {
    EXPECT_EQ(VEK_CPDP_PVT_spec_subband_bins_hcqmf_tab[row][0], 0u);
    EXPECT_LE(VEK_CPDP_PVT_spec_subband_bins_hcqmf_tab[row][8], 77u);
    for (int k = 0; k < 8; ++k) {
      // The width is asserted first because a zero width would make the reciprocal below a
      // division by zero.
      const uint32_t width = VEK_CPDP_PVT_spec_subband_bins_hcqmf_tab[row][k + 1] -
                             VEK_CPDP_PVT_spec_subband_bins_hcqmf_tab[row][k];
      ASSERT_GT(width, 0u);
      EXPECT_EQ(VEK_CPDP_PVT_spec_subband_reciprocal_hcqmf_tab[row][k], 1.0f / static_cast<float>(width));
    }
  }
  EXPECT_EQ(VEK_CPDP_PVT_spec_bassband_bins_hcqmf_tab[2], 6u);
}

}  // namespace
