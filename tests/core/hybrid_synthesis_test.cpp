// The hybrid synthesis wrapper on band data, alone and behind the hybrid split
// with the delay ring of the analysis side.
#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "vek/vek_cpdp_hybrid.h"

namespace {

using cd = std::complex<double>;
// Fills the block around the state, so that a changed byte outside the queried range shows a stray
// write.
constexpr uint8_t kCanary = 0xA5;

cd to_cd(zyl_cplx v) { return {v.re, v.im}; }

// A band buffer of channels x slots vectors of a given length, filled at random.
struct Bands {
  // The vectors lie back to back in data, and buffer reaches them through tables and then
  // pointers. The arrays get their full size here and must not be resized later, as each level
  // keeps addresses into the next. With 4 slots of 144 values, channel 1 slot 2 starts at (1 * 4 +
  // 2) * 144 = 864.
  Bands(uint32_t channels, uint32_t slots, uint32_t length, uint32_t seed)
      : data(static_cast<size_t>(channels) * slots * length), tables(channels), pointers(channels * slots) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (auto& v : data) v = {d(gen), d(gen)};
    for (uint32_t c = 0; c < channels; ++c) {
      for (uint32_t s = 0; s < slots; ++s) pointers[c * slots + s] = &data[(c * slots + s) * length];
      tables[c] = &pointers[c * slots];
    }
    buffer = {channels, slots, 0, tables.data(), channels, slots, length};
  }
  zyl_cplx* slot(uint32_t c, uint32_t s) { return buffer.channel_table[c][s]; }
  std::vector<zyl_cplx> data;
  std::vector<zyl_cplx**> tables;
  std::vector<zyl_cplx*> pointers;
  clvec_buffer buffer;
};

// Owns the state and the memory it lives in. The destructor body closes the state before the
// members are destroyed, so the memory is still there at that point. The size repeats the formula
// that the query test checks: 37 * 2 + 61 = 135 bytes for two channels.
struct Wrapper {
  Wrapper(uint32_t channels, uint32_t m) : config{channels, 1, m}, memory(37 * channels + 61) {
    state = VEK_CPDP_PVT_hybrid_filter_synthesis_init(&config, memory.data());
  }
  ~Wrapper() { VEK_CPDP_PVT_hybrid_filter_synthesis_close(state); }
  hybrid_filter_synthesis_config config;
  std::vector<uint8_t> memory;
  hybrid_filter_synthesis_state* state;
};

// Filter-bank bands 0, 1, 2 from the 16 hybrid values: the reordered sums.
void rebuilt(const zyl_cplx* in, cd out[3]) {
  const auto v = [&](int i) { return to_cd(in[i]); };
  // Each of the 16 values enters one sum once: eight go to band 0, four to band 1 and four to band
  // 2. Values 1 and 3 are conjugated first.
  out[0] = v(0) + v(2) + v(4) + v(6) + v(7) + v(9) + std::conj(v(3)) + std::conj(v(1));
  out[1] = v(5) + v(8) + v(10) + v(12);
  out[2] = v(11) + v(13) + v(14) + v(15);
}

