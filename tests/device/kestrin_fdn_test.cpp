// Late reverberation network: a double-precision evaluation of its step on
// plain arrays, its edge cases, energy checks of the all-pass bank and the
// lossless network, and the decay and coherence of the built-in rooms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "vek/kestrin_fdn.h"
#include "vek/kestrin_geometry.h"

namespace {

using cd = std::complex<double>;
// Bands are stored in groups of four, so 80 is 20 full groups. It is also the distance between
// lines in the plain arrays of Reference, whatever the room's own band count.
constexpr uint32_t kSlotBands = 80;
constexpr uint32_t kGroups = 20;

// Parallel to kRoomRates: entry i of both belongs together, and the tests index them with one i.
const kestrin_room_tuning* const kRooms[] = {&KESTRIN_HPVIRT_TUNING_ROOM_COEF_SR32KHZ,
                                             &KESTRIN_HPVIRT_TUNING_ROOM_COEF_SR44K1HZ,
                                             &KESTRIN_HPVIRT_TUNING_ROOM_COEF_SR48KHZ};
const uint32_t kRoomRates[] = {32000, 44100, 48000};

// An input mode of 0.5 or more selects four separate input lines, anything lower a single one.
// Reference::step makes the same cut.
kestrin_fdn_dims dims_of(const kestrin_room_tuning& r) {
  return {r.allpass_total, r.input_slots, r.delay_slots, r.input_mode >= 0.5f ? 4u : 1u, r.bands};
}

// Grouped array access: band b, element e of `elements` complex values per band.
cd grouped(const float* a, uint32_t elements, uint32_t b, uint32_t e) {
  // Each element takes eight floats, four real parts and then four imaginary parts. With 4
  // elements per band, band 6 of element 2 is in group 1, lane 2: 1 * 32 + 2 * 8 + 2 = 50 for the
  // real part and 54 for the imaginary.
  const float* g = a + (b / 4) * elements * 8 + e * 8 + b % 4;
  return {g[0], g[4]};
}
// Real arrays have the same grouping with four floats per element. With 4 elements, band 6 of
// element 2 is at 16 + 8 + 2 = 26.
double grouped_real(const float* a, uint32_t elements, uint32_t b, uint32_t e) {
  return a[(b / 4) * elements * 4 + e * 4 + b % 4];
}

// One network in its own memory, with a guard after the queried bytes.
struct Network {
  // Owns the bytes that state points into, so it must outlive every use of state and must not be
  // resized after init.
  std::vector<uint8_t> memory;
  bf1_fdn_state* state;
  explicit Network(const kestrin_fdn_dims& d, uint32_t offset = 0) {
    const uint64_t bytes = VEK_CPDP_PVT_bf1_fdn_query_memory(&d);
    // The non-zero fill makes any state that init fails to set show up in the results instead of
    // passing as zero.
    memory.assign(bytes + 64 + 64, 0xA5);
    // Subtracting the address modulo 32 from 64 gives a 32-byte aligned start between 33 and 64
    // bytes in; offset then shifts it off alignment. At least 33 spare bytes stay behind the block
    // even for an offset of 31.
    state = VEK_CPDP_PVT_bf1_fdn_init(&d, memory.data() + 64 - (reinterpret_cast<uintptr_t>(memory.data()) % 32) +
                                              offset - (offset > 31 ? 32 : 0));
  }
  // Writes band b of line j of the next input slot, when the slot holds it.
  void put(uint32_t line, uint32_t b, cd v) {
    // A group of four bands takes 128 bytes: four lines of eight floats. The quotient is therefore
    // the number of groups in a slot, and bands past it are dropped, so callers can loop over all
    // 80 bands for a room with fewer.
    if (b / 4 >= state->input->stride / 128) return;
    float* in = VEK_CPDP_PVT_bf1_fdn_get_write_pointer(state);
    in[(b / 4) * 32 + line * 8 + b % 4] = static_cast<float>(v.real());
    in[(b / 4) * 32 + line * 8 + b % 4 + 4] = static_cast<float>(v.imag());
  }
  // Slots are reused as the ring turns, so a step that does not write every band must clear first
  // or it would replay old input. Call it before put, since it wipes the whole slot.
  void clear_input() { std::memset(VEK_CPDP_PVT_bf1_fdn_get_write_pointer(state), 0, state->input->stride); }
};

// The network's step in double precision on plain arrays.
struct Reference {
  const kestrin_room_tuning& r;
  uint32_t bands;
  // The all-pass rings of every stage lie one after another in a single array; stage i starts at
  // the sum of the delays before it.
  std::vector<std::vector<cd>> input, lines, allpass;  // [slot][line * 80 + band]
  std::vector<uint32_t> ap_pos;
  // p is the line slot written next. Until step advances it, it still holds the oldest values.
  uint32_t p_in = 0, p = 0;
  bool taps_enabled = true;

