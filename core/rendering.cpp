// Rendering of a block for headphones or speakers, between the band path and
// the output stage: the renderer switches, the headphone branch (object
// renderer or height virtualizer) and the speaker branch (two-channel object
// rendering with the crosstalk stage, or the speaker virtualizer's channel
// groups), each with its steered mix and layout preparation.
//
// Runs on the audio thread without the core mutex. It reads effective
// settings only; the rendering configurations' changed words are shared with
// the setters and go through config_changes.h.
#include <algorithm>
#include <bit>
#include <cstring>

#include "band_vectors.h"
#include "block_pipeline.h"
#include "carve.h"
#include "config_changes.h"
#include "fast_math.h"
#include "layout_converters.h"
#include "params.h"
#include "vek/downmix.h"

namespace vek::core {

namespace {

constexpr uint32_t kObjects = 12;

const float kHeightPairGain = std::bit_cast<float>(0x3F5765ACu);   // 0.84139514
const float kSpeakerPairGain = std::bit_cast<float>(0x3F400733u);  // 0.75010985
const float kUpperCentreMix = 0.25f;
const float kUpperSurroundMix = std::bit_cast<float>(0x3EB4FDF4u);  // 0.3535
// Upper bands of a rendered pair, by branch and rate family.
const float kUpperObjectHighRate = std::bit_cast<float>(0x3B02C3CAu);  // -54 dB
const float kUpperHeadphone = std::bit_cast<float>(0x3D945A1Du);       // -22.8 dB
const float kUpperSpeakerHighRate = std::bit_cast<float>(0x3E00EBEEu);  // -18 dB
const float kUpperSpeaker = std::bit_cast<float>(0x3E4C5048u);          // -14 dB
// Pre-scale of a steered headphone mix, as log2 of the gain.
constexpr float kObjectPreScale = -0.41524559f;
constexpr float kHeightPreScale = -0.16609824f;

// Renderer words of the state.
enum : uint32_t { kNoRenderer = 0, kHeightRenderer = 1, kObjectRenderer = 2 };
enum : uint32_t { kNoSpeakerRendering = 0, kSpeakerVirtualizer = 1, kTwoChannelSpeaker = 2 };

bool high_rate(const vek_cpdp_state& s) { return s.info.sample_rate == 96000 || s.info.sample_rate == 192000; }

void fold(clvec_buffer* b, uint32_t channels, uint32_t in_heights, uint32_t out_heights, void* scratch) {
  VEK_CPDP_PVT_simple_downmixer_process(b, channels, 1, in_heights, out_heights, scratch, 0.0f, 0.0f, 0.0f, 0.0f);
}

// The same fold on the main and, when there is one, the upper-band buffer.
void fold_both(vek_cpdp_end_chain_input& rec, uint32_t channels, uint32_t in_heights, uint32_t out_heights,
               void* scratch) {
  fold(&rec.main, channels, in_heights, out_heights, scratch);
  if (rec.upper != nullptr) fold(rec.upper, channels, in_heights, out_heights, scratch);
}

// A layout wider than 5.1 folded to 5.1 without heights; narrower ones stay.
void fold_to_5_1(vek_cpdp_end_chain_input& rec, void* scratch) {
  if (format_total(rec.format) < 7) return;
  fold_both(rec, 6, format_heights(rec.format), 0, scratch);
  rec.silent_mask = 0;
  rec.format = kFormat51;
}

void add_silent_both(vek_cpdp_end_chain_input& rec, uint32_t channels) {
  rec.silent_mask = VEK_CPDP_PVT_clvec_buffer_add_silent_channels(&rec.main, channels, rec.silent_mask);
  if (rec.upper != nullptr) VEK_CPDP_PVT_clvec_buffer_add_silent_channels(rec.upper, channels, 0);
}

// The rendered pair's upper bands: everything folded to two channels, then
// attenuated.
void fold_upper_to_pair(vek_cpdp_end_chain_input& rec, float gain, void* scratch) {
  if (rec.upper == nullptr) return;
  VEK_CPDP_PVT_simple_downmixer_process(rec.upper, 2, 1, format_heights(rec.format), 0, scratch, kUpperCentreMix,
                                        kUpperSurroundMix, 0.0f, 0.0f);
  for (uint32_t c = 0; c < rec.upper->channels; ++c) scale_channel(rec.upper, c, gain);
}

// A rendering configuration (eight words, effective) into the renderer as
// its five Q15 source distances; the renderer starts afresh with them.
void push_rendering_config(kestrin_state* renderer, const uint32_t (&config)[8][2]) {
  auto word = [&](int k) { return static_cast<int32_t>(config[k][VEK_EFF]); };
  const int32_t distances[5] = {128 * word(0), 8192, word(3) >> 2, word(1) >> 2, word(2) >> 2};
  VEK_CPDP_PVT_kestrin_source_dist_set(renderer, distances);
}

// Pushes the configuration when a committed raise is due or the pipeline
// raised it itself on entering the renderer.
void push_when_changed(kestrin_state* renderer, const uint32_t (&config)[8][2], uint32_t& word, uint32_t& committed,
                       bool entered) {
  if (committed == 0 && !entered) return;
  push_rendering_config(renderer, config);
  consume_config_change(word, committed);
}

// Speaker index of band channel i for the headphone objects, in the layout
// with ear ear-level and heights height channels.
uint32_t headphone_speaker(uint32_t i, uint32_t channels, uint32_t ear, uint32_t heights) {
  const bool m5 = ear == 5, h4 = heights == 4;
  switch (i) {
    case 0: return channels == 1 ? 3 : 1;
    case 1: return 2;
    case 2: return 3;
    case 3: return 4;
    case 4: return m5 ? 7 : 5;
    case 5: return m5 ? 8 : 6;
    case 6: return m5 ? (h4 ? 9 : 11) : 7;
    case 7: return m5 ? (h4 ? 10 : 12) : 8;
    case 8: return m5 ? 13 : (h4 ? 9 : 11);
    case 9: return m5 ? 14 : (h4 ? 10 : 12);
    case 10: return 13;
    default: return 14;
  }
}

// Render selector of object i: word 5 for the front pair, 6 for the centre,
// none for the LFE, 7 for the others.
uint32_t selector_of(uint32_t i, const uint32_t (&config)[8][2]) {
  if (i < 2) return config[5][VEK_EFF];
  if (i == 2) return config[6][VEK_EFF];
  if (i == 3) return 0;
  return config[7][VEK_EFF];
}

struct Place {
  uint32_t index;
  int32_t x, y, z;
};

// Position of band channel i for the two-channel speaker objects.
Place speaker_place(uint32_t i, uint32_t channels, uint32_t ear, uint32_t heights) {
  const bool m5 = ear == 5, h4 = heights == 4;
  constexpr int32_t kR = 32767, kMid = 16384;
  switch (i) {
    case 0: return channels == 1 ? Place{3, kMid, 0, 0} : m5 ? Place{1, 0, 0, 0} : Place{17, 6923, 0, 0};
    case 1: return m5 ? Place{2, kR, 0, 0} : Place{18, 25844, 0, 0};
    case 2: return {3, kMid, 0, 0};
    case 3: return {4, 0, 0, 0};
    case 4: return m5 ? Place{5, 0, kMid, 0} : Place{19, 0, 6923, 0};
    case 5: return m5 ? Place{6, kR, kMid, 0} : Place{20, kR, 6923, 0};
    case 6: return m5 && h4 ? Place{9, 0, 0, kR} : m5 ? Place{11, 0, kMid, kR} : Place{7, 0, kMid, 0};
    case 7: return m5 && h4 ? Place{10, kR, 0, kR} : m5 ? Place{12, kR, kMid, kR} : Place{8, kR, kMid, 0};
    case 8: return m5 ? Place{13, 0, kMid, kR} : h4 ? Place{9, 0, 0, kR} : Place{11, 0, kMid, kR};
    case 9: return m5 ? Place{14, kR, kMid, kR} : h4 ? Place{10, kR, 0, kR} : Place{12, kR, kMid, kR};
    case 10: return {13, 0, kMid, kR};
    default: return {14, kR, kMid, kR};
  }
}

// Channels 0 and 1 blended with the input pair, slot by slot.
void steered_mix(clvec_buffer* main, const clvec_buffer* input, float ga, float gb) {
  for (uint32_t c = 0; c < 2; ++c)
    for (uint32_t s = 0; s < main->slots && s < input->slots; ++s)
      mi_virt_steered_mix_inplace(reinterpret_cast<float*>(main->channel_table[c][s]),
                                  reinterpret_cast<const float*>(input->channel_table[c][s]), ga, gb);
}

// The start band of the virtualizers: not below the bass extraction's cutoff
// while bass extraction runs.
uint32_t start_band(const vek_cpdp_state& s, uint32_t own) {
  return s.bass_extraction.enable != 0 ? std::max(s.bass_extraction.cutoff_band, own) : own;
}

// Step 1: leaving a renderer starts it clean for its next use; entering the
// object renderer pushes its configuration before the first rendered block.
void switch_renderers(vek_cpdp_state* s, const BlockFlags& f, bool* hp_entered, bool* sv_entered) {
  if (s->renderer == nullptr) return;  // no virtualization in this variant
  if (s->last_headphone_renderer == kHeightRenderer && !(f.headphone_rendering && !f.object_headphone_rendering))
    s->height = VEK_CPDP_PVT_hp_height_init(s->height_memory);
  if (s->last_headphone_renderer == kObjectRenderer && !f.object_headphone_rendering)
    s->renderer = VEK_CPDP_PVT_kestrin_init(kObjects, s->renderer_memory);
  SpeakerVirtualizer* v = s->speaker_virtualizer;
  if (s->sv_mode_applied == kSpeakerVirtualizer && !(f.speaker_rendering && !f.two_channel_speaker_rendering))
    for (sv_state* pair : v->pair) VEK_CPDP_PVT_sv_clear_center_state(pair, kPartitions);
  if (s->sv_mode_applied == kTwoChannelSpeaker && !f.two_channel_speaker_rendering) {
    s->renderer = VEK_CPDP_PVT_kestrin_init(kObjects, s->renderer_memory);
    VEK_CPDP_PVT_asv_reset(v->crosstalk, kPartitions);
  }
  *hp_entered = f.object_headphone_rendering && s->last_headphone_renderer != kObjectRenderer;
  *sv_entered = f.two_channel_speaker_rendering && s->sv_mode_applied != kTwoChannelSpeaker;
}

// Step 2.
void render_headphones(vek_cpdp_state* s, BlockHandoff& h, bool entered) {
  const BlockFlags& f = h.flags;
  vek_cpdp_end_chain_input& rec = h.block;
  clvec_buffer* main = &rec.main;
  void* scratch = h.scratch;
  const vek_cpdp_virtualizer_params& v = s->virtualizer;
  // Both renderers read the centre and the LFE: a narrower block is given the
  // 5.1 layout with its missing channels silent.
  VEK_CPDP_PVT_vek_cpdp_pad_to_5_1(&rec);
  const uint32_t heights = format_heights(rec.format);
  if (s->output_mode_eff == 8 && heights > 0) {
    fold(main, main->channels - heights, heights, 0, scratch);
    rec.format = make_format(format_ear(rec.format), format_lfe(rec.format), 0);
  }
  bool object = f.object_headphone_rendering;
  if (object) {
    kestrin_bed_position objects[kObjects] = {};
    push_when_changed(s->renderer, v.hp_config, s->virtualizer.hp_config_changed, s->hp_config_committed, entered);
    const uint32_t n = std::min(main->channels, kObjects);
    const uint32_t ear = format_ear(rec.format), h_now = format_heights(rec.format);
    for (uint32_t i = 0; i < n; ++i) {
      VEK_CPDP_PVT_kestrin_get_bed(headphone_speaker(i, main->channels, ear, h_now), &objects[i]);
      objects[i].group = selector_of(i, v.hp_config);
      objects[i].head_tracked = 1;
    }
    scale_channel(main, kLfeChannel, kLfeGain);
    VEK_CPDP_PVT_kestrin_process(s->renderer, &s->tuning, main, n, objects, s->orientation_matrix, scratch);
    s->last_headphone_renderer = kObjectRenderer;
  } else {
    uint32_t record = 3;
    if (rec.format == kFormat51 || rec.format == kFormat512) record = 0;
    if (rec.format == kFormat71 || rec.format == kFormat712) record = 1;
    if (rec.format == kFormat514) record = 2;
    scale_channel(main, kLfeChannel, kLfeGain);
    VEK_CPDP_PVT_hp_height_process(s->height, s->rate->height[record], main, scratch,
                                   static_cast<int32_t>(v.source_distance[VEK_EFF]));
    scale_channel(main, 0, kHeightPairGain);
    scale_channel(main, 1, kHeightPairGain);
    s->last_headphone_renderer = kHeightRenderer;
  }

  if ((f.headphone_steered_mix || f.leveler_steered_mix) && h.input_copy != nullptr) {
    const float g = pow2_fast(kLog2PerNormLog * h.o);
    const float w5 = s->steering.w[5];
    float ga = h.s;
    if (f.headphone_steered_mix) ga = f.leveler_steered_mix ? std::min(w5, h.s) : w5;
    if (f.headphone_steered_mix) {
      const float pre = pow2_fast(object ? kObjectPreScale : kHeightPreScale);
      scale_channel(main, 0, pre);
      scale_channel(main, 1, pre);
    }
    steered_mix(main, h.input_copy, ga, g * (1.0f - ga));
  }
  fold_upper_to_pair(rec, object && high_rate(*s) ? kUpperObjectHighRate : kUpperHeadphone, scratch);
  rec.format = kStereoFormat;
}

// Step 3.1: the speaker pair through the object renderer and the crosstalk
// stage.
void render_speaker_pair(vek_cpdp_state* s, BlockHandoff& h, bool entered) {
  const BlockFlags& f = h.flags;
  vek_cpdp_end_chain_input& rec = h.block;
  clvec_buffer* main = &rec.main;
  const vek_cpdp_virtualizer_params& v = s->virtualizer;
  const vek_cpdp_rate_config* rate = s->rate;

  // The one-channel side buffer of the crosstalk stage, then the modules'
  // scratch behind it.
  Carver carver(h.scratch);
  zyl_cplx* side_vectors = carver.take<zyl_cplx>(kSlots * kSlotVector, 32);
  void* scratch = carver.raw(0);
  zyl_cplx* side_slots[kSlots];
  for (uint32_t slot = 0; slot < kSlots; ++slot) side_slots[slot] = side_vectors + slot * kSlotVector;
  zyl_cplx** side_table[1] = {side_slots};
  clvec_buffer side = {1, std::min(main->slots, kSlots), std::min(main->bands, kSlotVector), side_table, 1, kSlots,
                       kSlotVector};

  if (s->output_mode_eff == 11) {
    VEK_CPDP_PVT_vek_cpdp_make_5_1_2(&rec, scratch);
  } else {
    fold_to_5_1(rec, scratch);
  }

  const kestrin_tuning_refs triple = {VEK_CPDP_PVT_vek_cpdp_get_default_room_tuning_coef(s->info.sample_rate),
                                      VEK_CPDP_PVT_vek_cpdp_get_default_pca_tuning_coef(s->info.sample_rate),
                                      nullptr};
  SpeakerVirtualizer* sv = s->speaker_virtualizer;
  VEK_CPDP_PVT_asv_update(sv->crosstalk, static_cast<uint32_t>(rate->band_rate), v.front_angle[VEK_EFF]);
  VEK_CPDP_PVT_asv_direction_eq(sv->crosstalk, main, &side);
  push_when_changed(s->renderer, v.sv_config, s->virtualizer.sv_config_changed, s->sv_config_committed, entered);

  kestrin_bed_position objects[kObjects] = {};
  const uint32_t n = std::min(main->channels, kObjects);
  const uint32_t ear = format_ear(rec.format), heights = format_heights(rec.format);
  for (uint32_t i = 0; i < n; ++i) {
    const Place p = speaker_place(i, main->channels, ear, heights);
    objects[i] = {i == kLfeChannel ? 1u : 0u, 1, p.index, 0, 0, 0, p.x, p.y, p.z, 4096, selector_of(i, v.sv_config), 0};
  }
  scale_channel(main, kLfeChannel, kLfeGain);
  VEK_CPDP_PVT_kestrin_process(s->renderer, &triple, main, n, objects, s->orientation_matrix, scratch);
  VEK_CPDP_PVT_asv_process(sv->crosstalk, main, &side, start_band(*s, v.start_bin[VEK_EFF]), rate->partition_ends);

  if (f.speaker_pair_mix && main->slots != 0 && h.input_copy != nullptr) {
    const float g = pow2_fast(kLog2PerNormLogRounded * h.o);
    const float w5 = s->steering.w[5];
    scale_channel(main, 0, kSpeakerPairGain);
    scale_channel(main, 1, kSpeakerPairGain);
    steered_mix(main, h.input_copy, w5, g * (1.0f - w5));
  }
  fold_upper_to_pair(rec, high_rate(*s) ? kUpperSpeakerHighRate : kUpperSpeaker, scratch);
  s->sv_mode_applied = kTwoChannelSpeaker;
  rec.format = kStereoFormat;
}

// Step 3.2.1: the layout the speaker virtualizer works in, by output mode.
void speaker_layout(vek_cpdp_state* s, vek_cpdp_end_chain_input& rec, void* scratch) {
  const uint32_t mode = s->output_mode_eff;
  clvec_buffer* upper = rec.upper;
  if (mode == 10) {
    fold_to_5_1(rec, scratch);
  } else if (mode == 11) {
    VEK_CPDP_PVT_vek_cpdp_make_5_1_2(&rec, scratch);
  } else if (mode == 14) {
    if (rec.format == kFormat514) {
    } else if (format_total(rec.format) >= 10) {
      fold_both(rec, 10, format_heights(rec.format), 4, scratch);
      rec.silent_mask = 0;
    } else if (rec.format == kFormat512) {
      if (upper != nullptr) vek_cpdp_pvt_x12_to_x14(upper, 10, 0);
      rec.silent_mask = vek_cpdp_pvt_x12_to_x14(&rec.main, 10, rec.silent_mask);
    } else if (format_heights(rec.format) == 0) {
      if (rec.format == kFormat71) fold_to_5_1(rec, scratch);
      add_silent_both(rec, 10);
    }
    rec.format = kFormat514;
  } else if (mode == 15) {
    const uint32_t n = rec.main.channels + 2, heights = format_heights(rec.format);
    if (format_ear(rec.format) == 5 && n <= kMaxChannels) {
      if (upper != nullptr) vek_cpdp_pvt_51x_to_71x(upper, n, heights, 0);
      rec.silent_mask = vek_cpdp_pvt_51x_to_71x(&rec.main, n, heights, rec.silent_mask);
      rec.format = make_format(7, format_lfe(rec.format), heights);
    }
    if (rec.format == kFormat712) {
      if (upper != nullptr) vek_cpdp_pvt_x12_to_x14(upper, 12, 0);
      rec.silent_mask = vek_cpdp_pvt_x12_to_x14(&rec.main, 12, rec.silent_mask);
    } else if (rec.format == kFormat71) {
      add_silent_both(rec, 12);
    }
    rec.format = kFormat714;
  }
  // The groups below read every channel the format names.
  if (rec.main.channels < format_total(rec.format)) add_silent_both(rec, format_total(rec.format));
}

// Step 3.2: the speaker virtualizer on each channel pair of the layout.
void render_speaker_groups(vek_cpdp_state* s, BlockHandoff& h) {
  const BlockFlags& f = h.flags;
  vek_cpdp_end_chain_input& rec = h.block;
  const vek_cpdp_virtualizer_params& v = s->virtualizer;
  const vek_cpdp_rate_config* rate = s->rate;
  speaker_layout(s, rec, h.scratch);

  float amount = s->steering.w[5];
  if (f.leveler_steered_mix) amount = std::min(amount, h.s);
  s->steering.w[5] = amount;
  const float handed_on = f.speaker_custom_pair ? amount : 1.0f;
  const uint32_t start = start_band(*s, v.start_band[VEK_EFF]);

  const clvec_buffer& main = rec.main;
  const uint32_t n = main.channels, ear = format_ear(rec.format), heights = format_heights(rec.format);
  const uint32_t first_height = n >= heights ? n - heights : n;
  struct Group {
    uint32_t a, b, azimuth, angle;
    bool present;
  };
  const Group groups[5] = {
      {0, 1, 30, v.front_angle[VEK_EFF], true},
      {4, 5, ear == 7 ? 60u : 90u, v.surround_angle[VEK_EFF], true},
      {6, 7, 90, v.rear_surround_angle[VEK_EFF], ear == 7},
      {first_height, first_height + 1, heights == 4 ? 30u : 90u, v.height_angle[VEK_EFF], heights >= 2},
      {first_height + 2, first_height + 3, 90, v.rear_height_angle[VEK_EFF], heights == 4},
  };
  SpeakerVirtualizer* sv = s->speaker_virtualizer;
  for (uint32_t g = 0; g < 5; ++g) {
    const Group& k = groups[g];
    if (!k.present || k.angle == 0 || k.a >= n || k.b >= n) continue;
    vek_speaker_virtualizer_process_channel(&sv->group[g], main.channel_table[k.a], main.channel_table[k.b],
                                            main.slots, rate->band_frequencies, rate->partition_ends,
                                            static_cast<uint32_t>(rate->band_rate), static_cast<int32_t>(k.azimuth),
                                            static_cast<int32_t>(k.angle), start, rate->speaker_virtualizer, h.scratch,
                                            handed_on);
  }
  s->sv_mode_applied = kSpeakerVirtualizer;
}

}  // namespace

void render_block(BlockHandoff& h) {
  vek_cpdp_state* s = h.state;
  const BlockFlags& f = h.flags;
  bool hp_entered = false, sv_entered = false;
  switch_renderers(s, f, &hp_entered, &sv_entered);

  if (f.headphone_rendering && s->renderer != nullptr) {
    render_headphones(s, h, hp_entered);
  } else {
    s->last_headphone_renderer = kNoRenderer;
  }

  if (f.speaker_rendering && s->renderer != nullptr) {
    // The layouts below start from 5.1 at least: a narrower block (stereo
    // that no upmixer widened) gets the missing channels silent.
    VEK_CPDP_PVT_vek_cpdp_pad_to_5_1(&h.block);
    if (f.two_channel_speaker_rendering) {
      render_speaker_pair(s, h, sv_entered);
    } else {
      render_speaker_groups(s, h);
    }
  } else {
    s->sv_mode_applied = kNoSpeakerRendering;
  }
}

}  // namespace vek::core
