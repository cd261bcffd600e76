// Data bass and virtual bass: the dry delay lines every block passes through
// (7 and 16 slots), their clears and attenuations, and the tracking state of
// the harmonic paths.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "align.h"
#include "vek/bass.h"
#include "vek/zyl_dsp.h"

namespace {

constexpr uint32_t kSlotValues = 80;  // complex values a delay-line slot carries
constexpr uint32_t kBlockSlots = 4;

// Copies up to 80 values of a band slot; the strict copy when both are aligned.
void copy_slot(zyl_cplx* dst, const zyl_cplx* src, uint32_t n) {
  // OR-ing the addresses leaves a low bit set if either is off a 32-byte boundary. The data bass
  // line is aligned to just 8, so its slots may need the flexible copy.
  const bool aligned = ((reinterpret_cast<uintptr_t>(dst) | reinterpret_cast<uintptr_t>(src)) & 31u) == 0;
  if (aligned && n % 4 == 0) {
    ZYL_CLcopyCLU_strict(dst, src, n);
  } else {
    zyl_CLcopyCLU_flex(dst, src, n);
  }
}

void scale_values(zyl_cplx* v, uint32_t n, float gain) {
  for (uint32_t k = 0; k < n; ++k) {
    v[k].re *= gain;
    v[k].im *= gain;
  }
}

// True for a band buffer the delay can run on: 4 slots and usable tables.
bool usable(const clvec_buffer* b) {
  // A null table passes with zero channels, since the loops then never touch it. The rows
  // themselves are not looked at, so the caller must supply valid ones.
  return b != nullptr && b->slots == kBlockSlots && (b->channels == 0 || b->channel_table != nullptr);
}

uint32_t slot_values(const clvec_buffer* b) { return std::min(b->vector_length, kSlotValues); }

// fn(c) for the channels from .. last (inclusive) that lie below held: the
// callers' ranges go no further than the delay lines the state holds.
template <class Fn>
void each_held_channel(uint32_t from, uint32_t last, uint32_t held, Fn fn) {
  // Without this, held - 1 would wrap to the largest uint32_t and the clamp would let the whole
  // range through. A from above last yields no calls.
  if (held == 0) return;
  last = std::min(last, held - 1);
  for (uint32_t c = from; c <= last; ++c) fn(c);
}

}  // namespace

// ---------------------------------------------------------------- data bass

constexpr uint32_t kDataBassRows = 11;
constexpr uint32_t kDataBassSources = 6;
constexpr float kEnvelopeStart = 0.70710677f;

struct data_bass_state {
  uint32_t channels;
  const data_bass_filter_record* filters;
  zyl_cplx* delay_line;  // channels x 11 slots x 80 values, after the header
  uint32_t delay_position;
  float envelopes[12][kDataBassSources];
  // Fade and change tracking of the harmonic path.
  int32_t last_shift;
  uint32_t last_source_count;
  int32_t active;
  uint32_t fade_state;
  float fade_gain;
  int32_t last_mode;
};

namespace {

// Must cover the header, the padding of two alignments and 11 * 80 complex values per channel. No
// assertion ties it to the layout, so check it by hand when the header or the line grows.
uint64_t data_bass_bytes(uint32_t channels) { return 12522ull * channels + 817; }

// row must be below 11, so process wraps it first. Row 0 is also the start of the channel's whole
// line, which clearing and attenuation treat as one run.
zyl_cplx* data_bass_slot(data_bass_state* s, uint32_t channel, uint32_t row) {
  return s->delay_line + (static_cast<size_t>(channel) * kDataBassRows + row) * kSlotValues;
}

void data_bass_reset_processing(data_bass_state* s) {
  for (auto& channel : s->envelopes) std::fill(std::begin(channel), std::end(channel), kEnvelopeStart);
}

}  // namespace