  explicit Reference(const kestrin_room_tuning& room)
      : r(room), bands(std::min(room.bands, 77u)),
        input(room.input_slots, std::vector<cd>(4 * kSlotBands)),
        lines(room.delay_slots, std::vector<cd>(4 * kSlotBands)),
        allpass(room.allpass_total, std::vector<cd>(4 * kSlotBands)), ap_pos(room.allpass_count, 0) {}

  // Runs the stages in series and in place on the first count_lines lines. With g = 0.5 an impulse
  // of 1 gives 0.5 at once, 0.75 one delay later and -0.375 after another: the echoes change in
  // time but the total energy stays 1.
  void run_allpass(std::vector<cd>& x, uint32_t count_lines) {
    uint32_t first = 0;
    for (uint32_t i = 0; i < r.allpass_count; ++i) {
      const double g = r.allpass_gains[i];
      // The slot at the stage's position was last written exactly allpass_delays[i] steps ago, so
      // it is the delayed value and also the place for the new one.
      std::vector<cd>& w = allpass[first + ap_pos[i]];
      for (uint32_t j = 0; j < count_lines; ++j)
        for (uint32_t b = 0; b < bands; ++b) {
          // v needs the old x and the output needs the old w, so x is overwritten second and w
          // last.
          const cd v = x[j * kSlotBands + b] - g * w[j * kSlotBands + b];
          x[j * kSlotBands + b] = w[j * kSlotBands + b] + g * v;
          w[j * kSlotBands + b] = v;
        }
      // Moves on once per step, after all lines, since the lines share one position. The delay
      // must be at least 1 for the modulo.
      ap_pos[i] = (ap_pos[i] + 1) % r.allpass_delays[i];
      first += r.allpass_delays[i];
    }
  }
  const std::vector<cd>& back(uint32_t d) const {
    // Adding twice the ring length keeps the unsigned difference from wrapping. With 25 slots, p =
    // 2 and d = 7 this is (2 + 50 - 7) % 25 = 20. A d equal to the ring length gives slot p
    // itself.
    return lines[(p + 2 * r.delay_slots - d) % r.delay_slots];
  }

  // Adds one step's output to left and right, so callers supply the starting values. The order is
  // all-pass, feedback and store, advance, then taps and output.
  void step(std::vector<cd>& left, std::vector<cd>& right) {
    std::vector<cd> t(4 * kSlotBands);
    const std::vector<cd>& x = input[p_in];
    if (r.input_mode >= 0.5f) {
      // A copy, because the all-pass bank works in place.
      t = x;
      run_allpass(t, 4);
    } else {
      std::vector<cd> mono(4 * kSlotBands);
      for (uint32_t b = 0; b < bands; ++b) mono[b] = x[b] * double{0.70710677f};
      run_allpass(mono, 1);
      for (uint32_t j = 0; j < 4; ++j)
        for (uint32_t b = 0; b < bands; ++b) t[j * kSlotBands + b] = mono[b];
    }
    // With no bands nothing is stored, but both ring positions below still move on.
    if (bands != 0) {
      std::vector<cd> next(4 * kSlotBands);
      for (uint32_t j = 0; j < 4; ++j)
        for (uint32_t b = 0; b < bands; ++b) {
          cd acc = t[j * kSlotBands + b];
          // The feedback matrix is indexed by source line k first and destination j second, the
          // reverse of tap_mixes below. Each source line is read at its own delay.
          for (uint32_t k = 0; k < 4; ++k) acc += double{r.feedback[4 * k + j]} * back(r.line_delays[k])[k * kSlotBands + b];
          // The complex gain covers the new input as well as the feedback, so even the first pass
          // through a line is filtered by it.
          next[j * kSlotBands + b] = acc * grouped(r.line_gains, 4, b, j);
        }
      lines[p] = next;
    }
    // Advancing here makes back(1) the slot just stored. Hence the 1 + in the tap and output
    // reads: a tap delay of 0 hears the current step.
    p = (p + 1) % r.delay_slots;
    p_in = (p_in + 1) % r.input_slots;
    if (bands == 0) return;
    for (uint32_t b = 0; b < bands; ++b) {
      cd a[4] = {};
      for (uint32_t tap = 0; taps_enabled && tap < r.tap_count; ++tap) {
        const std::vector<cd>& src = back(1 + r.tap_delays[tap]);
        // Each tap owns 160 gain floats, 20 groups of eight, also when the room has fewer bands.
        const cd gain = grouped(r.tap_gains + tap * kGroups * 8, 1, b, 0);
        for (uint32_t j = 0; j < 4; ++j) {
          cd m = 0;
          for (uint32_t k = 0; k < 4; ++k) m += double{r.tap_mixes[16 * tap + 4 * j + k]} * src[k * kSlotBands + b];
          a[j] += gain * m;
        }
      }
      const std::vector<cd>& out = back(1 + r.output_tap);
      for (uint32_t j = 0; j < 4; ++j) {
        // The real output gain weighs only the output tap; the extra taps in a[j] bypass it.
        const cd y = a[j] + out[j * kSlotBands + b] * grouped_real(r.line_output_gains, 4, b, j);
        // The eight coefficients per band are pairs: line j reaches the left ear through element
        // 2j and the right ear through 2j + 1.
        left[b] += grouped(r.output_coefs, 8, b, 2 * j) * y;
        right[b] += grouped(r.output_coefs, 8, b, 2 * j + 1) * y;
      }
    }
  }
};

// A random room that fits its rings, with its arrays.
struct RandomRoom {
  // room holds raw pointers into these vectors, so they must not grow once it is filled in. A
  // copied object would still point at the arrays of the first one.
  std::vector<uint32_t> ap_delays, line_delays, tap_delays;
  std::vector<float> ap_gains, out_coefs, line_gains, feedback, out_gains, tap_gains, tap_mixes;
  kestrin_room_tuning room = {};

