// The persistent and scratch memory of the core: one layout routine serves the
// queries and init, so a query always covers what init carves.
#pragma once

#include <cstdint>

#include "carve.h"
#include "core_state.h"
#include "tuning_limits.h"

namespace vek::core {

// The init record as the core uses it.
struct Config {
  const vek_cpdp_rate_config* rate;
  uint32_t flavour;
  uint32_t channels;  // max_output_channels clamped to 2..12
  uint32_t variant;   // 0, 1 or 2
  uint32_t bass;      // 0, 1 or 2 (any other value: none)
  bool classifier;
  uint32_t binaural;
  uint32_t bands() const { return rate->samples_per_block / 4; }
  bool legacy() const { return bands() == 64 && flavour == 0; }
};

// Normalises the init record; false for an unsupported (rate, flavour) pair.
bool make_config(const vek_cpdp_init_info& info, Config* out);

// Region pointers of one layout (all null while counting).
struct Regions {
  vek_cpdp_state* state;
  void* bank;
  void* split;
  void* ring;
  ngcs_handle* upmixer;
  ngcs_upmixer_state** upmixer_table;
  void* upmixer_states[3];
  void* ltrt3d;
  void* classifier;
  void* surround_compressor;
  void* dialogue_enhancer;
  void* ieq_preset;
  void* leveler;
  void* rs;
  void* height;
  void* tuning;
  void* renderer;
  SpeakerVirtualizer* speaker_virtualizer;
  void* crosstalk;
  void* sv_pair[5];
  void* sv_sets[2][kSpeakerAngles];
  void* sv_working[kSpeakerAngles];
  void* sv_group_sets[5][14];  // per group: 13 grid-point sets, the interpolated set
  void* data_bass;
  void* virtual_bass;
  zyl_cplx* upper_delay[17][kMaxChannels];
  uint32_t upper_delay_length;
  void* chain;
  void* mixer[2];
  float* band_gains[kMaxChannels];
  void* audio_optimizer;
  void* complex_eq;
  void* visualizer;
};

// Carves every persistent region of the configuration, in order.
void carve_persistent(Carver& carver, const Config& config, Regions* regions);

// Sizes of the pieces, alignment slack included.
constexpr uint64_t kUpmixerStateBytes = VEK_NGCS_UPMIXER_STATE_BYTES;
// Analysis-bank memory, split memory and delay ring of the input side.
struct AnalysisBytes {
  uint64_t bank, split, ring;
};
AnalysisBytes analysis_bytes(const vek_cpdp_rate_config* rate, uint32_t flavour);
uint64_t renderer_reserve();
uint64_t mixer_reserve_custom(uint32_t channels);
uint64_t mixer_reserve_upmix(uint32_t channels);
uint64_t scratch_bytes(const Config& config);

}  // namespace vek::core
