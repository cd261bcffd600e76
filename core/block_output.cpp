// The back half of a block. The renderers, the conversion to the output
// mode's layout and the output stage do not run yet: the band buffers go as
// the band path left them to the active end chain, which synthesizes them
// without a final band gain and limits them to the effective peak, and the
// block is written as float PCM.
#include <algorithm>
#include <cstring>

#include "block_pipeline.h"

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

extern "C" void cqmf_finish_block(vek::core::BlockHandoff* h) {
  vek_cpdp_state* s = h->state;
  vek_cpdp_end_chain_state* chain = active_end_chain(s);
  // Without the layout conversion to the output mode the band path's
  // channels reach the end chain as they are, as many as it was built for.
  h->block.main.channels = std::min(h->block.main.channels, chain->channels);
  VEK_CPDP_PVT_vek_cpdp_end_chain_process(chain, s->rate, &h->block, h->planar, h->legacy, 0, 0,
                                          &s->hearing.effective, h->scratch, 0.0f, s->peak_eff);
  write_float_output(h->planar, h->output);
}
