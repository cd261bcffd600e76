/* Block primitives with state: elementwise arithmetic, envelope followers, a
 * crossfade gain, delay lines, filters and mixes on blocks of 32 samples
 * (zyl_blk, passed as a pointer to the first sample).
 *
 * Each operation comes as _flex (any alignment) and _strict (every block
 * 32-byte aligned) with the same parameters; the pairs give the same results
 * except the filters that document two orders of accumulation, which differ in
 * the last bits. State lives in caller memory: a set-up function brings it to
 * its start value, and a state that turns infinite or NaN is set back to that
 * value at the end of the block, so that the next block is finite again.
 * 2^k is written into the exponent field (exact while it stays a normal float).
 * Nothing here allocates, locks or reports an error. Usable from C and C++. */
#ifndef VEK_ZYL_BLK_H
#define VEK_ZYL_BLK_H

#include <stdint.h>

#include "vek/export.h"
#include "vek/zyl_dsp.h" /* zyl_blk */

VEK_EXTERN_C_BEGIN

/* ---- Elementwise arithmetic, i = 0..31 ------------------------------------
 * maxNum and minNum ignore a NaN operand and order -0 below +0. out may be the
 * same block as any input; the two blocks of shuffle and deshuffle must be
 * distinct. */

/* out = maxNum(in, -in): the magnitude, +0 for -0. */
VEK_API void zyl_blk_LabsL_flex(float* out, const float* in);
VEK_API void ZYL_blk_LabsL_strict(float* out, const float* in);
/* out = v. */
VEK_API void zyl_blk_Lconst_flex(float* out, float v);
VEK_API void ZYL_blk_Lconst_strict(float* out, float v);
/* out = maxNum(a, b), maxNum(maxNum(a, b), c), minNum(a, b), minNum(minNum(a, b), c). */
VEK_API void zyl_blk_LmaxLL_flex(float* out, const float* a, const float* b);
VEK_API void ZYL_blk_LmaxLL_strict(float* out, const float* a, const float* b);
VEK_API void zyl_blk_LmaxLLL_flex(float* out, const float* a, const float* b, const float* c);
VEK_API void ZYL_blk_LmaxLLL_strict(float* out, const float* a, const float* b, const float* c);
VEK_API void zyl_blk_LminLL_flex(float* out, const float* a, const float* b);
VEK_API void ZYL_blk_LminLL_strict(float* out, const float* a, const float* b);
VEK_API void zyl_blk_LminLLL_flex(float* out, const float* a, const float* b, const float* c);
VEK_API void ZYL_blk_LminLLL_strict(float* out, const float* a, const float* b, const float* c);
/* out = a + b, a - b. */
VEK_API void zyl_blk_LsaddLL_flex(float* out, const float* a, const float* b);
VEK_API void ZYL_blk_LsaddLL_strict(float* out, const float* a, const float* b);
VEK_API void zyl_blk_LsubLL_flex(float* out, const float* a, const float* b);
VEK_API void ZYL_blk_LsubLL_strict(float* out, const float* a, const float* b);
/* a = (a + b) * 0.5, b = (a - b) * 0.5 from the old values. */
VEK_API void zyl_blk_LLshuffleLL_inplace_flex(float* a, float* b);
VEK_API void ZYL_blk_LLshuffleLL_inplace_strict(float* a, float* b);
/* a = a + b, b = a - b from the old values. */
VEK_API void zyl_blk_LLdeshuffleLL_inplace_flex(float* a, float* b);
VEK_API void ZYL_blk_LLdeshuffleLL_inplace_strict(float* a, float* b);
/* out = a * b * 2^k rounded once (formed in double). */
VEK_API void zyl_blk_Lmpy_shlLLU_flex(float* out, const float* a, const float* b, uint32_t k);
VEK_API void ZYL_blk_Lmpy_shlLLU_strict(float* out, const float* a, const float* b, uint32_t k);
/* out = (a * 2^k) * s, one coefficient s[i] per sample. */
VEK_API void zyl_blk_Lmpy_shlLSU_flex(float* out, const float* a, const float* s, uint32_t k);
VEK_API void ZYL_blk_Lmpy_shlLSU_strict(float* out, const float* a, const float* s, uint32_t k);
/* out = v[1] where b >= a, else v[0] (also where a or b is NaN), bit for bit. */
VEK_API void zyl_blk_LcmpLL_flex(float* out, const float* v, const float* a, const float* b);
VEK_API void ZYL_blk_LcmpLL_strict(float* out, const float* v, const float* a, const float* b);
/* out = minNum(maxNum(in, limits[0]), limits[1]): limits is {lower, upper}. */
VEK_API void zyl_blk_LclipL_flex(float* out, const float* limits, const float* in);
VEK_API void ZYL_blk_LclipL_strict(float* out, const float* limits, const float* in);

