// Placeholder bodies: the sizes, the state at the first 8-byte boundary of
// its memory, cleared; the steps write nothing.
#include "features/spectral_shape.h"

#include <cstring>

#include "placement.h"

using vek::classifier::align_up;

struct sbpp_state {
  alignas(8) unsigned char bytes[1600];
};

struct sbsc_state {
  alignas(8) unsigned char bytes[1592];
};

extern "C" {

uint64_t VEK_CPDP_PVT_sbpp_query_memory(void) { return 1607; }
uint64_t VEK_CPDP_PVT_sbpp_query_scratch(void) { return 223; }
uint64_t VEK_CPDP_PVT_sbpp_query_clip_mem(void) { return 96; }

sbpp_state* VEK_CPDP_PVT_sbpp_init(void* memory, const feature_setup_record*) {
  auto* s = align_up<sbpp_state>(memory, 8);
  std::memset(s, 0, sizeof *s);
  return s;
}

void VEK_CPDP_PVT_sbpp_reset(sbpp_state*, uint32_t) {}

void VEK_CPDP_PVT_sbpp_close(sbpp_state* s) {
  if (s != nullptr) std::memset(s, 0, sizeof *s);
}

void VEK_CPDP_PVT_sbpp_frame_process(sbpp_state*, const mi_spectrum_frame*) {}
void VEK_CPDP_PVT_sbpp_clip_process(sbpp_state*, float*, void*) {}

uint64_t VEK_CPDP_PVT_sbsc_query_memory(void) { return 1599; }
uint64_t VEK_CPDP_PVT_sbsc_query_scratch(void) { return 223; }
uint64_t VEK_CPDP_PVT_sbsc_query_clip_mem(void) { return 96; }

sbsc_state* VEK_CPDP_PVT_sbsc_init(void* memory, const feature_setup_record*) {
  auto* s = align_up<sbsc_state>(memory, 8);
  std::memset(s, 0, sizeof *s);
  return s;
}

void VEK_CPDP_PVT_sbsc_reset(sbsc_state*, uint32_t) {}

void VEK_CPDP_PVT_sbsc_close(sbsc_state* s) {
  if (s != nullptr) std::memset(s, 0, sizeof *s);
}

void VEK_CPDP_PVT_sbsc_frame_process(sbsc_state*, const mi_spectrum_frame*) {}
void VEK_CPDP_PVT_sbsc_clip_process(sbsc_state*, float*, void*) {}

}  // extern "C"
