// Stand-ins of an inner chain node for the crossfade and the block adapter,
// and sample access to provider memory in every sample format.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "chain/buffer_provider.h"
#include "chain/process_node.h"

namespace vek::test {

// A framework buffer's provider over memory the test holds.
struct ProviderView {
  ProviderView(audio_format_t format, audio_channel_mask_t mask) { provider.configure(format, mask); }
  ProviderView(void* data, uint32_t frames, audio_format_t format, audio_channel_mask_t mask)
      : ProviderView(format, mask) {
    point(data, frames);
  }
  void point(void* data, uint32_t frames) {
    buffer.frameCount = frames;
    buffer.raw = data;
    provider.set(&buffer);
  }
  audio_buffer_s buffer{};
  movra::AudioBufferProvider provider;
};

// Sample i of interleaved memory in a format code, as a double in the
// format's own units (16-bit and 32-bit integers, float).
inline double sampleAt(const void* data, size_t i, uint32_t format) {
  if (format == movra::ZYL_BUFFER_FORMAT_PCM_16_BIT) return static_cast<const int16_t*>(data)[i];
  if (format == movra::ZYL_BUFFER_FORMAT_PCM_32_BIT) return static_cast<const int32_t*>(data)[i];
  return static_cast<const float*>(data)[i];
}

inline void setSample(void* data, size_t i, uint32_t format, double value) {
  if (format == movra::ZYL_BUFFER_FORMAT_PCM_16_BIT) {
    static_cast<int16_t*>(data)[i] = static_cast<int16_t>(value);
  } else if (format == movra::ZYL_BUFFER_FORMAT_PCM_32_BIT) {
    static_cast<int32_t*>(data)[i] = static_cast<int32_t>(value);
  } else {
    static_cast<float*>(data)[i] = static_cast<float>(value);
  }
}

// A quarter of full scale in the format's units.
inline double quarterScale(uint32_t format) {
  if (format == movra::ZYL_BUFFER_FORMAT_PCM_16_BIT) return 8192.0;
  if (format == movra::ZYL_BUFFER_FORMAT_PCM_32_BIT) return 536870912.0;
  return 0.25;
}

// A value as a sample of the format holds it.
inline double representable(uint32_t format, double x) {
  return format == movra::ZYL_BUFFER_FORMAT_FLOAT ? static_cast<double>(static_cast<float>(x)) : std::trunc(x);
}

// Signals that never repeat within a test and stay within half scale:
// the input (dry) and the inner node's output (wet) at frame t of channel c.
inline double drySignal(uint32_t format, int64_t t, uint32_t c) {
  const auto step = static_cast<double>((t * 37 + c * 911) % 1997 - 998);
  return representable(format, step / 998.0 * 2.0 * quarterScale(format));
}
inline double wetSignal(uint32_t format, int64_t t, uint32_t c) {
  const auto step = static_cast<double>((t * 53 + c * 397) % 2011 - 1005);
  return representable(format, step / 1005.0 * 1.5 * quarterScale(format));
}

// Writes wetSignal of its own frame counter into whatever output it is given,
// after summing the input it reads; records what it is told.
class WetNode : public movra::IZylProcess {
 public:
  int init() override { return 0; }
  void setEnabled(bool enabled) override { enabledCalls.push_back(enabled); }
  int configure(int, int, audio_format_t, audio_channel_mask_t, audio_channel_mask_t) override {
    ++configureCalls;
    return configureAnswer;
  }
  int getParam(int, int*, int*) override { return 0; }
  int setParam(int, const int*, int) override { return 0; }
  int process(movra::BufferProvider* in, movra::BufferProvider* out) override {
    ++processCalls;
    double sum = 0.0;
    for (size_t i = 0; i < static_cast<size_t>(in->frames()) * in->channels(); ++i) sum += sampleAt(in->data(), i, in->format());
    inputSums.push_back(sum);
    if (processCalls == failingCall) return -ENOSYS;
    for (uint32_t f = 0; f < in->frames(); ++f)
      for (uint32_t c = 0; c < out->channels(); ++c)
        setSample(out->data(), static_cast<size_t>(f) * out->channels() + c, out->format(),
                  wetSignal(out->format(), frame + f, c));
    frame += in->frames();
    return 0;
  }

  std::vector<bool> enabledCalls;
  std::vector<double> inputSums;
  int configureCalls = 0;
  int configureAnswer = 0;
  int processCalls = 0;
  int failingCall = -1;  // the process call (counted from 1) that answers -ENOSYS
  int64_t frame = 0;
};

}  // namespace vek::test
