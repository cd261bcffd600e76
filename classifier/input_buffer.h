// The classifier's input buffer: the frame-ready flag, the spectrum frame the
// features read and, with the binaural switch, the two channels' capture
// history; for PCM input also a sample FIFO.
#pragma once

#include <cstdint>

extern "C" {

struct mi_spectrum_frame;
struct mi_sample_fifo;

struct mi_input_buffer {
  uint32_t frame_ready;  // 1 only on the slot that completed a frame
  mi_sample_fifo* fifo;  // PCM input only
  mi_spectrum_frame* frame;
};

// Bytes for a buffer of fifo_samples PCM samples (0 for band input) and
// band_count bands, with the capture history when binaural is non-zero.
uint64_t VEK_CPDP_PVT_mi_buffer_query_memory(uint32_t fifo_samples, uint32_t band_count, uint32_t binaural);
mi_input_buffer* VEK_CPDP_PVT_mi_buffer_init(void* memory, uint32_t fifo_samples, uint32_t band_count,
                                             uint32_t binaural);
void VEK_CPDP_PVT_mi_buffer_reset(mi_input_buffer* buffer, uint32_t legacy, uint32_t binaural);
uint32_t VEK_CPDP_PVT_mi_buffer_samples_available(const mi_sample_fifo* fifo);
void VEK_CPDP_PVT_mi_buffer_write_samples(mi_sample_fifo* fifo, const float* samples, uint32_t count);
void VEK_CPDP_PVT_mi_buffer_update_samples(mi_sample_fifo* fifo, uint32_t count);

}  // extern "C"
