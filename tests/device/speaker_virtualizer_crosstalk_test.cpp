// Speaker virtualizer crosstalk stage: table selection, centre split, the
// loudness-normalised matrixing and its crosstalk cancellation.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "vek/speaker_virtualizer.h"
#include "vek/vek_cpdp_rate_config.h"
#include "sv_head_model.h"

namespace {

using cd = std::complex<double>;

using vek::test::head_model_ears;

// Channel, slot and band storage behind the pointer-to-pointer layout the stage takes. table
// points into slots and slots into data, so a copied Buffer would still refer to the original's
// samples.
struct Buffer {
  clvec_buffer b{};
  std::vector<zyl_cplx> data;
  std::vector<zyl_cplx*> slots;
  std::vector<zyl_cplx**> table;
  // Each slot takes 80 values, of which 77 are bands and 3 padding. With four slots, channel 2
  // slot 1 is slots[9] and begins at data[720]; the tests use the same sum to index their saved
  // inputs.
  Buffer(uint32_t channels, uint32_t slot_count = 4)
      : data(static_cast<size_t>(channels) * slot_count * 80), slots(static_cast<size_t>(channels) * slot_count),
        table(channels) {
    for (size_t i = 0; i < slots.size(); ++i) slots[i] = &data[i * 80];
    for (uint32_t c = 0; c < channels; ++c) table[c] = &slots[static_cast<size_t>(c) * slot_count];
    // Filled in last because it hands out table's address. None of the vectors may be resized
    // afterwards, or the pointers would dangle.
    b = {channels, slot_count, 77, table.data(), channels, slot_count, 80};
  }
  zyl_cplx& at(uint32_t c, uint32_t s, uint32_t k) { return table[c][s][k]; }
};

struct Stage {
  // 16 bytes for each of 20 partitions plus 243 makes 563, the size the memory query is checked
  // against below.
  alignas(32) unsigned char memory[16 * 20 + 243];
  asv_state* s;
  Stage(uint32_t rate, uint32_t angle) : s(VEK_CPDP_PVT_asv_init(20, rate, angle, memory)) {}
};

const vek_cpdp_rate_config* rate(uint64_t hz) { return VEK_CPDP_PVT_vek_cpdp_coefs_find(hz, 0); }

TEST(SpeakerVirtualizerCrosstalk, AnglesRoundToTheGridAndUpdatesFollow) {
  EXPECT_EQ(VEK_CPDP_PVT_asv_query_memory(20), 563u);
  EXPECT_EQ(VEK_CPDP_PVT_asv_query_scratch(), 0u);
  // Same tables as the grid angle's own.
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 6}, {7, 6},   {8, 8},   {11, 10}, {13, 12}, {14, 15},
                                                 {17, 15}, {18, 20}, {22, 20}, {23, 25}, {27, 25}, {28, 30},
                                                 {45, 30}, {90, 30}};
  for (uint32_t hz : {48000u, 44100u, 32000u}) {
    // The grid is 6, 8, 10, 12, 15, 20, 25, 30. A tie goes down (7 to 6, 11 to 10), otherwise the
    // nearer value wins (13 to 12, 14 to 15), and angles outside the grid clamp to 6 or 30.
    for (auto [angle, rounded] : cases) {
      Stage a(hz, angle), b(hz, rounded);
      // Pointer equality is enough, as states with the same grid angle share their tables instead
      // of holding copies.
      EXPECT_EQ(a.s->crosstalk_matrix, b.s->crosstalk_matrix) << angle;
      EXPECT_EQ(a.s->speaker_matrix, b.s->speaker_matrix) << angle;
      EXPECT_EQ(a.s->group_count, b.s->group_count) << angle;
      // The state keeps the angle as requested, not the rounded one, and that is what a later
      // update is compared with.
      EXPECT_EQ(a.s->angle, angle);
    }
  }
  EXPECT_EQ(Stage(48000, 6).s->group_count, 17u);
  EXPECT_EQ(Stage(48000, 30).s->group_count, 9u);
  EXPECT_EQ(Stage(44100, 20).s->group_count, 11u);
  // 96 kHz passed directly: the 48 kHz tables, the per-rate constant unset.
  Stage hi(96000, 10), ref(48000, 10);
  EXPECT_EQ(hi.s->crosstalk_matrix, ref.s->crosstalk_matrix);
  EXPECT_EQ(hi.s->front_eq, ref.s->front_eq);
  EXPECT_EQ(hi.s->rate_constant, 0.0f);
  EXPECT_EQ(ref.s->rate_constant, 0.01061f);
  // An unchanged update touches nothing; a changed one keeps the powers.
  Stage st(44100, 12);
  st.s->input_power[3] = 5.0f;
  // Null serves as a marker: an update that selected tables again would overwrite it.
  st.s->crosstalk_matrix = nullptr;
  VEK_CPDP_PVT_asv_update(st.s, 44100, 12);
  EXPECT_EQ(st.s->crosstalk_matrix, nullptr);
  // 13 differs from the stored 12, so the tables are chosen again, although both angles round to
  // 12. That is why the pointer must equal the one of a fresh 12-degree state.
  VEK_CPDP_PVT_asv_update(st.s, 44100, 13);
  EXPECT_EQ(st.s->crosstalk_matrix, Stage(44100, 12).s->crosstalk_matrix);
  EXPECT_EQ(st.s->input_power[3], 5.0f);
  VEK_CPDP_PVT_asv_reset(st.s, 20);
  EXPECT_EQ(st.s->input_power[3], 0.0f);
}

