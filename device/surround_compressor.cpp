// Placeholder of the surround compressor: lays its state out with the levels
// at the floor (the rate tables come with the module) and leaves the records
// as they are.
#include <cstring>

#include "align.h"
#include "vek/surround_compressor.h"

namespace {

void floor_levels(surround_compressor_state* s, uint32_t sample_rate) {
  s->level = -1.0f;
  const uint32_t n = sample_rate == 32000 ? 19 : 20;
  for (uint32_t p = 0; p < n; ++p) s->partition_level[p] = -1.0f;
}

}  // namespace

extern "C" {

uint64_t VEK_CPDP_PVT_surround_compressor_query_memory(void) { return 143; }

surround_compressor_state* VEK_CPDP_PVT_surround_compressor_init(uint32_t sample_rate, void* memory) {
  auto* s = vek::device::align_up<surround_compressor_state>(memory, 8);
  std::memset(s, 0, sizeof *s);
  floor_levels(s, sample_rate);
  return s;
}

surround_compressor_state* VEK_CPDP_PVT_surround_compressor_reset(surround_compressor_state* s,
                                                                  uint32_t sample_rate) {
  floor_levels(s, sample_rate);
  return s;
}

void VEK_CPDP_PVT_surround_compressor_process(surround_compressor_state*, uint32_t, vek_cpdp_partition_levels*,
                                              vek_cpdp_partition_levels*, int32_t*, float, float) {}

}  // extern "C"
