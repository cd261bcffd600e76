// The block mixes: double-precision weighted sums, scalar models of the
// grouping of the n-input members, strict against flexible, alignment, aliasing
// and the n = 0 mend.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "blk_test_support.h"
#include "vek/zyl_blk.h"

namespace {

using namespace vek::test;

constexpr uint32_t kMaxInputs = 9;

// Nine input blocks, consecutive (for the array member), and gains.
struct Inputs {
  Blocks blocks{kMaxInputs * kBlock};
  std::vector<float> g = signal(kMaxInputs, 2);
  explicit Inputs(uint32_t seed, bool specials = false) {
    const std::vector<float> x = signal(kMaxInputs * kBlock, seed, specials);
    std::memcpy(blocks.data(), x.data(), x.size() * sizeof(float));
  }
  const float* in(uint32_t j) { return blocks.block(j); }
};

// The n-input members called with the first n inputs of `p`.
void mixn(bool strict, float* out, const float* g, uint32_t n, const float* const* p) {
  const auto f = strict ? ZYL_blk_LmixnL_strict : ZYL_blk_LmixnL;
  f(out, g, n, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]);  // extra arguments are not read
}
void mix_shl_n(bool strict, float* out, const float* g, uint32_t k, uint32_t n, const float* const* p) {
  const auto f = strict ? ZYL_blk_Lmix_shlUnL_strict : ZYL_blk_Lmix_shlUnL;
  f(out, g, k, n, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]);
}

// A member with a fixed or chosen input count, its shift and both variants.
struct Mix {
  std::string name;
  uint32_t inputs, k;
  std::function<void(bool strict, float* out, const float* g, const float* const* in)> call;
};

std::vector<Mix> mixes() {
  std::vector<Mix> m = {
      {"mix1", 1, 0, [](bool s, float* o, const float* g, const float* const* p) {
         (s ? ZYL_blk_LmixL_strict : zyl_blk_LmixL_flex)(o, g, p[0]);
       }},
      {"mix2", 2, 0, [](bool s, float* o, const float* g, const float* const* p) {
         (s ? ZYL_blk_LmixLL_strict : zyl_blk_LmixLL_flex)(o, g, p[0], p[1]);
       }},
      {"mix3", 3, 0, [](bool s, float* o, const float* g, const float* const* p) {
         (s ? ZYL_blk_LmixLLL_strict : zyl_blk_LmixLLL_flex)(o, g, p[0], p[1], p[2]);
       }},
      {"mix4", 4, 0, [](bool s, float* o, const float* g, const float* const* p) {
         (s ? ZYL_blk_LmixLLLL_strict : zyl_blk_LmixLLLL_flex)(o, g, p[0], p[1], p[2], p[3]);
       }},
      {"mix_shl1", 1, 5, [](bool s, float* o, const float* g, const float* const* p) {
         (s ? ZYL_blk_Lmix_shlUL_strict : zyl_blk_Lmix_shlUL_flex)(o, g, 5, p[0]);
       }},
      {"mix_shl2", 2, 5, [](bool s, float* o, const float* g, const float* const* p) {
         (s ? ZYL_blk_Lmix_shlULL_strict : zyl_blk_Lmix_shlULL_flex)(o, g, 5, p[0], p[1]);
       }},
      {"mix_shl3", 3, 5, [](bool s, float* o, const float* g, const float* const* p) {
         (s ? ZYL_blk_Lmix_shlULLL_strict : zyl_blk_Lmix_shlULLL_flex)(o, g, 5, p[0], p[1], p[2]);
       }},
      {"mix_shl4", 4, 5, [](bool s, float* o, const float* g, const float* const* p) {
         (s ? ZYL_blk_Lmix_shlULLLL_strict : zyl_blk_Lmix_shlULLLL_flex)(o, g, 5, p[0], p[1], p[2], p[3]);
       }},
  };
  for (uint32_t n = 1; n <= kMaxInputs; ++n) {
    m.push_back({"mixn " + std::to_string(n), n, 0,
                 [n](bool s, float* o, const float* g, const float* const* p) { mixn(s, o, g, n, p); }});
    m.push_back({"mix_shl_n " + std::to_string(n), n, 3,
                 [n](bool s, float* o, const float* g, const float* const* p) { mix_shl_n(s, o, g, 3, n, p); }});
    // the array member reads its blocks from p[0] on
    m.push_back({"mix_shl_array " + std::to_string(n), n, 3,
                 [n](bool s, float* o, const float* g, const float* const* p) {
                   (s ? ZYL_blk_Lmix_shlaL_strict : ZYL_blk_Lmix_shlaL)(o, g, n, p[0], 3);
                 }});
  }
  return m;
}

