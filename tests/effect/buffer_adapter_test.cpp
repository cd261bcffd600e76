// The block adapter over an inner node that copies its input.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "chain/buffer_adapter.h"
#include "chain_test_nodes.h"
#include "test_buffers.h"

namespace {

using movra::VekBufferAdapter;
using vek::test::GuardedBytes;

constexpr audio_channel_mask_t kStereo = AUDIO_CHANNEL_OUT_STEREO;

// Copies every block it gets and records its frame counts.
class IdentityNode : public movra::IZylProcess {
 public:
  int init() override { return 0; }
  void setEnabled(bool enabled) override { enabledCalls.push_back(enabled); }
  int configure(int, int, audio_format_t, audio_channel_mask_t, audio_channel_mask_t) override { return configureAnswer; }
  int getParam(int, int*, int*) override { return 0; }
  int setParam(int, const int*, int) override { return 0; }
  int process(movra::BufferProvider* in, movra::BufferProvider* out) override {
    // The count is recorded before the failure check, so a block that fails is still listed;
    // failingCall therefore counts from 1, and its default -1 matches no call.
    blockFrames.push_back(in->frames());
    if (static_cast<int>(blockFrames.size()) == failingCall) return -ENOSYS;
    std::memcpy(out->data(), in->data(), static_cast<size_t>(in->frames()) * in->frameSize());
    return 0;
  }
  std::vector<uint32_t> blockFrames;
  std::vector<bool> enabledCalls;
  int configureAnswer = 0;
  int failingCall = -1;
};

// Stereo 32-bit frames numbered from 1: sample (f, c) = 2 f + c + 1, so that
// the silence of the first block is told apart from frame 0.
int32_t numbered(int64_t frame, int channel) { return static_cast<int32_t>(2 * frame + channel + 1); }

struct View : vek::test::ProviderView {
  View(void* data, uint32_t frames) : ProviderView(data, frames, AUDIO_FORMAT_PCM_32_BIT, kStereo) {}
};

// One call of frames frames starting at frame first; the output with guards.
struct Call {
  // Takes 8 output bytes per frame, two channels of 4 bytes, and numbers the input by absolute
  // frame, so that consecutive calls join into one signal.
  Call(int64_t first, uint32_t frames) : input(2 * frames), output(8 * static_cast<size_t>(frames), 0) {
    for (uint32_t f = 0; f < frames; ++f)
      for (int c = 0; c < 2; ++c) input[2 * f + static_cast<uint32_t>(c)] = numbered(first + f, c);
  }
  int run(VekBufferAdapter& adapter) {
    View in(input.data(), static_cast<uint32_t>(input.size() / 2)), out(output.data(), static_cast<uint32_t>(input.size() / 2));
    return adapter.process(&in.provider, &out.provider);
  }
  const int32_t* samples() { return static_cast<const int32_t*>(output.data()); }
  std::vector<int32_t> input;
  GuardedBytes output;
};

// Feeds 24 calls of random length per rate and checks the joined output across the call borders.
// The generator is seeded with the rate, so a failure repeats with the same call sizes on the same
// standard library.
TEST(BlockAdapter, JoinedOutputIsTheInputOneBlockLaterAtEveryRate) {
  struct Row {
    int rate;
    uint32_t block;
  };
  const Row rows[] = {{32000, 256}, {44100, 256}, {48000, 256}, {88200, 512},
                      {96000, 512}, {176400, 1024}, {192000, 1024}};
  for (const Row& row : rows) {
    auto* node = new IdentityNode;
    VekBufferAdapter adapter(node);
    // The 480 passed here does not set the block: the expected block follows the rate, 256 frames
    // up to 48000 Hz, 512 up to 96000 Hz and 1024 above.
    ASSERT_EQ(adapter.configure(480, row.rate, AUDIO_FORMAT_PCM_32_BIT, kStereo, kStereo), 0);
    EXPECT_EQ(adapter.blockFrames(), row.block);
    std::mt19937 gen(static_cast<uint32_t>(row.rate));
    std::uniform_int_distribution<uint32_t> size(1, 3000);
    int64_t frame = 0;
    for (int i = 0; i < 24; ++i) {
      const uint32_t frames = size(gen);
      Call call(frame, frames);
      ASSERT_EQ(call.run(adapter), 0) << row.rate << " call " << i;
      ASSERT_TRUE(call.output.intact()) << row.rate << " call " << i;
      for (uint32_t f = 0; f < frames; ++f) {
        // The output lags the input by one block. With a block of 256, output frame 300 must hold
        // input frame 44, whose first sample is 2 * 44 + 1 = 89; output frames 0 to 255 have a
        // negative source and must be 0.
        const int64_t source = frame + f - row.block;
        for (int c = 0; c < 2; ++c)
          ASSERT_EQ(call.samples()[2 * f + static_cast<uint32_t>(c)], source < 0 ? 0 : numbered(source, c))
              << row.rate << " frame " << frame + f;
      }
      frame += frames;
    }
    // Integer division: frames after the last full block stay in the adapter and have not reached
    // the inner node.
    EXPECT_EQ(node->blockFrames.size(), static_cast<size_t>(frame / row.block)) << row.rate;
    for (uint32_t frames : node->blockFrames) ASSERT_EQ(frames, row.block) << row.rate;
  }
}

// After two calls 200 frames are gathered, short of the 256 of a block at 48000 Hz; the third
// brings 300, which runs one block and leaves 44.
TEST(BlockAdapter, HundredFrameCallsRunTheInnerNodeOnTheThird) {
  auto* node = new IdentityNode;
  VekBufferAdapter adapter(node);
  ASSERT_EQ(adapter.configure(100, 48000, AUDIO_FORMAT_PCM_32_BIT, kStereo, kStereo), 0);
  for (int i = 0; i < 3; ++i) {
    Call call(100 * i, 100);
    EXPECT_EQ(call.run(adapter), 0);
    EXPECT_EQ(node->blockFrames.size(), i < 2 ? 0u : 1u) << i;
  }
}

TEST(BlockAdapter, EmptyCallWritesNothing) {
  auto* node = new IdentityNode;
  VekBufferAdapter adapter(node);
  ASSERT_EQ(adapter.configure(256, 48000, AUDIO_FORMAT_PCM_32_BIT, kStereo, kStereo), 0);
  GuardedBytes output(0, 0);
  int32_t input[2] = {1, 2};
  View in(input, 0), out(output.data(), 0);
  EXPECT_EQ(adapter.process(&in.provider, &out.provider), 0);
  EXPECT_TRUE(output.intact());
  EXPECT_TRUE(node->blockFrames.empty());
}

// The first 256 output frames are the initial silence, the next 256 the answer of the first block.
// The second block fails at input frame 512, so nothing is written from there on, and the
// remaining 188 frames keep their fill.
TEST(BlockAdapter, InnerErrorMidCallEndsItAndKeepsTheFramesWritten) {
  auto* node = new IdentityNode;
  VekBufferAdapter adapter(node);
  ASSERT_EQ(adapter.configure(256, 48000, AUDIO_FORMAT_PCM_32_BIT, kStereo, kStereo), 0);
  node->failingCall = 2;
  Call call(0, 700);  // blocks end at frames 256 and 512
  EXPECT_EQ(call.run(adapter), -ENOSYS);
  EXPECT_EQ(node->blockFrames.size(), 2u);
  EXPECT_TRUE(call.output.intact());
  for (uint32_t f = 0; f < 512; ++f) {
    ASSERT_EQ(call.samples()[2 * f], f < 256 ? 0 : numbered(f - 256, 0)) << f;
  }
  // 0xa5 bytes: what GuardedBytes holds where nothing was written.
  int32_t untouched;
  std::memset(&untouched, 0xa5, sizeof untouched);
  for (uint32_t f = 512; f < 700; ++f) ASSERT_EQ(call.samples()[2 * f], untouched) << f;
}

TEST(BlockAdapter, RefusesAudioBeforeAConfigureAndBuffersOfAnotherLayout) {
  auto* node = new IdentityNode;
  VekBufferAdapter adapter(node);
  Call before(0, 300);
  EXPECT_EQ(before.run(adapter), -ENOSYS);
  ASSERT_EQ(adapter.configure(256, 48000, AUDIO_FORMAT_PCM_32_BIT, kStereo, AUDIO_CHANNEL_OUT_5POINT1), 0);
  Call stereoOut(0, 300);
  EXPECT_EQ(stereoOut.run(adapter), -ENOSYS);
  // 300 frames would complete a 256-frame block, so an empty list shows that both refusals came
  // before the inner node was called.
  EXPECT_TRUE(node->blockFrames.empty());
}

// Two errors of the inner node are treated differently: -EINVAL leaves the old 256-frame block and
// its gathered frames in place, while -ENODEV is passed on but the new configuration, 512 frames
// at 96000 Hz, takes effect.
TEST(BlockAdapter, ConfigureErrorOfTheInnerNodeKeepsTheBlocks) {
  auto* node = new IdentityNode;
  VekBufferAdapter adapter(node);
  ASSERT_EQ(adapter.configure(256, 48000, AUDIO_FORMAT_PCM_32_BIT, kStereo, kStereo), 0);
  Call first(0, 300);
  ASSERT_EQ(first.run(adapter), 0);
  node->configureAnswer = -EINVAL;
  EXPECT_EQ(adapter.configure(256, 96000, AUDIO_FORMAT_PCM_32_BIT, kStereo, kStereo), -EINVAL);
  EXPECT_EQ(adapter.blockFrames(), 256u);
  Call second(300, 300);
  ASSERT_EQ(second.run(adapter), 0);
  // The first call ran one block and left 44 of its 300 frames, so this output begins with input
  // frame 44, sample 89, as if no configure had come between.
  EXPECT_EQ(second.samples()[0], numbered(300 - 256, 0)) << "the gathered frames went on";
  node->configureAnswer = -ENODEV;
  EXPECT_EQ(adapter.configure(256, 96000, AUDIO_FORMAT_PCM_32_BIT, kStereo, kStereo), -ENODEV);
  EXPECT_EQ(adapter.blockFrames(), 512u);
  Call third(600, 300);
  ASSERT_EQ(third.run(adapter), 0);
  EXPECT_EQ(third.samples()[0], 0) << "a new configure starts with silence";
}

// setEnabled must reach the inner node once per call and in the same order.
TEST(BlockAdapter, PassesEnableChangesToTheInnerNode) {
  auto* node = new IdentityNode;
  VekBufferAdapter adapter(node);
  adapter.setEnabled(true);
  adapter.setEnabled(false);
  EXPECT_EQ(node->enabledCalls, (std::vector<bool>{true, false}));
  EXPECT_EQ(adapter.deviceChanged(), 0);
}

}  // namespace
