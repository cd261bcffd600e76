// The core's hybrid split against a direct double-precision filter reference,
// its round trip, its agreement with the library bank and its memory contract.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "vek/vek_cpdp_hybrid.h"

namespace {

using cd = std::complex<double>;
using Slots = std::vector<std::array<zyl_cplx, 3>>;
constexpr double kPi = 3.14159265358979323846;
constexpr uint8_t kCanary = 0xA5;

const nyquist_filters_844_set* const kSets[2] = {&VEK_CPDP_PVT_NYQUIST_FILTERS_844_STANDARD,
                                                  &VEK_CPDP_PVT_NYQUIST_FILTERS_844_LOW_LATENCY};

cd to_cd(zyl_cplx v) { return {v.re, v.im}; }

std::string name(const nyquist_filters_844_set* set) {
  return set == &VEK_CPDP_PVT_NYQUIST_FILTERS_844_STANDARD ? "standard" : "low latency";
}

Slots random_bands(size_t slots, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  Slots x(slots);
  for (auto& slot : x)
    for (auto& v : slot) v = {d(gen), d(gen)};
  return x;
}

cd at(const Slots& x, long n, int b) { return n < 0 ? cd{} : to_cd(x[static_cast<size_t>(n)][b]); }

// A split instance in its own memory.
struct Split {
  Split(uint32_t channels, uint32_t taps) : memory(VEK_CPDP_PVT_nyquist_filters_844_query_memory(channels, taps)) {
    state = VEK_CPDP_PVT_nyquist_filters_844_init(memory.data(), channels, taps);
  }
  std::vector<uint8_t> memory;
  nyquist_filters_844_state* state;
};

// Sub-band q of an N-band split written as one modulated FIR: tap k meets the
// slot T - 1 - k slots old, with coefficient F[k] e^(-2 pi i q (k - c0) / N).
cd subband(const nyquist_filters_844_set* set, const Slots& x, long n, int band, int q) {
  const int size = band == 0 ? 8 : 4;
  const zyl_cplx* f = band == 0 ? set->filt8 : set->filt4;
  const int taps = static_cast<int>(set->taps);
  const int centre = taps - 1 - static_cast<int>(set->delay);
  cd sum{};
  for (int k = 0; k < taps; ++k)
    sum += to_cd(f[k]) * std::polar(1.0, -2 * kPi * q * (k - centre) / size) * at(x, n - (taps - 1 - k), band);
  return sum;
}

// The 16 positions of slot n: (band, sub-band, conjugated).
struct Position { int band, q; bool conj; };
const Position kPositions[16] = {{0, 0, false}, {0, 7, true},  {0, 1, false}, {0, 6, true},
                                 {0, 2, false}, {1, 1, false}, {0, 3, false}, {0, 4, false},
                                 {1, 2, false}, {0, 5, false}, {1, 3, false}, {2, 3, false},
                                 {1, 0, false}, {2, 0, false}, {2, 1, false}, {2, 2, false}};

cd expected(const nyquist_filters_844_set* set, const Slots& x, long n, int position) {
  const Position& p = kPositions[position];
  const cd v = subband(set, x, n, p.band, p.q);
  return p.conj ? std::conj(v) : v;
}

// Both sets: taps and delay; the centre tap is 1/8 or 1/4; the other taps of
// the centre's phase are zero; every tap is a real value turned by its sub-band
// modulation e^(-i pi (k - c0) / N).
TEST(HybridSplit, FilterSetsHaveTheirCentreTapsAndModulation) {
  EXPECT_EQ(VEK_CPDP_PVT_NYQUIST_FILTERS_844_STANDARD.taps, 13u);
  EXPECT_EQ(VEK_CPDP_PVT_NYQUIST_FILTERS_844_STANDARD.delay, 6u);
  EXPECT_EQ(VEK_CPDP_PVT_NYQUIST_FILTERS_844_LOW_LATENCY.taps, 11u);
  EXPECT_EQ(VEK_CPDP_PVT_NYQUIST_FILTERS_844_LOW_LATENCY.delay, 3u);
  for (const nyquist_filters_844_set* set : kSets) {
    const int taps = static_cast<int>(set->taps);
    const int centre = taps - 1 - static_cast<int>(set->delay);
    for (int size : {8, 4}) {
      const zyl_cplx* f = size == 8 ? set->filt8 : set->filt4;
      for (int k = 0; k < taps; ++k) {
        const std::string row = name(set) + " " + std::to_string(size) + "-band tap " + std::to_string(k);
        if (k == centre) {
          EXPECT_EQ(f[k].re, 1.0f / static_cast<float>(size)) << row;
          EXPECT_EQ(f[k].im, 0.0f) << row;
        } else if ((k - centre) % size == 0) {
          EXPECT_EQ(std::abs(to_cd(f[k])), 0.0) << row;
        }
        const cd unturned = to_cd(f[k]) * std::polar(1.0, kPi * (k - centre) / size);
        EXPECT_NEAR(unturned.imag(), 0.0, 1e-7) << row;
      }
    }
  }
}

// Several channels at once, each with its own history: every position of every
// slot equals the direct reference.
TEST(HybridSplit, MatchesTheDirectFilterReference) {
  constexpr uint32_t kChannels = 3;
  std::vector<Slots> x;
  for (uint32_t c = 0; c < kChannels; ++c) x.push_back(random_bands(30, 100 + c));
  for (const nyquist_filters_844_set* set : kSets) {
    Split split(kChannels, set->taps);
    for (size_t n = 0; n < 30; ++n) {
      for (uint32_t c = 0; c < kChannels; ++c) {
        zyl_cplx out[16];
        VEK_CPDP_PVT_nyquist_filters_844_analyse_channel(split.state, set, c, out, x[c][n].data());
        for (int p = 0; p < 16; ++p)
          ASSERT_LT(std::abs(to_cd(out[p]) - expected(set, x[c], static_cast<long>(n), p)), 2e-6)
              << name(set) << " channel " << c << " slot " << n << " position " << p;
      }
    }
  }
}

// Synthesis of the split's output is the input D slots late: 6 slots for the
// standard set, 3 for the low-latency set. The library bank's reordered 8+4+4
// synthesis, which the core's output stage uses, gives the same.
TEST(HybridSplit, SplitAndMergeReturnTheBandsDelayed) {
  const Slots x = random_bands(30, 5);
  Slots impulse(12);
  impulse[0][1] = {0.0f, 1.0f};
  const Slots* inputs[2] = {&x, &impulse};
  alignas(8) uint8_t handle_memory[15];
  zyl_hybrid_synthesis_handle* library = ZYL_hybrid_synthesisCL_open(5, nullptr, nullptr, handle_memory);
  for (const nyquist_filters_844_set* set : kSets) {
    for (const Slots* input : inputs) {
      Split split(1, set->taps);
      for (size_t n = 0; n < input->size(); ++n) {
        zyl_cplx sub[16], back[3], library_back[3];
        VEK_CPDP_PVT_nyquist_filters_844_analyse_channel(split.state, set, 0, sub, (*input)[n].data());
        VEK_CPDP_PVT_nyquist_filters_844_synthesise_channel(back, sub);
        ZYL_CLhybrid_synthesisCL(library, library_back, sub);
        const long late = static_cast<long>(n) - static_cast<long>(set->delay);
        for (int b = 0; b < 3; ++b) {
          ASSERT_LT(std::abs(to_cd(back[b]) - at(*input, late, b)), 1e-6)
              << name(set) << " slot " << n << " band " << b;
          ASSERT_LT(std::abs(to_cd(library_back[b]) - at(*input, late, b)), 1e-6)
              << name(set) << " slot " << n << " band " << b;
        }
      }
    }
  }
}

// With the standard set the split gives the values of the library bank's
// reordered 8+4+4 mode in the same positions.
TEST(HybridSplit, StandardSetGivesTheLibraryBankArrangement) {
  const Slots x = random_bands(30, 9);
  Split split(1, 13);
  std::vector<uint8_t> state(343), handle(39);
  zyl_hybrid_analysis_handle* bank = ZYL_hybrid_analysisCL_open(5, state.data(), nullptr, handle.data());
  for (size_t n = 0; n < x.size(); ++n) {
    zyl_cplx ours[16], theirs[16];
    VEK_CPDP_PVT_nyquist_filters_844_analyse_channel(split.state, &VEK_CPDP_PVT_NYQUIST_FILTERS_844_STANDARD, 0, ours,
                                                     x[n].data());
    ZYL_CLhybrid_analysisCL(bank, theirs, x[n].data());
    for (int p = 0; p < 16; ++p)
      ASSERT_LT(std::abs(to_cd(ours[p]) - to_cd(theirs[p])), 1e-6) << "slot " << n << " position " << p;
  }
}

// A complex tone in one band at the centre frequency of a position's sub-band
// (rad per slot) puts nearly all of its energy into that position.
TEST(HybridSplit, TonesLandInTheirPositions) {
  struct Row { int band; double omega; int position; };
  const Row rows[16] = {{0, 1, 0},  {0, -1, 1},  {0, 3, 2},  {0, -3, 3}, {0, 5, 4},   {1, 6, 5},
                        {0, 7, 6},  {0, -7, 7},  {1, -6, 8}, {0, -5, 9}, {1, -2, 10}, {2, -2, 11},
                        {1, 2, 12}, {2, 2, 13},  {2, 6, 14}, {2, -6, 15}};
  for (const nyquist_filters_844_set* set : kSets) {
    for (const Row& r : rows) {
      Split split(1, set->taps);
      double energy[16] = {};
      for (int n = 0; n < 40; ++n) {
        const cd tone = std::polar(1.0, r.omega * kPi / 8 * n);
        zyl_cplx in[3] = {};
        in[r.band] = {static_cast<float>(tone.real()), static_cast<float>(tone.imag())};
        zyl_cplx out[16];
        VEK_CPDP_PVT_nyquist_filters_844_analyse_channel(split.state, set, 0, out, in);
        if (n < 16) continue;  // past the start-up transient
        for (int p = 0; p < 16; ++p) energy[p] += std::norm(to_cd(out[p]));
      }
      double total = 0;
      for (double e : energy) total += e;
      EXPECT_GT(energy[r.position] / total, 0.95)
          << name(set) << " band " << r.band << " omega " << r.omega << "pi/8 position " << r.position;
    }
  }
}

// The query's formula; init stays inside it at every offset, aligns the state
// and zeroes every history; a channel reset touches only that channel.
TEST(HybridSplit, MemoryQueryInitAndChannelReset) {
  for (uint32_t taps : {11u, 13u}) {
    for (uint32_t channels : {0u, 1u, 12u}) {
      const uint64_t size = VEK_CPDP_PVT_nyquist_filters_844_query_memory(channels, taps);
      EXPECT_EQ(size, ((taps - 1) * 24 + 39) * channels + 86);
      for (size_t offset = 0; offset < 32; ++offset) {
        std::vector<uint8_t> block(size + 96, kCanary);
        uint8_t* start = block.data() + 32 + offset;
        nyquist_filters_844_state* s = VEK_CPDP_PVT_nyquist_filters_844_init(start, channels, taps);
        const std::string row = "taps " + std::to_string(taps) + " channels " + std::to_string(channels) +
                                " offset " + std::to_string(offset);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(s) % 32, 0u) << row;
        EXPECT_GE(reinterpret_cast<uint8_t*>(s), start) << row;
        EXPECT_NE(s->fwd8, nullptr) << row;
        EXPECT_NE(s->fwd4, nullptr) << row;
        for (uint32_t c = 0; c < channels; ++c)
          for (uint32_t i = 0; i < (taps - 1) * 3; ++i)
            ASSERT_TRUE(s->history[c][i].re == 0.0f && s->history[c][i].im == 0.0f) << row;
        EXPECT_EQ(vek::test::written_outside(block, start, size, kCanary), -1) << row;
      }
    }
  }
  const nyquist_filters_844_set* set = &VEK_CPDP_PVT_NYQUIST_FILTERS_844_LOW_LATENCY;
  Split split(2, set->taps);
  const zyl_cplx loud[3] = {{1, 1}, {1, 1}, {1, 1}}, zero[3] = {};
  zyl_cplx out[16];
  for (uint32_t c = 0; c < 2; ++c) VEK_CPDP_PVT_nyquist_filters_844_analyse_channel(split.state, set, c, out, loud);
  VEK_CPDP_PVT_nyquist_filters_844_reset_channel(split.state, set->taps, 0);
  for (uint32_t c = 0; c < 2; ++c) {
    double energy = 0;
    for (int n = 0; n < 10; ++n) {
      VEK_CPDP_PVT_nyquist_filters_844_analyse_channel(split.state, set, c, out, zero);
      for (const zyl_cplx& v : out) energy += std::norm(to_cd(v));
    }
    if (c == 0) {
      EXPECT_EQ(energy, 0.0) << "the reset channel kept its history";
    } else {
      EXPECT_GT(energy, 0.1) << "the other channel lost its history";
    }
  }
  VEK_CPDP_PVT_nyquist_filters_844_close(split.state);
}

}  // namespace