// Every mix equals the weighted sum in double times 2^k within float rounding.
TEST(BlockMixes, EqualTheDoublePrecisionWeightedSum) {
  Inputs x(11);
  const float* p[kMaxInputs];
  for (uint32_t j = 0; j < kMaxInputs; ++j) p[j] = x.in(j);
  for (const Mix& m : mixes()) {
    std::vector<double> expected(kBlock);
    for (int i = 0; i < kBlock; ++i) {
      for (uint32_t j = 0; j < m.inputs; ++j) expected[i] += double{x.g[j]} * double{p[j][i]};
      expected[i] = std::ldexp(expected[i], static_cast<int>(m.k));
    }
    for (bool strict : {false, true}) {
      Blocks out(kBlock);
      m.call(strict, out.data(), x.g.data(), p);
      EXPECT_TRUE(near(expected, out.data(), 1e-6 * std::ldexp(1.0, static_cast<int>(m.k)) * m.inputs)) << m.name;
      EXPECT_TRUE(out.intact()) << m.name;
    }
  }
}

// Scalar models of the stated grouping: first groups of 1, 2, 3, 4, 1, ...
// inputs, the fixed-arity sum in the first, later groups of four.
float fma(float a, float b, float c) { return std::fma(a, b, c); }

float model_mixn(uint32_t n, const float* g, const float* const* p, int i) {
  const uint32_t f = (n - 1) % 4 + 1;
  float out = g[0] * p[0][i];
  for (uint32_t j = 1; j < f; ++j) out = fma(g[j], p[j][i], out);
  for (uint32_t j = f; j < n; ++j) out = fma(g[j], p[j][i], out);  // a group of four adds into out input by input
  return out;
}
float model_mix_shl_array(uint32_t n, const float* g, const float* const* p, int i, float scale) {
  const uint32_t f = (n - 1) % 4 + 1;
  float out;
  if (f == 1) {
    out = p[0][i] * (g[0] * scale);
  } else {
    out = g[0] * p[0][i];
    for (uint32_t j = 1; j < f; ++j) out = fma(g[j], p[j][i], out);
    out *= scale;
  }
  for (uint32_t j = f; j < n; j += 4) {
    float t = g[j] * p[j][i];
    for (uint32_t q = 1; q < 4; ++q) t = fma(g[j + q], p[j + q][i], t);
    out = fma(t, scale, out);
  }
  return out;
}
float model_mix_shl_n(uint32_t n, const float* g, const float* const* p, int i, float scale) {
  float out = p[0][i] * (g[0] * scale);
  for (uint32_t j = 1; j < n; ++j) out = fma(p[j][i], g[j] * scale, out);
  return out;
}

// The n-input members equal their models bit for bit for n = 1..9, on data
// with NaN, infinities and signed zeros; the strict twins give the same bits.
TEST(BlockMixes, NInputMembersEqualScalarModelsOfTheirGrouping) {
  Inputs x(13, true);
  const float* p[kMaxInputs];
  for (uint32_t j = 0; j < kMaxInputs; ++j) p[j] = x.in(j);
  const float scale = 8.0f;  // k = 3
  for (uint32_t n = 1; n <= kMaxInputs; ++n) {
    float expected[3][kBlock];
    for (int i = 0; i < kBlock; ++i) {
      expected[0][i] = model_mixn(n, x.g.data(), p, i);
      expected[1][i] = model_mix_shl_n(n, x.g.data(), p, i, scale);
      expected[2][i] = model_mix_shl_array(n, x.g.data(), p, i, scale);
    }
    for (bool strict : {false, true}) {
      Blocks out(kBlock);
      mixn(strict, out.data(), x.g.data(), n, p);
      EXPECT_TRUE(same_bits(expected[0], out.data(), kBlock)) << "mixn " << n;
      mix_shl_n(strict, out.data(), x.g.data(), 3, n, p);
      EXPECT_TRUE(same_bits(expected[1], out.data(), kBlock)) << "mix_shl_n " << n;
      (strict ? ZYL_blk_Lmix_shlaL_strict : ZYL_blk_Lmix_shlaL)(out.data(), x.g.data(), n, p[0], 3);
      EXPECT_TRUE(same_bits(expected[2], out.data(), kBlock)) << "mix_shl_array " << n;
      EXPECT_TRUE(out.intact());
    }
  }
}

// Every pair gives the same bits, on specials, and out may be any input of a
// fixed-arity member or of the first group of an n-input one.
TEST(BlockMixes, StrictEqualsFlexibleAndOutMayBeAFirstGroupInput) {
  Inputs x(17, true);
  const float* p[kMaxInputs];
  for (uint32_t j = 0; j < kMaxInputs; ++j) p[j] = x.in(j);
  for (const Mix& m : mixes()) {
    Blocks flex(kBlock), strict(kBlock);
    m.call(false, flex.data(), x.g.data(), p);
    m.call(true, strict.data(), x.g.data(), p);
    ASSERT_TRUE(same_bits(flex.data(), strict.data(), kBlock)) << m.name;
    const uint32_t first_group = m.name.rfind("mix_shl_n", 0) == 0 ? 1 : (m.inputs - 1) % 4 + 1;
    for (uint32_t target = 0; target < first_group; ++target) {
      Inputs alias(17, true);
      const float* q[kMaxInputs];
      for (uint32_t j = 0; j < kMaxInputs; ++j) q[j] = alias.in(j);
      m.call(false, alias.blocks.block(target), alias.g.data(), q);
      ASSERT_TRUE(same_bits(flex.data(), alias.blocks.block(target), kBlock)) << m.name << " out = input " << target;
    }
  }
}

