// Data bass: the dry delay line every block passes through (7 slots), its
// clears and attenuations, and the tracking state of the harmonic path.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "align.h"
#include "bass_common.h"
#include "vek/bass.h"
#include "vek/zyl_dsp.h"

using namespace bass_detail;

constexpr uint32_t kDataBassRows = 11;
constexpr uint32_t kDataBassSources = 6;
constexpr float kEnvelopeStart = 0.70710677f;

struct data_bass_state {
  uint32_t channels;
  const data_bass_filter_record* filters;
  zyl_cplx* delay_line;  // channels x 11 slots x 80 values, after the header
  uint32_t delay_position;
  float envelopes[12][kDataBassSources];
  // Fade and change tracking of the harmonic path.
  int32_t last_shift;
  uint32_t last_source_count;
  int32_t active;
  uint32_t fade_state;
  float fade_gain;
  int32_t last_mode;
};

namespace {

uint64_t data_bass_bytes(uint32_t channels) { return 12522ull * channels + 817; }

zyl_cplx* data_bass_slot(data_bass_state* s, uint32_t channel, uint32_t row) {
  return s->delay_line + (static_cast<size_t>(channel) * kDataBassRows + row) * kSlotValues;
}

void data_bass_reset_processing(data_bass_state* s) {
  for (auto& channel : s->envelopes) std::fill(std::begin(channel), std::end(channel), kEnvelopeStart);
}

}  // namespace

extern "C" {

uint64_t VEK_CPDP_PVT_data_bass_query_memory(uint32_t channels) { return data_bass_bytes(channels); }
uint64_t VEK_CPDP_PVT_data_bass_query_scratch(uint32_t channels) { return 3012ull * channels + 271; }
uint32_t VEK_CPDP_PVT_data_bass_get_latency(uint32_t samples_per_slot) { return 7 * samples_per_slot; }
void VEK_CPDP_PVT_data_bass_close(void) {}

data_bass_state* VEK_CPDP_PVT_data_bass_init(const data_bass_filter_record* filters, uint32_t channels,
                                             void* memory) {
  if (memory == nullptr || channels > 12) return nullptr;
  auto* s = vek::device::align_up<data_bass_state>(memory, 8);
  std::memset(s, 0, sizeof *s);
  s->channels = channels;
  s->filters = filters;
  s->delay_line = vek::device::align_up<zyl_cplx>(s + 1, 8);
  s->last_shift = 0;
  s->last_source_count = 5;
  s->active = -1;
  s->fade_gain = 1.0f;
  VEK_CPDP_PVT_data_bass_clear_buffer(s);
  return s;
}

void VEK_CPDP_PVT_data_bass_clear_db_processing_buf(data_bass_state* s) {
  if (s != nullptr) data_bass_reset_processing(s);
}

void VEK_CPDP_PVT_data_bass_clear_buffer(data_bass_state* s) {
  if (s == nullptr) return;
  data_bass_reset_processing(s);
  std::memset(s->delay_line, 0, sizeof(zyl_cplx) * kSlotValues * kDataBassRows * s->channels);
  s->delay_position = 0;
}

void VEK_CPDP_PVT_data_bass_clear_delayline_buf(data_bass_state* s, uint32_t from, uint32_t to) {
  if (s == nullptr) return;
  each_held_channel(from, to, s->channels, [s](uint32_t c) {
    std::memset(data_bass_slot(s, c, 0), 0, sizeof(zyl_cplx) * kSlotValues * kDataBassRows);
  });
}

void VEK_CPDP_PVT_data_bass_delayline_buf_attenuate(data_bass_state* s, uint32_t from, uint32_t to, float gain) {
  if (s == nullptr || to == 0) return;
  each_held_channel(from, to - 1, s->channels,
                    [s, gain](uint32_t c) { scale_values(data_bass_slot(s, c, 0), kSlotValues * kDataBassRows, gain); });
}

void VEK_CPDP_PVT_data_bass_process(data_bass_state* s, const data_bass_params* params, int32_t mode,
                                    clvec_buffer* bands, void* scratch) {
  (void)scratch;
  if (s == nullptr || params == nullptr || !usable(bands)) return;
  if (params->shift != s->last_shift || params->source_count != s->last_source_count) {
    VEK_CPDP_PVT_data_bass_clear_buffer(s);
    s->last_shift = params->shift;
    s->last_source_count = params->source_count;
  }
  const uint32_t channels = std::min(bands->channels, s->channels);
  const uint32_t n = slot_values(bands);
  for (uint32_t c = 0; c < channels; ++c)
    for (uint32_t slot = 0; slot < kBlockSlots; ++slot)
      copy_slot(data_bass_slot(s, c, (s->delay_position + slot) % kDataBassRows), bands->channel_table[c][slot], n);
  (void)mode;  // the harmonic path is not mixed in yet: every mode only delays
  s->delay_position = (s->delay_position + kBlockSlots) % kDataBassRows;
  for (uint32_t c = 0; c < channels; ++c)
    for (uint32_t slot = 0; slot < kBlockSlots; ++slot)
      copy_slot(bands->channel_table[c][slot], data_bass_slot(s, c, (s->delay_position + slot) % kDataBassRows), n);
}

}  // extern "C"
