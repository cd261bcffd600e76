// Data bass and virtual bass: their records against the core's, the dry delay
// of every channel and slot, the clears, the attenuations and their channel
// ranges, and the memory they touch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "band_buffer.h"
#include "vek/bass.h"
#include "vek/vek_cpdp_rate_config.h"
#include "vek/vek_cpdp_records.h"

namespace {

using vek::test::BandBuffer;

// Four slots a block: the 7-slot delay ends in the middle of a block, while the 16-slot delay is
// exactly four blocks.
constexpr uint32_t kSlots = 4;
// The buffers are made for 77 bands, but 80 values a slot are filled and checked, so the three
// beyond must be delayed as well.
constexpr uint32_t kLength = 80;

// The core hands the modules its records from `mode_eff` on.
TEST(BassRecords, MatchTheCoresDerivedRecords) {
  // Offsets in the core's record are taken relative to `mode_eff`, because that address is where
  // the module's own struct begins. A field added or moved in one struct needs the same change in
  // the other, even where the names differ, as with `matrix` and `source_gains`.
  constexpr size_t db = offsetof(vek_cpdp_data_bass_params, mode_eff);
  EXPECT_EQ(sizeof(data_bass_params), 53u * 4u);
  // Equal sizes mean that the module's struct ends exactly where the core's record does.
  EXPECT_EQ(sizeof(vek_cpdp_data_bass_params) - db, sizeof(data_bass_params));
  EXPECT_EQ(offsetof(data_bass_params, shift), 25u * 4u);
  EXPECT_EQ(offsetof(vek_cpdp_data_bass_params, shift) - db, offsetof(data_bass_params, shift));
  EXPECT_EQ(offsetof(vek_cpdp_data_bass_params, matrix) - db, offsetof(data_bass_params, source_gains));
  EXPECT_EQ(offsetof(vek_cpdp_data_bass_params, rolloff_gains) - db, offsetof(data_bass_params, mix_gains));
  EXPECT_EQ(offsetof(data_bass_params, mix_start), 42u * 4u);
  EXPECT_EQ(offsetof(vek_cpdp_data_bass_params, harmonic_count) - db, offsetof(data_bass_params, source_count));
  EXPECT_EQ(offsetof(vek_cpdp_data_bass_params, coef_2ms) - db, offsetof(data_bass_params, level_smoothing));

  constexpr size_t vb = offsetof(vek_cpdp_virtual_bass_params, mode_eff);
  EXPECT_EQ(sizeof(virtual_bass_control), 40u);
  EXPECT_EQ(offsetof(vek_cpdp_virtual_bass_params, source_low_norm) - vb, offsetof(virtual_bass_control, src_low));
  EXPECT_EQ(offsetof(vek_cpdp_virtual_bass_params, sub_gains_linear) - vb, offsetof(virtual_bass_control, gain_2nd));
  EXPECT_EQ(offsetof(vek_cpdp_virtual_bass_params, slope_curves) - vb, offsetof(virtual_bass_control, vb_slope));
  EXPECT_EQ(offsetof(vek_cpdp_virtual_bass_params, mix_low_band) - vb, offsetof(virtual_bass_control, mix_low_index));
  EXPECT_EQ(offsetof(vek_cpdp_virtual_bass_params, mix_high_band) - vb,
            offsetof(virtual_bass_control, mix_high_index));
}

TEST(BassLatency, IsSevenOrSixteenSlots) {
  // The result is the delay in slots times the argument: 7 * 64 = 448 and 16 * 64 = 1024.
  // Bass::delay() uses the same 7 and 16.
  EXPECT_EQ(VEK_CPDP_PVT_data_bass_get_latency(64), 448u);
  EXPECT_EQ(VEK_CPDP_PVT_virtual_bass_get_latency(64), 1024u);
}

// Either module behind one interface, over caller memory placed `offset`
// bytes past a 32-byte boundary with canary bytes on both sides.
class Bass {
 public:
  static constexpr uint8_t kCanary = 0xA5;
  static constexpr size_t kGuard = 64;

