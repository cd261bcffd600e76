// Layout converters, mono to stereo, the steered mix and the feed-angle spread.
#include "layout_converters.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "band_vectors.h"
#include "vek/downmix.h"
#include "vek/simd.h"

namespace {

using vek::core::copy_bands;
using vek::core::scale_bands;
using vek::core::zero_bands;

// The -3 dB feed of an x.1.2 height into the two heights of its side, as tuned
// (slightly below 1/sqrt(2)).
constexpr float kHeightSpread = 0.7071f;
static_assert(std::bit_cast<uint32_t>(kHeightSpread) == 0x3F350481);
// The float nearest 1/sqrt(2).
constexpr float kMonoToPair = 0.70710677f;
static_assert(std::bit_cast<uint32_t>(kMonoToPair) == 0x3F3504F3);

constexpr uint32_t kSteeredMixFloats = 160;  // one whole slot vector of 80 complex values

// Both fold-downs the 5.1.2 maker needs use downmix type 1 with all gains 0.
void fold(clvec_buffer* buffer, uint32_t channels, uint32_t in_heights, uint32_t out_heights, void* scratch) {
  VEK_CPDP_PVT_simple_downmixer_process(buffer, channels, 1, in_heights, out_heights, scratch, 0.0f, 0.0f, 0.0f,
                                        0.0f);
}

// Zeroes channels first..last-1 in every slot.
void zero_channels(clvec_buffer* buffer, uint32_t first, uint32_t last) {
  for (uint32_t s = 0; s < buffer->slots; ++s)
    for (uint32_t c = first; c < last; ++c) zero_bands(buffer->channel_table[c][s], buffer->bands);
}

uint32_t mask_bits(uint32_t first, uint32_t last) {
  uint32_t bits = 0;
  for (uint32_t c = first; c < last; ++c) bits |= vek::core::silent_bit(c);
  return bits;
}

}  // namespace

extern "C" {

void VEK_CPDP_PVT_vek_cpdp_make_5_1_2(vek_cpdp_end_chain_input* rec, void* scratch) {
  using namespace vek::core;
  if (rec->format == kFormat512) return;
  const uint32_t heights = format_heights(rec->format);
  if (heights != 0) {
    fold(&rec->main, 8, heights, 2, scratch);
    if (rec->upper != nullptr) fold(rec->upper, 8, heights, 2, scratch);
    rec->silent_mask = 0;
  } else {
    if (rec->format == kFormat71) {
      fold(&rec->main, 6, 0, 0, scratch);
      if (rec->upper != nullptr) fold(rec->upper, 6, 0, 0, scratch);
      rec->silent_mask = 0;
    }
    // Channels 6 and 7 become the silent heights. A layout of fewer than six
    // channels has not written the channels below them either: those are
    // added silent too, so that no channel of the 5.1.2 holds stale data.
    const uint32_t first = std::min(rec->main.channels, 6u);
    zero_channels(&rec->main, first, 8);
    if (rec->upper != nullptr) {
      zero_channels(rec->upper, std::min(rec->upper->channels, 6u), 8);
      rec->upper->channels = 8;
    }
    rec->main.channels = 8;
    rec->silent_mask |= mask_bits(first, 8);
  }
  rec->format = kFormat512;
}

uint32_t vek_cpdp_pvt_x12_to_x14(clvec_buffer* buffer, uint32_t n, uint32_t mask) {
  const uint32_t bands = buffer->bands;
  for (uint32_t s = 0; s < buffer->slots; ++s) {
    zyl_cplx*** ch = buffer->channel_table;
    scale_bands(ch[n - 4][s], ch[n - 4][s], kHeightSpread, bands);
    scale_bands(ch[n - 3][s], ch[n - 3][s], kHeightSpread, bands);
    copy_bands(ch[n - 2][s], ch[n - 4][s], bands);
    copy_bands(ch[n - 1][s], ch[n - 3][s], bands);
  }
  buffer->channels = n;
  return mask | ((mask & (3u << (n - 4))) << 2);
}

uint32_t vek_cpdp_pvt_51x_to_71x(clvec_buffer* buffer, uint32_t n, uint32_t heights, uint32_t mask) {
  const uint32_t bands = buffer->bands;
  zyl_cplx*** ch = buffer->channel_table;
  for (uint32_t s = 0; s < buffer->slots; ++s) {
    // From the top down, so that no height is overwritten before it moves.
    for (uint32_t i = 0; i < heights; ++i) copy_bands(ch[n - 1 - i][s], ch[n - 3 - i][s], bands);
  }
  for (uint32_t s = 0; s < buffer->slots; ++s) {
    copy_bands(ch[6][s], ch[4][s], bands);
    zero_bands(ch[4][s], bands);
    copy_bands(ch[7][s], ch[5][s], bands);
    zero_bands(ch[5][s], bands);
  }
  buffer->channels = n;
  return ((mask << 2) & 0x3FFC0u) | (mask & 0xFu) | 0x30u;
}

void VEK_CPDP_PVT_vek_cpdp_mono2stereo_inplace(clvec_buffer* buffer) {
  const uint32_t bands = buffer->bands;
  zyl_cplx*** ch = buffer->channel_table;
  for (uint32_t s = 0; s < buffer->slots; ++s) {
    scale_bands(ch[1][s], ch[0][s], kMonoToPair, bands);
    copy_bands(ch[0][s], ch[1][s], bands);
  }
}

void mi_virt_steered_mix_inplace(float* a, const float* b, float ga, float gb) {
  using namespace vek::simd;
  const f32x4 va = splat(ga), vb = splat(gb);
  for (uint32_t k = 0; k < kSteeredMixFloats; k += 4) store(a + k, fmadd(load(a + k), va, mul(load(b + k), vb)));
}

void VEK_CPDP_PVT_calculate_intermediate_feed_angles(int32_t last, int32_t first, float* out) {
  static const int32_t kSteps[11] = {1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 15};
  const float from = static_cast<float>(first);
  const float span = static_cast<float>(last) - from;
  out[0] = from;
  for (uint32_t i = 0; i < 11; ++i) {
    const float fraction = static_cast<float>(kSteps[i]) / 17.0f;
    out[i + 1] = std::floor(std::fma(span, fraction, from));
  }
  out[12] = static_cast<float>(last);
}

uint32_t VEK_CPDP_PVT_clvec_buffer_add_silent_channels(clvec_buffer* buffer, uint32_t n, uint32_t mask) {
  const uint32_t first = buffer->channels;
  if (first >= n) return mask;
  zero_channels(buffer, first, n);
  buffer->channels = n;
  return mask | mask_bits(first, n);
}

void VEK_CPDP_PVT_vek_cpdp_pad_to_5_1(vek_cpdp_end_chain_input* rec) {
  const uint32_t count = rec->main.channels;
  if (count >= 6) return;
  rec->silent_mask = VEK_CPDP_PVT_clvec_buffer_add_silent_channels(&rec->main, 6, rec->silent_mask);
  if (rec->upper != nullptr) {
    // The upper bands follow the main channels: beyond the main count they
    // hold nothing of this block either.
    rec->upper->channels = std::min(rec->upper->channels, count);
    VEK_CPDP_PVT_clvec_buffer_add_silent_channels(rec->upper, 6, 0);
  }
  rec->format = vek::core::kFormat51;
}

}  // extern "C"
