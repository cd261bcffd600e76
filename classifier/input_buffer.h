// The classifier's input buffer: the frame-ready flag, the spectrum frame the
// features read and, with the binaural switch, the two channels' capture
// history; for PCM input also a sample FIFO.
#pragma once

#include <cstdint>

extern "C" {

constexpr uint32_t MI_CAPTURE_BANDS = 77;
constexpr uint32_t MI_CAPTURE_SLOTS = 16;

// The last frame's slots of the two channels X and Y: cross spectrum X·conj Y
// by band and slot, magnitudes by slot and band (X in 0..76, Y in 77..153);
// a mask word has all bits set once its entry has been written.
struct binaural_capture {
  float cross_re[MI_CAPTURE_BANDS][MI_CAPTURE_SLOTS];
  float cross_im[MI_CAPTURE_BANDS][MI_CAPTURE_SLOTS];
  uint32_t cross_mask[MI_CAPTURE_BANDS][MI_CAPTURE_SLOTS];
  float magnitude[MI_CAPTURE_SLOTS][2 * MI_CAPTURE_BANDS];
  uint32_t magnitude_mask[MI_CAPTURE_SLOTS][2 * MI_CAPTURE_BANDS];
};
static_assert(sizeof(binaural_capture) == 8624 * 4);

// A band's magnitude on the absolute scale is
// magnitudes[0][j] * 2^(level_exponent - magnitude_exponent), 128 times the
// RMS of the mixed channel's band j over the frame's 16 slots; the sum is
// magnitude_sum = sum_j magnitudes[0][j] * 2^-sum_exponent.
struct mi_spectrum_frame {
  uint32_t band_count;
  float magnitude_sum;
  uint32_t sum_exponent;        // 7
  uint32_t level_exponent;      // 7
  int32_t magnitude_exponent;   // k + shift - 2: negative for a loud frame
  uint32_t magnitude_rows;      // 1
  uint32_t magnitude_length;    // band count
  float** magnitudes;           // one row of band_count values, 32-byte aligned
  uint32_t second_rows;         // 1
  uint32_t second_length;       // band count
  float* second;                // 512 values, only for a band count of 512
  binaural_capture* capture;    // null without the binaural switch at init
};

// PCM input only; nothing reads it after init.
struct mi_sample_fifo {
  uint32_t capacity;
  uint32_t fill;
  uint32_t rows;    // 1
  uint32_t length;  // capacity
  float** samples;  // one row of capacity values, 32-byte aligned
  uint32_t rows_again;
  uint32_t length_again;
};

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
// Appends when the samples fit below the capacity, else writes nothing.
void VEK_CPDP_PVT_mi_buffer_write_samples(mi_sample_fifo* fifo, const float* samples, uint32_t count);
// Drops the count oldest samples when at least count are held.
void VEK_CPDP_PVT_mi_buffer_update_samples(mi_sample_fifo* fifo, uint32_t count);

}  // extern "C"