  RandomRoom(std::mt19937& rng, uint32_t bands, bool four_inputs, uint32_t taps) {
    auto uni = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    auto pick = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
    // Zero stages is a valid draw; the bank must then pass its input through.
    const uint32_t ap = pick(0, 4);
    uint32_t total = 0;
    for (uint32_t i = 0; i < ap; ++i) {
      ap_delays.push_back(pick(1, 4));
      // A stage's echoes shrink by |g| per round, so a magnitude of at most 0.9 keeps it stable.
      ap_gains.push_back(uni(-0.9f, 0.9f));
      total += ap_delays.back();
    }
    const uint32_t slots = pick(1, 30);
    // A line delay may equal the ring length, because lines are read before the slot is
    // overwritten. Taps are read after the store and stay below it.
    for (int k = 0; k < 4; ++k) line_delays.push_back(pick(1, slots));
    // Values for bands at or above the count stay 0, as in a decoded record.
    auto grouped_values = [&](uint32_t elements, bool complex_values, float lo, float hi) {
      std::vector<float> v(kGroups * elements * (complex_values ? 8 : 4), 0.0f);
      for (uint32_t b = 0; b < bands; ++b)
        for (uint32_t e = 0; e < elements; ++e) {
          if (complex_values) {
            v[(b / 4) * elements * 8 + e * 8 + b % 4] = uni(lo, hi);
            v[(b / 4) * elements * 8 + e * 8 + b % 4 + 4] = uni(lo, hi);
          } else {
            v[(b / 4) * elements * 4 + e * 4 + b % 4] = uni(lo, hi);
          }
        }
      return v;
    };
    out_coefs = grouped_values(8, true, -1, 1);
    line_gains = grouped_values(4, true, -0.6f, 0.6f);
    out_gains = grouped_values(4, false, -1, 1);
    for (int i = 0; i < 16; ++i) feedback.push_back(uni(-0.5f, 0.5f));
    for (uint32_t t = 0; t < taps; ++t) {
      tap_delays.push_back(pick(0, slots - 1));
      const auto g = grouped_values(1, true, -1, 1);
      tap_gains.insert(tap_gains.end(), g.begin(), g.end());
      for (int i = 0; i < 16; ++i) tap_mixes.push_back(uni(-1, 1));
    }
    // Positional, so the order must follow the struct's fields. The two draws in this list come
    // from the same generator, and changing their order changes every later random room.
    room = {ap, ap_delays.data(), ap_gains.data(), total, four_inputs ? 1.0f : 0.0f, out_coefs.data(), slots,
            line_delays.data(), pick(0, slots - 1), line_gains.data(), feedback.data(), out_gains.data(),
            pick(1, 4), taps, tap_delays.data(), tap_gains.data(), tap_mixes.data(), 0, bands};
  }
};

TEST(KestrinFdn, ReportsItsVersionAndMemory) {
  EXPECT_STREQ(VEK_CPDP_PVT_bf1_fdn_get_version(), "1.2.0");
  for (uint32_t bands : {0u, 1u, 5u, 64u, 77u, 80u})
    for (uint32_t lines : {1u, 4u}) {
      const kestrin_fdn_dims d = {6, 3, 25, lines, bands};
      // Slots hold whole groups, so 77 bands take the room of 80 and 5 that of 8. Four lines of
      // complex floats cost 32 bytes a band, or 2560 bytes a slot for 77 bands.
      const uint64_t up4 = (bands + 3) / 4 * 4;
      EXPECT_EQ(VEK_CPDP_PVT_bf1_fdn_query_memory(&d),
                (((2ull * bands + 6) * 4) | 31) * (lines * 6) + 12 * 6 + 32 * up4 * (3 + 25) + 360);
      EXPECT_EQ(VEK_CPDP_PVT_cx_allpass_query_memory(6, bands, static_cast<int32_t>(lines)),
                (((2ull * bands + 6) * 4) | 31) * (lines * 6) + 12 * 6 + 109);
    }
  EXPECT_EQ(VEK_CPDP_PVT_delay_query_memory(2560, 7), 7u * 2560 + 86);
}

TEST(KestrinFdn, InitWritesNothingPastTheQueriedBytesAtAnyOffset) {
  const kestrin_fdn_dims d = {7, 4, 25, 4, 77};
  const uint64_t bytes = VEK_CPDP_PVT_bf1_fdn_query_memory(&d);
  for (uint32_t offset = 0; offset < 32; ++offset) {
    std::vector<uint8_t> memory(bytes + 256, 0xA5);
    // Takes the base to each of the 32 possible misalignments, while init must still return a
    // 32-byte aligned state. At least 33 bytes before and 161 after the block remain to be
    // checked.
    uint8_t* base = memory.data() + 64 - reinterpret_cast<uintptr_t>(memory.data()) % 32 + offset;
    bf1_fdn_state* s = VEK_CPDP_PVT_bf1_fdn_init(&d, base);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(s) % 32, 0u);
    // Matches the default of taps_enabled in Reference; the comparison of rooms with taps depends
    // on it.
    EXPECT_EQ(s->taps_enabled, 1u);
    for (uint8_t* q = memory.data(); q < base; ++q) ASSERT_EQ(*q, 0xA5) << offset;
    for (uint8_t* q = base + bytes; q < memory.data() + memory.size(); ++q) ASSERT_EQ(*q, 0xA5) << offset;
  }
}

