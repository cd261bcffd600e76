/* DRC profile: the static gain curve that the leveler and the AGC gain read,
 * and the six smoothing coefficients built from a caller's custom times.
 * Internal interface of the library, usable from C. */
#ifndef VEK_DRC_PROFILE_H
#define VEK_DRC_PROFILE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A profile word: a float, except words 11 and 14 (the binary exponents of
 * the knees' square coefficients, read by no float module). */
typedef union vek_cpdp_drc_word {
  float f;
  int32_t i;
} vek_cpdp_drc_word;

/* 18 words over a loudness input relative to the reference (norm_log_sone):
 * 0 input ceiling; 1 start of the linear cut; 2 start of the cut knee (top
 * of the null band); 3 start of the boost knee (bottom of the null band);
 * 4 start of the linear boost; 5 input floor of the boost side; 6, 7 linear
 * cut offset and slope; 9, 10 cut knee linear and square coefficients;
 * 12, 13 boost knee coefficients; 15, 16 linear boost offset and slope;
 * 8 and 17 zero. */
typedef struct vek_cpdp_drc_profile {
  vek_cpdp_drc_word w[18];
} vek_cpdp_drc_profile;

/* Pole coefficients in place of the leveler's tuned ones: attack, fast
 * attack, release, fast release, and the two releases at a third of their
 * time. */
typedef struct vek_cpdp_drc_time_coefficients {
  float c[6];
} vek_cpdp_drc_time_coefficients;

/* The profile's gain at x: linear cut above word 1, the cut knee down to
 * word 2, nothing down to word 3, below it the boost knee on max(x, word 5)
 * down to word 4 and the linear boost at or below it. */
static inline float VEK_CPDP_PVT_compressor_calcscale(const vek_cpdp_drc_profile* p, float x) {
  const vek_cpdp_drc_word* w = p->w;
  float d;
  if (x > w[0].f) x = w[0].f;
  if (x > w[1].f) return w[6].f + w[7].f * x;
  if (x > w[2].f) {
    d = x - w[2].f;
    return d * (w[9].f + w[10].f * d);
  }
  if (x > w[3].f) return 0.0f;
  if (x < w[5].f) x = w[5].f;
  if (x <= w[4].f) return w[15].f + w[16].f * x;
  d = x - w[3].f;
  return d * (w[12].f + w[13].f * d);
}

#ifdef __cplusplus
}
#endif

#endif /* VEK_DRC_PROFILE_H */
