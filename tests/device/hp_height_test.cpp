// Headphone height virtualizer: its gains against the double formula, every
// slot against a double-precision evaluation of its four steps on random
// records, the all-pass cascade's energy, the impulse timing, unused
// channels, the clear, and recovery from non-finite input.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "band_buffer.h"
#include "vek/hp_height.h"

// Exact comparison: a NaN part is unequal to everything, and -0 equals +0. It sits at global
// scope, outside the namespace below, because argument-dependent lookup from inside a library
// template would not find it there.
static bool operator==(const zyl_cplx& a, const zyl_cplx& b) { return a.re == b.re && a.im == b.im; }

namespace {

using cd = std::complex<double>;
using Vec = std::vector<cd>;
using vek::test::BandBuffer;
constexpr uint32_t kBands = 80;
constexpr uint32_t kSlots = 4;
// Upper bounds for the random delays in Record, one per reverberation line.
constexpr uint32_t kLineLengths[4] = {18, 23, 28, 32};
// Input channels that are mirror partners. Channel 2 (centre) and channel 3 are handled on their
// own, so the pairs skip them.
constexpr uint32_t kPairs[5][2] = {{0, 1}, {4, 5}, {6, 7}, {8, 9}, {10, 11}};

// The module in its own memory, aligned as the core aligns it (8 bytes) or not.
struct Height {
  // Members are initialised in declaration order, so memory must stay above state, whose
  // initialiser uses it.
  std::vector<uint8_t> memory, scratch;
  // Set up by init on the memory above, so a Height must not be copied: the copy's state would
  // still refer to the original's bytes.
  hp_height_state* state;
  explicit Height(uint32_t misalign = 3)
      : memory(VEK_CPDP_PVT_hp_height_query_memory() + misalign),
        scratch(VEK_CPDP_PVT_hp_height_query_scratch(12)),
        state(VEK_CPDP_PVT_hp_height_init(memory.data() + misalign)) {}
  void process(const hp_height_coefs* r, clvec_buffer* b, int32_t p) {
    VEK_CPDP_PVT_hp_height_process(state, r, b, scratch.data(), p);
  }
};

// A coefficient record with its own arrays.
struct Record {
  // Eleven responses: one for the centre, then a sum and a difference response for each of the
  // five pairs.
  std::vector<std::vector<zyl_cplx>> hrtf, line_gains;
  std::vector<zyl_cplx> input_gain;
  std::vector<std::vector<float>> taps;  // left lines 0..3, then right lines 0..3
  std::array<std::array<float, 4>, 4> feedback{};
  std::array<uint32_t, 4> delays{};
  std::vector<const zyl_cplx*> hrtf_ptrs, gain_ptrs;
  std::array<const float*, 4> left{}, right{};
  std::array<const float* const*, 2> ears{};
  std::array<const float*, 4> rows{};
  // Holds pointers into this object's own members, so a Record must stay where it was built and
  // outlive every user of coefs.
  hp_height_coefs coefs{};

  Record(uint32_t seed, uint32_t offset) : hrtf(11), line_gains(4), taps(8) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    auto cvec = [&](float scale) {
      std::vector<zyl_cplx> v(kBands);
      // Braces evaluate left to right, so the real part is drawn first and a seed gives the same
      // record on each run.
      for (zyl_cplx& c : v) c = {scale * u(rng), scale * u(rng)};
      return v;
    };
    for (auto& h : hrtf) h = cvec(1.0f);
    for (auto& g : line_gains) g = cvec(0.6f);
    input_gain = cvec(1.0f);
    for (auto& t : taps) {
      t.resize(kBands);
      for (float& w : t) w = u(rng);
    }
    // Entries stay within ±0.5, and the line gains have magnitude up to 0.6·√2, about 0.85. This
    // limits growth round the loop but does not guarantee decay.
    for (auto& row : feedback)
      for (float& m : row) m = 0.5f * u(rng);
    for (uint32_t j = 0; j < 4; ++j)
      delays[j] = offset + 1 + static_cast<uint32_t>(rng() % (kLineLengths[j] - offset));
    // A gain magnitude below 1 keeps the recursive all-pass sections stable.
    link(offset, 0.9f * u(rng));
  }
  // Call once, after the arrays have their final size: resizing one later would leave its stored
  // pointer dangling. Changing values in place is fine.
  void link(uint32_t offset, float allpass_gain) {
    for (auto& h : hrtf) hrtf_ptrs.push_back(h.data());
    for (auto& g : line_gains) gain_ptrs.push_back(g.data());
    for (uint32_t j = 0; j < 4; ++j) {
      left[j] = taps[j].data();
      right[j] = taps[4 + j].data();
      rows[j] = feedback[j].data();
    }
    // Left ear first, the order in which Reference reads tap_weights.
    ears = {left.data(), right.data()};
    coefs = {hrtf_ptrs.data(), ears.data(), gain_ptrs.data(), rows.data(), input_gain.data(), delays.data(),
             offset, allpass_gain};
  }
};