  // The sizes feed the vectors in the initializer list, and C++ initializes members in the order
  // they are declared, so the size fields must stay declared above `storage_` and `scratch_`.
  Bass(bool virtual_bass, uint32_t channels, size_t offset = 0)
      : virtual_(virtual_bass),
        bytes_(virtual_bass ? VEK_CPDP_PVT_virtual_bass_query_memory() : VEK_CPDP_PVT_data_bass_query_memory(channels)),
        scratch_bytes_(virtual_bass ? VEK_CPDP_PVT_virtual_bass_query_scratch()
                                    : VEK_CPDP_PVT_data_bass_query_scratch(channels)),
        storage_(bytes_ + 2 * kGuard + 64, kCanary),
        scratch_(scratch_bytes_ + 1) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(storage_.data()) + kGuard;
    // Rounds up to a multiple of 32 (0x41 becomes 0x60) and then adds the offset, so the
    // misalignment is exactly the one asked for. Rounding and offset take at most 31 bytes each,
    // 62 of the 64 spare ones, which leaves a full guard behind the memory.
    memory_ = reinterpret_cast<uint8_t*>(((base + 31) & ~uintptr_t{31}) + offset);
    // Exactly one of `vb_` and `db_` is set. Tests that use these pointers directly must pick the
    // one that fits the kind of module.
    if (virtual_) {
      vb_ = VEK_CPDP_PVT_virtual_bass_init(&VEK_CPDP_PVT_A_VIRTUAL_BASS_COEFS, memory_);
    } else {
      db_ = VEK_CPDP_PVT_data_bass_init(VEK_CPDP_PVT_vek_cpdp_coefs_find(48000, 1)->data_bass, channels, memory_);
      // The starting count for each data bass test. It must stay the same between blocks, because
      // a change clears the delay line.
      params_.source_count = 5;
    }
  }

  void process(clvec_buffer* b, uint32_t mode) {
    // The scratch at an odd address: the modules take it at any alignment.
    void* scratch = scratch_.data() + 1;
    if (virtual_) {
      // The virtual bass takes its mode from the control record, the data bass as a signed
      // argument. The other control fields stay zero.
      control_.vb_mode = mode;
      VEK_CPDP_PVT_virtual_bass_process(vb_, &control_, b, scratch);
    } else {
      VEK_CPDP_PVT_data_bass_process(db_, &params_, static_cast<int32_t>(mode), b, scratch);
    }
  }
  void clear() {
    if (virtual_) {
      VEK_CPDP_PVT_virtual_bass_clear_buffer(vb_);
    } else {
      VEK_CPDP_PVT_data_bass_clear_buffer(db_);
    }
  }
  uint32_t delay() const { return virtual_ ? 16 : 7; }
  bool canaries_intact() const {
    // Covers the alignment gap as well as the guard. It finds writes outside the memory, but no
    // reads, nor a write of the canary value itself.
    for (const uint8_t* p = storage_.data(); p < memory_; ++p)
      if (*p != kCanary) return false;
    for (const uint8_t* p = memory_ + bytes_; p < storage_.data() + storage_.size(); ++p)
      if (*p != kCanary) return false;
    return true;
  }
  const uint8_t* memory() const { return memory_; }
  size_t bytes() const { return bytes_; }

  data_bass_state* db_ = nullptr;
  // Public because the range tests call functions that this wrapper does not offer.
  virtual_bass_state* vb_ = nullptr;
  data_bass_params params_{};
  virtual_bass_control control_{};

 private:
  bool virtual_;
  size_t bytes_;
  size_t scratch_bytes_;
  std::vector<uint8_t> storage_;
  std::vector<uint8_t> scratch_;
  uint8_t* memory_ = nullptr;
};

// A reproducible value per (channel, input slot, band), never zero.
zyl_cplx value(uint32_t c, uint32_t t, uint32_t k) {
  // Channel 1, slot 2, band 3 gives 100204 and -4.5. With k + 1 at most 80 the band never runs
  // into the slot's hundreds, and the numbers are small enough for a float to hold exactly, also
  // after halving.
  return zyl_cplx{static_cast<float>(c * 100000 + t * 100 + k + 1), -static_cast<float>(t + 1) * 0.5f - static_cast<float>(k)};
}

// Slots are numbered across blocks: slot 1 of block 3 is slot 13. The tests' expected values
// depend on the same numbering.
void fill(BandBuffer& b, uint32_t block) {
  for (uint32_t c = 0; c < b.channels(); ++c)
    for (uint32_t s = 0; s < kSlots; ++s)
      for (uint32_t k = 0; k < kLength; ++k) b.at(c, s)[k] = value(c, block * kSlots + s, k);
}

