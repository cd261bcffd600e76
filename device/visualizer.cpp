// Visualizer state set-up; the custom band computation is a placeholder.
#include <cstring>

#include "align.h"
#include "vek/visualizer.h"

extern "C" {

// Smoothing coefficients per rate: {rise step, fall step, rise coefficient, fall coefficient}.
const float VEK_CPDP_PVT_P_VISUALIZER_COEF_48K[4] = {-0.0882386f, -0.00246999f, 0.28316763f, 0.03625765f};
const float VEK_CPDP_PVT_P_VISUALIZER_COEF_44K[4] = {-0.08551544f, -0.00268842f, 0.29347512f, 0.03940165f};
const float VEK_CPDP_PVT_P_VISUALIZER_COEF_32K[4] = {-0.07530111f, -0.00370498f, 0.33164668f, 0.05390121f};

uint64_t VEK_CPDP_PVT_visualizer_query_memory(void) { return 503; }

visualizer_state* VEK_CPDP_PVT_visualizer_init(void* memory, uint32_t sample_rate) {
  auto* s = vek::device::align_up<visualizer_state>(memory, 8);
  std::memset(s, 0, sizeof *s);
  for (float& l : s->smoothed_level) l = -1.0f;
  std::memset(s->custom_freq, 0xFF, sizeof s->custom_freq);
  s->custom_count = 0xFFFFFFFFu;
  s->nyquist = sample_rate >> 1;
  s->coef = sample_rate == 32000   ? VEK_CPDP_PVT_P_VISUALIZER_COEF_32K
            : sample_rate == 44100 ? VEK_CPDP_PVT_P_VISUALIZER_COEF_44K
                                   : VEK_CPDP_PVT_P_VISUALIZER_COEF_48K;
  return s;
}

void VEK_CPDP_PVT_visualizer_custom_bands_compute(visualizer_state*, int32_t*, int32_t*) {}

}  // extern "C"

static_assert(sizeof(visualizer_state) == 496, "visualizer state is 496 bytes");