TEST(KestrinFdn, StepMatchesDoublePrecisionForRandomRooms) {
  std::mt19937 rng(108);
  std::normal_distribution<double> n(0, 1);
  for (int trial = 0; trial < 60; ++trial) {
    // The first four trials pin the smallest count, the cap of 77 and two counts above it. Input
    // mode alternates and the tap count cycles through 0 to 2, so six trials in a row cover every
    // pairing.
    const uint32_t bands = trial < 4 ? std::vector<uint32_t>{1, 77, 79, 80}[static_cast<size_t>(trial)]
                                     : std::uniform_int_distribution<uint32_t>(1, 80)(rng);
    RandomRoom rr(rng, bands, trial % 2 == 1, static_cast<uint32_t>(trial % 3));
    Network net(dims_of(rr.room));
    Reference ref(rr.room);
    std::vector<zyl_cplx> left(kSlotBands), right(kSlotBands);
    // Rings have at most 30 slots, so 80 steps wrap each one at least twice.
    for (int step = 0; step < 80; ++step) {
      net.clear_input();
      std::vector<cd>& x = ref.input[ref.p_in];
      for (uint32_t j = 0; j < 4; ++j)
        for (uint32_t b = 0; b < kSlotBands; ++b) {
          const cd v(n(rng), n(rng));
          net.put(j, b, v);
          // The reference takes the values after rounding to float, so both sides start from
          // identical input. The network also gets the bands above the limit, which must not leak
          // into any output.
          if (b < std::min(bands, 77u))
            x[j * kSlotBands + b] = cd(static_cast<float>(v.real()), static_cast<float>(v.imag()));
        }
      std::vector<cd> want_l(kSlotBands), want_r(kSlotBands);
      for (uint32_t b = 0; b < kSlotBands; ++b) {
        // Non-zero starting values show that the output is added rather than stored, and give the
        // untouched bands a known value.
        left[b] = {static_cast<float>(b), -1.0f};
        right[b] = {-static_cast<float>(b), 2.0f};
        want_l[b] = {double{left[b].re}, double{left[b].im}};
        want_r[b] = {double{right[b].re}, double{right[b].im}};
      }
      VEK_CPDP_PVT_bf1_fdn_process_block(net.state, &rr.room, left.data(), right.data());
      ref.step(want_l, want_r);
      // The tolerance follows the largest output of the step, as random gains can let a network
      // grow. The floor of 1 keeps it usable when the outputs are tiny.
      double scale = 1;
      for (uint32_t b = 0; b < kSlotBands; ++b) scale = std::max({scale, std::abs(want_l[b]), std::abs(want_r[b])});
      for (uint32_t b = 0; b < kSlotBands; ++b) {
        ASSERT_NEAR(left[b].re, want_l[b].real(), 1e-5 * scale) << trial << " step " << step << " band " << b;
        ASSERT_NEAR(left[b].im, want_l[b].imag(), 1e-5 * scale) << trial << " step " << step << " band " << b;
        ASSERT_NEAR(right[b].re, want_r[b].real(), 1e-5 * scale) << trial << " step " << step << " band " << b;
        ASSERT_NEAR(right[b].im, want_r[b].imag(), 1e-5 * scale) << trial << " step " << step << " band " << b;
      }
      // Bands from min(count, 77) up are left bit for bit.
      for (uint32_t b = std::min(bands, 77u); b < kSlotBands; ++b) {
        ASSERT_EQ(left[b].re, static_cast<float>(b)) << trial << " band " << b;
        ASSERT_EQ(right[b].im, 2.0f) << trial << " band " << b;
      }
    }
  }
}

