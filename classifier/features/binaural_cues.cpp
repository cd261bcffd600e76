// Placeholder bodies: the sizes, the state at the first 8-byte boundary of
// its memory, cleared; the steps write nothing.
#include "features/binaural_cues.h"

#include <cstring>

#include "placement.h"

using vek::classifier::align_up;

struct icsc_state {
  alignas(8) unsigned char bytes[20160];
};

extern "C" {

uint64_t VEK_CPDP_PVT_icsc_query_memory(void) { return 20167; }
uint64_t VEK_CPDP_PVT_icsc_query_scratch(void) { return 2127; }
uint64_t VEK_CPDP_PVT_icsc_query_clip_mem(void) { return 800; }

icsc_state* VEK_CPDP_PVT_icsc_init(void* memory, const feature_setup_record*) {
  auto* s = align_up<icsc_state>(memory, 8);
  std::memset(s, 0, sizeof *s);
  return s;
}

void VEK_CPDP_PVT_icsc_reset(icsc_state*, uint32_t) {}

void VEK_CPDP_PVT_icsc_close(icsc_state* s) {
  if (s != nullptr) std::memset(s, 0, sizeof *s);
}

void VEK_CPDP_PVT_icsc_frame_process(icsc_state*, const mi_spectrum_frame*, void*) {}
void VEK_CPDP_PVT_icsc_clip_process(icsc_state*, float*, void*) {}

}  // extern "C"
