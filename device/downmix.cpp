// Channel pair shuffle, and a placeholder of the simple downmixer that only
// stores the target channel count.
#include "vek/downmix.h"

extern "C" {

void VEK_CPDP_PVT_shuffle_process_inplace(clvec_buffer* buffer) {
  const float g = 0.707000732f;
  zyl_cplx** a = buffer->channel_table[0];
  zyl_cplx** b = buffer->channel_table[1];
  for (uint32_t s = 0; s < buffer->slots; ++s) {
    for (uint32_t k = 0; k < buffer->bands; ++k) {
      const zyl_cplx x = a[s][k], y = b[s][k];
      a[s][k] = {g * x.re + g * y.re, g * x.im + g * y.im};
      b[s][k] = {g * x.re - g * y.re, g * x.im - g * y.im};
    }
  }
}

clvec_buffer* VEK_CPDP_PVT_simple_downmixer_process(clvec_buffer* buffer, uint32_t target_channels, uint32_t,
                                                    uint32_t, uint32_t, void*, float, float, float, float) {
  buffer->channels = target_channels;
  return buffer;
}

}  // extern "C"
