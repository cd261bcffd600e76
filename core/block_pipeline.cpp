// The front half of the block pipeline: in a fixed order and under its gates,
// the block's flags and gains, the leveler-mode transition of the bass
// processing, the copy of the input pair, the LFE band limit, the classifier
// steering with the five result weights, the upmix plan, the LFE channel and
// bass extraction, the upmixers, the leveler configuration and either the
// flat gain or the band path (partition levels, surround compressor, rs,
// dialogue enhancer, leveler and equalizer, band gains), then the system-gain
// split. The block then goes on to cqmf_finish_block.
//
// Only effective settings and values derived under the core mutex are read;
// the words written here (the pipeline words, steering weight 6, the MI
// state, the module states) are written by no setter.
#include "block_pipeline.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "band_vectors.h"
#include "carve.h"
#include "fast_math.h"
#include "layout_converters.h"
#include "output_mode.h"
#include "upmix_modes.h"
#include "vek/downmix.h"
#include "vek/vek_cpdp_band.h"

namespace vek::core {

namespace {

constexpr uint32_t kLevelRowFloats = 24;  // a row of 20 values, padded to keep every row 32-byte aligned
constexpr uint32_t kLevelerChannelsMax = 3;

constexpr float kBoostLimit = 0.09230769f;                         // 12/130
const float kBandOffset = std::bit_cast<float>(0xBDDC8DC9u);       // -14/130
const float kThetaRendered = std::bit_cast<float>(0x3D9DDCEDu);    // fewer rendered than input channels
const float kThetaPlain = std::bit_cast<float>(0x3E1DB363u);
const float kMidSide = std::bit_cast<float>(0x3F34FE00u);          // 0.707000732, not 1/sqrt(2)
const float kLevelOffset = std::bit_cast<float>(0xBDBD5EE5u);      // -0.09246615

// Stereo in and a stereo output mode: the only blocks whose leveler uses its
// noise weight.
bool stereo_in_stereo_out(const vek_cpdp_state& s, uint32_t input_channels) {
  const uint32_t mode = s.output_mode_eff;
  return input_channels <= 2 && (mode <= 2 || (mode >= 8 && mode <= 11));
}

// The format word with one LFE channel added: total = ear-level + heights + 1.
uint32_t with_lfe(uint32_t format) { return make_format(format_ear(format), 1, format_heights(format)); }

void zero_channel(clvec_buffer* b, uint32_t c) {
  for (uint32_t s = 0; s < b->slots; ++s) zero_bands(b->channel_table[c][s], b->bands);
}

void scale_channels(clvec_buffer* b, float g) {
  for (uint32_t c = 0; c < b->channels; ++c) scale_channel(b, c, g);
}

// a' = g (a + b), b' = g (a - b) on channels 0 and 1, in one pass over both.
void mid_side(clvec_buffer* b) {
  for (uint32_t s = 0; s < b->slots; ++s) {
    zyl_cplx* x = b->channel_table[0][s];
    zyl_cplx* y = b->channel_table[1][s];
    for (uint32_t k = 0; k < b->bands; ++k) {
      const zyl_cplx a = x[k], d = y[k];
      x[k] = {kMidSide * (a.re + d.re), kMidSide * (a.im + d.im)};
      y[k] = {kMidSide * (a.re - d.re), kMidSide * (a.im - d.im)};
    }
  }
}

// Bands 0 to 15 of the LFE channel weighted by the rate's LFE weights, the
// bands above them cleared; the upper bands of the LFE channel cleared.
void limit_lfe_bands(clvec_buffer* main, clvec_buffer* upper, const float* weights) {
  for (uint32_t s = 0; s < main->slots; ++s) {
    zyl_cplx* v = main->channel_table[kLfeChannel][s];
    for (uint32_t k = 0; k < VEK_CPDP_LFE_BANDS; ++k) v[k] = {v[k].re * weights[k], v[k].im * weights[k]};
    if (main->bands > VEK_CPDP_LFE_BANDS) zero_bands(v + VEK_CPDP_LFE_BANDS, main->bands - VEK_CPDP_LFE_BANDS);
  }
  if (upper != nullptr) zero_channel(upper, kLfeChannel);
}

// Channels 0 and 1 of the main buffer into a two-channel copy whose vectors
// come from the scratch; with a counting carver only the reserve is counted.
void carve_input_copy(Carver& carver, BlockHandoff& h) {
  zyl_cplx* vectors = carver.take<zyl_cplx>(2ull * kSlots * kSlotVector, 32);
  if (carver.counting()) return;
  const clvec_buffer& main = h.block.main;
  for (uint32_t c = 0; c < 2; ++c) {
    h.copy_table[c] = h.copy_slots[c];
    for (uint32_t s = 0; s < kSlots; ++s) {
      zyl_cplx* v = vectors + (c * kSlots + s) * kSlotVector;
      h.copy_slots[c][s] = v;
      if (s < main.slots) copy_bands(v, main.channel_table[c][s], std::min(main.bands, kSlotVector));
    }
  }
  h.copy = {2, std::min(main.slots, kSlots), std::min(main.bands, kSlotVector), h.copy_table, 2, kSlots,
            kSlotVector};
  h.input_copy = &h.copy;
}

// The partition levels L and gains G, adjacent, each with rows for 12
// channels whose values come from the scratch.
void carve_levels(Carver& carver, BlockHandoff& h, uint32_t channels, uint32_t partitions) {
  float* rows = carver.take<float>(2ull * kMaxChannels * kLevelRowFloats, 32);
  if (carver.counting()) return;
  for (uint32_t r = 0; r < 2; ++r) {
    for (uint32_t c = 0; c < kMaxChannels; ++c)
      h.level_rows[r][c] = rows + (r * kMaxChannels + c) * kLevelRowFloats;
    h.level_records[r] = {channels, partitions, h.level_rows[r], kMaxChannels, kPartitions};
  }
  h.levels = h.level_records;
}

void set_level_channels(BlockHandoff& h, uint32_t channels) {
  h.level_records[0].channels = channels;
  h.level_records[1].channels = channels;
}

// Step 2: while a change of leveler mode ripples through the bass delay, the
// block runs the leveler only in normal mode.
uint32_t leveler_transition(vek_cpdp_state* s, bool leveler_active, uint32_t* leveler_mode) {
  const uint32_t last = s->leveler.mode_last_run;
  if (s->info.virtual_bass_process_enable != 0 && leveler_active && last != 0 && last != *leveler_mode &&
      s->bass_latency != 0)
    s->bass_transition_active = 1;
  if (s->bass_transition_active == 0) return 0;
  if (s->bass_transition_counter < s->bass_latency) {
    ++s->bass_transition_counter;
    *leveler_mode = *leveler_mode == kLevelerNormal ? kLevelerNormal : kLevelerOff;
    return *leveler_mode;
  }
  s->bass_transition_counter = 0;
  s->bass_transition_active = 0;
  return 0;
}

// Step 6: the classifier, when it runs, writes the seven steering weights;
// every block reports five of them.
void steer(vek_cpdp_state* s, const BlockHandoff& h, uint32_t input_channels, vek_cpdp_process_output* result,
           void* scratch) {
  const bool classifier = s->info.mi_binaural_enable != 0 || s->info.mi_process_disable == 0;
  if (classifier && s->external_weights_absent == 1 && s->classifier != nullptr) {
    mi_vek_state* mi = s->classifier;
    const uint32_t binaural =
        s->info.mi_binaural_enable != 0 && input_channels == 2 && s->mi.binaural[VEK_EFF] == 1 ? 1u : 0u;
    VEK_CPDP_PVT_mi_vek_set_enable(mi, h.flags.any_steering ? 1u : 0u, binaural);
    VEK_CPDP_PVT_mi_vek_set_pregain(mi, s->sysgains.pregain[VEK_EFF]);
    VEK_CPDP_PVT_mi_vek_set_de_amount(mi, s->de_amount_eff);
    VEK_CPDP_PVT_mi_vek_process(mi, &h.block.main, &s->steering, scratch);
  }
  const float* w = s->steering.w;
  result->leveler_weight = q31_result(w[0]);
  result->ieq_weight = q31_result(w[1]);
  result->speech_confidence = q31_result(w[2]);
  result->music_confidence = q31_result(w[4]);
  result->virtualizer_amount = q31_result(w[5]);
}

// Step 8: an up-mixed layout and a layout under bass extraction carry an LFE
// channel; bass extraction then moves the low bands of every other channel
// into it.
void insert_lfe_and_extract_bass(vek_cpdp_state* s, BlockHandoff& h, bool plan) {
  clvec_buffer* main = &h.block.main;
  clvec_buffer* upper = h.block.upper;
  uint32_t& mask = h.block.silent_mask;
  uint32_t& format = h.block.format;
  const bool extraction = s->bass_extraction.enable != 0;
  const bool lfe = format_lfe(format) != 0;
  if (plan) {
    if (!lfe) {
      zero_channel(main, kLfeChannel);
      mask |= kLfeBit;
      format = with_lfe(format);
    }
    // The LFE channel lies inside the buffer from here on; channels the
    // input did not have start silent.
    mask = VEK_CPDP_PVT_clvec_buffer_add_silent_channels(main, 4, mask);
  } else {
    if (!extraction) return;
    if (!lfe && main->channels <= 3) {
      mask = VEK_CPDP_PVT_clvec_buffer_add_silent_channels(main, 4, mask);
      if (upper != nullptr) VEK_CPDP_PVT_clvec_buffer_add_silent_channels(upper, 4, 0);
    }
    if (!lfe) format = with_lfe(format);
  }
  if (!extraction) return;
  VEK_CPDP_PVT_bass_extraction_process(main, s->bass_extraction.weights, bass_source_mask(format_total(format)),
                                       kLfeChannel);
  mask &= ~kLfeBit;
}

// Step 9: a new plan starts both upmixer families from their initial states
// and builds the upper bands' mixer of its fixed matrix.
void change_plan(vek_cpdp_state* s, const UpmixChoice& choice, uint32_t input_format, const clvec_buffer* upper) {
  if (choice.mode == s->upmix_mode) return;
  if (s->upmix_mode != nullptr) {
    if (s->upmixer != nullptr) VEK_CPDP_PVT_ngcs_reset(s->upmixer, &VEK_CPDP_PVT_VEK_CPDP_NGCS_MEMORY_INFO);
    if (s->ltrt3d != nullptr) VEK_CPDP_PVT_ltrt3d_cqmf_reset(s->ltrt3d);
  }
  s->upmix_mode = choice.mode;
  s->mixer[1] = nullptr;
  if (choice.matrix == nullptr || upper == nullptr) return;
  // The input layout's channels are the matrix's columns; a format word that
  // claims more channels than the matrix has reads no further than it.
  const uint32_t inputs = std::min(format_total(input_format), choice.matrix_inputs);
  s->mixer[1] =
      VEK_CPDP_PVT_clvec_buffer_mixer_coefs_gen_init(inputs, format_total(choice.target), choice.matrix,
                                                     s->mixer_memory[1]);
}

// Step 10: the plan's upmixer on the main buffer, the fixed matrix on the
// upper bands; without a plan, bass extraction pads the layout to 5.1.
void upmix(vek_cpdp_state* s, BlockHandoff& h, const UpmixChoice& choice, void* scratch) {
  clvec_buffer* main = &h.block.main;
  clvec_buffer* upper = h.block.upper;
  const vek_upmix_mode* mode = choice.mode;
  if (mode == nullptr) {
    if (s->bass_extraction.enable != 0 && format_lfe(h.block.format) != 0 && main->channels <= 5) {
      h.block.silent_mask = VEK_CPDP_PVT_clvec_buffer_add_silent_channels(main, 6, h.block.silent_mask);
      if (upper != nullptr) VEK_CPDP_PVT_clvec_buffer_add_silent_channels(upper, 6, 0);
    }
    return;
  }
  const BlockFlags& f = h.flags;
  if (mode->ngcs_plan != nullptr) {
    const uint32_t plain = virtualized_mode(s->output_mode_eff) ? 0u : 1u;
    const bool stereo_steering =
        (f.object_headphone_rendering && f.headphone_steered_mix) || f.binaural_only || f.speaker_pair_mix;
    VEK_CPDP_PVT_ngcs_process(s->upmixer, main, mode->ngcs_plan, s->rate->partition_ends, s->rate->steering_upmixer,
                              &VEK_CPDP_PVT_VEK_CPDP_NGCS_MEMORY_INFO, plain, s->centre_spreading_enable_eff, plain,
                              stereo_steering ? 1u : 0u, scratch);
  } else {
    VEK_CPDP_PVT_ltrt3d_cqmf_process(s->ltrt3d, main, mode->ltrt3d_plan, s->rate->partition_ends,
                                     mode->ltrt3d_plan->out_count, scratch);
  }
  if (choice.matrix != nullptr && upper != nullptr && s->mixer[1] != nullptr) {
    VEK_CPDP_PVT_clvec_buffer_mixer_process(upper, static_cast<const clvec_buffer_mixer_coefs*>(s->mixer[1]),
                                            scratch);
    upper->channels = main->channels;
  }
  h.block.silent_mask &= kLfeBit;
  h.block.format = choice.target;
}

// Step 11: the configuration the leveler runs in, and when it starts afresh.
void configure_leveler(vek_cpdp_state* s, const BlockHandoff& h, uint32_t cfg) {
  vek_cpdp_leveler_settings& lev = s->leveler;
  if (h.leveler_mode != kLevelerSteered && cfg != lev.channel_config) {
    s->leveler_state =
        VEK_CPDP_PVT_volume_and_ieq_init(s->rate->leveler, 0, s->rate->partition_count, s->leveler_memory);
    lev.channel_config = cfg;
    lev.qz.ieq_curve_changed = 1;
    lev.reset_request = 1;
  }
  if (h.flags.leveler_active) {
    if (h.leveler_mode != lev.mode_last_run) lev.reset_request = 1;
  } else {
    lev.mode_last_run = kLevelerOff;
    lev.reset_request = 1;
  }
}

// Step 13: partition levels and the band modules between them, with the pair
// in mid/side form, then the band gains.
void band_path(vek_cpdp_state* s, BlockHandoff& h, uint32_t input_channels, bool surround_compressor,
               void* scratch) {
  const vek_cpdp_rate_config* rate = s->rate;
  const BlockFlags& f = h.flags;
  clvec_buffer* main = &h.block.main;
  clvec_buffer* upper = h.block.upper;
  const uint32_t ear = format_ear(h.block.format);

  uint32_t rendered;
  if (f.speaker_rendering)
    rendered = f.two_channel_speaker_rendering ? 2u : (format_ear(h.process_format) == 5 ? 8u : 10u);
  else if (f.headphone_rendering)
    rendered = 2;
  else
    rendered = std::min(main->channels, format_total(h.process_format));
  h.theta = rendered < input_channels ? kThetaRendered : kThetaPlain;

  set_level_channels(h, std::min(ear, kLevelerChannelsMax));
  if (ear == 2) {
    mid_side(main);
    if (upper != nullptr) VEK_CPDP_PVT_shuffle_process_inplace(upper);
  }
  uint32_t map[kMaxChannels];
  level_channel_map(ear, h.block.silent_mask, map);
  vek_cpdp_partition_levels* levels = &h.level_records[0];
  vek_cpdp_partition_levels* gains = &h.level_records[1];
  const float pregain = s->sysgains.pregain[VEK_EFF];
  VEK_CPDP_PVT_q2le_process(main, 0, rate->partition_ends, map, levels, gains,
                            std::max(pregain + h.e, -1.0f) + kLevelOffset, rate->level_reference);
  if (ear == 1) {
    // A mono layout is levelled as a pair whose second channel is silent.
    set_level_channels(h, 2);
    for (uint32_t p = 0; p < kPartitions; ++p) {
      levels->rows[1][p] = -1.0f;
      gains->rows[1][p] = 0.0f;
    }
  }

  const float* w = s->steering.w;
  if (surround_compressor) {
    float boost = s->surround_boost_eff;
    if (s->mi.surround_compressor[VEK_EFF] == 1) boost = boost - w[4] * boost;
    VEK_CPDP_PVT_surround_compressor_process(s->surround_compressor, 1, levels, gains, h.visualizer_gains,
                                             s->leveler_gain, boost);
  }
  if (s->rs_enable_eff != 0) VEK_CPDP_PVT_rs_process(s->rs, levels, gains);
  if (s->de_enable_eff != 0) {
    const bool steered = s->mi.dialogue_enhancer[VEK_EFF] == 1;
    const float speech = w[2], second = w[3];
    VEK_CPDP_PVT_de_process(s->dialogue_enhancer, static_cast<int32_t>(s->de_amount_eff), steered ? &speech : nullptr,
                            steered ? &second : nullptr, levels, gains, h.dialogue_output, h.visualizer_gains,
                            s->de_ducking_eff, s->leveler_gain);
  }
  if (!stereo_in_stereo_out(*s, input_channels)) s->steering.w[6] = -1.0f;
  if (h.leveler_mode == kLevelerNormal) {
    const vek_cpdp_sysgains_params& g = s->sysgains;
    vek_cpdp_volume_and_ieq_process(&g, &s->leveler, s->leveler_state, rate->leveler, s->ieq_preset_record,
                                    s->steering.w, reinterpret_cast<const uint32_t*>(&s->mi), &s->leveler_gain,
                                    levels, h.visualizer_gains, &h.t, &h.e, scratch, h.leveler_steering, &h.s,
                                    rate->leveler_constant_a, rate->leveler_constant_b,
                                    g.pregain[VEK_EFF] + g.postgain[VEK_EFF], s->leveler_target_term);
    s->leveler.mode_last_run = kLevelerNormal;
  }
  if (ear == 1) set_level_channels(h, 1);
  h.o = std::min(h.t, 0.0f) + kBandOffset;

  if (upper != nullptr) {
    float hf[kLevelerChannelsMax];
    VEK_CPDP_PVT_vek_cpdp_get_lin_hf_gains(levels, gains, hf, h.theta, h.o);
    for (uint32_t c = 0; c < upper->channels && c < kMaxChannels; ++c)
      if (map[c] < levels->channels) scale_channel(upper, c, hf[map[c]]);
  }
  VEK_CPDP_PVT_legq_process(levels, gains, map, rate->partition_ends, main, h.o, h.theta);
  if (ear == 2) {
    if (upper != nullptr) VEK_CPDP_PVT_shuffle_process_inplace(upper);
    mid_side(main);
  }
}

}  // namespace

BlockFlags block_flags(const vek_cpdp_state& s, uint32_t n) {
  const uint32_t mode = s.output_mode_eff;
  const vek_cpdp_mi_params& mi = s.mi;
  const bool custom_pair = s.custom_flag_eff != 0 && s.custom_count_eff == 2;
  const bool adaptive_or_binaural = mi.adaptive_virtualizer[VEK_EFF] == 1 || mi.binaural[VEK_EFF] == 1;
  BlockFlags f{};
  // Input that has or can be given a spatial layout.
  f.spatial_input = n > 5 || (n >= 2 && s.surround_decoder_enable_eff != 0) || (n == 2 && s.ltrt3d_enable_eff != 0);
  f.headphone_rendering = f.spatial_input && (mode == 8 || mode == 9);
  f.speaker_rendering = f.spatial_input && (mode == 10 || mode == 11 || mode == 14 || mode == 15);
  f.object_headphone_rendering = f.headphone_rendering && s.virtualizer.hp_mode[VEK_EFF] == 2 &&
                                 s.tuning.room != nullptr && s.tuning.pca != nullptr;
  f.two_channel_speaker_rendering =
      f.spatial_input && (mode == 10 || mode == 11) && s.virtualizer.sv_mode[VEK_EFF] == 2;
  f.steering_present =
      s.info.mi_binaural_enable != 0 || s.info.mi_process_disable == 0 || s.external_weights_absent == 0;
  f.any_steering = mi.ieq[VEK_EFF] == 1 || mi.leveler[VEK_EFF] == 1 || mi.dialogue_enhancer[VEK_EFF] == 1 ||
                   mi.surround_compressor[VEK_EFF] == 1 || mi.adaptive_virtualizer[VEK_EFF] == 1;
  f.headphone_steered_mix = f.steering_present && n == 2 && f.headphone_rendering && adaptive_or_binaural;
  f.binaural_only =
      f.steering_present && f.headphone_rendering && n == 2 && mi.binaural[VEK_EFF] == 1 && !f.any_steering;
  f.speaker_custom_pair = f.steering_present && adaptive_or_binaural && n == 2 && f.speaker_rendering && custom_pair;
  f.leveler_steered_mix = n == 2 && mi.leveler[VEK_EFF] == 1 &&
                          ((f.headphone_rendering && !f.object_headphone_rendering) ||
                           (f.speaker_rendering && custom_pair));
  f.speaker_pair_mix = f.two_channel_speaker_rendering && f.speaker_custom_pair;
  const vek_cpdp_qz_params& qz = s.leveler.qz;
  f.leveler_active =
      qz.leveler_enable[VEK_EFF] != 0 || qz.volume_modeler_enable[VEK_EFF] != 0 || qz.ieq_enable[VEK_EFF] != 0;
  return f;
}

int64_t q31_result(float w) {
  if (!(w < 1.0f)) return 0x7fffffff;
  return static_cast<int64_t>(std::nearbyint(std::max(w * 2147483648.0f, -2147483648.0f)));
}

uint32_t bass_source_mask(uint32_t total) {
  switch (total) {
    case 2: return 0x1;  // one ear-level channel and the LFE
    case 3: return 0x3;  // two ear-level channels and the LFE
    case 6: return 0x37;
    case 8: return 0xF7;
    case 10: return 0x3F7;
    case 12: return 0xFF7;
    default: return ((1u << std::min(total, 31u)) - 1u) & ~kLfeBit;
  }
}

void level_channel_map(uint32_t ear, uint32_t mask, uint32_t map[kMaxChannels]) {
  static const uint32_t kPair[4] = {0, 1, 3, 0};
  static const uint32_t kSurround[kMaxChannels] = {1, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2};
  for (uint32_t c = 0; c < kMaxChannels; ++c) {
    if ((mask & silent_bit(c)) != 0)
      map[c] = 3;
    else if (ear < 3)
      map[c] = c < 4 ? kPair[c] : 3;  // channels beyond the pair and the LFE are left out
    else
      map[c] = kSurround[c];
  }
}

uint64_t block_pieces_bytes(bool input_copy) {
  Carver counter(nullptr);
  BlockHandoff h{};
  if (input_copy) carve_input_copy(counter, h);
  carve_levels(counter, h, 0, 0);
  return counter.used();
}

}  // namespace vek::core

