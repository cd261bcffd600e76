// The library hybrid sub-band bank against a direct double-precision filter
// reference, its synthesis round trip and its memory contract.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "vek/zyl_hybrid.h"

namespace {

using cd = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;
constexpr uint8_t kCanary = 0xA5;

cd to_cd(zyl_cplx v) { return {v.re, v.im}; }
cd turn(double angle) { return std::polar(1.0, angle); }

// Analysis and synthesis instances in their own memory, at chosen offsets.
struct Bank {
  explicit Bank(uint32_t cfg, size_t offset = 0) : state(400 + 32, 0), handle(64, 0) {
    analysis = ZYL_hybrid_analysisCL_open(cfg, state.data() + offset, nullptr, handle.data() + offset % 8);
    synthesis = ZYL_hybrid_synthesisCL_open(cfg, nullptr, nullptr, synthesis_handle);
  }
  std::vector<uint8_t> state, handle;
  alignas(8) uint8_t synthesis_handle[15 + 8] = {};
  zyl_hybrid_analysis_handle* analysis;
  zyl_hybrid_synthesis_handle* synthesis;
};

// A random complex signal in bands 0, 1 and 2 over a number of slots.
std::vector<std::array<zyl_cplx, 3>> random_bands(size_t slots, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<std::array<zyl_cplx, 3>> x(slots);
  for (auto& slot : x)
    for (auto& v : slot) v = {d(gen), d(gen)};
  return x;
}

// Value of band b at slot n, zero before the start.
cd at(const std::vector<std::array<zyl_cplx, 3>>& x, long n, int b) {
  return n < 0 ? cd{} : to_cd(x[static_cast<size_t>(n)][b]);
}

// The bank's sub-band filters written out tap by tap: tap k meets the slot
// 12 - k slots old; its prototype value is turned by the rotation of its
// polyphase phase j = (6 - k) mod N and by the inverse DFT's e^(2 pi i q j / N).
cd subband(const std::vector<std::array<zyl_cplx, 3>>& x, long n, int band, int size, int q) {
  static const double kRot8[8] = {0, kPi / 8, -3 * kPi / 4, -5 * kPi / 8, -kPi / 2, -3 * kPi / 8, -kPi / 4, -kPi / 8};
  static const double kRot4[4] = {0, kPi / 4, -kPi / 2, -kPi / 4};
  const float* p = size == 8 ? zyl_hyb_p8_13 : zyl_hyb_p4_13;
  cd sum{};
  for (int k = 0; k < 13; ++k) {
    const int j = ((6 - k) % size + size) % size;
    const double rot = size == 8 ? kRot8[j] : kRot4[j];
    sum += static_cast<double>(p[k]) * turn(rot + 2 * kPi * q * j / size) * at(x, n - 12 + k, band);
  }
  return sum;
}

// The 2-band split: the centre slot halved, plus or minus the odd taps.
cd halfband(const std::vector<std::array<zyl_cplx, 3>>& x, long n, int band, int sign) {
  cd s{};
  for (int m = 0; m < 6; ++m) s += static_cast<double>(zyl_hyb_p2_6[m]) * at(x, n - 12 + 2 * m + 1, band);
  return 0.5 * at(x, n - 6, band) + static_cast<double>(sign) * s;
}

// Expected outputs of slot n for a configuration word.
std::vector<cd> expected(uint32_t cfg, const std::vector<std::array<zyl_cplx, 3>>& x, long n) {
  cd a[8], b[4], c[4];
  for (int q = 0; q < 8; ++q) a[q] = subband(x, n, 0, 8, q);
  for (int q = 0; q < 4; ++q) b[q] = subband(x, n, 1, 4, q), c[q] = subband(x, n, 2, 4, q);
  if ((cfg & 3) == 0)
    return {a[0], a[1], a[2] + a[5], a[3] + a[4], a[6], a[7],
            halfband(x, n, 1, 1), halfband(x, n, 1, -1), halfband(x, n, 2, 1), halfband(x, n, 2, -1)};
  if ((cfg & 4) == 0) return {a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], b[0], b[1], b[2], b[3],
                              c[0], c[1], c[2], c[3]};
  return {a[0], std::conj(a[7]), a[1], std::conj(a[6]), a[2], b[1], a[3], a[4],
          b[2], a[5], b[3], c[3], b[0], c[0], c[1], c[2]};
}

