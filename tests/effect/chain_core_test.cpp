// The chain of crossfade, block adapter and bridge over the real core.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

#include "bridge/vek2_process.h"
#include "chain/buffer_adapter.h"
#include "chain/crossfade_process.h"
#include "chain_test_nodes.h"

namespace {

using vek::test::sampleAt;
using vek::test::setSample;

constexpr uint32_t kFrames = 480;

// Sizes its memory from the frame size, which is known once the base has configured the provider.
// The provider points into bytes, so bytes must not be resized afterwards.
struct Buffer : vek::test::ProviderView {
  Buffer(audio_format_t format, audio_channel_mask_t mask) : ProviderView(format, mask) {
    bytes.assign(static_cast<size_t>(kFrames) * provider.frameSize(), 0);
    point(bytes.data(), kFrames);
  }
  size_t samples() const { return static_cast<size_t>(kFrames) * provider.channels(); }
  std::vector<uint8_t> bytes;
};

// Sentinel outputs: a NaN, or the most negative 16-bit value, which the
// limited output of a quarter-scale sine does not reach.
double sentinelOf(uint32_t code) { return code == movra::ZYL_BUFFER_FORMAT_FLOAT ? std::nan("") : -32768.0; }

// Nests the nodes: the crossfade calls the block adapter, which gathers blocks for the bridge. An
// answer of -ENODEV from configure counts as accepted, and the calls after it must still answer 0.
struct ChainRun {
  ChainRun(audio_format_t sampleFormat, audio_channel_mask_t inMask, audio_channel_mask_t outMask)
      : chain(new movra::VekBufferAdapter(new movra::Vek2Process(true, false, "ZylVek2Process"))),
        in(sampleFormat, inMask),
        out(sampleFormat, outMask),
        code(movra::bufferFormatOf(sampleFormat)) {
    EXPECT_EQ(chain.init(), 0);
    const int configured = chain.configure(static_cast<int>(kFrames), 48000, sampleFormat, inMask, outMask);
    EXPECT_TRUE(configured == 0 || configured == -ENODEV) << configured;
  }
  // One call of a quarter-scale 1 kHz sine on every input channel; whether
  // every output sample was written, and the output's peak.
  int run(bool& written, double& peak) {
    const uint32_t channels = in.provider.channels();
    const double scale = code == movra::ZYL_BUFFER_FORMAT_FLOAT ? 0.25 : 8192.0;
    for (uint32_t f = 0; f < kFrames; ++f)
      for (uint32_t c = 0; c < channels; ++c)
        setSample(in.bytes.data(), static_cast<size_t>(f) * channels + c, code,
                  scale * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(frame + f) / 48000.0));
    frame += kFrames;
    const double sentinel = sentinelOf(code);
    for (size_t i = 0; i < out.samples(); ++i) setSample(out.bytes.data(), i, code, sentinel);
    const int answer = chain.process(&in.provider, &out.provider);
    written = true;
    peak = 0.0;
    for (size_t i = 0; i < out.samples(); ++i) {
      const double x = sampleAt(out.bytes.data(), i, code);
      // A NaN differs from everything, itself included, so for float isfinite finds the samples
      // left unwritten; the comparison finds them for 16-bit.
      written = written && std::isfinite(x) && x != sentinel;
      peak = std::max(peak, std::fabs(x));
    }
    return answer;
  }
  movra::VekCrossfadeProcess chain;
  Buffer in, out;
  uint32_t code;
  int64_t frame = 0;
};

// Runs 2 to 8 channels and 8 to 2, in 16-bit and float, from bypassed to active and back.
TEST(ChainWithCore, StereoAnd512FadeInAndBackWithEveryOutputSampleWritten) {
  struct Row {
    audio_channel_mask_t in, out;
  };
  const Row rows[] = {{AUDIO_CHANNEL_OUT_STEREO, AUDIO_CHANNEL_OUT_5POINT1POINT2},
                      {AUDIO_CHANNEL_OUT_5POINT1POINT2, AUDIO_CHANNEL_OUT_STEREO}};
  for (audio_format_t format : {AUDIO_FORMAT_PCM_16_BIT, AUDIO_FORMAT_PCM_FLOAT}) {
    for (const Row& row : rows) {
      const std::string name = "format " + std::to_string(format) + " mask " + std::to_string(row.in) + " to " +
                               std::to_string(row.out);
      ChainRun run(format, row.in, row.out);
      run.chain.setEnabled(true);
      bool written = false;
      double peak = 0.0;
      int calls = 0;
      // The limit of 30 calls ends the loop if the state is not reached, and the count below then
      // fails.
      for (; run.chain.state() != movra::PROCESS_ACTIVE && calls < 30; ++calls) {
        ASSERT_EQ(run.run(written, peak), 0) << name << " call " << calls;
        ASSERT_TRUE(written) << name << " call " << calls;
      }
      // The preroll of 1536 frames ends on a call border, after 4 calls or 1920 frames; the 5120
      // frames of fade then need 10.67 more calls, so 11, which makes 15.
      EXPECT_EQ(calls, 15) << name;
      double activePeak = 0.0;
      for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(run.run(written, peak), 0) << name;
        ASSERT_TRUE(written) << name;
        // The largest peak of ten calls counts, so a quiet start of the core does not fail the
        // test.
        activePeak = std::max(activePeak, peak);
      }
      EXPECT_GT(activePeak, run.code == movra::ZYL_BUFFER_FORMAT_FLOAT ? 0.01 : 300.0) << name << ": the core's output";
      run.chain.setEnabled(false);
      for (calls = 0; run.chain.state() != movra::PROCESS_BYPASSED && calls < 30; ++calls) {
        ASSERT_EQ(run.run(written, peak), 0) << name;
        ASSERT_TRUE(written) << name;
      }
      // The fade out has no preroll: 5120 / 480, rounded up.
      EXPECT_EQ(calls, 11) << name;
      // With equal channel counts a bypassed crossfade answers -ENOSYS; here the dry input has to
      // be fitted to another layout, so the answer is 0 and the output must still be complete.
      ASSERT_EQ(run.run(written, peak), 0) << name << ": bypassed, unequal layouts";
      EXPECT_TRUE(written) << name;
    }
  }
}

}  // namespace