// Impulse response of a network: the outputs of steps 0..steps-1 after an
// input of 1 in every band of line 0 at step 0.
std::vector<std::vector<zyl_cplx>> impulse_response(const kestrin_room_tuning& room, int steps, int ear) {
  Network net(dims_of(room));
  std::vector<std::vector<zyl_cplx>> out;
  for (int step = 0; step < steps; ++step) {
    net.clear_input();
    if (step == 0)
      for (uint32_t b = 0; b < kSlotBands; ++b) net.put(0, b, 1.0);
    std::vector<zyl_cplx> l(kSlotBands, {0, 0}), r(kSlotBands, {0, 0});
    VEK_CPDP_PVT_bf1_fdn_process_block(net.state, &room, l.data(), r.data());
    out.push_back(ear == 0 ? l : r);
  }
  return out;
}

TEST(KestrinFdn, ImpulseFirstReachesTheOutputsThroughTheOutputTap) {
  const kestrin_room_tuning& room = KESTRIN_HPVIRT_TUNING_ROOM_COEF_SR48KHZ;
  // The step numbers below are written for this tap.
  ASSERT_EQ(room.output_tap, 7u);
  for (int ear = 0; ear < 2; ++ear) {
    const auto y = impulse_response(room, 12, ear);
    for (int step = 0; step < 12; ++step) {
      double energy = 0;
      for (const zyl_cplx& v : y[static_cast<size_t>(step)]) energy += std::norm(cd(v.re, v.im));
      // Input of step 0 is stored in that same step and read 1 + 7 slots back after step 7. The
      // exact zero before that also demands that no extra tap speaks earlier.
      if (step < 7) {
        EXPECT_EQ(energy, 0.0) << "step " << step;
      } else if (step == 7) {
        EXPECT_GT(energy, 0.0);
      }
    }
  }
}

TEST(KestrinFdn, OneInputModeIgnoresLinesOneToThree) {
  const kestrin_room_tuning& room = KESTRIN_HPVIRT_TUNING_ROOM_COEF_SR48KHZ;
  ASSERT_LT(room.input_mode, 0.5f);
  Network a(dims_of(room)), b(dims_of(room));
  std::mt19937 rng(3);
  std::normal_distribution<double> n(0, 1);
  for (int step = 0; step < 60; ++step) {
    a.clear_input();
    b.clear_input();
    for (uint32_t band = 0; band < kSlotBands; ++band) {
      const cd v(n(rng), n(rng));
      a.put(0, band, v);
      b.put(0, band, v);
      // Large junk on the unused lines of b only, so any leak would change its output bits against
      // a.
      for (uint32_t j = 1; j < 4; ++j) b.put(j, band, cd(n(rng), 1e6));
    }
    std::vector<zyl_cplx> la(kSlotBands, {0, 0}), ra = la, lb = la, rb = la;
    VEK_CPDP_PVT_bf1_fdn_process_block(a.state, &room, la.data(), ra.data());
    VEK_CPDP_PVT_bf1_fdn_process_block(b.state, &room, lb.data(), rb.data());
    ASSERT_EQ(std::memcmp(la.data(), lb.data(), sizeof(zyl_cplx) * kSlotBands), 0) << step;
    ASSERT_EQ(std::memcmp(ra.data(), rb.data(), sizeof(zyl_cplx) * kSlotBands), 0) << step;
  }
}

