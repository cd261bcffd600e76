// Block filters: FIR, first-order and biquad recursions, second-order
// state-space sections, the clamped integrator and the reciprocal tracker.
//
// Each filter reads its coefficient record on every call and keeps its memory
// in the caller's state record. Where the strict symbol accumulates in its own
// order, one body takes the order as a template argument; elsewhere the strict
// symbol runs the flexible body. Every member reads in[n] before it writes
// out[n], so out may equal in (the interpolating section excepted).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "block_step.h"
#include "exp2_field.h"
#include "vek/simd.h"
#include "vek/zyl_blk.h"

namespace {

namespace simd = vek::simd;
using vek::dsp::exp2_field;
using vek::dsp::kBlock;
using vek::dsp::kGroups;
using vek::dsp::kLanes;
using vek::dsp::max_num;
using vek::dsp::min_num;
using std::fma;

// The two orders of accumulation of the members whose strict body has its own.
enum class Order { Flex, Strict };

// Stores a recursion's state, or its set-up value when a word is not finite:
// a NaN or infinite input then spoils the block it arrives in, not every block
// after it.
template <std::size_t N>
void keep_state(float* state, const float (&words)[N], float reset = 0.0f) {
  bool finite = true;
  for (float w : words) finite = finite && std::isfinite(w);
  for (std::size_t i = 0; i < N; ++i) state[i] = finite ? words[i] : reset;
}

// ---- FIR -------------------------------------------------------------------

// y = fma(c0, x, c1 x1) and y = fma(c0, x, fma(c1, x1, c2 x2)), four outputs per
// step over the block with its past inputs in front: h[Past + n] = in[n].
template <int Past>
void short_fir(float* out, const float* in, const float* coef, float* state) {
  float h[Past + kBlock];
  for (int j = 0; j < Past; ++j) h[Past - 1 - j] = state[j];  // the state is newest first
  std::memcpy(h + Past, in, sizeof(float) * kBlock);
  simd::f32x4 c[Past + 1];
  for (int j = 0; j <= Past; ++j) c[j] = simd::splat(coef[j]);
  for (int g = 0; g < kGroups; ++g) {
    const float* x = h + Past + kLanes * g;
    simd::f32x4 y = simd::mul(c[Past], simd::load(x - Past));
    for (int j = Past - 1; j >= 0; --j) y = simd::fmadd(c[j], simd::load(x - j), y);
    simd::store(out + kLanes * g, y);
  }
  for (int j = 0; j < Past; ++j) state[j] = h[Past + kBlock - 1 - j];
}

// y = sum c[k] x[n - k], the oldest tap's product first and the current sample
// last; history holds the taps - 1 inputs before the block, oldest first. Two
// outputs per pass over the taps share each coefficient. With fewer than 3
// taps this is still that FIR: 2 taps give the 2-tap filter's outputs, 1 tap
// keeps no history, and 0 taps give the empty sum.
void long_fir(float* out, const float* in, uint32_t taps, const float* c, float* history) {
  if (taps == 0) {
    std::memset(out, 0, sizeof(float) * kBlock);
    return;
  }
  float x[kBlock];
  std::memcpy(x, in, sizeof x);
  const int64_t past = int64_t{taps} - 1;
  const auto sample = [&](int64_t m) { return m >= 0 ? x[m] : history[past + m]; };
  for (int64_t n = 0; n < kBlock; n += 2) {
    float y0 = c[past] * sample(n - past), y1 = c[past] * sample(n + 1 - past);
    for (int64_t k = past - 1; k >= 0; --k) {
      y0 = fma(c[k], sample(n - k), y0);
      y1 = fma(c[k], sample(n + 1 - k), y1);
    }
    out[n] = y0;
    out[n + 1] = y1;
  }
  if (past > kBlock) {
    std::memmove(history, history + kBlock, sizeof(float) * static_cast<std::size_t>(past - kBlock));
    std::memcpy(history + (past - kBlock), x, sizeof x);
  } else {
    std::memcpy(history, x + (kBlock - past), sizeof(float) * static_cast<std::size_t>(past));
  }
}

// ---- First order -----------------------------------------------------------

// y = fma(c0, x, fma(c1, x1, c2 y1)), or fma(c0, x, fma(c2, y1, c1 x1)) in the
// strict order; emit(n, y) writes the output from y.
template <Order O, class Emit>
void first_order(const float* in, const float* coef, float* state, Emit emit) {
  const float c0 = coef[0], c1 = coef[1], c2 = coef[2];
  float x1 = state[0], y1 = state[1];
  for (int n = 0; n < kBlock; ++n) {
    const float x = in[n];
    const float y = O == Order::Flex ? fma(c0, x, fma(c1, x1, c2 * y1)) : fma(c0, x, fma(c2, y1, c1 * x1));
    emit(n, y);
    x1 = x;
    y1 = y;
  }
  keep_state(state, {x1, y1});
}

template <Order O>
void first_order_shl_add(float* out, const float* in, const float* add, const float* coef, float* state) {
  first_order<O>(in, coef, state, [=](int n, float y) { out[n] = y + (y + add[n]); });
}

// ---- Biquad ----------------------------------------------------------------

template <Order O>
void biquad(float* out, const float* in, const float* coef, float* state) {
  const float c0 = coef[0], c1 = coef[1], c2 = coef[2], c4 = coef[4];
  const float g = coef[3] + coef[3];
  float x1 = state[0], x2 = state[1], y1 = state[2], y2 = state[3];
  for (int n = 0; n < kBlock; ++n) {
    const float x = in[n];
    const float y = O == Order::Flex ? fma(c0, x, fma(c1, x1, fma(c2, x2, fma(g, y1, c4 * y2))))
                                     : fma(c0, x, fma(c4, y2, fma(g, y1, fma(c2, x2, c1 * x1))));
    out[n] = y;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
  }
  keep_state(state, {x1, x2, y1, y2});
}

// ---- State-space sections --------------------------------------------------

struct Section {
  float c0, c1, c2, c3, c4;
  float s0, s1;
};

// One sample of each form: the output before its final scaling (2, or 2^(k+1)
// for the shifted form) from the old state, then the new state.
template <Order O>
float ssv1_step(Section& f, float x) {
  const float v = fma(-f.c0, x, f.s0 + f.s1);
  const float s0 = fma(f.c1, x, fma(f.c3, f.s0, -(f.c4 * f.s1)));
  const float s1 = O == Order::Flex ? fma(f.c2, x, fma(f.c3, f.s1, f.c4 * f.s0))
                                    : fma(f.c2, x, fma(f.c4, f.s0, f.c3 * f.s1));
  f.s0 = s0;
  f.s1 = s1;
  return v;
}
// Forms ssv2 and ssv3: A = [[c3, 1 / CouplingDivisor], [c4, c3]] with divisor 1 or 16.
// ssv3's strict order adds c3 s0 before the coupled s1; scaling s1 by 1 is exact.
template <Order O, int CouplingDivisor>
float companion_step(Section& f, float x) {
  constexpr float coupling = 1.0f / CouplingDivisor;
  const float v = fma(-f.c0, x, f.s0);
  const float s0 = O == Order::Strict && CouplingDivisor != 1 ? fma(f.c1, x, fma(coupling, f.s1, f.c3 * f.s0))
                                                              : fma(f.c1, x, fma(f.c3, f.s0, f.s1 * coupling));
  const float s1 = O == Order::Flex ? fma(f.c2, x, fma(f.c4, f.s0, f.c3 * f.s1))
                                    : fma(f.c2, x, fma(f.c3, f.s1, f.c4 * f.s0));
  f.s0 = s0;
  f.s1 = s1;
  return v;
}
template <Order O>
float ssv2_step(Section& f, float x) {
  return companion_step<O, 1>(f, x);
}
template <Order O>
float ssv3_step(Section& f, float x) {
  return companion_step<O, 16>(f, x);
}

Section load_section(const float* coef, const float* state) {
  return {coef[0], coef[1], coef[2], coef[3], coef[4], state[0], state[1]};
}

using Step = float (*)(Section&, float);

// out[n] = scale * step(in[n]) over the block, the state carried.
void run_section(float* out, const float* in, const float* coef, float* state, float scale, Step step) {
  Section f = load_section(coef, state);
  for (int n = 0; n < kBlock; ++n) out[n] = step(f, in[n]) * scale;
  keep_state(state, {f.s0, f.s1});
}

// The ssv1 state update with an input sample, in the order of the rate-changing
// sections (its strict order starts from the products of s1).
template <Order O>
void ssv1_update(Section& f, float x) {
  const float s0 = O == Order::Flex ? fma(f.c1, x, fma(-f.c4, f.s1, f.c3 * f.s0))
                                    : fma(f.c1, x, fma(f.c3, f.s0, -f.c4 * f.s1));
  const float s1 = O == Order::Flex ? fma(f.c2, x, fma(f.c3, f.s1, f.c4 * f.s0))
                                    : fma(f.c2, x, fma(f.c4, f.s0, f.c3 * f.s1));
  f.s0 = s0;
  f.s1 = s1;
}

// 64 inputs, the 32 even outputs of the ssv1 section.
template <Order O>
void ssv1_decimate(float* out, const float* in, const float* coef, float* state) {
  Section f = load_section(coef, state);
  for (int n = 0; n < kBlock; ++n) {
    const float xa = in[2 * n], xb = in[2 * n + 1];
    out[n] = 2.0f * fma(-f.c0, xa, f.s0 + f.s1);
    ssv1_update<O>(f, xa);
    const float s0 = fma(-f.c4, f.s1, fma(f.c3, f.s0, f.c1 * xb));
    const float s1 = fma(f.c4, f.s0, fma(f.c3, f.s1, f.c2 * xb));
    f.s0 = s0;
    f.s1 = s1;
  }
  keep_state(state, {f.s0, f.s1});
}

// 32 inputs, 64 outputs: the ssv1 section on the input with a zero after every
// sample.
template <Order O>
void ssv1_interpolate(float* out, const float* in, const float* coef, float* state) {
  Section f = load_section(coef, state);
  for (int n = 0; n < kBlock; ++n) {
    const float x = in[n];
    out[2 * n] = 2.0f * fma(-f.c0, x, f.s1 + f.s0);
    ssv1_update<O>(f, x);
    out[2 * n + 1] = 2.0f * (f.s1 + f.s0);
    const float s1 = fma(f.c4, f.s0, f.c3 * f.s1);
    const float s0 = fma(-f.c4, f.s1, f.c3 * f.s0);
    f.s0 = s0;
    f.s1 = s1;
  }
  keep_state(state, {f.s0, f.s1});
}

bool aligned(const float* p) { return (reinterpret_cast<uintptr_t>(p) & 31u) == 0; }

}  // namespace

