/*
 * Builds a table of weighted input channels for each output channel from two channel masks, then
 * runs frames through it. dryMixFor chooses a plain copy, one of two fixed stereo down-mixes, or a
 * map by mask bit. writeDrySignal checks the sample format, then moves the bytes or lets mixFrames
 * work out the samples through mixSample. The two public down-mix functions take the same path
 * with a fixed table and the caller's stride.
 */
#include "dry_signal.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "buffer_provider.h"
#include "channel_layouts.h"
#include "effect_log.h"

namespace movra {
namespace {

constexpr char kTag[] = "ZylVekCrossfadeProcess";
// The integer weights already hold the halving that the float path applies at the end of
// mixSample: 4096 / 8192 = 0.5, and 2896 / 8192 is about 0.3535, or 0.5 x 0.7071. A change to one
// column needs the matching change in the other.
constexpr float kMinus3dB = 0.70710677f;

// L' from L, Ls and C; R' from R, Rs and C.
constexpr DryRow kDownmix51Rows[2] = {
    {{{0, 4096, 1.0f}, {4, 2896, kMinus3dB}, {2, 2896, kMinus3dB}}, 3},
    {{{1, 4096, 1.0f}, {5, 2896, kMinus3dB}, {2, 2896, kMinus3dB}}, 3},
};
// L' from L, Lb, Ls and C; R' from R, Rb, Rs and C.
constexpr DryRow kDownmix71Rows[2] = {
    {{{0, 4096, 1.0f}, {6, 2048, 0.5f}, {4, 2048, 0.5f}, {2, 2896, kMinus3dB}}, 4},
    {{{1, 4096, 1.0f}, {7, 2048, 0.5f}, {5, 2048, 0.5f}, {2, 2896, kMinus3dB}}, 4},
};

DryMix stereoDownmix(const DryRow (&rows)[2], uint32_t stride) {
  DryMix mix;
  mix.inChannels = stride;
  mix.outChannels = 2;
  mix.downmix = true;
  mix.rows[0] = rows[0];
  mix.rows[1] = rows[1];
  return mix;
}

// The output channel of a mask bit takes the input channel of that bit.
DryMix maskBitMap(audio_channel_mask_t inMask, audio_channel_mask_t outMask) {
  DryMix mix;
  mix.inChannels = channelCountOf(inMask);
  mix.outChannels = channelCountOf(outMask);
  uint32_t out = 0;
  for (uint32_t bits = outMask; bits != 0 && out < mix.outChannels; bits &= bits - 1, ++out) {
    const uint32_t bit = bits & (~bits + 1);
    // The row keeps count 0, which both forms of mixSample turn into silence.
    if ((inMask & bit) == 0) continue;
    // The number of input bits below this one is the channel's index: in input mask 0x3F, bit 0x8
    // has three bits below it and so is channel 3.
    const auto in = static_cast<uint8_t>(std::popcount(static_cast<uint32_t>(inMask) & (bit - 1)));
    mix.rows[out] = {{{in, 8192, 1.0f}}, 1};
  }
  return mix;
}

template <class T>
T saturate(int64_t value) {
  return static_cast<T>(std::clamp<int64_t>(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

template <class T>
T mixSample(const DryRow& row, const T* frame, bool /*downmix*/) {
  // 64 bits hold the products of 32-bit samples. The 5.1 weights add up to 9888, more than 8192,
  // so full scale on all three inputs overshoots: 32767 x 9888 >> 13 is 39550, which saturate
  // brings back to 32767.
  int64_t sum = 0;
  for (uint32_t t = 0; t < row.count; ++t) sum += static_cast<int64_t>(row.terms[t].q13) * frame[row.terms[t].channel];
  return saturate<T>(sum >> 13);
}

template <>
float mixSample<float>(const DryRow& row, const float* frame, bool downmix) {
  if (row.count == 0) return 0.0f;
  float sum = row.terms[0].gain * frame[row.terms[0].channel];
  for (uint32_t t = 1; t < row.count; ++t) sum = sum + row.terms[t].gain * frame[row.terms[t].channel];
  return downmix ? std::clamp(0.5f * sum, -1.0f, 1.0f) : sum;
}

template <class T>
void mixFrames(const DryMix& mix, const uint8_t* inBytes, uint8_t* outBytes, uint32_t frames) {
  const auto* in = reinterpret_cast<const T*>(inBytes);
  auto* out = reinterpret_cast<T*>(outBytes);
  const bool widening = mix.outChannels > mix.inChannels;
  T frame[kMaxDryChannels];
  for (uint32_t i = 0; i < frames; ++i) {
    // With stereo widened to six channels in one buffer, output frame 0 covers samples 0 to 5,
    // where input frames 1 and 2 lie, so the last frame has to go first.
    const size_t f = widening ? frames - 1 - i : i;
    // The local copy keeps the frame's inputs intact while its own outputs are written over them.
    std::memcpy(frame, in + f * mix.inChannels, mix.inChannels * sizeof(T));
    for (uint32_t c = 0; c < mix.outChannels; ++c) out[f * mix.outChannels + c] = mixSample(mix.rows[c], frame, mix.downmix);
  }
}

size_t sampleSizeOf(uint32_t format) { return format == ZYL_BUFFER_FORMAT_PCM_16_BIT ? 2 : 4; }

}  // namespace

DryMix dryMixFor(audio_channel_mask_t inMask, audio_channel_mask_t outMask) {
  const uint32_t inChannels = channelCountOf(inMask);
  const uint32_t outChannels = channelCountOf(outMask);
  if (inChannels == 0 || outChannels == 0) return {};
  if (inChannels == outChannels) {
    DryMix mix;
    mix.inChannels = inChannels;
    mix.outChannels = outChannels;
    mix.copy = true;
    return mix;
  }
  if (outMask == AUDIO_CHANNEL_OUT_STEREO) {
    const bool sevenOne = (inMask & (AUDIO_CHANNEL_OUT_SIDE_LEFT | AUDIO_CHANNEL_OUT_SIDE_RIGHT)) != 0;
    return stereoDownmix(sevenOne ? kDownmix71Rows : kDownmix51Rows, inChannels);
  }
  return maskBitMap(inMask, outMask);
}

void writeDrySignal(const DryMix& mix, const uint8_t* in, uint8_t* out, uint32_t frames, uint32_t format) {
  if (format != ZYL_BUFFER_FORMAT_PCM_16_BIT && format != ZYL_BUFFER_FORMAT_PCM_32_BIT &&
      format != ZYL_BUFFER_FORMAT_FLOAT) {
    logError(kTag, "Doesn't support this ZYL_BUFFER_FORMAT: %d", static_cast<int>(format));
    return;
  }
  if (mix.copy) {
    if (in != out) std::memmove(out, in, static_cast<size_t>(frames) * mix.inChannels * sampleSizeOf(format));
  } else if (format == ZYL_BUFFER_FORMAT_PCM_16_BIT) {
    mixFrames<int16_t>(mix, in, out, frames);
  } else if (format == ZYL_BUFFER_FORMAT_PCM_32_BIT) {
    mixFrames<int32_t>(mix, in, out, frames);
  } else {
    mixFrames<float>(mix, in, out, frames);
  }
}

void downmix51toStereo(const uint8_t* src, uint8_t* dst, int frames, int format, int stride) {
  // The rows read channels 0 to 5, and mixFrames copies a whole stride into an array of
  // kMaxDryChannels samples, which sets both limits.
  if (frames <= 0 || stride < 6 || stride > static_cast<int>(kMaxDryChannels)) return;
  writeDrySignal(stereoDownmix(kDownmix51Rows, static_cast<uint32_t>(stride)), src, dst, static_cast<uint32_t>(frames),
                 static_cast<uint32_t>(format));
}

void downmix71toStereo(const uint8_t* src, uint8_t* dst, int frames, int format, int stride) {
  if (frames <= 0 || stride < 8 || stride > static_cast<int>(kMaxDryChannels)) return;
  writeDrySignal(stereoDownmix(kDownmix71Rows, static_cast<uint32_t>(stride)), src, dst, static_cast<uint32_t>(frames),
                 static_cast<uint32_t>(format));
}

}  // namespace movra
