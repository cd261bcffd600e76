// The post-virtualizer chain called directly on a core's records and a band
// buffer of the test's, with its end chain observed through a wrapper: the
// fast path's boost limit, the woofer's round trip, the regulator switches,
// the leveler after a channel-count change, the instant flag and the chain's
// memory and scratch bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "band_buffer.h"
#include "core_state.h"
#include "core_test_support.h"
#include "vek/vek_cpdp_band.h"
#include "vek/virt_chain.h"

namespace {

// What the wrapper below saw: calls keeps counting until a test assigns {}, while the other fields
// describe the latest call alone.
struct EndChainCall {
  int calls = 0;
  float gain = 0.0f;
  uint32_t woofer_on = 0, woofer_channel = 0;
  std::vector<zyl_cplx> bands;  // the main buffer as the end chain received it
};
// Global because the wrapped function's signature has no room for a test's own pointer. A test
// that reads it resets it just before run(), or it would see an earlier block's values.
EndChainCall g_end_chain;

}  // namespace

// The linker's --wrap option binds the __real_ name to the library's function and sends the
// library's calls to the __wrap_ one. Both need extern "C", since a mangled C++ name would not
// match the symbol.
extern "C" void __real_VEK_CPDP_PVT_vek_cpdp_end_chain_process(vek_cpdp_end_chain_state*, const vek_cpdp_rate_config*,
                                                               vek_cpdp_end_chain_input*, vek_cpdp_planar_buffer*,
                                                               uint32_t, uint32_t, uint32_t,
                                                               const vek_cpdp_hearing_protection_settings*, void*,
                                                               float, float);
// Records the arguments under test, then hands every argument on unchanged, so the chain still
// produces its real output and state.
extern "C" void __wrap_VEK_CPDP_PVT_vek_cpdp_end_chain_process(vek_cpdp_end_chain_state* chain,
                                                               const vek_cpdp_rate_config* rate,
                                                               vek_cpdp_end_chain_input* in, vek_cpdp_planar_buffer* out,
                                                               uint32_t legacy, uint32_t woofer_on,
                                                               uint32_t woofer_channel,
                                                               const vek_cpdp_hearing_protection_settings* hearing,
                                                               void* scratch, float gain, float peak) {
  ++g_end_chain.calls;
  g_end_chain.gain = gain;
  g_end_chain.woofer_on = woofer_on;
  g_end_chain.woofer_channel = woofer_channel;
  g_end_chain.bands.clear();
  const clvec_buffer& m = in->main;
  // The copy runs by channel, then slot, then band, the order in which the woofer test compares it
  // with a snapshot of the input. It has to be taken before the real call, which synthesises in
  // place and overwrites these bands.
  for (uint32_t c = 0; c < m.channels; ++c)
    for (uint32_t s = 0; s < m.slots; ++s)
      g_end_chain.bands.insert(g_end_chain.bands.end(), m.channel_table[c][s], m.channel_table[c][s] + m.vector_length);
  __real_VEK_CPDP_PVT_vek_cpdp_end_chain_process(chain, rate, in, out, legacy, woofer_on, woofer_channel, hearing,
                                                 scratch, gain, peak);
}

