// The idle features change only the library's memory (and, for lfra and hfra,
// its scratch): the clip vector and the confidences stay bit for bit those of
// the same input with the switch off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "classifier_test_support.h"
#include "feature_framework.h"
#include "vek/milib.h"

namespace {

using vek::test::default_configuration;
using vek::test::Library;

struct IdleSwitch {
  const char* name;
  uint32_t zyl_milib_init_configuration::*word;
  uint64_t memory;
  uint64_t scratch;  // 0: the scratch does not change
};

// Runs blocks of random two-channel bands; returns the confidences and the
// clip vector after every block.
std::vector<float> run(const zyl_milib_init_configuration& c, uint32_t blocks) {
  Library lib(c);
  EXPECT_EQ(lib.open_result(), 0u);
  std::vector<std::vector<zyl_cplx>> values(2 * 4, std::vector<zyl_cplx>(80));
  zyl_cplx* slots[2][4];
  for (uint32_t ch = 0; ch < 2; ++ch)
    for (uint32_t s = 0; s < 4; ++s) slots[ch][s] = values[4 * ch + s].data();
  zyl_cplx** table[2] = {slots[0], slots[1]};
  const clvec_buffer bands{2, 4, 77, table, 2, 4, 80};
  std::mt19937 rng(17);
  std::normal_distribution<float> d(0.0f, 0.3f);
  std::vector<float> trace;
  const clip_fea_vec* clip = lib.handle()->internal->clip_input;
  for (uint32_t b = 0; b < blocks; ++b) {
    for (auto& slot : values)
      for (zyl_cplx& z : slot) z = {d(rng), d(rng)};
    zyl_milib_confidences out{};
    lib.process(&bands, &out);
    trace.insert(trace.end(), out.c, out.c + 7);
    trace.insert(trace.end(), clip->values, clip->values + 688);
  }
  return trace;
}

TEST(IdleFeatures, EachSwitchChangesOnlyMemoryAndScratch) {
  const IdleSwitch switches[] = {
      {"zcr", &zyl_milib_init_configuration::zcr_enable, 203, 0},
      {"acorr", &zyl_milib_init_configuration::acorr_enable, 2063, 0},
      {"chroma", &zyl_milib_init_configuration::chroma_enable, 2375, 0},
      {"lfra", &zyl_milib_init_configuration::lfra_enable, 16671, 7380},
      {"hfra", &zyl_milib_init_configuration::hfra_enable, 14039, 7087},
  };
  const zyl_milib_init_configuration off = default_configuration(3, 48000, 1);
  uint64_t memory_off = 0, scratch_off = 0;
  ASSERT_EQ(VEK_CPDP_PVT_zyl_milib_query_memory(&off, &memory_off, &scratch_off), 0u);
  const std::vector<float> reference = run(off, 100);
  for (const IdleSwitch& s : switches) {
    zyl_milib_init_configuration on = off;
    on.*s.word = 1;
    uint64_t memory = 0, scratch = 0;
    ASSERT_EQ(VEK_CPDP_PVT_zyl_milib_query_memory(&on, &memory, &scratch), 0u) << s.name;
    EXPECT_EQ(memory, memory_off + s.memory) << s.name;
    if (s.scratch == 0) {
      EXPECT_EQ(scratch, scratch_off) << s.name;
    } else {
      EXPECT_GE(scratch, std::max(scratch_off, s.scratch)) << s.name;  // the shared scratch grows to its need
    }
    const std::vector<float> trace = run(on, 100);
    ASSERT_EQ(trace.size(), reference.size());
    EXPECT_EQ(std::memcmp(trace.data(), reference.data(), 4 * trace.size()), 0) << s.name;
  }
}

}  // namespace
