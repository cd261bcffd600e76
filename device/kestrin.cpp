// Placeholder of the headphone renderer: reports its memory, lays out its state
// and direct path, fills bed records without positions, renders by keeping
// channels 0 and 1, and rejects every serialized tuning.
#include <cstddef>
#include <cstring>

#include "align.h"
#include "vek/kestrin.h"

// Built-in tuning records, designed with the renderer.
struct kestrin_room_tuning {
  uint32_t bands;
};
struct kestrin_pca_tuning {
  uint32_t rate;
};

extern "C" {

const kestrin_room_tuning KESTRIN_HPVIRT_TUNING_ROOM_COEF_SR32KHZ = {0};
const kestrin_room_tuning KESTRIN_HPVIRT_TUNING_ROOM_COEF_SR44K1HZ = {0};
const kestrin_room_tuning KESTRIN_HPVIRT_TUNING_ROOM_COEF_SR48KHZ = {0};
const kestrin_pca_tuning KESTRIN_HPVIRT_TUNING_PCA_COEF_SR32KHZ = {32000};
const kestrin_pca_tuning KESTRIN_HPVIRT_TUNING_PCA_COEF_SR44K1HZ = {44100};
const kestrin_pca_tuning KESTRIN_HPVIRT_TUNING_PCA_COEF_SR48KHZ = {48000};

uint64_t VEK_CPDP_PVT_kestrin_query_memory(uint32_t n, const kestrin_fdn_dims* d) {
  const uint64_t bands = d->bands;
  const uint64_t up4 = (bands + 3) & ~3ull;
  const uint64_t f = ((((2 * bands + 6) * 4)) | 31) * (uint64_t{d->lines_in} * d->allpass_total) +
                     12ull * d->allpass_total + 32 * up4 * (uint64_t{d->input_slots} + d->delay_slots);
  return 1408ull * n + f + 992;
}

uint64_t VEK_CPDP_PVT_kestrin_query_scratch(uint32_t n) { return 24ull * n + 709; }

kestrin_state* VEK_CPDP_PVT_kestrin_init(uint32_t n, void* memory) {
  auto* s = vek::device::align_up<kestrin_state>(memory, 8);
  std::memset(s, 0, sizeof *s);
  auto* direct = vek::device::align_up<kestrin_direct_state>(reinterpret_cast<std::byte*>(s) + sizeof *s, 8);
  std::memset(direct, 0, sizeof *direct);
  s->direct = direct;
  s->direct_enabled = 1;
  s->fdn_memory = reinterpret_cast<uint8_t*>(direct) + 1408ull * n + 585;
  s->requires_init = 1;
  return s;
}

int32_t VEK_CPDP_PVT_kestrin_get_bed(uint32_t bed, kestrin_bed_position* out) {
  if (bed < 1 || bed > 16) return 1;
  std::memset(out, 0, sizeof *out);
  out->lfe = bed == 4 ? 1 : 0;
  out->one = 1;
  out->speaker_index = bed;
  out->gain = 4096;
  out->render_selector = 3;
  return 0;
}

void VEK_CPDP_PVT_kestrin_process(kestrin_state*, const kestrin_tuning_refs*, clvec_buffer* buffer, uint32_t,
                                  const kestrin_bed_position*, const int32_t*, void*) {
  buffer->channels = 2;
}

uint32_t VEK_CPDP_PVT_kestrin_serial_tuning_query_memory(const uint32_t*, uint32_t*, uint32_t*, uint32_t*,
                                                          uint32_t*, uint64_t* bytes) {
  if (bytes != nullptr) *bytes = 0;
  return 1;
}

uint32_t VEK_CPDP_PVT_kestrin_serial_tuning_init(const uint32_t*, const kestrin_room_tuning**,
                                                 const kestrin_pca_tuning**, const kestrin_speaker_tuning**,
                                                 void*) {
  return 1;
}

}  // extern "C"