TEST(HybridSynthesis, QueryInitAndSetup) {
  for (uint32_t channels = 1; channels <= 12; ++channels) {
    const hybrid_filter_synthesis_config config = {channels, 1, 128};
    const uint64_t size = VEK_CPDP_PVT_hybrid_filter_synthesis_query_memory(&config);
    EXPECT_EQ(size, 37u * channels + 61);
    // Offsets 0 to 7 try each start address modulo 8, so the queried size has to cover the padding
    // up to an aligned state. The largest offset puts start 23 bytes into the block, which leaves
    // 41 guard bytes behind the range.
    for (size_t offset = 0; offset < 8; ++offset) {
      std::vector<uint8_t> block(size + 64, kCanary);
      uint8_t* start = block.data() + 16 + offset;
      hybrid_filter_synthesis_state* s = VEK_CPDP_PVT_hybrid_filter_synthesis_init(&config, start);
      const std::string row = "channels " + std::to_string(channels) + " offset " + std::to_string(offset);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(s) % 8, 0u) << row;
      EXPECT_EQ(s->channels, channels);
      EXPECT_EQ(s->mode, 1u);
      EXPECT_EQ(s->bands, 128u);
      EXPECT_EQ(s->setup.hybrid_values, 16u);
      // The three lowest bands are replaced by 16 hybrid values: 128 - 3 + 16 = 141.
      EXPECT_EQ(s->setup.hybrid_bands, 141u);
      EXPECT_EQ(s->setup.split_bands, 3u);
      EXPECT_EQ(s->setup.delay, 6u);
      for (uint32_t c = 0; c < channels; ++c) {
        ASSERT_NE(s->handles[c], nullptr) << row;
        EXPECT_EQ(s->handles[c]->mode, 1u) << row;
        EXPECT_EQ(s->handles[c]->reorder, 4u) << row;
      }
      EXPECT_EQ(vek::test::written_outside(block, start, size, kCanary), -1) << row;
    }
  }
  hybrid_filter_setup setup = {1, 2, 3, 4};
  VEK_CPDP_PVT_hybrid_filter_get_setup(&setup, 0, 64);
  EXPECT_EQ(setup.hybrid_values, 1u);
  EXPECT_EQ(setup.delay, 4u);
  VEK_CPDP_PVT_hybrid_filter_get_setup(&setup, 1, 64);
  EXPECT_EQ(setup.hybrid_values, 16u);
  EXPECT_EQ(setup.hybrid_bands, 77u);
  EXPECT_EQ(setup.split_bands, 3u);
  EXPECT_EQ(setup.delay, 6u);
}

// Every converted slot holds the rebuilt bands 0 to 2 and then bands 3 to M - 1
// from positions 16 on; slots past the count are left alone.
TEST(HybridSynthesis, TurnsHybridSlotsIntoFilterBankSlots) {
  for (uint32_t m : {64u, 128u, 256u}) {
    constexpr uint32_t kChannels = 3;
    // A hybrid slot needs m + 13 values, 16 for the split bands and m - 3 for the others, so three
    // places at the end stay spare.
    const uint32_t length = m + 16;
    Bands bands(kChannels, 4, length, m);
    const std::vector<zyl_cplx> before = bands.data;
    Wrapper wrapper(kChannels, m);
    VEK_CPDP_PVT_hybrid_filter_synthesis_process(wrapper.state, &bands.buffer, 3);
    EXPECT_EQ(bands.buffer.bands, m);
    for (uint32_t c = 0; c < kChannels; ++c) {
      for (uint32_t s = 0; s < 4; ++s) {
        const zyl_cplx* old = &before[(c * 4 + s) * length];
        const zyl_cplx* now = bands.slot(c, s);
        const std::string row = "M " + std::to_string(m) + " channel " + std::to_string(c) + " slot " +
                                std::to_string(s);
        if (s == 3) {
          EXPECT_EQ(std::memcmp(now, old, length * sizeof(zyl_cplx)), 0) << row;
          continue;
        }
        cd want[3];
        rebuilt(old, want);
        // The reference adds in double and the results are floats, so the sums get a tolerance.
        // The bands from 3 on only move down by 13 places and must match exactly: for m = 64, band
        // 63 comes from position 76.
        for (int b = 0; b < 3; ++b) EXPECT_LT(std::abs(to_cd(now[b]) - want[b]), 1e-6) << row << " band " << b;
        for (uint32_t b = 3; b < m; ++b) {
          ASSERT_EQ(now[b].re, old[b + 13].re) << row << " band " << b;
          ASSERT_EQ(now[b].im, old[b + 13].im) << row << " band " << b;
        }
      }
    }
  }
}

TEST(HybridSynthesis, NoChannelsOrNoSlotsOnlySetTheBandCount) {
  Wrapper wrapper(2, 128);
  Bands bands(2, 4, 144, 3);
  const std::vector<zyl_cplx> before = bands.data;
  VEK_CPDP_PVT_hybrid_filter_synthesis_process(wrapper.state, &bands.buffer, 0);
  EXPECT_EQ(bands.buffer.bands, 128u);
  // The first call has left 128 here, so the hybrid count goes back in; otherwise the next check
  // would pass even if the second call set nothing.
  bands.buffer.bands = 141;
  bands.buffer.channels = 0;
  VEK_CPDP_PVT_hybrid_filter_synthesis_process(wrapper.state, &bands.buffer, 4);
  EXPECT_EQ(bands.buffer.bands, 128u);
  EXPECT_EQ(std::memcmp(bands.data.data(), before.data(), before.size() * sizeof(zyl_cplx)), 0);
}

