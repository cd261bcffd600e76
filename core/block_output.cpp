// The back half of a block: rendering (rendering.cpp), then the output stage:
// the conversion to the output mode's layout, the height curves and the
// per-channel gain curves, the custom output matrix and the woofer, data bass
// or virtual bass with the upper bands delayed beside them, the core's end
// chain or the post-virtualizer chain, the visualizer and the PCM output in
// the caller's sample type.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "band_vectors.h"
#include "block_pipeline.h"
#include "carve.h"
#include "fast_math.h"
#include "internal_chain.h"
#include "layout_converters.h"
#include "params.h"
#include "pcm_vectors.h"
#include "vek/downmix.h"
#include "vek/vek_cpdp_band.h"

namespace vek::core {

namespace {

constexpr uint32_t kCurveBands = 77;
constexpr uint32_t kLowBands = 6;  // hybrid bands of the data bass's input gate

constexpr float kVisualizerLevelOffset = 0.27692309f;  // 36/130
constexpr float kBoostHeadroom = 0.04615384f;          // 6/130
const float kCeiling = std::bit_cast<float>(0xBE4CF657u);         // -0.20015846
const float kRegulatorConstant = std::bit_cast<float>(0x3E1DB363u);  // 0.15400462
const float kCustomBase = std::bit_cast<float>(0x3F0FF584u);         // 0.56234002: -5 dB at S = 0
const float kCustomScale = std::bit_cast<float>(0x3EE014F8u);        // 0.43765998
constexpr float kBassGate = 0.000244140625f;                         // 2^-12

void fold(clvec_buffer* b, uint32_t channels, uint32_t type, uint32_t in_heights, uint32_t out_heights, void* scratch,
          const float* g) {
  VEK_CPDP_PVT_simple_downmixer_process(b, channels, type, in_heights, out_heights, scratch, g[0], g[1], g[2], g[3]);
}

// Step 1: the process format's layout (tgt).
void convert_layout(vek_cpdp_state* s, BlockHandoff& h, void* scratch) {
  vek_cpdp_end_chain_input& rec = h.block;
  clvec_buffer* main = &rec.main;
  clvec_buffer* upper = rec.upper;
  const uint32_t tgt = h.process_format;
  const uint32_t n = format_total(tgt);
  const uint32_t mode = s->output_mode_eff;

  // A single ear-level channel becomes a pair first, also when a fold
  // follows (mono with the LFE that bass extraction added): folding it as
  // the left channel of a wider layout would leave the right side silent.
  const auto mono_to_stereo = [&] {
    if (n < 2 || format_ear(rec.format) != 1) return;
    main->channels = std::max(main->channels, 2u);
    VEK_CPDP_PVT_vek_cpdp_mono2stereo_inplace(main);
    rec.format = make_format(2, format_lfe(rec.format), format_heights(rec.format));
    if (upper != nullptr) {
      upper->channels = main->channels;
      VEK_CPDP_PVT_vek_cpdp_mono2stereo_inplace(upper);
    }
    rec.silent_mask &= ~3u;
  };
  mono_to_stereo();

  if (!h.flags.headphone_rendering && !h.flags.speaker_rendering && rec.format != tgt) {
    const uint32_t type = mode == 2 || mode == 4 ? 2u : 1u;
    if (n < main->channels || (format_heights(rec.format) != 0 && n == main->channels)) {
      fold(main, n, type, format_heights(rec.format), format_heights(tgt), scratch, s->downmix_coefs);
      if (upper != nullptr) fold(upper, n, type, format_heights(rec.format), format_heights(tgt), scratch, s->downmix_coefs);
      rec.format = tgt;
    } else if (rec.format == kFormat71 && (mode == 6 || mode == 12) && s->upmix_mode == nullptr) {
      fold(main, 6, 1, 0, 0, scratch, s->downmix_coefs);
      if (upper != nullptr) fold(upper, 6, 1, 0, 0, scratch, s->downmix_coefs);
      rec.format = kFormat51;
    }
  }

  if (format_ear(tgt) == 7 && format_ear(rec.format) == 5 && main->channels + 2 <= kMaxChannels) {
    const uint32_t to = main->channels + 2, heights = format_heights(rec.format);
    if (upper != nullptr) vek_cpdp_pvt_51x_to_71x(upper, to, heights, 0);
    rec.silent_mask = vek_cpdp_pvt_51x_to_71x(main, to, heights, rec.silent_mask);
    rec.format = make_format(7, format_lfe(rec.format), heights);
  }

  if ((mode == 13 && rec.format == kFormat712) || (mode == 12 && rec.format == kFormat512)) {
    if (upper != nullptr) vek_cpdp_pvt_x12_to_x14(upper, n, 0);
    rec.silent_mask = vek_cpdp_pvt_x12_to_x14(main, n, rec.silent_mask);
    rec.format = tgt;
  }

  rec.silent_mask = VEK_CPDP_PVT_clvec_buffer_add_silent_channels(main, n, rec.silent_mask);
  if (upper != nullptr) VEK_CPDP_PVT_clvec_buffer_add_silent_channels(upper, n, 0);
}

// Step 2: the height filter curves of the layout; with a steered speaker pair
// blended toward flat by the steering amount, in the scratch.
void height_curves(const vek_cpdp_state* s, const BlockHandoff& h, Carver& carver, const float** front,
                   const float** rear) {
  const uint32_t heights = format_heights(h.block.format);
  const bool pair = h.flags.two_channel_speaker_rendering;
  const uint32_t fm = s->front_height_mode_eff, rm = s->rear_height_mode_eff;
  const float* const* curves = s->rate->height_curves;
  *front = fm != 0 && heights != 0 && !pair ? curves[fm - 1] : nullptr;
  *rear = rm != 0 && heights > 2 && !pair ? curves[rm - 1] : nullptr;
  if (!h.flags.speaker_custom_pair) return;
  const float w = s->steering.w[5];
  const float w2 = w * w;
  for (const float** curve : {front, rear}) {
    if (*curve == nullptr) continue;
    float* blended = carver.take<float>(kCurveBands, 32);
    for (uint32_t k = 0; k < kCurveBands; ++k) blended[k] = (1.0f - w2) + (*curve)[k] * w2;
    *curve = blended;
  }
}

struct Woofer {
  uint32_t channel, enable;
};

// Step 4: the custom output matrix, or the LFE's own attenuation; and the
// woofer channel of the post-virtualizer chain.
Woofer custom_matrix(vek_cpdp_state* s, BlockHandoff& h, void* scratch) {
  vek_cpdp_end_chain_input& rec = h.block;
  clvec_buffer* main = &rec.main;
  if (s->custom_flag_eff == 0) {
    if (format_lfe(rec.format) != 0 && (rec.silent_mask & kLfeBit) == 0 && main->channels > kLfeChannel) {
      scale_channel(main, kLfeChannel, kLfeGain);
      return {kLfeChannel, s->woofer_regulator_enable_eff};
    }
    return {kLfeChannel, 0};
  }
  const uint32_t n = main->channels;
  const uint32_t outputs = s->custom_count_eff;
  // Rebuilt also when the block's channel count differs from the mixer's
  // inputs: a render and a plain block of one output mode can bring the same
  // mask in different channel counts, and a mixer of other columns would mix
  // channels the block does not have.
  const auto* built = static_cast<const clvec_buffer_mixer_coefs*>(s->mixer[0]);
  if (s->output_config_changed != 0 || rec.silent_mask != s->mixer_mask || built == nullptr || built->n_in != n) {
    // The working matrix, silent inputs left out; rows of the mode's channel
    // count, which a two-channel speaker render only partly uses.
    const uint32_t row = h.flags.two_channel_speaker_rendering ? vek_cpdp_get_process_channels(s->output_mode_eff) : n;
    float working[kMaxChannels * kMaxChannels];
    for (uint32_t o = 0; o < outputs; ++o)
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t at = o * row + i;
        working[o * n + i] = (rec.silent_mask & silent_bit(i)) != 0 || at >= 144 ? 0.0f : s->custom_matrix_eff[at];
      }
    s->mixer[0] = VEK_CPDP_PVT_clvec_buffer_mixer_coefs_gen_init(n, outputs, working, s->mixer_memory[0]);
    s->output_config_changed = 0;
    s->mixer_mask = rec.silent_mask;
  }
  const auto* mixer = static_cast<const clvec_buffer_mixer_coefs*>(s->mixer[0]);
  rec.silent_mask = VEK_CPDP_PVT_clvec_buffer_mixer_process(main, mixer, scratch);
  if (rec.upper != nullptr) VEK_CPDP_PVT_clvec_buffer_mixer_process(rec.upper, mixer, scratch);
  if (!h.flags.two_channel_speaker_rendering) {
    const float g = kCustomBase + kCustomScale * h.s;
    for (uint32_t c = 0; c < main->channels; ++c) scale_channel(main, c, g);
    if (rec.upper != nullptr)
      for (uint32_t c = 0; c < rec.upper->channels; ++c) scale_channel(rec.upper, c, g);
  }
  if (s->woofer_channel_eff < main->channels) return {s->woofer_channel_eff, s->woofer_regulator_enable_eff};
  return {kLfeChannel, 0};
}

// Step 5.3: the upper bands pass through the ring, so that they keep step
// with the bass modules' delay of rows - 1 slots.
void delay_upper(UpperBandDelay& ring, clvec_buffer* upper) {
  if (upper == nullptr || ring.length == 0) return;
  const uint32_t channels = std::min(upper->channels, kMaxChannels);
  for (uint32_t slot = 0; slot < std::min(upper->slots, kSlots); ++slot) {
    const uint32_t next = (ring.position + 1) % ring.length;
    for (uint32_t c = 0; c < channels; ++c) {
      copy_bands(ring.vectors[ring.position][c], upper->channel_table[c][slot], upper->bands);
      copy_bands(upper->channel_table[c][slot], ring.vectors[next][c], upper->bands);
    }
    ring.position = next;
  }
}

void scale_ring(UpperBandDelay& ring, uint32_t bands, float g) {
  for (uint32_t k = 0; k < ring.length; ++k)
    for (zyl_cplx* v : ring.vectors[k]) scale_bands(v, v, g, bands);
}

// Step 5: data bass or virtual bass, by the init record's bass process.
void bass(vek_cpdp_state* s, BlockHandoff& h, void* scratch) {
  const uint32_t process = s->info.virtual_bass_process_enable;
  data_bass_state* db = process == 1 ? s->data_bass_module : nullptr;
  virtual_bass_state* vb = process == 2 ? s->virtual_bass_module : nullptr;
  if (db == nullptr && vb == nullptr) return;
  clvec_buffer* main = &h.block.main;
  clvec_buffer* upper = h.block.upper;
  uint32_t& seen = db != nullptr ? s->data_bass.channels_seen : s->virtual_bass.channels_seen;
  const uint32_t n = main->channels;
  // The data bass takes a channel range [from, to), the virtual bass an
  // inclusive one.
  const auto attenuate = [&](uint32_t from, uint32_t count, float g) {
    if (count == 0) return;
    if (db != nullptr) {
      VEK_CPDP_PVT_data_bass_delayline_buf_attenuate(db, from, from + count, g);
    } else {
      VEK_CPDP_PVT_virtual_bass_delayline_buf_attenuate(vb, from, from + count - 1, g);
    }
  };
  const uint32_t upper_bands = upper != nullptr ? upper->bands : 0;
  if (n < seen) {
    // Channels that left the layout take no stale bass along when they come
    // back; zeroing (not a gain of 0) also drops a NaN or Inf they held.
    if (db != nullptr) {
      VEK_CPDP_PVT_data_bass_clear_delayline_buf(db, n, seen - 1);
    } else {
      VEK_CPDP_PVT_virtual_bass_clear_delayline_buf(vb, n, seen - 1);
    }
    if (upper != nullptr)
      for (uint32_t k = 0; k < s->upper_delay.length; ++k)
        for (zyl_cplx* v : s->upper_delay.vectors[k]) zero_bands(v, upper_bands);
  } else {
    const bool leveler_active = h.flags.leveler_active;
    if (s->bass_leveler_memory == 0 && leveler_active && h.b > 0.0f) {
      // The leveler just came in with its maximiser boost: the delayed bass
      // must not arrive louder than what now follows it.
      const float g = pow2_fast(-kLog2PerNormLogRounded * h.b);
      attenuate(0, n, g);
      if (upper != nullptr) scale_ring(s->upper_delay, upper_bands, g);
    }
    s->bass_leveler_memory = leveler_active ? 1u : 0u;
  }
  seen = n;
  delay_upper(s->upper_delay, upper);

  if (db != nullptr) {
    float sum = 0.0f;
    for (uint32_t c = 0; c < n; ++c)
      for (uint32_t slot = 0; slot < main->slots; ++slot) {
        const zyl_cplx* v = main->channel_table[c][slot];
        for (uint32_t k = 0; k < std::min(kLowBands, main->bands); ++k) sum += std::fabs(v[k].re) + std::fabs(v[k].im);
      }
    const int32_t mode = sum >= kBassGate ? static_cast<int32_t>(s->data_bass.mode_eff) : 0;
    VEK_CPDP_PVT_data_bass_process(db, reinterpret_cast<const data_bass_params*>(&s->data_bass.mode_eff), mode, main,
                                   scratch);
  } else {
    VEK_CPDP_PVT_virtual_bass_process(vb, reinterpret_cast<const virtual_bass_control*>(&s->virtual_bass.mode_eff),
                                      main, scratch);
  }
}

// The regulator and equalizer settings of the post-virtualizer chain.
void chain_params(vek_cpdp_state* s, const float* values, Woofer woofer, vek_cpdp_virt_chain_params* p) {
  const vek_cpdp_regulator_params& r = s->regulator;
  std::memset(p, 0, sizeof *p);
  p->values = values;
  std::memcpy(p->level1, r.main_f.level1, sizeof p->level1);
  std::memcpy(p->level2, r.main_f.level2, sizeof p->level2);
  std::memcpy(p->band_flags, r.main_f.flags, sizeof p->band_flags);
  p->stress_count = r.stress_count_eff;
  p->sibilance_count = r.sibilance_count_eff;
  std::memcpy(p->stress, r.stress, sizeof p->stress);
  p->distortion_slope = std::bit_cast<uint32_t>(r.distortion_slope);
  p->sibilance_enable = r.sibilance_enable_eff;
  for (uint32_t k = 0; k < std::min(r.sibilance_count_eff, 4u); ++k) p->sibilance[k] = r.sibilance[k];
  p->regulator_count = &s->regulator_info.main_count;
  const vek_cpdp_audio_optimizer_params* ao = s->audio_optimizer;
  p->audio_optimizer_gains = ao != nullptr && ao->enable != 0 ? ao->gains : nullptr;
  p->graphic_eq_gains = s->graphic_eq.enable != 0 ? s->graphic_eq.gains : nullptr;
  p->bass_enhancer_gains = s->bass_enhancer.enable != 0 ? s->bass_enhancer.gains : nullptr;
  p->woofer_channel = woofer.channel;
  p->woofer_regulator_enable = woofer.enable;
  std::memcpy(p->woofer_level1, r.woofer_f.level1, sizeof p->woofer_level1);
  std::memcpy(p->woofer_level2, r.woofer_f.level2, sizeof p->woofer_level2);
  std::memcpy(p->woofer_band_flags, r.woofer_f.flags, sizeof p->woofer_band_flags);
}

// Step 6.2: the post-virtualizer chain of processing variant 0.
void run_virt_chain(vek_cpdp_state* s, BlockHandoff& h, float s_ic, Woofer woofer, void* scratch) {
  const vek_cpdp_rate_config* rate = s->rate;
  const float boost = std::min(h.p, kSystemGainLimit);
  if (rate->partition_count != 0) {
    const float gain_part = h.c - h.b;
    const int32_t add = static_cast<int32_t>(std::floor(2080.0f * (h.t0 - gain_part)));
    const float level = (h.p + kVisualizerLevelOffset) - (gain_part + kCeiling);
    for (uint32_t p = 0; p < kPartitions; ++p) {
      h.visualizer_gains[p] += add;
      h.visualizer_levels[p] += level;
    }
  }
  const vek_cpdp_regulator_params& r = s->regulator;
  const float values[5] = {r.timbre_preservation, s->sysgains.postgain[VEK_EFF], boost + kBoostHeadroom, r.overdrive,
                           kRegulatorConstant};
  vek_cpdp_virt_chain_params params;
  chain_params(s, values, woofer, &params);
  vek_cpdp_regulator_tuning_info& info = s->regulator_info;
  vek_cpdp_complex_equalizer_params* eq = s->complex_eq;
  VEK_CPDP_PVT_vek_cpdp_virt_chain_process(
      s->virt_chain, &params, rate, &h.block, h.levels, h.planar, h.visualizer_levels, h.visualizer_gains, boost, s_ic,
      kCeiling, h.p, h.e, s->leveler_target_term, s->peak_eff, r.regulator_enable_eff != 0 ? 1u : 0u,
      r.speaker_distortion_eff != 0 ? 1u : 0u, h.legacy, info.main_extra, info.main_arrays, info.woofer_extra,
      info.woofer_array, h.leveler_mode == kLevelerSteered ? 1u : 0u, h.transition_flag, &s->sysgains,
      s->leveler_memory, &s->leveler, &s->leveler_state, s->ieq_preset_record, &s->steering,
      reinterpret_cast<const uint32_t*>(&s->mi), &s->leveler_gain, s->de_enable_eff != 0 ? h.dialogue_output : nullptr,
      eq != nullptr ? eq->enable : 0u, eq != nullptr ? eq->effective_shift : nullptr,
      eq != nullptr ? eq->coefficients : nullptr, &s->bass_mbdrc, eq != nullptr ? eq->levels : nullptr, scratch,
      h.leveler_steering, &s->hearing.effective, &h.s);
}

// A float sample as a signed Q31 word: 1.0 and above give 0x7fffffff, the
// rest the nearest integer (ties to even) of x 2^31, not below -2^31; a NaN
// gives 0.
int32_t to_q31(float x) {
  if (!(x < 1.0f)) return x == x ? 0x7fffffff : 0;
  return static_cast<int32_t>(std::nearbyint(std::max(x * 2147483648.0f, -2147483648.0f)));
}

template <class T>
void put(void* base, uint64_t element, T value) {
  std::memcpy(static_cast<unsigned char*>(base) + element * sizeof(T), &value, sizeof(T));
}

// One channel's samples, sample j as element j x stride of to, in the type
// convert returns: the sample type is chosen once per channel, not per sample.
template <class Convert>
void put_channel(void* to, const float* from, uint32_t samples, uint64_t stride, Convert convert) {
  for (uint32_t j = 0; j < samples; ++j) put(to, static_cast<uint64_t>(j) * stride, convert(from[j]));
}

}  // namespace