/* ---- Envelope followers -----------------------------------------------------
 * State: the envelope y in double. Per sample, with x the input,
 * y = maxNum(c0 x + (1 - c0) y, c1 x + (1 - c1) y): the larger coefficient
 * attacks, the smaller decays. The peak follower also takes c2 x, so the
 * envelope never falls below c2 times the input. out = y in float. */
VEK_API void ZYL_blk_Lattack_decay_iir1L_setup(double* state);
VEK_API void ZYL_blk_Lattack_decay_iir1L_set_coef(const float* coef); /* does nothing */
VEK_API void zyl_blk_Lattack_decay_iir1L_flex(float* out, const float* in, const float* coef, double* state);
VEK_API void ZYL_blk_Lattack_decay_iir1L_strict(float* out, const float* in, const float* coef, double* state);
VEK_API void ZYL_blk_Lattack_decay_peak_iir1L_setup(double* state);
VEK_API void ZYL_blk_Lattack_decay_peak_iir1L_set_coef(const float* coef); /* does nothing */
VEK_API void zyl_blk_Lattack_decay_peak_iir1L_flex(float* out, const float* in, const float* coef, double* state);
VEK_API void ZYL_blk_Lattack_decay_peak_iir1L_strict(float* out, const float* in, const float* coef,
                                                     double* state);

/* ---- Crossfade gain ---------------------------------------------------------
 * A fade table w of L values (L a multiple of 32, at least 32). Per call, for
 * n = position + i: out[i] = (w[n] g_to + w[L - 1 - n] g_from) in[i]; then the
 * position moves on by 32 and wraps to 0 after L samples, so the fade repeats. */
typedef struct zyl_blk_crossfade_state {
  uint32_t position;
  uint32_t length;
} zyl_blk_crossfade_state;

/* position = 0, length = L; the table is not read. */
VEK_API void ZYL_blk_Lcrossfade_gainLS_setup(zyl_blk_crossfade_state* state, const float* table, uint32_t length);
VEK_API void zyl_blk_Lcrossfade_gainLS_flex(float* out, zyl_blk_crossfade_state* state, const float* in,
                                            const float* w, float g_from, float g_to);
VEK_API void ZYL_blk_Lcrossfade_gainLS_strict(float* out, zyl_blk_crossfade_state* state, const float* in,
                                              const float* w, float g_from, float g_to);

/* ---- Delay line -------------------------------------------------------------
 * A ring of size samples (a multiple of 32) in a buffer of size + 32: the last
 * 32 mirror the first, so that every read window is contiguous. position is
 * where the newest block starts. */
typedef struct zyl_blk_delay_line {
  uint32_t position;
  uint32_t size;
  float* buffer;
} zyl_blk_delay_line;

/* size = the smallest multiple of 32 of at least max_delay + 32; the buffer
 * must hold size + 32 samples and is not touched. */
VEK_API void zyl_blk_delay_setup_flex(zyl_blk_delay_line* line, float* buffer, uint32_t max_delay);
VEK_API void ZYL_blk_delay_setup_strict(zyl_blk_delay_line* line, float* buffer, uint32_t max_delay);
/* Zeroes the count samples before end (NULL: the end of the buffer) and returns
 * where they start; when fewer than count remain, zeroes them all and returns
 * NULL. Passing NULL first and then every result clears the line in slices. */
