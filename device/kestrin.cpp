// Placeholder of the headphone renderer: reports its memory, lays out its state
// and direct path, and renders by keeping
// channels 0 and 1.
#include <cstddef>
#include <cstring>

#include "align.h"
#include "vek/kestrin.h"

extern "C" {

uint64_t VEK_CPDP_PVT_kestrin_query_memory(uint32_t n, const kestrin_fdn_dims* d) {
  return 1408ull * n + VEK_CPDP_PVT_bf1_fdn_query_memory(d) + 632;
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

void VEK_CPDP_PVT_kestrin_process(kestrin_state*, const kestrin_tuning_refs*, clvec_buffer* buffer, uint32_t,
                                  const kestrin_bed_position*, const int32_t*, void*) {
  buffer->channels = 2;
}

}  // extern "C"
