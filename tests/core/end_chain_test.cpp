// The end chain on band blocks: its memory contract, the synthesis reset on a
// change of the channel count, the final band gain with the upper-band merge,
// and the readings.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "vek/vek_cpdp_end_chain.h"
#include "vek/vek_cpdp_records.h"

namespace {

constexpr uint32_t kSlots = 4;
constexpr uint32_t kHybridBands = 77;
constexpr uint8_t kCanary = 0xA5;

struct Rate {
  uint64_t rate;
  uint32_t flavour;
  bool legacy;
};
const Rate kRates[] = {{48000, 0, true}, {48000, 1, false}, {96000, 1, false}, {192000, 1, false}};

std::string describe(const Rate& r) { return std::to_string(r.rate) + " Hz flavour " + std::to_string(r.flavour); }

// One block of band data as the pipeline hands it over: n channels of 77
// hybrid bands per slot and, above 48 kHz, the upper-band buffer with 12
// channel entries whose slot pointers point 77 values into slot arrays of
// M + 13 values; upper_channels of them carry random upper bands, the rest
// and the first 77 values of every array hold garbage.
struct Block {
  Block(uint32_t m, uint32_t n, uint32_t upper_channels, uint32_t seed, float level = 1.0f)
      : main_data(12 * kSlots * 80, {9.0f, 9.0f}), upper_data(m > 64 ? 12 * kSlots * (m + 16) : 0, {7.0f, 7.0f}) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-level, level);
    for (uint32_t c = 0; c < 12; ++c) {
      for (uint32_t s = 0; s < kSlots; ++s) {
        main_slots[c][s] = &main_data[(c * kSlots + s) * 80];
        if (c < n)
          for (uint32_t b = 0; b < kHybridBands; ++b) main_slots[c][s][b] = {d(gen), d(gen)};
        if (m > 64) {
          upper_slots[c][s] = &upper_data[(c * kSlots + s) * (m + 16)] + kHybridBands;
          if (c < upper_channels)
            for (uint32_t b = 0; b < m - 64; ++b) upper_slots[c][s][b] = {d(gen), d(gen)};
        }
      }
      main_table[c] = main_slots[c];
      upper_table[c] = upper_slots[c];
    }
    upper = {upper_channels, kSlots, m - 64, upper_table, 12, kSlots, m + 16};
    in.main = {n, kSlots, kHybridBands, main_table, 12, kSlots, 80};
    in.upper = m > 64 ? &upper : nullptr;
  }
  Block(const Block&) = delete;  // the records point into the block
  Block& operator=(const Block&) = delete;
  std::vector<zyl_cplx> main_data, upper_data;
  zyl_cplx* main_slots[12][kSlots];
  zyl_cplx** main_table[12];
  zyl_cplx* upper_slots[12][kSlots] = {};
  zyl_cplx** upper_table[12];
  clvec_buffer upper;
  vek_cpdp_end_chain_input in{};
};

const vek_cpdp_hearing_protection_settings kHearingOff = {0, 30, 0.0f, 1000, 2500};

// An end chain in its own memory at an odd address, with scratch and output.
class Chain {
 public:
  Chain(const Rate& r, uint32_t channels)
      : rate_(VEK_CPDP_PVT_vek_cpdp_coefs_find(r.rate, r.flavour)),
        legacy_(r.legacy),
        memory_(VEK_CPDP_PVT_vek_cpdp_end_chain_query_memory(rate_, channels) + 8),
        scratch_(VEK_CPDP_PVT_vek_cpdp_end_chain_query_scratch(rate_) + 8),
        output_(12, std::vector<float>(rate_->samples_per_block)) {
    ec_ = VEK_CPDP_PVT_vek_cpdp_end_chain_init(memory_.data() + 3, channels, rate_);
  }
  uint32_t bands() const { return rate_->samples_per_block / 4; }
  vek_cpdp_end_chain_state* operator->() { return ec_; }
  vek_cpdp_end_chain_state* get() { return ec_; }
  const std::vector<float>& channel(uint32_t c) const { return output_[c]; }