VEK_API float* zyl_blk_delay_clear_flex(zyl_blk_delay_line* line, float* end, uint32_t count);
VEK_API float* ZYL_blk_delay_clear_strict(zyl_blk_delay_line* line, float* end, uint32_t count);
/* Stores one block as the newest. */
VEK_API void zyl_blk_delayL_flex(zyl_blk_delay_line* line, const float* in);
VEK_API void ZYL_blk_delayL_strict(zyl_blk_delay_line* line, const float* in);
/* The 32 samples that start d samples before the newest block (0 <= d <= size
 * - 32), copied to out (which must not overlap the buffer) or addressed in the
 * buffer. */
VEK_API void zyl_blk_LdelayU_flex(const zyl_blk_delay_line* line, float* out, uint32_t d);
VEK_API void ZYL_blk_LdelayU_strict(const zyl_blk_delay_line* line, float* out, uint32_t d);
VEK_API float* ZYL_blk_refLdelayU(const zyl_blk_delay_line* line, uint32_t d);

/* ---- Filters ----------------------------------------------------------------
 * The coefficients are read on every call, so they may change between calls;
 * the _set_coef functions do nothing. out may equal in except for the
 * interpolating section. Records:
 *   FIR         y = sum c[k] x[n - k]                       state: the last taps - 1 inputs, oldest first
 *   first order {b0, b1, -a1}                               state: x1, y1
 *   biquad      {b0, b1, b2, -a1 / 2, -a2}                  state: x1, x2, y1, y2
 *   state space {c0 direct, c1 c2 input gains, c3 c4 state matrix}    state: s0, s1
 *   integrator  {upper, lower}                              state: the running sum
 * Filters marked "two orders" accumulate in another order in the strict form. */

VEK_API void ZYL_blk_Lfir2L_setup(float* state);
VEK_API void ZYL_blk_Lfir2L_set_coef(const float* coef);
VEK_API void zyl_blk_Lfir2L_flex(float* out, const float* in, const float* coef, float* state);
VEK_API void ZYL_blk_Lfir2L_strict(float* out, const float* in, const float* coef, float* state);

VEK_API void ZYL_blk_Lfir3L_setup(float* state);
VEK_API void ZYL_blk_Lfir3L_set_coef(const float* coef);
VEK_API void zyl_blk_Lfir3L_flex(float* out, const float* in, const float* coef, float* state);
VEK_API void ZYL_blk_Lfir3L_strict(float* out, const float* in, const float* coef, float* state);

/* Any number of taps; 0 taps give zeros and keep no state. */
VEK_API void ZYL_blk_LfirUL_setup(float* state, uint32_t taps);
VEK_API void ZYL_blk_LfirUL_set_coef(const float* coef);
VEK_API void zyl_blk_LfirUL_flex(float* out, const float* in, uint32_t taps, const float* coef, float* state);
VEK_API void ZYL_blk_LfirUL_strict(float* out, const float* in, uint32_t taps, const float* coef, float* state);

/* First order: out = y; with shift out = y 2^k; with shift-and-add
 * out = y + (y + add) (two orders); the state keeps the unscaled y. */
VEK_API void ZYL_blk_Liir1L_setup(float* state);
VEK_API void ZYL_blk_Liir1L_set_coef(const float* coef);
VEK_API void zyl_blk_Liir1L_flex(float* out, const float* in, const float* coef, float* state);
VEK_API void ZYL_blk_Liir1L_strict(float* out, const float* in, const float* coef, float* state);
VEK_API void zyl_blk_Liir1_shlLU_flex(float* out, const float* in, const float* coef, float* state, uint32_t k);
VEK_API void ZYL_blk_Liir1_shlLU_strict(float* out, const float* in, const float* coef, float* state, uint32_t k);
VEK_API void zyl_blk_Liir1_shl_addLL_flex(float* out, const float* in, const float* add, const float* coef,
                                          float* state);
VEK_API void ZYL_blk_Liir1_shl_addLL_strict(float* out, const float* in, const float* add, const float* coef,
                                            float* state);

/* First order with the recursion in double. */
typedef struct zyl_blk_iir1x_state {
  float x1;
  double y1;
} zyl_blk_iir1x_state;
VEK_API void ZYL_blk_Liir1xL_setup(zyl_blk_iir1x_state* state);
VEK_API void ZYL_blk_Liir1xL_set_coef(const float* coef);
VEK_API void zyl_blk_Liir1xL_flex(float* out, const float* in, const float* coef, zyl_blk_iir1x_state* state);
VEK_API void ZYL_blk_Liir1xL_strict(float* out, const float* in, const float* coef, zyl_blk_iir1x_state* state);

