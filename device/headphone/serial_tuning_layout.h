// Word positions of a serialized headphone tuning's fields, and the speaker
// slot mapping: what the header check, the field check and the decoder share.
#pragma once

#include <cstdint>

#include "vek/kestrin_tuning.h"

namespace vek::device::tuning {

constexpr uint32_t kUsedBands = 77;           // bands a blob carries per tap, spectrum and HRTF
constexpr uint32_t kSpeakerEntryWords = 314;  // kind, index, two HRTFs, four sends
constexpr uint64_t kDistanceGroupsAt = 4;     // in the PCA section's distance block
constexpr uint64_t kDistanceGroupWords = 13;
constexpr uint64_t kCustomInputsAt = 56;

// Word index in the blob of every field the check and the decoder read.
struct Layout {
  uint64_t room_allpass_delays, room_allpass_gains, room_input_mode, room_output_coefs, room_line_delays,
      room_output_tap, room_line_gains, room_feedback, room_line_output_gains, room_tap_delays, room_tap_gains,
      room_tap_mixes;
  uint64_t pca_rate, pca_exponent, pca_weights_left, pca_weights_right, pca_delay_left, pca_delay_right,
      pca_spectra_left, pca_spectra_right, pca_phase_kinds, pca_phase_steps, pca_head_geometry, pca_distance,
      pca_defaults;
  uint64_t speaker_exponent, speaker_entries;
};
Layout layout_of(const kestrin_tuning_header& header);

// Bytes the decoded records take, alignment slack included.
uint64_t decoded_bytes(const kestrin_tuning_header& header);

// Speaker slot (0..96; anything above does not exist) and HRTF index of an
// entry of kind 0 (bed index) or 1..6 (ISF configuration, channel index).
struct SpeakerPlace {
  uint32_t slot, hrtf_index;
};
SpeakerPlace speaker_place(uint32_t kind, uint32_t index);

}  // namespace vek::device::tuning