void write_pcm(const vek_cpdp_planar_buffer& planar, const vek_cpdp_pcm_buffer& output) {
  const uint32_t type = output.sample_type;
  const bool writable = type == VEK_CPDP_SAMPLE_F32 || type == VEK_CPDP_SAMPLE_F32_ALT || type == VEK_CPDP_SAMPLE_S16 ||
                        type == VEK_CPDP_SAMPLE_S32 || type == VEK_CPDP_SAMPLE_Q31_IN_64 || type == VEK_CPDP_SAMPLE_F64;
  if (!writable || output.channel == nullptr) return;
  const uint64_t t = output.stride;
  // A stereo pair of 16-bit or 64-bit Q31 samples at stride 2 goes
  // interleaved through the first channel pointer.
  const bool pair = t == 2 && (type == VEK_CPDP_SAMPLE_S16 || type == VEK_CPDP_SAMPLE_Q31_IN_64);
  const uint32_t all = std::min({planar.channels, output.channels, kMaxChannels});
  const uint32_t channels = pair ? std::min(all, 2u) : all;
  // Where channel i's samples go: its own pointer, or its element of the pair
  // (a 16-bit or an 8-byte element).
  unsigned char* to[kMaxChannels];
  const uint32_t pair_element = type == VEK_CPDP_SAMPLE_S16 ? 2u : 8u;
  for (uint32_t i = 0; i < channels; ++i) {
    unsigned char* base = static_cast<unsigned char*>(output.channel[pair ? 0 : i]);
    to[i] = base == nullptr || planar.channel[i] == nullptr ? nullptr : base + (pair ? i * pair_element : 0);
  }
  const uint32_t n = planar.samples;
  if (type == VEK_CPDP_SAMPLE_F32 || type == VEK_CPDP_SAMPLE_F32_ALT) {
    pcm::from_planar<pcm::Float32>(reinterpret_cast<float* const*>(to), planar.channel, channels, t, n);
    return;
  }
  if (type == VEK_CPDP_SAMPLE_S16) {
    pcm::from_planar<pcm::Int16>(reinterpret_cast<int16_t* const*>(to), planar.channel, channels, t, n);
    return;
  }
  for (uint32_t i = 0; i < channels; ++i) {
    if (to[i] == nullptr) continue;
    const float* from = planar.channel[i];
    switch (type) {
      case VEK_CPDP_SAMPLE_S32: put_channel(to[i], from, n, t, to_q31); break;
      case VEK_CPDP_SAMPLE_Q31_IN_64:
        put_channel(to[i], from, n, t, [](float x) { return static_cast<int64_t>(to_q31(x)); });
        break;
      default:  // 64-bit float
        put_channel(to[i], from, n, t, [](float x) { return static_cast<double>(x); });
        break;
    }
  }
}

}  // namespace vek::core

