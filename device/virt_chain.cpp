// Post-virtualizer chain: its memory layout with the two regulators, the bass
// DRC memory and its own end chain; the regulator state is a placeholder
// (zeroed at init and at clear). Its block processing is a placeholder too:
// no band stage runs, so the block takes the chain's fast path, the
// broadband gain into its own end chain, which writes the PCM.
#include <cstddef>
#include <cstring>

#include "vek/virt_chain.h"

struct arle_state {
  const arle_tuning* tuning;
  const int32_t* band_frequencies;
};

namespace {

constexpr uint64_t kArleBytes = 1639;

template <class T>
T* at_down(void* m, uint64_t offset, uintptr_t align) {
  return reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(m) + offset) & ~(align - 1));
}

arle_state* arle_layout(void* at, const vek_cpdp_rate_config* rate) {
  auto* s = static_cast<arle_state*>(at);
  std::memset(s, 0, kArleBytes - 7);
  s->tuning = rate->regulator;
  s->band_frequencies = rate->regulator != nullptr ? rate->regulator->band_frequencies : nullptr;
  return s;
}

}  // namespace

extern "C" {

uint64_t VEK_CPDP_PVT_arle_query_memory(void) { return kArleBytes; }

void VEK_CPDP_PVT_arle_clear_state(arle_state* s) {
  std::memset(reinterpret_cast<std::byte*>(s) + sizeof *s, 0, kArleBytes - 7 - sizeof *s);
}

uint64_t VEK_CPDP_PVT_vek_cpdp_virt_chain_query_mem(const vek_cpdp_rate_config* rate, uint32_t channels) {
  return VEK_CPDP_PVT_vek_cpdp_end_chain_query_memory(rate, channels) + VEK_VIRT_CHAIN_OWN_BYTES;
}

virt_chain_state* VEK_CPDP_PVT_vek_cpdp_virt_chain_init(void* memory, uint32_t channels,
                                                       const vek_cpdp_rate_config* rate) {
  // The record at the first 8-byte boundary; it ends before the first regulator.
  auto* c = reinterpret_cast<virt_chain_state*>((reinterpret_cast<uintptr_t>(memory) + 7) & ~uintptr_t{7});
  std::memset(c, 0, sizeof *c);
  c->regulator = arle_layout(at_down<arle_state>(memory, 62, 8), rate);
  c->woofer_regulator = arle_layout(at_down<arle_state>(memory, 1701, 8), rate);
  c->bass_drc = at_down<void>(memory, 3364, 32);
  std::memset(c->bass_drc, 0, 32);
  c->end_chain = VEK_CPDP_PVT_vek_cpdp_end_chain_init(static_cast<std::byte*>(memory) + VEK_VIRT_CHAIN_OWN_BYTES,
                                                       channels, rate);
  return c;
}

void VEK_CPDP_PVT_vek_cpdp_virt_chain_process(
    virt_chain_state* chain, const vek_cpdp_virt_chain_params* params, const vek_cpdp_rate_config* rate,
    vek_cpdp_end_chain_input* block, vek_cpdp_partition_levels*, vek_cpdp_planar_buffer* out, float*, int32_t*,
    float boost, float curve_shift, float, float, float, float, float peak, uint32_t, uint32_t, uint32_t legacy,
    const int32_t*, int32_t* const*, int32_t*, int32_t*, uint32_t, uint32_t, const vek_cpdp_sysgains_params*, void*,
    vek_cpdp_qz_params*, vek_cpdp_volume_and_ieq_state**, const ieq_preset*, mi_vek_steering_weights*,
    const uint32_t*, float*, const float*, uint32_t, const uint32_t*, float* const*, const vek_cpdp_bass_mbdrc_params*,
    float* const*, void* scratch, uint32_t, const vek_cpdp_hearing_protection_settings* hearing, float*) {
  // The fast path without its loudness check: the boost gain and the gain
  // curves' shift as the broadband gain.
  VEK_CPDP_PVT_vek_cpdp_end_chain_process(chain->end_chain, rate, block, out, legacy,
                                          params->woofer_regulator_enable, params->woofer_channel, hearing, scratch,
                                          boost + curve_shift, peak);
}

}  // extern "C"

static_assert(sizeof(virt_chain_state) + 7 <= 62 - 7, "chain record ends before the first regulator");
