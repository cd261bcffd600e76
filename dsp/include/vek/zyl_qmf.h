/* Polyphase QMF analysis and synthesis banks of M bands (8, 16, 32, 48 or 64)
 * with an overlap of P = 4 or 5 (a window of 2PM samples), with real
 * (cosine-modulated) or complex (exponentially modulated) band values, and
 * their modulation steps.
 *
 * Two variants share all arithmetic: L (any of the five band counts) and S (32
 * or 64 bands). The S synthesis functions are ZYL_Sqmf_synthesisL and
 * ZYL_Sqmf_synthesisCL; they take the S synthesis handle.
 *
 * Real analysis of one slot (M new samples x_t and the 2P-1 blocks before
 * them; w_r is row r of the prototype, row r weighs block t-(2P-1)+r):
 *   A[n] = sum over odd r of w_r[n] x_(t-(2P-1)+r)[n], B[n] the same over even
 *   r (negated for P = 4); z[M-1-n] = A[n], z[2M-1-n] = B[n];
 *   X[k] = (0.5/M) sum_j z[j] cos(pi (2k+1)(j - 3M/2) / (2M)), k < M.
 * Real synthesis of one slot: u[j] = 2 sum_k X[k] cos(pi (2k+1)(j - M/2) / (2M)),
 *   j < 2M; out_t[n] = 2 sum_r s_r w_r[n] u_(t-r)[(r mod 2) M + n], with
 *   s_r = -1 on the even rows of P = 4, else 1.
 * Complex analysis: the same window, then in mode 0
 *   X[k] = c_k (0.5/M) sum_j z[j] e^(i pi (2k+1)(j - 3M/2) / (2M)), so that
 *   Re(X[k] / c_k) is the real analysis; c_k = (-1)^floor(k/2) e^(i 3pi/4) for
 *   even k and (-1)^floor(k/2) e^(i pi/4) for odd k. The complex synthesis
 *   cancels the aliasing of the cosine part with that of the sine part, so it
 *   reconstructs with every prototype whose transfer is a delay.
 * Twiddle modes multiply band k by a unit factor t_k on analysis and by
 *   conj(t_k) on synthesis: mode 0 none; mode 8 the ast_mini_twiddle table of
 *   M (none at 64 bands), t_k = entry k; every other mode the full_twiddle
 *   table (64 bands: of 64, else of 32), t_2m = entry m, t_2m+1 = conj(entry
 *   m), none at 48 bands, where that table is too short. A table entry
 *   (first, second) stands for second + i first.
 *
 * Delays: analysis PM - M/2, synthesis PM - M/2 + 1; a pair of one design
 * reconstructs its input 2PM - M + 1 samples later (577 at M = 64, P = 5).
 *
 * Prototypes: row-form tables (names ending in _vec_ana, _vec_syn) hold 2P rows
 * of M floats, as the kernels read them, row signs included; the two of one
 * design are one prototype g of 2PM taps symmetric about PM (synthesis rows
 * g[rM + n], analysis rows g[rM + n + 1], each row times (-1)^floor(r/2) for
 * P = 5, (-1)^ceil(r/2) for P = 4). Plain forms hold g[0 .. PM + 2P - 1].
 * The caller passes the _vec_ana table to the analysis open and the _vec_syn
 * table to the synthesis open; the banks keep the pointer.
 *
 * Memory: the queries give bytes including alignment slack; open lays the
 * handle (8-aligned), the state and the scratch (32-aligned) out at any
 * address. Set bit 0 or 1 of the query flags for P = 5 (9 history blocks), or
 * leave them clear for P = 4 (7 blocks). Scratch may be shared between banks
 * that do not run at the same time. Instances hold no locks.
 */
#ifndef VEK_ZYL_QMF_H
#define VEK_ZYL_QMF_H

#include <stdint.h>

#include "vek/export.h"
#include "vek/zyl_fft.h"

VEK_EXTERN_C_BEGIN

/* Window kernels (internal; the handles keep pointers to them). */
typedef void (*zyl_qmf_analysis_real_kernel)(float* const* blocks, const float* prototype,
                                             const float* in, float* z, uint32_t bands);
