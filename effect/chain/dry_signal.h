// The dry signal of a layout pair: the unprocessed input in the output
// layout, which the crossfade plays while processing is bypassed, during the
// preroll, and under both fades.
//
// Equal channel counts pass the frames as they are. Any layout goes to
// stereo through the 5.1 down-mix (5.1, 5.1.2 and 5.1.4, from their first
// six channels) or the 7.1 down-mix (7.1, 7.1.2 and 7.1.4, from their first
// eight); every other pair maps channels by mask bit: an output channel
// takes the input channel of the same bit, or silence.
#pragma once

#include <cstdint>

#include "system/audio.h"

namespace movra {

inline constexpr uint32_t kMaxDryChannels = 12;

// Up to four weighted input channels make one output channel.
struct DryTerm {
  uint8_t channel;
  int32_t q13;  // integer samples: (sum of q13 x sample) >> 13, saturated
  float gain;   // float samples: summed in order, then the mix's scale
};

struct DryRow {
  DryTerm terms[4];
  uint32_t count = 0;
};

struct DryMix {
  uint32_t inChannels = 0;   // also the input's stride in samples
  uint32_t outChannels = 0;
  bool copy = false;         // the frames as they are
  bool downmix = false;      // float results halved and limited to -1..1
  DryRow rows[kMaxDryChannels];
};

// The dry mix of two of the seven layouts; no channels for any other mask.
DryMix dryMixFor(audio_channel_mask_t inMask, audio_channel_mask_t outMask);

// Writes frames dry frames from in to out in a sample format code. in and
// out may start in one buffer: every frame is read before it is written,
// a narrowing from the first frame and a widening from the last.
void writeDrySignal(const DryMix& mix, const uint8_t* in, uint8_t* out, uint32_t frames, uint32_t format);

// The stereo down-mixes of 5.1 and 7.1 (L, R, C, LFE, Ls, Rs, Lb, Rb; the
// LFE is dropped) from the first channels of frames of stride samples.
void downmix51toStereo(const uint8_t* src, uint8_t* dst, int frames, int format, int stride);
void downmix71toStereo(const uint8_t* src, uint8_t* dst, int frames, int format, int stride);

}  // namespace movra
