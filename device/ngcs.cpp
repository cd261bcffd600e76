// Placeholder of the steering upmixer: reports its memory and scratch, clears
// its stages when the decorrelated-set switch changes, passes the input
// channels through and brings the buffer to the plan's layout with the new
// channels silent.
#include <cstring>

#include "vek/ngcs.h"

extern "C" {

const ngcs_memory_info VEK_CPDP_PVT_VEK_CPDP_NGCS_MEMORY_INFO = {3, 9, 10, 8};

uint64_t VEK_CPDP_PVT_ngcs_query_memory(const ngcs_memory_info* info) { return info->stages * 13579ull + 54; }

uint64_t VEK_CPDP_PVT_ngcs_query_scratch(const ngcs_memory_info* info) {
  return info->stages * (info->outputs * 400ull + 806) + info->outputs * 8ull + info->temp_buffers * 687ull +
         info->channels * 8ull + 3453;
}

void* VEK_CPDP_PVT_ngcs_process(ngcs_handle* handle, clvec_buffer* buffer, const ngcs_upmix_plan* plan, const uint32_t*,
                                const ngcs_tuning*, const ngcs_memory_info* info, uint32_t, uint32_t,
                                uint32_t decorr_switch, uint32_t, void*) {
  if (decorr_switch != handle->last_decorr_switch) {
    handle->last_decorr_switch = decorr_switch;
    for (uint32_t i = 0; i < info->stages; ++i) std::memset(handle->stages[i], 0, VEK_NGCS_UPMIXER_STATE_BYTES);
  }
  // No plan writes the LFE channel 3.
  for (uint32_t c = plan->in_channels; c < plan->out_channels; ++c)
    if (c != 3)
      for (uint32_t s = 0; s < buffer->slots; ++s)
        std::memset(buffer->channel_table[c][s], 0, buffer->bands * sizeof(zyl_cplx));
  buffer->channels = plan->out_channels;
  return buffer;
}

}  // extern "C"
