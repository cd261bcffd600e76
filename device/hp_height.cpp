// Placeholder of the headphone height virtualizer: reports the memory of its
// eight delay lines, lays out its state, renders by keeping channels 0 and 1.
#include <cstddef>
#include <cstring>

#include "align.h"
#include "vek/hp_height.h"

struct hp_height_section {
  void* lines[4];
};

namespace {

// A delay line of clvec elements needs 756 L + 54 bytes.
constexpr uint64_t line_bytes(uint64_t slots) { return 756 * slots + 54; }
constexpr uint64_t kAllpassBytes = line_bytes(1) + line_bytes(2) + line_bytes(3) + line_bytes(3);
constexpr uint64_t kReverbBytes = line_bytes(18) + line_bytes(23) + line_bytes(28) + line_bytes(32);

}  // namespace

extern "C" {

uint64_t VEK_CPDP_PVT_hp_height_fdn_allpass_query_memory(void) { return kAllpassBytes; }
uint64_t VEK_CPDP_PVT_hp_height_reverb_query_memory(void) { return kReverbBytes; }
uint64_t VEK_CPDP_PVT_hp_height_query_memory(void) { return kAllpassBytes + kReverbBytes + 39; }

hp_height_state* VEK_CPDP_PVT_hp_height_init(void* memory) {
  auto* s = vek::device::align_up<hp_height_state>(memory, 8);
  std::memset(s, 0, sizeof *s);
  std::byte* after = reinterpret_cast<std::byte*>(s) + sizeof *s;
  s->allpass = vek::device::align_up<hp_height_section>(after, 8);
  s->reverb = vek::device::align_up<hp_height_section>(reinterpret_cast<std::byte*>(s->allpass) + kAllpassBytes, 8);
  std::memset(s->allpass, 0, sizeof *s->allpass);
  std::memset(s->reverb, 0, sizeof *s->reverb);
  return s;
}

void VEK_CPDP_PVT_hp_height_fdn_allpass_reset(hp_height_section*) {}
void VEK_CPDP_PVT_hp_height_reverb_reset(hp_height_section*) {}

void VEK_CPDP_PVT_hp_height_process(hp_height_state*, const hp_height_coefs*, clvec_buffer* buffer, void*,
                                    int32_t) {
  buffer->channels = 2;
}

}  // extern "C"
