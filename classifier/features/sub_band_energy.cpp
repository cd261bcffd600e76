// Placeholder bodies: the sizes, the state at the first 8-byte boundary of
// its memory, cleared; the steps write nothing.
#include "features/sub_band_energy.h"

#include <cstring>

#include "placement.h"

using vek::classifier::align_up;

struct sben_state {
  alignas(8) unsigned char bytes[8102];
};

extern "C" {

uint64_t VEK_CPDP_PVT_sben_query_memory(void) { return 8109; }
uint64_t VEK_CPDP_PVT_sben_query_scratch(void) { return 4703; }
uint64_t VEK_CPDP_PVT_sben_query_clip_mem(void) { return 868; }

sben_state* VEK_CPDP_PVT_sben_init(void* memory, const feature_setup_record*) {
  auto* s = align_up<sben_state>(memory, 8);
  std::memset(s, 0, sizeof *s);
  return s;
}

void VEK_CPDP_PVT_sben_reset(sben_state*, uint32_t) {}

void VEK_CPDP_PVT_sben_close(sben_state* s) {
  if (s != nullptr) std::memset(s, 0, sizeof *s);
}

void VEK_CPDP_PVT_sben_frame_process(sben_state*, const mi_spectrum_frame*) {}
void VEK_CPDP_PVT_sben_clip_process(sben_state*, float*, float*, void*) {}

float VEK_CPDP_PVT_sben_get_norm_en(const sben_state*) { return 0x1p-32f; }

}  // extern "C"
