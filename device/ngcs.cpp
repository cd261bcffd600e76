// Placeholder of the steering upmixer: reports its memory and scratch, clears
// its stages when the decorrelated-set switch changes, passes the bands through.
#include <cstring>

#include "vek/ngcs.h"

extern "C" {

const ngcs_memory_info VEK_CPDP_PVT_VEK_CPDP_NGCS_MEMORY_INFO = {3, 9, 10, 8};

uint64_t VEK_CPDP_PVT_ngcs_query_memory(const ngcs_memory_info* info) { return info->stages * 13579ull + 54; }

uint64_t VEK_CPDP_PVT_ngcs_query_scratch(const ngcs_memory_info* info) {
  return info->stages * (info->outputs * 400ull + 806) + info->outputs * 8ull + info->temp_buffers * 687ull +
         info->channels * 8ull + 3453;
}

void* VEK_CPDP_PVT_ngcs_process(ngcs_handle* handle, clvec_buffer* buffer, const ngcs_upmix_plan*, const uint32_t*,
                                const ngcs_tuning*, const ngcs_memory_info* info, uint32_t, uint32_t,
                                uint32_t decorr_switch, uint32_t, void*) {
  if (decorr_switch != handle->last_decorr_switch) {
    handle->last_decorr_switch = decorr_switch;
    for (uint32_t i = 0; i < info->stages; ++i) std::memset(handle->stages[i], 0, VEK_NGCS_UPMIXER_STATE_BYTES);
  }
  return buffer;
}

}  // extern "C"