cd to_cd(zyl_cplx c) { return {c.re, c.im}; }

// The four steps in double precision, with whole histories for the delays.
struct Reference {
  // Only a reference is kept, so the record must outlive this object.
  const hp_height_coefs& r;
  double direct, send;
  std::vector<Vec> a0, y1, y2, y3;
  std::array<std::vector<Vec>, 4> lines;

  Reference(const hp_height_coefs& rec, int32_t p) : r(rec) {
    // For p 16, q is 1, rr about 0.69897, direct about 0.98922 and send about 0.98850. For p 4 the
    // general direct formula already comes to 1 within rounding, and the next line pins it to
    // exactly 1.
    const double q = p / 16.0, rr = 0.5 / std::sqrt(0.5 + 0.5 * 0.023412403 * q * q);
    direct = p == 4 ? 1.0 : 2 * 0.70762396 * rr;
    send = q * 2 * 0.70710677 * rr;
  }
  // Element d slots back, counting the newest stored one as 1, or zero while the history is still
  // shorter than that. d must not be 0, which would index past the end.
  static cd back(const std::vector<Vec>& h, size_t d, uint32_t b) { return h.size() >= d ? h[h.size() - d][b] : 0.0; }

  // One slot: x the input channels; returns the left and right ears.
  std::array<Vec, 2> step(const std::vector<Vec>& x) {
    // Four or five channels give one pair and twelve give five, so an odd last channel is ignored.
    // Fewer than two channels would wrap the unsigned subtraction.
    const uint32_t n = static_cast<uint32_t>(x.size()), pairs = std::min((n - 2) / 2, 5u);
    Vec left(kBands), right(kBands), m(kBands);
    for (uint32_t b = 0; b < kBands; ++b) {
      // Channel 3 goes equally to both ears without a response and, unlike the centre, is not sent
      // to the reverberation.
      const cd y = x[2][b] * (direct * to_cd(r.hrtf[0][b])) + 0.70710677 * x[3][b];
      left[b] = right[b] = y;
      m[b] = send * x[2][b];
      for (uint32_t k = 0; k < pairs; ++k) {
        // Sum and difference form of a mirrored pair. With responses S and D, a signal x in the
        // first channel alone gives left x(S + D) and right x(S - D); in the second channel alone
        // the ears swap.
        const cd s = x[kPairs[k][0]][b] + x[kPairs[k][1]][b], d = x[kPairs[k][0]][b] - x[kPairs[k][1]][b];
        const cd pp = s * (direct * to_cd(r.hrtf[2 * k + 1][b])), dd = d * (direct * to_cd(r.hrtf[2 * k + 2][b]));
        left[b] += pp + dd;
        right[b] += pp - dd;
        m[b] += send * s;
      }
    }
    const double g = r.allpass_gain;
    Vec v1(kBands), v2(kBands), v3(kBands);
    for (uint32_t b = 0; b < kBands; ++b) {
      // Each section computes y[n] = g·x[n] + x[n-k] - g·y[n-k], with k = 1, 2, 3 down the
      // cascade. One section's output history serves as the next one's input history.
      v1[b] = g * m[b] + back(a0, 1, b) - g * back(y1, 1, b);
      v2[b] = g * v1[b] + back(y1, 2, b) - g * back(y2, 2, b);
      v3[b] = g * v2[b] + back(y2, 3, b) - g * back(y3, 3, b);
    }
    // Stored only after all three sections have read their histories; storing earlier would
    // shorten every delay by one slot.
    a0.push_back(m);
    y1.push_back(v1);
    y2.push_back(v2);
    y3.push_back(v3);
    std::array<Vec, 4> written;
    for (uint32_t j = 0; j < 4; ++j) {
      written[j].resize(kBands);
      for (uint32_t b = 0; b < kBands; ++b) {
        cd acc = v3[b] * to_cd(r.input_gain[b]);
        // Row j is the line being written, column k the line being read, each at its own delay.
        for (uint32_t k = 0; k < 4; ++k) acc += static_cast<double>(r.feedback[j][k]) * back(lines[k], r.line_delays[k], b);
        written[j][b] = acc * to_cd(r.line_gains[j][b]);
      }
    }
    for (uint32_t j = 0; j < 4; ++j) lines[j].push_back(written[j]);
    for (uint32_t j = 0; j < 4; ++j)
      for (uint32_t b = 0; b < kBands; ++b) {
        // Read after the append, so a tap delay of 1 returns the value written in this slot. Delay
        // 5 with offset 2 reads the value from two slots ago.
        const cd t = back(lines[j], r.line_delays[j] - r.tap_offset, b);
        left[b] += static_cast<double>(r.tap_weights[0][j][b]) * t;
        right[b] += static_cast<double>(r.tap_weights[1][j][b]) * t;
      }
    return {left, right};
  }
};

