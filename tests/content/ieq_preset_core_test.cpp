// The core's control update builds the equalizer's target curve from the
// band targets at every rate family.
#include <gtest/gtest.h>

#include <vector>

#include "core_state.h"
#include "core_test_support.h"
#include "vek/intelligent_eq.h"

namespace {

using vek::test::Core;
using vek::test::make_info;

double curve_sum(const ieq_preset* p, uint32_t partitions) {
  double sum = 0;
  for (uint32_t b = 0; b < partitions; ++b) sum += double{p->curve[b]};
  return sum;
}

TEST(IeqPresetInCore, ControlUpdateBuildsTheCurveOfTheBandTargets) {
  for (const uint64_t rate : {48000u, 44100u, 32000u}) {
    SCOPED_TRACE(rate);
    Core core(make_info(rate, 1));
    ASSERT_NE(core.get(), nullptr);
    const uint32_t n = core->rate->partition_count;
    const ieq_preset* flat = core->ieq_preset_record;
    ASSERT_GT(flat->total, 0.0f);
    EXPECT_NEAR(curve_sum(flat, n), 16.0, 1e-5);
    const std::vector<float> before(flat->curve, flat->curve + n);

    // +20 dB from 5 kHz up lifts the top partitions four times against the
    // lowest.
    const uint32_t frequencies[2] = {3000, 5000};
    const int32_t targets[2] = {0, 320};
    ASSERT_EQ(vek_cpdp_ieq_bands_set(core.get(), 2, frequencies, targets), 0);
    std::vector<float> in(2 * 256, 0.0f);
    void* channels[2] = {in.data(), in.data() + 1};
    const vek_cpdp_pcm_buffer input{2, 2, VEK_CPDP_SAMPLE_F32, channels};
    vek_cpdp_prepare(core.get(), 1, &input, 0x22, nullptr, nullptr, nullptr, nullptr);
    const ieq_preset* lifted = core->ieq_preset_record;
    EXPECT_NEAR(curve_sum(lifted, n), 16.0, 1e-5);
    EXPECT_NEAR(lifted->curve[n - 2] / before[n - 2], 4.0f * lifted->curve[0] / before[0], 1e-3f);
    EXPECT_EQ(core->leveler.qz.ieq_curve_changed, 1u);
  }
}

}  // namespace
