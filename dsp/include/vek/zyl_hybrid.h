/* Hybrid sub-band filter bank: refines the three lowest bands of a complex
 * filter bank, one slot at a time.
 *
 * Analysis splits band 0 into 8 sub-bands and bands 1 and 2 into 2 (mode 0,
 * 10 values per slot) or 4 (mode 1, 16 values per slot) sub-bands each, with
 * 13-tap (8- and 4-band) or 6-tap (2-band) filters and a small unscaled
 * inverse FFT. Synthesis adds the sub-bands back; analysis followed by
 * synthesis returns the three bands 6 slots late and otherwise unchanged.
 *
 * Configuration word: bits 0-1 the mode (0 or 1; 2 and 3 are rejected), bit 2
 * (value 4) the reorder flag of mode 1, which arranges the 16 values in
 * frequency order with positions 1 and 3 conjugated.
 *
 * Memory comes from the caller: the query functions report the bytes of the
 * state, a second area (unused, 0 bytes) and the handle, alignment slack
 * included; the open functions align inside them. Close frees nothing.
 * Usable from C and C++. */
#ifndef VEK_ZYL_HYBRID_H
#define VEK_ZYL_HYBRID_H

#include <stdint.h>

#include "vek/export.h"
#include "vek/zyl_fft.h"

VEK_EXTERN_C_BEGIN

typedef struct zyl_hybrid_analysis_handle {
  uint32_t mode;                /* 0: 8+2+2, 1: 8+4+4 */
  uint32_t reorder;             /* 0 or 4 */
  zyl_cplx* history;            /* 3 rows of 13 slots (bands 0, 1, 2), oldest first */
  const zyl_fft_pair* inverse4; /* 4-point inverse pair, or NULL */
  const zyl_fft_pair* inverse8; /* 8-point inverse pair, or NULL */
} zyl_hybrid_analysis_handle;

typedef struct zyl_hybrid_synthesis_handle {
  uint32_t mode;
  uint32_t reorder;
} zyl_hybrid_synthesis_handle;

/* Prototypes, tap 0 first: the 13-tap filters of the 8-band and 4-band splits
 * and the 6-tap filter of the 2-band split. */
VEK_API extern const float zyl_hyb_p8_13[13];
VEK_API extern const float zyl_hyb_p4_13[13];
VEK_API extern const float zyl_hyb_p2_6[6];

/* Writes 343 (the 39-value history and its slack), 0 and 39; cfg is unused. */
VEK_API void ZYL_hybrid_analysisCL_query_mem(uint32_t cfg, uint32_t* state_bytes, uint32_t* second_bytes,
                                             uint32_t* handle_bytes);
/* Writes 0, 0 and 15; cfg is unused. */
VEK_API void ZYL_hybrid_synthesisCL_query_mem(uint32_t cfg, uint32_t* state_bytes, uint32_t* second_bytes,
                                              uint32_t* handle_bytes);

/* The handle at the first 8-byte boundary of handle_memory, its history at the
 * first 32-byte boundary of state_memory, zeroed; NULL when (cfg & 3) > 1.
 * second_memory is not used. */
VEK_API zyl_hybrid_analysis_handle* ZYL_hybrid_analysisCL_open(uint32_t cfg, void* state_memory,
                                                              void* second_memory, void* handle_memory);
/* Zeroes the history. */
VEK_API void ZYL_hybrid_analysisCL_init(zyl_hybrid_analysis_handle* handle);
/* The handle at the first 8-byte boundary of handle_memory; NULL when
 * (cfg & 3) > 1. The two other areas are not used. */
VEK_API zyl_hybrid_synthesis_handle* ZYL_hybrid_synthesisCL_open(uint32_t cfg, void* state_memory,
                                                                void* second_memory, void* handle_memory);
/* Does nothing: the synthesis has no state. */
VEK_API void ZYL_hybrid_synthesisCL_init(zyl_hybrid_synthesis_handle* handle);

/* One slot: in holds bands 0, 1 and 2; writes 10 (mode 0) or 16 (mode 1) values. */
VEK_API void ZYL_CLhybrid_analysisCL(zyl_hybrid_analysis_handle* handle, zyl_cplx* out, const zyl_cplx* in);
/* One slot: rebuilds bands 0, 1 and 2 into out from the 10 or 16 values of in. */
VEK_API zyl_hybrid_synthesis_handle* ZYL_CLhybrid_synthesisCL(zyl_hybrid_synthesis_handle* handle, zyl_cplx* out,
                                                             const zyl_cplx* in);

/* Delays in slots: 6 for the analysis, 0 for the synthesis. */
VEK_API uint32_t ZYL_hybrid_analysisCL_get_delay(void);
VEK_API uint32_t ZYL_hybrid_synthesisCL_get_delay(void);

/* Headroom in bits (0..60) of the 78 history floats. */
VEK_API uint32_t ZYL_hybrid_analysisCL_get_scale(const zyl_hybrid_analysis_handle* handle);
/* Multiplies the 78 history floats by 2^k, k clamped to [-60, 60]. */
VEK_API void ZYL_hybrid_analysisCL_shl(zyl_hybrid_analysis_handle* handle, int32_t k);

/* Do nothing: nothing to release. */
VEK_API void ZYL_hybrid_analysisCL_close(zyl_hybrid_analysis_handle* handle);
VEK_API void ZYL_hybrid_synthesisCL_close(zyl_hybrid_synthesis_handle* handle);

VEK_EXTERN_C_END

#endif /* VEK_ZYL_HYBRID_H */