using namespace vek::core;

extern "C" void cqmf_process_channels(vek_cpdp_process_output* result, vek_cpdp_state* s,
                                      vek_cpdp_planar_buffer* planar, clvec_buffer* main, clvec_buffer* upper,
                                      uint32_t input_format, const vek_cpdp_pcm_buffer* output, uint32_t legacy,
                                      void* scratch) {
  const vek_cpdp_rate_config* rate = s->rate;
  const uint32_t n_in = main->channels;
  BlockHandoff h{};
  h.state = s;
  h.result = result;
  h.planar = planar;
  h.output = output;
  h.legacy = legacy;

  // 1. Flags and gains; the block record starts as the input.
  h.flags = block_flags(*s, n_in);
  const BlockFlags& f = h.flags;
  h.process_format =
      f.two_channel_speaker_rendering ? kStereoFormat : VEK_CPDP_PVT_vek_cpdp_get_process_format(s->output_mode_eff);
  const vek_cpdp_sysgains_params& g = s->sysgains;
  h.b = s->leveler.qz.leveler_enable[VEK_EFF] != 0 ? g.volmax_boost[VEK_EFF] : 0.0f;
  h.c = std::min(h.b + g.calibration_boost[VEK_EFF], kBoostLimit);
  h.t = std::min(std::max(g.system_gain[VEK_EFF] + h.c, -1.0f), kSystemGainLimit);
  h.t0 = h.t;
  h.e = 0.0f;
  h.s = 1.0f;
  h.o = std::min(h.t, 0.0f) + kBandOffset;
  h.leveler_mode = !f.leveler_active                                   ? kLevelerOff
                   : (f.headphone_steered_mix || f.speaker_pair_mix) ? kLevelerSteered
                                                                      : kLevelerNormal;
  h.leveler_steering = stereo_in_stereo_out(*s, n_in) ? s->mi.leveler[VEK_EFF] : 0u;
  h.block = {0, input_format, *main, upper};

  // 2. Leveler-mode transition of the bass processing.
  h.transition_flag = leveler_transition(s, f.leveler_active, &h.leveler_mode);

  // 3. The input pair for the steered mixes, ahead of everything else in the
  // scratch.
  Carver carver(scratch);
  if (f.speaker_pair_mix || f.headphone_steered_mix || f.leveler_steered_mix) carve_input_copy(carver, h);
  void* module_scratch = carver.raw(0);

  // 4. Visualizer arrays: the band modules add to them.
  std::fill(h.visualizer_gains, h.visualizer_gains + kPartitions, 0);
  std::fill(h.visualizer_levels, h.visualizer_levels + kPartitions, 0.0f);

  // 5. LFE band limit.
  if (format_lfe(input_format) != 0) limit_lfe_bands(&h.block.main, upper, rate->lfe_band_gains);

  // 6. Classifier steering and the result weights.
  steer(s, h, n_in, result, module_scratch);

  // 7 to 10. Upmix plan, LFE channel and bass extraction, plan change, upmix.
  const UpmixChoice choice = choose_upmix(*s, h.block.format);
  insert_lfe_and_extract_bass(s, h, choice.mode != nullptr);
  change_plan(s, choice, input_format, upper);
  upmix(s, h, choice, module_scratch);

  // 11. Leveler configuration and the path of the block.
  const uint32_t ear = format_ear(h.block.format);
  const uint32_t cfg = ear > 2 ? 3u : 2u;
  const bool surround_compressor = s->info.processing_variant <= 1 &&
                                   (f.headphone_rendering || f.speaker_rendering) && ear > 2 &&
                                   s->surround_boost_eff != 0.0f && s->surround_compressor != nullptr;
  const bool band = surround_compressor || s->de_enable_eff != 0 || s->rs_enable_eff != 0 ||
                    (f.leveler_active && h.leveler_mode == kLevelerNormal);
  configure_leveler(s, h, cfg);
  carve_levels(carver, h, cfg, rate->partition_count);
  h.scratch = carver.raw(0);

  // 12 and 13. The flat gain, or the band path.
  if (band) {
    band_path(s, h, n_in, surround_compressor, h.scratch);
  } else {
    const float gain = pow2_fast(kLog2PerNormLog * h.o);
    scale_channels(&h.block.main, gain);
    if (upper != nullptr) scale_channels(upper, gain);
  }

  // 14. System-gain split: the negative part of the total joins the extra
  // gain, the rest goes on.
  const float negative = std::min(h.t, 0.0f);
  h.e = negative + h.e;
  h.p = h.t - negative;

  cqmf_finish_block(&h);
}
