// Placeholder of the leveler and equalizer entry: leaves the levels and
// bands as they are.
#include "vek/vek_cpdp_records.h"
#include "vek/volume_and_ieq.h"

extern "C" {

void vek_cpdp_volume_and_ieq_process(const vek_cpdp_sysgains_params*, vek_cpdp_leveler_settings*,
                                     vek_cpdp_volume_and_ieq_state*, const volume_and_ieq_tuning*,
                                     const ieq_preset*, const float*, const uint32_t*, float*,
                                     vek_cpdp_partition_levels*, int32_t*, float*, float*, void*, uint32_t,
                                     float* noise_scale, float, float, float, float) {
  *noise_scale = 1.0f;
}

}  // extern "C"
