// The loader of a serialized headphone-renderer tuning and the tuning helpers
// of the parameter layer.
#include "params.h"
#include "tuning_limits.h"

extern "C" {

int32_t vek_cpdp_advanced_headphone_virtualizer_tuning_set(vek_cpdp_state* s, const void* tuning, uint64_t bytes) {
  if (tuning == nullptr) {
    s->tuning.room = VEK_CPDP_PVT_vek_cpdp_get_default_room_tuning_coef(s->info.sample_rate);
    s->tuning.pca = VEK_CPDP_PVT_vek_cpdp_get_default_pca_tuning_coef(s->info.sample_rate);
  } else {
    // The renderer needs both a room and an HRTF record: a blob without either
    // is rejected before the tuning memory, which may hold the installed
    // tuning, is written.
    kestrin_tuning_header header;
    if (deserialize_tuning_header(tuning, bytes, &header) == nullptr || header.room_present == 0 ||
        header.pca_present == 0)
      return 1;
    uint32_t allpass_total = 0, input_slots = 0, delay_slots = 0, speakers = 0;
    uint64_t decoded = 0;
    if (VEK_CPDP_PVT_kestrin_serial_tuning_query_memory(tuning, bytes, &allpass_total, &input_slots, &delay_slots,
                                                        &speakers, &decoded) != 0)
      return 1;
    if (!vek::core::tuning_fits(decoded, allpass_total, input_slots, delay_slots) || s->tuning_memory == nullptr)
      return 1;
    // A rejection (another rate than the installed HRTF record's) writes nothing.
    if (VEK_CPDP_PVT_kestrin_serial_tuning_init(tuning, bytes, &s->tuning.room, &s->tuning.pca, &s->tuning.speaker,
                                                s->tuning_memory) != 0)
      return 1;
  }
  if (s->renderer != nullptr) s->renderer->requires_init = 1;
  s->params_changed = 1;
  return 0;
}

uint64_t VEK_CPDP_PVT_vek_cpdp_hpvirt_tuning_query_memory(const void* tuning, uint64_t tuning_bytes) {
  uint32_t allpass_total = 0, input_slots = 0, delay_slots = 0, speakers = 0;
  uint64_t bytes = 0;
  VEK_CPDP_PVT_kestrin_serial_tuning_query_memory(tuning, tuning_bytes, &allpass_total, &input_slots, &delay_slots,
                                                  &speakers, &bytes);
  return bytes;
}

uint32_t VEK_CPDP_PVT_vek_cpdp_hpvirt_tuning_deserialize(const void* tuning, uint64_t tuning_bytes,
                                                         const kestrin_room_tuning** room,
                                                         const kestrin_pca_tuning** pca,
                                                         const kestrin_speaker_tuning** speaker, void* memory) {
  return VEK_CPDP_PVT_kestrin_serial_tuning_init(tuning, tuning_bytes, room, pca, speaker, memory);
}

}  // extern "C"
