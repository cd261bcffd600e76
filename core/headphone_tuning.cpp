// The loader of a serialized headphone-renderer tuning and the tuning helpers
// of the parameter layer.
#include "layout.h"
#include "params.h"

namespace vek::core {

// The tuning must fit the memory reserved for it, and its network the part of
// the renderer's memory reserved for the largest one.
bool tuning_fits(uint64_t bytes, uint32_t allpass_total, uint32_t input_slots, uint32_t delay_slots) {
  // In 64 bits, so that counts read from a blob cannot wrap below the limit.
  const uint64_t network = 2696ull * allpass_total + 2560ull * (uint64_t{input_slots} + delay_slots);
  return bytes <= kTuningMemoryBytes && network <= kRendererNetworkMaxBytes;
}

}  // namespace vek::core

extern "C" {

void vek_cpdp_advanced_headphone_virtualizer_tuning_set(vek_cpdp_state* s, const void* tuning) {
  if (tuning == nullptr) {
    s->tuning.room = VEK_CPDP_PVT_vek_cpdp_get_default_room_tuning_coef(s->info.sample_rate);
    s->tuning.pca = VEK_CPDP_PVT_vek_cpdp_get_default_pca_tuning_coef(s->info.sample_rate);
  } else {
    const auto* blob = static_cast<const uint32_t*>(tuning);
    uint32_t allpass_total = 0, input_slots = 0, delay_slots = 0, speakers = 0;
    uint64_t bytes = 0;
    if (VEK_CPDP_PVT_kestrin_serial_tuning_query_memory(blob, &allpass_total, &input_slots, &delay_slots, &speakers,
                                                        &bytes) != 0)
      return;
    if (!vek::core::tuning_fits(bytes, allpass_total, input_slots, delay_slots) || s->tuning_memory == nullptr)
      return;
    // The decoder writes nothing when it rejects the blob; the tuning then stays.
    if (VEK_CPDP_PVT_kestrin_serial_tuning_init(blob, &s->tuning.room, &s->tuning.pca, &s->tuning.speaker,
                                                s->tuning_memory) != 0)
      return;
  }
  if (s->renderer != nullptr) s->renderer->requires_init = 1;
  s->params_changed = 1;
}

uint64_t VEK_CPDP_PVT_vek_cpdp_hpvirt_tuning_query_memory(const uint32_t* h) {
  const uint64_t sections = 8ull * h[4] + 708ull * h[5] + 1568ull * h[6] + 4ull * (uint64_t{h[7]} + h[8]);
  return h[9] != 0 ? sections + 1483ull * (h[9] - 1) + 14294 : sections + 12811;
}

uint32_t VEK_CPDP_PVT_vek_cpdp_hpvirt_tuning_deserialize(const uint32_t* tuning, const kestrin_room_tuning** room,
                                                         const kestrin_pca_tuning** pca,
                                                         const kestrin_speaker_tuning** speaker, void* memory) {
  return VEK_CPDP_PVT_kestrin_serial_tuning_init(tuning, room, pca, speaker, memory);
}

}  // extern "C"
