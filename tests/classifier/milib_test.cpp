// The classifier library's configuration check, sizes, open, flush and close,
// on its real stages.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "band_buffer.h"
#include "classifier_test_support.h"
#include "vek/mi_vek.h"
#include "vek/milib.h"

namespace {

using vek::test::BandBuffer;
using vek::test::CanaryBlock;
using vek::test::default_configuration;
using vek::test::Library;

// The edit is applied to the defaults of the row's mode, and code 0 means that the configuration
// is accepted. Rows without a number after the code use mode 3.
struct CheckCase {
  const char* name;
  std::function<void(zyl_milib_init_configuration&)> edit;
  uint32_t code;
  uint32_t mode = 3;
};

TEST(ConfigurationCheck, GivesTheCodeOfTheFirstRuleBroken) {
  // Rows that break two rules pin the order of the checks, which is not the order of the codes:
  // the mode (4) comes before the rate index (1), the clip length (3) before the update interval
  // (12), the band count (9) before the first clip frame (10), and that before the update
  // interval. Neighbouring rows such as first clip frame 31 and 32 hold a limit from both sides.
  // The mode 2 row with clip length 32 also moves the first clip frame to 16, half the clip, so
  // that code 10 does not hide code 15.
  const CheckCase cases[] = {
      {"core configuration", [](auto&) {}, 0},
      {"rate index 0", [](auto& c) { c.sample_rate_index = 0; }, 1},
      {"rate index 4", [](auto& c) { c.sample_rate_index = 4; }, 1},
      {"clip length 49", [](auto& c) { c.clip_length = 49; }, 3},
      {"mode 5 and rate index 0", [](auto& c) { c.mode = 5, c.sample_rate_index = 0; }, 4},
      {"mode 0", [](auto& c) { c.mode = 0; }, 4},
      {"down-mix mode 3", [](auto& c) { c.downmix_mode = 3; }, 5},
      {"input domain 3", [](auto& c) { c.input_domain = 3; }, 8},
      {"clip length 49 before update interval 0", [](auto& c) { c.clip_length = 49, c.update_interval = 0; }, 3},
      {"update interval 0", [](auto& c) { c.update_interval = 0; }, 12},
      {"update interval 15", [](auto& c) { c.update_interval = 15; }, 0},
      {"update interval 16", [](auto& c) { c.update_interval = 16; }, 12},
      {"band input with 78 bands", [](auto& c) { c.band_count = 78; }, 9},
      {"band input with 45 bands", [](auto& c) { c.band_count = 45; }, 9},
      {"PCM input with 512 bands", [](auto& c) { c.input_domain = 1, c.band_count = 512; }, 0},
      {"first clip frame 32", [](auto& c) { c.first_clip_frame = 32; }, 10},
      {"first clip frame 31", [](auto& c) { c.first_clip_frame = 31; }, 0},
      {"band count before first clip frame", [](auto& c) { c.band_count = 100, c.first_clip_frame = 40; }, 9},
      {"first clip frame before update interval", [](auto& c) { c.first_clip_frame = 40, c.update_interval = 0; },
       10},
      {"mode 2 defaults", [](auto&) {}, 0, 2},
      {"mode 2 at 44.1 kHz", [](auto& c) { c.sample_rate_index = 2; }, 2, 2},
      {"mode 2 with icsc", [](auto& c) { c.icsc_enable = 1; }, 11, 2},
      {"mode 2 with clip weights", [](auto& c) { c.clip_weights_enable = 1; }, 11, 2},
      {"mode 2 without classifier flag", [](auto& c) { c.classifier_flag = 0; }, 13, 2},
      {"mode 2 with 76 bands", [](auto& c) { c.band_count = 76; }, 9, 2},
      {"mode 2 first clip frame off half", [](auto& c) { c.first_clip_frame = 23; }, 10, 2},
      {"mode 2 extra scratch at clip 32", [](auto& c) { c.clip_length = 32, c.first_clip_frame = 16; }, 15, 2},
      {"mode 2 extra scratch at clip 48", [](auto&) {}, 0, 2},
      {"mode 1 defaults", [](auto&) {}, 0, 1},
      {"mode 1 with band input", [](auto& c) { c.input_domain = 2; }, 8, 1},
      {"mode 1 with 3 PCM channels", [](auto& c) { c.pcm_channels = 3; }, 6, 1},
      {"mode 1 with 77 bands", [](auto& c) { c.band_count = 77; }, 9, 1},
      {"mode 1 with model 0", [](auto& c) { c.model0_enable = 1; }, 14, 1},
      {"mode 1 extra scratch at clip 32", [](auto& c) { c.clip_length = 32, c.first_clip_frame = 16; }, 15, 1},
  };
  for (const CheckCase& k : cases) {
    zyl_milib_init_configuration c = default_configuration(k.mode);
    k.edit(c);
    EXPECT_EQ(mi_check_init_configuration(&c), k.code) << k.name;
  }
  for (uint64_t rate : {48000u, 44100u, 32000u}) {
    for (uint32_t binaural : {0u, 1u}) {
      const zyl_milib_init_configuration c = default_configuration(3, rate, binaural);
      EXPECT_EQ(mi_check_init_configuration(&c), 0u) << rate;
    }
  }
}

TEST(ConfigurationDefaults, ModeThreeIsTheSteeringConfiguration) {
  const zyl_milib_init_configuration c = default_configuration(3, 44100, 1);
  EXPECT_EQ(c.sample_rate_index, 2u);
  EXPECT_EQ(c.block_size, 1024u);
  EXPECT_EQ(c.clip_length, 32u);
  EXPECT_EQ(c.first_clip_frame, 30u);
  EXPECT_EQ(c.update_interval, 2u);
  EXPECT_EQ(c.band_count, 77u);
  EXPECT_EQ(c.icsc_enable, 1u);
  EXPECT_EQ(c.binaural_enable, 1u);
  EXPECT_EQ(c.gate_level, 0.1f);
  // An unsupported rate is not refused at this point: it becomes index 0, which the configuration
  // check then answers with code 1.
  EXPECT_EQ(default_configuration(3, 22050).sample_rate_index, 0u);
  // Another mode writes only the rate index and the mode.
  const zyl_milib_init_configuration other = default_configuration(7);
  // Comparing the whole struct with a zeroed one that has two fields set catches any other field
  // that gets written.
  zyl_milib_init_configuration want{};
  want.sample_rate_index = 1;
  want.mode = 7;
  EXPECT_EQ(std::memcmp(&other, &want, sizeof want), 0);
}

// The binaural switch costs 83966 - 29296 = 54670 bytes of memory and no scratch. The totals are
// exact, so a stage that changes its size shows up here, and these numbers have to follow it.
TEST(LibrarySizes, SteeringSizesFollowFromTheStages) {
  EXPECT_EQ(VEK_CPDP_PVT_mi_vek_query_memory(0), 29296u);
  EXPECT_EQ(VEK_CPDP_PVT_mi_vek_query_memory(1), 83966u);
  EXPECT_EQ(VEK_CPDP_PVT_mi_vek_query_scratch(0), 13089u);
  EXPECT_EQ(VEK_CPDP_PVT_mi_vek_query_scratch(1), 13089u);
}

// A buffer sized at one rate therefore also fits the library at the other two, as long as the
// binaural switch is the same.
TEST(LibrarySizes, DoNotDependOnTheRate) {
  for (uint32_t binaural : {0u, 1u}) {
    const zyl_milib_init_configuration at48 = default_configuration(3, 48000, binaural);
    for (uint64_t rate : {44100u, 32000u}) {
      const zyl_milib_init_configuration c = default_configuration(3, rate, binaural);
      EXPECT_EQ(VEK_CPDP_PVT_mi_internal_query_memory(&c), VEK_CPDP_PVT_mi_internal_query_memory(&at48)) << rate;
      EXPECT_EQ(VEK_CPDP_PVT_mi_internal_query_scratch(&c), VEK_CPDP_PVT_mi_internal_query_scratch(&at48)) << rate;
    }
  }
}

TEST(LibrarySizes, QueryAddsTheHandleAndTheViewOrWritesNothing) {
  const zyl_milib_init_configuration c = default_configuration(3);
  uint64_t memory = 1, scratch = 1;
  ASSERT_EQ(VEK_CPDP_PVT_zyl_milib_query_memory(&c, &memory, &scratch), 0u);
  // 191 is the 184-byte handle plus the 7 bytes that may be needed to align it to 8 from any
  // address.
  EXPECT_EQ(memory, VEK_CPDP_PVT_mi_internal_query_memory(&c) + 191);
  EXPECT_EQ(scratch, VEK_CPDP_PVT_mi_internal_query_scratch(&c) + 517);
  // Both outputs may be null, which leaves only the check of the configuration; a null
  // configuration itself is refused with 17.
  EXPECT_EQ(VEK_CPDP_PVT_zyl_milib_query_memory(&c, nullptr, nullptr), 0u);
  EXPECT_EQ(VEK_CPDP_PVT_zyl_milib_query_memory(nullptr, &memory, &scratch), 17u);
  zyl_milib_init_configuration bad = c;
  bad.sample_rate_index = 0;
  memory = scratch = 7;
  EXPECT_EQ(VEK_CPDP_PVT_zyl_milib_query_memory(&bad, &memory, &scratch), 1u);
  EXPECT_EQ(memory, 7u);
  EXPECT_EQ(scratch, 7u);
}

TEST(LibraryDescription, VersionAndDelays) {
  zyl_milib_version_info v;
  // Filling with 0xFF first shows that the zero fields, reserved included, are really written and
  // not left over.
  std::memset(&v, 0xFF, sizeof v);
  EXPECT_EQ(VEK_CPDP_PVT_zyl_milib_get_version_info(&v), &v);
  EXPECT_EQ(v.major, 2u);
  EXPECT_EQ(v.minor, 0u);
  EXPECT_EQ(v.patch, 0u);
  EXPECT_EQ(v.reserved, 0u);
  EXPECT_EQ(VEK_CPDP_PVT_zyl_milib_get_version_info(nullptr), nullptr);
  // These are the latencies that a flush counts down: 34816 is 17 blocks of 2048 in mode 1, and
  // 35840 is 35 blocks of 1024 in mode 2. Mode 3 and a negative mode have none.
  EXPECT_EQ(VEK_CPDP_PVT_zyl_milib_get_delay_samples(1), 34816u);
  EXPECT_EQ(VEK_CPDP_PVT_zyl_milib_get_delay_samples(2), 35840u);
  EXPECT_EQ(VEK_CPDP_PVT_zyl_milib_get_delay_samples(3), 0u);
  EXPECT_EQ(VEK_CPDP_PVT_zyl_milib_get_delay_samples(-1), 0u);
}

// Every mode's defaults (mode 3 with and without binaural) opened at every
// offset of a canary-filled block, then run on a block, a flush and a reset
// in scratch of exactly the queried size at every offset.
TEST(LibraryMemory, OpenProcessAndResetStayInsideTheQueriedSizes) {
  const zyl_milib_init_configuration configs[] = {default_configuration(1), default_configuration(2),
                                                  default_configuration(3, 48000, 0),
                                                  default_configuration(3, 32000, 1)};
  BandBuffer bands(5, 4, 77, 80);
  bands.fill_random(3);
  for (const zyl_milib_init_configuration& c : configs) {
    uint64_t memory = 0, scratch = 0;
    ASSERT_EQ(VEK_CPDP_PVT_zyl_milib_query_memory(&c, &memory, &scratch), 0u);
    // Offsets 0 to 31 cover every remainder of a 32-byte alignment, so a queried size that lacks
    // even a few bytes of padding fails at one of them.
    for (uint32_t offset = 0; offset < 32; ++offset) {
      const std::string where = "mode " + std::to_string(c.mode) + " offset " + std::to_string(offset);
      CanaryBlock block(memory, offset);
      zyl_milib_handle* h = nullptr;
      ASSERT_EQ(VEK_CPDP_PVT_zyl_milib_open(&c, block.data(), &h), 0u) << where;
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(h) % 8, 0u);
      // Checked right after open, so that an overrun there is told apart from one in the process
      // calls below.
      EXPECT_TRUE(block.intact()) << where;
      CanaryBlock work(scratch, offset);
      zyl_milib_confidences out;
      VEK_CPDP_PVT_zyl_milib_process(h, nullptr, &bands.buffer, &out, work.data());
      // A call with neither PCM nor bands is a flush, which has to keep to the same scratch.
      VEK_CPDP_PVT_zyl_milib_process(h, nullptr, nullptr, &out, work.data());
      VEK_CPDP_PVT_zyl_milib_reset(h, 1, 1);
      VEK_CPDP_PVT_zyl_milib_set_legacy_enable(h, 0);
      VEK_CPDP_PVT_zyl_milib_set_binaural_enable(h, 1);
      EXPECT_TRUE(work.intact()) << where;
      EXPECT_TRUE(block.intact()) << where;
      // Close writes zeros over the handle, so the block is checked once more after it.
      VEK_CPDP_PVT_zyl_milib_close(h);
      EXPECT_TRUE(block.intact()) << where;
    }
  }
}

