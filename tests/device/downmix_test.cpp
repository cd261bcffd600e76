// The simple downmixer's map per conversion, recovered with unit inputs and
// compared with a dense double-precision matrix composed from the stage
// definitions; its refusals; its scratch; and the channel pair shuffle.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "vek/downmix.h"

namespace {

constexpr int kMax = 12;
using Vec = std::array<double, kMax>;
using Map = std::array<Vec, kMax>;  // map[out][in]

constexpr double h = 0.70710677;

// A band buffer of `channels` (room for 12) channels, `slots` slots.
struct Buffer {
  // Channels are laid out one after another, each slot taking bands + 4 values. The four spare
  // values let tests see writes past the last band.
  std::vector<zyl_cplx> data;
  std::vector<zyl_cplx*> slot_ptrs;
  std::vector<zyl_cplx**> table;
  clvec_buffer b{};
  Buffer(uint32_t channels, uint32_t slots, uint32_t bands)
      : data(size_t{kMax} * slots * (bands + 4)), slot_ptrs(size_t{kMax} * slots), table(kMax) {
    for (uint32_t c = 0; c < kMax; ++c) {
      // With 3 slots and 13 bands the stride is 17, so channel 1, slot 0 begins at index 3 * 17 =
      // 51. The pointers refer to this object's own vectors, so a copied Buffer would still point
      // at the original.
      for (uint32_t s = 0; s < slots; ++s) slot_ptrs[c * slots + s] = &data[(size_t{c} * slots + s) * (bands + 4)];
      table[c] = &slot_ptrs[size_t{c} * slots];
    }
    // The first three numbers are the current sizes and the last three the room available. Room
    // stays at 12 channels however many are in use, so a call may raise the channel count and the
    // table still has entries for it.
    b = {channels, slots, bands, table.data(), kMax, slots, bands + 4};
  }
};

// A program of row assignments on the channel vector, each evaluated from the
// values before it: out = sum g * in.
struct Term {
  int in;
  double g;
};
struct Row {
  int out;
  std::vector<Term> terms;
};

Map identity() {
  Map m{};
  for (int i = 0; i < kMax; ++i) m[i][i] = 1.0;
  return m;
}

// Channels without a row keep their old value, and a row with no terms clears its channel.
void run_rows(Map& m, const std::vector<Row>& rows) {
  // Rows must read the values from before the stage. In the 5.1.2 to 7.1 stage channel 6 takes
  // channel 4 while channel 4 takes h times channel 6; without the copy, channel 4 would get its
  // own old value back.
  const Map before = m;
  for (const Row& r : rows) {
    Vec v{};
    for (const Term& t : r.terms)
      for (int i = 0; i < kMax; ++i) v[i] += t.g * before[t.in][i];
    // Each output is held as its gains from the original inputs, so stages multiply up. For 7.1 to
    // 2 in normal mode with s = 0.45, D1 makes channel 4 the sum of inputs 4 and 6, and D2 adds it
    // to channel 0 at 0.9, giving input 6 a gain of 0.9.
    m[r.out] = v;
  }
}

struct Coefs {
  // D2 doubles all four: c weights channel 2, f channel 3, s the surround on the output's own side
  // and x the opposite surround, the last in matrix mode alone.
  double c, s, x, f;
};

// The stages as the table defines them.
std::vector<Row> D1(bool matrix) {
  // Channels 6 and 7 feed both surrounds, the own side at 0.87 and the other at 0.5, whereas the
  // normal form just adds each to its own side.
  if (matrix) return {{4, {{4, 1}, {6, 0.87}, {7, 0.5}}}, {5, {{5, 1}, {6, 0.5}, {7, 0.87}}}};
  return {{4, {{4, 1}, {6, 1}}}, {5, {{5, 1}, {7, 1}}}};
}
// Expects a 5.1 layout, so D1, H2a or H4 must have folded the other channels first. In matrix mode
// the surrounds enter the left output negatively and the right one positively.
std::vector<Row> D2(bool matrix, const Coefs& k) {
  const double c = 2 * k.c, s = 2 * k.s, x = 2 * k.x, f = 2 * k.f;
  if (matrix)
    return {{0, {{0, 1}, {2, c}, {3, f}, {4, -s}, {5, -x}}}, {1, {{1, 1}, {2, c}, {3, f}, {4, x}, {5, s}}}};
  return {{0, {{0, 1}, {2, c}, {3, f}, {4, s}}}, {1, {{1, 1}, {2, c}, {3, f}, {5, s}}}};
}
// Writes channel 0 alone; channel 1 keeps its stereo value, which WorkedResults checks.
std::vector<Row> D3() { return {{0, {{0, h}, {1, h}}}}; }
// Folds the height pair 6 and 7 of a 5.1.2 layout into the surrounds. The normal form also scales
// the surrounds themselves by 0.9173.
std::vector<Row> H2a(bool matrix) {
  if (matrix) return {{4, {{4, 1}, {6, h}}}, {5, {{5, 1}, {7, h}}}};
  return {{4, {{4, 0.9173}, {6, 0.9173}}}, {5, {{5, 0.9173}, {7, 0.9173}}}};
}
std::vector<Row> H2b(bool matrix) {
  if (matrix)
    return {{0, {{0, 1}, {2, h}, {4, -0.798051}, {6, -0.798051}, {5, -0.45865}, {7, -0.45865}}},
            {1, {{1, 1}, {2, h}, {4, 0.45865}, {6, 0.45865}, {5, 0.798051}, {7, 0.798051}}}};
  return {{0, {{0, 1}, {2, h}, {4, 0.7718}, {6, 0.7718}}}, {1, {{1, 1}, {2, h}, {5, 0.7718}, {7, 0.7718}}}};
}
// Front heights 6 and 7 go to the front pair and rear heights 8 and 9 to the surrounds. The normal
// form scales the surrounds by h as well, the matrix form leaves them at 1.
std::vector<Row> H4(bool matrix) {
  std::vector<Row> r{{0, {{0, 1}, {6, h}}}, {1, {{1, 1}, {7, h}}}};
  if (matrix) {
    r.push_back({4, {{4, 1}, {8, h}}});
    r.push_back({5, {{5, 1}, {9, h}}});
  } else {
    r.push_back({4, {{4, h}, {8, h}}});
    r.push_back({5, {{5, h}, {9, h}}});
  }
  return r;
}
// Folds four heights starting at first into two starting at out, front and rear of the same side
// together. P(6, 6) gives channel 6 = h * (6 + 8) and channel 7 = h * (7 + 9).
std::vector<Row> P(int first, int out) {
  return {{out, {{first, h}, {first + 2, h}}}, {out + 1, {{first + 1, h}, {first + 3, h}}}};
}
// Moves the heights down from 8 to 6 once the surround back pair is gone. It overwrites channels 6
// and 7, so D1 must run first or their signal is lost.
std::vector<Row> M(int heights) {
  std::vector<Row> r;
  for (int k = 0; k < heights; ++k) r.push_back({6 + k, {{8 + k, 1}}});
  return r;
}

struct Case {
  const char* name;
  // The channel counts include the heights, so 8 alone is ambiguous: 8 with 0 heights is 7.1 and 8
  // with 2 heights is 5.1.2.
  uint32_t from, from_heights, to, to_heights;
  // The expected map for a mode (true: matrix) and coefficients.
  Map (*expected)(bool, const Coefs&);
};

// The comma fold applies the stages left to right, starting from the identity, so the argument
// order is the processing order.
template <typename... S>
Map chain(S... stages) {
  Map m = identity();
  (run_rows(m, stages), ...);
  return m;
}

// Captureless lambdas convert to the plain function pointer in Case. Mode and coefficients are
// left unnamed where a conversion ignores them. The mode passed to a stage can differ from the
// caller's: 7.1.4 to 5.1 uses the normal D1 even in matrix mode, and 5.1.2 to mono in matrix mode
// uses the normal H2a before the matrix D2.
const Case kCases[] = {
    {"2 to 1", 2, 0, 1, 0, [](bool, const Coefs&) { return chain(D3()); }},
    {"5.1 to 2", 6, 0, 2, 0, [](bool m, const Coefs& k) { return chain(D2(m, k)); }},
    {"5.1 to 1", 6, 0, 1, 0, [](bool m, const Coefs& k) { return chain(D2(m, k), D3()); }},
    {"7.1 to 5.1", 8, 0, 6, 0, [](bool m, const Coefs&) { return chain(D1(m)); }},
    {"7.1 to 2", 8, 0, 2, 0, [](bool m, const Coefs& k) { return chain(D1(m), D2(m, k)); }},
    {"7.1 to 1", 8, 0, 1, 0, [](bool m, const Coefs& k) { return chain(D1(m), D2(m, k), D3()); }},
    {"5.1.2 to 5.1", 8, 2, 6, 0, [](bool m, const Coefs&) { return chain(H2a(m)); }},
    {"5.1.2 to 2", 8, 2, 2, 0, [](bool m, const Coefs&) { return chain(H2b(m)); }},
    {"5.1.2 to 1", 8, 2, 1, 0,
     [](bool m, const Coefs& k) { return m ? chain(H2a(false), D2(true, k), D3()) : chain(H2b(false), D3()); }},
    {"5.1.2 to 7.1", 8, 2, 8, 0,
     [](bool, const Coefs&) {
       // The surrounds move to the back pair and the heights take their place at h, an exchange
       // that needs the old values of all four channels.
       return chain(std::vector<Row>{{6, {{4, 1}}}, {7, {{5, 1}}}, {4, {{6, h}}}, {5, {{7, h}}}});
     }},
    {"7.1.2 to 7.1", 10, 2, 8, 0,
     [](bool, const Coefs&) {
       return chain(std::vector<Row>{
           {4, {{4, 0.9306}, {8, 0.9173}}}, {5, {{5, 0.9306}, {9, 0.9173}}}, {6, {{6, 0.9173}}}, {7, {{7, 0.9173}}}});
     }},
    {"7.1.2 to 5.1.2", 10, 2, 8, 2, [](bool, const Coefs&) { return chain(D1(false), M(2)); }},
    {"7.1.2 to 5.1.4", 10, 2, 10, 4,
     [](bool, const Coefs&) {
       // Each height is split over front and rear at h, which keeps its power, since h * h + h * h
       // is 1. Rows 6 and 8 both read the old channel 8.
       return chain(D1(false), std::vector<Row>{{6, {{8, h}}}, {8, {{8, h}}}, {7, {{9, h}}}, {9, {{9, h}}}});
     }},
    {"7.1.2 to 5.1", 10, 2, 6, 0, [](bool m, const Coefs&) { return chain(D1(false), M(2), H2a(m)); }},
    {"7.1.2 to 2", 10, 2, 2, 0, [](bool m, const Coefs& k) { return chain(D1(false), M(2), H2a(m), D2(m, k)); }},
    {"7.1.2 to 1", 10, 2, 1, 0,
     [](bool m, const Coefs& k) { return chain(D1(false), M(2), H2a(m), D2(m, k), D3()); }},
    {"5.1.4 to 5.1.2", 10, 4, 8, 2, [](bool, const Coefs&) { return chain(P(6, 6)); }},
    {"5.1.4 to 7.1", 10, 4, 8, 0,
     [](bool, const Coefs&) {
       // The empty rows silence 4 and 5, because the surrounds move to the back pair, where the
       // rear heights join them.
       return chain(std::vector<Row>{{0, {{0, 1}, {6, h}}},
                                     {1, {{1, 1}, {7, h}}},
                                     {4, {}},
                                     {5, {}},
                                     {6, {{4, 1}, {8, h}}},
                                     {7, {{5, 1}, {9, h}}}});
     }},
    {"5.1.4 to 7.1.2", 10, 4, 10, 2,
     [](bool, const Coefs&) {
       return chain(std::vector<Row>{
           {4, {}}, {5, {}}, {6, {{4, 1}}}, {7, {{5, 1}}}, {8, {{6, h}, {8, h}}}, {9, {{7, h}, {9, h}}}});
     }},
    {"5.1.4 to 5.1", 10, 4, 6, 0, [](bool m, const Coefs&) { return chain(H4(m)); }},
    {"5.1.4 to 2", 10, 4, 2, 0, [](bool m, const Coefs& k) { return chain(H4(m), D2(m, k)); }},
    {"5.1.4 to 1", 10, 4, 1, 0, [](bool m, const Coefs& k) { return chain(H4(m), D2(m, k), D3()); }},
    {"7.1.4 to 7.1.2", 12, 4, 10, 2, [](bool, const Coefs&) { return chain(P(8, 8)); }},
    {"7.1.4 to 5.1.4", 12, 4, 10, 4, [](bool m, const Coefs&) { return chain(D1(m), M(4)); }},
    {"7.1.4 to 7.1", 12, 4, 8, 0,
     [](bool, const Coefs&) {
       return chain(std::vector<Row>{
           {0, {{0, 1}, {8, h}}}, {1, {{1, 1}, {9, h}}}, {6, {{6, 1}, {10, h}}}, {7, {{7, 1}, {11, h}}}});
     }},
    {"7.1.4 to 5.1.2", 12, 4, 8, 2, [](bool m, const Coefs&) { return chain(D1(m), M(4), P(6, 6)); }},
    {"7.1.4 to 5.1", 12, 4, 6, 0, [](bool m, const Coefs&) { return chain(D1(false), M(4), H4(m)); }},
    {"7.1.4 to 2", 12, 4, 2, 0, [](bool m, const Coefs& k) { return chain(D1(false), M(4), H4(m), D2(m, k)); }},
    {"7.1.4 to 1", 12, 4, 1, 0,
     [](bool m, const Coefs& k) { return chain(D1(false), M(4), H4(m), D2(m, k), D3()); }},
};

std::vector<uint8_t> scratch_for(uint32_t bands) {
  // The 32 extra bytes are slack for tests that do not examine scratch use; the guard test
  // allocates its own memory.
  return std::vector<uint8_t>(VEK_CPDP_PVT_simple_downmixer_query_scratch(bands) + 32);
}

// The map of one conversion, from unit inputs channel by channel (band 2 of 7,
// imaginary part 0.5 of the real one, so that both parts and the scalar tail are covered).
Map measure(uint32_t from, uint32_t from_heights, uint32_t to, uint32_t to_heights, uint32_t mode, const Coefs& k) {
  Map out{};
  for (uint32_t in = 0; in < from; ++in) {
    for (uint32_t band : {2u, 5u}) {
      // The conversion works in place and changes the channel count, so each unit input needs a
      // fresh buffer.
      Buffer buf(from, 1, 7);
      // With a real part of 1, the output's real part is the gain itself, and the imaginary part
      // must be half of it.
      buf.b.channel_table[in][0][band] = {1.0f, 0.5f};
      auto scratch = scratch_for(7);
      VEK_CPDP_PVT_simple_downmixer_process(&buf.b, to, mode, from_heights, to_heights, scratch.data(),
                                            static_cast<float>(k.c), static_cast<float>(k.s),
                                            static_cast<float>(k.x), static_cast<float>(k.f));
      EXPECT_EQ(buf.b.channels, to);
      for (uint32_t o = 0; o < to; ++o) {
        const zyl_cplx v = buf.b.channel_table[o][0][band];
        EXPECT_NEAR(v.im, 0.5f * v.re, 1e-6);
        out[o][in] = v.re;
      }
    }
  }
  return out;
}

TEST(SimpleDownmixer, EverySupportedConversionMatchesItsStages) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(0.0, 0.7);
  for (const Case& c : kCases) {
    for (uint32_t mode : {1u, 2u}) {
      for (int trial = 0; trial < 3; ++trial) {
        // Rounded to float first, so that the expected map, computed in double, starts from the
        // very values the downmixer receives.
        const Coefs k{static_cast<float>(u(rng)), static_cast<float>(u(rng)), static_cast<float>(u(rng)),
                      static_cast<float>(u(rng))};
        const Map want = c.expected(mode == 2, k);
        const Map got = measure(c.from, c.from_heights, c.to, c.to_heights, mode, k);
        // Rows at and above the target count are skipped: the expected map keeps leftovers there,
        // such as channel 1 after D3.
        for (uint32_t o = 0; o < c.to; ++o)
          for (uint32_t i = 0; i < c.from; ++i)
            ASSERT_NEAR(got[o][i], want[o][i], 2e-6) << c.name << " mode " << mode << " out " << o << " in " << i;
      }
    }
  }
}

