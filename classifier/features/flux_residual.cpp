// Placeholder bodies: the sizes, the state at the first 8-byte boundary of
// its memory, cleared; the steps write nothing.
#include "features/flux_residual.h"

#include <cstring>

#include "placement.h"

using vek::classifier::align_up;

struct spec_flux_state {
  alignas(8) unsigned char bytes[2296];
};

struct resi_state {
  alignas(8) unsigned char bytes[624];
};

extern "C" {

uint64_t VEK_CPDP_PVT_spec_flux_query_memory(void) { return 2303; }
uint64_t VEK_CPDP_PVT_spec_flux_query_scratch(void) { return 223; }
uint64_t VEK_CPDP_PVT_spec_flux_query_clip_mem(void) { return 12; }

spec_flux_state* VEK_CPDP_PVT_spec_flux_init(void* memory, const feature_setup_record*) {
  auto* s = align_up<spec_flux_state>(memory, 8);
  std::memset(s, 0, sizeof *s);
  return s;
}

void VEK_CPDP_PVT_spec_flux_reset(spec_flux_state*, uint32_t) {}

void VEK_CPDP_PVT_spec_flux_close(spec_flux_state* s) {
  if (s != nullptr) std::memset(s, 0, sizeof *s);
}

void VEK_CPDP_PVT_spec_flux_frame_process(spec_flux_state*, const mi_spectrum_frame*) {}
void VEK_CPDP_PVT_spec_flux_clip_process(spec_flux_state*, float*, void*) {}

uint64_t VEK_CPDP_PVT_resi_query_memory(void) { return 631; }
uint64_t VEK_CPDP_PVT_resi_query_scratch(void) { return 223; }
uint64_t VEK_CPDP_PVT_resi_query_clip_mem(void) { return 52; }

resi_state* VEK_CPDP_PVT_resi_init(void* memory, const feature_setup_record*) {
  auto* s = align_up<resi_state>(memory, 8);
  std::memset(s, 0, sizeof *s);
  return s;
}

void VEK_CPDP_PVT_resi_reset(resi_state*, uint32_t) {}

void VEK_CPDP_PVT_resi_close(resi_state* s) {
  if (s != nullptr) std::memset(s, 0, sizeof *s);
}

void VEK_CPDP_PVT_resi_frame_process(resi_state*, const mi_spectrum_frame*, void*) {}
void VEK_CPDP_PVT_resi_clip_process(resi_state*, float*, void*, float) {}

}  // extern "C"
