// The single-block operations against a per-element reference: NaN and signed
// zero rules of the maximum, exact power-of-two scaling, aliasing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "vek/zyl_dsp.h"

namespace {

// Builds a table of named calls, each paired with a scalar function that predicts one output
// element, and runs them over a block of 32 floats mixing ordinary, subnormal, infinite, NaN and
// signed-zero inputs. members() adapts differing signatures to one (out, in) shape, so a single
// loop can test out-of-place and in-place functions alike. Results are compared by same(), which
// looks at bits, because == would accept -0 for +0 and reject NaN against NaN. Separate tests
// cover outputs that partly overlap the input and a few cases with literal expected values.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// 32-byte aligned room for a block, with a spare block behind it for the
// overlapping calls.
struct alignas(32) Blocks {
  // A block is 32 floats, or 128 bytes, so v holds two. Starting at v + 8 keeps the 32-byte
  // alignment, since eight floats are 32 bytes.
  float v[64];
};

// One block holding every kind of value the rules distinguish.
std::vector<float> special_block() {
  const float kinds[] = {0.25f, kNan, -0.0f, 0.0f, -1.0f, 1e30f, -1e-40f, kInf, -kInf, -0.5f, 3.0f, -2.5e-3f};
  std::vector<float> x(32);
  // Twelve kinds over 32 elements: the first eight occur three times and the rest twice. NaN lands
  // at 1, 13 and 25, so it is met at more than one position within a group of eight.
  for (size_t i = 0; i < 32; ++i) x[i] = kinds[i % (sizeof kinds / sizeof kinds[0])];
  return x;
}

// Same value: bit-identical, or both NaN.
bool same(float a, float b) {
  // NaN is settled before the bits are read, because two correct computations may yield NaNs with
  // different signs or payloads.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  uint32_t x, y;
  std::memcpy(&x, &a, 4);
  std::memcpy(&y, &b, 4);
  return x == y;
}

float max_num(float x, float f) {  // IEEE maxNum, -0 below +0
  if (std::isnan(x)) return f;
  if (std::isnan(f)) return x;
  // Equal operands can differ in bits only as zeros of opposite sign. x = -0 with f = +0 returns
  // f, and x = +0 with f = -0 returns x, so +0 wins either way.
  if (x == f) return std::signbit(x) ? f : x;
  return x > f ? x : f;
}
// NaN has to be tested before max_num, which would drop a single NaN and return the other operand.
float max_propagating(float x, float f) { return (std::isnan(x) || std::isnan(f)) ? kNan : max_num(x, f); }

// A member called as out-of-place (out, in) with one scalar configuration.
struct Member {
  std::string name;
  std::function<void(float* out, const float* in)> call;
  std::function<float(float)> reference;
};

// The closures capture by value because they run after the loop variables and locals here are
// gone.
std::vector<Member> members() {
  std::vector<Member> m;
  for (float floor : {-0.5f, kNan, 0.0f, -0.0f, kInf}) {
    const std::string f = " floor " + std::to_string(floor);
    m.push_back({"zyl_BLmaxBLL_flex" + f, [=](float* o, const float* i) { zyl_BLmaxBLL_flex(o, i, floor); },
                 [=](float x) { return max_num(x, floor); }});
    m.push_back({"ZYL_BLmaxBLL_strict" + f, [=](float* o, const float* i) { ZYL_BLmaxBLL_strict(o, i, floor); },
                 [=](float x) { return max_propagating(x, floor); }});
    // In-place functions receive their input through a 128-byte copy into the output. It must be
    // memmove, since the test also calls with o == i, where memcpy is undefined.
    m.push_back({"zyl_BLmaxBLL_inplace_flex" + f,
                 [=](float* o, const float* i) { std::memmove(o, i, 128); zyl_BLmaxBLL_inplace_flex(o, floor); },
                 [=](float x) { return max_num(x, floor); }});
    m.push_back({"ZYL_BLmaxBLL_inplace_strict" + f,
                 [=](float* o, const float* i) { std::memmove(o, i, 128); ZYL_BLmaxBLL_inplace_strict(o, floor); },
                 [=](float x) { return max_propagating(x, floor); }});
  }
  struct Scale { float s; int32_t e; };
  // The combined factors are 128, 0.5, 0.375, -1.5 * 2^127 and 10.0234375. With the fourth, the
  // input 1e30 overflows to -infinity in the reference as well, so overflow is compared too.
  for (Scale sc : {Scale{0.5f, 8}, Scale{0.5f, 0}, Scale{3.0f, -3}, Scale{-1.5f, 127}, Scale{0.039154052734375f, 8}}) {
    const float s = sc.s;
    // A negative exponent travels as its two's complement bits: -3 is passed as 4294967293.
    const uint32_t e = static_cast<uint32_t>(sc.e);
    const float factor = std::ldexp(s, sc.e);  // exact: every case stays in the normal range
    const std::string t = " s " + std::to_string(s) + " e " + std::to_string(sc.e);
    // The reference multiplies once by the combined factor and so rounds once; a result rounded
    // twice on its way could differ in the last bit.
    auto ref = [=](float x) { return x * factor; };
    m.push_back({"zyl_BLmpy_scaleBLSU_flex" + t,
                 [=](float* o, const float* i) { zyl_BLmpy_scaleBLSU_flex(o, i, s, e); }, ref});
    m.push_back({"ZYL_BLmpy_scaleBLSU_strict" + t,
                 [=](float* o, const float* i) { ZYL_BLmpy_scaleBLSU_strict(o, i, s, e); }, ref});
    m.push_back({"zyl_BLmpy_scale_xBLSU_flex" + t,
                 [=](float* o, const float* i) { zyl_BLmpy_scale_xBLSU_flex(o, i, s, e); }, ref});
    m.push_back({"ZYL_BLmpy_scale_xBLSU_strict" + t,
                 [=](float* o, const float* i) { ZYL_BLmpy_scale_xBLSU_strict(o, i, s, e); }, ref});
    m.push_back({"zyl_BLmpy_scaleBLSU_inplace_flex" + t,
                 [=](float* o, const float* i) { std::memmove(o, i, 128); zyl_BLmpy_scaleBLSU_inplace_flex(o, s, e); },
                 ref});
    m.push_back({"ZYL_BLmpy_scaleBLSU_inplace_strict" + t,
                 [=](float* o, const float* i) {
                   std::memmove(o, i, 128);
                   ZYL_BLmpy_scaleBLSU_inplace_strict(o, s, e);
                 },
                 ref});
  }
  // A factor of 0 turns the infinities into NaN and negative inputs into -0, so both rules are
  // visible in the output.
  for (float s : {-0.75f, 0.0f}) {
    const std::string t = " s " + std::to_string(s);
    m.push_back({"zyl_BLmpyBLS_inplace_flex" + t,
                 [=](float* o, const float* i) { std::memmove(o, i, 128); zyl_BLmpyBLS_inplace_flex(o, s); },
                 [=](float x) { return x * s; }});
    m.push_back({"ZYL_BLmpyBLS_inplace_strict" + t,
                 [=](float* o, const float* i) { std::memmove(o, i, 128); ZYL_BLmpyBLS_inplace_strict(o, s); },
                 [=](float x) { return x * s; }});
  }
  // Adding -0 leaves x as it is, even x = -0, whereas adding +0 would turn -0 into +0.
  for (float c : {1.0f, -0.0f}) {
    const std::string t = " c " + std::to_string(c);
    m.push_back({"zyl_BLsaddBLL_flex" + t, [=](float* o, const float* i) { zyl_BLsaddBLL_flex(o, i, c); },
                 [=](float x) { return c + x; }});
    m.push_back({"ZYL_BLsaddBLL_strict" + t, [=](float* o, const float* i) { ZYL_BLsaddBLL_strict(o, i, c); },
                 [=](float x) { return c + x; }});
  }
  return m;
}

// Every member, on distinct blocks and with out == in, matches its reference
// element by element, NaN and the sign of zero included.
TEST(SingleBlock, EveryMemberFollowsItsElementRule) {
  const std::vector<float> in = special_block();
  for (const Member& m : members()) {
    Blocks src, dst;
    std::memcpy(src.v, in.data(), 128);
    // The zeros behind element 31 make a write past the block show up.
    std::memset(dst.v, 0, sizeof dst.v);
    m.call(dst.v, src.v);
    for (int i = 0; i < 32; ++i)
      ASSERT_TRUE(same(dst.v[i], m.reference(in[i]))) << m.name << " element " << i << " of " << in[i];
    for (int i = 32; i < 64; ++i) ASSERT_EQ(dst.v[i], 0.0f) << m.name << " wrote past the block";
    // dst has already passed against the reference, so it serves as the expected result for the
    // call with out == in.
    m.call(src.v, src.v);
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(same(src.v[i], dst.v[i])) << m.name << " in place, element " << i;
  }
}

// An output that overlaps the input at an offset sees the input as it was
// before the call. Only the flexible members promise any alignment.
TEST(SingleBlock, OverlappingOutputReadsTheInputFirst) {
  const std::vector<float> in = special_block();
  struct Call { const char* name; std::function<void(float*, const float*)> f; };
  const Call calls[] = {
      {"max", [](float* o, const float* i) { zyl_BLmaxBLL_flex(o, i, -0.5f); }},
      {"scale", [](float* o, const float* i) { zyl_BLmpy_scaleBLSU_flex(o, i, 0.5f, 8); }},
      {"scale_x", [](float* o, const float* i) { zyl_BLmpy_scale_xBLSU_flex(o, i, 0.5f, 8); }},
      {"sadd", [](float* o, const float* i) { zyl_BLsaddBLL_flex(o, i, 1.0f); }},
  };
  for (const Call& c : calls) {
    // The output starts at index 9, 13 or 5 and ends below 45, inside the 64 floats. Both
    // directions matter: with shift 1 a plain forward loop would read its own result for element 0
    // as input element 1, and with shift -3 a backward loop would fail likewise.
    for (int shift : {1, 5, -3}) {
      Blocks expected, work;
      std::memcpy(work.v + 8, in.data(), 128);
      // The expected values must be computed first, because the next call overwrites part of the
      // input.
      c.f(expected.v, work.v + 8);
      c.f(work.v + 8 + shift, work.v + 8);
      for (int i = 0; i < 32; ++i)
        ASSERT_TRUE(same(work.v[8 + shift + i], expected.v[i])) << c.name << " shift " << shift << " element " << i;
    }
  }
}

TEST(SingleBlock, NamedCases) {
  Blocks a, b;
  for (float& x : a.v) x = 0.25f;
  // One NaN among equal values shows both that its own element follows the variant's rule and that
  // element 0 is not affected by it.
  a.v[3] = kNan;
  zyl_BLmaxBLL_flex(b.v, a.v, -0.5f);
  EXPECT_EQ(b.v[3], -0.5f);
  EXPECT_EQ(b.v[0], 0.25f);
  ZYL_BLmaxBLL_strict(b.v, a.v, -0.5f);
  EXPECT_TRUE(std::isnan(b.v[3]));
  EXPECT_EQ(b.v[0], 0.25f);

  for (float& x : a.v) x = -1.0f;
  zyl_BLsaddBLL_flex(b.v, a.v, 1.0f);
  for (int i = 0; i < 32; ++i) EXPECT_FALSE(std::signbit(b.v[i])) << i;  // +0, not -0

  // The inputs are the integers -7 to 24, so products with 0.5 * 2^8 = 128 and with 0.5 are exact
  // and can be compared by ==.
  for (int i = 0; i < 32; ++i) a.v[i] = static_cast<float>(i) - 7.0f;
  zyl_BLmpy_scaleBLSU_flex(b.v, a.v, 0.5f, 8);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(b.v[i], a.v[i] * 128.0f);
  zyl_BLmpy_scaleBLSU_flex(b.v, a.v, 0.5f, 0);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(b.v[i], a.v[i] * 0.5f);
}

}  // namespace
