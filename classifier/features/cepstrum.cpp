// Placeholder bodies: the sizes, the state at the first 8-byte boundary of
// its memory, cleared; the steps write nothing.
#include "features/cepstrum.h"

#include <cstring>

#include "placement.h"

using vek::classifier::align_up;

struct mfcc_state {
  float current_row[8];  // zero until the feature writes rows
  unsigned char rest[4968 - 32];
};

struct mfcc_flux_state {
  alignas(8) unsigned char bytes[272];
};

extern "C" {

uint64_t VEK_CPDP_PVT_mfcc_query_memory(void) { return 4975; }
uint64_t VEK_CPDP_PVT_mfcc_query_scratch(void) { return 223; }
uint64_t VEK_CPDP_PVT_mfcc_query_clip_mem(void) { return 180; }
uint64_t VEK_CPDP_PVT_delta_mfcc_query_clip_mem(void) { return 192; }

mfcc_state* VEK_CPDP_PVT_mfcc_init(void* memory, const feature_setup_record*) {
  auto* s = align_up<mfcc_state>(memory, 8);
  std::memset(s, 0, sizeof *s);
  return s;
}

void VEK_CPDP_PVT_mfcc_reset(mfcc_state*, uint32_t) {}

void VEK_CPDP_PVT_mfcc_close(mfcc_state* s) {
  if (s != nullptr) std::memset(s, 0, sizeof *s);
}

void VEK_CPDP_PVT_mfcc_frame_process(mfcc_state*, const mi_spectrum_frame*, void*) {}
void VEK_CPDP_PVT_mfcc_clip_process(mfcc_state*, float*, float*, void*) {}

const float* VEK_CPDP_PVT_mfcc_get_current_mfcc(const mfcc_state* s) {
  return s->current_row;
}

uint64_t VEK_CPDP_PVT_mfcc_flux_query_memory(void) { return 279; }
uint64_t VEK_CPDP_PVT_mfcc_flux_query_scratch(void) { return 223; }
uint64_t VEK_CPDP_PVT_mfcc_flux_query_clip_mem(void) { return 12; }

mfcc_flux_state* VEK_CPDP_PVT_mfcc_flux_init(void* memory, const feature_setup_record*) {
  auto* s = align_up<mfcc_flux_state>(memory, 8);
  std::memset(s, 0, sizeof *s);
  return s;
}

void VEK_CPDP_PVT_mfcc_flux_reset(mfcc_flux_state*, uint32_t) {}

void VEK_CPDP_PVT_mfcc_flux_close(mfcc_flux_state* s) {
  if (s != nullptr) std::memset(s, 0, sizeof *s);
}

void VEK_CPDP_PVT_mfcc_flux_frame_process(mfcc_flux_state*, const float*, void*) {}
void VEK_CPDP_PVT_mfcc_flux_clip_process(mfcc_flux_state*, float*, void*) {}

}  // extern "C"
