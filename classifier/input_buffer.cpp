// Placeholder input buffer: it reports the buffer's size and lays out its
// handle; no frame is ever made ready.
#include "input_buffer.h"

#include <cstring>

#include "placement.h"

using vek::classifier::align_up;

extern "C" {

uint64_t VEK_CPDP_PVT_mi_buffer_query_memory(uint32_t fifo_samples, uint32_t band_count, uint32_t binaural) {
  const uint64_t frame = band_count == 512 ? 806 : 263;
  return frame + 4 * (uint64_t{band_count} + fifo_samples) + (binaural != 0 ? 34503 : 0);
}

mi_input_buffer* VEK_CPDP_PVT_mi_buffer_init(void* memory, uint32_t, uint32_t, uint32_t) {
  auto* b = align_up<mi_input_buffer>(memory, 8);
  std::memset(b, 0, sizeof *b);
  return b;
}

void VEK_CPDP_PVT_mi_buffer_reset(mi_input_buffer* b, uint32_t legacy, uint32_t) {
  if (b != nullptr && legacy != 0) b->frame_ready = 0;
}

uint32_t VEK_CPDP_PVT_mi_buffer_samples_available(const mi_sample_fifo*) { return 0; }
void VEK_CPDP_PVT_mi_buffer_write_samples(mi_sample_fifo*, const float*, uint32_t) {}
void VEK_CPDP_PVT_mi_buffer_update_samples(mi_sample_fifo*, uint32_t) {}

}  // extern "C"
