// Block arithmetic, envelope followers, the crossfade gain and the delay line.
//
// The elementwise members read each input before they write the output at the
// same position, so out may be any input. Their strict symbols run the flexible
// bodies: the results are the same for any alignment.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "block_step.h"
#include "exp2_field.h"
#include "vek/simd.h"
#include "vek/zyl_blk.h"

namespace {

namespace simd = vek::simd;
using vek::dsp::block_map;
using vek::dsp::block_step;
using vek::dsp::exp2_field;
using vek::dsp::kBlock;
using vek::dsp::kLanes;
using vek::dsp::max_num;
using vek::dsp::min_num;

// Works on blocks of kBlock floats: the exported functions are thin wrappers, and their flex and
// strict symbols end in the same bodies. Memory between calls lives in records that the caller
// owns: one double for an envelope, a position and length for the crossfade, and a position, size
// and buffer for the delay line. The setup function of each has to run before the first block. In
// the delay line a store first advances the position and then writes the newest block there; reads
// count their delay back from that position.
void fill(float* out, float v) {
  for (int g = 0; g < vek::dsp::kGroups; ++g) simd::store(out + kLanes * g, simd::splat(v));
}

// One-pole paths y + c (x - y) in double, the larger one kept. With WithPeak the
// envelope is also held at or above c2 x.
template <bool WithPeak>
void envelope(float* out, const float* in, const float* coef, double* state) {
  const double c0 = static_cast<double>(coef[0]), c1 = static_cast<double>(coef[1]);
  // The complements are formed in float and widened afterwards, so they carry float rounding;
  // subtracting in double could change output bits.
  const double r0 = static_cast<double>(1.0f - coef[0]), r1 = static_cast<double>(1.0f - coef[1]);
  const double c2 = WithPeak ? static_cast<double>(coef[2]) : 0.0;
  double y = *state;
  for (int n = 0; n < kBlock; ++n) {
    const double x = static_cast<double>(in[n]);
    // For coefficients between 0 and 1 the larger one governs a rise and the smaller a fall. With
    // 0.5 and 0.25, a step from y = 0 to x = 1 gives 0.5 and 0.25, and 0.5 is kept; from y = 1
    // with x = 0 the paths give 0.5 and 0.75, and 0.75 is kept.
    const double p0 = std::fma(c0, x, r0 * y);
    const double p1 = std::fma(c1, x, r1 * y);
    y = WithPeak ? max_num(p0, max_num(p1, c2 * x)) : max_num(p0, p1);
    // Only the output is rounded to float; y goes on to the next sample in double.
    out[n] = static_cast<float>(y);
  }
  *state = std::isfinite(y) ? y : 0.0;  // a NaN or infinite input does not stick
}

// Gains from the table read forwards (g_to) and backwards (g_from).
void crossfade(float* out, zyl_blk_crossfade_state* state, const float* in, const float* w, float g_from,
               float g_to) {
  // The position does not wrap inside a block, so position + kBlock must not exceed length. A
  // length that is a nonzero multiple of kBlock keeps this true from one call to the next.
  const uint32_t position = state->position, length = state->length;
  const simd::f32x4 to = simd::splat(g_to), from = simd::splat(g_from);
  for (int g = 0; g < vek::dsp::kGroups; ++g) {
    const uint32_t n = position + static_cast<uint32_t>(kLanes * g);
    const simd::f32x4 rising = simd::load(w + n);
    // Lane i needs w[length - 1 - n - i], so the load starts three entries lower and is reversed.
    // With length 64 and n = 0 it loads w[60] to w[63], and lane 0 gets w[63].
    const simd::f32x4 falling = simd::reverse(simd::load(w + (length - 1 - n) - (kLanes - 1)));
    // When w runs from 0 to 1, the gain begins at g_from and ends at g_to.
    const simd::f32x4 gain = simd::fmadd(rising, to, simd::mul(falling, from));
    simd::store(out + kLanes * g, simd::mul(gain, simd::load(in + kLanes * g)));
  }
  // After length samples the table starts again from its head, so a caller that wants a single
  // fade has to stop calling by then.
  const uint32_t next = position + kBlock;
  state->position = next >= length ? next - length : next;
}

constexpr uint32_t kBlockBytes = kBlock * sizeof(float);

void delay_setup(zyl_blk_delay_line* line, float* buffer, uint32_t max_delay) {
  line->position = 0;
  // Rounds max_delay up to a multiple of 32 and adds one block: 100 gives 163 & ~31 = 160, and 0
  // gives 32. A window of kBlock samples at the longest delay thus still lies in kept history, and
  // the position meets size exactly when it wraps.
  line->size = (max_delay + 63u) & ~31u;
  // The buffer stays the caller's and must hold size + kBlock floats, the last block being a copy
  // of the first. Its contents are left as they are.
  line->buffer = buffer;
}

// Offsets, not pointers, so that a start before the buffer is never formed.
float* delay_clear(zyl_blk_delay_line* line, float* end, uint32_t count) {
  // The end is exclusive and must point into this buffer; null stands for the end of the whole
  // buffer, repeated block included.
  const std::size_t end_offset = end ? static_cast<std::size_t>(end - line->buffer) : std::size_t{line->size} + kBlock;
  // Fewer than count samples lie below the end: all of them are cleared, and null reports that the
  // request was not met in full. A count that fits exactly returns the buffer's start instead.
  if (count > end_offset) {
    std::memset(line->buffer, 0, end_offset * sizeof(float));
    return nullptr;
  }
  const std::size_t start = end_offset - count;
  std::memset(line->buffer + start, 0, std::size_t{count} * sizeof(float));
  // The returned start can serve as the end of a further call that clears the samples before it.
  return line->buffer + start;
}

void delay_store(zyl_blk_delay_line* line, const float* in) {
  const uint32_t next = line->position + kBlock;
  // The position is that of the newest block once the call returns. After a setup with size 160
  // the first block therefore lands at 32, and the fifth at 0.
  line->position = next == line->size ? 0 : next;
  std::memmove(line->buffer + line->position, in, kBlockBytes);  // in may be a window of this line
  // Repeating the first block past the end lets a window run over the wrap in one piece. With size
  // 160, a window from 150 reads up to 181, where 160 to 181 repeat 0 to 21.
  if (line->position == 0) std::memcpy(line->buffer + line->size, line->buffer, kBlockBytes);
}

uint32_t delay_start(const zyl_blk_delay_line* line, uint32_t d) {
  // A delay of 0 gives the newest block. With size 160 and position 32, a delay of 40 gives 32 +
  // 160 - 40 = 152. Delays up to size - kBlock give unbroken history; beyond that the window runs
  // into newer samples.
  return line->position >= d ? line->position - d : line->position + line->size - d;
}

// a, b = scale (a + b), scale (a - b), both from the old values.
void sum_and_difference(float* a, float* b, float scale) {
  // With scale 0.5 the pair 3 and 1 becomes 2 and 1, and a second pass with scale 1 returns 3 and
  // 1. Apart from rounding, the two passes undo each other.
  const simd::f32x4 s = simd::splat(scale);
  vek::dsp::BlockGroups va, vb;
  vek::dsp::load_block(a, va);
  vek::dsp::load_block(b, vb);
  for (int g = 0; g < vek::dsp::kGroups; ++g) {
    simd::store(a + kLanes * g, simd::mul(simd::add(va[g], vb[g]), s));
    simd::store(b + kLanes * g, simd::mul(simd::sub(va[g], vb[g]), s));
  }
}

void mpy_shl_exact(float* out, const float* a, const float* b, uint32_t k) {
  // The product of two float significands fits in a double, so the result is rounded once, on the
  // way back to float.
  const double scale = static_cast<double>(exp2_field(k));
  block_map(
      out, [scale](float x, float y) { return static_cast<float>((static_cast<double>(x) * scale) * static_cast<double>(y)); }, a, b);
}

void mpy_shl_coef(float* out, const float* a, const float* s, uint32_t k) {
  // Here the scaled sample is itself a float and can overflow before the coefficient brings it
  // down: 2^100 with k = 30 becomes infinite even if c is 2^-10, where mpy_shl_exact gives 2^120.
  const simd::f32x4 scale = simd::splat(exp2_field(k));
  block_step(out, [scale](simd::f32x4 x, simd::f32x4 c) { return simd::mul(simd::mul(x, scale), c); }, a, s);
}


}  // namespace

