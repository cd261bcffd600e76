// Placeholder of the volume leveler and intelligent equalizer: lays out a
// zeroed state, builds a preset record that keeps the targets, and leaves the
// levels and bands as they are.
#include <cstring>

#include "vek/vek_cpdp_records.h"
#include "vek/volume_and_ieq.h"

struct ieq_preset {
  uint32_t partitions;
  float targets[20];
};

extern "C" {

vek_cpdp_volume_and_ieq_state* VEK_CPDP_PVT_volume_and_ieq_init(const volume_and_ieq_tuning*, uint32_t,
                                                                uint32_t partitions, void* memory) {
  auto* s = reinterpret_cast<vek_cpdp_volume_and_ieq_state*>((reinterpret_cast<uintptr_t>(memory) + 7) &
                                                             ~uintptr_t{7});
  std::memset(s, 0, VEK_VOLUME_AND_IEQ_STATE_BYTES - 7);
  s->partitions = partitions;
  return s;
}

ieq_preset* VEK_CPDP_PVT_volume_and_ieq_preset_init_generate(const float* targets, uint32_t partitions,
                                                             void* memory) {
  auto* p = reinterpret_cast<ieq_preset*>((reinterpret_cast<uintptr_t>(memory) + 7) & ~uintptr_t{7});
  std::memset(p, 0, sizeof *p);
  p->partitions = partitions < 20 ? partitions : 20;
  std::memcpy(p->targets, targets, p->partitions * sizeof(float));
  return p;
}

void vek_cpdp_volume_and_ieq_process(const vek_cpdp_sysgains_params*, vek_cpdp_leveler_settings*,
                                     vek_cpdp_volume_and_ieq_state*, const volume_and_ieq_tuning*,
                                     const ieq_preset*, const float*, const uint32_t*, float*,
                                     vek_cpdp_partition_levels*, int32_t*, float*, float*, void*, uint32_t,
                                     float* noise_scale, float, float, float, float) {
  *noise_scale = 1.0f;
}

}  // extern "C"