TEST(KestrinFdn, AllpassBankKeepsAnImpulsesEnergy) {
  const uint32_t delays[] = {1, 2, 3, 5};
  const float gains[] = {0.75f, -0.6f, 0.5f, 0.7f};
  kestrin_room_tuning room = {};
  room.allpass_count = 4;
  room.allpass_delays = delays;
  room.allpass_gains = gains;
  room.allpass_total = 11;
  for (uint32_t lines : {1u, 4u}) {
    std::vector<uint8_t> memory(VEK_CPDP_PVT_cx_allpass_query_memory(11, 77, static_cast<int32_t>(lines)));
    cx_allpass* bank = VEK_CPDP_PVT_cx_allpass_init(11, 77, lines, memory.data());
    std::vector<float> in(kGroups * 32, 0.0f), out(kGroups * 32);
    double energy_in = 0, energy_out = 0;
    // The slowest stage loses a factor of 0.7 every 5 steps, so after 600 steps about 0.7^120 is
    // left and the sum misses nothing measurable.
    for (int step = 0; step < 600; ++step) {
      std::fill(in.begin(), in.end(), 0.0f);
      if (step == 0) {
        // Bands 77 to 79 are filled too and their energy is counted, so the bank has to process
        // its last group whole.
        for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i % 7) - 3.0f;
        for (float v : in) energy_in += std::pow(double{v}, 2);
      }
      if (lines == 4) {
        VEK_CPDP_PVT_cx_allpass_process_4(bank, &room, 77, in.data(), out.data());
      } else {
        out = in;
        VEK_CPDP_PVT_cx_allpass_process(bank, &room, 77, out.data());
      }
      // With one line the data is packed as eight floats per group, so only the first 160 floats
      // are signal.
      for (size_t i = 0; i < (lines == 4 ? out.size() : kGroups * 8); ++i) energy_out += std::pow(double{out[i]}, 2);
    }
    if (lines == 1) {
      energy_in = 0;
      for (size_t i = 0; i < kGroups * 8; ++i) energy_in += std::pow(static_cast<double>(i % 7) - 3.0, 2);
    }
    EXPECT_NEAR(energy_out / energy_in, 1.0, 1e-4) << lines;
  }
}

TEST(KestrinFdn, LosslessNetworkHoldsItsEnergy) {
  const uint32_t line_delays[] = {13, 11, 7, 5};
  // The rows have length 1 and are orthogonal to each other, so feedback only redistributes energy
  // among the lines. With unit line gains nothing is lost or added.
  const float feedback[16] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, -0.5f, 0.5f, -0.5f,
                              0.5f, 0.5f, -0.5f, -0.5f, 0.5f, -0.5f, -0.5f, 0.5f};
  std::vector<float> line_gains(kGroups * 32, 0.0f), zeros(kGroups * 64, 0.0f);
  for (uint32_t g = 0; g < kGroups; ++g)
    for (uint32_t j = 0; j < 4; ++j)
      for (uint32_t b = 0; b < 4; ++b) line_gains[g * 32 + j * 8 + b] = 1.0f;
  kestrin_room_tuning room = {};
  room.output_coefs = zeros.data();
  room.delay_slots = 13;
  room.line_delays = line_delays;
  room.line_gains = line_gains.data();
  room.feedback = feedback;
  room.line_output_gains = zeros.data();
  room.input_slots = 1;
  room.bands = 77;
  room.input_mode = 1.0f;
  Network net(dims_of(room));
  std::mt19937 rng(5);
  std::normal_distribution<double> n(0, 1);
  // Negative means not yet measured; the first step's energy becomes the reference.
  double held = -1;
  for (int step = 0; step < 400; ++step) {
    net.clear_input();
    if (step == 0)
      for (uint32_t j = 0; j < 4; ++j)
        for (uint32_t b = 0; b < 77; ++b) net.put(j, b, cd(n(rng), n(rng)));
    std::vector<zyl_cplx> l(kSlotBands), r(kSlotBands);
    VEK_CPDP_PVT_bf1_fdn_process_block(net.state, &room, l.data(), r.data());
    // The energy in the lines: the last D_k slots of line k.
    double energy = 0;
    for (uint32_t k = 0; k < 4; ++k)
      for (uint32_t back = 1; back <= line_delays[k]; ++back) {
        const auto* slot = reinterpret_cast<const float*>(VEK_CPDP_PVT_delay_read(net.state->lines, back));
        for (uint32_t g = 0; g < kGroups; ++g)
          for (uint32_t i = 0; i < 8; ++i) energy += std::pow(double{slot[g * 32 + k * 8 + i]}, 2);
      }
    if (held < 0) held = energy;
    ASSERT_NEAR(energy / held, 1.0, 1e-4) << step;
  }
}