  void process(Block& block, float gain = 0.0f, const vek_cpdp_hearing_protection_settings& hearing = kHearingOff,
               uint32_t woofer_on = 0, uint32_t woofer_channel = 0) {
    float* channels[12];
    for (uint32_t c = 0; c < 12; ++c) channels[c] = output_[c].data();
    vek_cpdp_planar_buffer out = {0, 0, channels, 12, rate_->samples_per_block};
    VEK_CPDP_PVT_vek_cpdp_end_chain_process(ec_, rate_, &block.in, &out, legacy_ ? 1 : 0, woofer_on, woofer_channel,
                                            &hearing, scratch_.data() + 5, gain, 1.0f);
    EXPECT_EQ(out.channels, block.in.main.channels);
    EXPECT_EQ(out.samples, rate_->samples_per_block);
  }

 private:
  const vek_cpdp_rate_config* rate_;
  bool legacy_;
  std::vector<uint8_t> memory_, scratch_;
  std::vector<std::vector<float>> output_;
  vek_cpdp_end_chain_state* ec_;
};

// Init and two blocks (all channels, then stereo with the hearing protection
// on and the woofer limiter routed) at every offset 0..31 of a canary-filled
// block write nothing outside the queried size.
TEST(EndChain, StaysInsideItsQueriedMemoryAtEveryOffset) {
  const vek_cpdp_hearing_protection_settings on = {1, 1, -0.1f, 200, 200};
  for (const Rate& r : kRates) {
    for (uint32_t channels : {2u, 12u}) {
      SCOPED_TRACE(describe(r) + ", " + std::to_string(channels) + " channels");
      const vek_cpdp_rate_config* rate = VEK_CPDP_PVT_vek_cpdp_coefs_find(r.rate, r.flavour);
      const uint32_t m = rate->samples_per_block / 4;
      const uint64_t size = VEK_CPDP_PVT_vek_cpdp_end_chain_query_memory(rate, channels);
      std::vector<uint8_t> memory(size + 96);
      std::vector<uint8_t> scratch(VEK_CPDP_PVT_vek_cpdp_end_chain_query_scratch(rate) + 32);
      std::vector<std::vector<float>> output(12, std::vector<float>(rate->samples_per_block));
      float* pointers[12];
      for (uint32_t c = 0; c < 12; ++c) pointers[c] = output[c].data();
      for (uint32_t offset = 0; offset < 32; ++offset) {
        std::fill(memory.begin(), memory.end(), kCanary);
        uint8_t* start = memory.data() + 32 + offset;
        vek_cpdp_end_chain_state* ec = VEK_CPDP_PVT_vek_cpdp_end_chain_init(start, channels, rate);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(ec) % 8, 0u);
        for (uint32_t n : {channels, 2u}) {
          Block block(m, n, 2, n + offset);
          vek_cpdp_planar_buffer out = {0, 0, pointers, 12, rate->samples_per_block};
          VEK_CPDP_PVT_vek_cpdp_end_chain_process(ec, rate, &block.in, &out, r.legacy ? 1 : 0, 1, 1,
                                                  n == 2 ? &on : &kHearingOff, scratch.data() + offset, 0.1f, 0.5f);
        }
        ASSERT_EQ(vek::test::written_outside(memory, start, size, kCanary), -1) << "offset " << offset;
        VEK_CPDP_PVT_vek_cpdp_end_chain_close(ec);
      }
    }
  }
}

// The first block only records its channel count; every later change resets
// the synthesis (and, through the main channel count, the limiter), so that
// block comes out as from a fresh chain, while a block of an unchanged count
// carries the histories of the blocks before it.
TEST(EndChain, AChangeOfTheChannelCountStartsTheSynthesisAfresh) {
  const uint32_t sequence[] = {2, 2, 6, 6, 2, 12};
  for (const Rate& r : {kRates[0], kRates[2]}) {
    SCOPED_TRACE(describe(r));
    Chain chain(r, 12);
    const uint32_t m = chain.bands();
    for (uint32_t b = 0; b < 6; ++b) {
      const uint32_t n = sequence[b];
      const bool fresh = b == 0 || n != sequence[b - 1];
      Block block(m, n, 2, 100 + b, 0.02f), same(m, n, 2, 100 + b, 0.02f);
      chain.process(block);
      EXPECT_EQ(chain->current_channels, n);
      Chain reference(r, 12);
      reference.process(same);
      bool equal = true;
      for (uint32_t c = 0; c < n; ++c) equal = equal && chain.channel(c) == reference.channel(c);
      EXPECT_EQ(equal, fresh) << "block " << b << " of " << n << " channels";
    }
  }
}

