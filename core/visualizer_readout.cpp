// Public read-outs of the visualizer: the partition bands and custom bands.
#include <algorithm>

#include "params.h"
#include "setter.h"

namespace {

constexpr uint32_t kMaxCustomBands = 20;

// 1..20 ascending centres; only the first may be 20 Hz or less, and every
// one but the last lies below 20000 Hz.
bool usable_custom_bands(uint32_t count, const uint32_t* f) {
  if (count == 0 || count > kMaxCustomBands || f == nullptr) return false;
  for (uint32_t i = 0; i + 1 < count; ++i) {
    if (f[i] > f[i + 1] || (f[i] <= 20 && f[i + 1] <= 20) || f[i] >= 20000) return false;
  }
  return true;
}

}  // namespace

extern "C" {

int32_t vek_cpdp_vis_bands_get(vek_cpdp_state* s, uint32_t* count, uint32_t* frequencies, int32_t* gains,
                               int32_t* excitations) {
  const vek_cpdp_rate_config* rate = s->rate;
  const uint32_t partitions = rate->partition_count;
  // The rate record is constant: no lock for the layout.
  if (count != nullptr) *count = partitions;
  if (frequencies != nullptr) std::copy_n(rate->partition_frequencies, partitions, frequencies);
  return vek::core::under_core_mutex(s, [&] {
    if (gains != nullptr)
      VEK_CPDP_PVT_visualizer_gains_get(s->visualizer, reinterpret_cast<uint32_t*>(gains), partitions);
    if (excitations != nullptr)
      VEK_CPDP_PVT_visualizer_excitations_get(s->visualizer, reinterpret_cast<uint32_t*>(excitations), partitions);
  });
}

int32_t vek_cpdp_vis_custom_bands_get(vek_cpdp_state* s, uint32_t count, const uint32_t* frequencies, int32_t* gains,
                                      int32_t* excitations) {
  if (!usable_custom_bands(count, frequencies)) return 0;
  const vek_cpdp_rate_config* rate = s->rate;
  return vek::core::under_core_mutex(s, [&] {
    if (gains == nullptr || excitations == nullptr) return;
    VEK_CPDP_PVT_visualizer_custom_bands_update(s->visualizer, rate->partition_frequencies, rate->partition_count,
                                                count, frequencies);
    VEK_CPDP_PVT_visualizer_custom_bands_compute(s->visualizer, excitations, gains);
  });
}

}  // extern "C"