// Copies the input before processing, which writes the two ears over the first channels of the
// same buffer.
std::vector<Vec> slot_inputs(BandBuffer& buf, uint32_t channels, uint32_t s) {
  std::vector<Vec> x(channels, Vec(kBands));
  for (uint32_t c = 0; c < channels; ++c)
    for (uint32_t b = 0; b < kBands; ++b) x[c][b] = to_cd(buf.at(c, s)[b]);
  return x;
}

TEST(HpHeight, GainsFollowTheFormulaInEveryOrderFromTheFirstCall) {
  // Must start sorted: next_permutation stops at the last ordering, so only a sorted start visits
  // all 24. Each p comes first on a new instance in six of them.
  std::array<int32_t, 4> order = {0, 4, 16, 64};
  do {
    Height h;
    Record rec(1, 2);
    for (int32_t p : order) {
      BandBuffer buf(6, kSlots, 77, kBands);
      buf.fill_random(static_cast<uint32_t>(p) + 3);
      h.process(&rec.coefs, &buf.buffer, p);
      const Reference ref(rec.coefs, p);
      EXPECT_NEAR(h.state->direct_gain, ref.direct, 1e-6 * ref.direct) << "p " << p;
      // The added 1e-12 keeps the tolerance above zero at p 0, where send is 0.
      EXPECT_NEAR(h.state->send_gain, ref.send, 1e-6 * ref.send + 1e-12) << "p " << p;
    }
  } while (std::next_permutation(order.begin(), order.end()));
  float direct = 0.0f, send = 0.0f;
  VEK_CPDP_PVT_calculate_hrtf_and_fdn_downmix_gains(4, &direct, &send);
  EXPECT_EQ(direct, 1.0f);
  VEK_CPDP_PVT_calculate_hrtf_and_fdn_downmix_gains(0, &direct, &send);
  EXPECT_EQ(send, 0.0f);
  EXPECT_NEAR(direct, 2 * 0.70762396 * 0.5 / std::sqrt(0.5), 1e-6);
}

// Random records and input, 4 to 12 channels, ten blocks.
TEST(HpHeight, EverySlotFollowsTheDoublePrecisionSteps) {
  for (uint32_t channels = 4; channels <= 12; ++channels) {
    SCOPED_TRACE("channels " + std::to_string(channels));
    // Channel counts 4 to 12 modulo 5 cover every tap offset from 0 to 4.
    Record rec(100 + channels, channels % 5);
    const int32_t p = static_cast<int32_t>(4 + 7 * channels);
    Height h;
    Reference ref(rec.coefs, p);
    double worst = 0.0;
    // Ten blocks are 40 slots, more than the longest line of 32, so every delay is read with real
    // content.
    for (uint32_t block = 0; block < 10; ++block) {
      BandBuffer buf(channels, kSlots, 77, kBands, block % 2);
      buf.fill_random(channels * 100 + block);
      std::vector<std::vector<Vec>> inputs;
      for (uint32_t s = 0; s < kSlots; ++s) inputs.push_back(slot_inputs(buf, channels, s));
      h.process(&rec.coefs, &buf.buffer, p);
      ASSERT_EQ(buf.buffer.channels, 2u);
      for (uint32_t s = 0; s < kSlots; ++s) {
        const auto want = ref.step(inputs[s]);
        for (uint32_t e = 0; e < 2; ++e)
          for (uint32_t b = 0; b < kBands; ++b)
            worst = std::max(worst, std::abs(to_cd(buf.at(e, s)[b]) - want[e][b]) / (1.0 + std::abs(want[e][b])));
      }
    }
    EXPECT_LT(worst, 2e-5);
  }
}

