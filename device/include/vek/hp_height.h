/* Headphone height virtualizer. Internal interface of the library, usable from C. */
#ifndef VEK_HP_HEIGHT_H
#define VEK_HP_HEIGHT_H

#include <stdint.h>

#include "vek/vek_cpdp_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct hp_height_section hp_height_section;

/* Coefficient record (56 bytes), one per rate family and output layout. */
typedef struct hp_height_coefs {
  const zyl_cplx* const* hrtf;            /* centre, then sum and difference per channel pair */
  const float* const* const* tap_weights; /* [2 ears][4 lines] -> 80 real weights */
  const zyl_cplx* const* line_gains;      /* [4] -> 80 complex gains */
  const float* const* feedback;           /* [4] rows of 4 */
  const zyl_cplx* input_gain;             /* 80 complex gains */
  const uint32_t* line_delays;            /* [4] slots */
  uint32_t tap_offset;
  float allpass_gain;
} hp_height_coefs;

typedef struct hp_height_state {
  hp_height_section* allpass; /* four delay lines: 1, 2, 3, 3 slots */
  hp_height_section* reverb;  /* four delay lines: 18, 23, 28, 32 slots */
  int32_t cached_parameter;
  float direct_gain;
  float send_gain;
} hp_height_state;

uint64_t VEK_CPDP_PVT_hp_height_fdn_allpass_query_memory(void);
uint64_t VEK_CPDP_PVT_hp_height_reverb_query_memory(void);
uint64_t VEK_CPDP_PVT_hp_height_query_memory(void);
hp_height_state* VEK_CPDP_PVT_hp_height_init(void* memory);
/* Reset the four lines of a section to zero with their lengths. */
void VEK_CPDP_PVT_hp_height_fdn_allpass_reset(hp_height_section* section);
void VEK_CPDP_PVT_hp_height_reverb_reset(hp_height_section* section);
void VEK_CPDP_PVT_hp_height_process(hp_height_state* state, const hp_height_coefs* record, clvec_buffer* buffer,
                                    void* scratch, int32_t parameter);

#ifdef __cplusplus
}
#endif

#endif /* VEK_HP_HEIGHT_H */