// The band path without the filter bank: filter-bank slots go through the
// delay ring and the split (the core's low-latency split, or in legacy mode
// the library bank with reordering) into hybrid slots of M + 13 bands, and the
// wrapper gives back the filter-bank slots D slots late.
TEST(HybridSynthesis, SplitRingAndWrapperReturnTheFilterBankSlotsDelayed) {
  struct Row { uint32_t m; bool legacy; };
  for (const Row& r : {Row{64, true}, Row{64, false}, Row{128, false}, Row{256, false}}) {
    constexpr uint32_t kChannels = 2, kSlots = 16;
    const uint32_t m = r.m, hybrid_bands = m + 13;
    // The ring delays bands 3 and up by d slots. The split has to delay bands 0 to 2 by the same
    // amount, or a rebuilt slot would mix two points in time.
    const uint32_t d = r.legacy ? 6 : 3;
    const std::string row = "M " + std::to_string(m) + (r.legacy ? " legacy" : "");
    Bands input(kChannels, kSlots, m, 40 + m);
    Bands hybrid(kChannels, kSlots, m + 16, 1);
    // One entry per slot of delay, with the bands of all channels side by side. The entries start
    // at zero, which is why the first d output slots are expected to be silent.
    std::vector<std::vector<zyl_cplx>> ring(d, std::vector<zyl_cplx>(kChannels * m));
    const nyquist_filters_844_set* set = &VEK_CPDP_PVT_NYQUIST_FILTERS_844_LOW_LATENCY;
    std::vector<uint8_t> split_memory(VEK_CPDP_PVT_nyquist_filters_844_query_memory(kChannels, set->taps));
    nyquist_filters_844_state* split = VEK_CPDP_PVT_nyquist_filters_844_init(split_memory.data(), kChannels, 11);
    std::vector<uint8_t> bank_state(kChannels * 343), bank_handles(kChannels * 39);
    zyl_hybrid_analysis_handle* bank[kChannels];
    for (uint32_t c = 0; c < kChannels; ++c)
      bank[c] = ZYL_hybrid_analysisCL_open(5, &bank_state[c * 343], nullptr, &bank_handles[c * 39]);
    uint32_t position = 0;
    for (uint32_t s = 0; s < kSlots; ++s) {
      for (uint32_t c = 0; c < kChannels; ++c) {
        zyl_cplx* entry = &ring[position][c * m];
        zyl_cplx* out = hybrid.slot(c, s);
        // The entry still holds the slot from d steps ago, so its upper bands must be read before
        // the current slot overwrites it. With d = 3, slot 3 reads what slot 0 stored. The split
        // then gets the current slot and adds its own delay.
        std::memcpy(out + 16, entry + 3, (m - 3) * sizeof(zyl_cplx));
        std::memcpy(entry, input.slot(c, s), m * sizeof(zyl_cplx));
        if (r.legacy)
          ZYL_CLhybrid_analysisCL(bank[c], out, entry);
        else
          VEK_CPDP_PVT_nyquist_filters_844_analyse_channel(split, set, c, out, entry);
      }
      // Advance only after the channel loop, as the channels share one entry per slot.
      position = (position + 1) % d;
    }
    hybrid.buffer.bands = hybrid_bands;
    Wrapper wrapper(kChannels, m);
    VEK_CPDP_PVT_hybrid_filter_synthesis_process(wrapper.state, &hybrid.buffer, kSlots);
    ASSERT_EQ(hybrid.buffer.bands, m) << row;
    for (uint32_t c = 0; c < kChannels; ++c) {
      for (uint32_t s = 0; s < kSlots; ++s) {
        const zyl_cplx* got = hybrid.slot(c, s);
        for (uint32_t b = 0; b < m; ++b) {
          const cd want = s < d ? cd{} : to_cd(input.slot(c, s - d)[b]);
          ASSERT_LT(std::abs(to_cd(got[b]) - want), 1e-6)
              << row << " channel " << c << " slot " << s << " band " << b;
        }
      }
    }
  }
}

}  // namespace