TEST(SimpleDownmixer, WorkedResults) {
  const Coefs k{0.3, 0.45, 0.2, 0.1};
  // 7.1.4 to stereo, normal: L' = L + h Lhf + 2c C + 2f LFE + 1.4142135 s (Ls + Lb + Lhr).
  Map m = measure(12, 4, 2, 0, 1, k);
  EXPECT_NEAR(m[0][0], 1.0, 1e-6);
  EXPECT_NEAR(m[0][8], h, 1e-6);
  EXPECT_NEAR(m[0][2], 0.6, 1e-6);
  EXPECT_NEAR(m[0][3], 0.2, 1e-6);
  // H4 scales these three inputs by h and D2 by 2 * 0.45, so each arrives at 0.7071 * 0.9 =
  // 0.6364.
  for (int in : {4, 6, 10}) EXPECT_NEAR(m[0][in], 1.4142135 * 0.45, 1e-6);
  for (int in : {1, 5, 7, 9, 11}) EXPECT_EQ(m[0][in], 0.0);
  // 5.1.2 to mono, normal.
  m = measure(8, 2, 1, 0, 1, k);
  EXPECT_NEAR(m[0][0], 0.7071, 1e-4);
  EXPECT_NEAR(m[0][1], 0.7071, 1e-4);
  // H2b sends the centre to both sides at h and D3 adds the two at h again: 2 * 0.5 = 1. Channel 3
  // has no term in H2b, so its gain is exactly zero although f is 0.1.
  EXPECT_NEAR(m[0][2], 1.0, 1e-4);
  EXPECT_EQ(m[0][3], 0.0);
  for (int in : {4, 5, 6, 7}) EXPECT_NEAR(m[0][in], 0.5457, 1e-4);
  // Matrix-mode 7.1 to stereo.
  m = measure(8, 0, 2, 0, 2, k);
  // D1 puts input 6 into channel 4 at 0.87 and channel 5 at 0.5; D2 then applies -2s and -2x. With
  // s = 0.45 and x = 0.2 the gain is -(0.783 + 0.2) = -0.983.
  EXPECT_NEAR(m[0][6], -(1.74 * k.s + k.x), 1e-6);
  EXPECT_NEAR(m[0][7], -(k.s + 1.74 * k.x), 1e-6);
  EXPECT_NEAR(m[1][6], k.s + 1.74 * k.x, 1e-6);
  EXPECT_NEAR(m[1][7], 1.74 * k.s + k.x, 1e-6);
  // Stereo to mono with L = R = 1.
  Buffer buf(2, 1, 1);
  buf.b.channel_table[0][0][0] = {1, 1};
  buf.b.channel_table[1][0][0] = {1, 1};
  // Stereo to mono uses neither coefficients nor scratch, so zeros and a null scratch pointer are
  // accepted here.
  VEK_CPDP_PVT_simple_downmixer_process(&buf.b, 1, 1, 0, 0, nullptr, 0, 0, 0, 0);
  EXPECT_FLOAT_EQ(buf.b.channel_table[0][0][0].re, 1.4142135f);
  EXPECT_EQ(buf.b.channel_table[1][0][0].re, 1.0f);
}