TEST(HpHeight, TheAllpassCascadeKeepsEnergy) {
  Height h;
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (float gain : {0.6f, -0.85f, 0.3f}) {
    // The instance is shared by the three gains; energy left from the previous one would be
    // counted in this output.
    VEK_CPDP_PVT_hp_height_fdn_allpass_reset(h.state->allpass);
    std::vector<double> in(kBands), out(kBands);
    alignas(32) zyl_cplx x[kBands];
    // Twenty slots of noise, then 580 of silence to let the tail ring out. The slowest case, gain
    // -0.85 in the section of delay 3, still decays by 0.85 to the power 193, about 2e-14.
    for (uint32_t n = 0; n < 600; ++n) {
      for (uint32_t b = 0; b < kBands; ++b) {
        x[b] = n < 20 ? zyl_cplx{u(rng), u(rng)} : zyl_cplx{0.0f, 0.0f};
        in[b] += std::norm(to_cd(x[b]));
      }
      const zyl_cplx* y = VEK_CPDP_PVT_hp_height_fdn_allpass_process(h.state->allpass, gain, x);
      for (uint32_t b = 0; b < kBands; ++b) out[b] += std::norm(to_cd(y[b]));
    }
    for (uint32_t b = 0; b < kBands; ++b) EXPECT_NEAR(out[b] / in[b], 1.0, 1e-5) << "gain " << gain << " band " << b;
  }
}

// An impulse in the centre first reaches the ears through the reverberation
// at slot min(d_j - o) - 1 (the tap counts the element just written as the first).
TEST(HpHeight, AnImpulseReachesTheTapsAtTheShortestTapDelay) {
  const hp_height_coefs* designed[] = {&VEK_CPDP_PVT_A_HP_HEIGHT_COEFS_SR32K[3],
                                       &VEK_CPDP_PVT_A_HP_HEIGHT_COEFS_SR44K1[3],
                                       &VEK_CPDP_PVT_A_HP_HEIGHT_COEFS_SR48K[3]};
  for (const hp_height_coefs* d : designed) {
    Record rec(5, 0);
    rec.coefs.line_gains = d->line_gains;
    rec.coefs.tap_weights = d->tap_weights;
    rec.coefs.input_gain = d->input_gain;
    rec.coefs.feedback = d->feedback;
    rec.coefs.line_delays = d->line_delays;
    rec.coefs.tap_offset = d->tap_offset;
    rec.coefs.allpass_gain = d->allpass_gain;
    // Overwrites in place, so the pointers in coefs stay valid.
    for (auto& v : rec.hrtf) std::fill(v.begin(), v.end(), zyl_cplx{0.0f, 0.0f});  // no direct sound
    uint32_t first = 64;
    // With delay 5 and offset 3, a value written in slot 0 is read in slot 1 = 5 - 3 - 1. The
    // cascade adds no delay of its own, because part of its input passes straight through with
    // gain g cubed.
    for (uint32_t j = 0; j < 4; ++j) first = std::min(first, d->line_delays[j] - d->tap_offset - 1);
    SCOPED_TRACE("first slot " + std::to_string(first));
    Height h;
    for (uint32_t block = 0; block < 4; ++block) {
      BandBuffer buf(8, kSlots, 77, kBands);
      buf.fill_random(0, 0.0f);
      if (block == 0)
        for (uint32_t b = 0; b < 77; ++b) buf.at(2, 0)[b] = {1.0f, 0.0f};
      // p must not be 0 here: the send gain would be 0 and nothing would reach the reverberation.
      h.process(&rec.coefs, &buf.buffer, 4);
      for (uint32_t s = 0; s < kSlots; ++s) {
        const uint32_t slot = block * kSlots + s;
        double energy = 0.0;
        for (uint32_t e = 0; e < 2; ++e)
          for (uint32_t b = 0; b < kBands; ++b) energy += std::norm(to_cd(buf.at(e, s)[b]));
        if (slot < first) {
          EXPECT_EQ(energy, 0.0) << "slot " << slot;
        }
        if (slot == first) {
          EXPECT_GT(energy, 1e-6) << "slot " << slot;
        }
      }
    }
    if (d == designed[2]) {
      EXPECT_EQ(first, 1u);
    }
  }
}