extern "C" {

// ---- FIR -------------------------------------------------------------------

void ZYL_blk_Lfir2L_setup(float* state) { state[0] = 0.0f; }
void ZYL_blk_Lfir2L_set_coef(const float*) {}
void zyl_blk_Lfir2L_flex(float* out, const float* in, const float* coef, float* state) {
  short_fir<1>(out, in, coef, state);
}
void ZYL_blk_Lfir2L_strict(float* out, const float* in, const float* coef, float* state) {
  zyl_blk_Lfir2L_flex(out, in, coef, state);
}

void ZYL_blk_Lfir3L_setup(float* state) { state[0] = state[1] = 0.0f; }
void ZYL_blk_Lfir3L_set_coef(const float*) {}
void zyl_blk_Lfir3L_flex(float* out, const float* in, const float* coef, float* state) {
  short_fir<2>(out, in, coef, state);
}
void ZYL_blk_Lfir3L_strict(float* out, const float* in, const float* coef, float* state) {
  zyl_blk_Lfir3L_flex(out, in, coef, state);
}

void ZYL_blk_LfirUL_setup(float* state, uint32_t taps) {
  if (taps > 1) std::memset(state, 0, sizeof(float) * (std::size_t{taps} - 1));
}
void ZYL_blk_LfirUL_set_coef(const float*) {}
void zyl_blk_LfirUL_flex(float* out, const float* in, uint32_t taps, const float* coef, float* state) {
  long_fir(out, in, taps, coef, state);
}
void ZYL_blk_LfirUL_strict(float* out, const float* in, uint32_t taps, const float* coef, float* state) {
  zyl_blk_LfirUL_flex(out, in, taps, coef, state);
}

// ---- First order -----------------------------------------------------------

void ZYL_blk_Liir1L_setup(float* state) { state[0] = state[1] = 0.0f; }
void ZYL_blk_Liir1L_set_coef(const float*) {}
void zyl_blk_Liir1L_flex(float* out, const float* in, const float* coef, float* state) {
  first_order<Order::Flex>(in, coef, state, [=](int n, float y) { out[n] = y; });
}
void ZYL_blk_Liir1L_strict(float* out, const float* in, const float* coef, float* state) {
  zyl_blk_Liir1L_flex(out, in, coef, state);
}

void zyl_blk_Liir1_shlLU_flex(float* out, const float* in, const float* coef, float* state, uint32_t k) {
  const float scale = exp2_field(k);
  first_order<Order::Flex>(in, coef, state, [=](int n, float y) { out[n] = y * scale; });
}
void ZYL_blk_Liir1_shlLU_strict(float* out, const float* in, const float* coef, float* state, uint32_t k) {
  zyl_blk_Liir1_shlLU_flex(out, in, coef, state, k);
}

void zyl_blk_Liir1_shl_addLL_flex(float* out, const float* in, const float* add, const float* coef, float* state) {
  first_order_shl_add<Order::Flex>(out, in, add, coef, state);
}
void ZYL_blk_Liir1_shl_addLL_strict(float* out, const float* in, const float* add, const float* coef,
                                    float* state) {
  first_order_shl_add<Order::Strict>(out, in, add, coef, state);
}

void ZYL_blk_Liir1xL_setup(zyl_blk_iir1x_state* state) {
  state->x1 = 0.0f;
  state->y1 = 0.0;
}
void ZYL_blk_Liir1xL_set_coef(const float*) {}
void zyl_blk_Liir1xL_flex(float* out, const float* in, const float* coef, zyl_blk_iir1x_state* state) {
  const double c0 = static_cast<double>(coef[0]), c1 = static_cast<double>(coef[1]), c2 = static_cast<double>(coef[2]);
  float x1 = state->x1;
  double y1 = state->y1;
  for (int n = 0; n < kBlock; ++n) {
    const float x = in[n];
    y1 = fma(c0, static_cast<double>(x), fma(c1, static_cast<double>(x1), c2 * y1));
    x1 = x;
    out[n] = static_cast<float>(y1);
  }
  const bool finite = std::isfinite(x1) && std::isfinite(y1);
  state->x1 = finite ? x1 : 0.0f;
  state->y1 = finite ? y1 : 0.0;
}
void ZYL_blk_Liir1xL_strict(float* out, const float* in, const float* coef, zyl_blk_iir1x_state* state) {
  zyl_blk_Liir1xL_flex(out, in, coef, state);
}

// ---- Biquad ----------------------------------------------------------------

void ZYL_blk_Liir2df1L_setup(float* state) { std::memset(state, 0, 4 * sizeof(float)); }
void ZYL_blk_Liir2df1L_set_coef(const float*) {}
void zyl_blk_Liir2df1L_flex(float* out, const float* in, const float* coef, float* state) {
  biquad<Order::Flex>(out, in, coef, state);
}
void ZYL_blk_Liir2df1L_strict(float* out, const float* in, const float* coef, float* state) {
  biquad<Order::Strict>(out, in, coef, state);
}

// ---- State-space sections --------------------------------------------------

void ZYL_blk_Liir2ssL_setup(float* state) { state[0] = state[1] = 0.0f; }
void ZYL_blk_Liir2ssL_set_coef(const float*) {}
void ZYL_blk_Liir2ssefL_setup(float* state) { state[0] = state[1] = 0.0f; }
void ZYL_blk_Liir2ssefL_set_coef(const float*) {}

void zyl_blk_Liir2ssv1L_flex(float* out, const float* in, const float* coef, float* state) {
  run_section(out, in, coef, state, 2.0f, ssv1_step<Order::Flex>);
}
void ZYL_blk_Liir2ssv1L_strict(float* out, const float* in, const float* coef, float* state) {
  run_section(out, in, coef, state, 2.0f, ssv1_step<Order::Strict>);
}
// The ef form accumulates its flexible body in the other order of the two.
void zyl_blk_Liir2ssv1efL_flex(float* out, const float* in, const float* coef, float* state) {
  run_section(out, in, coef, state, 2.0f, ssv1_step<Order::Strict>);
}
void ZYL_blk_Liir2ssv1efL_strict(float* out, const float* in, const float* coef, float* state) {
  run_section(out, in, coef, state, 2.0f, ssv1_step<Order::Flex>);
}

void zyl_blk_Liir2ssv1_dsmpL_flex(float* out, const float* in, const float* coef, float* state) {
  ssv1_decimate<Order::Flex>(out, in, coef, state);
}
void ZYL_blk_Liir2ssv1_dsmpL_strict(float* out, const float* in, const float* coef, float* state) {
  ssv1_decimate<Order::Strict>(out, in, coef, state);
}
void zyl_blk_Liir2ssv1_usmpL_flex(float* out, const float* in, const float* coef, float* state) {
  ssv1_interpolate<Order::Flex>(out, in, coef, state);
}
void ZYL_blk_Liir2ssv1_usmpL_strict(float* out, const float* in, const float* coef, float* state) {
  ssv1_interpolate<Order::Strict>(out, in, coef, state);
}

void zyl_blk_Liir2ssv2L_flex(float* out, const float* in, const float* coef, float* state) {
  run_section(out, in, coef, state, 2.0f, ssv2_step<Order::Flex>);
}
void ZYL_blk_Liir2ssv2L_strict(float* out, const float* in, const float* coef, float* state) {
  run_section(out, in, coef, state, 2.0f, ssv2_step<Order::Strict>);
}
void zyl_blk_Liir2ssv2L_inplace_flex(float* x, const float* coef, float* state) {
  run_section(x, x, coef, state, 2.0f, ssv2_step<Order::Flex>);
}
void ZYL_blk_Liir2ssv2L_inplace_strict(float* x, const float* coef, float* state) {
  run_section(x, x, coef, state, 2.0f, ssv2_step<Order::Strict>);
}
void zyl_blk_Liir2ssv2_shlLU_flex(float* out, const float* in, const float* coef, float* state, uint32_t k) {
  run_section(out, in, coef, state, exp2_field(k + 1), ssv2_step<Order::Flex>);
}
void ZYL_blk_Liir2ssv2_shlLU_strict(float* out, const float* in, const float* coef, float* state, uint32_t k) {
  run_section(out, in, coef, state, exp2_field(k + 1), ssv2_step<Order::Flex>);
}

void zyl_blk_Liir2ssv3L_inplace_flex(float* x, const float* coef, float* state) {
  run_section(x, x, coef, state, 2.0f, ssv3_step<Order::Flex>);
}
void ZYL_blk_Liir2ssv3L_inplace_strict(float* x, const float* coef, float* state) {
  run_section(x, x, coef, state, 2.0f, ssv3_step<Order::Strict>);
}
void ZYL_blk_Liir2ssv3aLU_inplace(float** x, const float* coef, float** states, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    if (aligned(x[i])) {
      ZYL_blk_Liir2ssv3L_inplace_strict(x[i], coef, states[i]);
    } else {
      zyl_blk_Liir2ssv3L_inplace_flex(x[i], coef, states[i]);
    }
  }
}
void ZYL_blk_Liir2ssv3aLU_inplace_strict(float** x, const float* coef, float** states, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) ZYL_blk_Liir2ssv3L_inplace_strict(x[i], coef, states[i]);
}