using namespace vek::core;

extern "C" void cqmf_finish_block(BlockHandoff* h) {
  vek_cpdp_state* s = h->state;
  render_block(*h);

  Carver carver(h->scratch);
  const float* front = nullptr;
  const float* rear = nullptr;
  convert_layout(s, *h, h->scratch);
  height_curves(s, *h, carver, &front, &rear);
  const vek_cpdp_process_optimizer_params& po = s->process_optimizer;
  const float s_ic = VEK_CPDP_PVT_vek_cpdp_internal_chain_process(
      &h->block, front, rear, nullptr, po.enable != 0 ? po.band_gains : nullptr, static_cast<int32_t>(po.common_shift));
  // The curves' copies are done with: the stages below have the whole scratch.
  void* scratch = h->scratch;
  const Woofer woofer = custom_matrix(s, *h, scratch);
  bass(s, *h, scratch);

  // The end chain synthesizes as many channels as it was built for.
  vek_cpdp_end_chain_state* chain = s->virt_chain != nullptr ? s->virt_chain->end_chain : s->end_chain;
  h->block.main.channels = std::min(h->block.main.channels, chain->channels);
  if (s->info.processing_variant != 0) {
    VEK_CPDP_PVT_vek_cpdp_end_chain_process(s->end_chain, s->rate, &h->block, h->planar, h->legacy, 0, 0,
                                            &s->hearing.effective, scratch,
                                            s_ic + std::min(h->p, kSystemGainLimit), s->peak_eff);
  } else {
    run_virt_chain(s, *h, s_ic, woofer, scratch);
  }
  if (s->rate->partition_count != 0)
    VEK_CPDP_PVT_visualizer_bands_store(s->visualizer, s->rate->partition_count, h->visualizer_gains,
                                        h->visualizer_levels);
  write_pcm(*h->planar, *h->output);
}
