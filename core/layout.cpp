/*
 * Turns the caller's init record into a normalised configuration and derives from it the size of
 * the persistent and scratch memory and the place of the persistent regions. make_config has to
 * succeed first, because sizing and carving dereference the rate entry it stores. carve_persistent
 * walks a carver through the regions in a fixed order, so one walk can either count or place them.
 * scratch_bytes carves nothing: it adds a fixed part and a margin to the largest single need.
 */
#include "layout.h"

#include <algorithm>

#include "analysis_bank.h"
#include "params.h"
#include "vek/vek_cpdp_hybrid.h"
#include "vek/volume_and_ieq_module.h"

namespace vek::core {

namespace {

uint64_t band_vector_bytes(uint32_t bands) { return 8ull * bands; }

}  // namespace

// Out-of-range settings are replaced, not refused: 1 channel becomes 2, and an unknown variant
// becomes 0. On failure the output is left untouched.
bool make_config(const vek_cpdp_init_info& info, Config* out) {
  const vek_cpdp_rate_config* rate = VEK_CPDP_PVT_vek_cpdp_coefs_find(info.sample_rate, info.flavour);
  if (rate == nullptr) return false;
  out->rate = rate;
  // The lookup above uses the caller's flavour; above 48 kHz the stored one is forced to 1, so
  // legacy() is false there.
  out->flavour = info.sample_rate <= 48000 ? info.flavour : 1;
  out->channels = std::clamp(info.max_output_channels, 2u, kMaxChannels);
  out->variant = (info.processing_variant == 1 || info.processing_variant == 2) ? info.processing_variant : 0;
  out->bass = (info.virtual_bass_process_enable == 1 || info.virtual_bass_process_enable == 2)
                  ? info.virtual_bass_process_enable
                  : 0;
  // The binaural option needs the classifier, so it overrides the disable flag.
  out->classifier = info.mi_process_disable == 0 || info.mi_binaural_enable != 0;
  out->binaural = info.mi_binaural_enable != 0 ? 1u : 0u;
  return true;
}

AnalysisBytes analysis_bytes(const vek_cpdp_rate_config* rate, uint32_t flavour) {
  const uint32_t m = rate->samples_per_block / 4;
  AnalysisBytes b;
  b.bank = VEK_CPDP_PVT_mfb_rcp10km_ana_query_mem(kMaxChannels, 0, m);
  if (legacy_mode(rate, flavour)) {
    uint32_t state = 0, second = 0, handle = 0;
    // The query covers one channel; the sum is multiplied by the maximum channel count below,
    // whatever the configuration asks for.
    ZYL_hybrid_analysisCL_query_mem(1, &state, &second, &handle);
    b.split = static_cast<uint64_t>(kMaxChannels) * (state + second + handle);
  } else {
    b.split = VEK_CPDP_PVT_nyquist_filters_844_query_memory(kMaxChannels, rate->split->taps);
  }
  // A dry run over a null base measures the ring, alignment included.
  Carver ring(nullptr);
  for (uint32_t k = 0; k < ring_length(rate, flavour); ++k) carve_ring_entry(ring, m);
  b.ring = ring.used();
  return b;
}

uint64_t renderer_reserve() { return 1408ull * kMaxChannels + kRendererNetworkMaxBytes + 992; }

uint64_t mixer_reserve_custom(uint32_t channels) { return 182ull * channels + 78; }

// The upmix-stage mixer must also hold the largest fixed upmix matrix, 10 x 8.
uint64_t mixer_reserve_upmix(uint32_t channels) {
  // This comes to 1578 bytes. It decides up to 8 channels (182 * 8 + 78 = 1534); from 9 channels
  // the custom size is larger.
  const uint64_t largest_fixed = (8ull * 8 + 86) * 10 + 78;
  return std::max(mixer_reserve_custom(channels), largest_fixed);
}

void carve_persistent(Carver& carver, const Config& c, Regions* r) {
  const uint32_t m = c.bands();
  const uint32_t n = c.channels;
  // Regions the configuration does not use stay null after the reset below, so later code must
  // check before using them.
  const bool virtualization = c.variant < 2;
  *r = Regions{};
  r->state = carver.take<vek_cpdp_state>(1, 8);
  const AnalysisBytes analysis = analysis_bytes(c.rate, c.flavour);
  r->bank = carver.raw(analysis.bank);
  r->split = carver.raw(analysis.split);
  r->ring = carver.raw(analysis.ring);
  r->upmixer = static_cast<ngcs_handle*>(carver.bytes(16, 32));
  // Room for three 8-byte pointers, one for each of the upmixer states carved next.
  r->upmixer_table = static_cast<ngcs_upmixer_state**>(carver.bytes(24, 8));
  for (void*& s : r->upmixer_states) s = carver.bytes(kUpmixerStateBytes, 32);
  r->ltrt3d = carver.raw(VEK_CPDP_PVT_ltrt3d_cqmf_query_memory());
  if (c.classifier) r->classifier = carver.raw(VEK_CPDP_PVT_mi_vek_query_memory(c.binaural));
  if (virtualization) r->surround_compressor = carver.raw(VEK_CPDP_PVT_surround_compressor_query_memory());
  r->dialogue_enhancer = carver.raw(VEK_CPDP_PVT_de_query_memory());
  r->ieq_preset = carver.raw(VEK_IEQ_PRESET_BYTES);
  r->leveler = carver.raw(VEK_VOLUME_AND_IEQ_STATE_BYTES);
  r->rs = carver.raw(VEK_CPDP_PVT_rs_query_memory());
  if (virtualization) {
    r->height = carver.raw(VEK_CPDP_PVT_hp_height_query_memory());
    r->tuning = carver.raw(kTuningMemoryBytes);
    r->renderer = carver.raw(renderer_reserve());
    r->speaker_virtualizer = carver.take<SpeakerVirtualizer>(1, 8);
    r->crosstalk = carver.raw(VEK_CPDP_PVT_asv_query_memory(20));
    const uint64_t pair = static_cast<uint64_t>(VEK_CPDP_PVT_sv_query_memory(20));
    for (void*& p : r->sv_pair) p = carver.raw(pair);
    // One size serves the table, working and group sets; the groups alone take 5 * 14 = 70 of
    // them.
    const uint64_t set = VEK_CPDP_PVT_sv_coefs_query_memory(VEK_CPDP_HYBRID_BANDS, 20, 1);
    for (auto& table : r->sv_sets)
      for (void*& p : table) p = carver.raw(set);
    for (void*& p : r->sv_working) p = carver.raw(set);
    for (auto& group : r->sv_group_sets)
      for (void*& p : group) p = carver.raw(set);
  }
  // From 260 samples per block m is at least 65, so m - 64 below cannot wrap around.
  const bool upper = c.rate->samples_per_block >= 260;
  if (c.bass == 1) r->data_bass = carver.raw(VEK_CPDP_PVT_data_bass_query_memory(n));
  if (c.bass == 2) r->virtual_bass = carver.raw(VEK_CPDP_PVT_virtual_bass_query_memory());
  if (c.bass != 0 && upper) {
    r->upper_delay_length = c.bass == 1 ? 8 : 17;
    for (uint32_t k = 0; k < r->upper_delay_length; ++k)
      for (uint32_t ch = 0; ch < kMaxChannels; ++ch)
        r->upper_delay[k][ch] = static_cast<zyl_cplx*>(carver.bytes(band_vector_bytes(m - 64), 32));
  }
  // Both kinds of chain share this pointer, so the variant must be consulted before it is used.
  r->chain = carver.raw(c.variant == 0 ? VEK_CPDP_PVT_vek_cpdp_virt_chain_query_mem(c.rate, n)
                                       : VEK_CPDP_PVT_vek_cpdp_end_chain_query_memory(c.rate, n));
  r->mixer[0] = carver.raw(mixer_reserve_custom(n));
  r->mixer[1] = carver.raw(mixer_reserve_upmix(n));
  for (float*& g : r->band_gains) g = carver.take<float>(m + 16, 32);
  if (c.variant == 0) r->audio_optimizer = carver.raw(VEK_CPDP_PVT_vek_pvt_audio_optimizer_param_query_memory(n));
  r->complex_eq = carver.raw(vek_cpdp_pvt_complex_equalizer_param_query_memory(n));
  r->visualizer = carver.raw(VEK_CPDP_PVT_visualizer_query_memory());
}

uint64_t scratch_bytes(const Config& c) {
  const uint64_t m = c.bands();
  const uint64_t spb = c.rate->samples_per_block;
  const uint64_t n = c.channels;
  // For 256 samples per block, m is 64 and this gives 6144 + 12288 + 30720 + 674 = 49826 bytes.
  const uint64_t own = 12 * 8 * m + 48 * spb + 48 * 8 * (m + 16) + (m == 64 ? 674 : 31912);
  const uint64_t margin = c.variant == 2 ? 3419 : 8657;
  // From here on only the maximum is kept, which holds only while these users take turns in the
  // same space.
  uint64_t need = std::max<uint64_t>(VEK_CPDP_PVT_ltrt3d_cqmf_query_scratch(),
                                     VEK_CPDP_PVT_ngcs_query_scratch(&VEK_CPDP_PVT_VEK_CPDP_NGCS_MEMORY_INFO));
  need = std::max(need, 16 * m + 31);
  need = std::max(need, (16 * (m + 16)) | 62);
  // The rounded product is a multiple of 32, so the OR adds exactly 31 bytes. With 12 channels and
  // m = 64 it is 7680 + 31 = 7711.
  need = std::max<uint64_t>(need, (n * 4 * ((2 * (m + 16)) & ~uint64_t{7})) | 31);
  need = std::max(need, (spb <= 455 && c.variant != 2) ? 1854 : std::max<uint64_t>(16 * m + 31, 1435));
  // The leveler of the band path: 1435 alone would leave it short in variant 2.
  need = std::max<uint64_t>(need, VEK_CPDP_PVT_volume_and_ieq_query_scratch());
  if (c.classifier) need = std::max(need, VEK_CPDP_PVT_mi_vek_query_scratch(c.binaural));
  if (c.variant != 2) {
    // Two areas in use together, hence a sum: for m = 64 it is 2638 + 1342 = 3980.
    const uint64_t band = (78 | (32 * (m + 16))) + std::max<uint64_t>((16 * (m + 16)) | 62, 997);
    need = std::max(need, std::max<uint64_t>(997, band));
  }
  if (c.bass == 2) need = std::max(need, VEK_CPDP_PVT_virtual_bass_query_scratch());
  if (c.bass == 1) need = std::max(need, VEK_CPDP_PVT_data_bass_query_scratch(c.channels));
  return own + margin + need;
}

}  // namespace vek::core
