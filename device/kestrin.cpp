// Placeholder of the headphone renderer: reports its memory, lays out its state
// and direct path, fills bed records without positions and renders by keeping
// channels 0 and 1.
#include <cstddef>
#include <cstring>

#include "align.h"
#include "vek/kestrin.h"

extern "C" {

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

}  // extern "C"