TEST(SimpleDownmixer, UnsupportedPairsAndEmptyBuffersWriteNothing) {
  struct Pair {
    uint32_t from, from_heights, to, to_heights, slots, bands;
  };
  // The first three rows hold pairs outside the table: equal layouts, conversions to more
  // channels, unknown targets and height counts that fit no layout. The last row holds supported
  // conversions with zero slots or zero bands.
  const Pair pairs[] = {
      {6, 0, 8, 0, 2, 9},   {1, 0, 1, 0, 2, 9},   {1, 0, 2, 0, 2, 9},  {8, 0, 8, 2, 2, 9},  {8, 0, 10, 2, 2, 9},
      {10, 4, 12, 4, 2, 9}, {6, 0, 6, 0, 2, 9},   {8, 2, 8, 2, 2, 9},  {12, 4, 12, 4, 2, 9}, {12, 4, 4, 0, 2, 9},
      {6, 0, 4, 0, 2, 9},   {8, 0, 12, 0, 2, 9},  {8, 3, 6, 0, 2, 9},  {10, 0, 6, 0, 2, 9}, {10, 3, 2, 0, 2, 9},
      {12, 4, 2, 0, 0, 9},  {12, 4, 2, 0, 2, 0},  {8, 2, 8, 0, 0, 9},  {10, 4, 8, 0, 2, 0},
  };
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (const Pair& p : pairs) {
    for (uint32_t mode : {1u, 2u}) {
      Buffer buf(p.from, 2, 9);
      for (auto& v : buf.data) v = {u(rng), u(rng)};
      // The buffer is built with 2 slots and 9 bands and the counts are lowered afterwards, so all
      // pointers stay valid and a stray write would show up in data.
      buf.b.slots = p.slots;
      buf.b.bands = p.bands;
      const auto before = buf.data;
      auto scratch = scratch_for(9);
      VEK_CPDP_PVT_simple_downmixer_process(&buf.b, p.to, mode, p.from_heights, p.to_heights, scratch.data(), 0.3f,
                                            0.5f, 0.25f, 0.1f);
      // The channel count changes to the target even when no sample is touched. The comparison
      // after it covers all 12 channels and the spare bands.
      EXPECT_EQ(buf.b.channels, p.to);
      EXPECT_EQ(0, std::memcmp(before.data(), buf.data.data(), before.size() * sizeof(zyl_cplx)))
          << p.from << "/" << p.from_heights << " to " << p.to << "/" << p.to_heights;
    }
  }
}

