// Features with set-up and no processing: zero crossings (zcr),
// autocorrelation (acorr), chroma and the lfra and hfra features. Their states
// are laid out and cleared when enabled and zeroed on close; nothing writes
// their clip values.
#pragma once

#include <cstdint>

#include "feature_framework.h"

extern "C" {

// One float per frame slot; init sets write_index to the first clip frame, not to 0.
struct zcr_state {
  float ring[48];
  uint32_t write_index;
};

// Init takes no set-up record, so these words are all zero after it.
struct acorr_state {
  uint32_t words[514];
};

// Twelve values per frame slot, followed by the clip settings. Reset touches the ring,
// write_index, clip_start and half_filled and leaves the rest.
struct chroma_state {
  float ring[48][12];
  uint32_t write_index;
  uint32_t update_interval;
  uint32_t clip_start;
  uint32_t clip_frames;
  // 1 when the first clip comes after at most half of clip_frames, otherwise 0.
  uint32_t half_filled;
  // Both tables are borrowed from the set-up and must stay valid as long as the state is in use.
  const float* hamming_weights;
  const float* step_weights;
  float hamming_inv_sum;
  float step_inv_sum;
  uint32_t pitch_classes;  // 12
  uint32_t two;            // 2
  float two_and_a_half;    // 2.5
};

struct lfra_state {
  float ring[48][77];
  // Init does not write these bytes, so they hold whatever the memory held before and must not be
  // taken for zero. The same goes for the second reserved area.
  unsigned char reserved_after_ring[160];
  float area[128];
  unsigned char reserved_after_area[1152];
  uint32_t constants[5];  // 5, 13, 21, 32, 43
  uint32_t first_clip_frame;
  uint32_t update_interval;
  uint32_t clip_start;
  uint32_t clip_frames;
  const float* hamming_weights;
  const float* unused_weights;  // null
};

// Holds no weight tables, unlike the chroma and lfra states.
struct hfra_state {
  float ring[48][73];
  uint32_t first_clip_frame;
  uint32_t update_interval;
  uint32_t clip_start;
  uint32_t clip_frames;
};

// The sizes assume 8-byte pointers and include padding: the chroma ring takes 2304 bytes, its five
// counters 20, and 4 more align the first pointer. A changed field also changes what the memory
// query reports.
static_assert(sizeof(zcr_state) == 196 && sizeof(acorr_state) == 2056 && sizeof(chroma_state) == 2368 &&
              sizeof(lfra_state) == 16664 && sizeof(hfra_state) == 14032);

uint64_t VEK_CPDP_PVT_zcr_query_memory(void);
uint64_t VEK_CPDP_PVT_zcr_query_scratch(void);
uint64_t VEK_CPDP_PVT_zcr_query_clip_mem(void);
zcr_state* VEK_CPDP_PVT_zcr_init(void* memory, const feature_setup_record* setup);
void VEK_CPDP_PVT_zcr_close(zcr_state* state);

uint64_t VEK_CPDP_PVT_acorr_query_memory(void);
uint64_t VEK_CPDP_PVT_acorr_query_scratch(void);
uint64_t VEK_CPDP_PVT_acorr_query_clip_mem(void);
acorr_state* VEK_CPDP_PVT_acorr_init(void* memory);
void VEK_CPDP_PVT_acorr_close(acorr_state* state);

uint64_t VEK_CPDP_PVT_chroma_query_memory(void);
uint64_t VEK_CPDP_PVT_chroma_query_scratch(void);
uint64_t VEK_CPDP_PVT_chroma_query_clip_mem(void);
chroma_state* VEK_CPDP_PVT_chroma_init(void* memory, const feature_setup_record* setup);
// The state must come from init and not be null, since clip_frames is read from it.
void VEK_CPDP_PVT_chroma_reset(chroma_state* state, uint32_t first_clip_frame);
void VEK_CPDP_PVT_chroma_close(chroma_state* state);

uint64_t VEK_CPDP_PVT_lfra_query_memory(void);
uint64_t VEK_CPDP_PVT_lfra_query_scratch(void);
uint64_t VEK_CPDP_PVT_lfra_query_clip_mem(void);
lfra_state* VEK_CPDP_PVT_lfra_init(void* memory, const feature_setup_record* setup);
void VEK_CPDP_PVT_lfra_close(lfra_state* state);

uint64_t VEK_CPDP_PVT_hfra_query_memory(void);
uint64_t VEK_CPDP_PVT_hfra_query_scratch(void);
uint64_t VEK_CPDP_PVT_hfra_query_clip_mem(void);
hfra_state* VEK_CPDP_PVT_hfra_init(void* memory, const feature_setup_record* setup);
void VEK_CPDP_PVT_hfra_close(hfra_state* state);

}  // extern "C"