// ---- Integrator and reciprocal tracker -------------------------------------

void ZYL_blk_LintegrateL_setup(float* state) { state[0] = 0.0f; }
void zyl_blk_LintegrateL_flex(float* out, const float* in, const float* limits, float* state) {
  const float upper = limits[0], lower = limits[1];
  float a = state[0];
  for (int n = 0; n < kBlock; ++n) {
    a = min_num(upper, max_num(lower, a + in[n]));
    out[n] = a;
  }
  keep_state(state, {a});
}
void ZYL_blk_LintegrateL_strict(float* out, const float* in, const float* limits, float* state) {
  zyl_blk_LintegrateL_flex(out, in, limits, state);
}

// r = 2r - 2r t with t = min(x r, 1.5 2^-k) 2^(k-1): the Newton step for
// 2^-k / x, an estimate too large for x shrinking by at most half a sample.
void ZYL_blk_LnrrecipLU_setup(float* state, uint32_t k) { state[0] = exp2_field(0u - k); }
void zyl_blk_LnrrecipLU_flex(float* out, const float* in, uint32_t k, float* state) {
  const float cap = exp2_field(1u - k) * 0.75f;
  const float h = exp2_field(k - 1u);
  float r = state[0];
  for (int n = 0; n < kBlock; ++n) {
    const float d = r + r;
    const float t = min_num(in[n] * r, cap) * h;
    r = fma(-t, d, d);
    out[n] = r;
  }
  keep_state(state, {r}, exp2_field(0u - k));
}
void ZYL_blk_LnrrecipLU_strict(float* out, const float* in, uint32_t k, float* state) {
  zyl_blk_LnrrecipLU_flex(out, in, k, state);
}

}  // extern "C"
