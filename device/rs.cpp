// rs band processor: state set-up and history clear; the block processing is
// a placeholder that leaves the gains as they are.
#include <cstring>

#include "align.h"
#include "vek/rs.h"

extern "C" {

uint64_t VEK_CPDP_PVT_rs_query_memory(void) { return 1119; }

rs_state* VEK_CPDP_PVT_rs_clear_state(rs_state* s, uint64_t band_rate) {
  const uint32_t n = band_rate == 32000 ? 19 : 20;
  s->amount_smoothed = 0.0f;
  for (uint32_t p = 0; p < n; ++p) {
    s->tracked_level[p] = -1.0f;
    s->x1[p] = s->x2[p] = s->y1[p] = s->y2[p] = 0.0f;
    s->held_gate[p] = 0.595662117f;
    s->smooth_gain[p] = 0.595662117f;
  }
  for (uint32_t p = 0; p < n + 4; ++p) s->raw_gain[p] = 0.595662117f;
  return s;
}

rs_state* VEK_CPDP_PVT_rs_init(const rs_config* config, uint64_t band_rate, void* memory) {
  auto* s = vek::device::align_up<rs_state>(memory, 8);
  std::memset(s, 0, sizeof *s);
  s->hold_decay = 0.354813397f;
  s->gate_low = 0.158489317f;
  s->rate_coef = band_rate == 48000 ? 0.898825228f : (band_rate == 44100 ? 0.890386403f : 0.852143764f);
  s->amount = 0.0f;
  const float taps[5] = {0.0967741907f, 0.241935477f, 0.322580636f, 0.241935477f, 0.0967741907f};
  std::memcpy(s->taps, taps, sizeof taps);
  s->detector = config->detector;
  const uint32_t n = band_rate == 32000 ? 19 : 20;
  for (uint32_t p = 0; p < n; ++p) {
    s->numerator[p] = config->numerators + 3 * config->partition_filters[p];
    s->denominator[p] = config->denominators + 2 * config->partition_filters[p];
  }
  return VEK_CPDP_PVT_rs_clear_state(s, band_rate);
}

void VEK_CPDP_PVT_rs_process(rs_state*, vek_cpdp_partition_levels*, vek_cpdp_partition_levels*) {}

}  // extern "C"

static_assert(sizeof(rs_state) + 7 <= 1119, "rs state fits its memory");