TEST(SimpleDownmixer, UsesExactlyTheQueriedScratchAtEveryOffset) {
  const uint8_t guard = 0xA5;
  for (uint32_t bands = 0; bands <= 80; ++bands) {
    const uint64_t bytes = VEK_CPDP_PVT_simple_downmixer_query_scratch(bands);
    // The exact size is pinned for multiples of four: 80 bands need 16 * 80 + 63 = 1343 bytes.
    // Other counts are checked through the guards alone.
    if (bands % 4 == 0) {
      EXPECT_EQ(bytes, 16u * bands + 63u);
    }
    for (uint32_t offset = 0; offset < 32; ++offset) {
      // All three conversions move channels 4 and 5 up to 6 and 7, whose old height signals are
      // still needed by other outputs.
      for (auto [from, fh, to, th] : {std::array<uint32_t, 4>{8, 2, 8, 0}, {10, 4, 8, 0}, {10, 4, 10, 2}}) {
        std::vector<uint8_t> mem(bytes + 128, guard);
        uintptr_t base = reinterpret_cast<uintptr_t>(mem.data()) + 32;
        // Rounding up and adding the offset puts scratch at most 94 bytes into mem, so at least 34
        // of the 128 extra bytes remain behind it as guard.
        base = ((base + 31) & ~uintptr_t{31}) + offset;
        uint8_t* scratch = reinterpret_cast<uint8_t*>(base);
        Buffer buf(from, 1, bands);
        for (auto& v : buf.data) v = {1.0f, -1.0f};
        VEK_CPDP_PVT_simple_downmixer_process(&buf.b, to, 1, fh, th, scratch, 0, 0, 0, 0);
        for (uint8_t* q = mem.data(); q < scratch; ++q) ASSERT_EQ(*q, guard);
        for (uint8_t* q = scratch + bytes; q < mem.data() + mem.size(); ++q)
          ASSERT_EQ(*q, guard) << "bands " << bands << " offset " << offset;
      }
    }
  }
}