// The reverberation time each built-in room is designed for: 0.3 s at the
// lowest band down to 0.15 s at its top band, linear in log frequency.
double designed_t60(const float* centres, uint32_t bands, uint32_t b) {
  const double f0 = centres[0];
  // The exponent runs from 0 at the first band to 1 at the last. Halfway in log frequency it is
  // 0.5, which gives 0.3 * 0.707 = 0.212 s.
  return 0.3 * std::pow(0.5, std::log(double{centres[b]} / f0) / std::log(double{centres[bands - 1]} / f0));
}

TEST(KestrinFdn, BuiltInRoomsDecayAtTheirDesignedRate) {
  // Slots after which the response must be 60 dB down, about 0.35 s at each rate: 175 * 64 / 32000
  // = 0.35.
  const uint32_t hangover[] = {175, 242, 263};
  for (size_t i = 0; i < 3; ++i) {
    const kestrin_room_tuning& room = *kRooms[i];
    const float* centres = VEK_CPDP_PVT_kestrin_band_centres_select(static_cast<int32_t>(kRoomRates[i]));
    const int steps = 1200;
    const auto l = impulse_response(room, steps, 0), r = impulse_response(room, steps, 1);
    const double slot_seconds = 64.0 / kRoomRates[i];
    for (uint32_t b = 0; b < room.bands; ++b) {
      // Backward-integrated energy, in dB of the whole response.
      std::vector<double> edc(steps + 1, 0.0);
      for (int n = steps - 1; n >= 0; --n) {
        const auto& a = l[static_cast<size_t>(n)][b];
        const auto& c = r[static_cast<size_t>(n)][b];
        // Both ears are summed, so a dip in one alone does not bend the curve. Entry n is the
        // energy still to come from step n on.
        edc[static_cast<size_t>(n)] = edc[static_cast<size_t>(n) + 1] + std::norm(cd(a.re, a.im)) + std::norm(cd(c.re, c.im));
      }
      ASSERT_GT(edc[0], 0.0) << kRoomRates[i] << " band " << b;
      std::vector<double> db(steps);
      // The tiny addend keeps the logarithm finite when no energy is left.
      for (int n = 0; n < steps; ++n) db[static_cast<size_t>(n)] = 10 * std::log10(edc[static_cast<size_t>(n)] / edc[0] + 1e-300);
      // Slope fitted over -5 .. -65 dB, long enough to average the modes out.
      double sn = 0, sy = 0, snn = 0, sny = 0, count = 0;
      for (int n = 0; n < steps; ++n) {
        const double y = db[static_cast<size_t>(n)];
        if (y > -5 || y < -65) continue;
        sn += n, sy += y, snn += double(n) * n, sny += n * y, ++count;
      }
      // Least-squares slope. At 48 kHz a slot lasts 1.333 ms, so -0.2667 dB per slot means 225
      // slots for 60 dB, which is 0.3 s.
      const double slope = (count * sny - sn * sy) / (count * snn - sn * sn);  // dB per slot
      const double t60 = -60.0 / slope * slot_seconds;
      EXPECT_NEAR(t60 / designed_t60(centres, room.bands, b), 1.0, 0.1) << kRoomRates[i] << " band " << b;
      EXPECT_LE(db[hangover[i]], -60.0) << kRoomRates[i] << " band " << b;
    }
  }
}

