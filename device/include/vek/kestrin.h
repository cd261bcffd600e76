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

/* One object of the direct path, in one of three lists: HRTF objects (two
 * responses and four reverberation sends), the LFE (band filter times gain)
 * and panned objects (two real gain arrays). */
typedef struct kestrin_direct_node {
  float* first;          /* left, or the far ear in the mixed layout */
  float* second;
  float* sends;          /* [4] */
  uint32_t no_reverb;
  union {
    uint32_t swap_ears;  /* first response to the right ear */
    float gain;          /* LFE objects */
  } u;
  uint32_t mixed_format; /* mixed layout with the left ear far */
  uint32_t channel;
  struct kestrin_direct_node* next;
} kestrin_direct_node;

/* The per-object responses, sends and lists, rebuilt every block. */
typedef struct pca_hrtf {
  float* responses;      /* [objects][2 ears][160] */
  int32_t exponent;      /* always 0 */
  float* sends;          /* [objects][4] */
  uint32_t hrtf_count;
  kestrin_direct_node* nodes; /* [objects] */
  kestrin_direct_node* hrtf_list;
  kestrin_direct_node* lfe_list;
  kestrin_direct_node* panned_list;
} pca_hrtf;

/* Direct path: responses of every object to both ears and the sends into the
 * late-reverberation network. */
typedef struct kestrin_direct_state {
  uint8_t* pca_memory;
  pca_hrtf* objects;
  uint32_t capacity;
  uint32_t object_count;
  uint32_t active_count;    /* objects of group 2 or 3 that are not the LFE */
  uint32_t silence_slots;   /* slots since the last active object */
  float global_gain;
  kestrin_bed_position* stored; /* [capacity]: the last record of each object */
  uint32_t recompute_all;   /* 1 after a reset: every object is computed afresh */
  uint32_t attenuation_off;
  uint32_t sample_rate;
  const float* lfe_filter;  /* [16] */
  int32_t orientation[9];   /* Q14, row-major */
  int32_t crossfeed_bypass; /* -1: the tuning's default */
  int32_t head_tracking;
  int32_t near_is_anechoic;
  kestrin_distance_group custom_groups[4];
  float custom_distances[5];
  uint32_t custom_distances_present;
  const float* band_centres; /* [77] Hz */
  float inverse_rate;
} kestrin_direct_state;

typedef struct kestrin_state {
  uint32_t direct_enabled;
  uint32_t room_enabled;
  kestrin_direct_state* direct;
  bf1_fdn_state* fdn;
  uint8_t* fdn_memory;
  uint32_t requires_init;
} kestrin_state;

/* Direct path. */
const char* VEK_CPDP_PVT_kestrin_direct_get_version(void);
uint64_t VEK_CPDP_PVT_kestrin_direct_query_memory(uint32_t n);
uint64_t VEK_CPDP_PVT_kestrin_direct_query_scratch(uint32_t n);
uint64_t VEK_CPDP_PVT_pca_hrtf_query_memory(uint32_t n);
uint64_t VEK_CPDP_PVT_pca_hrtf_query_scratch(uint32_t n);
pca_hrtf* VEK_CPDP_PVT_pca_hrtf_init(uint32_t n, void* memory);
kestrin_direct_state* VEK_CPDP_PVT_kestrin_direct_init(uint32_t capacity, uint32_t attenuation_off, void* memory);
/* Lays the objects out again for n objects (at most the capacity) and clears
 * them; switches, custom groups and orientation stay. */
void VEK_CPDP_PVT_kestrin_direct_process_reset(kestrin_direct_state* s, uint32_t n);
uint32_t VEK_CPDP_PVT_kestrin_direct_get_num_objects(const kestrin_direct_state* s);
/* The four custom distance groups from the tuning's eight inputs and five
 * distances. */
void compute_group_scale_coeffs(const float inputs[8], kestrin_distance_group out[4], float d0, float d1, float d2,
                                float d3, float d4);
/* Once per block: responses, sends and lists of the objects. records null:
 * the stored ones; orientation null: the stored one. */
void VEK_CPDP_PVT_kestrin_direct_update_metadata(kestrin_direct_state* s, const kestrin_pca_tuning* pca,
                                                 const kestrin_speaker_tuning* speaker,
                                                 const kestrin_bed_position* records, uint32_t n,
                                                 const int32_t* orientation, void* scratch, float global_gain);
/* One slot: channels[i][slot] is object i's band signal (80 interleaved
 * complex values); adds into the accumulators (80 bands in groups of four)
 * and, with room set, into the network input's ceil(bands/4) groups. */
void VEK_CPDP_PVT_kestrin_direct_process_block(kestrin_direct_state* s, const kestrin_pca_tuning* pca,
                                               zyl_cplx** const* channels, uint32_t slot, float* fdn_input,
                                               float* acc_left, float* acc_right, uint32_t direct_enabled,
                                               uint32_t room, uint32_t bands);
/* Room flag of the next slot by the hang-over rule; counts the slot. */
uint32_t VEK_CPDP_PVT_kestrin_is_room_on_block(kestrin_direct_state* s, const kestrin_pca_tuning* pca,
                                               uint32_t room_on);
/* count bands of the group layout, from group offset on, as interleaved
 * complex values; stride: floats from one group of src to the next (8 for one
 * response, 32 for one line of the network input). */
void VEK_CPDP_PVT_interleave_and_offset_store(const float* src, zyl_cplx* dst, uint32_t stride, uint32_t offset,
                                              uint32_t count);
/* The direct path alone over a buffer of n objects: sends (times 2^-5) into
 * the send buffer's channels, both ears into channels 0 and 1 of out. */
void VEK_CPDP_PVT_kestrin_direct_process_bf1_premix_mexo_output(kestrin_direct_state* s,
                                                                 const kestrin_pca_tuning* pca,
                                                                 const kestrin_speaker_tuning* speaker,
                                                                 const clvec_buffer* in, uint32_t n,
                                                                 const kestrin_bed_position* records,
                                                                 clvec_buffer* sends, clvec_buffer* out,
                                                                 void* scratch);

/* Renderer. The switches store their value in the direct path (-1: the
 * tuning's default). */
const char* VEK_CPDP_PVT_kestrin_get_version(void);
void VEK_CPDP_PVT_kestrin_crossfeed_bypass_set(kestrin_state* state, int32_t value);
void VEK_CPDP_PVT_kestrin_bypass_head_tracking_set(kestrin_state* state, int32_t value);
void VEK_CPDP_PVT_kestrin_near_is_anechoic_set(kestrin_state* state, int32_t value);
/* Five Q15 source distances (null: none); the groups follow at the next block. */
void VEK_CPDP_PVT_kestrin_source_dist_set(kestrin_state* state, const int32_t* distances);
void kestrin_requires_init_set(kestrin_state* state, uint32_t value);
const kestrin_room_tuning* kestrin_get_default_room_tuning_coef(uint64_t rate);
const kestrin_pca_tuning* kestrin_get_default_pca_tuning_coef(uint64_t rate);
void kestrin_render_mode_set(void);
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