// The steering layer at every offset of its queried memory, run with both
// switches on (the binaural input copy) in scratch of exactly its queried size.
TEST(SteeringMemory, InitProcessAndCloseStayInsideTheQueriedSizes) {
  BandBuffer bands(3, 4, 77, 80);
  bands.fill_random(5);
  for (uint32_t binaural : {0u, 1u}) {
    const uint64_t memory = VEK_CPDP_PVT_mi_vek_query_memory(binaural);
    const uint64_t scratch = VEK_CPDP_PVT_mi_vek_query_scratch(binaural);
    for (uint32_t offset = 0; offset < 32; ++offset) {
      const std::string where = "binaural " + std::to_string(binaural) + " offset " + std::to_string(offset);
      CanaryBlock block(memory, offset);
      const mi_vek_init_params params = {44100, 12, 1.0f, 1, binaural};
      mi_vek_state* s = VEK_CPDP_PVT_mi_vek_init(&params, block.data());
      ASSERT_NE(s->handle, nullptr) << where;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(s) % 32, 0u);
      EXPECT_TRUE(block.intact()) << where;
      VEK_CPDP_PVT_mi_vek_set_enable(s, 1, binaural);
      CanaryBlock work(scratch, offset);
      mi_vek_steering_weights out;
      // Three calls on one state let the later ones run on what the earlier ones left in memory.
      for (int k = 0; k < 3; ++k) EXPECT_EQ(VEK_CPDP_PVT_mi_vek_process(s, &bands.buffer, &out, work.data()), 0u);
      EXPECT_TRUE(work.intact()) << where;
      VEK_CPDP_PVT_mi_vek_close(s);
      // The state lies in the block, which the test still owns, so it can be read after the close.
      // The null stage pointer shows that closing the steering layer closed the library under it.
      EXPECT_EQ(s->handle->internal, nullptr);
      EXPECT_TRUE(block.intact()) << where;
    }
  }
}

