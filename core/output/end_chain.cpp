// The end chain's memory layout and its lifecycle entry points.
//
// The memory query is the end chain's own formula. Init lays out the record,
// the positions of its pieces and the output protection (hearing protection and
// limiters); the synthesis states themselves are placeholders that the
// end-chain work replaces.
#include <cstddef>
#include <cstring>

#include "carve.h"
#include "output/end_chain_protection.h"
#include "vek/vek_cpdp_end_chain.h"

namespace {

constexpr uint64_t kRecordBytes = 103;  // the record with its alignment slack

uint64_t hybrid_bytes(uint32_t channels, uint32_t bands) {
  const hybrid_filter_synthesis_config config = {channels, 1, bands};
  return VEK_CPDP_PVT_hybrid_filter_synthesis_query_memory(&config);
}

}  // namespace

extern "C" {

uint64_t VEK_CPDP_PVT_vek_cpdp_end_chain_query_memory(const vek_cpdp_rate_config* rate, uint32_t channels) {
  const uint32_t m = rate->samples_per_block / 4;
  return kRecordBytes + hybrid_bytes(channels, m) + VEK_CPDP_PVT_mfb_rcp10km_syn_query_mem(channels, 0, m) +
         VEK_CPDP_PVT_hearing_protection_query_memory(static_cast<int32_t>(rate->sample_rate),
                                                      static_cast<int32_t>(rate->samples_per_block)) +
         VEK_CPDP_PVT_qzlim_query_memory(channels, nullptr, nullptr, m) +
         VEK_CPDP_PVT_qzlim_query_memory(1, nullptr, nullptr, m);
}

uint64_t VEK_CPDP_PVT_vek_cpdp_end_chain_query_scratch(const vek_cpdp_rate_config* rate) {
  return ((4ull * rate->samples_per_block) & ~15ull) + 31;
}

// Placeholder: lays out the record, the hybrid synthesis, the position of the
// filter-bank synthesis and the output protection; the filter-bank synthesis
// state is not built yet and stays null.
vek_cpdp_end_chain_state* VEK_CPDP_PVT_vek_cpdp_end_chain_init(void* memory, uint32_t channels,
                                                               const vek_cpdp_rate_config* rate) {
  using vek::core::align_ptr;
  const uint32_t m = rate->samples_per_block / 4;
  auto* ec = align_ptr<vek_cpdp_end_chain_state>(memory, 8);
  std::memset(ec, 0, sizeof *ec);
  std::byte* base = static_cast<std::byte*>(memory);
  ec->hybrid_synthesis_memory = base + kRecordBytes;
  ec->synthesis_memory = base + kRecordBytes + hybrid_bytes(channels, m);
  ec->channels = channels;
  ec->bands = m;
  ec->woofer_channel = 3;
  ec->samples_per_block = rate->samples_per_block;
  const hybrid_filter_synthesis_config hybrid = {channels, 1, m};
  ec->hybrid_synthesis = VEK_CPDP_PVT_hybrid_filter_synthesis_init(&hybrid, ec->hybrid_synthesis_memory);
  vek::core::end_chain_protection_init(
      ec, static_cast<std::byte*>(ec->synthesis_memory) + VEK_CPDP_PVT_mfb_rcp10km_syn_query_mem(channels, 0, m),
      channels, rate);
  return ec;
}

void VEK_CPDP_PVT_vek_cpdp_end_chain_close(vek_cpdp_end_chain_state* ec) {
  VEK_CPDP_PVT_hybrid_filter_synthesis_close(ec->hybrid_synthesis);
}

// Placeholder for the filter-bank synthesis, which is not built yet; the
// hybrid synthesis is laid out again.
void VEK_CPDP_PVT_reset_filters(vek_cpdp_end_chain_state* ec, uint32_t bands) {
  VEK_CPDP_PVT_hybrid_filter_synthesis_close(ec->hybrid_synthesis);
  const hybrid_filter_synthesis_config hybrid = {ec->channels, 1, bands};
  ec->hybrid_synthesis = VEK_CPDP_PVT_hybrid_filter_synthesis_init(&hybrid, ec->hybrid_synthesis_memory);
}

}  // extern "C"
