// Output modes: the channel count and processing format of each mode, and the
// setter that requests a mode and a custom output matrix.
#include <algorithm>

#include "output_mode.h"
#include "setter.h"

namespace {

constexpr uint32_t kModes = 16;
constexpr uint32_t kMaxCustomChannels = 12;
constexpr int32_t kQ14One = 16384;

const uint32_t kModeChannels[kModes] = {1, 2, 2, 6, 6, 8, 8, 10, 2, 2, 6, 8, 10, 12, 10, 12};
const uint32_t kModeFormats[kModes] = {0x11, 0x22, 0x22, 0x156, 0x156, 0x178, 0x2158, 0x217a,
                                       0x22, 0x22, 0x156, 0x2158, 0x415a, 0x417c, 0x415a, 0x417c};
// The plain mode that replaces each mode where virtualization is unavailable.
const uint32_t kPlainModes[kModes] = {0, 1, 2, 3, 4, 5, 6, 7, 1, 1, 3, 6, 12, 13, 12, 13};

// The mode that will be stored for a request, decided before locking from the
// init record alone.
uint32_t resolve_mode(const vek_cpdp_init_info& info, uint32_t mode, bool custom) {
  const uint32_t limit = custom ? kMaxCustomChannels : info.max_output_channels;
  if (mode >= kModes) mode = 1;
  if (info.processing_variant == 2) mode = kPlainModes[mode];
  if (kModeChannels[mode] > limit) mode = 1;
  return mode;
}

// Q14 to float, clamped to 0.0 .. 1.0: (v 2^-15) 2 is exact.
float q14_gain(int32_t v) {
  const int32_t clamped = std::clamp(v, 0, kQ14One);
  return static_cast<float>(clamped) * 0.000030517578125f * 2.0f;
}

}  // namespace

extern "C" {

uint32_t vek_cpdp_get_process_channels(uint32_t mode) { return mode < kModes ? kModeChannels[mode] : 0; }

uint32_t VEK_CPDP_PVT_vek_cpdp_get_process_format(uint32_t mode) {
  return mode < kModes ? kModeFormats[mode] : 0;
}

int32_t vek_cpdp_output_mode_set(vek_cpdp_state* s, uint32_t mode, uint32_t n_custom, const int32_t* matrix) {
  using vek::core::store_requested;
  const bool custom = matrix != nullptr && n_custom <= s->info.max_output_channels;
  const uint32_t resolved = resolve_mode(s->info, mode, custom);
  const uint32_t channels = kModeChannels[resolved];
  return vek::core::under_core_mutex(s, [&] {
    store_requested(s, s->output_mode_req, resolved);
    store_requested(s, s->custom_flag_req, custom ? 1u : 0u);
    if (!custom) return;
    // A new count alone is a change too, so that it takes effect at the next
    // commit rather than waiting for an unrelated one.
    store_requested(s, s->custom_count_req, n_custom);
    for (uint32_t p = 0; p < channels; ++p)
      for (uint32_t o = 0; o < n_custom; ++o)
        store_requested(s, s->custom_matrix_req[o * channels + p], q14_gain(matrix[p * n_custom + o]));
  });
}

}  // extern "C"
