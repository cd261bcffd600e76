// Placeholder of the Lt/Rt 3D upmixer: reports its sizes, lays out a zeroed
// state, passes the input pair through and adds the other output channels
// silent.
#include <cstddef>
#include <cstring>

#include "align.h"
#include "vek/ltrt3d.h"

struct ltrt3d_cqmf_state {
  uint64_t sample_rate;
};

namespace {
constexpr uint64_t kBytes = 17025;
}

extern "C" {

uint64_t VEK_CPDP_PVT_ltrt3d_cqmf_query_memory(void) { return kBytes; }
uint64_t VEK_CPDP_PVT_ltrt3d_cqmf_query_scratch(void) { return 20466; }

ltrt3d_cqmf_state* VEK_CPDP_PVT_ltrt3d_cqmf_init(uint64_t sample_rate, void* memory) {
  auto* s = vek::device::align_up<ltrt3d_cqmf_state>(memory, 32);
  std::memset(s, 0, kBytes - 31);
  s->sample_rate = sample_rate;
  return s;
}

void VEK_CPDP_PVT_ltrt3d_cqmf_reset(ltrt3d_cqmf_state* s) {
  std::memset(reinterpret_cast<std::byte*>(s) + sizeof *s, 0, kBytes - 31 - sizeof *s);
}

void VEK_CPDP_PVT_ltrt3d_cqmf_process(ltrt3d_cqmf_state*, clvec_buffer* buffer, const ltrt3d_upmix_plan*,
                                      const uint32_t*, uint32_t out_channels, void*) {
  // The outputs beyond the input pair start silent; the LFE channel 3 keeps
  // what the core put there.
  for (uint32_t c = 2; c < out_channels; ++c)
    if (c != 3)
      for (uint32_t s = 0; s < buffer->slots; ++s)
        std::memset(buffer->channel_table[c][s], 0, buffer->bands * sizeof(zyl_cplx));
  buffer->channels = out_channels;
}

}  // extern "C"