/* Direct form I biquad (two orders). */
VEK_API void ZYL_blk_Liir2df1L_setup(float* state);
VEK_API void ZYL_blk_Liir2df1L_set_coef(const float* coef);
VEK_API void zyl_blk_Liir2df1L_flex(float* out, const float* in, const float* coef, float* state);
VEK_API void ZYL_blk_Liir2df1L_strict(float* out, const float* in, const float* coef, float* state);

/* Second-order state-space sections, s' = A s + (c1, c2) x (two orders):
 *   ssv1, ssv1ef  A = [[c3, -c4], [c4, c3]]  y = 2 (s0 + s1 - c0 x)
 *   ssv2          A = [[c3, 1], [c4, c3]]     y = 2 (s0 - c0 x)   (with shift: times 2^k more)
 *   ssv3          A = [[c3, 1/16], [c4, c3]]  y = 2 (s0 - c0 x)
 * The decimating ssv1 reads 64 samples and keeps the even outputs; the
 * interpolating one writes 64, running on the input with zeros stuffed in. */
VEK_API void ZYL_blk_Liir2ssL_setup(float* state);
VEK_API void ZYL_blk_Liir2ssL_set_coef(const float* coef);
VEK_API void ZYL_blk_Liir2ssefL_setup(float* state);
VEK_API void ZYL_blk_Liir2ssefL_set_coef(const float* coef);
VEK_API void zyl_blk_Liir2ssv1L_flex(float* out, const float* in, const float* coef, float* state);
VEK_API void ZYL_blk_Liir2ssv1L_strict(float* out, const float* in, const float* coef, float* state);
VEK_API void zyl_blk_Liir2ssv1_dsmpL_flex(float* out, const float* in, const float* coef, float* state);
VEK_API void ZYL_blk_Liir2ssv1_dsmpL_strict(float* out, const float* in, const float* coef, float* state);
VEK_API void zyl_blk_Liir2ssv1_usmpL_flex(float* out, const float* in, const float* coef, float* state);
VEK_API void ZYL_blk_Liir2ssv1_usmpL_strict(float* out, const float* in, const float* coef, float* state);
VEK_API void zyl_blk_Liir2ssv1efL_flex(float* out, const float* in, const float* coef, float* state);
VEK_API void ZYL_blk_Liir2ssv1efL_strict(float* out, const float* in, const float* coef, float* state);
VEK_API void zyl_blk_Liir2ssv2L_flex(float* out, const float* in, const float* coef, float* state);
VEK_API void ZYL_blk_Liir2ssv2L_strict(float* out, const float* in, const float* coef, float* state);
VEK_API void zyl_blk_Liir2ssv2L_inplace_flex(float* x, const float* coef, float* state);
VEK_API void ZYL_blk_Liir2ssv2L_inplace_strict(float* x, const float* coef, float* state);
VEK_API void zyl_blk_Liir2ssv2_shlLU_flex(float* out, const float* in, const float* coef, float* state, uint32_t k);
VEK_API void ZYL_blk_Liir2ssv2_shlLU_strict(float* out, const float* in, const float* coef, float* state,
                                            uint32_t k);
VEK_API void zyl_blk_Liir2ssv3L_inplace_flex(float* x, const float* coef, float* state);
VEK_API void ZYL_blk_Liir2ssv3L_inplace_strict(float* x, const float* coef, float* state);
/* ssv3 in place on n blocks x[i] with states states[i] and one coefficient
 * record: the strict body for aligned blocks, or for every block (_strict). */
VEK_API void ZYL_blk_Liir2ssv3aLU_inplace(float** x, const float* coef, float** states, uint32_t n);
VEK_API void ZYL_blk_Liir2ssv3aLU_inplace_strict(float** x, const float* coef, float** states, uint32_t n);

/* Running sum clamped to the record's {upper, lower}, lower applied first. */
VEK_API void ZYL_blk_LintegrateL_setup(float* state);
VEK_API void zyl_blk_LintegrateL_flex(float* out, const float* in, const float* limits, float* state);
VEK_API void ZYL_blk_LintegrateL_strict(float* out, const float* in, const float* limits, float* state);

