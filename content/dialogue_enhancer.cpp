// Placeholder of the dialogue enhancer: reports its memory, lays out a zeroed
// state that remembers its rate, and passes the bands through.
#include <cstddef>
#include <cstring>

#include "vek/dialogue_enhancer.h"

struct vek_cpdp_de_state {
  uint32_t sample_rate;
  uint32_t running[1];
};

namespace {
constexpr uint64_t kBytes = 20799;  // 31 bytes of it alignment slack
}

extern "C" {

uint64_t VEK_CPDP_PVT_de_query_memory(void) { return kBytes; }

vek_cpdp_de_state* VEK_CPDP_PVT_de_init(uint32_t sample_rate, void* memory) {
  auto* s = reinterpret_cast<vek_cpdp_de_state*>((reinterpret_cast<uintptr_t>(memory) + 31) & ~uintptr_t{31});
  std::memset(s, 0, kBytes - 31);
  s->sample_rate = sample_rate;
  return s;
}

void VEK_CPDP_PVT_de_clear(vek_cpdp_de_state* s) {
  std::memset(reinterpret_cast<std::byte*>(s) + sizeof s->sample_rate, 0, kBytes - 31 - sizeof s->sample_rate);
}

void VEK_CPDP_PVT_de_process(vek_cpdp_de_state*, int32_t, const float*, const float*, vek_cpdp_partition_levels*,
                             vek_cpdp_partition_levels*, float*, int32_t*, float, float) {}

}  // extern "C"