// A gain of 20/130 multiplies every band of every channel outside the mask by
// 9.994713 (the fast power of two), -1.0 by 3.1607311e-7, and 0.0 leaves them.
// At 96 kHz the upper bands of the two channels that carry them follow the
// 77 hybrid bands, the other channels' upper bands are zeroed, and the merged
// buffer leaves the hybrid synthesis with 6 channels of 128 bands: bands 3 to
// 63 from hybrid positions 16 to 76, bands 64 to 127 from the upper bands.
TEST(EndChain, FinalBandGainAndTheUpperBandMerge) {
  const struct { float gain; double factor; } gains[] = {
      {0.0f, 1.0}, {20.0f / 130.0f, 9.994713}, {-1.0f, 3.1607311e-7}};
  for (const Rate& r : {kRates[1], kRates[2]}) {
    for (const auto& g : gains) {
      SCOPED_TRACE(describe(r) + " gain " + std::to_string(g.gain));
      Chain chain(r, 6);
      const uint32_t m = chain.bands();
      Block block(m, 6, 2, 7);
      const Block before(m, 6, 2, 7);
      block.in.silent_mask = 1u << 4;
      chain.process(block, g.gain);
      const clvec_buffer& merged = m > 64 ? block.upper : block.in.main;
      EXPECT_EQ(merged.channels, 6u);
      EXPECT_EQ(merged.bands, m);
      for (uint32_t c = 0; c < 6; ++c) {
        const double factor = c == 4 ? 1.0 : g.factor;
        for (uint32_t s = 0; s < kSlots; ++s) {
          const zyl_cplx* got = merged.channel_table[c][s];
          for (uint32_t b = 3; b < m; ++b) {
            const zyl_cplx want = b < 64 ? before.main_slots[c][s][b + 13]
                                  : c < 2 ? before.upper_slots[c][s][b - 64]
                                          : zyl_cplx{0.0f, 0.0f};
            const std::string at = "channel " + std::to_string(c) + " slot " + std::to_string(s) + " band " +
                                   std::to_string(b);
            if (factor == 1.0 || want.re == 0.0f) {
              ASSERT_EQ(got[b].re, want.re) << at;
              ASSERT_EQ(got[b].im, want.im) << at;
            } else {
              ASSERT_NEAR(double{got[b].re} / (double{want.re} * factor), 1.0, 1e-6) << at;
              ASSERT_NEAR(double{got[b].im} / (double{want.im} * factor), 1.0, 1e-6) << at;
            }
          }
        }
      }
    }
  }
}

// Loud bands make both limiters limit; the readings show it, and the main
// reading is hidden while the hearing protection is enabled.
TEST(EndChain, ReadingsOfBothLimiters) {
  Chain chain(kRates[1], 6);
  Block quiet(chain.bands(), 6, 0, 3, 0.001f);
  chain.process(quiet, 0.0f, kHearingOff, 1, 3);
  EXPECT_EQ(chain->main_limiter_gain, 0.0f);
  EXPECT_EQ(vek_cpdp_end_chain_get_woofer_limiter_gain(chain.get()), 0.0f);
  for (uint32_t b = 0; b < 3; ++b) {
    Block loud(chain.bands(), 6, 0, 4 + b, 2.0f);
    chain.process(loud, 0.0f, kHearingOff, 1, 3);
  }
  EXPECT_LT(chain->main_limiter_gain, -0.05f);
  EXPECT_EQ(VEK_CPDP_PVT_vek_cpdp_end_chain_get_limiter_gain(chain.get()), chain->main_limiter_gain);
  EXPECT_LT(vek_cpdp_end_chain_get_woofer_limiter_gain(chain.get()), -0.05f);
  EXPECT_EQ(vek_cpdp_end_chain_get_woofer_limiter_gain(chain.get()), chain->woofer_limiter_gain);
  const vek_cpdp_hearing_protection_settings on = {1, 30, 0.0f, 1000, 2500};
  Block loud(chain.bands(), 6, 0, 9, 2.0f);
  chain.process(loud, 0.0f, on, 1, 3);
  EXPECT_LT(chain->main_limiter_gain, -0.05f);
  EXPECT_EQ(VEK_CPDP_PVT_vek_cpdp_end_chain_get_limiter_gain(chain.get()), 0.0f);
}

}  // namespace
