/*
 * Lays out the classifier's input buffer in memory the caller supplies and keeps its optional
 * sample FIFO. One layout routine serves both the size query, which runs it without memory to
 * count bytes, and init, which places and fills the records. The query therefore has to be given
 * the same three arguments as init. Reset clears state in place, while the FIFO calls append at
 * the end and drop from the front.
 */
#include "input_buffer.h"

#include <algorithm>
#include <cstring>

#include "placement.h"

using vek::classifier::Placer;

namespace {

constexpr uint32_t kSecondVectorBands = 512;

// The buffer's records in order: handle, FIFO with its samples, frame with its
// magnitudes, second vector, capture history.
mi_input_buffer* lay_out(Placer& place, uint32_t fifo_samples, uint32_t band_count, uint32_t binaural) {
  auto* b = place.take<mi_input_buffer>(1, 8);
  mi_sample_fifo* fifo = nullptr;
  float** fifo_row = nullptr;
  float* fifo_values = nullptr;
  // Zero samples leave all three pointers null; the FIFO calls below accept a null FIFO.
  if (fifo_samples != 0) {
    fifo = place.take<mi_sample_fifo>(1, 8);
    fifo_row = place.take<float*>(1, 8);
    fifo_values = place.take<float>(fifo_samples, 32);
  }
  auto* frame = place.take<mi_spectrum_frame>(1, 8);
  auto* row = place.take<float*>(1, 8);
  auto* magnitudes = place.take<float>(band_count, 32);
  float* second = band_count == kSecondVectorBands ? place.take<float>(kSecondVectorBands, 32) : nullptr;
  binaural_capture* capture = binaural != 0 ? place.take<binaural_capture>(1, 8) : nullptr;
  // The counting pass ends here, before anything is written through its null pointers.
  if (b == nullptr) return nullptr;

  std::memset(b, 0, sizeof *b);
  b->frame = frame;
  if (fifo != nullptr) {
    *fifo_row = fifo_values;
    *fifo = {fifo_samples, 0, 1, fifo_samples, fifo_row, 1, fifo_samples};
    std::memset(fifo_values, 0, sizeof(float) * fifo_samples);
    b->fifo = fifo;
  }
  *row = magnitudes;
  std::memset(magnitudes, 0, sizeof(float) * band_count);
  *frame = {band_count, 0.0f, 7, 7, 0, 1, band_count, row, 1, band_count, second, capture};
  if (second != nullptr) std::memset(second, 0, sizeof(float) * kSecondVectorBands);
  if (capture != nullptr) std::memset(capture, 0, sizeof *capture);
  return b;
}

}  // namespace

extern "C" {

uint64_t VEK_CPDP_PVT_mi_buffer_query_memory(uint32_t fifo_samples, uint32_t band_count, uint32_t binaural) {
  const uint64_t frame = band_count == kSecondVectorBands ? 806 : 263;
  // 34503 is the 34496-byte capture plus 7 bytes of alignment slack. For 77 bands, no FIFO and a
  // capture: 263 + 308 + 34503 = 35074.
  const uint64_t reported = frame + 4 * (uint64_t{band_count} + fifo_samples) + (binaural != 0 ? 34503 : 0);
  // The second vector of a 512-band buffer needs more than the reported
  // figure; the larger of the two keeps every record inside the memory.
  Placer count(nullptr);
  lay_out(count, fifo_samples, band_count, binaural);
  return std::max(reported, count.worst());
}

mi_input_buffer* VEK_CPDP_PVT_mi_buffer_init(void* memory, uint32_t fifo_samples, uint32_t band_count,
                                             uint32_t binaural) {
  Placer place(memory);
  return lay_out(place, fifo_samples, band_count, binaural);
}

void VEK_CPDP_PVT_mi_buffer_reset(mi_input_buffer* b, uint32_t legacy, uint32_t binaural) {
  if (b == nullptr) return;
  // The magnitudes and the FIFO keep their contents; only the ready flag, sum and exponent are
  // cleared.
  if (legacy != 0) {
    b->frame_ready = 0;
    b->frame->magnitude_sum = 0.0f;
    b->frame->magnitude_exponent = 0;
  }
  if (binaural != 0 && b->frame->capture != nullptr) std::memset(b->frame->capture, 0, sizeof(binaural_capture));
}

uint32_t VEK_CPDP_PVT_mi_buffer_samples_available(const mi_sample_fifo* fifo) {
  return fifo != nullptr ? fifo->fill : 0u;
}

void VEK_CPDP_PVT_mi_buffer_write_samples(mi_sample_fifo* fifo, const float* samples, uint32_t count) {
  // The sum is widened so it cannot wrap. A full FIFO is refused too: capacity 10 with 6 held
  // takes 3 more, not 4.
  if (fifo == nullptr || uint64_t{fifo->fill} + count >= fifo->capacity) return;
  std::memcpy(fifo->samples[0] + fifo->fill, samples, sizeof(float) * count);
  fifo->fill += count;
}

void VEK_CPDP_PVT_mi_buffer_update_samples(mi_sample_fifo* fifo, uint32_t count) {
  if (fifo == nullptr || fifo->fill < count) return;
  float* s = fifo->samples[0];
  // The ranges overlap when fewer samples are dropped than remain, hence memmove.
  std::memmove(s, s + count, sizeof(float) * (fifo->fill - count));
  fifo->fill -= count;
}

}  // extern "C"