// ZYL_blk_LmixnL gives the same bits whatever the alignment of out and of
// its inputs.
TEST(BlockMixes, MixnGivesTheSameBitsAlignedAndUnaligned) {
  Inputs x(19);
  Blocks shifted(kMaxInputs * kBlock + 1);
  std::memcpy(shifted.data() + 1, x.blocks.data(), kMaxInputs * kBlock * sizeof(float));
  const float* aligned[kMaxInputs];
  const float* unaligned[kMaxInputs];
  for (uint32_t j = 0; j < kMaxInputs; ++j) {
    aligned[j] = x.in(j);
    unaligned[j] = shifted.data() + 1 + kBlock * j;
  }
  for (uint32_t n = 1; n <= kMaxInputs; ++n) {
    Blocks a(kBlock), b(kBlock + 1);
    ZYL_blk_LmixnL(a.data(), x.g.data(), n, aligned[0], aligned[1], aligned[2], aligned[3], aligned[4], aligned[5],
                   aligned[6], aligned[7], aligned[8]);
    mixn(false, b.data() + 1, x.g.data(), n, unaligned);
    EXPECT_TRUE(same_bits(a.data(), b.data() + 1, kBlock)) << n;
    mixn(false, b.data(), x.g.data(), n, unaligned);  // aligned out, unaligned inputs
    EXPECT_TRUE(same_bits(a.data(), b.data(), kBlock)) << n;
  }
}

TEST(BlockMixes, NamedCases) {
  Inputs x(23);
  const float* p[kMaxInputs];
  for (uint32_t j = 0; j < kMaxInputs; ++j) p[j] = x.in(j);
  const float* g = x.g.data();
  float a[kBlock], b[kBlock];
  // mixn with n = 1 and n = 4 is the fixed-arity mix
  mixn(false, a, g, 1, p);
  zyl_blk_LmixL_flex(b, g, p[0]);
  EXPECT_TRUE(same_bits(b, a, kBlock));
  mixn(false, a, g, 4, p);
  zyl_blk_LmixLLLL_flex(b, g, p[0], p[1], p[2], p[3]);
  EXPECT_TRUE(same_bits(b, a, kBlock));
  // the shifted n-input mix with k = 0 and n = 2 is the two-input mix
  mix_shl_n(false, a, g, 0, 2, p);
  zyl_blk_LmixLL_flex(b, g, p[0], p[1]);
  EXPECT_TRUE(same_bits(b, a, kBlock));
  // the shifted two-input mix with k = 1 is exactly twice the plain one
  zyl_blk_Lmix_shlULL_flex(a, g, 1, p[0], p[1]);
  for (int i = 0; i < kBlock; ++i) EXPECT_EQ(a[i], 2.0f * b[i]) << i;
  // the array member with n = 5: input 0 scaled by g[0] 2^k, then the group of 1..4
  ZYL_blk_Lmix_shlaL(a, g, 5, p[0], 2);
  for (int i = 0; i < kBlock; ++i) {
    float t = g[1] * p[1][i];
    for (int q = 2; q <= 4; ++q) t = fma(g[q], p[q][i], t);
    EXPECT_EQ(a[i], fma(t, 4.0f, p[0][i] * (g[0] * 4.0f))) << i;
  }
}

// With n = 0 the n-input mixes read no input and write 32 zeros.
TEST(BlockMixes, NoInputsGiveZeros) {
  const float g[1] = {1.0f};
  for (int member = 0; member < 6; ++member) {
    Blocks out(kBlock);
    switch (member) {
      case 0: ZYL_blk_LmixnL(out.data(), g, 0); break;
      case 1: ZYL_blk_LmixnL_strict(out.data(), g, 0); break;
      case 2: ZYL_blk_Lmix_shlUnL(out.data(), g, 4, 0); break;
      case 3: ZYL_blk_Lmix_shlUnL_strict(out.data(), g, 4, 0); break;
      case 4: ZYL_blk_Lmix_shlaL(out.data(), g, 0, nullptr, 4); break;
      default: ZYL_blk_Lmix_shlaL_strict(out.data(), g, 0, nullptr, 4); break;
    }
    for (int i = 0; i < kBlock; ++i) ASSERT_EQ(bits(out.data()[i]), 0u) << member << " " << i;
    EXPECT_TRUE(out.intact()) << member;
  }
}

}  // namespace