TEST(ChannelPairShuffle, Cases) {
  Buffer buf(2, 1, 2);
  buf.b.channel_table[0][0][0] = {1, 1};
  buf.b.channel_table[0][0][1] = {1, 1};
  // Band 0 is set in one channel, so sum and difference both equal the gain 0.707. Band 1 is set
  // in both, so the sum is twice the gain, 1.414, and the difference 0.
  buf.b.channel_table[1][0][1] = {1, 1};
  VEK_CPDP_PVT_shuffle_process_inplace(&buf.b);
  EXPECT_EQ(buf.b.channel_table[0][0][0].re, 0.707000732f);
  EXPECT_EQ(buf.b.channel_table[1][0][0].im, 0.707000732f);
  EXPECT_EQ(buf.b.channel_table[0][0][1].re, 1.414001464f);
  EXPECT_EQ(buf.b.channel_table[1][0][1].re, 0.0f);
}

// Sum and difference applied twice give 2 * g * g times the input: with g = 0.707000732 that is
// 0.99970007, not quite 1.
TEST(ChannelPairShuffle, TwoPassesScaleBy0_99970007) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-0.25f, 0.25f);
  Buffer buf(2, 3, 13);
  for (auto& v : buf.data) v = {u(rng), u(rng)};
  buf.data[0] = {1.0f, 0.0f};  // channel 0, slot 0, band 0; channel 1 stays 0 there
  buf.data[3 * 17] = {0.0f, 0.0f};
  const auto before = buf.data;
  VEK_CPDP_PVT_shuffle_process_inplace(&buf.b);
  VEK_CPDP_PVT_shuffle_process_inplace(&buf.b);
  for (uint32_t c = 0; c < 2; ++c)
    for (uint32_t s = 0; s < 3; ++s)
      for (uint32_t k = 0; k < 13; ++k) {
        const size_t i = (size_t{c} * 3 + s) * 17 + k;
        EXPECT_NEAR(buf.data[i].re, 0.99970007 * double{before[i].re}, 1e-7);
        EXPECT_NEAR(buf.data[i].im, 0.99970007 * double{before[i].im}, 1e-7);
      }
}

