// Virtual bass harmonic path: the low-band rebuild against the core's splits,
// the analysis against a double-precision DFT, the transposers' cases and
// their phase and scale identities, the synthesis and the sub-band mixing,
// and the whole process on the channels, the scratch and non-finite input.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "band_buffer.h"
#include "vek/bass.h"
#include "vek/vek_cpdp_hybrid.h"
#include "vek/vek_cpdp_rate_config.h"
#include "vek/vek_cpdp_records.h"
#include "virtual_bass_state.h"

namespace {

using vek::test::BandBuffer;
using cd = std::complex<double>;

constexpr double kPi = 3.14159265358979323846;
// One over the square root of two in float, so a pair such as {-kC, kC} is a phase of 135 degrees
// with magnitude 1.
constexpr float kC = 0.70710677f;
constexpr uint32_t kSlots = 4;
constexpr uint32_t kLength = 80;

// Comparisons run in double, so the only rounding they see is that of the float code under test.
cd to_cd(zyl_cplx v) { return {static_cast<double>(v.re), static_cast<double>(v.im)}; }
zyl_cplx to_cplx(cd v) { return {static_cast<float>(v.real()), static_cast<float>(v.imag())}; }

// An initialised module over its queried memory and scratch.
struct Module {
  // Members are initialised in declaration order, so memory must stay declared above state: init
  // receives memory.data() and the vector has to exist by then.
  std::vector<uint8_t> memory = std::vector<uint8_t>(VEK_CPDP_PVT_virtual_bass_query_memory());
  // The 32 extra bytes leave room for a start offset of up to 32 in process().
  std::vector<uint8_t> scratch = std::vector<uint8_t>(VEK_CPDP_PVT_virtual_bass_query_scratch() + 32);
  virtual_bass_state* state;
  virtual_bass_control control{};
  explicit Module(const virtual_bass_coefs* coefs = &VEK_CPDP_PVT_A_VIRTUAL_BASS_COEFS)
      : state(VEK_CPDP_PVT_virtual_bass_init(coefs, memory.data())) {
    // The core's defaults at 48 kHz: source 35 to 160 Hz, mixing steps 1 to 4.
    control.src_low = 35.0f * 64.0f / 48000.0f;
    // The unit is cycles per slot of 64 samples, and 256 times it is the analysis bin: 35 Hz gives
    // 0.0467 or about bin 11.9, 160 Hz gives 0.2133 or about bin 54.6.
    control.src_high = 160.0f * 64.0f / 48000.0f;
    control.gain_2nd = 0.7947407f;
    control.gain_3rd = 0.35481417f;
    control.gain_4th = 0.25117323f;
    control.mix_low_index = 1;
    control.mix_high_index = 4;
  }
  // The mode is written into the control on each call, so one module can change modes between
  // blocks. The default offset of 1 runs the process on an odd scratch address relative to the
  // vector's start.
  void process(clvec_buffer* b, uint32_t mode, size_t scratch_offset = 1) {
    control.vb_mode = mode;
    VEK_CPDP_PVT_virtual_bass_process(state, &control, b, scratch.data() + scratch_offset);
  }
};

// ---------------------------------------------------------------------------
// Coefficient records.

TEST(VirtualBassRecords, ModulationShiftsDelayTheSynthesisByTwoAndAHalfSamples) {
  for (const virtual_bass_coefs* c : {&VEK_CPDP_PVT_A_VIRTUAL_BASS_COEFS, &VEK_CPDP_PVT_A_VIRTUAL_BASS_COEFS_LL}) {
    // The 48 harmonic bins from -8 to 39 cover two bands of 32 bins, -8 to 23 and 8 to 39. The
    // negative bins have a table of their own, where bin -8 is entry 0.
    for (int j = -8; j < 40; ++j) {
      // A delay of d samples turns bin j by -2 pi j d / 32. Bin 8 with d = 2.5 turns by -225
      // degrees, which is the phase (-0.707, 0.707).
      const cd want = std::polar(1.0, -2.0 * kPi * j * 2.5 / 32.0);
      const cd got = to_cd(j >= 0 ? c->mod_shift_pos[j] : c->mod_shift_neg[j + 8]);
      // The positive table is the rounded formula, the negative one as tuned.
      EXPECT_LT(std::abs(got - want), j >= 0 ? 1e-7 : 6e-6) << "bin " << j;
    }
    // Entry 43 is the window's peak and also the point the analysis treats as time zero, so moving
    // it would turn the phase of each analysis bin.
    EXPECT_EQ(c->analysis_window[43], 1.28821659f);
    for (int k = 0; k < 64; ++k) EXPECT_LE(c->analysis_window[k], c->analysis_window[43]);
    // Across the 16 bins the two bands share, band 0 falls and band 1 rises.
    for (int i = 1; i < 16; ++i) {
      // Entry i belongs to harmonic bin 8 + i. The small margins allow a slight ripple in the
      // tables, so the check is on the trend and not on strict order.
      EXPECT_LE(c->band0_compensation[i], c->band0_compensation[i - 1] + 1e-3f) << i;
      EXPECT_GE(c->band1_compensation[i], c->band1_compensation[i - 1] - 1e-2f) << i;
    }
  }
}

TEST(VirtualBassRecords, GettersGiveTheRecordsPhases) {
  using Getter = void (*)(uint32_t, float*, float*);
  // The flag 7 stands beside 0 to check that a nonzero value other than 1 also selects the
  // low-latency record.
  struct Case {
    Getter get;
    uint32_t low_latency;
    zyl_cplx want;
  };
  const Case cases[] = {
      {VEK_CPDP_PVT_virtual_bass_coefs_get_pre_phase_adjust, 0, {-kC, -kC}},
      {VEK_CPDP_PVT_virtual_bass_coefs_get_pre_phase_adjust, 7, {-kC, kC}},
      {VEK_CPDP_PVT_virtual_bass_coefs_get_post_qmf0_phase_adjust, 0, {-kC, kC}},
      {VEK_CPDP_PVT_virtual_bass_coefs_get_post_qmf0_phase_adjust, 7, {-kC, -kC}},
      {VEK_CPDP_PVT_virtual_bass_coefs_get_post_qmf1_phase_adjust, 0, {kC, -kC}},
      {VEK_CPDP_PVT_virtual_bass_coefs_get_post_qmf1_phase_adjust, 7, {-1.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    // No expected component is 9, so a getter that leaves one of its outputs unwritten fails.
    float re = 9.0f, im = 9.0f;
    c.get(c.low_latency, &re, &im);
    EXPECT_EQ(re, c.want.re);
    EXPECT_EQ(im, c.want.im);
  }
  const virtual_bass_coefs& ll = VEK_CPDP_PVT_A_VIRTUAL_BASS_COEFS_LL;
  EXPECT_EQ(ll.post_phase_band1.re, -1.0f);
}

// ---------------------------------------------------------------------------
// Low-band rebuild.

// The ring with its positions and one slot buffer for hybrid_syn.
struct Ring {
  // The ring proper is 264 values long; the 64 after it repeat indices 0 to 63. A run of 64 values
  // starting at any read position up to 262 is therefore contiguous, with no wrap inside it (262 +
  // 64 = 326).
  std::vector<zyl_cplx> values = std::vector<zyl_cplx>(328, zyl_cplx{0.0f, 0.0f});
  // Modulo 264 the read position starts 66 slots behind the write position: 64 + 264 - 262 = 66.
  uint32_t read = 262;
  uint32_t write = 64;
  // The call advances both positions through the pointers, so a test that wants the values just
  // written must note write before calling.
  void syn(const clvec_buffer* b, const zyl_cplx& pre) {
    VEK_CPDP_PVT_virtual_bass_hybrid_syn(b, values.data(), &read, &write, &pre);
  }
};

TEST(VirtualBassHybridSyn, RebuildsBandZeroFromItsSubBands) {
  struct Case {
    uint32_t position;
    zyl_cplx value;
    zyl_cplx want;  // with a pre phase of 1
  };
  // Positions 1 and 3 enter the sum conjugated: i comes out as -i, while a real 1 is unchanged.
  // Position 9 enters as it is. Positions 5, 8 and 12 must add nothing to band 0; in the mixing
  // tests further down they receive band 1.
  const Case cases[] = {{0, {1, 0}, {1, 0}}, {1, {1, 0}, {1, 0}}, {1, {0, 1}, {0, -1}}, {3, {0, 1}, {0, -1}},
                        {9, {0, 1}, {0, 1}}, {5, {1, 1}, {0, 0}}, {8, {1, 1}, {0, 0}},  {12, {1, 1}, {0, 0}}};
  for (const Case& c : cases) {
    BandBuffer b(1, 1, 77, kLength);
    // The whole slot is cleared first, so the one position set next is the only thing that can
    // reach the ring.
    std::memset(b.at(0, 0), 0, kLength * sizeof(zyl_cplx));
    b.at(0, 0)[c.position] = c.value;
    Ring ring;
    ring.syn(&b.buffer, zyl_cplx{1.0f, 0.0f});
    // Index 64 is where Ring starts writing, and one slot fills just that value.
    EXPECT_EQ(ring.values[64].re, c.want.re) << "position " << c.position;
    EXPECT_EQ(ring.values[64].im, c.want.im) << "position " << c.position;
  }
}

TEST(VirtualBassHybridSyn, MixesTheFirstTwoChannelsAndTurnsByThePrePhase) {
  struct Case {
    uint32_t channels;
    const virtual_bass_coefs* coefs;
    zyl_cplx want;  // of x = 1 in channel 0 and x = 3 in every other channel
  };
  // Two channels are averaged: (1 + 3) / 2 = 2, then turned by the pre phase. With six channels
  // the result must still be 2; an average over all of them would give 16 / 6 = 2.67.
  const Case cases[] = {{1, &VEK_CPDP_PVT_A_VIRTUAL_BASS_COEFS, {-kC, -kC}},
                        {1, &VEK_CPDP_PVT_A_VIRTUAL_BASS_COEFS_LL, {-kC, kC}},
                        {2, &VEK_CPDP_PVT_A_VIRTUAL_BASS_COEFS, {-2.0f * kC, -2.0f * kC}},
                        {6, &VEK_CPDP_PVT_A_VIRTUAL_BASS_COEFS, {-2.0f * kC, -2.0f * kC}}};
  for (const Case& c : cases) {
    BandBuffer b(c.channels, kSlots, 77, kLength);
    for (uint32_t ch = 0; ch < c.channels; ++ch)
      for (uint32_t s = 0; s < kSlots; ++s) {
        std::memset(b.at(ch, s), 0, kLength * sizeof(zyl_cplx));
        // Position 4 goes into the band 0 sum without conjugation, so the rebuilt value before
        // mixing is simply 1 or 3.
        b.at(ch, s)[4] = zyl_cplx{ch == 0 ? 1.0f : 3.0f, 0.0f};
      }
    Ring ring;
    ring.syn(&b.buffer, c.coefs->pre_phase);
    for (uint32_t s = 0; s < kSlots; ++s) {
      EXPECT_FLOAT_EQ(ring.values[64 + s].re, c.want.re) << c.channels;
      EXPECT_FLOAT_EQ(ring.values[64 + s].im, c.want.im) << c.channels;
    }
  }
}

TEST(VirtualBassHybridSyn, KeepsTheMirrorAndWrapsThePositions) {
  struct Case {
    uint32_t read, write;
    uint32_t want_read, want_write;
    bool mirrored;
  };
  // Both positions move by the four slots and wrap at 264: read 262 becomes 2, write 260 becomes
  // 0. Writes at 60 and at 0 fall below index 64 and need the mirror copy; a write at 64 is the
  // first that doesn't.
  const Case cases[] = {{254, 60, 258, 64, true}, {262, 64, 2, 68, false}, {194, 260, 198, 0, false},
                        {258, 0, 262, 4, true}};
  for (const Case& c : cases) {
    BandBuffer b(1, kSlots, 77, kLength);
    for (uint32_t s = 0; s < kSlots; ++s) {
      std::memset(b.at(0, s), 0, kLength * sizeof(zyl_cplx));
      // Slots carry 1, 2, 3 and 4, so values stored in the wrong order are caught as well as
      // misplaced ones.
      b.at(0, s)[0] = zyl_cplx{static_cast<float>(s + 1), 0.0f};
    }
    Ring ring;
    ring.read = c.read;
    ring.write = c.write;
    ring.syn(&b.buffer, zyl_cplx{1.0f, 0.0f});
    EXPECT_EQ(ring.read, c.want_read);
    EXPECT_EQ(ring.write, c.want_write);
    for (uint32_t k = 0; k < 328; ++k) {
      // The mirror lies 264 above the original, so a write at 60 also fills 324 to 327, the last
      // four values of the buffer.
      const bool written = (k >= c.write && k < c.write + 4) || (c.mirrored && k >= c.write + 264 && k < c.write + 268);
      // The remainder maps a mirrored index back to its slot: with write 60, index 324 gives 264 %
      // 264 + 1 = 1, the same as index 60. Every other index has to remain 0.
      const float want = written ? static_cast<float>((k - c.write) % 264 + 1) : 0.0f;
      ASSERT_EQ(ring.values[k].re, want) << "write " << c.write << " index " << k;
    }
  }
}

// A band-0 sequence through either of the core's splits and back through the
// rebuild returns one split delay late, turned by the pre phase.
TEST(VirtualBassHybridSyn, RebuildsWhatTheCoresSplitsAnalysed) {
  for (const nyquist_filters_844_set* set :
       {&VEK_CPDP_PVT_NYQUIST_FILTERS_844_STANDARD, &VEK_CPDP_PVT_NYQUIST_FILTERS_844_LOW_LATENCY}) {
    std::vector<uint8_t> memory(VEK_CPDP_PVT_nyquist_filters_844_query_memory(1, set->taps));
    nyquist_filters_844_state* split = VEK_CPDP_PVT_nyquist_filters_844_init(memory.data(), 1, set->taps);
    // One record's phase serves both splits, because the expected value is turned by the same pre
    // phase and the test concerns the split's delay and reconstruction.
    const zyl_cplx pre = VEK_CPDP_PVT_A_VIRTUAL_BASS_COEFS_LL.pre_phase;
    std::mt19937 gen(11);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<zyl_cplx> x;
    Ring ring;
    BandBuffer b(1, kSlots, 77, kLength);
    double worst = 0.0;
    for (uint32_t block = 0; block < 20; ++block) {
      for (uint32_t s = 0; s < kSlots; ++s) {
        // Bands 1 and 2 get noise of their own but only band 0 is remembered, so any leakage from
        // them into the rebuilt signal shows up as error.
        zyl_cplx in[3] = {{dist(gen), dist(gen)}, {dist(gen), dist(gen)}, {dist(gen), dist(gen)}};
        x.push_back(in[0]);
        VEK_CPDP_PVT_nyquist_filters_844_analyse_channel(split, set, 0, b.at(0, s), in);
      }
      // syn() moves write on, so the start of this block's four values has to be saved here. The
      // 80 slots of the whole run end at index 143, and no wrap has to be handled when reading
      // back.
      const uint32_t at = ring.write;
      ring.syn(&b.buffer, pre);
      for (uint32_t s = 0; s < kSlots; ++s) {
        const size_t t = block * kSlots + s;
        // Until the split's delay has passed, the output must be silent, since the filters start
        // from no history.
        const cd want = t >= set->delay ? to_cd(x[t - set->delay]) * to_cd(pre) : cd{};
        worst = std::max(worst, std::abs(to_cd(ring.values[at + s]) - want));
      }
    }
    EXPECT_LT(worst, 1e-5) << "split of " << set->taps << " taps";
  }
}

// ---------------------------------------------------------------------------
// Analysis.

TEST(VirtualBassAnalysis, MatchesADoublePrecisionDft) {
  const virtual_bass_coefs& coefs = VEK_CPDP_PVT_A_VIRTUAL_BASS_COEFS;
  // 2048 bytes hold 256 complex floats; the other 32 allow the odd start used below.
  std::vector<uint8_t> scratch(2048 + 32);
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<zyl_cplx> frame(64), x(256);
  for (zyl_cplx& v : frame) v = {dist(gen), dist(gen)};
  // The analysis has to give the same spectrum with a prepared transform and with a null pair,
  // both held to the same error bound.
  for (const zyl_fft_pair* pair : {ZYL_r8_cplx_fwd_pair(256), static_cast<const zyl_fft_pair*>(nullptr)}) {
    VEK_CPDP_PVT_virtual_bass_transpose_analysis(&coefs, frame.data(), pair, x.data(), scratch.data() + 3);
    double worst = 0.0;
    for (size_t k = 0; k < 256; ++k) {
      cd want{};
      // The 64 windowed values are placed in 256 points with value 43 at index 0: value 44 goes to
      // index 1 and value 0 wraps to 213. The rest is zero, and the result is divided by 256.
      for (size_t i = 0; i < 64; ++i)
        want += to_cd(frame[i]) * static_cast<double>(coefs.analysis_window[i]) *
                std::polar(1.0, -2.0 * kPi * static_cast<double>((i + 256 - 43) % 256 * k) / 256.0);
      worst = std::max(worst, std::abs(to_cd(x[k]) - want / 256.0));
    }
    EXPECT_LT(worst, 1e-7);
  }
  // An impulse at the window's peak is flat.
  std::vector<zyl_cplx> impulse(64, zyl_cplx{0.0f, 0.0f});
  // Value 43 lands on index 0, where the transform's factor is 1 for each bin, so all bins equal
  // the window's peak over 256, about 0.00503, with no imaginary part. An impulse elsewhere would
  // give a phase slope.
  impulse[43] = {1.0f, 0.0f};
  VEK_CPDP_PVT_virtual_bass_transpose_analysis(&coefs, impulse.data(), ZYL_r8_cplx_fwd_pair(256), x.data(),
                                               scratch.data());
  for (size_t k = 0; k < 256; ++k) {
    EXPECT_NEAR(x[k].re, 1.28821659f / 256.0f, 1e-9f) << k;
    EXPECT_NEAR(x[k].im, 0.0f, 1e-9f) << k;
  }
}

// ---------------------------------------------------------------------------
// Transposers.

// Z of a spectrum under the control record: work holds U then Z.
std::vector<zyl_cplx> transpose(const virtual_bass_control& control, const std::vector<zyl_cplx>& x,
                                std::vector<zyl_cplx>* phasors = nullptr) {
  // One buffer serves both results: the phasors U fill the first 256 values and the harmonic
  // spectrum Z the last 256. Callers that run a single order themselves need U, hence the optional
  // copy.
  std::vector<zyl_cplx> work(512, zyl_cplx{0.0f, 0.0f});
  VEK_CPDP_PVT_virtual_bass_transpose(&VEK_CPDP_PVT_A_VIRTUAL_BASS_COEFS, &control, x.data(), work.data());
  if (phasors != nullptr) phasors->assign(work.begin(), work.begin() + 256);
  return std::vector<zyl_cplx>(work.begin() + 256, work.end());
}

struct Bin {
  uint32_t k;
  zyl_cplx v;
};

// One sparse spectrum in and one out. The source range is set in the test body and is the same for
// all cases; slope stays null unless a case names one.
struct TransposeCase {
  const char* name;
  uint32_t mode;
  float gain_2nd, gain_3rd, gain_4th;
  std::vector<Bin> x;
  std::vector<Bin> want;  // every other harmonic bin stays 0
  const slope_gain_tab_info* slope = nullptr;
};

const float kSlopeGains[] = {0.5f, 0.25f, 0.125f, 0.0625f};
// One table for each order, starting at harmonic bin 8 with four gains: bin 7 is unchanged, bin 8
// is multiplied by 0.5, bin 9 by 0.25, and bins past the fourth entry keep 0.0625.
const slope_gain_tab_info kSlope[3] = {{8, 4, kSlopeGains}, {8, 4, kSlopeGains}, {8, 4, kSlopeGains}};

class VirtualBassTranspose : public ::testing::TestWithParam<TransposeCase> {};

TEST_P(VirtualBassTranspose, PlacesEachOrderAtItsBin) {
  const TransposeCase& p = GetParam();
  virtual_bass_control control{};
  control.vb_mode = p.mode;
  control.src_low = 16.0f / 256.0f;  // analysis bins 16 ..
  control.src_high = 100.0f / 256.0f;  // .. 100
  control.gain_2nd = p.gain_2nd;
  control.gain_3rd = p.gain_3rd;
  control.gain_4th = p.gain_4th;
  control.vb_slope = p.slope;
  std::vector<zyl_cplx> x(256, zyl_cplx{0.0f, 0.0f});
  for (const Bin& b : p.x) x[b.k] = b.v;
  const std::vector<zyl_cplx> z = transpose(control, x);
  std::vector<zyl_cplx> want(256, zyl_cplx{0.0f, 0.0f});
  for (const Bin& b : p.want) want[b.k] = b.v;
  // All 256 bins are compared, not just the listed ones, so a harmonic placed at a second bin or
  // by an order the mode leaves out fails too.
  for (uint32_t j = 0; j < 256; ++j) {
    EXPECT_NEAR(z[j].re, want[j].re, 2e-7f) << p.name << " bin " << j;
    EXPECT_NEAR(z[j].im, want[j].im, 2e-7f) << p.name << " bin " << j;
  }
}

const float kG3 = 1.5f;  // 0.75 x 2^1
// Order n of source bin k lands on harmonic bin n k / 8: bin 40 gives 10 for the 2nd order, bin 24
// gives 9 for the 3rd, and bin 20 would need 7.5, so it has no 3rd. A unit input comes out with
// magnitude gain x sqrt(8 / n), that is 2, 1.633 or 1.414 times the gain, turned by a further (n -
// 1) x 45 degrees. The input's own phase is multiplied by n: 2i at bin 40 turns to 180 + 45 = 225
// degrees, with its magnitude of 2 kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, VirtualBassTranspose,
    ::testing::Values(
        TransposeCase{"silence", 3, 1.0f, 1.0f, 1.0f, {}, {}},
        TransposeCase{"2nd order of bin 40", 1, 0.5f, 1.0f, 1.0f, {{40, {1, 0}}}, {{10, {kC, kC}}}},
        TransposeCase{"2nd and 3rd of bin 24",
                      2,
                      0.5f,
                      kG3,
                      1.0f,
                      {{24, {1, 0}}},
                      {{9, {0.0f, 2.0f * 0.75f * 1.63299322f}}, {6, {kC, kC}}}},
        TransposeCase{"2nd and 4th of bin 20, no 3rd",
                      3,
                      0.5f,
                      1.0f,
                      0.5f,
                      {{20, {1, 0}}},
                      {{10, {-0.5f * 1.41421354f * kC, 0.5f * 1.41421354f * kC}}, {5, {kC, kC}}}},
        TransposeCase{"2nd order of a negative bin", 1, 0.5f, 1.0f, 1.0f, {{256 - 40, {0, 1}}},
                      {{256 - 10, {-kC, -kC}}}},
        TransposeCase{"phase doubled", 1, 0.5f, 1.0f, 1.0f, {{40, {0, 2}}}, {{10, {-2.0f * kC, -2.0f * kC}}}},
        TransposeCase{"too small for a phase", 3, 1.0f, 1.0f, 1.0f, {{20, {1e-7f, -1e-7f}}}, {}},
        TransposeCase{"slope from bin 8",
                      1,
                      0.5f,
                      1.0f,
                      1.0f,
                      {{24, {1, 0}}, {28, {1, 0}}, {32, {1, 0}}, {36, {1, 0}}},
                      {{6, {kC, kC}}, {7, {kC, kC}}, {8, {0.5f * kC, 0.5f * kC}}, {9, {0.25f * kC, 0.25f * kC}}},
                      kSlope}));

TEST(VirtualBassTranspose, SecondAndFourthOrderSlopesStartAtTheirFirstBin) {
  // Source bins from 40: the 2nd order's loop starts at bin 10, above the
  // slope's start 8, and takes the first slope gain there; the 3rd order
  // counts from the start (bin 15 takes gain 15 - 8, past the table: its last).
  virtual_bass_control control{};
  // Mode 1 makes the 2nd order, mode 2 adds the 3rd and mode 3 the 4th, so both orders compared
  // here are present.
  control.vb_mode = 2;
  control.src_low = 40.0f / 256.0f;
  control.src_high = 48.0f / 256.0f;
  control.gain_2nd = 0.5f;
  control.gain_3rd = 0.75f;
  control.vb_slope = kSlope;
  std::vector<zyl_cplx> x(256, zyl_cplx{0.0f, 0.0f});
  x[40] = {1, 0};
  const std::vector<zyl_cplx> z = transpose(control, x);
  // Gain 0.5 times the order's factor 2 times the first slope gain 0.5 leaves magnitude 0.5.
  // Counted from the slope's start, bin 10 would take the third gain, 0.125.
  EXPECT_FLOAT_EQ(z[10].re, 0.5f * kC);
  EXPECT_FLOAT_EQ(z[15].im, 0.75f * 1.63299322f * 0.0625f);
}

TEST(VirtualBassTranspose, ThirdOrderBetweenTwoEqualBinsIsI) {
  std::vector<zyl_cplx> x(256, zyl_cplx{0.0f, 0.0f}), u(256, zyl_cplx{0.0f, 0.0f}), z(256, zyl_cplx{0.0f, 0.0f});
  x[5] = x[6] = {1, 0};  // harmonic bin 2 lies at 16/3 = 5 1/3
  // U is passed in as zeros, so the result at bin 2 is worked out from x alone. Called directly
  // with gain 1 the magnitude is 1; the factor 1.633 seen in the cases above doesn't appear.
  VEK_CPDP_PVT_transposer_3rd_order(u.data(), x.data(), 0, 16, 0, nullptr, z.data(), 1.0f);
  // The neighbours sample empty places: harmonic bin 1 lies at 2 2/3, between bins 2 and 3, and
  // harmonic bin 3 lies exactly on bin 8.
  for (uint32_t j = 0; j < 256; ++j) {
    EXPECT_FLOAT_EQ(z[j].re, 0.0f) << j;
    EXPECT_FLOAT_EQ(z[j].im, j == 2 ? 1.0f : 0.0f) << j;
  }
}

// Every order alone, for X and a turned or scaled X: X e^(i phi) turns order
// n by e^(i n phi), X a scales it by a.
TEST(VirtualBassTranspose, TurnsOrderNByNTimesThePhaseAndScalesLinearly) {
  virtual_bass_control control{};
  control.vb_mode = 3;
  control.src_low = 12.0f / 256.0f;
  control.src_high = 90.0f / 256.0f;
  std::mt19937 gen(9);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<zyl_cplx> x(256);
  for (zyl_cplx& v : x) v = {dist(gen), dist(gen)};
  // Runs one order in isolation. The full transpose is used only for the phasors of this spectrum
  // and its Z is dropped, so the control's zero gains don't matter; the chosen order then writes
  // into a cleared Z. The bins 12 and 90 match the control's source range and should change
  // together with it.
  const auto order = [&](uint32_t n, const std::vector<zyl_cplx>& spectrum) {
    std::vector<zyl_cplx> u;
    transpose(control, spectrum, &u);
    std::vector<zyl_cplx> z(256, zyl_cplx{0.0f, 0.0f});
    if (n == 2) VEK_CPDP_PVT_transposer_2nd_order(u.data(), spectrum.data(), 12, 90, nullptr, z.data(), 1.0f);
    if (n == 3) VEK_CPDP_PVT_transposer_3rd_order(u.data(), spectrum.data(), 12, 90, 0, nullptr, z.data(), 1.0f);
    if (n == 4) VEK_CPDP_PVT_transposer_4th_order(u.data(), spectrum.data(), 12, 90, nullptr, z.data(), 1.0f);
    return z;
  };
  // The phase is stored apart from the factor so that it can be multiplied by n directly: -2.4 at
  // order 4 is -9.6 radians, more than a full turn, which std::polar takes as it is.
  struct Change {
    cd factor;
    double phase;  // per order
  };
  for (const Change change : {Change{std::polar(1.0, 0.7), 0.7}, Change{std::polar(1.0, -2.4), -2.4},
                              Change{cd{0.37, 0.0}, 0.0}}) {
    std::vector<zyl_cplx> y(256);
    for (size_t k = 0; k < 256; ++k) y[k] = to_cplx(to_cd(x[k]) * change.factor);
    for (uint32_t n = 2; n <= 4; ++n) {
      const std::vector<zyl_cplx> zx = order(n, x), zy = order(n, y);
      // Only the phase is multiplied by n. The magnitude stays linear, so scaling the input by
      // 0.37 scales the 3rd order by 0.37 and not by its cube, 0.051.
      const cd want_factor = std::polar(std::abs(change.factor), n * change.phase);
      double worst = 0.0, peak = 0.0;
      for (size_t j = 0; j < 256; ++j) {
        worst = std::max(worst, std::abs(to_cd(zy[j]) - to_cd(zx[j]) * want_factor));
        peak = std::max(peak, std::abs(to_cd(zx[j])));
      }
      // Without this an order that produced only zeros would meet the error bound below.
      EXPECT_GT(peak, 0.1) << "order " << n;
      EXPECT_LT(worst, 1e-5 * peak) << "order " << n << " factor " << change.factor;
    }
  }
}

// ---------------------------------------------------------------------------
// Synthesis.

TEST(VirtualBassSynthesis, AddsBothGrainsAsADoublePrecisionEvaluation) {
  for (const virtual_bass_coefs* coefs : {&VEK_CPDP_PVT_A_VIRTUAL_BASS_COEFS, &VEK_CPDP_PVT_A_VIRTUAL_BASS_COEFS_LL})
    for (const uint32_t offset : {0u, 2u}) {
      std::mt19937 gen(offset + 1);
      std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
      std::vector<zyl_cplx> z(256);
      for (zyl_cplx& v : z) v = {dist(gen), dist(gen)};
      // Each band's FIFO holds 16 real parts followed by 16 imaginary parts, so value n is the
      // pair at n and 16 + n.
      float fifo[2][32];
      for (auto& f : fifo)
        for (float& v : f) v = dist(gen);
      float before[2][32];
      // The synthesis adds to what the FIFO already holds. Starting from random contents and
      // keeping a copy shows both an overwrite and a change outside the grain.
      std::memcpy(before, fifo, sizeof fifo);
      // The expected values are computed from this copy, so they don't depend on what the call
      // does with z.
      const std::vector<zyl_cplx> z0 = z;
      std::vector<uint8_t> scratch(1024);
      VEK_CPDP_PVT_virtual_bass_transpose_synthesis(coefs, z.data(), offset, ZYL_r4_cplx_inv_pair(32), fifo[0],
                                                    fifo[1], scratch.data() + 5);
      // Bin j of the harmonic spectrum, delayed by 2.5 samples of 32.
      const auto bin = [&](int j) {
        // Negative bins sit at the top of the 256-point spectrum: bin -8 is read from index 248.
        return to_cd(z0[static_cast<size_t>((j + 256) % 256)]) * std::polar(1.0, -2.0 * kPi * j * 2.5 / 32.0);
      };
      for (int band = 0; band < 2; ++band) {
        const float* weights = band == 0 ? coefs->band0_compensation : coefs->band1_compensation;
        const cd post = to_cd(band == 0 ? coefs->post_phase_band0 : coefs->post_phase_band1);
        for (int n = 0; n < 32; ++n) {
          const int at = n % 16;
          // A grain covers eight values from offset + 6: 6 to 13 for offset 0 and 8 to 15 for
          // offset 2, which reaches the end of the 16. Values outside it must keep their old
          // contents.
          const bool touched = n < 16 && at >= static_cast<int>(offset) + 6 && at < static_cast<int>(offset) + 14;
          cd want = {static_cast<double>(before[band][at]), static_cast<double>(before[band][16 + at])};
          if (touched) {
            const int t = at - static_cast<int>(offset) - 6;
            cd c{};
            // band 0: bins -8 .. 23, band 1: bins 8 .. 39, each at its index modulo 32
            for (int j = band == 0 ? -8 : 8; j < (band == 0 ? 24 : 40); ++j) {
              // The compensation weights apply only to bins 8 to 23, which both bands contain.
              // Bins below 8 in band 0 and above 23 in band 1 have no counterpart and keep weight
              // 1.
              const double w = j >= 8 && j < 24 ? static_cast<double>(weights[j - 8]) : 1.0;
              // Bins are folded to the 32 points of the inverse transform: -8 goes to index 24 and
              // 32 goes to 0. Since t is an integer, the folding doesn't change the exponential.
              c += w * bin(j) * std::polar(1.0, 2.0 * kPi * ((j + 32) % 32) * t / 32.0);
            }
            // Only the first eight outputs of the transform are used, one for each window value;
            // the band's post phase turns them before they are added.
            want += static_cast<double>(coefs->synthesis_window[t]) * (c * post);
          }
          if (n >= 16) continue;
          EXPECT_NEAR(fifo[band][at], want.real(), 2e-5) << band << " " << at;
          EXPECT_NEAR(fifo[band][16 + at], want.imag(), 2e-5) << band << " " << at;
        }
      }
    }
}

// ---------------------------------------------------------------------------
// Sub-band split and mixing.

struct MixCase {
  // The limits are mixing steps, not positions, and both are included; positions lists where the
  // sub-bands must arrive.
  uint32_t low, high;
  std::vector<uint32_t> positions;
};

class VirtualBassMix : public ::testing::TestWithParam<MixCase> {};

// FIFO value 6 of band 0 is 1 and of band 1 is 1: in slot 0 every sub-band
// is 0.125 (band 0) or 0.25 (band 1), conjugates included.
TEST_P(VirtualBassMix, AddsTheSubBandsOfTheMixingRange) {
  const MixCase& p = GetParam();
  for (const uint32_t channels : {1u, 2u}) {
    Module m;
    float qmf0[32] = {}, qmf1[32] = {};
    // Index 6 is below 16 and so is a real part; the imaginary half is left at zero, which is why
    // the sub-bands checked below are real.
    qmf0[6] = 1.0f;
    qmf1[6] = 1.0f;
    // The four slots of this block then go to rows 8 to 11 of each channel's 20 delay rows, away
    // from row 0, so a write that ignored delay_pos would be seen.
    m.state->delay_pos = 8;
    VEK_CPDP_PVT_virtual_bass_hybrid_ana(qmf0, qmf1, m.state, m.scratch.data() + 7, m.state->fft_inv_8,
                                         m.state->fft_inv_4, channels, kSlots, p.low, p.high);
    // All three channel areas are scanned, including those beyond the channel count, which must
    // remain zero as the fresh module left them.
    for (uint32_t c = 0; c < 3; ++c)
      for (uint32_t row = 0; row < 20; ++row)
        for (uint32_t k = 0; k < kLength; ++k) {
          const zyl_cplx v = m.state->delayline_buf[c * 20 + row][k];
          float want = 0.0f;
          const bool selected = std::find(p.positions.begin(), p.positions.end(), k) != p.positions.end();
          // FIFO value 6 reaches slots 1 to 3 as well: check slot 0 and
          // the rows and channels that must stay untouched.
          if (c < channels && row > 8 && row < 12) continue;
          // An impulse spreads evenly over the split: 1/8 for each sub-band of the 8-way split of
          // band 0, 1/4 for each of the 4-way split of band 1. Positions 5, 8, 10 and 12 are the
          // ones that belong to band 1.
          if (c < channels && row == 8 && selected) want = (k == 5 || k == 8 || k == 10 || k == 12) ? 0.25f : 0.125f;
          ASSERT_NEAR(v.re, want, 1e-7f) << "channel " << c << " row " << row << " position " << k;
          ASSERT_NEAR(v.im, 0.0f, 1e-7f) << "channel " << c << " row " << row << " position " << k;
        }
  }
}

// A range isn't always the union of its single steps: 2 to 2 gives position 4 and 3 to 3 gives 6,
// but 2 to 3 also takes in 5. A low step above the high one selects nothing, and position 11
// receives nothing even with the full range.
INSTANTIATE_TEST_SUITE_P(Cases, VirtualBassMix,
                         ::testing::Values(MixCase{0, 9, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12}}, MixCase{3, 3, {6}},
                                           MixCase{2, 2, {4}}, MixCase{4, 2, {}}, MixCase{2, 3, {4, 5, 6}},
                                           MixCase{1, 4, {2, 3, 4, 5, 6, 7}}, MixCase{4, 9, {7, 8, 9, 10, 12}}));

// ---------------------------------------------------------------------------
// The whole process.

// A tone of 0.1 cycles per slot in band 0 (75 Hz at 48 kHz, inside the
// default source range), a different amplitude per channel, and a marker in
// band 20.
void tone(BandBuffer& b, uint32_t block, float amplitude = 0.1f) {
  for (uint32_t c = 0; c < b.channels(); ++c)
    for (uint32_t s = 0; s < kSlots; ++s) {
      // Time counts on across blocks, so the tone has no phase jump at block borders as long as
      // callers pass consecutive block numbers.
      const double t = block * kSlots + s;
      for (uint32_t k = 0; k < kLength; ++k) b.at(c, s)[k] = zyl_cplx{0.0f, 0.0f};
      // Position 4 feeds the band 0 rebuild directly. The tone's 0.1 cycles per slot correspond to
      // analysis bin 25.6.
      b.at(c, s)[4] = to_cplx(std::polar(static_cast<double>(amplitude) * (c + 1), 2.0 * kPi * 0.1 * t));
      // The marker encodes channel and block, so a swapped channel or a wrong delay changes it.
      b.at(c, s)[20] = zyl_cplx{static_cast<float>(c + 1), static_cast<float>(block)};
    }
}

TEST(VirtualBassProcess, AddsTheSameHarmonicsToTheFirstTwoChannelsOnly) {
  for (const uint32_t channels : {1u, 2u, 6u}) {
    Module m;
    BandBuffer b(channels, kSlots, 77, kLength);
    // Inputs are kept because the process works in place and its output is delayed by four blocks,
    // or 16 slots.
    std::vector<std::vector<zyl_cplx>> inputs;
    double added = 0.0;
    for (uint32_t block = 0; block < 40; ++block) {
      tone(b, block);
      inputs.push_back(b.snapshot());
      m.process(&b.buffer, 3);
      const std::vector<zyl_cplx> out = b.snapshot();
      if (block < 4) continue;
      const std::vector<zyl_cplx>& in = inputs[block - 4];
      for (uint32_t s = 0; s < kSlots; ++s)
        for (uint32_t k = 0; k < kLength; ++k) {
          // Subtracting the input of four blocks earlier removes the delayed signal and leaves
          // what the harmonic path added.
          const cd first = to_cd(b.in(out, 0, s, k)) - to_cd(b.in(in, 0, s, k));
          // The level is measured from block 20 on, by when 80 slots have gone in, more than the
          // 64 values of one analysis frame.
          if (block >= 20) added = std::max(added, std::abs(first));
          for (uint32_t c = 1; c < channels; ++c) {
            const cd d = to_cd(b.in(out, c, s, k)) - to_cd(b.in(in, c, s, k));
            if (c == 1) {
              // the same harmonics, up to the rounding of each channel's sum
              ASSERT_LT(std::abs(d - first), 1e-7) << "block " << block << " band " << k;
            } else {
              // Channels past the second are only delayed, with no addition that could round, so
              // the comparison is exact.
              ASSERT_EQ(d, cd{}) << "channel " << c << " block " << block << " band " << k;
            }
          }
          // Only the mixing range's positions receive anything.
          if (k > 12) {
            ASSERT_EQ(first, cd{}) << "band " << k;
          }
        }
    }
    // The checks above would also hold for a path that adds nothing, so some block has to show a
    // real contribution.
    EXPECT_GT(added, 1e-3) << channels << " channels";
  }
}

// After a clear the harmonic path starts from silence again, as a fresh module.
TEST(VirtualBassProcess, ClearedModuleGeneratesAsAFreshOne) {
  Module fresh, used;
  BandBuffer a(2, kSlots, 77, kLength), b(2, kSlots, 77, kLength);
  for (uint32_t block = 0; block < 10; ++block) {
    // A louder tone at other block numbers gives the used module a history that differs from
    // anything the fresh one sees.
    tone(b, block + 100, 0.3f);
    used.process(&b.buffer, 3);
  }
  VEK_CPDP_PVT_virtual_bass_clear_buffer(used.state);
  for (uint32_t block = 0; block < 24; ++block) {
    tone(a, block);
    tone(b, block);
    fresh.process(&a.buffer, 3);
    used.process(&b.buffer, 3);
    const std::vector<zyl_cplx> x = a.snapshot(), y = b.snapshot();
    // The comparison is bit for bit and starts with the first block, whose output still comes from
    // the delay line. The clear must therefore reset the delayed signal too, not just the harmonic
    // path.
    ASSERT_EQ(std::memcmp(x.data(), y.data(), x.size() * sizeof(zyl_cplx)), 0) << "block " << block;
  }
}

// Any scratch alignment gives the same output, and nothing past the queried
// scratch is touched.
TEST(VirtualBassProcess, UsesItsScratchAtAnyAlignment) {
  constexpr uint8_t kCanary = 0x5A;
  const size_t bytes = VEK_CPDP_PVT_virtual_bass_query_scratch();
  // The literal pins the queried size, so a change to the scratch layout has to be made here
  // deliberately.
  ASSERT_EQ(bytes, 8286u);
  std::vector<zyl_cplx> reference;
  for (size_t offset = 0; offset < 32; ++offset) {
    Module m;
    // There are 64 guard bytes before the offset, and after the used area at least 33 remain even
    // at offset 31, so writes on either side are caught.
    std::vector<uint8_t> scratch(bytes + 64 + 64, kCanary);
    BandBuffer b(2, kSlots, 77, kLength);
    for (uint32_t block = 0; block < 12; ++block) {
      tone(b, block);
      m.control.vb_mode = 3;
      // The process is called directly because Module::process would use the module's own scratch,
      // which has no guard bytes; the mode is therefore set by hand above.
      VEK_CPDP_PVT_virtual_bass_process(m.state, &m.control, &b.buffer, scratch.data() + 64 + offset);
    }
    for (size_t i = 0; i < scratch.size(); ++i)
      if (i < 64 + offset || i >= 64 + offset + bytes) {
        ASSERT_EQ(scratch[i], kCanary) << offset << " " << i;
      }
    const std::vector<zyl_cplx> out = b.snapshot();
    if (offset == 0) {
      reference = out;
    } else {
      // Only the last block is compared, but it depends on the state that the earlier blocks built
      // up with the same scratch offset.
      ASSERT_EQ(std::memcmp(out.data(), reference.data(), out.size() * sizeof(zyl_cplx)), 0) << offset;
    }
  }
}

// A NaN or Inf in the low band restarts the ring and FIFO values it reached
// from zero: the output is finite again once the delayed value has passed.
TEST(VirtualBassProcess, RecoversFromNonFiniteInput) {
  // 3e38 is finite but close to the float limit of about 3.4e38, so it stands for input that can
  // overflow within the calculation rather than arrive as Inf.
  for (const float bad : {std::nanf(""), INFINITY, 3e38f}) {
    Module m;
    BandBuffer b(2, kSlots, 77, kLength);
    for (uint32_t block = 0; block < 30; ++block) {
      tone(b, block);
      if (block == 10) b.at(0, 1)[0] = zyl_cplx{bad, bad};
      m.process(&b.buffer, 3);
      // The bad value enters in block 10 and leaves through the four-block delay in block 14, so
      // from block 15 on each output value has to be finite.
      if (block < 15) continue;
      for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t s = 0; s < kSlots; ++s)
          for (uint32_t k = 0; k < kLength; ++k) {
            ASSERT_TRUE(std::isfinite(b.at(c, s)[k].re)) << bad << " block " << block;
            ASSERT_TRUE(std::isfinite(b.at(c, s)[k].im)) << bad << " block " << block;
          }
    }
    // The FIFO is checked as well because the synthesis adds to its contents: a NaN left there
    // would survive any later addition.
    for (float v : m.state->harmonics_qmf0) EXPECT_TRUE(std::isfinite(v));
  }
}

}  // namespace