extern "C" {

// ---- Elementwise -----------------------------------------------------------

void zyl_blk_LabsL_flex(float* out, const float* in) {
  block_map(out, [](float x) { return max_num(x, -x); }, in);
}
void ZYL_blk_LabsL_strict(float* out, const float* in) { zyl_blk_LabsL_flex(out, in); }

void zyl_blk_Lconst_flex(float* out, float v) { fill(out, v); }
void ZYL_blk_Lconst_strict(float* out, float v) { fill(out, v); }

void zyl_blk_LmaxLL_flex(float* out, const float* a, const float* b) {
  block_map(out, [](float x, float y) { return max_num(x, y); }, a, b);
}
void ZYL_blk_LmaxLL_strict(float* out, const float* a, const float* b) { zyl_blk_LmaxLL_flex(out, a, b); }

void zyl_blk_LmaxLLL_flex(float* out, const float* a, const float* b, const float* c) {
  block_map(out, [](float x, float y, float z) { return max_num(max_num(x, y), z); }, a, b, c);
}
void ZYL_blk_LmaxLLL_strict(float* out, const float* a, const float* b, const float* c) {
  zyl_blk_LmaxLLL_flex(out, a, b, c);
}

void zyl_blk_LminLL_flex(float* out, const float* a, const float* b) {
  block_map(out, [](float x, float y) { return min_num(x, y); }, a, b);
}
void ZYL_blk_LminLL_strict(float* out, const float* a, const float* b) { zyl_blk_LminLL_flex(out, a, b); }

void zyl_blk_LminLLL_flex(float* out, const float* a, const float* b, const float* c) {
  block_map(out, [](float x, float y, float z) { return min_num(min_num(x, y), z); }, a, b, c);
}
void ZYL_blk_LminLLL_strict(float* out, const float* a, const float* b, const float* c) {
  zyl_blk_LminLLL_flex(out, a, b, c);
}

void zyl_blk_LsaddLL_flex(float* out, const float* a, const float* b) {
  block_step(out, [](simd::f32x4 x, simd::f32x4 y) { return simd::add(x, y); }, a, b);
}
void ZYL_blk_LsaddLL_strict(float* out, const float* a, const float* b) { zyl_blk_LsaddLL_flex(out, a, b); }

void zyl_blk_LsubLL_flex(float* out, const float* a, const float* b) {
  block_step(out, [](simd::f32x4 x, simd::f32x4 y) { return simd::sub(x, y); }, a, b);
}
void ZYL_blk_LsubLL_strict(float* out, const float* a, const float* b) { zyl_blk_LsubLL_flex(out, a, b); }

// Deshuffling is shuffling with the factor 1, which changes no bit.
void zyl_blk_LLshuffleLL_inplace_flex(float* a, float* b) { sum_and_difference(a, b, 0.5f); }
void ZYL_blk_LLshuffleLL_inplace_strict(float* a, float* b) { sum_and_difference(a, b, 0.5f); }
void zyl_blk_LLdeshuffleLL_inplace_flex(float* a, float* b) { sum_and_difference(a, b, 1.0f); }
void ZYL_blk_LLdeshuffleLL_inplace_strict(float* a, float* b) { zyl_blk_LLdeshuffleLL_inplace_flex(a, b); }

void zyl_blk_Lmpy_shlLLU_flex(float* out, const float* a, const float* b, uint32_t k) { mpy_shl_exact(out, a, b, k); }
void ZYL_blk_Lmpy_shlLLU_strict(float* out, const float* a, const float* b, uint32_t k) {
  mpy_shl_exact(out, a, b, k);
}
void zyl_blk_Lmpy_shlLSU_flex(float* out, const float* a, const float* s, uint32_t k) { mpy_shl_coef(out, a, s, k); }
void ZYL_blk_Lmpy_shlLSU_strict(float* out, const float* a, const float* s, uint32_t k) {
  mpy_shl_coef(out, a, s, k);
}

void zyl_blk_LcmpLL_flex(float* out, const float* v, const float* a, const float* b) {
  // The two choices are moved as raw bits, so any pattern, a NaN included, arrives unchanged.
  uint32_t bits[2];
  std::memcpy(bits, v, sizeof bits);
  uint32_t r[kBlock];
  // Equal inputs select v[1]. A NaN in a or b makes the comparison false and selects v[0].
  for (int i = 0; i < kBlock; ++i) r[i] = b[i] >= a[i] ? bits[1] : bits[0];
  std::memcpy(out, r, sizeof r);
}
void ZYL_blk_LcmpLL_strict(float* out, const float* v, const float* a, const float* b) {
  zyl_blk_LcmpLL_flex(out, v, a, b);
}

void zyl_blk_LclipL_flex(float* out, const float* limits, const float* in) {
  // The upper limit is applied last and wins if the limits are crossed: with {2, 1} every number
  // becomes 1.
  const float lower = limits[0], upper = limits[1];
  block_map(out, [lower, upper](float x) { return min_num(max_num(x, lower), upper); }, in);
}
void ZYL_blk_LclipL_strict(float* out, const float* limits, const float* in) { zyl_blk_LclipL_flex(out, limits, in); }

// ---- Envelope followers ----------------------------------------------------

void ZYL_blk_Lattack_decay_iir1L_setup(double* state) { *state = 0.0; }
// Nothing is cached from the coefficients. They are read again for each block, so a change takes
// effect with the next one.
void ZYL_blk_Lattack_decay_iir1L_set_coef(const float*) {}
void zyl_blk_Lattack_decay_iir1L_flex(float* out, const float* in, const float* coef, double* state) {
  envelope<false>(out, in, coef, state);
}
void ZYL_blk_Lattack_decay_iir1L_strict(float* out, const float* in, const float* coef, double* state) {
  envelope<false>(out, in, coef, state);
}

void ZYL_blk_Lattack_decay_peak_iir1L_setup(double* state) { *state = 0.0; }
void ZYL_blk_Lattack_decay_peak_iir1L_set_coef(const float*) {}
// This form reads a third coefficient. With c2 = 0.5, a jump from 0 to x = 1 gives at least 0.5 at
// once, however small the other two are.
void zyl_blk_Lattack_decay_peak_iir1L_flex(float* out, const float* in, const float* coef, double* state) {
  envelope<true>(out, in, coef, state);
}
void ZYL_blk_Lattack_decay_peak_iir1L_strict(float* out, const float* in, const float* coef, double* state) {
  envelope<true>(out, in, coef, state);
}

// ---- Crossfade gain --------------------------------------------------------

void ZYL_blk_Lcrossfade_gainLS_setup(zyl_blk_crossfade_state* state, const float*, uint32_t length) {
  // The table is not kept; each processing call passes it again, and it must hold length values.
  state->position = 0;
  state->length = length;
}
void zyl_blk_Lcrossfade_gainLS_flex(float* out, zyl_blk_crossfade_state* state, const float* in, const float* w,
                                    float g_from, float g_to) {
  crossfade(out, state, in, w, g_from, g_to);
}
void ZYL_blk_Lcrossfade_gainLS_strict(float* out, zyl_blk_crossfade_state* state, const float* in, const float* w,
                                      float g_from, float g_to) {
  crossfade(out, state, in, w, g_from, g_to);
}

// ---- Delay line ------------------------------------------------------------

void zyl_blk_delay_setup_flex(zyl_blk_delay_line* line, float* buffer, uint32_t max_delay) {
  delay_setup(line, buffer, max_delay);
}
void ZYL_blk_delay_setup_strict(zyl_blk_delay_line* line, float* buffer, uint32_t max_delay) {
  delay_setup(line, buffer, max_delay);
}
float* zyl_blk_delay_clear_flex(zyl_blk_delay_line* line, float* end, uint32_t count) {
  return delay_clear(line, end, count);
}
float* ZYL_blk_delay_clear_strict(zyl_blk_delay_line* line, float* end, uint32_t count) {
  return delay_clear(line, end, count);
}
void zyl_blk_delayL_flex(zyl_blk_delay_line* line, const float* in) { delay_store(line, in); }
void ZYL_blk_delayL_strict(zyl_blk_delay_line* line, const float* in) { delay_store(line, in); }
void zyl_blk_LdelayU_flex(const zyl_blk_delay_line* line, float* out, uint32_t d) {
  // Reading after the store of the same block makes d = 0 return that block.
  std::memcpy(out, line->buffer + delay_start(line, d), kBlockBytes);
}
void ZYL_blk_LdelayU_strict(const zyl_blk_delay_line* line, float* out, uint32_t d) {
  std::memcpy(out, line->buffer + delay_start(line, d), kBlockBytes);
}
// Returns a window of kBlock floats inside the buffer without copying, so later stores can
// overwrite what it shows.
float* ZYL_blk_refLdelayU(const zyl_blk_delay_line* line, uint32_t d) { return line->buffer + delay_start(line, d); }

}  // extern "C"
