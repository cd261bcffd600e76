// The hybrid synthesis wrapper: per channel one library hybrid synthesis
// handle in reordered 8+4+4 mode, which turns each hybrid slot of M + 13
// bands back into a filter-bank slot of M bands, in place.
#include <cstring>

#include "carve.h"
#include "vek/vek_cpdp_hybrid.h"

namespace {

using vek::core::Carver;

// Gap the library reports per handle beyond its own sizes, and the record.
constexpr uint64_t kHandleGap = 14;
constexpr uint64_t kRecordBytes = 61;

}  // namespace

extern "C" {

uint64_t VEK_CPDP_PVT_hybrid_filter_synthesis_query_memory(const hybrid_filter_synthesis_config* config) {
  uint32_t first = 0, second = 0, handle = 0;
  ZYL_hybrid_synthesisCL_query_mem(config->mode | 4u, &first, &second, &handle);
  const uint64_t n = config->channels;
  return second + 8 * n + (first + handle + kHandleGap) * n + kRecordBytes;
}

hybrid_filter_synthesis_state* VEK_CPDP_PVT_hybrid_filter_synthesis_init(const hybrid_filter_synthesis_config* config,
                                                                         void* memory) {
  uint32_t first = 0, second = 0, handle = 0;
  const uint32_t cfg = config->mode | 4u;
  ZYL_hybrid_synthesisCL_query_mem(cfg, &first, &second, &handle);
  Carver carver(memory);
  auto* s = carver.take<hybrid_filter_synthesis_state>(1, 8);
  s->channels = config->channels;
  s->mode = config->mode;
  s->bands = config->bands;
  s->setup = hybrid_filter_setup{};
  VEK_CPDP_PVT_hybrid_filter_get_setup(&s->setup, config->mode, config->bands);
  s->handles = carver.take<zyl_hybrid_synthesis_handle*>(config->channels, 8);
  for (uint32_t c = 0; c < config->channels; ++c) {
    void* state_memory = carver.raw(first);
    void* second_memory = carver.raw(second);
    s->handles[c] = ZYL_hybrid_synthesisCL_open(cfg, state_memory, second_memory, carver.raw(handle));
  }
  return s;
}

void VEK_CPDP_PVT_hybrid_filter_synthesis_process(hybrid_filter_synthesis_state* s, clvec_buffer* buffer,
                                                  uint32_t slots) {
  const uint32_t values = s->setup.hybrid_values;
  const uint32_t split = s->setup.split_bands;
  const uint32_t bands = s->setup.hybrid_bands;
  const uint32_t shift = values - split;
  if (buffer->channels != 0 && slots != 0) {
    for (uint32_t c = 0; c < buffer->channels; ++c) {
      for (uint32_t t = 0; t < slots; ++t) {
        zyl_cplx* v = buffer->channel_table[c][t];
        zyl_cplx rebuilt[3];
        ZYL_CLhybrid_synthesisCL(s->handles[c], rebuilt, v);
        for (uint32_t b = 0; b < split; ++b) v[b] = rebuilt[b];
        // The bands past the split move down over the hybrid values, in one block move.
        if (bands > values) std::memmove(v + split, v + values, (bands - values) * sizeof(zyl_cplx));
      }
    }
  }
  buffer->bands = bands - shift;
}

void VEK_CPDP_PVT_hybrid_filter_synthesis_close(hybrid_filter_synthesis_state* s) {
  for (uint32_t c = 0; c < s->channels; ++c) ZYL_hybrid_synthesisCL_close(s->handles[c]);
}

void VEK_CPDP_PVT_hybrid_filter_get_setup(hybrid_filter_setup* setup, uint32_t mode, uint32_t bands) {
  if (mode != 1) return;
  *setup = hybrid_filter_setup{16, bands + 13, 3, 6};
}

}  // extern "C"
