// Band-domain layout converters of the block pipeline, mono to stereo, the
// steered mix and the feed-angle spread.
//
// Every converter works in place, slot by slot, on every band of every slot of
// a clvec_buffer, and keeps the silent-channel mask in step: bit c set means
// channel c is known to be all zero. Channels follow the core's layout order:
// L, R, C, LFE at 0 to 3, the other ear-level channels, then the heights.
// The buffers must hold slot arrays for every channel a conversion writes.
#pragma once

#include <cstdint>

#include "vek/vek_cpdp_types.h"

namespace vek::core {

// Fields of a channel format word.
inline uint32_t format_total(uint32_t format) { return format & 0xFu; }
inline uint32_t format_ear(uint32_t format) { return (format >> 4) & 0xFu; }
inline uint32_t format_lfe(uint32_t format) { return (format >> 8) & 0xFu; }
inline uint32_t format_heights(uint32_t format) { return (format >> 12) & 0xFu; }

// The format word of a layout; its total is the sum of the three counts.
inline uint32_t make_format(uint32_t ear, uint32_t lfe, uint32_t heights) {
  return ((ear + lfe + heights) & 0xFu) | (ear << 4) | (lfe << 8) | (heights << 12);
}

// The bit of channel c in a silent-channel mask; none for a channel past bit 31.
inline uint32_t silent_bit(uint32_t c) { return c < 32 ? 1u << c : 0u; }

constexpr uint32_t kFormat51 = 0x156;
constexpr uint32_t kFormat71 = 0x178;
constexpr uint32_t kFormat512 = 0x2158;
constexpr uint32_t kFormat514 = 0x415a;
constexpr uint32_t kFormat712 = 0x217a;
constexpr uint32_t kFormat714 = 0x417c;
constexpr uint32_t kStereoFormat = 0x22;
constexpr uint32_t kMonoFormat = 0x11;

}  // namespace vek::core

extern "C" {

// Brings the record's main and upper-band buffers to 5.1.2 (format 0x2158, 8
// channels): layouts with heights and 7.1 are folded by the simple downmixer
// (the scratch is handed to it); the missing channels are added silent.
void VEK_CPDP_PVT_vek_cpdp_make_5_1_2(vek_cpdp_end_chain_input* rec, void* scratch);

// x.1.2 of n - 2 channels to x.1.4 of n channels (n >= 4): each old height
// feeds the front and rear height of its side at -3 dB. Returns the mask with
// the new heights silent where the old ones were.
uint32_t vek_cpdp_pvt_x12_to_x14(clvec_buffer* buffer, uint32_t n, uint32_t mask);

// 5.1.h of n - 2 channels to 7.1.h of n channels, h = heights (0, 2 or 4): the
// heights move up by two, the surrounds move from 4, 5 to 6, 7, and channels 4
// and 5 become silent. Returns the updated mask.
uint32_t vek_cpdp_pvt_51x_to_71x(clvec_buffer* buffer, uint32_t n, uint32_t heights, uint32_t mask);

// Channel 0 becomes a pair at -3 dB in channels 0 and 1; the caller sets the
// channel count.
void VEK_CPDP_PVT_vek_cpdp_mono2stereo_inplace(clvec_buffer* buffer);

// a[k] = ga a[k] + gb b[k] over one whole slot vector (160 floats).
void mi_virt_steered_mix_inplace(float* a, const float* b, float ga, float gb);

// Thirteen feed angles in degrees from first to last.
void VEK_CPDP_PVT_calculate_intermediate_feed_angles(int32_t last, int32_t first, float* out);

// Zeroes the channels from the buffer's channel count up to n - 1 in every
// slot and makes the count n; returns the mask with their bits set. A buffer
// that already has n channels or more is left alone.
uint32_t VEK_CPDP_PVT_clvec_buffer_add_silent_channels(clvec_buffer* buffer, uint32_t n, uint32_t mask);

// A block whose main buffer has fewer than 6 channels becomes 5.1: the missing
// channels of the main and of the upper-band buffer are zeroed and marked
// silent, both channel counts become 6 and the format 0x156. The speaker
// rendering calls it first, so that its layout conversions and channel groups
// only ever read channels that hold the block's audio.
void VEK_CPDP_PVT_vek_cpdp_pad_to_5_1(vek_cpdp_end_chain_input* rec);

}  // extern "C"
