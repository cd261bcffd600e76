// Virtual bass: the dry delay line every block passes through (16 slots), its
// clears and attenuations, and the state of the harmonic path.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "align.h"
#include "bass_common.h"
#include "vek/bass.h"
#include "vek/zyl_dsp.h"

using namespace bass_detail;

constexpr uint32_t kVirtualBassChannels = 12;
constexpr uint32_t kVirtualBassRows = 20;
constexpr uint32_t kRingLength = 264;
constexpr uint32_t kRingReadStart = 262;
constexpr uint32_t kRingWriteStart = 64;

struct virtual_bass_state {
  zyl_cplx delayline_buf[kVirtualBassChannels * kVirtualBassRows][kSlotValues];
  uint32_t delay_pos;
  zyl_cplx low_band_ring[kRingLength + 64];
  uint32_t ring_read_pos;
  uint32_t ring_write_pos;
  float harmonics_qmf0[32];
  float harmonics_qmf1[32];
  const zyl_fft_pair* fft_fwd_256;
  const zyl_fft_pair* fft_inv_32;
  const zyl_fft_pair* fft_inv_8;
  const zyl_fft_pair* fft_inv_4;
  const virtual_bass_coefs* vb_coefs;
};

namespace {

constexpr uint64_t kVirtualBassBytes = 156567;
static_assert(sizeof(virtual_bass_state) + 31 <= kVirtualBassBytes);

const zyl_fft_pair* fft_pair(int32_t n, bool forward) {
  const zyl_fft_pair* p = forward ? ZYL_r8_cplx_fwd_pair(n) : ZYL_r8_cplx_inv_pair(n);
  if (p == nullptr) p = forward ? ZYL_r4_cplx_fwd_pair(n) : ZYL_r4_cplx_inv_pair(n);
  return p;
}

void reset_virtual_bass_processing(virtual_bass_state* s) {
  s->ring_read_pos = kRingReadStart;
  s->ring_write_pos = kRingWriteStart;
  std::memset(s->harmonics_qmf0, 0, sizeof s->harmonics_qmf0);
  std::memset(s->harmonics_qmf1, 0, sizeof s->harmonics_qmf1);
  std::memset(s->low_band_ring, 0, sizeof s->low_band_ring);
}

zyl_cplx* virtual_bass_slot(virtual_bass_state* s, uint32_t channel, uint32_t row) {
  return s->delayline_buf[channel * kVirtualBassRows + row];
}

}  // namespace

extern "C" {

// Virtual bass coefficient records; the window and compensation tables come
// with the harmonic path (zero until then).
namespace {
const float kZero64[64] = {};
const zyl_cplx kZeroC40[40] = {};
const float kSubgain[3] = {2.0f, 1.63299322f, 1.41421354f};
}  // namespace

const virtual_bass_coefs VEK_CPDP_PVT_A_VIRTUAL_BASS_COEFS = {
    kZero64, kSubgain, kZero64, kZeroC40, kZeroC40, kZero64, kZero64,
    {-0.7071068f, -0.7071068f}, {-0.7071068f, 0.7071068f}, {0.7071068f, -0.7071068f}};
const virtual_bass_coefs VEK_CPDP_PVT_A_VIRTUAL_BASS_COEFS_LL = {
    kZero64, kSubgain, kZero64, kZeroC40, kZeroC40, kZero64, kZero64,
    {-0.7071068f, 0.7071068f}, {-0.7071068f, -0.7071068f}, {-1.0f, 0.0f}};

uint64_t VEK_CPDP_PVT_virtual_bass_query_memory(void) { return kVirtualBassBytes; }
uint64_t VEK_CPDP_PVT_virtual_bass_query_scratch(void) { return 8286; }
uint32_t VEK_CPDP_PVT_virtual_bass_get_latency(uint32_t samples_per_slot) { return 16 * samples_per_slot; }
void VEK_CPDP_PVT_virtual_bass_close(void) {}

virtual_bass_state* VEK_CPDP_PVT_virtual_bass_init(const virtual_bass_coefs* coefs, void* memory) {
  if (memory == nullptr) return nullptr;
  auto* s = vek::device::align_up<virtual_bass_state>(memory, 32);
  reset_virtual_bass_processing(s);
  s->fft_fwd_256 = fft_pair(256, true);
  std::memset(s->delayline_buf, 0, sizeof s->delayline_buf);
  s->delay_pos = 0;
  s->fft_inv_32 = fft_pair(32, false);
  s->fft_inv_8 = fft_pair(8, false);
  s->fft_inv_4 = fft_pair(4, false);
  s->vb_coefs = coefs;
  return s;
}

void VEK_CPDP_PVT_virtual_bass_clear_buffer(virtual_bass_state* s) {
  if (s == nullptr) return;
  reset_virtual_bass_processing(s);
  std::memset(s->delayline_buf, 0, sizeof s->delayline_buf);
  s->delay_pos = 0;
}

void VEK_CPDP_PVT_virtual_bass_clear_vb_processing_buf(virtual_bass_state* s) {
  if (s != nullptr) reset_virtual_bass_processing(s);
}

void VEK_CPDP_PVT_virtual_bass_clear_delayline_buf(virtual_bass_state* s, uint32_t ch_from, uint32_t ch_to) {
  if (s == nullptr) return;
  each_held_channel(ch_from, ch_to, kVirtualBassChannels, [s](uint32_t c) {
    std::memset(virtual_bass_slot(s, c, 0), 0, sizeof(zyl_cplx) * kSlotValues * kVirtualBassRows);
  });
}

void VEK_CPDP_PVT_virtual_bass_delayline_buf_attenuate(virtual_bass_state* s, uint32_t ch_from, uint32_t ch_to,
                                                       float gain) {
  if (s == nullptr) return;
  each_held_channel(ch_from, ch_to, kVirtualBassChannels, [s, gain](uint32_t c) {
    scale_values(virtual_bass_slot(s, c, 0), kSlotValues * kVirtualBassRows, gain);
  });
}

void VEK_CPDP_PVT_virtual_bass_process(virtual_bass_state* s, const virtual_bass_control* control,
                                       clvec_buffer* bands, void* scratch) {
  (void)scratch;
  (void)control;  // the harmonic path is not mixed in yet: every mode only delays
  if (s == nullptr || !usable(bands)) return;
  const uint32_t channels = std::min(bands->channels, kVirtualBassChannels);
  const uint32_t n = slot_values(bands);
  for (uint32_t c = 0; c < channels; ++c)
    for (uint32_t slot = 0; slot < kBlockSlots; ++slot)
      copy_slot(virtual_bass_slot(s, c, s->delay_pos + slot), bands->channel_table[c][slot], n);
  s->delay_pos += kBlockSlots;
  if (s->delay_pos > kVirtualBassRows - 1) s->delay_pos = 0;
  for (uint32_t c = 0; c < channels; ++c)
    for (uint32_t slot = 0; slot < kBlockSlots; ++slot)
      copy_slot(bands->channel_table[c][slot], virtual_bass_slot(s, c, s->delay_pos + slot), n);
}

}  // extern "C"
