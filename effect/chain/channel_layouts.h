// The seven channel layouts the effect accepts on input and output, with the
// core's channel format word for each as an input layout and the output mode
// that renders it.
#pragma once

#include <cstdint>

#include "system/audio.h"

namespace movra {

struct ChannelLayout {
  audio_channel_mask_t mask;
  uint32_t channels;
  uint32_t inputFormat;  // vek_cpdp_channel_format
  int32_t outputMode;    // the stereo mask's mode follows the device rules instead
};

inline constexpr ChannelLayout kChannelLayouts[] = {
    {AUDIO_CHANNEL_OUT_STEREO, 2, 0x22, 1},
    {AUDIO_CHANNEL_OUT_5POINT1, 6, 0x156, 3},
    {AUDIO_CHANNEL_OUT_7POINT1, 8, 0x178, 5},
    {AUDIO_CHANNEL_OUT_5POINT1POINT2, 8, 0x2158, 6},
    {AUDIO_CHANNEL_OUT_7POINT1POINT2, 10, 0x217A, 7},
    {AUDIO_CHANNEL_OUT_5POINT1POINT4, 10, 0x415A, 12},
    {AUDIO_CHANNEL_OUT_7POINT1POINT4, 12, 0x417C, 13},
};

// The layout of a mask, or null for any mask outside the seven.
inline constexpr const ChannelLayout* findChannelLayout(audio_channel_mask_t mask) {
  for (const ChannelLayout& layout : kChannelLayouts)
    if (layout.mask == mask) return &layout;
  return nullptr;
}

// Channels of a mask, 0 for any mask outside the seven.
inline constexpr uint32_t channelCountOf(audio_channel_mask_t mask) {
  const ChannelLayout* layout = findChannelLayout(mask);
  return layout != nullptr ? layout->channels : 0;
}

}  // namespace movra