typedef void (*zyl_qmf_analysis_complex_kernel)(float* const* blocks, const float* prototype,
                                                const float* cosines, const float* in, zyl_cplx* z,
                                                uint32_t bands);
typedef void (*zyl_qmf_synthesis_real_kernel)(float* state, const float* prototype, const float* first,
                                              float* out, uint32_t bands);
typedef void (*zyl_qmf_synthesis_complex_kernel)(float* state, const float* prototype,
                                                 const float* cosines, const zyl_cplx* in, float* out,
                                                 uint32_t bands);

/* Analysis handle, 120 bytes. */
typedef struct zyl_qmf_analysisL_handle {
  uint32_t bands;                  /* M */
  uint32_t open_bands;             /* M at open: reconfig never goes above it */
  const float* prototype;          /* 2P rows of M floats */
  uint32_t overlap;                /* P */
  uint32_t slots;                  /* slots per call */
  uint32_t slot_increment;         /* output stride of the real analysis, initially M */
  uint32_t open_overlap;           /* P at open */
  float* history_storage;          /* 2P-1 blocks of M floats */
  float** history;                 /* block i holds the input i slots before the latest one */
  uint32_t history_length;         /* (2P-1) M */
  uint32_t twiddle_mode;
  const float* cosines;            /* pre-twiddles of the complex analysis */
  const float* post_twiddles;      /* or NULL */
  const zyl_fft_pair* fft;         /* forward pair of M points, or NULL */
  const zyl_fft_pair* dct_fft;     /* forward pair of M/2 points, or NULL */
  const float* dct_twiddles;       /* zyl_dct_twiddle_table16_L<M> */
  float* scratch;
  zyl_qmf_analysis_real_kernel real_kernel;
  zyl_qmf_analysis_complex_kernel complex_kernel;
} zyl_qmf_analysisL_handle;

/* Synthesis handle, 120 bytes. */
typedef struct zyl_qmf_synthesisL_handle {
  uint32_t bands;
  const float* prototype;
  uint32_t overlap;
  uint32_t slots;
  uint32_t slot_increment;         /* input stride of the real synthesis, initially M */
  float* history;                  /* (2P-1) M floats: the 2P-1 filter states */
  uint32_t history_length;
  uint32_t twiddle_mode;
  const float* post_twiddles;
  const float* cosines;
  const zyl_fft_pair* fft;
  const zyl_fft_pair* dct_fft;
  const float* dct_twiddles;
  float* scratch;
  zyl_qmf_synthesis_real_kernel real_kernel;
  zyl_qmf_synthesis_complex_kernel complex_kernel;         /* output doubled */
  zyl_qmf_synthesis_complex_kernel complex_kernel_half;    /* one bit of headroom */
} zyl_qmf_synthesisL_handle;

/* S handles, 112 bytes: the same fields, packed. */
typedef struct zyl_qmf_analysisS_handle {
  uint32_t bands;
  uint32_t overlap;
  const float* prototype;
  uint32_t slots;
  uint32_t slot_increment;
  float* history_storage;
  float** history;
  uint32_t history_length;
  uint32_t twiddle_mode;
  const float* cosines;
  const float* post_twiddles;
  const zyl_fft_pair* fft;
  const zyl_fft_pair* dct_fft;
  const float* dct_twiddles;
  float* scratch;
  zyl_qmf_analysis_real_kernel real_kernel;
  zyl_qmf_analysis_complex_kernel complex_kernel;
} zyl_qmf_analysisS_handle;

typedef struct zyl_qmf_synthesisS_handle {
  uint32_t bands;
  uint32_t overlap;
  const float* prototype;
  uint32_t slots;
  uint32_t slot_increment;
  float* history;
  uint32_t history_length;
  uint32_t twiddle_mode;
  const float* post_twiddles;
  const float* cosines;
  const zyl_fft_pair* fft;
  const zyl_fft_pair* dct_fft;
  const float* dct_twiddles;
  float* scratch;
  zyl_qmf_synthesis_real_kernel real_kernel;
  zyl_qmf_synthesis_complex_kernel complex_kernel;
  zyl_qmf_synthesis_complex_kernel complex_kernel_half;
} zyl_qmf_synthesisS_handle;