// Every value expected at output slot t: the input d slots earlier, times gain, or zero.
void expect_delayed(BandBuffer& b, uint32_t block, uint32_t d, uint32_t c, float gain = 1.0f) {
  for (uint32_t s = 0; s < kSlots; ++s) {
    const uint32_t t = block * kSlots + s;
    for (uint32_t k = 0; k < kLength; ++k) {
      zyl_cplx want{0.0f, 0.0f};
      // Slots before the delay has passed must be silent. The test comes first because t - d is
      // unsigned and would wrap.
      if (t >= d) {
        want = value(c, t - d, k);
        want.re *= gain;
        want.im *= gain;
      }
      const zyl_cplx got = b.at(c, s)[k];
      // Compares bytes, so unlike == it also tells -0 from +0.
      ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "channel " << c << " slot " << t << " band " << k;
    }
  }
}

struct DelayCase {
  bool virtual_bass;
  uint32_t channels;
  uint32_t mode;
  uint32_t misalign;  // complex values past a 32-byte boundary
};

class BassDelay : public ::testing::TestWithParam<DelayCase> {};

TEST_P(BassDelay, DelaysEveryValueOfEveryChannelBitForBit) {
  const DelayCase& p = GetParam();
  Bass bass(p.virtual_bass, p.channels);
  BandBuffer b(p.channels, kSlots, 77, kLength, p.misalign);
  // 12 blocks are 48 slots, three times the longer delay, so the lines are reused several times
  // over.
  for (uint32_t block = 0; block < 12; ++block) {
    fill(b, block);
    bass.process(&b.buffer, p.mode);
    for (uint32_t c = 0; c < p.channels; ++c) expect_delayed(b, block, bass.delay(), c);
  }
  EXPECT_TRUE(bass.canaries_intact());
}

// Modes 4 and 0xFFFFFFFF on the virtual bass must give the same plain delay as mode 0. The last
// field shifts the sample buffer off its 32-byte boundary.
INSTANTIATE_TEST_SUITE_P(Cases, BassDelay,
                         ::testing::Values(DelayCase{false, 1, 0, 0}, DelayCase{false, 6, 0, 0},
                                           DelayCase{false, 12, 0, 1}, DelayCase{true, 1, 0, 0},
                                           DelayCase{true, 2, 4, 0}, DelayCase{true, 12, 0, 1},
                                           DelayCase{true, 6, 0xFFFFFFFFu, 0}));

TEST(BassSilence, StaysSilentInEveryMode) {
  for (const bool virtual_bass : {false, true})
    for (uint32_t mode = 1; mode <= 3; ++mode) {
      Bass bass(virtual_bass, 2);
      BandBuffer b(2, kSlots, 77, kLength);
      for (uint32_t block = 0; block < 10; ++block) {
        for (uint32_t c = 0; c < 2; ++c)
          for (uint32_t s = 0; s < kSlots; ++s) std::memset(b.at(c, s), 0, kLength * sizeof(zyl_cplx));
        // The module works in place, so the input is zeroed again for each block.
        bass.process(&b.buffer, mode);
        for (uint32_t c = 0; c < 2; ++c)
          for (uint32_t s = 0; s < kSlots; ++s)
            for (uint32_t k = 0; k < kLength; ++k) {
              ASSERT_EQ(b.at(c, s)[k].re, 0.0f);
              ASSERT_EQ(b.at(c, s)[k].im, 0.0f);
            }
      }
    }
}

// A cleared module holds the same bytes as a fresh one and runs as one.
TEST(BassClear, CompletesAsAFreshModule) {
  for (const bool virtual_bass : {false, true}) {
    Bass fresh(virtual_bass, 3);
    Bass used(virtual_bass, 3);
    BandBuffer b(3, kSlots, 77, kLength);
    for (uint32_t block = 0; block < 5; ++block) {
      fill(b, block);
      // Mode 2 over 20 slots, more than either delay, leaves state behind for the clear to remove.
      used.process(&b.buffer, 2);
    }
    used.clear();
    // The data bass keeps its pointers into its own memory; compare the
    // same layouts at the same relative positions.
    ASSERT_EQ(fresh.bytes(), used.bytes());
    BandBuffer x(3, kSlots, 77, kLength);
    BandBuffer y(3, kSlots, 77, kLength);
    for (uint32_t block = 0; block < 8; ++block) {
      fill(x, block);
      fill(y, block);
      // Both run in mode 0 on equal input. Leftover samples would come out within the first 16 of
      // these 32 slots.
      fresh.process(&x.buffer, 0);
      used.process(&y.buffer, 0);
      // The sizes are checked first because the byte comparison reads both snapshots over the
      // length of one.
      ASSERT_EQ(x.snapshot().size(), y.snapshot().size());
      const auto a = x.snapshot();
      const auto c = y.snapshot();
      ASSERT_EQ(std::memcmp(a.data(), c.data(), a.size() * sizeof(zyl_cplx)), 0) << "block " << block;
    }
  }
}

