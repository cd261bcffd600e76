// The library's slot loop, with its three stages' process calls wrapped: the
// doubles record what each slot step hands them, and the classifier's double
// writes numbered result words.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "band_buffer.h"
#include "boosted_classifier.h"
#include "classifier_test_support.h"
#include "feature_framework.h"
#include "spectrum.h"
#include "vek/milib.h"

namespace {

using vek::test::BandBuffer;
using vek::test::default_configuration;
using vek::test::Library;

// One record per stage call. The wrappers below append a StageCall to g_calls and then forward to
// the real stage, so the tests read the pipeline's order from the list's order and the arguments
// from the fields. Each wrapper fills the fields its stage has and leaves the others empty or
// null. The slot pointers and the first channel's samples are taken during the call, because a
// copy of the view still points into tables and samples owned by the caller. The classifier's
// wrapper also replaces the real result with running numbers, which lets a test tell which slot a
// confidence came from.
struct StageCall {
  std::string stage;
  clvec_buffer view{};
  std::vector<zyl_cplx*> slots;  // the view's slot of each channel
  std::vector<zyl_cplx> first_slot_values;
  const void* input = nullptr;
  void* scratch = nullptr;
  const void* clip = nullptr;
  const void* result = nullptr;
};

// Grows until cleared, so a test that counts calls over several passes must clear it before each
// one.
std::vector<StageCall> g_calls;
// Next number to write into a result word. It runs on across slots and is not reset by
// g_calls.clear().
float g_next_word = 1.0f;

}  // namespace

extern "C" {
// With the linker's wrap option, calls to the plain name land in __wrap_ and __real_ names the
// library's own function. Both need C linkage, since the linker matches the unmangled symbol.
void __real_VEK_CPDP_PVT_mi_pre_process(mi_pre_state*, const clvec_buffer*, mi_input_buffer*);
void __wrap_VEK_CPDP_PVT_mi_pre_process(mi_pre_state* s, const clvec_buffer* view, mi_input_buffer* input) {
  StageCall c{"spectrum", *view, {}, {}, input};
  for (uint32_t k = 0; k < view->channels; ++k) c.slots.push_back(view->channel_table[k][0]);
  // Without channels there is no slots[0] to read from.
  if (view->channels > 0) c.first_slot_values.assign(c.slots[0], c.slots[0] + view->vector_length);
  g_calls.push_back(c);
  __real_VEK_CPDP_PVT_mi_pre_process(s, view, input);
}

void __real_VEK_CPDP_PVT_feature_process(feature_state*, mi_input_buffer*, void*);
void __wrap_VEK_CPDP_PVT_feature_process(feature_state* s, mi_input_buffer* input, void* scratch) {
  StageCall c;
  c.stage = "features";
  c.input = input;
  c.scratch = scratch;
  g_calls.push_back(c);
  __real_VEK_CPDP_PVT_feature_process(s, input, scratch);
}

void __real_VEK_CPDP_PVT_classifier_process(classifier_state*, clip_fea_vec*, classifier_result*);
void __wrap_VEK_CPDP_PVT_classifier_process(classifier_state* s, clip_fea_vec* clip, classifier_result* r) {
  StageCall c;
  c.stage = "classifier";
  c.clip = clip;
  c.result = r;
  g_calls.push_back(c);
  __real_VEK_CPDP_PVT_classifier_process(s, clip, r);
  // Overwrites the words after the real classifier has run, so its output never reaches the
  // confidences.
  for (float& w : r->w) w = g_next_word++;
}
}  // extern "C"