TEST(ChannelPairShuffle, MixIdentitySwapAndCountZero) {
  std::vector<zyl_cplx> a(9), b(9);
  for (int i = 0; i < 9; ++i) {
    // The minus acts on the integer, so element 0 gets +0.0. A -0.0 could turn into +0.0 in the
    // mix and break the bytewise comparison.
    a[i] = {float(i), float(-i)};
    b[i] = {float(10 + i), 0.5f};
  }
  const auto a0 = a, b0 = b;
  EXPECT_EQ(VEK_CPDP_PVT_ZYLcand_CLCLmixCLCLSSSSU_inplace(a.data(), b.data(), 9, 1, 0, 0, 1), a.data());
  EXPECT_EQ(0, std::memcmp(a.data(), a0.data(), sizeof(zyl_cplx) * 9));
  EXPECT_EQ(0, std::memcmp(b.data(), b0.data(), sizeof(zyl_cplx) * 9));
  VEK_CPDP_PVT_ZYLcand_CLCLmixCLCLSSSSU_inplace(a.data(), b.data(), 9, 0, 1, 1, 0);
  EXPECT_EQ(0, std::memcmp(a.data(), b0.data(), sizeof(zyl_cplx) * 9));
  EXPECT_EQ(0, std::memcmp(b.data(), a0.data(), sizeof(zyl_cplx) * 9));
  // Gains of 3 would change the data visibly, so a count of zero must leave both vectors as the
  // swap left them.
  VEK_CPDP_PVT_ZYLcand_CLCLmixCLCLSSSSU_inplace(a.data(), b.data(), 0, 3, 3, 3, 3);
  EXPECT_EQ(0, std::memcmp(a.data(), b0.data(), sizeof(zyl_cplx) * 9));
}

