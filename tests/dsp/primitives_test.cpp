// Edge cases of the shared primitives, for both variants.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "largest_magnitude.h"
#include "test_buffers.h"
#include "vek/zyl_dsp.h"

namespace {

// 32-byte aligned storage for strict calls, with guard words around it.
struct Aligned {
  // The middle 80 floats hold 40 complex values, the largest count used in VectorOps. Nothing is
  // initialised here, so a test that wants guards must write them itself.
  alignas(32) float v[8 + 80 + 8];
  float* at() { return v + 8; }  // 8 floats = 32 bytes in, still aligned
};

// Comparing bits tells -0.0f from 0.0f and lets a NaN match itself, neither of which float
// equality does.
uint32_t bits_of(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

TEST(ShiftLeft, ClampsTheExponentAndLeavesBitsAloneAtZero) {
  const float nan_payload = [] { uint32_t b = 0x7fc12345; float f; std::memcpy(&f, &b, 4); return f; }();
  for (int strict = 0; strict < 2; ++strict) {
    Aligned a;
    float* x = a.at();
    const float in[4] = {1.0f, -3.0f, nan_payload, 0.0f};
    auto shift = [&](int32_t k) {
      // The call works in place, so each shift starts again from the same input.
      std::memcpy(x, in, sizeof in);
      if (strict) ZYL_vec_LshlLIU_inplace_strict(x, k, 4); else zyl_vec_LshlLIU_inplace_flex(x, k, 4);
    };
    // The exponent is expected to stop at 60 either way, so 100 gives 2^60 and -100 gives 2^-60.
    shift(100);
    EXPECT_EQ(x[0], std::ldexp(1.0f, 60)) << "strict=" << strict;
    EXPECT_EQ(x[1], std::ldexp(-3.0f, 60));
    shift(-100);
    EXPECT_EQ(x[0], std::ldexp(1.0f, -60));
    shift(0);
    // A zero shift must keep even the NaN payload, hence the comparison of bits.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(bits_of(x[i]), bits_of(in[i])) << i;
    shift(3);
    EXPECT_EQ(x[1], -24.0f);
  }
}

TEST(Headroom, CountsDoublingsBelowOne) {
  struct Case { std::vector<float> x; uint32_t expected; };
  // The expected value is how often the largest magnitude can double and still stay below one,
  // capped at 60. 0.3 becomes 0.6 and then 1.2, so the answer is 1; -0.5 would reach magnitude 1.0
  // at once, so it is 0. For {0.2, -0.1, 0.05, 0} the 0.2 decides: 0.4, 0.8, 1.6 gives 2. Zeros
  // and the tiny values hit the cap, and infinity leaves no room.
  const Case cases[] = {
      {{0.0f, -0.0f, 0.0f, 0.0f}, 60}, {{0.75f}, 0}, {{0.3f}, 1}, {{-0.5f}, 0},
      {{2.0f}, 0}, {{1e-30f}, 60}, {{0.2f, -0.1f, 0.05f, 0.0f}, 2},
      {{std::numeric_limits<float>::infinity()}, 0}, {{1e-40f}, 60},
  };
  for (const Case& c : cases) {
    Aligned a;
    std::memcpy(a.at(), c.x.data(), c.x.size() * 4);
    const uint32_t n = static_cast<uint32_t>(c.x.size());
    EXPECT_EQ(zyl_vec_UnormLU_flex(a.at(), n), c.expected) << "x[0]=" << c.x[0];
    // The same rule on an unaligned copy takes the flexible pass.
    std::vector<float> u(n + 1);
    // The extra element shifts the data by one float, and the strict entry point is called here
    // even with a count of 1.
    std::memcpy(u.data() + 1, c.x.data(), n * 4);
    EXPECT_EQ(ZYL_vec_UnormLU_strict(u.data() + 1, n), c.expected);
  }
}

TEST(LargestMagnitude, VariantsDifferOnlyInNaNHandling) {
  Aligned a;
  const float x1[4] = {-5.0f, 1.0f, 2.0f, 3.0f};
  std::memcpy(a.at(), x1, sizeof x1);
  EXPECT_EQ(zyl_vec_Labs_maxLU_flex(a.at(), 4), 5.0f);
  EXPECT_EQ(ZYL_vec_Labs_maxLU_strict(a.at(), 4), 5.0f);
  const float x2[4] = {std::nanf(""), -3.0f, 2.0f, 1.0f};
  std::memcpy(a.at(), x2, sizeof x2);
  // The flexible variant skips the NaN and finds 3 from -3.0f, while the strict one returns NaN
  // for the same data.
  EXPECT_EQ(zyl_vec_Labs_maxLU_flex(a.at(), 4), 3.0f);
  EXPECT_TRUE(std::isnan(ZYL_vec_Labs_maxLU_strict(a.at(), 4)));
  // NaN in a later group reaches both the maximum and the minimum.
  const float x3[8] = {1, 2, 3, 4, 5, std::nanf(""), -9, 0};
  std::memcpy(a.at(), x3, sizeof x3);
  EXPECT_EQ(zyl_vec_Labs_maxLU_flex(a.at(), 8), 9.0f);
  EXPECT_TRUE(std::isnan(ZYL_vec_Labs_maxLU_strict(a.at(), 8)));
  // The buffer still holds the -9 from x3, so a result of 1 shows that a count of one looks at the
  // first element alone.
  EXPECT_EQ(zyl_vec_Labs_maxLU_flex(a.at(), 1), 1.0f);
  // Random data: both agree with a plain reference, odd counts for the flexible one.
  const auto r = vek::test::random_floats(64, 7);
  std::memcpy(a.at(), r.data(), 64 * 4);
  for (uint32_t n = 1; n <= 64; ++n) {
    float ref = 0;
    for (uint32_t i = 0; i < n; ++i) ref = std::fmax(ref, std::fabs(r[i]));
    EXPECT_EQ(zyl_vec_Labs_maxLU_flex(a.at(), n), ref) << n;
    // The strict variant is called only with counts that are multiples of four.
    if (n % 4 == 0) {
      EXPECT_EQ(ZYL_vec_Labs_maxLU_strict(a.at(), n), ref) << n;
    }
  }
}

// The vector passes against the scalar ones they replace, bit for bit: random
// vectors, all-zero vectors of mixed signs, and NaN (several payloads and both
// signs) or infinity at every position, for every count and both variants.
TEST(LargestMagnitude, VectorPassesEqualTheScalarPassesBitForBit) {
  auto from_bits = [](uint32_t b) { float f; std::memcpy(&f, &b, 4); return f; };
  // The NaNs differ in sign and payload, so a pass that returns a different NaN from the scalar
  // one is noticed. 1e-40f is subnormal: flushing it to zero in one pass alone would show up,
  // above all in the vectors of zeros.
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                            from_bits(0x7fc12345u), from_bits(0xffc00001u),
                            std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            0.0f, -0.0f, 1e-40f, -1e-40f};
  constexpr uint32_t kMax = 72;
  alignas(32) float x[kMax];
  uint32_t seed = 11;
  auto check = [&](uint32_t n, const char* what, uint32_t at) {
    // Results are compared as bits because two NaNs are unequal as floats, and a wrong zero sign
    // would pass unnoticed.
    EXPECT_EQ(bits_of(zyl_vec_Labs_maxLU_flex(x, n)), bits_of(vek::dsp::abs_max_flex_scalar(x, n)))
        << what << " n=" << n << " at=" << at;
    if (n % 4 == 0) {
      EXPECT_EQ(bits_of(ZYL_vec_Labs_maxLU_strict(x, n)), bits_of(vek::dsp::abs_max_strict_scalar(x, n)))
          << what << " n=" << n << " at=" << at;
    }
  };
  for (uint32_t n = 1; n <= kMax; ++n) {
    // The seed advances with the count, so each length gets its own data, repeatable between runs.
    const auto r = vek::test::random_floats(n, ++seed);
    std::memcpy(x, r.data(), n * 4);
    check(n, "random", 0);
    // 7 * i leaves the same remainder as i modulo 3, so every third element is negative zero and
    // the pattern shifts with n. For n = 4 only element 2 is negative.
    for (uint32_t i = 0; i < n; ++i) x[i] = (i * 7 + n) % 3 == 0 ? -0.0f : 0.0f;
    check(n, "zeros", 0);
    for (const float special : specials) {
      for (uint32_t at = 0; at < n; ++at) {
        // Restoring the random data first removes the special value left by the previous position,
        // so exactly one is present.
        std::memcpy(x, r.data(), n * 4);
        x[at] = special;
        check(n, "special in random", at);
        for (uint32_t i = 0; i < n; ++i) x[i] = i % 2 ? -0.0f : 0.0f;
        x[at] = special;
        check(n, "special in zeros", at);
      }
      // Elements 0, 3, 6 and so on are a negative quiet NaN and the rest are the special value, so
      // several different NaNs can compete in one vector. With n = 1 only that NaN remains.
      for (uint32_t i = 0; i < n; ++i) x[i] = i % 3 ? special : -std::numeric_limits<float>::quiet_NaN();
      check(n, "all special", 0);
    }
  }
}

TEST(PowerOfOneHalf, UsesFifteenBits) {
  EXPECT_EQ(ZYL_Lpow05I16(0), 1.0f);
  // The low 15 bits are read as the fraction x / 32768 and the result is 0.5 to that power: 16384
  // is one half, giving the square root of 0.5.
  EXPECT_FLOAT_EQ(ZYL_Lpow05I16(16384), 0.70710677f);
  EXPECT_NEAR(ZYL_Lpow05I16(32767), 0.50001055f, 2e-7f);
  // 32768 has its low 15 bits clear, so it must act like 0, not give 0.5. The next line sets the
  // upper half of the word and expects no effect.
  EXPECT_EQ(ZYL_Lpow05I16(32768), 1.0f);
  EXPECT_EQ(ZYL_Lpow05I16(0xFFFF0000u | 16384u), ZYL_Lpow05I16(16384));
  // The step is odd, so the samples vary in the low bits as well as the high ones.
  for (uint32_t x = 0; x < 32768; x += 97) {
    EXPECT_NEAR(ZYL_Lpow05I16(x), std::pow(0.5, x / 32768.0), 4e-7) << x;
  }
}

TEST(ZeroCount, TouchesNoMemory) {
  vek::test::GuardedFloats g(0);
  zyl_vec_LsetLU_flex(g.data(), 1.0f, 0);
  zyl_CLzeroCLU_flex(reinterpret_cast<zyl_cplx*>(g.data()), 0);
  // The source is null, so reading even one element before testing the count would fault.
  zyl_CLcopyCLU_flex(reinterpret_cast<zyl_cplx*>(g.data()), nullptr, 0);
  ZYL_CLzeroCLU_strict(reinterpret_cast<zyl_cplx*>(g.data()), 0);
  zyl_vec_LmpyLSU_flex(g.data(), g.data(), 2.0f, 0);
  EXPECT_TRUE(g.intact());
}

TEST(VectorOps, WriteExactlyTheirCountForEveryVariant) {
  const auto src = vek::test::random_floats(2 * 40, 3);
  for (uint32_t n : {1u, 3u, 4u, 7u, 16u, 37u, 40u}) {
    // Counts 4, 16 and 40 run both variants; 1, 3, 7 and 37 run only the flexible one.
    const bool strict = n % 4 == 0;
    for (int v = 0; v < (strict ? 2 : 1); ++v) {
      Aligned a, b;
      std::memcpy(a.at(), src.data(), 2 * n * 4);
      const float guard = 1234.5f;
      // The rear guard starts right after the 2 * n floats in use, not at the end of the storage,
      // so even a one-float overrun hits it.
      for (int i = 0; i < 8; ++i) { b.v[i] = guard; b.at()[2 * n + static_cast<uint32_t>(i)] = guard; }
      zyl_cplx* dst = reinterpret_cast<zyl_cplx*>(b.at());
      const zyl_cplx* s = reinterpret_cast<const zyl_cplx*>(a.at());
      (v ? ZYL_CLmpyCLSU_strict : zyl_CLmpyCLSU_flex)(dst, s, 0.5f, n);
      for (uint32_t i = 0; i < 2 * n; ++i) EXPECT_EQ(b.at()[i], src[i] * 0.5f);
      (v ? ZYL_CLcopyCLU_strict : zyl_CLcopyCLU_flex)(dst, s, n);
      EXPECT_TRUE(vek::test::bit_equal(b.at(), src.data(), 2 * n));
      (v ? ZYL_CLzeroCLU_strict : zyl_CLzeroCLU_flex)(dst, n);
      for (uint32_t i = 0; i < 2 * n; ++i) EXPECT_EQ(bits_of(b.at()[i]), 0u);
      (v ? ZYL_vec_LsetLU_strict : zyl_vec_LsetLU_flex)(b.at(), -2.0f, n);
      for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(b.at()[i], -2.0f);
      // This call counts floats, not complex pairs, so element n must still be the zero left by
      // the complex clear above. The order of these calls therefore matters.
      EXPECT_EQ(b.at()[n], 0.0f);
      (v ? ZYL_vec_LmpyLSU_strict : zyl_vec_LmpyLSU_flex)(b.at(), a.at(), 3.0f, n);
      for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(b.at()[i], src[i] * 3.0f);
      (v ? ZYL_vec_LmpyLSU_inplace_strict : zyl_vec_LmpyLSU_inplace_flex)(b.at(), 0.25f, n);
      // The in-place call scales what the previous call left in b, so the expected value repeats
      // both multiplications.
      for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(b.at()[i], (src[i] * 3.0f) * 0.25f);
      for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(b.v[i], guard);
        EXPECT_EQ(b.at()[2 * n + static_cast<uint32_t>(i)], guard);
      }
    }
  }
}

TEST(Timing, StubsComputeModulo64Bits) {
  // Subtraction and addition wrap: 0 - 1 gives the largest value, and the largest value plus 2
  // gives 1.
  EXPECT_EQ(ZYL_time_sub(0, 1), UINT64_MAX);
  EXPECT_EQ(ZYL_time_add(UINT64_MAX, 2), 1u);
  EXPECT_EQ(ZYL_time_div(10, 4), 2u);
  // A zero divisor is expected to yield the largest value rather than trap.
  EXPECT_EQ(ZYL_time_div(5, 0), UINT64_MAX);
  EXPECT_EQ(ZYL_time_div(UINT64_MAX, 1), UINT64_MAX);
  EXPECT_EQ(ZYL_time_lt(1, 2), 1);
  EXPECT_EQ(ZYL_time_lt(2, 2), 0);
  // Starts nonzero so that the reset has something to clear.
  uint64_t t = 99;
  ZYL_time_reset(&t);
  EXPECT_EQ(t, 0u);
  ZYL_time_init();
  ZYL_time_end();
  EXPECT_EQ(ZYL_dsplib_init(), 0);
}

}  // namespace
