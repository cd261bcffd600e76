// The band-domain block pipeline: the entry that the per-call driver calls
// once per block of four slots, the flags and gain values of a block, and the
// record with which the band path hands the block on to the rendering and the
// output stage.
#pragma once

#include <bit>
#include <cstdint>

#include "core_state.h"

namespace vek::core {

constexpr uint32_t kPartitions = 20;
constexpr uint32_t kSlots = 4;            // time slots of a block
constexpr uint32_t kSlotVector = 80;      // complex values allocated per main-buffer slot
constexpr uint32_t kLfeChannel = 3;
constexpr uint32_t kLfeBit = 1u << kLfeChannel;
constexpr float kSystemGainLimit = 0.33846155f;                    // 44/130
constexpr float kLfeGain = std::bit_cast<float>(0x3EA1E89Bu);      // -10 dB

// Conditions of one block, from the effective settings and the input channel
// count (what each flag means is in the comments of block_flags).
struct BlockFlags {
  bool spatial_input;
  bool headphone_rendering;
  bool speaker_rendering;
  bool object_headphone_rendering;
  bool two_channel_speaker_rendering;
  bool steering_present;
  bool any_steering;
  bool headphone_steered_mix;
  bool binaural_only;
  bool speaker_custom_pair;
  bool leveler_steered_mix;
  bool speaker_pair_mix;
  bool leveler_active;
};

BlockFlags block_flags(const vek_cpdp_state& state, uint32_t input_channels);

// Leveler modes of a block and of the leveler-mode-last-run word.
enum LevelerMode : uint32_t { kLevelerOff = 0, kLevelerNormal = 1, kLevelerSteered = 2 };

// A steering weight as a Q31 result word: 0x7fffffff from 1.0 on and for a
// NaN, else the nearest integer to max(w 2^31, -2^31), ties to even.
int64_t q31_result(float w);

// Source channels of the bass extraction for a layout of total channels:
// every channel but the LFE channel 3 below the total.
uint32_t bass_source_mask(uint32_t total);

// The level channel of each of the 12 band channels for a layout with ear
// ear-level channels and the silent mask: with three or more ear-level
// channels the centre alone, the front pair with the LFE, and all others;
// with fewer the first channel with the LFE, and the second. Entry 3 leaves a
// channel out.
void level_channel_map(uint32_t ear, uint32_t mask, uint32_t map[12]);

// Bytes the pipeline carves from the block scratch for itself before it
// hands the rest to the modules, with and without the copy of the input pair.
uint64_t block_pieces_bytes(bool input_copy);

// Everything the rendering and the output stage read from the front half of
// a block: the block record as the band path left it, the block's flags and
// process format word, its leveler mode and transition flag, its gain values,
// the partition records, the visualizer and dialogue-enhancer arrays and the
// copy of the input pair, with the buffers and scratch of the block.
struct BlockHandoff {
  vek_cpdp_state* state;
  vek_cpdp_process_output* result;
  vek_cpdp_end_chain_input block;  // mask, format word, main buffer, upper-band buffer
  BlockFlags flags;
  uint32_t process_format;         // the output mode's format word, 0x22 for two-channel speaker rendering
  uint32_t leveler_mode;           // LevelerMode, after the transition's replacement
  uint32_t transition_flag;        // for the post-virtualizer chain
  uint32_t leveler_steering;       // the leveler's noise handling argument (0 outside stereo-in, stereo-out)
  // Gain values in norm_log: maximiser part b, boost part c, the system-gain
  // total before (t0) and after the leveler (t), the extra gain e, the
  // non-negative part p of t, the scale s, the band offset o and the
  // high-band threshold theta of the band path.
  float b, c, t0, t, e, p, s, o, theta;
  // The partition levels L and, adjacent, the partition gains G; rows of 20
  // values for up to 12 channels each (the post-virtualizer chain measures
  // every output channel into them).
  vek_cpdp_partition_levels* levels;
  int32_t visualizer_gains[kPartitions];   // 1/16 dB, added to by the band modules
  float visualizer_levels[kPartitions];
  float dialogue_output[kPartitions];      // the dialogue enhancer's band output of the block
  const clvec_buffer* input_copy;          // channels 0 and 1 before the modules, for the steered mixes; or null
  vek_cpdp_planar_buffer* planar;          // the block's synthesized PCM, 12 channels
  const vek_cpdp_pcm_buffer* output;       // the caller's output at the block's first frame
  uint32_t legacy;
  void* scratch;                           // the block scratch behind the pipeline's own pieces
  // Storage behind levels and input_copy.
  vek_cpdp_partition_levels level_records[2];
  float* level_rows[2][kMaxChannels];
  clvec_buffer copy;
  zyl_cplx** copy_table[2];
  zyl_cplx* copy_slots[2][4];
};

// Rendering for headphones or speakers: the first part of the back half.
void render_block(BlockHandoff& h);

// The block's synthesized samples into the caller's output in its sample
// type: at most min(planar channels, output channels, 12) channels, sample j
// of channel i at element j x stride of channel pointer i (a pair of 16-bit or
// 64-bit Q31 samples at stride 2 through the first pointer). Float types are
// copied, 16-bit samples rounded and saturated, types 5 and 6 saturated Q31
// in 4-byte and 64-bit elements, type 8 widened; other types are not written.
void write_pcm(const vek_cpdp_planar_buffer& planar, const vek_cpdp_pcm_buffer& output);

}  // namespace vek::core

extern "C" {
// Runs one block: main holds the block's 77 hybrid bands per slot for the
// input channels, upper the filter-bank bands 64 to M - 1 above 48 kHz (else
// NULL; 12 channel entries whose slot pointers lie 77 values into slots of
// M + 13). The block's PCM is synthesized into planar (12 channels of
// samples-per-block floats) and written to output, whose channel pointers
// point at the block's first frame. result receives the block's steering
// weights. legacy selects the legacy synthesis; scratch is the block scratch.
void cqmf_process_channels(vek_cpdp_process_output* result, vek_cpdp_state* state, vek_cpdp_planar_buffer* planar,
                           clvec_buffer* main, clvec_buffer* upper, uint32_t input_format,
                           const vek_cpdp_pcm_buffer* output, uint32_t legacy, void* scratch);

// The back half of a block, after the band path and the system-gain split:
// rendering for headphones or speakers, the conversion to the output mode's
// layout, the output stage and the PCM output.
void cqmf_finish_block(vek::core::BlockHandoff* block);
}
