// Block mixes: weighted sums of one or more blocks, optionally times 2^k.
//
// Inputs are accumulated with fused multiply-adds in input order:
// fma(g3, d, fma(g2, c, fma(g1, b, g0 a))). The fixed-arity members load every
// input before they store, so out may be any of their inputs; the n-input
// members write their first group into out before they read the later groups.
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "block_step.h"
#include "exp2_field.h"
#include "vek/simd.h"
#include "vek/zyl_blk.h"

namespace {

namespace simd = vek::simd;
using vek::dsp::BlockGroups;
using vek::dsp::block_step;
using vek::dsp::exp2_field;
using vek::dsp::kBlock;
using vek::dsp::kGroups;
using vek::dsp::kLanes;
using simd::f32x4;

constexpr uint32_t kGroupInputs = 4;

// acc + g[0] x0 + g[1] x1 + ..., added one input at a time.
template <class... X>
f32x4 accumulate(f32x4 acc, const f32x4* g, X... x) {
  ((acc = simd::fmadd(*g++, x, acc)), ...);
  return acc;
}
// g[0] x0 + g[1] x1 + ...: the first product rounded, the others fused.
template <class... X>
f32x4 weighted(const f32x4* g, f32x4 x0, X... x) {
  return accumulate(simd::mul(g[0], x0), g + 1, x...);
}

// out = (g[0] in0 + g[1] in1 + ...) * scale; one input takes the scale into its
// gain: out = in0 * (g[0] scale).
template <class... In>
void fixed_mix(float* out, const float* g, float scale, const In*... in) {
  constexpr std::size_t n = sizeof...(In);
  f32x4 gain[n];
  for (std::size_t j = 0; j < n; ++j) gain[j] = simd::splat(g[j]);
  if constexpr (n == 1) {
    const f32x4 s = simd::splat(g[0] * scale);
    block_step(out, [s](f32x4 a) { return simd::mul(a, s); }, in...);
  } else {
    const f32x4 s = simd::splat(scale);
    block_step(out, [&gain, s](auto... x) { return simd::mul(weighted(gain, x...), s); }, in...);
  }
}

// The fixed-arity mix of the first f (1 to 4) of the inputs.
void mix_first_group(float* out, const float* g, float scale, const float* const* in, uint32_t f) {
  switch (f) {
    case 1: fixed_mix(out, g, scale, in[0]); break;
    case 2: fixed_mix(out, g, scale, in[0], in[1]); break;
    case 3: fixed_mix(out, g, scale, in[0], in[1], in[2]); break;
    default: fixed_mix(out, g, scale, in[0], in[1], in[2], in[3]); break;
  }
}

// The inputs of the first group: 1 to 4, so that the rest are whole groups of four.
uint32_t first_group_size(uint32_t n) { return ((n - 1) & 3u) + 1; }

// One later group of four into out: out = fma(gd, s, fma(gc, r, fma(gb, q,
// fma(ga, p, out)))) (Sum = false), or out = fma(t, scale, out) with t the
// group's own weighted sum (Sum = true).
template <bool Sum>
void add_group(float* out, const float* g, float scale, const float* const* in) {
  const f32x4 gain[kGroupInputs] = {simd::splat(g[0]), simd::splat(g[1]), simd::splat(g[2]), simd::splat(g[3])};
  const f32x4 s = simd::splat(scale);
  for (int q = 0; q < kGroups; ++q) {
    const int i = kLanes * q;
    const f32x4 p = simd::load(in[0] + i), r = simd::load(in[1] + i), t = simd::load(in[2] + i),
                u = simd::load(in[3] + i);
    const f32x4 o = simd::load(out + i);
    simd::store(out + i, Sum ? simd::fmadd(weighted(gain, p, r, t, u), s, o) : accumulate(o, gain, p, r, t, u));
  }
}

void zero_block(float* out) { std::memset(out, 0, sizeof(float) * kBlock); }

bool aligned(const float* p) { return (reinterpret_cast<uintptr_t>(p) & 31u) == 0; }

// The grouped mix of n pointers from the argument list: the first group through
// the fixed-arity mix (the strict symbol when every block is aligned, which
// gives the same bits), then groups of four added into out.
void mix_n(float* out, const float* g, uint32_t n, va_list args) {
  if (n == 0) return zero_block(out);
  const uint32_t f = first_group_size(n);
  const float* in[kGroupInputs];
  bool all_aligned = aligned(out);
  for (uint32_t j = 0; j < f; ++j) {
    in[j] = va_arg(args, const float*);
    all_aligned = all_aligned && aligned(in[j]);
  }
  switch (f) {
    case 1: (all_aligned ? ZYL_blk_LmixL_strict : zyl_blk_LmixL_flex)(out, g, in[0]); break;
    case 2: (all_aligned ? ZYL_blk_LmixLL_strict : zyl_blk_LmixLL_flex)(out, g, in[0], in[1]); break;
    case 3: (all_aligned ? ZYL_blk_LmixLLL_strict : zyl_blk_LmixLLL_flex)(out, g, in[0], in[1], in[2]); break;
    default:
      (all_aligned ? ZYL_blk_LmixLLLL_strict : zyl_blk_LmixLLLL_flex)(out, g, in[0], in[1], in[2], in[3]);
      break;
  }
  for (uint32_t j = f; j < n; j += kGroupInputs) {
    for (uint32_t q = 0; q < kGroupInputs; ++q) in[q] = va_arg(args, const float*);
    add_group<false>(out, g + j, 1.0f, in);
  }
}

// n pointers from the argument list, each gain times 2^k, the whole block in
// registers from the second input on.
void mix_shl_n(float* out, const float* g, uint32_t k, uint32_t n, va_list args) {
  if (n == 0) return zero_block(out);
  const float scale = exp2_field(k);
  BlockGroups acc;
  vek::dsp::load_block(va_arg(args, const float*), acc);
  const f32x4 g0 = simd::splat(g[0] * scale);
  for (f32x4& v : acc) v = simd::mul(v, g0);
  for (uint32_t j = 1; j < n; ++j) {
    const float* in = va_arg(args, const float*);
    const f32x4 gj = simd::splat(g[j] * scale);
    for (int q = 0; q < kGroups; ++q) acc[q] = simd::fmadd(simd::load(in + kLanes * q), gj, acc[q]);
  }
  vek::dsp::store_block(out, acc);
}

// n consecutive blocks: the first group scaled as a whole, each later group's
// sum added times 2^k.
void mix_shl_array(float* out, const float* g, uint32_t n, const float* in, uint32_t k) {
  if (n == 0) return zero_block(out);
  const float scale = exp2_field(k);
  const uint32_t f = first_group_size(n);
  const float* blocks[kGroupInputs];
  const auto pick = [&](uint32_t first, uint32_t count) {
    for (uint32_t q = 0; q < count; ++q) blocks[q] = in + std::size_t{first + q} * kBlock;
  };
  pick(0, f);
  mix_first_group(out, g, scale, blocks, f);
  for (uint32_t j = f; j < n; j += kGroupInputs) {
    pick(j, kGroupInputs);
    add_group<true>(out, g + j, scale, blocks);
  }
}

}  // namespace

