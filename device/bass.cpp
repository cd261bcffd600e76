// Placeholders of the data bass and the virtual bass: they report their memory
// and scratch, lay out zeroed states (the virtual bass with its ring positions
// 262 and 64) and pass the bands through.
#include <cstddef>
#include <cstring>

#include "align.h"
#include "vek/bass.h"

struct data_bass_state {
  uint32_t channels;
  const data_bass_filter_record* filters;
};

struct virtual_bass_state {
  uint32_t ring_position[2];
  const virtual_bass_coefs* coefs;
};

namespace {

uint64_t data_bass_bytes(uint32_t channels) { return 12522ull * channels + 817; }
constexpr uint64_t kVirtualBassBytes = 156567;

void reset_virtual_bass(virtual_bass_state* s) {
  const virtual_bass_coefs* coefs = s->coefs;
  std::memset(s, 0, kVirtualBassBytes - 31);
  s->ring_position[0] = 262;
  s->ring_position[1] = 64;
  s->coefs = coefs;
}

const float kZero64[64] = {};
const zyl_cplx kZeroC40[40] = {};
const float kSubgain[3] = {2.0f, 1.63299322f, 1.41421354f};

}  // namespace

extern "C" {

// Virtual bass coefficient records; the window and compensation tables come
// with the module (zero until then).
const virtual_bass_coefs VEK_CPDP_PVT_A_VIRTUAL_BASS_COEFS = {
    kZero64, kSubgain, kZero64, kZeroC40, kZeroC40, kZero64, kZero64,
    {-0.7071068f, -0.7071068f}, {-0.7071068f, 0.7071068f}, {0.7071068f, -0.7071068f}};
const virtual_bass_coefs VEK_CPDP_PVT_A_VIRTUAL_BASS_COEFS_LL = {
    kZero64, kSubgain, kZero64, kZeroC40, kZeroC40, kZero64, kZero64,
    {-0.7071068f, 0.7071068f}, {-0.7071068f, -0.7071068f}, {-1.0f, 0.0f}};

uint64_t VEK_CPDP_PVT_data_bass_query_memory(uint32_t channels) { return data_bass_bytes(channels); }
uint64_t VEK_CPDP_PVT_data_bass_query_scratch(uint32_t channels) { return 3012ull * channels + 271; }

data_bass_state* VEK_CPDP_PVT_data_bass_init(const data_bass_filter_record* filters, uint32_t channels,
                                             void* memory) {
  auto* s = vek::device::align_up<data_bass_state>(memory, 8);
  std::memset(s, 0, data_bass_bytes(channels) - 7);
  s->channels = channels;
  s->filters = filters;
  return s;
}

void VEK_CPDP_PVT_data_bass_clear_buffer(data_bass_state* s) {
  std::memset(reinterpret_cast<std::byte*>(s) + sizeof *s, 0, data_bass_bytes(s->channels) - 7 - sizeof *s);
}

void VEK_CPDP_PVT_data_bass_clear_db_processing_buf(data_bass_state*) {}
void VEK_CPDP_PVT_data_bass_delayline_buf_attenuate(data_bass_state*, uint32_t, uint32_t, float) {}
void VEK_CPDP_PVT_data_bass_process(data_bass_state*, const data_bass_params*, int32_t, clvec_buffer*, void*) {}

uint64_t VEK_CPDP_PVT_virtual_bass_query_memory(void) { return kVirtualBassBytes; }
uint64_t VEK_CPDP_PVT_virtual_bass_query_scratch(void) { return 8286; }

virtual_bass_state* VEK_CPDP_PVT_virtual_bass_init(const virtual_bass_coefs* coefs, void* memory) {
  auto* s = vek::device::align_up<virtual_bass_state>(memory, 32);
  s->coefs = coefs;
  reset_virtual_bass(s);
  return s;
}

void VEK_CPDP_PVT_virtual_bass_clear_buffer(virtual_bass_state* s) { reset_virtual_bass(s); }
void VEK_CPDP_PVT_virtual_bass_clear_vb_processing_buf(virtual_bass_state* s) {
  s->ring_position[0] = 262;
  s->ring_position[1] = 64;
}
void VEK_CPDP_PVT_virtual_bass_delayline_buf_attenuate(virtual_bass_state*, uint32_t, uint32_t, float) {}
void VEK_CPDP_PVT_virtual_bass_process(virtual_bass_state*, const virtual_bass_control*, clvec_buffer*, void*) {}

}  // extern "C"