TEST(LibraryOpen, RejectsWithoutWritingAHandle) {
  std::vector<uint8_t> memory(100000);
  zyl_milib_init_configuration c = default_configuration(3, 22050);
  // The address 8 is never dereferenced. It differs from null so that a failed open is caught
  // whether it sets the handle pointer or clears it.
  zyl_milib_handle* const sentinel = reinterpret_cast<zyl_milib_handle*>(uintptr_t{8});
  zyl_milib_handle* h = sentinel;
  EXPECT_EQ(VEK_CPDP_PVT_zyl_milib_open(&c, memory.data(), &h), 1u);
  EXPECT_EQ(h, sentinel);
  c = default_configuration(3);
  EXPECT_EQ(VEK_CPDP_PVT_zyl_milib_open(nullptr, memory.data(), &h), 17u);
  EXPECT_EQ(VEK_CPDP_PVT_zyl_milib_open(&c, nullptr, &h), 17u);
  EXPECT_EQ(VEK_CPDP_PVT_zyl_milib_open(&c, memory.data(), nullptr), 17u);
  EXPECT_EQ(h, sentinel);
}

TEST(LibraryOpen, CopiesTheConfigurationAndLaysTheStagesOutInOrder) {
  const zyl_milib_init_configuration c = default_configuration(3, 44100, 1);
  Library lib(c);
  ASSERT_EQ(lib.open_result(), 0u);
  const zyl_milib_handle* h = lib.handle();
  EXPECT_EQ(h->sample_rate_index, 2u);
  EXPECT_EQ(h->fixed_three, 3u);
  EXPECT_EQ(h->block_size, 1024u);
  EXPECT_EQ(h->input_domain, 2u);
  EXPECT_EQ(h->flush_countdown, 0u);
  // The handle holds its own copy of the configuration, so the caller's struct need not outlive
  // the open.
  EXPECT_EQ(std::memcmp(&h->config, &c, sizeof c), 0);
  const mi_internal_state* s = h->internal;
  const auto at = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
  // The handle takes 184 bytes and the internal state follows after a little padding. The
  // comparisons below pin the order input, spectrum, features, classifier. They work on integers
  // because ordering unrelated pointers with < has no guaranteed result in C++.
  EXPECT_GE(at(s), at(h) + 184);
  EXPECT_LT(at(s), at(h) + 191 + 8);
  EXPECT_LT(at(s), at(s->input));
  EXPECT_LT(at(s->input), at(s->spectrum));
  EXPECT_LT(at(s->spectrum), at(s->features));
  EXPECT_LT(at(s->features), at(s->classifier));
  EXPECT_NE(s->clip_input, nullptr);
  for (float w : s->result.w) EXPECT_EQ(w, 0.0f);
}