extern "C" {

void zyl_blk_LmixL_flex(float* out, const float* g, const float* a) { fixed_mix(out, g, 1.0f, a); }
void ZYL_blk_LmixL_strict(float* out, const float* g, const float* a) { zyl_blk_LmixL_flex(out, g, a); }
void zyl_blk_LmixLL_flex(float* out, const float* g, const float* a, const float* b) { fixed_mix(out, g, 1.0f, a, b); }
void ZYL_blk_LmixLL_strict(float* out, const float* g, const float* a, const float* b) {
  zyl_blk_LmixLL_flex(out, g, a, b);
}
void zyl_blk_LmixLLL_flex(float* out, const float* g, const float* a, const float* b, const float* c) {
  fixed_mix(out, g, 1.0f, a, b, c);
}
void ZYL_blk_LmixLLL_strict(float* out, const float* g, const float* a, const float* b, const float* c) {
  fixed_mix(out, g, 1.0f, a, b, c);
}
void zyl_blk_LmixLLLL_flex(float* out, const float* g, const float* a, const float* b, const float* c,
                           const float* d) {
  fixed_mix(out, g, 1.0f, a, b, c, d);
}
void ZYL_blk_LmixLLLL_strict(float* out, const float* g, const float* a, const float* b, const float* c,
                             const float* d) {
  fixed_mix(out, g, 1.0f, a, b, c, d);
}

void zyl_blk_Lmix_shlUL_flex(float* out, const float* g, uint32_t k, const float* a) {
  fixed_mix(out, g, exp2_field(k), a);
}
void ZYL_blk_Lmix_shlUL_strict(float* out, const float* g, uint32_t k, const float* a) {
  zyl_blk_Lmix_shlUL_flex(out, g, k, a);
}
void zyl_blk_Lmix_shlULL_flex(float* out, const float* g, uint32_t k, const float* a, const float* b) {
  fixed_mix(out, g, exp2_field(k), a, b);
}
void ZYL_blk_Lmix_shlULL_strict(float* out, const float* g, uint32_t k, const float* a, const float* b) {
  zyl_blk_Lmix_shlULL_flex(out, g, k, a, b);
}
void zyl_blk_Lmix_shlULLL_flex(float* out, const float* g, uint32_t k, const float* a, const float* b,
                               const float* c) {
  fixed_mix(out, g, exp2_field(k), a, b, c);
}
void ZYL_blk_Lmix_shlULLL_strict(float* out, const float* g, uint32_t k, const float* a, const float* b,
                                 const float* c) {
  fixed_mix(out, g, exp2_field(k), a, b, c);
}
void zyl_blk_Lmix_shlULLLL_flex(float* out, const float* g, uint32_t k, const float* a, const float* b,
                                const float* c, const float* d) {
  fixed_mix(out, g, exp2_field(k), a, b, c, d);
}
void ZYL_blk_Lmix_shlULLLL_strict(float* out, const float* g, uint32_t k, const float* a, const float* b,
                                  const float* c, const float* d) {
  fixed_mix(out, g, exp2_field(k), a, b, c, d);
}

void ZYL_blk_Lmix_shlUnL(float* out, const float* g, uint32_t k, uint32_t n, ...) {
  va_list args;
  va_start(args, n);
  mix_shl_n(out, g, k, n, args);
  va_end(args);
}
void ZYL_blk_Lmix_shlUnL_strict(float* out, const float* g, uint32_t k, uint32_t n, ...) {
  va_list args;
  va_start(args, n);
  mix_shl_n(out, g, k, n, args);
  va_end(args);
}

void ZYL_blk_Lmix_shlaL(float* out, const float* g, uint32_t n, const float* in, uint32_t k) {
  mix_shl_array(out, g, n, in, k);
}
void ZYL_blk_Lmix_shlaL_strict(float* out, const float* g, uint32_t n, const float* in, uint32_t k) {
  mix_shl_array(out, g, n, in, k);
}

void ZYL_blk_LmixnL(float* out, const float* g, uint32_t n, ...) {
  va_list args;
  va_start(args, n);
  mix_n(out, g, n, args);
  va_end(args);
}
void ZYL_blk_LmixnL_strict(float* out, const float* g, uint32_t n, ...) {
  va_list args;
  va_start(args, n);
  mix_n(out, g, n, args);
  va_end(args);
}

}  // extern "C"