TEST(BassInit, StaysWithinItsMemoryAtEveryOffset) {
  for (const bool virtual_bass : {false, true})
    for (size_t offset = 0; offset < 32; ++offset) {
      Bass bass(virtual_bass, virtual_bass ? 12 : 6, offset);
      BandBuffer b(virtual_bass ? 12 : 6, kSlots, 77, kLength);
      for (uint32_t block = 0; block < 6; ++block) {
        // Random input in mode 3 replaces the plain pattern, since it is the memory touched that
        // matters here and not the output.
        b.fill_random(block);
        bass.process(&b.buffer, 3);
      }
      // The clear writes to the memory too, so it runs before the canaries are read.
      bass.clear();
      ASSERT_TRUE(bass.canaries_intact()) << virtual_bass << " offset " << offset;
    }
}

// Attenuation and clearing of the delay lines: the data bass attenuates
// [from, to), the virtual bass [from, to]; both clear [from, to] and stay
// within the delay lines they hold.
struct RangeCase {
  bool virtual_bass;
  bool clear;
  uint32_t from, to;
  // An empty range, first equal to last, means that no channel may change.
  uint32_t first, last;  // channels expected scaled: first .. last - 1
};

class BassRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(BassRange, ScalesExactlyTheNamedChannels) {
  const RangeCase& p = GetParam();
  constexpr uint32_t kChannels = 4;
  Bass bass(p.virtual_bass, kChannels);
  BandBuffer b(kChannels, kSlots, 77, kLength);
  uint32_t block = 0;
  // The delay in blocks, rounded up: 16 / 4 = 4 and 7 / 4 gives 2. The loop below runs two blocks
  // longer to see unscaled values return.
  const uint32_t blocks_in_line = p.virtual_bass ? 4 : 2;
  // Six blocks are 24 slots, so both lines hold nothing but real input when they are scaled.
  for (; block < 6; ++block) {
    fill(b, block);
    bass.process(&b.buffer, 0);
  }
  // A clear is expected to look like a gain of 0.
  const float gain = p.clear ? 0.0f : 0.5f;
  if (p.virtual_bass) {
    if (p.clear) {
      VEK_CPDP_PVT_virtual_bass_clear_delayline_buf(bass.vb_, p.from, p.to);
    } else {
      VEK_CPDP_PVT_virtual_bass_delayline_buf_attenuate(bass.vb_, p.from, p.to, gain);
    }
  } else {
    if (p.clear) {
      VEK_CPDP_PVT_data_bass_clear_delayline_buf(bass.db_, p.from, p.to);
    } else {
      VEK_CPDP_PVT_data_bass_delayline_buf_attenuate(bass.db_, p.from, p.to, gain);
    }
  }
  for (uint32_t end = block + blocks_in_line + 2; block < end; ++block) {
    fill(b, block);
    bass.process(&b.buffer, 0);
    for (uint32_t c = 0; c < kChannels; ++c) {
      const bool scaled = c >= p.first && c < p.last;
      // Slots that were in the line when it was scaled come out scaled.
      for (uint32_t s = 0; s < kSlots; ++s) {
        const uint32_t t = block * kSlots + s;
        // The first 24 input slots were written before the scaling. In the data bass, slot 30
        // brings out input 23, still scaled, and slot 31 brings out input 24, unscaled. t is at
        // least 24 here, so the subtraction cannot wrap.
        const bool was_in_line = t - bass.delay() < 6 * kSlots;
        for (uint32_t k = 0; k < kLength; ++k) {
          zyl_cplx want = value(c, t - bass.delay(), k);
          if (scaled && was_in_line) {
            want.re *= gain;
            want.im *= gain;
          }
          // Compared as floats and not as bytes: the negative imaginary parts times 0 give -0,
          // which must count as equal to a cleared 0.
          ASSERT_EQ(b.at(c, s)[k].re, want.re) << "channel " << c << " slot " << t;
          ASSERT_EQ(b.at(c, s)[k].im, want.im) << "channel " << c << " slot " << t;
        }
      }
    }
  }
  EXPECT_TRUE(bass.canaries_intact());
}

