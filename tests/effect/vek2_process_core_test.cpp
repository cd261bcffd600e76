// The bridge over the real processing core.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "bridge/vek2_process.h"
#include "chain/buffer_provider.h"
#include "log/log_capture.h"

namespace {

using movra::Vek2Process;
using movra::ZylBufferProvider;

constexpr int kRate = 48000;
constexpr int kBlock = 256;
// Sixty blocks make 60 * 256 = 15360 frames, 0.32 s at 48 kHz, so whatever the core carries from
// one block to the next is part of the comparison.
constexpr int kBlocks = 60;

// A stereo sine pair at half scale: 1 kHz left, 440 Hz right.
float sine(int frame, int channel) {
  const double hz = channel == 0 ? 1000.0 : 440.0;
  // The phase follows from the absolute frame number, which is why callers pass b * kBlock + f. A
  // number restarted in each block would put a jump at the block edges: 256 frames are not a whole
  // number of the 48-frame periods of 1 kHz.
  return static_cast<float>(0.5 * std::sin(2.0 * M_PI * hz * frame / kRate));
}

// Full scale of each integer format, 0 for float.
double fullScale(audio_format_t format) {
  switch (format) {
    case AUDIO_FORMAT_PCM_16_BIT: return 32768.0;
    case AUDIO_FORMAT_PCM_32_BIT: return 2147483648.0;
    case AUDIO_FORMAT_PCM_8_24_BIT: return 16777216.0;
    default: return 0.0;
  }
}

void writeSample(ZylBufferProvider& buffer, size_t index, float x, audio_format_t format) {
  const double scale = fullScale(format);
  if (format == AUDIO_FORMAT_PCM_FLOAT) {
    reinterpret_cast<float*>(buffer.data())[index] = x;
  } else if (format == AUDIO_FORMAT_PCM_16_BIT) {
    // lrint rounds to a nearest step instead of cutting toward zero. The sine peaks at 0.5, which
    // is 16384 here; a sample of 1.0 would give 32768, one more than int16_t holds.
    reinterpret_cast<int16_t*>(buffer.data())[index] = static_cast<int16_t>(std::lrint(static_cast<double>(x) * scale));
  } else {
    reinterpret_cast<int32_t*>(buffer.data())[index] = static_cast<int32_t>(std::lrint(static_cast<double>(x) * scale));
  }
}

float readSample(const ZylBufferProvider& buffer, size_t index, audio_format_t format) {
  // Float has to leave before the division, because fullScale answers 0 for it.
  if (format == AUDIO_FORMAT_PCM_FLOAT) return reinterpret_cast<const float*>(buffer.data())[index];
  const double scale = fullScale(format);
  if (format == AUDIO_FORMAT_PCM_16_BIT)
    return static_cast<float>(reinterpret_cast<const int16_t*>(buffer.data())[index] / scale);
  return static_cast<float>(reinterpret_cast<const int32_t*>(buffer.data())[index] / scale);
}

// The stereo output of kBlocks blocks of the sine pair in one format, as floats.
std::vector<float> processSine(audio_format_t format) {
  Vek2Process bridge(true, false, "ZylVek2Process");
  // The checks in this function are EXPECT because gtest's ASSERT macros need a function returning
  // void. A failed step is reported and the run goes on.
  EXPECT_EQ(bridge.init(), 0);
  EXPECT_EQ(bridge.configure(kBlock, kRate, format, AUDIO_CHANNEL_OUT_STEREO, AUDIO_CHANNEL_OUT_STEREO), 0);
  ZylBufferProvider in, out;
  in.configure(kBlock, format, AUDIO_CHANNEL_OUT_STEREO);
  out.configure(kBlock, format, AUDIO_CHANNEL_OUT_STEREO);
  std::vector<float> result;
  for (int b = 0; b < kBlocks; ++b) {
    for (int f = 0; f < kBlock; ++f)
      for (int c = 0; c < 2; ++c) writeSample(in, static_cast<size_t>(2 * f + c), sine(b * kBlock + f, c), format);
    EXPECT_EQ(bridge.process(&in, &out), 0) << format << " block " << b;
    for (size_t i = 0; i < 2 * kBlock; ++i) result.push_back(readSample(out, i, format));
  }
  return result;
}

TEST(BridgeWithCore, EveryFormatMatchesTheFloatRun) {
  const std::vector<float> reference = processSine(AUDIO_FORMAT_PCM_FLOAT);
  double energy = 0.0;
  for (float x : reference) energy += static_cast<double>(x) * static_cast<double>(x);
  // Silent runs would agree with each other in every format, so the reference must first prove to
  // be audible.
  ASSERT_GT(std::sqrt(energy / static_cast<double>(reference.size())), 0.05) << "the float run carries the sine";
  for (audio_format_t format : {AUDIO_FORMAT_PCM_16_BIT, AUDIO_FORMAT_PCM_32_BIT, AUDIO_FORMAT_PCM_8_24_BIT}) {
    const std::vector<float> output = processSine(format);
    ASSERT_EQ(output.size(), reference.size());
    double worst = 0.0;
    for (size_t i = 0; i < output.size(); ++i)
      worst = std::max(worst, std::fabs(static_cast<double>(output[i]) - static_cast<double>(reference[i])));
    // The limit of -80 dB is a difference of 1e-4. One 16-bit step is about 3.05e-5, so an error
    // of three steps still passes and one of four fails. The floor of 1e-12 keeps log10 away from
    // zero when the runs are identical.
    EXPECT_LT(20.0 * std::log10(std::max(worst, 1e-12)), -80.0) << "format " << format << ", worst " << worst;
  }
}

TEST(BridgeWithCore, StereoInto714WritesTwelveChannelsOnly) {
  Vek2Process bridge(true, false, "ZylVek2Process");
  ASSERT_EQ(bridge.init(), 0);
  ASSERT_EQ(bridge.configure(kBlock, kRate, AUDIO_FORMAT_PCM_FLOAT, AUDIO_CHANNEL_OUT_STEREO,
                             AUDIO_CHANNEL_OUT_7POINT1POINT4),
            0);
  EXPECT_EQ(bridge.outputMode(), 13);
  ZylBufferProvider in, stereo;
  in.configure(kBlock, AUDIO_FORMAT_PCM_FLOAT, AUDIO_CHANNEL_OUT_STEREO);
  stereo.configure(kBlock, AUDIO_FORMAT_PCM_FLOAT, AUDIO_CHANNEL_OUT_STEREO);
  // Twelve channels of one block inside guard floats.
  constexpr size_t kGuard = 64;
  constexpr float kPattern = -12345.0f;
  // 64 + 12 * 256 + 64 = 3200 floats. buffer.f32 points into this vector, so it must not be
  // resized while out is in use.
  std::vector<float> store(2 * kGuard + 12 * kBlock, kPattern);
  movra::AudioBufferProvider out;
  out.configure(AUDIO_FORMAT_PCM_FLOAT, AUDIO_CHANNEL_OUT_7POINT1POINT4);
  audio_buffer_s buffer{};
  buffer.frameCount = kBlock;
  buffer.f32 = store.data() + kGuard;
  out.set(&buffer);
  double energy = 0.0;
  for (int b = 0; b < 20; ++b) {
    auto* samples = reinterpret_cast<float*>(in.data());
    for (int f = 0; f < kBlock; ++f)
      for (int c = 0; c < 2; ++c) samples[2 * f + c] = sine(b * kBlock + f, c);
    {
      android::LogCapture quiet;  // the refusal's error
      // The refused call comes before each good one and gets the same input, so a refusal that
      // left the bridge unable to continue would fail the next assertion.
      EXPECT_EQ(bridge.process(&in, &stereo), -ENOSYS) << "prepare answers 12 channels";
    }
    ASSERT_EQ(bridge.process(&in, &out), 0);
    for (size_t i = 0; i < 12 * kBlock; ++i) {
      ASSERT_TRUE(std::isfinite(buffer.f32[i]));
      energy += static_cast<double>(buffer.f32[i]) * static_cast<double>(buffer.f32[i]);
    }
  }
  // A sum over 20 * 3072 samples: it shows that the output is not silent and says nothing about
  // its level.
  EXPECT_GT(energy, 1.0);
  for (size_t i = 0; i < kGuard; ++i) {
    // Exact comparison works because the pattern is stored and never computed with. Thirteen
    // interleaved channels would need 3328 floats and run into the rear guard.
    EXPECT_EQ(store[i], kPattern);
    EXPECT_EQ(store[kGuard + 12 * kBlock + i], kPattern);
  }
}

}  // namespace
