// Output modes: the mode tables, the requests the setter stores, the custom
// matrix, the changed flag and the commit.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core_state.h"
#include "core_test_support.h"
#include "output_mode.h"
#include "params.h"

namespace {

using vek::test::Core;
using vek::test::make_info;

// Channel count of a format word: ear-level + LFE + height channels, which is
// also its total in bits 0-3.
uint32_t format_channels(uint32_t format) {
  return ((format >> 4) & 15) + ((format >> 8) & 15) + ((format >> 12) & 15);
}

TEST(OutputModes, TablesGiveEachModesChannelsAndFormat) {
  struct Row { uint32_t channels, format; };
  const Row rows[16] = {{1, 0x11},    {2, 0x22},    {2, 0x22},    {6, 0x156},   {6, 0x156},   {8, 0x178},
                        {8, 0x2158},  {10, 0x217a}, {2, 0x22},    {2, 0x22},    {6, 0x156},   {8, 0x2158},
                        {10, 0x415a}, {12, 0x417c}, {10, 0x415a}, {12, 0x417c}};
  for (uint32_t mode = 0; mode < 16; ++mode) {
    EXPECT_EQ(vek_cpdp_get_process_channels(mode), rows[mode].channels) << mode;
    const uint32_t format = VEK_CPDP_PVT_vek_cpdp_get_process_format(mode);
    EXPECT_EQ(format, rows[mode].format) << mode;
    EXPECT_EQ(format & 15, rows[mode].channels % 16) << mode;
    EXPECT_EQ(format_channels(format), rows[mode].channels) << mode;
  }
  for (uint32_t mode : {16u, 17u, 0x80000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(vek_cpdp_get_process_channels(mode), 0u) << mode;
    EXPECT_EQ(VEK_CPDP_PVT_vek_cpdp_get_process_format(mode), 0u) << mode;
  }
}

// The mode and custom flag each request stores, by processing variant and
// maximum output channels.
TEST(OutputModes, SetterMapsTheRequestedMode) {
  struct Row { uint32_t variant, max_channels, mode, n_custom; bool matrix; uint32_t mode_stored, flag_stored; };
  const Row rows[] = {
      {0, 12, 16, 0, false, 1, 0},      {0, 12, 0xFFFFFFFFu, 0, false, 1, 0},
      {0, 12, 7, 0, false, 7, 0},       {0, 8, 13, 0, false, 1, 0},
      {0, 8, 13, 8, true, 13, 1},       {0, 8, 13, 9, true, 1, 0},
      {0, 2, 3, 0, false, 1, 0},        {0, 2, 3, 2, true, 3, 1},
      {0, 6, 3, 2, false, 3, 0},        {0, 12, 0, 0, true, 0, 1},
      {2, 12, 8, 0, false, 1, 0},       {2, 12, 9, 0, false, 1, 0},
      {2, 12, 10, 0, false, 3, 0},      {2, 12, 11, 0, false, 6, 0},
      {2, 12, 14, 0, false, 12, 0},     {2, 12, 15, 0, false, 13, 0},
      {2, 8, 15, 0, false, 1, 0},       {1, 12, 11, 0, false, 11, 0},
      {1, 12, 15, 0, false, 15, 0},     {2, 12, 5, 0, false, 5, 0},
  };
  const int32_t matrix[12 * 12] = {};
  for (const Row& r : rows) {
    Core core(make_info(48000, 1, r.variant, 0, false, r.max_channels));
    ASSERT_NE(core.get(), nullptr);
    EXPECT_EQ(vek_cpdp_output_mode_set(core.get(), r.mode, r.n_custom, r.matrix ? matrix : nullptr), 0);
    const std::string row = "variant " + std::to_string(r.variant) + " max " + std::to_string(r.max_channels) +
                            " mode " + std::to_string(r.mode) + " custom " + std::to_string(r.n_custom);
    EXPECT_EQ(core->output_mode_req, r.mode_stored) << row;
    EXPECT_EQ(core->custom_flag_req, r.flag_stored) << row;
    EXPECT_EQ(core->custom_count_req, r.flag_stored != 0 ? r.n_custom : 0u) << row;
  }
}

// Q14 entries are clamped to 0..1 and stored transposed, [output][channel] with
// rows of the mode's channel count; entries outside keep their values.
TEST(OutputModes, CustomMatrixIsClampedAndStoredPerOutput) {
  Core core(make_info(48000, 1, 0, 0, false, 12));
  for (float& v : core->custom_matrix_req) v = 0.25f;
  // Mode 3 (6 channels) onto 2 outputs: entry p * 2 + o.
  std::vector<int32_t> matrix(12);
  for (int p = 0; p < 6; ++p) {
    matrix[p * 2 + 0] = p * 4096 - 5;  // -5, 4091, ..., 20475
    matrix[p * 2 + 1] = 16384 - p * 4096;
  }
  matrix[2 * 2 + 1] = 8192;
  ASSERT_EQ(vek_cpdp_output_mode_set(core.get(), 3, 2, matrix.data()), 0);
  for (int p = 0; p < 6; ++p) {
    for (int o = 0; o < 2; ++o) {
      const int32_t v = std::clamp(matrix[p * 2 + o], 0, 16384);
      EXPECT_EQ(core->custom_matrix_req[o * 6 + p], static_cast<float>(v) / 16384.0f) << "p " << p << " o " << o;
    }
  }
  EXPECT_EQ(core->custom_matrix_req[0 * 6 + 0], 0.0f);
  EXPECT_EQ(core->custom_matrix_req[1 * 6 + 2], 0.5f);
  EXPECT_EQ(core->custom_matrix_req[0 * 6 + 5], 1.0f);
  for (int i = 12; i < 144; ++i) EXPECT_EQ(core->custom_matrix_req[i], 0.25f) << i;
}

// The changed flag goes up only for a stored change, also for a change of the
// count alone; the commit makes the request effective and tells the pipeline.
TEST(OutputModes, ChangedFlagAndCommit) {
  Core core(make_info(48000, 1, 0, 0, false, 12));
  vek_cpdp_state* s = core.get();
  ASSERT_EQ(s->params_changed, 0u);
  ASSERT_EQ(s->output_mode_eff, 1u);
  auto commit = [&] {
    s->output_config_changed = 0;
    update_control(s);
  };

  vek_cpdp_output_mode_set(s, 1, 0, nullptr);
  EXPECT_EQ(s->params_changed, 0u) << "the default request changed something";

  const int32_t mono_to_two[2] = {16384, 8192};
  vek_cpdp_output_mode_set(s, 0, 2, mono_to_two);
  EXPECT_EQ(s->params_changed, 1u);
  commit();
  EXPECT_EQ(s->output_mode_eff, 0u);
  EXPECT_EQ(s->custom_flag_eff, 1u);
  EXPECT_EQ(s->custom_count_eff, 2u);
  EXPECT_EQ(s->custom_matrix_eff[0], 1.0f);
  EXPECT_EQ(s->custom_matrix_eff[1], 0.5f);
  EXPECT_EQ(s->output_config_changed, 1u);
  EXPECT_EQ(s->params_changed, 0u);

  vek_cpdp_output_mode_set(s, 0, 2, mono_to_two);
  EXPECT_EQ(s->params_changed, 0u) << "the same request twice";

  // One output fewer with the same leading entry: only the count differs.
  vek_cpdp_output_mode_set(s, 0, 1, mono_to_two);
  EXPECT_EQ(s->params_changed, 1u) << "a new count alone must reach the next commit";
  commit();
  EXPECT_EQ(s->custom_count_eff, 1u);
  EXPECT_EQ(s->output_config_changed, 1u);

  // Without a matrix the flag is cleared; the matrices keep their entries.
  vek_cpdp_output_mode_set(s, 0, 1, nullptr);
  EXPECT_EQ(s->params_changed, 1u);
  commit();
  EXPECT_EQ(s->custom_flag_eff, 0u);
  EXPECT_EQ(s->custom_count_eff, 1u);
  EXPECT_EQ(s->custom_matrix_eff[1], 0.5f);
  EXPECT_EQ(s->output_config_changed, 0u);

  // A matrix with no outputs is in force.
  const int32_t none[1] = {0};
  vek_cpdp_output_mode_set(s, 3, 0, none);
  commit();
  EXPECT_EQ(s->output_mode_eff, 3u);
  EXPECT_EQ(s->custom_flag_eff, 1u);
  EXPECT_EQ(s->custom_count_eff, 0u);

  // The setter releases the core mutex.
  EXPECT_EQ(pthread_mutex_trylock(&s->mutex), 0);
  pthread_mutex_unlock(&s->mutex);
}

}  // namespace