TEST(HpHeight, UnusedChannelsChangeNothing) {
  struct Case {
    uint32_t channels, capacity;
  };
  for (const Case k : {Case{4, 12}, Case{5, 12}, Case{7, 8}, Case{9, 12}, Case{11, 12}}) {
    SCOPED_TRACE("channels " + std::to_string(k.channels));
    Record rec(77, 3);
    Height a, b;
    for (uint32_t block = 0; block < 6; ++block) {
      BandBuffer x(k.capacity, kSlots, 77, kBands), y(k.capacity, kSlots, 77, kBands);
      x.fill_random(block);
      y.fill_random(block);
      // Channels past the pairs in use (an odd last one, or past the count) differ.
      const uint32_t used = 2 + 2 * ((k.channels - 2) / 2);
      for (uint32_t c = used; c < k.capacity; ++c)
        for (uint32_t s = 0; s < kSlots; ++s)
          for (uint32_t band = 0; band < kBands; ++band) y.at(c, s)[band] = {9.0f, -3.0f};
      x.buffer.channels = y.buffer.channels = k.channels;
      a.process(&rec.coefs, &x.buffer, 8);
      // Separate instances carry their state across blocks, so a stray channel that leaked into
      // the reverberation would also show up in later output.
      b.process(&rec.coefs, &y.buffer, 8);
      for (uint32_t e = 0; e < 2; ++e)
        for (uint32_t s = 0; s < kSlots; ++s)
          for (uint32_t band = 0; band < kBands; ++band) {
            ASSERT_EQ(x.at(e, s)[band].re, y.at(e, s)[band].re);
            ASSERT_EQ(x.at(e, s)[band].im, y.at(e, s)[band].im);
          }
    }
  }
}

TEST(HpHeight, ClearEqualsAFreshInstance) {
  Record rec(31, 4);
  Height used, fresh;
  // Nine blocks are 36 slots, enough to fill the longest line before the clear.
  for (uint32_t block = 0; block < 9; ++block) {
    BandBuffer buf(12, kSlots, 77, kBands);
    buf.fill_random(block + 50);
    used.process(&rec.coefs, &buf.buffer, 12);
  }
  VEK_CPDP_PVT_hp_height_fdn_allpass_reset(used.state->allpass);
  VEK_CPDP_PVT_hp_height_reverb_reset(used.state->reverb);
  // Twelve blocks are 48 slots, long enough for anything left in a 32-slot line to come out.
  for (uint32_t block = 0; block < 12; ++block) {
    BandBuffer x(12, kSlots, 77, kBands), y(12, kSlots, 77, kBands);
    x.fill_random(block + 500);
    y.fill_random(block + 500);
    used.process(&rec.coefs, &x.buffer, 12);
    fresh.process(&rec.coefs, &y.buffer, 12);
    EXPECT_EQ(x.snapshot(), y.snapshot()) << "block " << block;
  }
}

TEST(HpHeight, OutputIsFiniteAgainSoonAfterANonFiniteInput) {
  const hp_height_coefs* rec = &VEK_CPDP_PVT_A_HP_HEIGHT_COEFS_SR48K[3];
  for (float bad : {NAN, INFINITY}) {
    Height h;
    // A plain recursion would keep a NaN circulating for good, so the module has to drop it. The
    // 160 slots cover several trips round the longest line.
    for (uint32_t block = 0; block < 40; ++block) {
      BandBuffer buf(12, kSlots, 77, kBands);
      buf.fill_random(block);
      if (block == 2) buf.at(2, 1)[5] = {bad, 0.0f};
      h.process(rec, &buf.buffer, 4);
      bool finite = true;
      for (uint32_t e = 0; e < 2; ++e)
        for (uint32_t s = 0; s < kSlots; ++s)
          for (uint32_t b = 0; b < kBands; ++b)
            finite = finite && std::isfinite(buf.at(e, s)[b].re) && std::isfinite(buf.at(e, s)[b].im);
      // Block 2 itself may be non-finite; every block after it must not be.
      if (block >= 3) {
        EXPECT_TRUE(finite) << "block " << block;
      }
    }
  }
}

}  // namespace
