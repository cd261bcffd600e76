// The end chain: per block the final band gain, the merge of the upper bands,
// hybrid and filter-bank synthesis back to PCM, hearing protection and the two
// peak limiters with their readings. Memory layout, in this order: the record
// (103 bytes with its slack), the hybrid synthesis, the filter-bank synthesis,
// the hearing protection, the main limiter and the woofer limiter, each piece
// where the previous piece's query size ends.
#include <cstddef>
#include <cstring>

#include "band_vectors.h"
#include "carve.h"
#include "fast_math.h"
#include "output/end_chain_protection.h"
#include "vek/vek_cpdp_end_chain.h"
#include "vek/zyl_dsp.h"

namespace {

constexpr uint64_t kRecordBytes = 103;  // the record with its alignment slack
constexpr uint32_t kSlots = 4;
constexpr uint32_t kMaxChannels = 12;
constexpr uint32_t kHybridBands = VEK_CPDP_HYBRID_BANDS;  // 77: the band domain of the modules

hybrid_filter_synthesis_config hybrid_config(uint32_t channels, uint32_t bands) { return {channels, 1, bands}; }

uint64_t hybrid_bytes(uint32_t channels, uint32_t bands) {
  const hybrid_filter_synthesis_config config = hybrid_config(channels, bands);
  return VEK_CPDP_PVT_hybrid_filter_synthesis_query_memory(&config);
}

// The hybrid and filter-bank synthesis of every built channel with zero
// histories (the carried sample of the extra-latency synthesis included).
void lay_out_synthesis(vek_cpdp_end_chain_state* ec, uint32_t bands) {
  const hybrid_filter_synthesis_config hybrid = hybrid_config(ec->channels, bands);
  ec->hybrid_synthesis = VEK_CPDP_PVT_hybrid_filter_synthesis_init(&hybrid, ec->hybrid_synthesis_memory);
  ec->synthesis = VEK_CPDP_PVT_mfb_rcp10km_syn_init(ec->channels, 0, bands, ec->synthesis_memory);
}

// Every channel the silent mask leaves out, times gain.
void scale_channels(clvec_buffer* buffer, uint32_t mask, float gain) {
  for (uint32_t c = 0; c < buffer->channels; ++c)
    if (c >= 32 || (mask >> c & 1u) == 0) vek::core::scale_channel(buffer, c, gain);
}

// Puts the processed channels' 77 bands in front of the upper bands, so that
// upper carries whole slots of M + 13 bands for n channels. Channels beyond
// the upper buffer's channel count have no upper bands and get zeros.
void merge_upper_bands(clvec_buffer* upper, const clvec_buffer& main, uint32_t n) {
  for (uint32_t c = 0; c < kMaxChannels; ++c)
    for (uint32_t s = 0; s < kSlots; ++s) upper->channel_table[c][s] -= kHybridBands;
  for (uint32_t c = 0; c < n; ++c) {
    for (uint32_t s = 0; s < kSlots; ++s) {
      zyl_cplx* slot = upper->channel_table[c][s];
      if (c >= upper->channels) vek::core::zero_bands(slot + kHybridBands, upper->bands);
      zyl_CLcopyCLU_flex(slot, main.channel_table[c][s], kHybridBands);
    }
  }
  upper->channels = n;
  upper->bands += main.bands;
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

vek_cpdp_end_chain_state* VEK_CPDP_PVT_vek_cpdp_end_chain_init(void* memory, uint32_t channels,
                                                               const vek_cpdp_rate_config* rate) {
  const uint32_t m = rate->samples_per_block / 4;
  auto* ec = vek::core::align_ptr<vek_cpdp_end_chain_state>(memory, 8);
  std::memset(ec, 0, sizeof *ec);
  std::byte* base = static_cast<std::byte*>(memory);
  ec->hybrid_synthesis_memory = base + kRecordBytes;
  ec->synthesis_memory = base + kRecordBytes + hybrid_bytes(channels, m);
  vek::core::end_chain_protection_init(
      ec, static_cast<std::byte*>(ec->synthesis_memory) + VEK_CPDP_PVT_mfb_rcp10km_syn_query_mem(channels, 0, m),
      channels, rate);
  ec->current_channels = 0;
  ec->channels = channels;
  ec->bands = m;
  ec->woofer_channel = 3;
  ec->samples_per_block = rate->samples_per_block;
  lay_out_synthesis(ec, m);
  return ec;
}

void VEK_CPDP_PVT_vek_cpdp_end_chain_process(vek_cpdp_end_chain_state* ec, const vek_cpdp_rate_config* rate,
                                             vek_cpdp_end_chain_input* in, vek_cpdp_planar_buffer* out,
                                             uint32_t legacy, uint32_t woofer_on, uint32_t woofer_channel,
                                             const vek_cpdp_hearing_protection_settings* hearing, void* scratch,
                                             float gain, float peak) {
  clvec_buffer* upper = in->upper;
  // 1. Final band gain. The upper slot pointers still point past the 77
  // hybrid bands, so every band is scaled once.
  if (gain != 0.0f) {
    const float lin = vek::core::pow2_fast(vek::core::kLog2PerNormLog * gain);
    scale_channels(&in->main, in->silent_mask, lin);
    if (upper != nullptr) scale_channels(upper, in->silent_mask, lin);
  }

  // 2. A new channel count starts the synthesis from silence; the first block
  // only records it.
  const uint32_t n = in->main.channels;
  if (n != ec->current_channels) {
    if (ec->current_channels != 0) VEK_CPDP_PVT_reset_filters(ec, ec->bands);
    ec->current_channels = n;
  }

  // 3, 4. Whole slots of M + 13 bands, then bands 0 to 2 rebuilt from the 16
  // hybrid values and the others moved down behind them: M bands per slot.
  clvec_buffer* bands = &in->main;
  if (upper != nullptr) {
    merge_upper_bands(upper, in->main, n);
    bands = upper;
  }
  VEK_CPDP_PVT_hybrid_filter_synthesis_process(ec->hybrid_synthesis, bands, kSlots);

  // 5. Filter-bank synthesis of the four slots straight into the output.
  const uint32_t m = ec->bands;
  const uint32_t channels = bands->channels < kMaxChannels ? bands->channels : kMaxChannels;
  out->channels = bands->channels;
  out->samples = ec->samples_per_block & ~3u;
  const zyl_cplx* input[kSlots][kMaxChannels];
  float* output[kSlots][kMaxChannels];
  const zyl_cplx** input_table[kSlots];
  float** output_table[kSlots];
  for (uint32_t s = 0; s < kSlots; ++s) {
    for (uint32_t c = 0; c < channels; ++c) {
      input[s][c] = bands->channel_table[c][s];
      output[s][c] = out->channel[c] + static_cast<size_t>(s) * m;
    }
    input_table[s] = input[s];
    output_table[s] = output[s];
  }
  if (legacy != 0)
    VEK_CPDP_PVT_mfb_rcp10km_syn_process_legacy_extra_latency(ec->synthesis, rate->prototype, rate->twiddles, scratch,
                                                              channels, kSlots, m, output_table, input_table);
  else
    VEK_CPDP_PVT_mfb_rcp10km_syn_process_even_0(ec->synthesis, rate->prototype, rate->twiddles, scratch, channels,
                                                kSlots, m, output_table, input_table);

  // 6 to 8. Hearing protection on stereo output, the limiters, the readings.
  vek::core::end_chain_hearing_protection(ec, hearing, out);
  vek::core::end_chain_limit(ec, out, woofer_on, woofer_channel, peak);
}

float VEK_CPDP_PVT_vek_cpdp_end_chain_get_limiter_gain(const vek_cpdp_end_chain_state* ec) {
  return ec->hearing_protection->enable != 0 ? 0.0f : ec->main_limiter_gain;
}

float vek_cpdp_end_chain_get_woofer_limiter_gain(const vek_cpdp_end_chain_state* ec) {
  return ec->woofer_limiter_gain;
}

void VEK_CPDP_PVT_vek_cpdp_end_chain_close(vek_cpdp_end_chain_state* ec) {
  VEK_CPDP_PVT_hybrid_filter_synthesis_close(ec->hybrid_synthesis);
}

void VEK_CPDP_PVT_reset_filters(vek_cpdp_end_chain_state* ec, uint32_t bands) {
  VEK_CPDP_PVT_hybrid_filter_synthesis_close(ec->hybrid_synthesis);
  lay_out_synthesis(ec, bands);
}

}  // extern "C"
