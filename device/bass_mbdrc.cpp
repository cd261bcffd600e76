// Bass multiband DRC: per bass partition a static curve (boost below T1,
// falling to 0 at T2, flat to T3, cut rising from T3 to its full depth at T4)
// on the loudest channel, smoothed with the band's attack and release and
// added to every channel with the band's make-up gain.
#include <algorithm>
#include <cstring>

#include "align.h"
#include "vek/vek_cpdp_records.h"
#include "vek/virt_chain.h"

namespace {

constexpr uint32_t kBassPartitions = 8;

// The static gain of one level against the band record's curve.
float static_gain(const vek_cpdp_bass_mbdrc_band_params& r, float x) {
  const float t1 = r.levels_and_gain[0], g1 = r.levels_and_gain[1];
  const float t2 = r.levels_and_gain[2], t3 = r.levels_and_gain[3];
  const float t4 = r.more_levels_and_gain[0], g2 = r.more_levels_and_gain[1];
  if (x <= t1) return g1;
  if (x < t2) return t2 > t1 ? g1 / (t2 - t1) * (t2 - x) : 0.0f;
  if (x < t3) return 0.0f;
  if (x < t4) return t4 > t3 ? g2 / (t4 - t3) * (x - t3) : 0.0f;
  return g2;
}

}  // namespace

extern "C" {

uint64_t VEK_CPDP_PVT_bass_mbdrc_query_memory(void) { return 63; }

bass_mbdrc_state* VEK_CPDP_PVT_bass_mbdrc_init(void* memory) {
  auto* s = vek::device::align_up<bass_mbdrc_state>(memory, 32);
  std::memset(s, 0, sizeof *s);
  return s;
}

void VEK_CPDP_PVT_bass_mbdrc_process(vek_cpdp_partition_levels* levels, vek_cpdp_partition_levels* gains,
                                     const vek_cpdp_bass_mbdrc_band_params* const bands[8], bass_mbdrc_state* s,
                                     float offset) {
  const uint32_t channels = levels->channels;
  for (uint32_t b = 0; b < kBassPartitions; ++b) {
    const vek_cpdp_bass_mbdrc_band_params& r = *bands[b];
    float& p = s->smoothed[b];
    // Without channels the gain is the start value 1.0, toward which the
    // smoothed gain relaxes.
    float gain = 1.0f;
    for (uint32_t c = 0; c < channels; ++c) gain = std::min(gain, static_gain(r, levels->rows[c][b] - offset));
    const float k = gain >= p ? r.release : r.attack;
    p = p * k + gain * (1.0f - k);
    if (channels == 0 || r.enable == 0) continue;
    const float total = std::clamp(p + r.gain3, -1.0f, 1.0f);
    for (uint32_t c = 0; c < channels; ++c) {
      levels->rows[c][b] = std::clamp(levels->rows[c][b] + total, -1.0f, 1.0f);
      gains->rows[c][b] += total;
    }
  }
}

}  // extern "C"
