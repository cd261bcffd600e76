/* Headphone renderer (kestrin): the interface the processing core drives.
 * Internal interface of the library, usable from C. */
#ifndef VEK_KESTRIN_H
#define VEK_KESTRIN_H

#include <stdint.h>

#include "vek/kestrin_fdn.h"
#include "vek/kestrin_geometry.h"
#include "vek/kestrin_tuning.h"
#include "vek/vek_cpdp_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The three tuning records the renderer reads. */
typedef struct kestrin_tuning_refs {
  const kestrin_room_tuning* room;
  const kestrin_pca_tuning* pca;
  const kestrin_speaker_tuning* speaker;
} kestrin_tuning_refs;

/* Direct path: the rendering configuration the core pushes into it. */
typedef struct kestrin_direct_state {
  uint32_t mode;
  float params[5];
  uint32_t update;
} kestrin_direct_state;

typedef struct kestrin_state {
  uint32_t direct_enabled;
  uint32_t room_enabled;
  kestrin_direct_state* direct;
  bf1_fdn_state* fdn;
  uint8_t* fdn_memory;
  uint32_t requires_init;
} kestrin_state;

uint64_t VEK_CPDP_PVT_kestrin_query_memory(uint32_t n, const kestrin_fdn_dims* dims);
uint64_t VEK_CPDP_PVT_kestrin_query_scratch(uint32_t n);
kestrin_state* VEK_CPDP_PVT_kestrin_init(uint32_t n, void* memory);
void VEK_CPDP_PVT_kestrin_process(kestrin_state* state, const kestrin_tuning_refs* tuning, clvec_buffer* buffer,
                                  uint32_t n, const kestrin_bed_position* records, const int32_t* orientation,
                                  void* scratch);

#ifdef __cplusplus
}
#endif

#endif /* VEK_KESTRIN_H */