namespace {

class SlotLoop : public ::testing::Test {
 protected:
  // The recorder and the counter are globals that outlive a test; the expected numbers hold only
  // if each test starts from 1.
  void SetUp() override {
    g_calls.clear();
    g_next_word = 1.0f;
  }
};

// The confidences the library copies from the result words.
std::vector<float> confidences_of(const classifier_result& r) {
  // The indices are not ascending: word 18 comes before word 13. For words numbered 1 to 21 this
  // gives 4, 6, 8, 10, 19, 14, 21.
  return {r.w[3], r.w[5], r.w[7], r.w[9], r.w[18], r.w[13], r.w[20]};
}

TEST_F(SlotLoop, RunsTheStagesInOrderOnAViewOfEachSlot) {
  for (uint32_t channels : {1u, 2u, 3u, 5u}) {
    g_calls.clear();
    Library lib(default_configuration(3));
    BandBuffer bands(channels, 4, 77, 80);
    zyl_milib_confidences out;
    ASSERT_EQ(lib.process(&bands.buffer, &out), 0u);
    // At most three channels reach the stages: five channels give a view of three.
    const uint32_t used = channels < 3 ? channels : 3;
    const mi_internal_state* s = lib.handle()->internal;
    // Four slots times three stages. The assertion also keeps the 3 * slot + 2 indexing below in
    // range.
    ASSERT_EQ(g_calls.size(), 12u) << channels;
    for (uint32_t slot = 0; slot < 4; ++slot) {
      const StageCall& pre = g_calls[3 * slot];
      const std::string where = std::to_string(channels) + " channels, slot " + std::to_string(slot);
      ASSERT_EQ(pre.stage, "spectrum") << where;
      EXPECT_EQ(pre.view.channels, used) << where;
      EXPECT_EQ(pre.view.slots, 1u);
      EXPECT_EQ(pre.view.bands, 77u);
      EXPECT_EQ(pre.view.channel_capacity, used);
      EXPECT_EQ(pre.view.slot_capacity, 1u);
      EXPECT_EQ(pre.view.vector_length, 80u);
      // Compares addresses, not samples: the view must point at the caller's own slot data.
      for (uint32_t k = 0; k < used; ++k) EXPECT_EQ(pre.slots[k], bands.at(k, slot)) << where << " channel " << k;
      EXPECT_EQ(pre.input, s->input);
      EXPECT_EQ(g_calls[3 * slot + 1].stage, "features");
      EXPECT_EQ(g_calls[3 * slot + 1].input, s->input);
      EXPECT_EQ(g_calls[3 * slot + 2].stage, "classifier");
      EXPECT_EQ(g_calls[3 * slot + 2].clip, s->clip_input);
      EXPECT_EQ(g_calls[3 * slot + 2].result, &s->result);
    }
    // The last slot's words.
    EXPECT_EQ(std::vector<float>(out.c, out.c + 7), confidences_of(s->result));
  }
}

TEST_F(SlotLoop, CopiesTheConfidencesAfterEverySlot) {
  Library lib(default_configuration(3));
  BandBuffer bands(2, 1, 77, 80);
  mi_internal_state* s = lib.handle()->internal;
  for (int slot = 0; slot < 3; ++slot) {
    zyl_milib_confidences out;
    VEK_CPDP_PVT_mi_internal_process(s, &bands.buffer, &out, lib.scratch());
    // Each slot uses up 21 numbers, so the bases are 1, 22 and 43; in the second slot word 3 is
    // 25.
    const float base = static_cast<float>(21 * slot + 1);
    const std::vector<float> want = {base + 3, base + 5, base + 7, base + 9, base + 18, base + 13, base + 20};
    EXPECT_EQ(std::vector<float>(out.c, out.c + 7), want) << slot;
  }
}

TEST_F(SlotLoop, FeatureScratchLiesInsideTheQueriedScratch) {
  const zyl_milib_init_configuration c = default_configuration(3, 48000, 1);
  uint64_t memory = 0, scratch = 0;
  ASSERT_EQ(VEK_CPDP_PVT_zyl_milib_query_memory(&c, &memory, &scratch), 0u);
  Library lib(c);
  BandBuffer bands(3, 4, 77, 80);
  zyl_milib_confidences out;
  lib.process(&bands.buffer, &out);
  // A null buffer takes the flush path, so its scratch pointers are checked as well.
  lib.process(nullptr, &out);
  const auto* begin = static_cast<const uint8_t*>(lib.scratch());
  const uint64_t internal = VEK_CPDP_PVT_mi_internal_query_scratch(&c);
  for (const StageCall& call : g_calls) {
    if (call.stage != "features") continue;
    const auto* at = static_cast<const uint8_t*>(call.scratch);
    EXPECT_GE(at, begin);
    // The whole internal scratch size must still fit behind the pointer handed on, not just its
    // start.
    EXPECT_LE(at + internal, begin + scratch);
  }
}

TEST_F(SlotLoop, NoSlotsReturnZeroAndWriteNothing) {
  Library lib(default_configuration(3));
  BandBuffer bands(2, 0, 77, 80);
  zyl_milib_confidences out;
  // A non-zero fill makes a stray write of zeros show up in the comparison.
  std::memset(&out, 0x7F, sizeof out);
  const zyl_milib_confidences poisoned = out;
  EXPECT_EQ(lib.process(&bands.buffer, &out), 0u);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(std::memcmp(&out, &poisoned, sizeof out), 0);
}

TEST_F(SlotLoop, NullArgumentsRunNoStage) {
  Library lib(default_configuration(3));
  BandBuffer bands(2, 4, 77, 80);
  zyl_milib_confidences out;
  std::memset(&out, 0x7F, sizeof out);
  const zyl_milib_confidences poisoned = out;
  // Each call has one of handle, output and scratch null; a null band buffer is left out because
  // it requests a flush.
  EXPECT_EQ(VEK_CPDP_PVT_zyl_milib_process(nullptr, nullptr, &bands.buffer, &out, lib.scratch()), 17u);
  EXPECT_EQ(VEK_CPDP_PVT_zyl_milib_process(lib.handle(), nullptr, &bands.buffer, nullptr, lib.scratch()), 17u);
  EXPECT_EQ(VEK_CPDP_PVT_zyl_milib_process(lib.handle(), nullptr, &bands.buffer, &out, nullptr), 17u);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(std::memcmp(&out, &poisoned, sizeof out), 0);
}

TEST_F(SlotLoop, FlushRunsSixteenSilentSlotsOfOneChannel) {
  for (uint32_t mode : {2u, 3u}) {
    g_calls.clear();
    Library lib(default_configuration(mode));
    zyl_milib_confidences out;
    const uint32_t result = lib.process(nullptr, &out);
    // The return value depends on the mode, not on the work done: both modes run 16 slots.
    EXPECT_EQ(result, mode == 3 ? 16u : 0u);
    ASSERT_EQ(g_calls.size(), 48u) << mode;
    for (size_t i = 0; i < g_calls.size(); i += 3) {
      const StageCall& pre = g_calls[i];
      ASSERT_EQ(pre.stage, "spectrum");
      EXPECT_EQ(pre.view.channels, 1u);
      EXPECT_EQ(pre.view.bands, 77u);
      EXPECT_EQ(pre.view.vector_length, 80u);
      ASSERT_EQ(pre.first_slot_values.size(), 80u);
      for (const zyl_cplx& v : pre.first_slot_values) EXPECT_TRUE(v.re == 0.0f && v.im == 0.0f);
    }
    EXPECT_EQ(std::vector<float>(out.c, out.c + 7), confidences_of(lib.handle()->internal->result));
  }
  // block_size 0: no silent slot.
  g_calls.clear();
  zyl_milib_init_configuration c = default_configuration(3);
  c.block_size = 0;
  Library none(c);
  zyl_milib_confidences out;
  // Still returns 16 although no stage runs.
  EXPECT_EQ(none.process(nullptr, &out), 16u);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(SlotLoop, ResetZeroesTheResultWords) {
  Library lib(default_configuration(3));
  BandBuffer bands(2, 4, 77, 80);
  zyl_milib_confidences out;
  lib.process(&bands.buffer, &out);
  VEK_CPDP_PVT_zyl_milib_reset(lib.handle(), 0, 1);
  // The double left numbers of 1 or more here, so zeros can only come from the reset.
  for (float w : lib.handle()->internal->result.w) EXPECT_EQ(w, 0.0f);
}

}  // namespace