namespace {

using vek::test::BandBuffer;
using vek::test::Core;
using vek::test::make_info;

// Levels and gains here are in units of 130 dB, as in the -12.0f / 130 below: -0.20015846 * 130 is
// about -26.02 dB.
constexpr float kCeiling = -0.20015846f;
constexpr unsigned char kCanary = 0xC3;
constexpr size_t kGuard = 64;

// Partition records of 12 rows, the levels record followed by the gains record.
struct Levels {
  // Both records share one block of 2 * 12 * 20 = 480 floats; row c of record r starts at (r * 12
  // + c) * 20, so gains row 3 starts at 300. The row pointers lead into this object's own vector,
  // so a copied Levels would still point at the original's data.
  Levels() : values(2 * 12 * 20, 0.0f) {
    for (uint32_t r = 0; r < 2; ++r) {
      for (uint32_t c = 0; c < 12; ++c) rows[r][c] = values.data() + (r * 12 + c) * 20;
      records[r] = {12, 20, rows[r], 12, 20};
    }
  }
  std::vector<float> values;
  float* rows[2][12];
  vek_cpdp_partition_levels records[2];
};

// Every argument of one chain call, from a core's records; the tests set the
// switches and inputs they need.
struct ChainCall {
  // Without a chain_state the call uses the core's own chain; the memory test passes one it placed
  // itself. The scratch is queried for 12 channels, the most a test here plays, with a guard on
  // either side.
  explicit ChainCall(vek_cpdp_state* core, virt_chain_state* chain_state = nullptr)
      : s(core),
        chain(chain_state != nullptr ? chain_state : core->virt_chain),
        planar_samples(12 * 256),
        scratch_bytes(VEK_CPDP_PVT_vek_cpdp_virt_chain_query_scratch(core->rate, 12, 1)),
        scratch(scratch_bytes + 2 * kGuard, kCanary) {
    // Zeroed first, so that each switch and curve pointer not set below is off or null.
    std::memset(&params, 0, sizeof params);
    params.values = values;
    for (uint32_t b = 0; b < 20; ++b) params.level1[b] = -12.0f / 130;
    params.stress_count = params.sibilance_count = 1;
    // Points at this object's own member, as do values and the row tables, so a ChainCall must
    // stay where it was built and not be copied.
    params.regulator_count = &group_count;
    params.woofer_channel = 3;
    for (uint32_t b = 0; b < 20; ++b) params.woofer_level1[b] = -12.0f / 130;
    for (uint32_t c = 0; c < 12; ++c) planar_rows[c] = planar_samples.data() + 256 * c;
    planar = {12, 256, planar_rows, 12, 256};
    for (uint32_t k = 0; k < 4; ++k) main_arrays[k] = main_gains[k];
  }

  // Bit c of mask marks channel c as skipped. The leveler, steering and gain state belong to the
  // core and carry over from one run to the next. The bands in b are overwritten, so a caller
  // refills b before running it again.
  void run(BandBuffer& b, uint32_t mask = 0) {
    vek_cpdp_end_chain_input block{mask, 0x22, b.buffer, nullptr};
    VEK_CPDP_PVT_vek_cpdp_virt_chain_process(
        chain, &params, s->rate, &block, levels.records, &planar, nullptr, nullptr, boost, curve_shift, kCeiling,
        gain, extra_gain, 0.0f, 1.0f, regulator, distortion, 0, main_extra, main_arrays, woofer_extra, woofer_gains,
        steered, 0, &s->sysgains, s->leveler_memory, &s->leveler, &s->leveler_state, s->ieq_preset_record,
        &s->steering, reinterpret_cast<const uint32_t*>(&s->mi), &s->leveler_gain, nullptr, 0, nullptr, nullptr,
        bass_drc, nullptr, scratch.data() + kGuard, 0, &s->hearing.effective, &noise_scale);
  }
  // Nothing written outside the queried scratch.
  bool scratch_intact() const {
    // The queried bytes lie at kGuard up to kGuard + scratch_bytes; the loop checks the 64 bytes
    // on each side of them in one pass.
    for (size_t i = 0; i < kGuard; ++i)
      if (scratch[i] != kCanary || scratch[kGuard + scratch_bytes + i] != kCanary) return false;
    return true;
  }