TEST(KestrinFdn, BuiltInRoomsAreCoherentLowAndDiffuseHigh) {
  for (size_t i = 0; i < 3; ++i) {
    const kestrin_room_tuning& room = *kRooms[i];
    const float* centres = VEK_CPDP_PVT_kestrin_band_centres_select(static_cast<int32_t>(kRoomRates[i]));
    Network net(dims_of(room));
    std::mt19937 rng(150);
    std::normal_distribution<double> n(0, 1);
    std::vector<cd> cross(kSlotBands), el(kSlotBands), er(kSlotBands);
    for (int step = 0; step < 6000; ++step) {
      net.clear_input();
      for (uint32_t b = 0; b < kSlotBands; ++b) net.put(0, b, cd(n(rng), n(rng)));
      std::vector<zyl_cplx> l(kSlotBands, {0, 0}), r(kSlotBands, {0, 0});
      VEK_CPDP_PVT_bf1_fdn_process_block(net.state, &room, l.data(), r.data());
      // Leaves out the build-up: 400 slots are at least 0.53 s, longer than the longest designed
      // decay of 0.3 s.
      if (step < 400) continue;
      for (uint32_t b = 0; b < room.bands; ++b) {
        const cd a(l[b].re, l[b].im), c(r[b].re, r[b].im);
        cross[b] += a * std::conj(c);
        el[b] += std::norm(a);
        er[b] += std::norm(c);
      }
    }
    for (uint32_t b = 0; b < room.bands; ++b) {
      // Near 1 when the ears carry the same signal up to a fixed gain and phase, near 0 when they
      // are unrelated. Bands centred from 150 to 1500 Hz are left unchecked as the transition.
      const double coherence = std::abs(cross[b]) / std::sqrt(el[b].real() * er[b].real());
      if (centres[b] < 150.0f) {
        EXPECT_GT(coherence, 0.8) << kRoomRates[i] << " band " << b;
      }
      if (centres[b] > 1500.0f) {
        EXPECT_LT(coherence, 0.25) << kRoomRates[i] << " band " << b;
      }
    }
  }
}

TEST(KestrinFdn, RecoversFromNonFiniteInput) {
  for (const kestrin_room_tuning* room : kRooms) {
    Network net(dims_of(*room));
    std::mt19937 rng(9);
    std::normal_distribution<double> n(0, 1);
    // Allows one full turn of the line ring plus two steps; with 25 slots the outputs must be
    // finite from step 37 on.
    const int bad = 10, recovered = bad + static_cast<int>(room->delay_slots) + 2;
    for (int step = 0; step < 300; ++step) {
      net.clear_input();
      for (uint32_t b = 0; b < kSlotBands; ++b) net.put(0, b, cd(n(rng), n(rng)));
      // A plain recursion would feed this value round for good, so the test passes only if the
      // network stops it from circulating. All bands are checked, not just band 3.
      if (step == bad) net.put(0, 3, cd(NAN, INFINITY));
      std::vector<zyl_cplx> l(kSlotBands, {0, 0}), r(kSlotBands, {0, 0});
      VEK_CPDP_PVT_bf1_fdn_process_block(net.state, room, l.data(), r.data());
      if (step < recovered) continue;
      for (uint32_t b = 0; b < kSlotBands; ++b)
        ASSERT_TRUE(std::isfinite(l[b].re) && std::isfinite(l[b].im) && std::isfinite(r[b].re) &&
                    std::isfinite(r[b].im))
            << room->delay_slots << " step " << step << " band " << b;
    }
  }
}

TEST(KestrinFdn, BuiltInRoomsFitTheirRings) {
  for (const kestrin_room_tuning* r : kRooms) {
    uint32_t total = 0;
    for (uint32_t i = 0; i < r->allpass_count; ++i) {
      EXPECT_GE(r->allpass_delays[i], 1u);
      total += r->allpass_delays[i];
    }
    // The total sizes the shared all-pass memory, so it has to equal the sum of the stage delays.
    EXPECT_EQ(total, r->allpass_total);
    EXPECT_GE(r->delay_slots, 1u);
    EXPECT_GE(r->input_slots, 1u);
    // Equality is allowed here but not for the taps below, since lines are read before the step's
    // store and taps after it.
    for (int k = 0; k < 4; ++k) EXPECT_LE(r->line_delays[k], r->delay_slots);
    EXPECT_LT(r->output_tap, r->delay_slots);
    for (uint32_t t = 0; t < r->tap_count; ++t) EXPECT_LT(r->tap_delays[t], r->delay_slots);
    EXPECT_LE(r->bands, 80u);
  }
}

}  // namespace
