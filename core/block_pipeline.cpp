// The block pipeline. The band-domain modules do not run yet: the bands pass
// through unchanged to the active end chain, which synthesizes them without a
// final band gain and limits them to the effective peak, and the block is
// written as float PCM.
#include "block_pipeline.h"

#include <algorithm>
#include <cstring>

namespace {

// The end chain of this core: its own in processing variants 1 and 2, the
// post-virtualizer chain's in variant 0.
vek_cpdp_end_chain_state* active_end_chain(vek_cpdp_state* s) {
  return s->virt_chain != nullptr ? s->virt_chain->end_chain : s->end_chain;
}

// The synthesized block into the caller's output: 32-bit float outputs (types
// 3 and 7) get the samples as they are, sample j of channel i at element
// j x stride of channel pointer i; other types are left untouched.
void write_float_output(const vek_cpdp_planar_buffer* planar, const vek_cpdp_pcm_buffer* output) {
  if (output->sample_type != VEK_CPDP_SAMPLE_F32 && output->sample_type != VEK_CPDP_SAMPLE_F32_ALT) return;
  const uint32_t channels = std::min({planar->channels, output->channels, vek::core::kMaxChannels});
  for (uint32_t i = 0; i < channels; ++i) {
    auto* to = static_cast<unsigned char*>(output->channel[i]);
    const float* from = planar->channel[i];
    for (uint32_t j = 0; j < planar->samples; ++j)
      std::memcpy(to + j * output->stride * sizeof(float), from + j, sizeof(float));
  }
}

}  // namespace

extern "C" void cqmf_process_channels(vek_cpdp_process_output* result, vek_cpdp_state* state,
                                      vek_cpdp_planar_buffer* planar, clvec_buffer* main, clvec_buffer* upper,
                                      uint32_t input_format, const vek_cpdp_pcm_buffer* output, uint32_t legacy,
                                      void* scratch) {
  (void)result;
  vek_cpdp_end_chain_state* chain = active_end_chain(state);
  vek_cpdp_end_chain_input block{};
  block.silent_mask = 0;
  block.format = input_format;
  block.main = *main;
  block.upper = upper;
  // Without the layout conversion to the output mode the input channels reach
  // the end chain as they are, as many as it was built for.
  block.main.channels = std::min(block.main.channels, chain->channels);
  VEK_CPDP_PVT_vek_cpdp_end_chain_process(chain, state->rate, &block, planar, legacy, 0, 0,
                                          &state->hearing.effective, scratch, 0.0f, state->peak_eff);
  write_float_output(planar, output);
}
