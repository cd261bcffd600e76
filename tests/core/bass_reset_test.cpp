// The bass generators' processing memories are reset once, at the commit
// that switches the generator off. The test links with the module's two
// reset routines wrapped (-Wl,--wrap), so that it counts the core's calls.
#include <gtest/gtest.h>

#include "params_test_support.h"

namespace {
int data_bass_resets = 0;
int virtual_bass_resets = 0;
}  // namespace

extern "C" {
void __real_VEK_CPDP_PVT_data_bass_clear_db_processing_buf(data_bass_state* state);
void __real_VEK_CPDP_PVT_virtual_bass_clear_vb_processing_buf(virtual_bass_state* state);

void __wrap_VEK_CPDP_PVT_data_bass_clear_db_processing_buf(data_bass_state* state) {
  ++data_bass_resets;
  __real_VEK_CPDP_PVT_data_bass_clear_db_processing_buf(state);
}

void __wrap_VEK_CPDP_PVT_virtual_bass_clear_vb_processing_buf(virtual_bass_state* state) {
  ++virtual_bass_resets;
  __real_VEK_CPDP_PVT_virtual_bass_clear_vb_processing_buf(state);
}
}  // extern "C"

namespace {

using vek::test::commit;
using vek::test::Core;
using vek::test::make_info;

// Mode steps, each followed by a commit, and the resets counted after it.
struct Step {
  uint32_t mode;
  int resets;
};

void run(vek_cpdp_state* s, int* counter, const std::vector<Step>& steps) {
  *counter = 0;
  for (const Step& step : steps) {
    vek_cpdp_virtual_bass_mode_set(s, step.mode);
    commit(s);
    EXPECT_EQ(*counter, step.resets) << "after mode " << step.mode;
  }
}

const std::vector<Step> kSteps = {{0, 0}, {3, 0}, {2, 0}, {0, 1}, {0, 1}, {1, 1}, {0, 2}};

TEST(BassResets, DataBassResetsOnceWhenSwitchedOff) {
  Core core(make_info(48000, 1, 0, 1));
  run(core.get(), &data_bass_resets, kSteps);
  // Another data bass change while off resets nothing.
  vek_cpdp_virtual_bass_blend_linear_gain_set(core.get(), 20);
  commit(core.get());
  EXPECT_EQ(data_bass_resets, 2);
  EXPECT_EQ(virtual_bass_resets, 0);  // a data bass core has no virtual bass to reset
}

TEST(BassResets, VirtualBassResetsOnceWhenSwitchedOff) {
  Core core(make_info(48000, 1, 0, 2));
  run(core.get(), &virtual_bass_resets, kSteps);
  vek_cpdp_virtual_bass_overall_gain_set(core.get(), -20);
  commit(core.get());
  EXPECT_EQ(virtual_bass_resets, 2);
}

TEST(BassResets, OffAndOnAgainBetweenCommitsResetsNothing) {
  Core core(make_info(48000, 1, 0, 2));
  vek_cpdp_state* s = core.get();
  vek_cpdp_virtual_bass_mode_set(s, 3);
  commit(s);
  virtual_bass_resets = 0;
  vek_cpdp_virtual_bass_mode_set(s, 0);
  vek_cpdp_virtual_bass_mode_set(s, 3);
  commit(s);
  EXPECT_EQ(virtual_bass_resets, 0);
}

}  // namespace
