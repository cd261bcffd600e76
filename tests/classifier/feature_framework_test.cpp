// The feature framework's schedule, with the features' steps wrapped so that
// the tests see every call and its arguments.
#include "feature_framework.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "classifier_test_support.h"
#include "feature_tables.h"
#include "features/binaural_cues.h"
#include "features/cepstrum.h"
#include "features/flux_residual.h"
#include "features/idle.h"
#include "features/spectral_shape.h"
#include "features/sub_band_energy.h"

namespace {

// One logged call of a wrapped step. The pointers are kept for comparison only and are never
// followed. The value carries the float argument of resi_clip or the count given to a reset, and
// stays 0 for the other steps.
struct Call {
  std::string name;
  const void* state;
  std::vector<const void*> args;
  float value = 0.0f;
};
// One log shared by all wrappers and tests, in call order. The Framework constructor empties it,
// and tests clear it again to look at a single phase.
std::vector<Call> g_calls;
// What the wrapped sben_get_norm_en returns, so that the same number arriving at resi_clip shows
// where it came from.
float g_norm_en = 0.375f;
// Only the address matters: the wrapped getter hands it out, and the test looks for it as the
// first argument of mfcc_flux_frame.
const float kCurrentRow[8] = {1, 2, 3, 4, 5, 6, 7, 8};

void record(const char* name, const void* state, std::vector<const void*> args = {}, float value = 0.0f) {
  g_calls.push_back({name, state, std::move(args), value});
}

}  // namespace

extern "C" {
// These names follow the linker's --wrap convention: a call to a wrapped symbol lands in __wrap_
// plus its name, while __real_ plus its name reaches the library's function. C linkage keeps the
// names unmangled so that they match. Each macro expands to the head of a definition, and the
// parameters and body follow it.
#define FRAME(f) void __wrap_VEK_CPDP_PVT_##f##_frame_process
#define CLIP(f) void __wrap_VEK_CPDP_PVT_##f##_clip_process
// Defines the whole function. The stringized name joins "_reset", so RESET(sben) logs "sben_reset"
// with the frame count n as its value.
#define RESET(f) \
  void __wrap_VEK_CPDP_PVT_##f##_reset(f##_state* s, uint32_t n) { record(#f "_reset", s, {}, float(n)); }
FRAME(sben)(sben_state* s, const mi_spectrum_frame* fr) { record("sben_frame", s, {fr}); }
FRAME(resi)(resi_state* s, const mi_spectrum_frame* fr, void* x) { record("resi_frame", s, {fr, x}); }
FRAME(spec_flux)(spec_flux_state* s, const mi_spectrum_frame* fr) { record("spec_flux_frame", s, {fr}); }
FRAME(sbsc)(sbsc_state* s, const mi_spectrum_frame* fr) { record("sbsc_frame", s, {fr}); }
FRAME(sbpp)(sbpp_state* s, const mi_spectrum_frame* fr) { record("sbpp_frame", s, {fr}); }
FRAME(mfcc)(mfcc_state* s, const mi_spectrum_frame* fr, void* x) { record("mfcc_frame", s, {fr, x}); }
// Unlike the other frame steps this one takes a row of coefficients in place of the spectrum
// frame.
FRAME(mfcc_flux)(mfcc_flux_state* s, const float* row, void* x) { record("mfcc_flux_frame", s, {row, x}); }
FRAME(icsc)(icsc_state* s, const mi_spectrum_frame* fr, void* x) { record("icsc_frame", s, {fr, x}); }
CLIP(sben)(sben_state* s, float* a, float* b, void* x) { record("sben_clip", s, {a, b, x}); }
CLIP(sbsc)(sbsc_state* s, float* a, void* x) { record("sbsc_clip", s, {a, x}); }
CLIP(sbpp)(sbpp_state* s, float* a, void* x) { record("sbpp_clip", s, {a, x}); }
CLIP(spec_flux)(spec_flux_state* s, float* a, void* x) { record("spec_flux_clip", s, {a, x}); }
CLIP(mfcc)(mfcc_state* s, float* a, float* b, void* x) { record("mfcc_clip", s, {a, b, x}); }
CLIP(mfcc_flux)(mfcc_flux_state* s, float* a, void* x) { record("mfcc_flux_clip", s, {a, x}); }
// The energy argument goes into the call's value, since args holds pointers only.
CLIP(resi)(resi_state* s, float* a, void* x, float e) { record("resi_clip", s, {a, x}, e); }
CLIP(icsc)(icsc_state* s, float* a, void* x) { record("icsc_clip", s, {a, x}); }
RESET(sben)
RESET(sbpp)
RESET(sbsc)
RESET(mfcc)
RESET(mfcc_flux)
RESET(spec_flux)
RESET(resi)
RESET(icsc)
feature_setup_record g_setup{};
sben_state* __real_VEK_CPDP_PVT_sben_init(void* memory, const feature_setup_record* setup);
// The record is copied because the caller's need not outlive the init, and the real init still
// runs, so the state is genuine. g_setup is filled only when sben is enabled and always describes
// the latest framework built.
sben_state* __wrap_VEK_CPDP_PVT_sben_init(void* memory, const feature_setup_record* setup) {
  g_setup = *setup;
  return __real_VEK_CPDP_PVT_sben_init(memory, setup);
}
float __wrap_VEK_CPDP_PVT_sben_get_norm_en(const sben_state*) { return g_norm_en; }
const float* __wrap_VEK_CPDP_PVT_mfcc_get_current_mfcc(const mfcc_state*) { return kCurrentRow; }
}