TEST(HybridBank, QueriesReportTheDocumentedSizes) {
  uint32_t s = 1, t = 1, h = 1;
  ZYL_hybrid_analysisCL_query_mem(5, &s, &t, &h);
  EXPECT_EQ(s, 343u);
  EXPECT_EQ(t, 0u);
  EXPECT_EQ(h, 39u);
  ZYL_hybrid_synthesisCL_query_mem(1, &s, &t, &h);
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(t, 0u);
  EXPECT_EQ(h, 15u);
  EXPECT_EQ(ZYL_hybrid_analysisCL_get_delay(), 6u);
  EXPECT_EQ(ZYL_hybrid_synthesisCL_get_delay(), 0u);
}

// The prototypes are linear phase (symmetric in magnitude), and in the 4-band
// one the taps that share the centre's phase are zero, which the split relies on.
TEST(HybridBank, PrototypesAreSymmetricAroundTheCentreTap) {
  for (int k = 0; k < 13; ++k) {
    EXPECT_EQ(std::fabs(zyl_hyb_p8_13[k]), std::fabs(zyl_hyb_p8_13[12 - k])) << k;
    EXPECT_EQ(std::fabs(zyl_hyb_p4_13[k]), std::fabs(zyl_hyb_p4_13[12 - k])) << k;
  }
  for (int k = 0; k < 6; ++k) EXPECT_EQ(zyl_hyb_p2_6[k], zyl_hyb_p2_6[5 - k]) << k;
  EXPECT_EQ(zyl_hyb_p8_13[6], 0.125f);
  EXPECT_EQ(zyl_hyb_p4_13[6], 0.25f);
  EXPECT_EQ(zyl_hyb_p4_13[2], 0.0f);
  EXPECT_EQ(zyl_hyb_p4_13[10], 0.0f);
}

// Open aligns inside the queried sizes at every offset, zeroes the history,
// keeps mode and flag, and rejects modes 2 and 3.
TEST(HybridBank, OpenStaysInsideItsMemoryAndRejectsModesTwoAndThree) {
  constexpr size_t kGuard = 32;
  for (uint32_t cfg = 0; cfg < 8; ++cfg) {
    for (size_t offset = 0; offset < 32; ++offset) {
      std::vector<uint8_t> state(343 + 2 * kGuard + 32, kCanary), handle(39 + 2 * kGuard + 8, kCanary);
      std::vector<uint8_t> synthesis(15 + 2 * kGuard + 8, kCanary);
      uint8_t* sm = state.data() + kGuard + offset;
      uint8_t* hm = handle.data() + kGuard + offset % 8;
      uint8_t* ym = synthesis.data() + kGuard + offset % 8;
      zyl_hybrid_analysis_handle* a = ZYL_hybrid_analysisCL_open(cfg, sm, nullptr, hm);
      zyl_hybrid_synthesis_handle* y = ZYL_hybrid_synthesisCL_open(cfg, nullptr, nullptr, ym);
      const std::string row = "cfg " + std::to_string(cfg) + " offset " + std::to_string(offset);
      auto outside = [](const std::vector<uint8_t>& v, const uint8_t* from, size_t size) {
        for (const uint8_t* p = v.data(); p < v.data() + v.size(); ++p)
          if ((p < from || p >= from + size) && *p != kCanary) return true;
        return false;
      };
      if ((cfg & 3) > 1) {
        EXPECT_EQ(a, nullptr) << row;
        EXPECT_EQ(y, nullptr) << row;
        EXPECT_FALSE(outside(state, state.data(), 0) || outside(handle, handle.data(), 0)) << row;
        continue;
      }
      ASSERT_NE(a, nullptr) << row;
      ASSERT_NE(y, nullptr) << row;
      EXPECT_EQ(reinterpret_cast<uint8_t*>(a), hm + (8 - reinterpret_cast<uintptr_t>(hm) % 8) % 8) << row;
      EXPECT_EQ(reinterpret_cast<uint8_t*>(a->history), sm + (32 - reinterpret_cast<uintptr_t>(sm) % 32) % 32)
          << row;
      EXPECT_EQ(a->mode, cfg & 3);
      EXPECT_EQ(a->reorder, cfg & 4);
      EXPECT_EQ(y->mode, cfg & 3);
      EXPECT_EQ(y->reorder, cfg & 4);
      for (int i = 0; i < 39; ++i) ASSERT_TRUE(a->history[i].re == 0.0f && a->history[i].im == 0.0f) << row;
      EXPECT_FALSE(outside(state, sm, 343)) << row;
      EXPECT_FALSE(outside(handle, hm, 39)) << row;
      EXPECT_FALSE(outside(synthesis, ym, 15)) << row;
    }
  }
}