/* One Newton-Raphson step per sample towards r = 2^-k / x, the step capped so
 * that an estimate too large at most halves; setup sets r = 2^-k. */
VEK_API void ZYL_blk_LnrrecipLU_setup(float* state, uint32_t k);
VEK_API void zyl_blk_LnrrecipLU_flex(float* out, const float* in, uint32_t k, float* state);
VEK_API void ZYL_blk_LnrrecipLU_strict(float* out, const float* in, uint32_t k, float* state);

/* ---- Mixes ------------------------------------------------------------------
 * out = sum g[j] in_j, accumulated with fused multiply-adds in input order,
 * optionally times 2^k; out is overwritten and may be an input of the first
 * group (every input of the fixed-arity members). */
VEK_API void zyl_blk_LmixL_flex(float* out, const float* g, const float* a);
VEK_API void ZYL_blk_LmixL_strict(float* out, const float* g, const float* a);
VEK_API void zyl_blk_LmixLL_flex(float* out, const float* g, const float* a, const float* b);
VEK_API void ZYL_blk_LmixLL_strict(float* out, const float* g, const float* a, const float* b);
VEK_API void zyl_blk_LmixLLL_flex(float* out, const float* g, const float* a, const float* b, const float* c);
VEK_API void ZYL_blk_LmixLLL_strict(float* out, const float* g, const float* a, const float* b, const float* c);
VEK_API void zyl_blk_LmixLLLL_flex(float* out, const float* g, const float* a, const float* b, const float* c,
                                   const float* d);
VEK_API void ZYL_blk_LmixLLLL_strict(float* out, const float* g, const float* a, const float* b, const float* c,
                                     const float* d);
VEK_API void zyl_blk_Lmix_shlUL_flex(float* out, const float* g, uint32_t k, const float* a);
VEK_API void ZYL_blk_Lmix_shlUL_strict(float* out, const float* g, uint32_t k, const float* a);
VEK_API void zyl_blk_Lmix_shlULL_flex(float* out, const float* g, uint32_t k, const float* a, const float* b);
VEK_API void ZYL_blk_Lmix_shlULL_strict(float* out, const float* g, uint32_t k, const float* a, const float* b);
VEK_API void zyl_blk_Lmix_shlULLL_flex(float* out, const float* g, uint32_t k, const float* a, const float* b,
                                       const float* c);
VEK_API void ZYL_blk_Lmix_shlULLL_strict(float* out, const float* g, uint32_t k, const float* a, const float* b,
                                         const float* c);
VEK_API void zyl_blk_Lmix_shlULLLL_flex(float* out, const float* g, uint32_t k, const float* a, const float* b,
                                        const float* c, const float* d);
VEK_API void ZYL_blk_Lmix_shlULLLL_strict(float* out, const float* g, uint32_t k, const float* a, const float* b,
                                          const float* c, const float* d);

/* n inputs as n pointers after n (const float*), each gain scaled by 2^k. */
VEK_API void ZYL_blk_Lmix_shlUnL(float* out, const float* g, uint32_t k, uint32_t n, ...);
VEK_API void ZYL_blk_Lmix_shlUnL_strict(float* out, const float* g, uint32_t k, uint32_t n, ...);
/* n consecutive blocks in "in": a first group of ((n - 1) & 3) + 1 inputs, then
 * groups of four, each group's sum added times 2^k. */
VEK_API void ZYL_blk_Lmix_shlaL(float* out, const float* g, uint32_t n, const float* in, uint32_t k);
VEK_API void ZYL_blk_Lmix_shlaL_strict(float* out, const float* g, uint32_t n, const float* in, uint32_t k);
/* n input pointers after n: the first group as the fixed-arity mix, each later
 * group of four added into out. Any alignment. */
VEK_API void ZYL_blk_LmixnL(float* out, const float* g, uint32_t n, ...);
VEK_API void ZYL_blk_LmixnL_strict(float* out, const float* g, uint32_t n, ...);
/* With n = 0 the three n-input mixes write 32 zeros. */

VEK_EXTERN_C_END

#endif /* VEK_ZYL_BLK_H */