  vek_cpdp_state* s;
  virt_chain_state* chain;
  vek_cpdp_virt_chain_params params;
  float values[5] = {1.0f, 0.0f, 0.04615384f, 0.0f, 0.15400462f};
  float boost = 0.0f, curve_shift = 0.0f, gain = 0.0f, extra_gain = 0.0f, noise_scale = 1.0f;
  uint32_t regulator = 0, distortion = 0, steered = 0, group_count = 0;
  const vek_cpdp_bass_mbdrc_params* bass_drc = nullptr;
  Levels levels;
  std::vector<float> planar_samples;
  float* planar_rows[12];
  vek_cpdp_planar_buffer planar;
  // Zero gains leave the bands as they are; the two extra arrays are outputs, which tests fill
  // with a marker to see whether a regulator wrote them.
  int32_t main_gains[4][20] = {}, main_extra[20] = {}, woofer_gains[20] = {}, woofer_extra[20] = {};
  int32_t* main_arrays[4];
  // Must stay declared before scratch: members are initialised in declaration order, and the size
  // of scratch is computed from this one.
  uint64_t scratch_bytes;
  std::vector<unsigned char> scratch;
};

// Channel c's bands at its own level, a little different per band.
void fill_levels(BandBuffer& b, const std::vector<float>& amplitude) {
  // amplitude needs an entry for every channel of the buffer.
  for (uint32_t c = 0; c < b.channels(); ++c)
    for (uint32_t s = 0; s < b.slots(); ++s)
      for (uint32_t k = 0; k < b.length(); ++k) {
        // The factor cycles from 1.00 to 1.06 over seven bands, so that bands put in the wrong
        // place show up in a comparison.
        const float a = amplitude[c] * (1.0f + 0.01f * static_cast<float>(k % 7));
        b.at(c, s)[k] = {a, (s % 2 == 0 ? 0.5f : -0.5f) * a};
      }
}

// The levels the chain measures, on its one scale: the partition levels
// with the offset it measures with added back.
std::vector<std::vector<float>> measured(const vek_cpdp_state* s, BandBuffer& b, float offset) {
  Levels l;
  // Identity map: row c of the result is channel c of the buffer. The mask of 0 in the call below
  // skips no channel.
  uint32_t map[12];
  for (uint32_t c = 0; c < 12; ++c) map[c] = c;
  l.records[0].channels = l.records[1].channels = b.channels();
  VEK_CPDP_PVT_q2le_process(&b.buffer, 0, s->rate->partition_ends, map, &l.records[0], &l.records[1], offset,
                            s->rate->level_reference);
  std::vector<std::vector<float>> out;
  for (uint32_t c = 0; c < b.channels(); ++c) {
    out.emplace_back(l.rows[0][c], l.rows[0][c] + 20);
    // Only the partitions the rate uses get the offset back; later entries of the 20 are copied as
    // they stand.
    for (uint32_t p = 0; p < s->rate->partition_count; ++p) out.back()[p] += offset;
  }
  return out;
}

// A positive boost is cut to the distance between the loudest partition and the ceiling; a
// negative one passes whole; the curve shift is added afterwards. For a boost of 0.1 the limit
// bites once the loudest level exceeds -0.30015846, and above the ceiling itself the distance is
// negative, so the boost turns into a cut. The second case gives -0.05 + 0.02 = -0.03 at whatever
// level.
TEST(VirtChain, FastPathLimitsAPositiveBoostExactlyToTheLoudestLevel) {
  Core core(make_info(48000, 0));
  struct Case {
    float amplitude, boost, shift;
  };
  const Case cases[] = {{0.5f, 0.1f, 0.01f}, {0.5f, -0.05f, 0.02f}, {0.001f, 0.1f, 0.0f}, {2.0f, 0.05f, -0.01f}};
  for (const Case& c : cases) {
    ChainCall call(core.get());
    call.boost = c.boost;
    call.curve_shift = c.shift;
    BandBuffer b(2, 4, 77, 80);
    fill_levels(b, {c.amplitude, c.amplitude * 0.5f});
    // Has to be the very offset the chain measures with: subtracting and adding back another one
    // would round differently, and the results are compared exactly.
    const float offset = std::max(core->sysgains.pregain[VEK_EFF], -1.0f) + kCeiling;
    float loudest = -1.0f;
    for (const auto& row : measured(core.get(), b, offset))
      for (uint32_t p = 0; p < 20; ++p) loudest = std::max(loudest, row[p]);
    const float s = c.boost > 0.0f ? std::min(c.boost, kCeiling - loudest) : c.boost;
    g_end_chain = {};
    call.run(b);
    ASSERT_EQ(g_end_chain.calls, 1);
    EXPECT_EQ(g_end_chain.gain, s + c.shift) << "amplitude " << c.amplitude << " boost " << c.boost;
  }
}

TEST(VirtChain, WooferTakenOutAndPutBackAtEveryIndexWithZeroGains) {
  for (uint32_t w = 0; w < 6; ++w) {
    // A new core for each index, so the regulators' channel counts below come from this run and
    // not from the previous woofer position.
    Core core(make_info(48000, 0));
    ChainCall call(core.get());
    call.regulator = 1;
    call.params.woofer_regulator_enable = 1;
    call.params.woofer_channel = w;
    BandBuffer b(6, 4, 77, 80);
    // Quiet enough that the regulators give zero gains, and different in each channel, so a row
    // put back at the wrong index is caught.
    fill_levels(b, {0.002f, 0.003f, 0.004f, 0.005f, 0.006f, 0.007f});
    const std::vector<zyl_cplx> before = b.snapshot();
    const auto want = measured(core.get(), b, std::max(core->sysgains.pregain[VEK_EFF], -1.0f) + kCeiling);
    // A marker; it survives only if the woofer regulator never writes its report.
    std::fill(&call.woofer_extra[0], &call.woofer_extra[0] + 20, 12345);
    g_end_chain = {};
    call.run(b);
    EXPECT_EQ(g_end_chain.woofer_on, 1u);
    EXPECT_EQ(g_end_chain.woofer_channel, w);
    for (uint32_t c = 0; c < 6; ++c)
      for (uint32_t p = 0; p < 20; ++p) {
        ASSERT_EQ(call.levels.rows[0][c][p], want[c][p]) << "woofer " << w << ", channel " << c << ", partition " << p;
        ASSERT_EQ(call.levels.rows[1][c][p], 0.0f) << "woofer " << w << ", channel " << c;
      }
    EXPECT_NE(call.woofer_extra[0], 12345) << "the woofer regulator reported";
    // The six channels are split between the two regulators: the woofer alone in one, the other
    // five in the main one.
    EXPECT_EQ(core->virt_chain->woofer_regulator->channels, 1u);
    EXPECT_EQ(core->virt_chain->regulator->channels, 5u);
    // Zero gains apply as exactly 1: the end chain receives the bands as they were.
    ASSERT_EQ(g_end_chain.bands.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
      ASSERT_EQ(g_end_chain.bands[i].re, before[i].re) << "woofer " << w << ", value " << i;
      ASSERT_EQ(g_end_chain.bands[i].im, before[i].im) << "woofer " << w << ", value " << i;
    }
  }
}

// The woofer switch has no effect by itself: with the main regulator off, both states must stay
// the same byte for byte and both reports keep their marker of 777, even over three loud blocks.
TEST(VirtChain, WooferOnWithTheMainRegulatorOffRunsNeither) {
  Core core(make_info(48000, 0));
  ChainCall call(core.get());
  call.params.woofer_regulator_enable = 1;
  const arle_state main_before = *core->virt_chain->regulator;
  const arle_state woofer_before = *core->virt_chain->woofer_regulator;
  std::fill(&call.main_extra[0], &call.main_extra[0] + 20, 777);
  std::fill(&call.woofer_extra[0], &call.woofer_extra[0] + 20, 777);
  BandBuffer b(6, 4, 77, 80);
  fill_levels(b, {0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f});
  for (int block = 0; block < 3; ++block) call.run(b);
  EXPECT_EQ(std::memcmp(core->virt_chain->regulator, &main_before, sizeof main_before), 0);
  EXPECT_EQ(std::memcmp(core->virt_chain->woofer_regulator, &woofer_before, sizeof woofer_before), 0);
  EXPECT_EQ(call.main_extra[5], 777);
  EXPECT_EQ(call.woofer_extra[5], 777);
}

TEST(VirtChain, ASkippedWooferChannelHasNoWooferPath) {
  Core core(make_info(48000, 0));
  ChainCall call(core.get());
  call.regulator = 1;
  call.params.woofer_regulator_enable = 1;
  call.params.woofer_channel = 3;
  BandBuffer b(6, 4, 77, 80);
  fill_levels(b, {0.01f, 0.01f, 0.01f, 0.0f, 0.01f, 0.01f});
  g_end_chain = {};
  call.run(b, 1u << 3);
  // The mask clears the woofer path although its switch is on. The main regulator's count of five
  // is here the six channels less the skipped one.
  EXPECT_EQ(g_end_chain.woofer_on, 0u);
  EXPECT_EQ(core->virt_chain->woofer_regulator->channels, 0u) << "the woofer regulator never ran";
  EXPECT_EQ(core->virt_chain->regulator->channels, 5u) << "the main regulator took every channel played";
}

TEST(VirtChain, AfterAChannelCountChangeTheLevelerGainsEqualAFreshLevelers) {
  Core changed(make_info(48000, 0)), fresh(make_info(48000, 0));
  // Set straight in the effective slot of the setting, which is the one the chain reads when it is
  // called without the core's own processing.
  for (vek_cpdp_state* s : {changed.get(), fresh.get()}) s->leveler.qz.leveler_enable[VEK_EFF] = 1;
  ChainCall a(changed.get()), b(fresh.get());
  a.steered = b.steered = 1;
  BandBuffer two(2, 4, 77, 80), three_a(3, 4, 77, 80), three_b(3, 4, 77, 80);
  // Gives one leveler a history of loud stereo, amplitudes 0.3 to 1.5, that would show in its
  // later gains if the change to three channels did not discard it.
  for (int block = 0; block < 40; ++block) {
    fill_levels(two, {0.3f * static_cast<float>(block % 5 + 1), 0.1f});
    a.run(two);
  }
  EXPECT_EQ(changed->leveler.channel_config, 2u);
  // Keeps the comparison from passing merely because both levelers gave zero gains throughout.
  bool levelled = false;
  for (int block = 0; block < 40; ++block) {
    const float level = 0.02f * static_cast<float>(block % 3 + 1);
    fill_levels(three_a, {level, level * 2, level * 0.5f});
    // A second buffer with the same content, because each run overwrites the one it is given.
    fill_levels(three_b, {level, level * 2, level * 0.5f});
    a.run(three_a);
    b.run(three_b);
    for (uint32_t p = 0; p < 20; ++p) {
      ASSERT_EQ(a.levels.rows[1][0][p], b.levels.rows[1][0][p]) << "block " << block << ", partition " << p;
      levelled = levelled || a.levels.rows[1][0][p] != 0.0f;
    }
    ASSERT_EQ(changed->leveler_gain, fresh->leveler_gain) << "block " << block;
  }
  EXPECT_TRUE(levelled) << "the leveler gave gains";
  EXPECT_EQ(changed->leveler.channel_config, 3u);
  EXPECT_EQ(changed->leveler.mode_last_run, 2u);
}

TEST(VirtChain, TheSilenceReportMakesTheDistortionFollowersJumpAndIsCleared) {
  Core core(make_info(48000, 0));
  ChainCall call(core.get());
  call.regulator = call.distortion = 1;
  const float stress[1] = {0.05f};
  std::memcpy(call.params.stress, stress, sizeof stress);
  BandBuffer b(2, 4, 77, 80);
  fill_levels(b, {0.1f, 0.05f});
  call.run(b);  // settles the switches
  fill_levels(b, {0.1f, 0.05f});  // the end chain synthesised the last block in place
  // The detectors read the levels as measured (no leveler, no gain curve).
  const auto want = measured(core.get(), b, std::max(core->sysgains.pregain[VEK_EFF], -1.0f) + kCeiling);
  // Set by hand in place of the leveler's report, since the leveler is off in this call; the chain
  // must act on the flag and clear it itself.
  core->leveler.silence_reached = 1;
  call.run(b);
  EXPECT_EQ(core->leveler.silence_reached, 0u);
  const arle_distortion_state& d = core->virt_chain->regulator->distortion;
  for (uint32_t p = 0; p < 20; ++p) {
    // Equal to the louder channel's level after a single block: a smoothed follower would still be
    // on its way there.
    EXPECT_EQ(d.follower[p], std::max(want[0][p], want[1][p])) << p;
    EXPECT_EQ(d.rising[p], 0u) << p;
  }
}

// Turns on the leveler, regulators, distortion and sibilance detection, bass compressor and both
// gain curves with all 12 channels, so that the chain uses as much of its memory and scratch as
// the test can make it.
TEST(VirtChain, MemoryAndScratchStayBetweenTheirCanaries) {
  for (const uint64_t rate : {48000ull, 32000ull}) {
    Core core(make_info(rate, 0));
    const vek_cpdp_rate_config* r = core->rate;
    const uint64_t bytes = VEK_CPDP_PVT_vek_cpdp_virt_chain_query_mem(r, 12);
    std::vector<unsigned char> memory(bytes + 2 * kGuard + 1, kCanary);
    // The extra byte puts the memory at an odd address, so init has to align its state within the
    // bytes it asked for. That leaves 65 guard bytes before the memory and 64 after it.
    virt_chain_state* chain = VEK_CPDP_PVT_vek_cpdp_virt_chain_init(memory.data() + kGuard + 1, 12, r);
    ChainCall call(core.get(), chain);
    core->leveler.qz.leveler_enable[VEK_EFF] = 1;
    call.steered = call.regulator = call.distortion = 1;
    call.params.woofer_regulator_enable = 1;
    call.params.sibilance_enable = 1;
    call.params.stress_count = 3;
    const float stress[4] = {0.05f, 0.03f, 0.02f, 0.0f};
    std::memcpy(call.params.stress, stress, sizeof stress);
    vek_cpdp_bass_mbdrc_params drc{};
    drc.enable = 1;
    for (auto& band : drc.bands) band = {1, {-0.5f, 0.02f, -0.4f, -0.2f}, {-0.1f, -0.1f}, 0.9f, 0.99f, 0.0f};
    call.bass_drc = &drc;
    // The parameters keep only a pointer to this array, so it has to outlive the runs below.
    float curve[20];
    std::fill(curve, curve + 20, 0.01f);
    call.params.graphic_eq_gains = curve;
    call.params.bass_enhancer_gains = curve;
    BandBuffer b(12, 4, 77, 80);
    for (int block = 0; block < 20; ++block) {
      // Seeded with the block number, so a failure repeats with the same data.
      b.fill_random(static_cast<uint32_t>(block), 0.3f);
      call.run(b);
    }
    EXPECT_TRUE(call.scratch_intact()) << rate;
    for (size_t i = 0; i < kGuard + 1; ++i) ASSERT_EQ(memory[i], kCanary) << rate << ": before the memory, byte " << i;
    for (size_t i = kGuard + 1 + bytes; i < memory.size(); ++i) ASSERT_EQ(memory[i], kCanary) << rate << ": after it";
    // The test placed this chain itself, outside the core, so it also closes it, while the memory
    // vector is still alive.
    VEK_CPDP_PVT_vek_cpdp_virt_chain_close(chain);
  }
}

}  // namespace