/* Sizes in bytes. L: state (4M + 8) blocks + 31 (analysis) or 4M blocks + 31
 * (synthesis), scratch 16M + 31, handle 127; S: state (4M blocks | 31) + 8
 * blocks (analysis) or 4M blocks | 31 (synthesis), scratch 1055 or 543,
 * handle 119; blocks = 9 when flags & 3, else 7. For a band count the variant
 * does not support all three sizes are 0. */
VEK_API void ZYL_qmf_analysisL_query_mem(uint32_t bands, uint32_t flags, uint32_t* state, uint32_t* scratch,
                                         uint32_t* handle);
VEK_API void ZYL_qmf_synthesisL_query_mem(uint32_t bands, uint32_t flags, uint32_t* state, uint32_t* scratch,
                                          uint32_t* handle);
VEK_API void ZYL_qmf_analysisS_query_mem(uint32_t bands, uint32_t flags, uint32_t* state, uint32_t* scratch,
                                         uint32_t* handle);
VEK_API void ZYL_qmf_synthesisS_query_mem(uint32_t bands, uint32_t flags, uint32_t* state, uint32_t* scratch,
                                          uint32_t* handle);

/* Lay a bank out in the caller's memory with its history zeroed. NULL, with
 * nothing written, for an unsupported band count or P outside {4, 5}. */
VEK_API zyl_qmf_analysisL_handle* zyl_qmf_analysisL_open(uint32_t bands, uint32_t slots, uint32_t twiddle_mode,
                                                         uint32_t overlap, const float* prototype, void* state,
                                                         void* scratch, void* handle);
VEK_API zyl_qmf_synthesisL_handle* zyl_qmf_synthesisL_open(uint32_t bands, uint32_t slots,
                                                           uint32_t twiddle_mode, uint32_t overlap,
                                                           const float* prototype, void* state, void* scratch,
                                                           void* handle);
VEK_API zyl_qmf_analysisS_handle* zyl_qmf_analysisS_open(uint32_t bands, uint32_t slots, uint32_t twiddle_mode,
                                                         uint32_t overlap, const float* prototype, void* state,
                                                         void* scratch, void* handle);
VEK_API zyl_qmf_synthesisS_handle* zyl_qmf_synthesisS_open(uint32_t bands, uint32_t slots,
                                                           uint32_t twiddle_mode, uint32_t overlap,
                                                           const float* prototype, void* state, void* scratch,
                                                           void* handle);

/* Recompute every derived field as open does, in the memory open laid out.
 * The history is kept when M and P stay, else it is laid out anew and zeroed;
 * the slot increment becomes M. Returns the handle, or NULL leaving it
 * unchanged for an unsupported M or P or one above open's. */
VEK_API zyl_qmf_analysisL_handle* zyl_qmf_analysisL_reconfig(zyl_qmf_analysisL_handle* h, uint32_t bands,
                                                             uint32_t slots, uint32_t twiddle_mode,
                                                             uint32_t overlap, const float* prototype);

/* Zero the history. */
VEK_API void ZYL_qmf_analysisL_init(zyl_qmf_analysisL_handle* h);
VEK_API void ZYL_qmf_analysisS_init(zyl_qmf_analysisS_handle* h);
VEK_API void ZYL_qmf_synthesisL_init(zyl_qmf_synthesisL_handle* h);
VEK_API void ZYL_qmf_synthesisS_init(zyl_qmf_synthesisS_handle* h);

VEK_API void ZYL_qmf_analysisL_set_slot_increment(zyl_qmf_analysisL_handle* h, uint32_t n);
VEK_API void ZYL_qmf_synthesisL_set_slot_increment(zyl_qmf_synthesisL_handle* h, uint32_t n);
VEK_API void ZYL_qmf_analysisS_set_slot_increment(zyl_qmf_analysisS_handle* h, uint32_t n);
VEK_API void ZYL_qmf_synthesisS_set_slot_increment(zyl_qmf_synthesisS_handle* h, uint32_t n);