// Every output of every mode equals the filters written out tap by tap; mode 0
// writes its 10 values and nothing after them.
TEST(HybridBank, AnalysisMatchesTheDirectFilterReferenceInEveryMode) {
  const auto x = random_bands(40, 7);
  for (uint32_t cfg : {0u, 1u, 5u}) {
    Bank bank(cfg, 5);
    for (size_t n = 0; n < x.size(); ++n) {
      zyl_cplx out[17];
      for (auto& v : out) v = {1234.5f, -1234.5f};
      ZYL_CLhybrid_analysisCL(bank.analysis, out, x[n].data());
      const std::vector<cd> want = expected(cfg, x, static_cast<long>(n));
      for (size_t i = 0; i < want.size(); ++i)
        ASSERT_LT(std::abs(to_cd(out[i]) - want[i]), 2e-6) << "cfg " << cfg << " slot " << n << " position " << i;
      for (size_t i = want.size(); i < 17; ++i)
        ASSERT_TRUE(out[i].re == 1234.5f && out[i].im == -1234.5f) << "cfg " << cfg << " wrote position " << i;
    }
  }
}

// Synthesis of the analysis gives back the three bands 6 slots late, and a unit
// value in band 0 reappears in band 0 only.
TEST(HybridBank, SynthesisReturnsTheBandsSixSlotsLate) {
  const auto x = random_bands(30, 11);
  std::vector<std::array<zyl_cplx, 3>> impulse(12);
  impulse[0][0] = {1.0f, 0.0f};
  using Slots = std::vector<std::array<zyl_cplx, 3>>;
  const Slots* inputs[2] = {&x, &impulse};
  for (uint32_t cfg : {0u, 1u, 5u}) {
    for (const Slots* input : inputs) {
      Bank bank(cfg);
      for (size_t n = 0; n < input->size(); ++n) {
        zyl_cplx sub[16], back[3];
        ZYL_CLhybrid_analysisCL(bank.analysis, sub, (*input)[n].data());
        EXPECT_EQ(ZYL_CLhybrid_synthesisCL(bank.synthesis, back, sub), bank.synthesis);
        for (int b = 0; b < 3; ++b)
          ASSERT_LT(std::abs(to_cd(back[b]) - at(*input, static_cast<long>(n) - 6, b)), 1e-6)
              << "cfg " << cfg << " slot " << n << " band " << b;
      }
    }
  }
}

// The scale query and the shift act on the history: a shifted history makes
// the following outputs exactly the shifted ones.
TEST(HybridBank, ScaleAndShiftWorkOnTheHistory) {
  Bank plain(5), shifted(5);
  EXPECT_EQ(ZYL_hybrid_analysisCL_get_scale(plain.analysis), 60u);
  const zyl_cplx first[3] = {{0.3f, -0.1f}, {0.05f, 0.0f}, {0.0f, 0.2f}};
  zyl_cplx a[16], b[16];
  ZYL_CLhybrid_analysisCL(plain.analysis, a, first);
  ZYL_CLhybrid_analysisCL(shifted.analysis, b, first);
  EXPECT_EQ(ZYL_hybrid_analysisCL_get_scale(shifted.analysis), 1u);
  ZYL_hybrid_analysisCL_shl(shifted.analysis, 2);
  EXPECT_EQ(ZYL_hybrid_analysisCL_get_scale(shifted.analysis), 0u);
  const zyl_cplx zero[3] = {};
  for (int n = 0; n < 12; ++n) {
    ZYL_CLhybrid_analysisCL(plain.analysis, a, zero);
    ZYL_CLhybrid_analysisCL(shifted.analysis, b, zero);
    for (int i = 0; i < 16; ++i) {
      ASSERT_EQ(b[i].re, 4.0f * a[i].re) << "slot " << n << " position " << i;
      ASSERT_EQ(b[i].im, 4.0f * a[i].im) << "slot " << n << " position " << i;
    }
  }
  ZYL_hybrid_analysisCL_init(shifted.analysis);
  EXPECT_EQ(ZYL_hybrid_analysisCL_get_scale(shifted.analysis), 60u);
  ZYL_CLhybrid_analysisCL(shifted.analysis, b, zero);
  for (const zyl_cplx& v : b) EXPECT_TRUE(v.re == 0.0f && v.im == 0.0f);
  ZYL_hybrid_analysisCL_close(shifted.analysis);
  ZYL_hybrid_synthesisCL_init(shifted.synthesis);
  ZYL_hybrid_synthesisCL_close(shifted.synthesis);
}

}  // namespace