// The same pair 2, 2 scales nothing in the data bass and channel 2 in the virtual bass. Reversed
// ranges do nothing, and ends such as 99 stop at the last channel. With 0xFFFFFFFF as an inclusive
// end, adding 1 would wrap to 0, yet channel 3 must still be cleared.
INSTANTIATE_TEST_SUITE_P(
    Cases, BassRange,
    ::testing::Values(RangeCase{false, false, 0, 2, 0, 2}, RangeCase{false, false, 2, 2, 0, 0},
                      RangeCase{false, false, 3, 1, 0, 0}, RangeCase{false, false, 1, 99, 1, 4},
                      RangeCase{false, true, 1, 2, 1, 3}, RangeCase{false, true, 2, 1, 0, 0},
                      RangeCase{false, true, 3, 99, 3, 4}, RangeCase{true, false, 0, 1, 0, 2},
                      RangeCase{true, false, 2, 2, 2, 3}, RangeCase{true, false, 2, 1, 0, 0},
                      RangeCase{true, false, 1, 99, 1, 4}, RangeCase{true, true, 2, 1, 0, 0},
                      RangeCase{true, true, 0, 0, 0, 1}, RangeCase{true, true, 3, 0xFFFFFFFFu, 3, 4}));

// Clearing drops what an attenuation by 0 keeps: a NaN in the line.
TEST(BassRange, ClearingDropsNonFiniteValues) {
  for (const bool virtual_bass : {false, true}) {
    Bass bass(virtual_bass, 2);
    BandBuffer b(2, kSlots, 77, kLength);
    fill(b, 0);
    // Put into channel 1, slot 2. One block is shorter than either delay, so the NaN is still in
    // the line when the clear comes.
    b.at(1, 2)[5].re = std::nanf("");
    bass.process(&b.buffer, 0);
    if (virtual_bass) {
      VEK_CPDP_PVT_virtual_bass_clear_delayline_buf(bass.vb_, 1, 1);
    } else {
      VEK_CPDP_PVT_data_bass_clear_delayline_buf(bass.db_, 1, 1);
    }
    // Runs to slot 23, past slot 9 (2 + 7) and slot 18 (2 + 16), where the NaN would otherwise
    // come out.
    for (uint32_t block = 1; block < 6; ++block) {
      fill(b, block);
      bass.process(&b.buffer, 0);
      for (uint32_t s = 0; s < kSlots; ++s)
        for (uint32_t k = 0; k < kLength; ++k) ASSERT_TRUE(std::isfinite(b.at(1, s)[k].re));
    }
  }
}

// A change of the gain shift or of the source count clears the data bass's
// delay line: the slots in it come out as silence.
TEST(DataBass, ShiftOrSourceCountChangeClearsTheDelayLine) {
  struct Change {
    int32_t shift;
    uint32_t sources;
  };
  // Each case alters one value and leaves the other at its start (shift 0, count 5), so both
  // triggers are tested on their own.
  for (const Change change : {Change{2, 5}, Change{0, 3}}) {
    Bass bass(false, 2);
    BandBuffer b(2, kSlots, 77, kLength);
    for (uint32_t block = 0; block < 4; ++block) {
      fill(b, block);
      bass.process(&b.buffer, 0);
    }
    // Nothing happens until the next process call, which must clear the line before it stores the
    // new block: slot 16 has to come out intact at slot 23.
    bass.params_.shift = change.shift;
    bass.params_.source_count = change.sources;
    for (uint32_t block = 4; block < 7; ++block) {
      fill(b, block);
      bass.process(&b.buffer, 0);
      for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t s = 0; s < kSlots; ++s) {
          const uint32_t t = block * kSlots + s;
          // Inputs 0 to 15 came before the change, so output slots 16 to 22 are silent and slot 23
          // is the first with a value.
          const bool lost = t - 7 < 16;  // written before the change
          const zyl_cplx want = lost ? zyl_cplx{0.0f, 0.0f} : value(c, t - 7, 0);
          ASSERT_EQ(b.at(c, s)[0].re, want.re) << "slot " << t;
          ASSERT_EQ(b.at(c, s)[0].im, want.im) << "slot " << t;
        }
    }
  }
}

}  // namespace