namespace {

// The core's configuration: band input at 48 kHz, 32-frame clips every 2
// frames from 30, clip weights, the windowed features and icsc on.
feature_init_params core_params() {
  // Value initialization leaves the rest at zero, among them frame_skip and the zcr, acorr,
  // chroma, lfra and hfra switches, which single tests turn on as needed.
  feature_init_params p{};
  p.rate_row = 0;
  p.clip_length = 32;
  p.update_interval = 2;
  // The frame counter starts here, so only two real frames are needed to reach the clip length of
  // 32.
  p.first_clip_frame = 30;
  p.input_domain = 2;
  p.sben_enable = p.sbpp_enable = p.sbsc_enable = p.mfcc_enable = p.spec_flux_enable = p.resi_enable = 1;
  p.long_rhythm_enable = p.clip_weights_enable = p.rap_enable = p.icsc_enable = 1;
  return p;
}

// A framework in its own memory, with the input that drives it. The input points at the frame
// member and the state lies inside the memory vector, so an object of this type must stay where it
// was built and not be copied.
struct Framework {
  // The additional scratch byte keeps the vector from being empty, when data() could be null.
  // Passing false for history leaves the frame without a binaural capture.
  explicit Framework(const feature_init_params& p, bool history = true)
      : memory(VEK_CPDP_PVT_feature_query_memory(&p)), scratch(VEK_CPDP_PVT_feature_query_scratch(&p) + 1) {
    state = VEK_CPDP_PVT_feature_init(memory.data(), &p);
    VEK_CPDP_PVT_feature_set_legacy_enable(state, 1);
    VEK_CPDP_PVT_feature_set_binaural_enable(state, 1);
    frame.capture = history ? &capture : nullptr;
    input.frame = &frame;
    // Emptied last, so the log starts with the first slot whatever the setup calls recorded.
    g_calls.clear();
  }
  // One slot; a frame completes on every 16th, as the spectrum stage does it.
  void slot() {
    // The count is raised before the test, so slots number from 1 and frames complete on slots 16,
    // 32, 48 and so on.
    input.frame_ready = ++slots % 16 == 0 ? 1u : 0u;
    VEK_CPDP_PVT_feature_process(state, &input, scratch.data());
  }
  clip_fea_vec& clip() { return *VEK_CPDP_PVT_feature_get_clip_fea_vec(state); }
  float* values() { return clip().values; }
  std::vector<std::byte> memory, scratch;
  feature_state* state;
  binaural_capture capture{};
  mi_spectrum_frame frame{};
  mi_input_buffer input{};
  uint32_t slots = 0;
};

std::vector<std::string> names() {
  std::vector<std::string> n;
  for (const Call& c : g_calls) n.push_back(c.name);
  return n;
}

TEST(FeatureFramework, RunsTheStepsInOrderWithTheirRanges) {
  Framework f(core_params());
  // Sixteen slots complete one frame and bring the counter from 30 to 31, one short of a clip, so
  // only frame steps may appear.
  for (int i = 0; i < 16; ++i) f.slot();
  const std::vector<std::string> frame_steps = {"sben_frame", "resi_frame", "spec_flux_frame", "sbsc_frame",
                                                "sbpp_frame", "mfcc_frame", "mfcc_flux_frame", "icsc_frame"};
  EXPECT_EQ(names(), frame_steps);
  // Every step that takes scratch is handed the same start address, so nothing kept there can be
  // relied on from one step to the next.
  void* scratch = f.scratch.data();
  for (const Call& c : g_calls) {
    EXPECT_EQ(c.args[0], c.name == "mfcc_flux_frame" ? static_cast<const void*>(kCurrentRow) : &f.frame) << c.name;
    if (c.args.size() > 1) {
      EXPECT_EQ(c.args[1], scratch) << c.name;
    }
  }
  EXPECT_EQ(g_calls[0].state, f.state->sben);
  EXPECT_EQ(g_calls[7].state, f.state->icsc);
  EXPECT_EQ(f.input.frame_ready, 0u);  // consumed
  g_calls.clear();
  for (int i = 0; i < 16; ++i) f.slot();  // the second frame completes the first clip
  std::vector<std::string> expected = frame_steps;
  for (const char* n : {"sben_clip", "sbsc_clip", "sbpp_clip", "spec_flux_clip", "mfcc_clip", "mfcc_flux_clip",
                        "resi_clip", "icsc_clip"})
    expected.push_back(n);
  ASSERT_EQ(names(), expected);
  float* v = f.values();
  // The offsets fix the layout of the feature vector and do not follow the order of the calls:
  // sbsc runs before sbpp but writes behind it, at 241 against 217. sben and mfcc each fill two
  // separate ranges.
  const std::vector<std::pair<std::string, std::vector<const void*>>> ranges = {
      {"sben_clip", {v + 0, v + 456, scratch}}, {"sbsc_clip", {v + 241, scratch}},
      {"sbpp_clip", {v + 217, scratch}},        {"spec_flux_clip", {v + 326, scratch}},
      {"mfcc_clip", {v + 278, v + 372, scratch}}, {"mfcc_flux_clip", {v + 323, scratch}},
      {"resi_clip", {v + 265, scratch}},        {"icsc_clip", {v + 484, scratch}}};
  // The log holds the second frame's eight frame steps first, so clip step k is entry 8 + k.
  for (std::size_t k = 0; k < ranges.size(); ++k) {
    EXPECT_EQ(g_calls[8 + k].name, ranges[k].first);
    EXPECT_EQ(g_calls[8 + k].args, ranges[k].second) << ranges[k].first;
  }
  // Entry 14 is 8 + 6, the seventh clip step.
  EXPECT_EQ(g_calls[14].value, g_norm_en);  // resi gets the energy floor
  EXPECT_EQ(f.clip().ready, 1u);
  EXPECT_EQ(f.clip().binaural_ready, 1u);
}

TEST(FeatureFramework, ResiWithoutSbenGetsTheFloorOfAnEmptyClip) {
  feature_init_params p = core_params();
  p.sben_enable = 0;
  Framework f(p);
  for (int i = 0; i < 32; ++i) f.slot();
  const auto it = std::find_if(g_calls.begin(), g_calls.end(), [](const Call& c) { return c.name == "resi_clip"; });
  ASSERT_NE(it, g_calls.end());
  // With no sben state to ask, the value is the fixed floor 2^-32 and not the 0.375 of the wrapped
  // getter.
  EXPECT_EQ(it->value, 0x1p-32f);
}

// Slots (counted from 1) on which each ready flag is raised; the test
// consumes the flags as the classifier does.
std::pair<std::vector<uint32_t>, std::vector<uint32_t>> ready_slots(Framework& f, uint32_t slots) {
  std::vector<uint32_t> clip, binaural;
  for (uint32_t i = 0; i < slots; ++i) {
    f.slot();
    if (f.clip().ready != 0) clip.push_back(f.slots);
    if (f.clip().binaural_ready != 0) binaural.push_back(f.slots);
    // Nothing else lowers the flags here; left raised, they would be listed again on every later
    // slot.
    f.clip().ready = f.clip().binaural_ready = 0;
  }
  return {clip, binaural};
}

// The last value is included when a step lands on it: every(32, 32, 320) gives the ten values 32,
// 64 up to 320.
std::vector<uint32_t> every(uint32_t first, uint32_t step, uint32_t last) {
  std::vector<uint32_t> v;
  for (uint32_t s = first; s <= last; s += step) v.push_back(s);
  return v;
}

TEST(FeatureFramework, ClipsFollowTheSecondFrameThenEvery32Slots) {
  for (uint32_t icsc : {0u, 1u}) {
    feature_init_params p = core_params();
    p.icsc_enable = icsc;
    Framework f(p);
    // 320 slots hold 20 frames. The counter goes 30, 31, 32, yields a clip and falls back to 30,
    // so a clip comes every two frames, ten in all.
    const auto [clip, binaural] = ready_slots(f, 320);
    EXPECT_EQ(clip, every(32, 32, 320)) << icsc;
    EXPECT_EQ(binaural, every(32, 32, 320)) << icsc;  // binaural ready also without icsc
    if (icsc == 0) {
      // The binaural values are the 200 from 484 to 683, the range handed to icsc_clip.
      for (uint32_t k = 484; k < 684; ++k) EXPECT_EQ(f.values()[k], 0.0f);
      // Among the logged names only those of icsc begin with an i.
      EXPECT_TRUE(std::none_of(g_calls.begin(), g_calls.end(), [](const Call& c) { return c.name[0] == 'i'; }));
    }
  }
}

TEST(FeatureFramework, FrameSkipOneHalvesBothSchedules) {
  feature_init_params p = core_params();
  p.frame_skip = 1;
  Framework f(p);
  const auto [clip, binaural] = ready_slots(f, 640);
  // The skip counter passes over frame 1 and takes frames 2, 4, 6 ...: the
  // second taken frame completes on slot 64.
  EXPECT_EQ(clip, every(64, 64, 640));
  EXPECT_EQ(binaural, every(64, 64, 640));
  const auto frames = std::count_if(g_calls.begin(), g_calls.end(), [](const Call& c) { return c.name == "sben_frame"; });
  // 640 slots complete 40 frames, and every second one is taken.
  EXPECT_EQ(frames, 20);
}

TEST(FeatureFramework, ResetRestoresTheFirstClipCountAndKeepsTheReadyFlag) {
  Framework f(core_params());
  for (int i = 0; i < 32; ++i) f.slot();
  ASSERT_EQ(f.clip().ready, 1u);
  // The first clip has already put the counter back to 30, so one more frame is run below to move
  // it to 31; otherwise the reset would have nothing visible to restore.
  EXPECT_EQ(f.state->frame_counter, 30u);
  for (int i = 0; i < 16; ++i) f.slot();
  EXPECT_EQ(f.state->frame_counter, 31u);
  g_calls.clear();
  VEK_CPDP_PVT_feature_reset(f.state, 30, 1, 1);
  EXPECT_EQ(f.state->frame_counter, 30u);
  // The binaural counter restarts 16 above the frame counter, at 30 + 16.
  EXPECT_EQ(f.state->binaural_counter, 46u);
  EXPECT_EQ(f.clip().ready, 1u);
  const std::vector<std::string> resets = {"sben_reset",      "sbpp_reset", "sbsc_reset", "mfcc_reset",
                                           "mfcc_flux_reset", "spec_flux_reset", "resi_reset", "icsc_reset"};
  EXPECT_EQ(names(), resets);
  // Each reset receives the start of its own counter: icsc the binaural 46, the windowed features
  // 30.
  for (const Call& c : g_calls) EXPECT_EQ(c.value, c.name == "icsc_reset" ? 46.0f : 30.0f) << c.name;
  // Legacy 0 leaves the frame counter and the windowed features.
  g_calls.clear();
  // Set away from 30, so that a reset to 30 would be noticed.
  f.state->frame_counter = 31;
  VEK_CPDP_PVT_feature_reset(f.state, 30, 0, 0);
  EXPECT_EQ(f.state->frame_counter, 31u);
  EXPECT_TRUE(g_calls.empty());
}

TEST(FeatureFramework, ClipCountIs420WithClipWeightsElse684) {
  feature_init_params p = core_params();
  // The temporary framework lives until the end of the whole expression, so the count is read
  // while its memory still exists.
  EXPECT_EQ(Framework(p).clip().count, 420u);
  p.clip_weights_enable = 0;
  // 684 is 484 + 200, which takes the count to the end of the binaural values.
  EXPECT_EQ(Framework(p).clip().count, 684u);
  EXPECT_EQ(Framework(p).clip().binaural_count, 200u);
}

TEST(FeatureFramework, BothSwitchesOffOnlyConsumeFrames) {
  Framework f(core_params());
  VEK_CPDP_PVT_feature_set_legacy_enable(f.state, 0);
  VEK_CPDP_PVT_feature_set_binaural_enable(f.state, 0);
  // A copy of the whole state, compared byte for byte after the loop, shows that neither counter
  // moves while both switches are off.
  const feature_state before = *f.state;
  // 200 slots include 12 completed frames, so the check in the loop covers flags that were really
  // raised.
  for (int i = 0; i < 200; ++i) {
    f.slot();
    EXPECT_EQ(f.input.frame_ready, 0u);
  }
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(std::memcmp(&before, f.state, sizeof before), 0);
  EXPECT_EQ(f.clip().ready, 0u);
}

TEST(FeatureFramework, NoCaptureHistoryNoBinauralFrameStep) {
  Framework f(core_params(), false);
  // Four frames pass, enough for two clips, so a missing icsc_frame is not merely a matter of too
  // few slots.
  for (int i = 0; i < 64; ++i) f.slot();
  EXPECT_TRUE(std::none_of(g_calls.begin(), g_calls.end(), [](const Call& c) { return c.name == "icsc_frame"; }));
}

TEST(FeatureFramework, SetupRecordCarriesTheBandTablesForBandInput) {
  // What the features' inits receive, read back through chroma's copy and the
  // sizes the framework reserves.
  feature_init_params p = core_params();
  p.chroma_enable = p.lfra_enable = 1;
  Framework f(p);
  EXPECT_EQ(f.state->chroma->hamming_inv_sum, 1.0f / 24.0f);
  EXPECT_EQ(f.state->chroma->step_inv_sum, 0.125f);
  EXPECT_NE(f.state->chroma->hamming_weights, nullptr);
  // The write position starts at the first clip frame, as the frame counter does.
  EXPECT_EQ(f.state->chroma->write_index, 30u);
  EXPECT_EQ(f.state->chroma->half_filled, 0u);
  EXPECT_EQ(f.state->lfra->constants[4], 43u);
  // Without clip weights the table pointer is null and the two reciprocal sums become 1 and -1 in
  // place of 1/24 and 1/8.
  p.clip_weights_enable = 0;
  Framework g(p);
  EXPECT_EQ(g.state->chroma->hamming_weights, nullptr);
  EXPECT_EQ(g.state->chroma->hamming_inv_sum, 1.0f);
  EXPECT_EQ(g.state->chroma->step_inv_sum, -1.0f);
}

TEST(FeatureFramework, BandInputAlwaysGetsTheRatesBandTables) {
  // The weighted member says whether the 32-frame weight tables are expected; the weights member
  // is the switch passed in.
  struct Case {
    int32_t rate_row;
    uint32_t clip_length, weights;
    bool weighted;
  };
  // The core's configuration, 48-frame clips without weights, 32-frame clips
  // without weights.
  for (const Case& c : {Case{0, 32, 1, true}, Case{1, 48, 0, false}, Case{2, 32, 0, false}}) {
    feature_init_params p = core_params();
    p.rate_row = c.rate_row;
    p.clip_length = c.clip_length;
    // Half the clip gives 16 or 24 here, so the record must carry the caller's number and not the
    // 30 used elsewhere.
    p.first_clip_frame = c.clip_length / 2;
    p.clip_weights_enable = c.weights;
    Framework f(p);
    const auto row = static_cast<uint32_t>(c.rate_row);
    // Filled during the Framework constructor just above, through the wrapped sben init.
    EXPECT_EQ(g_setup.rate_row, row);
    EXPECT_EQ(g_setup.guard_shift, 3u);
    EXPECT_EQ(g_setup.bass_band_count, VEK_CPDP_PVT_spec_bassband_bins_hcqmf_tab[row]);
    // Pointers are compared, so the record must refer to the row of the shared table itself; a
    // copy with equal contents would fail.
    EXPECT_EQ(g_setup.subband_edges, VEK_CPDP_PVT_spec_subband_bins_hcqmf_tab[row]);
    EXPECT_EQ(g_setup.subband_reciprocals, VEK_CPDP_PVT_spec_subband_reciprocal_hcqmf_tab[row]);
    EXPECT_EQ(g_setup.hamming_weights, c.weighted ? VEK_CPDP_PVT_hamming_weight_frm32_tab : nullptr);
    EXPECT_EQ(g_setup.step_weights, c.weighted ? VEK_CPDP_PVT_step_weight_frm32_tab : nullptr);
    EXPECT_EQ(g_setup.hamming_inv_sum, c.weighted ? 1.0f / 24.0f : 1.0f);
    EXPECT_EQ(g_setup.step_inv_sum, c.weighted ? 0.125f : -1.0f);
    EXPECT_EQ(g_setup.clip_length, c.clip_length);
    EXPECT_EQ(g_setup.first_clip_frame, c.clip_length / 2);
    EXPECT_EQ(g_setup.update_interval, 2u);
  }
}

TEST(FeatureFramework, StatesLieInsideTheMemoryAndApart) {
  feature_init_params p = core_params();
  p.zcr_enable = p.acorr_enable = p.chroma_enable = p.lfra_enable = p.hfra_enable = 1;
  // After the leading 3140, the terms are the state sizes listed below with 7 bytes of alignment
  // room for each state: sben needs 8102 + 7 = 8109, and 5254 covers mfcc and mfcc_flux together
  // as 4968 + 272 + 14. A change to a state's size must be made in both places.
  EXPECT_EQ(VEK_CPDP_PVT_feature_query_memory(&p),
            3140u + 8109 + 1607 + 1599 + 5254 + 2303 + 631 + 203 + 2063 + 2375 + 16671 + 14039 + 20167);
  EXPECT_EQ(VEK_CPDP_PVT_feature_query_scratch(&p), 7380u);
  const uint64_t size = VEK_CPDP_PVT_feature_query_memory(&p);
  // The caller's memory may start at any address, so each of 32 successive offsets is tried.
  // Rounding up to a multiple of 8 costs at most 7 bytes, the room reserved for each state.
  for (uint32_t offset = 0; offset < 32; ++offset) {
    vek::test::CanaryBlock block(size, offset);
    feature_state* s = VEK_CPDP_PVT_feature_init(block.data(), &p);
    float* values = VEK_CPDP_PVT_feature_get_clip_fea_vec(s)->values;
    const feature_clip_record* clip = s->clip;
    std::vector<std::pair<const std::byte*, uint64_t>> regions = {
        {reinterpret_cast<const std::byte*>(s), sizeof *s},
        {reinterpret_cast<const std::byte*>(clip), sizeof *clip},
        {reinterpret_cast<const std::byte*>(values), 4 * 688}};
    const std::pair<const void*, uint64_t> states[] = {
        {s->sben, 8102}, {s->sbpp, 1600}, {s->sbsc, 1592}, {s->mfcc, 4968}, {s->mfcc_flux, 272},
        {s->spec_flux, 2296}, {s->resi, 624}, {s->zcr, 196}, {s->acorr, 2056}, {s->chroma, 2368},
        {s->lfra, 16664}, {s->hfra, 14032}, {s->icsc, 20160}};
    for (const auto& [state, bytes] : states) {
      ASSERT_NE(state, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(state) % 8, 0u);
      regions.push_back({static_cast<const std::byte*>(state), bytes});
    }
    // Once sorted by address, comparing neighbours is enough: if each region ends before the next
    // begins, no two overlap.
    std::sort(regions.begin(), regions.end());
    for (std::size_t k = 0; k + 1 < regions.size(); ++k)
      EXPECT_LE(regions[k].first + regions[k].second, regions[k + 1].first) << offset << " region " << k;
    // Every region is written to its last byte with a value other than the canary, so one that
    // runs over the block's edge damages the slack around it. This comes last because it also
    // destroys the framework's own state and pointers; the loop uses the addresses gathered
    // beforehand.
    for (const auto& [at, bytes] : regions) std::memset(const_cast<std::byte*>(at), 0x3c, bytes);
    EXPECT_TRUE(block.intact()) << offset;
  }
}

}  // namespace