TEST(LibraryFlush, ModeThreeFinishesAtOnceModeTwoAfterItsLatency) {
  Library mode3(default_configuration(3));
  zyl_milib_confidences out;
  // A return of 16 reports that the flush is finished, 0 that more calls are needed. Mode 3 has no
  // latency, so its first null call is already the end; mode 2 needs 35840 / 1024 = 35 calls, of
  // which the first 34 return 0. In both modes further calls keep returning 16.
  for (int call = 0; call < 3; ++call) EXPECT_EQ(mode3.process(nullptr, &out), 16u) << call;
  Library mode2(default_configuration(2));
  for (int call = 1; call <= 34; ++call) ASSERT_EQ(mode2.process(nullptr, &out), 0u) << call;
  for (int call = 35; call <= 40; ++call) EXPECT_EQ(mode2.process(nullptr, &out), 16u) << call;
  // A block size of 0 stands for no latency.
  zyl_milib_init_configuration zero = default_configuration(2);
  // The latency is counted in blocks, so the block size is a divisor and 0 needs a case of its
  // own.
  zero.block_size = 0;
  Library none(zero);
  EXPECT_EQ(none.handle()->flush_countdown, 0u);
  EXPECT_EQ(none.process(nullptr, &out), 16u);
}

TEST(LibraryPcm, InputIsTakenUnanalysedAndAFlushCountsTheLatencyDown) {
  Library lib(default_configuration(1));
  ASSERT_EQ(lib.open_result(), 0u);
  EXPECT_EQ(lib.handle()->flush_countdown, 17u);  // 34816 samples in blocks of 2048
  std::vector<float> samples(2048, 0.5f);
  void* channel[1] = {samples.data()};
  const vek_cpdp_pcm_buffer pcm = {1, 1, VEK_CPDP_SAMPLE_F32, channel};
  zyl_milib_confidences out;
  std::memset(&out, 0x7F, sizeof out);
  // The 0x7F pattern lets the byte comparison show that a PCM call succeeds without writing the
  // confidences.
  const zyl_milib_confidences poisoned = out;
  EXPECT_EQ(VEK_CPDP_PVT_zyl_milib_process(lib.handle(), &pcm, nullptr, &out, lib.scratch()), 0u);
  EXPECT_EQ(std::memcmp(&out, &poisoned, sizeof out), 0);
  // The PCM block leaves the countdown where it was; the null calls lower it. Sixteen of them
  // return 0, the 17th reaches the end and returns 16, and one more returns 0 again, unlike mode
  // 2, where 16 repeats.
  EXPECT_EQ(lib.handle()->flush_countdown, 17u);
  for (int call = 1; call <= 16; ++call) ASSERT_EQ(lib.process(nullptr, &out), 0u) << call;
  EXPECT_EQ(lib.process(nullptr, &out), 16u);
  EXPECT_EQ(lib.process(nullptr, &out), 0u);
}

TEST(LibraryClose, ZeroesTheHandleAndToleratesNull) {
  Library lib(default_configuration(3));
  zyl_milib_handle* h = lib.handle();
  VEK_CPDP_PVT_zyl_milib_close(h);
  // The comparison covers every byte of the handle, the stage pointer included, which is why the
  // calls below find nothing to work on.
  const std::vector<uint8_t> zeros(sizeof *h, 0);
  EXPECT_EQ(std::memcmp(h, zeros.data(), sizeof *h), 0);
  // A closed handle has no stages left to reach.
  VEK_CPDP_PVT_zyl_milib_reset(h, 1, 1);
  VEK_CPDP_PVT_zyl_milib_set_legacy_enable(h, 1);
  // A second close of the same handle and the calls on null must simply return; the test passes by
  // reaching its end.
  VEK_CPDP_PVT_zyl_milib_close(h);
  VEK_CPDP_PVT_zyl_milib_close(nullptr);
  VEK_CPDP_PVT_zyl_milib_reset(nullptr, 1, 1);
  VEK_CPDP_PVT_zyl_milib_set_binaural_enable(nullptr, 1);
}

}  // namespace