// A matrix that is the same real gain at each band must leave the level alone, because the
// loudness normalisation takes the gain back out. Gains of 1, 0.5 and 2 therefore share one
// expected result: the input plus 0.707 of the centre.
TEST(SpeakerVirtualizerCrosstalk, FlatTablesKeepTheInputAndTheCentreReturns) {
  for (float k : {1.0f, 0.5f, 2.0f}) {
    Stage st(48000, 10);
    std::vector<float> flat(4 * 80), ear(4 * 80);
    for (int b = 0; b < 80; ++b) {
      // Each band has four floats in a table. The first is set here and the other three stay 0
      // from the vector's initialisation.
      flat[4 * b] = k;
      ear[4 * b] = 1.0f;
    }
    st.s->crosstalk_matrix = flat.data();
    st.s->speaker_matrix = ear.data();
    st.s->front_eq = nullptr;
    Buffer main(6), side(1);
    std::mt19937 rng(5);
    std::normal_distribution<float> n;
    for (auto& v : main.data) v = {n(rng), n(rng)};
    // Saved first because both calls below work in place.
    const std::vector<zyl_cplx> in = main.data;
    VEK_CPDP_PVT_asv_direction_eq(st.s, &main.b, &side.b);
    VEK_CPDP_PVT_asv_process(st.s, &main.b, &side.b, 4, rate(48000)->partition_ends);
    for (uint32_t s = 0; s < 4; ++s) {
      for (uint32_t b = 0; b < 77; ++b) {
        const zyl_cplx c = in[(2 * 4u + s) * 80 + b];
        for (uint32_t ch = 0; ch < 2; ++ch) {
          const zyl_cplx x = in[(ch * 4u + s) * 80 + b], y = main.at(ch, s, b);
          const float tol = 2e-5f;
          EXPECT_NEAR(y.re, x.re + c.re * 0.707f, tol) << k << " " << b;
          EXPECT_NEAR(y.im, x.im + c.im * 0.707f, tol) << k << " " << b;
        }
        EXPECT_EQ(main.at(2, s, b).re, 0.0f);
      }
    }
  }
  // A centre-only input comes back as exactly 0.707 times itself in 0 and 1.
  Stage st(48000, 10);
  // The crosstalk tables stay active here. An exact result shows that the centre does not go
  // through the matrix, whose gains would leave rounding errors at least.
  st.s->front_eq = nullptr;
  Buffer main(6), side(1);
  for (uint32_t s = 0; s < 4; ++s)
    for (uint32_t b = 0; b < 77; ++b) main.at(2, s, b) = {0.25f + 0.01f * static_cast<float>(b), -0.5f};
  const std::vector<zyl_cplx> in = main.data;
  VEK_CPDP_PVT_asv_direction_eq(st.s, &main.b, &side.b);
  VEK_CPDP_PVT_asv_process(st.s, &main.b, &side.b, 0, rate(48000)->partition_ends);
  for (uint32_t s = 0; s < 4; ++s) {
    for (uint32_t b = 0; b < 77; ++b) {
      const zyl_cplx c = in[(2 * 4u + s) * 80 + b];
      for (uint32_t ch = 0; ch < 2; ++ch) {
        EXPECT_EQ(main.at(ch, s, b).re, c.re * 0.707f);
        EXPECT_EQ(main.at(ch, s, b).im, c.im * 0.707f);
      }
    }
  }
}