// Vector and scalar forms agree: every band of every count equals the scalar
// g*a + g*b, g*a - g*b computed here.
TEST(ChannelPairShuffle, VectorAndScalarFormsAgreeBitForBit) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const float g = 0.707000732f;
  // Counts from 0 to 13 include each remainder modulo four, with and without full groups of four
  // before it.
  for (uint32_t bands = 0; bands <= 13; ++bands) {
    Buffer buf(2, 2, bands);
    for (auto& v : buf.data) v = {u(rng), u(rng)};
    const auto before = buf.data;
    VEK_CPDP_PVT_shuffle_process_inplace(&buf.b);
    for (uint32_t s = 0; s < 2; ++s)
      for (uint32_t k = 0; k < bands + 4; ++k) {
        const zyl_cplx x = before[(0 * 2 + s) * (bands + 4) + k], y = before[(1 * 2 + s) * (bands + 4) + k];
        const zyl_cplx a = buf.data[(0 * 2 + s) * (bands + 4) + k], b = buf.data[(1 * 2 + s) * (bands + 4) + k];
        // The four values past the last band must stay untouched, which catches a vector step
        // running over the end.
        if (k >= bands) {
          EXPECT_EQ(0, std::memcmp(&a, &x, sizeof a));
          EXPECT_EQ(0, std::memcmp(&b, &y, sizeof b));
          continue;
        }
        // Each product is rounded to float before the sum. A fused multiply-add rounds once and
        // could differ in the last bit, which the exact comparisons would report.
        const float gx = g * x.re, gy = g * y.re, gxi = g * x.im, gyi = g * y.im;
        EXPECT_EQ(a.re, gx + gy);
        EXPECT_EQ(a.im, gxi + gyi);
        EXPECT_EQ(b.re, gx - gy);
        EXPECT_EQ(b.im, gxi - gyi);
      }
  }
}

}  // namespace
