/* The 90-degree phase shifter: replaces each block of N real samples (N = 512,
 * 1024 or 2048) by the Hilbert transform of the input 1280 samples earlier
 * (cos becomes sin), in place.
 *
 * A causal cascade of second-order sections runs forward over each new block;
 * a second cascade runs backward in time over the last 1280 forward outputs
 * and the new ones, and the oldest block of that backward result, ramped into
 * the previous call's estimate of its first sample, is the output. The phase
 * stays within about 2.3 degrees of -90 and the gain within 0.4 % of 1 from
 * 0.005 to 0.495 times the sample rate.
 *
 * Memory belongs to the caller: a 104-byte state record (8-byte aligned; it
 * holds pointers), a scratch block of N + 1280 floats that may be shared
 * between instances that do not run at the same time, and a history of 1280
 * floats. The functions return 0, or 2 for an unsupported N.
 */
#ifndef VEK_ZYL_HILBERT_H
#define VEK_ZYL_HILBERT_H

#include <stdint.h>

#include "vek/export.h"

VEK_EXTERN_C_BEGIN

typedef struct Phase90Hilbert {
  float backward[8]; /* section A input and output pairs, sections B and C output pairs, older first */
  float forward[10]; /* pairs of the scaled input and of the outputs of sections 1 to 4, older first */
  int32_t n;
  float edge;        /* the backward result at the start of the next block */
  float inverse_n;
  float* history;    /* the last 1280 forward outputs */
  float* scratch;
} Phase90Hilbert;

/* Bytes of the state record (104), the scratch (4N + 5120) and the history
 * (5120); all three 0 and the result 2 for an unsupported N. */
VEK_API uint32_t getRequiredBufferSize_Phase90Hilbert(uint32_t n, uint32_t* state_bytes, uint32_t* scratch_bytes,
                                                      uint32_t* history_bytes);
/* Lay the record out in state, zeroed, and store it in *out. */
VEK_API uint32_t init_Phase90Hilbert(Phase90Hilbert** out, int32_t n, void* state, void* scratch, void* history);
/* Shift the N samples of x. */
VEK_API uint32_t process_Phase90Hilbert(Phase90Hilbert* h, float* x);
/* Zero the filter states, the history and the edge value. */
VEK_API uint32_t reset_Phase90Hilbert(Phase90Hilbert* h);

VEK_EXTERN_C_END

#endif /* VEK_ZYL_HILBERT_H */