extern "C" {

uint64_t VEK_CPDP_PVT_data_bass_query_memory(uint32_t channels) { return data_bass_bytes(channels); }
uint64_t VEK_CPDP_PVT_data_bass_query_scratch(uint32_t channels) { return 3012ull * channels + 271; }
// 11 rows less the 4 of a block leave 7 slots of delay; change kDataBassRows and this factor
// together.
uint32_t VEK_CPDP_PVT_data_bass_get_latency(uint32_t samples_per_slot) { return 7 * samples_per_slot; }
void VEK_CPDP_PVT_data_bass_close(void) {}

data_bass_state* VEK_CPDP_PVT_data_bass_init(const data_bass_filter_record* filters, uint32_t channels,
                                             void* memory) {
  // envelopes has 12 rows, so a thirteenth channel would have no place in the header.
  if (memory == nullptr || channels > 12) return nullptr;
  auto* s = vek::device::align_up<data_bass_state>(memory, 8);
  // Zeroes the header alone. The samples are cleared by the clear_buffer call at the end, which
  // reads channels and delay_line and so must come after both are set.
  std::memset(s, 0, sizeof *s);
  s->channels = channels;
  s->filters = filters;
  s->delay_line = vek::device::align_up<zyl_cplx>(s + 1, 8);
  s->last_shift = 0;
  s->last_source_count = 5;
  s->active = -1;
  s->fade_gain = 1.0f;
  VEK_CPDP_PVT_data_bass_clear_buffer(s);
  return s;
}

void VEK_CPDP_PVT_data_bass_clear_db_processing_buf(data_bass_state* s) {
  if (s != nullptr) data_bass_reset_processing(s);
}

void VEK_CPDP_PVT_data_bass_clear_buffer(data_bass_state* s) {
  if (s == nullptr) return;
  data_bass_reset_processing(s);
  std::memset(s->delay_line, 0, sizeof(zyl_cplx) * kSlotValues * kDataBassRows * s->channels);
  s->delay_position = 0;
}

// to is inclusive here but exclusive in the attenuation below: from 0, to 2 clears channels 0, 1
// and 2 but scales 0 and 1.
void VEK_CPDP_PVT_data_bass_clear_delayline_buf(data_bass_state* s, uint32_t from, uint32_t to) {
  if (s == nullptr) return;
  each_held_channel(from, to, s->channels, [s](uint32_t c) {
    std::memset(data_bass_slot(s, c, 0), 0, sizeof(zyl_cplx) * kSlotValues * kDataBassRows);
  });
}

void VEK_CPDP_PVT_data_bass_delayline_buf_attenuate(data_bass_state* s, uint32_t from, uint32_t to, float gain) {
  if (s == nullptr || to == 0) return;
  each_held_channel(from, to - 1, s->channels,
                    [s, gain](uint32_t c) { scale_values(data_bass_slot(s, c, 0), kSlotValues * kDataBassRows, gain); });
}

void VEK_CPDP_PVT_data_bass_process(data_bass_state* s, const data_bass_params* params, int32_t mode,
                                    clvec_buffer* bands, void* scratch) {
  (void)scratch;
  if (s == nullptr || params == nullptr || !usable(bands)) return;
  // A change of shift or source count also empties the dry line, so the next 7 slots come out
  // silent.
  if (params->shift != s->last_shift || params->source_count != s->last_source_count) {
    VEK_CPDP_PVT_data_bass_clear_buffer(s);
    s->last_shift = params->shift;
    s->last_source_count = params->source_count;
  }
  const uint32_t channels = std::min(bands->channels, s->channels);
  const uint32_t n = slot_values(bands);
  // Write, advance, then read. From position 0 the first block fills rows 0 to 3 and reads 4 to 7;
  // the second fills 4 to 7 and reads 8, 9, 10 and 0, so the very first slot leaves as the eighth,
  // 7 slots late.
  for (uint32_t c = 0; c < channels; ++c)
    for (uint32_t slot = 0; slot < kBlockSlots; ++slot)
      copy_slot(data_bass_slot(s, c, (s->delay_position + slot) % kDataBassRows), bands->channel_table[c][slot], n);
  (void)mode;  // the harmonic path is not mixed in yet: every mode only delays
  s->delay_position = (s->delay_position + kBlockSlots) % kDataBassRows;
  for (uint32_t c = 0; c < channels; ++c)
    for (uint32_t slot = 0; slot < kBlockSlots; ++slot)
      copy_slot(bands->channel_table[c][slot], data_bass_slot(s, c, (s->delay_position + slot) % kDataBassRows), n);
}

}  // extern "C"

// ------------------------------------------------------------- virtual bass

constexpr uint32_t kVirtualBassChannels = 12;
// 16 slots of delay plus the 4 being written. As a multiple of 4 it keeps a block from straddling
// the end, so process adds the slot without a modulo.
constexpr uint32_t kVirtualBassRows = 20;
constexpr uint32_t kRingLength = 264;
constexpr uint32_t kRingReadStart = 262;
constexpr uint32_t kRingWriteStart = 64;

struct virtual_bass_state {
  // First in the struct, so the 32-byte alignment made in init holds for the start of the line and
  // copy_slot can take its strict path.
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
// 31 is the most that rounding the address up to 32 can cost. If the struct outgrows the constant
// the build stops, before init could write past the caller's block.
static_assert(sizeof(virtual_bass_state) + 31 <= kVirtualBassBytes);

const zyl_fft_pair* fft_pair(int32_t n, bool forward) {
  const zyl_fft_pair* p = forward ? ZYL_r8_cplx_fwd_pair(n) : ZYL_r8_cplx_inv_pair(n);
  if (p == nullptr) p = forward ? ZYL_r4_cplx_fwd_pair(n) : ZYL_r4_cplx_inv_pair(n);
  return p;
}

// Leaves the delay line and delay_pos alone, so the dry signal runs on when just the harmonic
// state is cleared.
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
// These are sqrt(8 / k) for k = 2, 3 and 4.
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

// The memory is not zeroed as a whole: the fields are set here one by one, so a new one needs its
// own line. coefs is kept by pointer and must outlive the state.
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
  // ch_to is inclusive, unlike in the data bass attenuation: 0 to 3 scales four channels.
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
  // delay_pos is 0, 4, 8, 12 or 16 here, so the highest row is 19.
  for (uint32_t c = 0; c < channels; ++c)
    for (uint32_t slot = 0; slot < kBlockSlots; ++slot)
      copy_slot(virtual_bass_slot(s, c, s->delay_pos + slot), bands->channel_table[c][slot], n);
  s->delay_pos += kBlockSlots;
  if (s->delay_pos > kVirtualBassRows - 1) s->delay_pos = 0;
  // The position now points at the oldest four rows. Block 1 fills rows 0 to 3; block 5 fills 16
  // to 19, wraps to 0 and reads rows 0 to 3, so the signal leaves four blocks, or 16 slots, late.
  for (uint32_t c = 0; c < channels; ++c)
    for (uint32_t slot = 0; slot < kBlockSlots; ++slot)
      copy_slot(bands->channel_table[c][slot], virtual_bass_slot(s, c, s->delay_pos + slot), n);
}

}  // extern "C"