/* History floats of an analysis: 576 or 448 (flag set or not); 9M or 7M. */
VEK_API uint32_t ZYL_qmf_analysisL_get_max_filter_state_length(int32_t flag);
VEK_API uint32_t ZYL_qmf_analysisL_get_filter_state_length(int32_t flag, uint32_t bands);

/* P = 5 only (else nothing): the 9M history floats from or to a flat buffer,
 * oldest block first (block i, i slots old, at buffer[(8 - i) M]). */
VEK_API void ZYL_load_CLqmf_analysisL_filter_stateL(zyl_qmf_analysisL_handle* h, const float* buffer);
VEK_API void ZYL_Lunload_CLqmf_analysisL_filter_state(zyl_qmf_analysisL_handle* h, float* buffer);

/* Analysis of `slots` slots of M samples each. Real: slot s to out + s * increment.
 * Complex: slot s to out[s]. */
VEK_API void ZYL_Lqmf_analysisL(zyl_qmf_analysisL_handle* h, float* out, const float* in);
VEK_API void ZYL_Lqmf_analysisS(zyl_qmf_analysisS_handle* h, float* out, const float* in);
VEK_API void ZYL_CLqmf_analysisL(zyl_qmf_analysisL_handle* h, zyl_cplx** out, const float* in);
VEK_API void ZYL_CLqmf_analysisS(zyl_qmf_analysisS_handle* h, zyl_cplx** out, const float* in);

/* Synthesis of `slots` slots into M samples each. Real: slot s from in + s * increment.
 * Complex: slot s from in[s]; Head1Bit gives exactly half the output. */
VEK_API void ZYL_Lqmf_synthesisL(zyl_qmf_synthesisL_handle* h, float* out, const float* in);
VEK_API void ZYL_Sqmf_synthesisL(zyl_qmf_synthesisS_handle* h, float* out, const float* in);
VEK_API void ZYL_Lqmf_synthesisCL(zyl_qmf_synthesisL_handle* h, float* out, zyl_cplx** in);
VEK_API void ZYL_Sqmf_synthesisCL(zyl_qmf_synthesisS_handle* h, float* out, zyl_cplx** in);
VEK_API void ZYL_Lqmf_synthesisCL_Head1Bit(zyl_qmf_synthesisL_handle* h, float* out, zyl_cplx** in);

VEK_API uint32_t ZYL_qmf_analysisL_get_delay(const zyl_qmf_analysisL_handle* h);
VEK_API uint32_t ZYL_qmf_analysisS_get_delay(const zyl_qmf_analysisS_handle* h);
VEK_API uint32_t ZYL_qmf_synthesisL_get_delay(const zyl_qmf_synthesisL_handle* h);
VEK_API uint32_t ZYL_qmf_synthesisS_get_delay(const zyl_qmf_synthesisS_handle* h);

/* Continue from the other bank's history; nothing when M or P differ. */
VEK_API void ZYL_qmf_synthesisL_copy_states(zyl_qmf_synthesisL_handle* h, const zyl_qmf_synthesisL_handle* other);
VEK_API void ZYL_qmf_synthesisS_copy_states(zyl_qmf_synthesisS_handle* h, const zyl_qmf_synthesisS_handle* other);

/* Nothing to free. */
VEK_API void ZYL_qmf_analysisL_close(zyl_qmf_analysisL_handle* h);
VEK_API void ZYL_qmf_synthesisL_close(zyl_qmf_synthesisL_handle* h);
VEK_API void ZYL_qmf_analysisS_close(zyl_qmf_analysisS_handle* h);
VEK_API void ZYL_qmf_synthesisS_close(zyl_qmf_synthesisS_handle* h);