TEST(SpeakerVirtualizerCrosstalk, FrontEqualizerSparesTheLfe) {
  Stage st(32000, 10);
  // Without the split no centre signal is added to channel 0, so an input of 1 reads back as the
  // equaliser gain alone.
  st.s->centre_split = 0.0f;
  Buffer main(6), side(1);
  for (auto& v : main.data) v = {1.0f, -1.0f};
  VEK_CPDP_PVT_asv_direction_eq(st.s, &main.b, &side.b);
  EXPECT_FLOAT_EQ(main.at(0, 0, 76).re, 0.8196f);
  EXPECT_FLOAT_EQ(main.at(4, 3, 76).im, -0.8196f);
  // Channel 3 is the LFE and has to keep its exact input value.
  EXPECT_EQ(main.at(3, 2, 76).re, 1.0f);
  Stage st48(48000, 10);
  const float start[6] = {1.037f, 1.036f, 1.033f, 1.033f, 1.018f, 0.9563f};
  for (int b = 0; b < 6; ++b) EXPECT_FLOAT_EQ(st48.s->front_eq[b], start[b]);
  EXPECT_FLOAT_EQ(st48.s->front_eq[76], 0.9175f);
  for (int b = 77; b < 80; ++b) EXPECT_EQ(st48.s->front_eq[b], 0.0f);
}

// Feeds noise to the left channel alone, sends both outputs through the head model and measures
// what arrives at the right ear, compared with the same input played without the stage.
TEST(SpeakerVirtualizerCrosstalk, CancelsTheContralateralLeakage) {
  const uint32_t grid[8] = {6, 8, 10, 12, 15, 20, 25, 30};
  for (uint32_t hz : {48000u, 44100u, 32000u}) {
    const uint32_t* ends = rate(hz)->partition_ends;
    for (uint32_t angle : grid) {
      Stage st(hz, angle);
      // Partition ends are exclusive, so this is where the last of the group_count partitions
      // begins. The bands checked stop short of that partition.
      const uint32_t last_lo = ends[st.s->group_count - 2];
      std::vector<double> leak(77), plain(77);
      std::mt19937 rng(angle);
      std::normal_distribution<float> n;
      for (int block = 0; block < 40; ++block) {
        Buffer main(2), side(1);
        for (uint32_t s = 0; s < 4; ++s)
          for (uint32_t b = 0; b < 77; ++b) main.at(0, s, b) = {n(rng), n(rng)};
        const std::vector<zyl_cplx> in = main.data;
        VEK_CPDP_PVT_asv_process(st.s, &main.b, &side.b, 0, ends);
        if (block < 20) continue;  // let the gains settle
        for (uint32_t b = 0; b < last_lo; ++b) {
          const auto [near, far] = head_model_ears(angle, VEK_CPDP_PVT_A_VEK_CPDP_HCQMF_NORMALIZED_FREQUENCIES[b],
                                        static_cast<double>(hz));
          for (uint32_t s = 0; s < 4; ++s) {
            const cd l(main.at(0, s, b).re, main.at(0, s, b).im), r(main.at(1, s, b).re, main.at(1, s, b).im);
            const cd x(in[(0 * 4u + s) * 80 + b].re, in[(0 * 4u + s) * 80 + b].im);
            // The right ear hears the right speaker by the near path and the left one by the far
            // path. With near = 1, far = 0.5 and l = 1, an output of r = -0.5 cancels the sum
            // completely.
            leak[b] += std::norm(near * r + far * l);
            plain[b] += std::norm(far * x);
          }
        }
      }
      int checked = 0;
      for (uint32_t b = 0; b < last_lo; ++b) {
        const auto [near, far] = head_model_ears(angle, VEK_CPDP_PVT_A_VEK_CPDP_HCQMF_NORMALIZED_FREQUENCIES[b],
                                      static_cast<double>(hz));
        const double scale = std::norm(near) + std::norm(far);
        // Where both ears receive nearly the same signal the speakers cannot be told apart, so no
        // cancellation is demanded. With near = 1, far = 0.8 gives 0.04 / 1.64 = 0.02 and is
        // skipped; far = 0.5 gives 0.25 / 1.25 = 0.2 and is checked.
        if (std::norm(near - far) / scale < 0.1) continue;
        ++checked;
        // -6 dB means the leaked power has to drop to about a quarter.
        EXPECT_LT(10 * std::log10(leak[b] / plain[b]), -6.0) << hz << " " << angle << " band " << b;
      }
      // Keeps the skip above from letting the test pass with hardly a band examined.
      EXPECT_GE(checked, 5) << hz << " " << angle;
    }
  }
}

}  // namespace
