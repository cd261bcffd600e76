// The input side of the band domain, laid out in the two memories that init
// assigns: the filter-bank memory, and the split memory followed by the ring.
#include "analysis_bank.h"

#include <cstddef>
#include <cstring>

#include "band_vectors.h"
#include "layout.h"
#include "vek/zyl_dsp.h"

namespace {

using vek::core::kMaxChannels;

// The library hybrid bank in its 8+4+4 mode with the reorder flag.
constexpr uint32_t kHybridQueryConfig = 1;
constexpr uint32_t kHybridOpenConfig = 5;

}  // namespace

namespace vek::core {

uint32_t ring_length(const vek_cpdp_rate_config* rate, uint32_t flavour) {
  return legacy_mode(rate, flavour) ? ZYL_hybrid_analysisCL_get_delay() : rate->split->delay;
}

zyl_cplx** carve_ring_entry(Carver& carver, uint32_t bands) {
  zyl_cplx** table = carver.take<zyl_cplx*>(kMaxChannels, 32);
  for (uint32_t c = 0; c < kMaxChannels; ++c) {
    zyl_cplx* vector = carver.take<zyl_cplx>(bands, 32);
    if (!carver.counting()) table[c] = vector;
  }
  return table;
}

}  // namespace vek::core

extern "C" {

void analysis_filterbank_open(vek_cpdp_state* state) {
  vek::core::AnalysisSide& a = state->analysis;
  const vek_cpdp_rate_config* rate = state->rate;
  const uint32_t flavour = state->info.flavour;
  const uint32_t m = rate->samples_per_block / 4;
  const vek::core::AnalysisBytes bytes = vek::core::analysis_bytes(rate, flavour);
  // Both memories start from zero, so a reopened side equals a fresh one byte
  // for byte; this also zeroes every history and ring vector.
  std::memset(a.bank_memory, 0, bytes.bank);
  std::memset(a.split_memory, 0, bytes.split + bytes.ring);

  a.bank = VEK_CPDP_PVT_mfb_rcp10km_ana_init(kMaxChannels, 0, m, a.bank_memory);
  a.hybrid_bands = m + 13;
  for (zyl_hybrid_analysis_handle*& h : a.hybrid) h = nullptr;
  a.split = nullptr;
  if (vek::core::legacy_mode(rate, flavour)) {
    uint32_t state_bytes = 0, second_bytes = 0, handle_bytes = 0;
    ZYL_hybrid_analysisCL_query_mem(kHybridQueryConfig, &state_bytes, &second_bytes, &handle_bytes);
    std::byte* at = static_cast<std::byte*>(a.split_memory);
    for (zyl_hybrid_analysis_handle*& h : a.hybrid) {
      h = ZYL_hybrid_analysisCL_open(kHybridOpenConfig, at, at + state_bytes, at + state_bytes + second_bytes);
      at += state_bytes + second_bytes + handle_bytes;
    }
  } else {
    a.split = VEK_CPDP_PVT_nyquist_filters_844_init(a.split_memory, kMaxChannels, rate->split->taps);
  }

  a.ring_length = vek::core::ring_length(rate, flavour);
  vek::core::Carver ring(static_cast<std::byte*>(a.split_memory) + bytes.split);
  for (uint32_t k = 0; k < vek::core::kMaxRingLength; ++k)
    a.ring[k] = k < a.ring_length ? vek::core::carve_ring_entry(ring, m) : nullptr;
  a.ring_position = 0;
}

void analysis_filterbank_close(vek_cpdp_state* state) {
  if (!vek::core::legacy_mode(state->rate, state->info.flavour)) return;
  for (zyl_hybrid_analysis_handle* h : state->analysis.hybrid) ZYL_hybrid_analysisCL_close(h);
}

void analysis_filterbank_reset_channel(vek_cpdp_state* state, uint32_t channel) {
  vek::core::AnalysisSide& a = state->analysis;
  const uint32_t m = state->rate->samples_per_block / 4;
  VEK_CPDP_PVT_mfb_rcp10km_ana_reset_channel(a.bank, m, channel);
  if (vek::core::legacy_mode(state->rate, state->info.flavour))
    ZYL_hybrid_analysisCL_init(a.hybrid[channel]);
  else
    VEK_CPDP_PVT_nyquist_filters_844_reset_channel(a.split, state->rate->split->taps, channel);
  for (uint32_t k = 0; k < a.ring_length; ++k) vek::core::zero_bands(a.ring[k][channel], m);
}

}  // extern "C"