/* Modulations (h = N/2, N even and a DCT length of the transforms).
 *
 * zyl_forwardModulationReal: out[n] = (0.5/N) sum_j z[j] cos(pi (2n+1)(j - 3h) / (2N)),
 *   j < 2N (z[h] does not contribute); work holds N floats and may be out
 *   (then the DCT-III runs in place). pair: forward pair of h points or NULL.
 * zyl_inverseModulationReal: first holds N band values x; afterwards
 *   first[j] = v[j], second[j] = v[N + j] with v[J] = 2 sum_n x[n] cos(pi (2n+1)(J - h) / (2N)).
 *   first and second must not overlap, unless they are the same buffer: then
 *   the DCT-II runs in place and only first[] is written.
 * zyl_forwardModulationComplex: Y = forward FFT of the N values of in (in is
 *   destroyed) into work; out[2m] = conj(Y[m]) t_2m, out[2m+1] = Y[N-1-m] t_2m+1.
 * zyl_inverseModulationComplex: work[m] = conj(in[2m] conj(t_2m)),
 *   work[N-1-m] = in[2m+1] conj(t_2m+1); out = forward FFT of work.
 * t_k as in the twiddle modes above (post_twiddles NULL: none). pair: forward
 * pair of N points or NULL (then the radix-4 kernel; none: no transform). */
VEK_API void zyl_forwardModulationReal(const float* z, float* out, uint32_t n, const zyl_fft_pair* pair,
                                       const float* twiddles, float* work);
VEK_API void zyl_inverseModulationReal(float* first, float* second, uint32_t n, const zyl_fft_pair* pair,
                                       const float* twiddles);
VEK_API void zyl_forwardModulationComplex(zyl_cplx* in, zyl_cplx* out, zyl_cplx* work, uint32_t n,
                                          uint32_t twiddle_mode, const float* post_twiddles,
                                          const zyl_fft_pair* pair);
VEK_API void zyl_inverseModulationComplex(const zyl_cplx* in, zyl_cplx* out, zyl_cplx* work, uint32_t n,
                                          uint32_t twiddle_mode, const float* post_twiddles,
                                          const zyl_fft_pair* pair);

/* Prototypes (generated by tools/gen/qmf_tables.py). */
#define ZYL_QMF_PROTOTYPES(X)                                   \
  X(zyl_qmf_filter_coeff_P4, 64, 4)                             \
  X(zyl_qmf_filter_coeff_P4_32, 32, 4)                          \
  X(zyl_qmf_filter_coeff_P5, 64, 5)                             \
  X(zyl_qmf_filter_coeff_P5_32, 32, 5)                          \
  X(zyl_qmf_filter_coeff_P5_p64qrv301, 64, 5)                   \
  X(zyl_qmf_filter_coeff_P5_p64qrv301_32, 32, 5)                \
  X(zyl_qmf_filter_coeff_P5_p64qrv301_48, 48, 5)                \
  X(zyl_qmf_filter_coeff_P5_p64qrv301_16, 16, 5)                \
  X(zyl_qmf_filter_coeff_P5_p64qrv301_8, 8, 5)
#define ZYL_QMF_DECLARE_PROTOTYPE(NAME, M, P)                        \
  VEK_API extern const float NAME[(P) * (M) + 2 * (P)];              \
  VEK_API extern const float NAME##_vec_syn[2 * (P) * (M)];          \
  VEK_API extern const float NAME##_vec_ana[2 * (P) * (M)];
ZYL_QMF_PROTOTYPES(ZYL_QMF_DECLARE_PROTOTYPE)
#undef ZYL_QMF_DECLARE_PROTOTYPE

/* Cosine tables, grouped by four (see tools/gen/qmf_tables.py). */
#define ZYL_QMF_FULL_SIZES(X) X(8) X(16) X(32) X(48) X(64)
#define ZYL_QMF_DECLARE_FULL(N)                            \
  VEK_API extern const float zyl_cos_##N##_full[2 * (N)];  \
  VEK_API extern const float zyl_cos_##N##_full_scl[2 * (N)];
ZYL_QMF_FULL_SIZES(ZYL_QMF_DECLARE_FULL)
#undef ZYL_QMF_DECLARE_FULL
VEK_API extern const float zyl_cos_32_full_twiddle[32];
VEK_API extern const float zyl_cos_64_full_twiddle[64];
VEK_API extern const float zyl_cos_8_ast_mini_twiddle[16];
VEK_API extern const float zyl_cos_16_ast_mini_twiddle[32];
VEK_API extern const float zyl_cos_32_ast_mini_twiddle[64];
VEK_API extern const float zyl_cos_48_ast_mini_twiddle[96];

VEK_EXTERN_C_END

#endif /* VEK_ZYL_QMF_H */
