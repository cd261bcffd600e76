// The product context over the factory's chain and the real core: layout
// changes with exact-size buffers, and every thread the framework and the
// parameter service use at once (run under ThreadSanitizer in CI).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "chain/channel_layouts.h"
#include "chain/param_names.h"
#include "context/effect_params.h"
#include "context/vek_effect_context.h"
#include "context_test_support.h"
#include "param_block.h"
#include "zylpreg/PregainSynchronizer.h"

namespace {

using movra::paramCode;
using movra::VekEffectContext;
using vek::test::effectConfig;
using vek::test::ServiceHolder;

// 480 is no multiple of 256, 512 or 1024, the block lengths the core works in, so the buffers
// passed to the context do not line up with core blocks.
constexpr size_t kFrames = 480;

// Fills a stereo sine into `in` (frames from `frame` on).
void stereoSine(float* in, size_t frames, uint64_t& frame) {
  // The caller keeps the frame counter, so the phase runs on from one buffer to the next without a
  // step at the boundary.
  for (size_t i = 0; i < frames; ++i, ++frame) {
    // The step is close to 2 pi / 240, which makes one period 240 frames and puts two periods into
    // a buffer of 480.
    const auto x = static_cast<float>(0.25 * std::sin(0.0261799 * static_cast<double>(frame)));
    in[2 * i] = x;
    in[2 * i + 1] = -x;
  }
}

// One enabled context goes through the three layouts in turn, so each setConfig after the first
// has to replace a chain that has already processed audio.
TEST(ProductContextCore, StereoToSevenOneFourAndBackWithExactBuffers) {
  // The synchronizer is one object for the whole process. It is cleared here and again at the end
  // to keep entries from crossing between tests.
  android::PregainSynchronizer::getInstance().clear();
  VekEffectContext context;
  ASSERT_EQ(context.init(), 0);
  ASSERT_EQ(context.offload(false, 9), 0);
  ASSERT_EQ(context.enable(), 0);
  struct Row {
    audio_channel_mask_t in;
    audio_channel_mask_t out;
    // True when input and output use the same memory.
    bool shared;
  };
  const Row rows[] = {
      {AUDIO_CHANNEL_OUT_STEREO, AUDIO_CHANNEL_OUT_7POINT1POINT4, false},
      {AUDIO_CHANNEL_OUT_7POINT1POINT4, AUDIO_CHANNEL_OUT_STEREO, false},
      {AUDIO_CHANNEL_OUT_STEREO, AUDIO_CHANNEL_OUT_7POINT1POINT4, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << std::hex << row.in << " to " << row.out << (row.shared ? ", shared" : ""));
    effect_config_s config = effectConfig(row.in, row.out, AUDIO_FORMAT_PCM_FLOAT, kFrames);
    ASSERT_EQ(context.setConfig(&config), 0);
    const uint32_t inChannels = movra::channelCountOf(row.in);
    const uint32_t outChannels = movra::channelCountOf(row.out);
    double energy = 0;
    uint64_t frame = 0;
    for (int call = 0; call < 40; ++call) {
      const size_t outSize = kFrames * outChannels;
      // In-place processing needs room for the wider side. Stereo to 7.1.4 takes 480 * 12 = 5760
      // floats, although the input fills just 960. The sizes have no slack, so a memory checker
      // can notice an access past the end.
      const size_t inSize = row.shared ? std::max(outSize, kFrames * inChannels) : kFrames * inChannels;
      auto inData = std::make_unique<float[]>(inSize);
      std::vector<float> stereo(2 * kFrames);
      stereoSine(stereo.data(), kFrames, frame);
      // Even channels get the left signal and odd ones the right, so the wide input has sound in
      // all its channels.
      for (size_t i = 0; i < kFrames; ++i)
        for (uint32_t c = 0; c < inChannels; ++c) inData[i * inChannels + c] = stereo[2 * i + (c & 1)];
      auto outData = row.shared ? nullptr : std::make_unique<float[]>(outSize);
      float* out = row.shared ? inData.get() : outData.get();
      audio_buffer_s inBuffer{kFrames, {inData.get()}};
      audio_buffer_s outBuffer{kFrames, {out}};
      ASSERT_EQ(context.process(&inBuffer, &outBuffer), 0) << call;
      for (size_t i = 0; i < outSize; ++i) {
        ASSERT_TRUE(std::isfinite(out[i])) << i;
        energy += static_cast<double>(out[i]) * static_cast<double>(out[i]);
      }
    }
    // A channel that passed the sine unchanged would add about 40 * 480 * 0.03125 = 600, so the
    // limit of 1 tells sound from silence and says nothing about level.
    EXPECT_GT(energy, 1.0) << "processed audio arrives in the output layout";
  }
  android::PregainSynchronizer::getInstance().clear();
}

TEST(ProductContextStress, ServiceCallbacksFrameworkThreadsAndTheAudioThreadTogether) {
  android::PregainSynchronizer::getInstance().clear();
  // Declared before the context so that it outlives it; the context is released below while the
  // service still runs.
  ServiceHolder service;
  auto context = std::make_unique<VekEffectContext>();
  ASSERT_EQ(context->init(), 0);
  ASSERT_EQ(context->offload(false, 4), 0);
  effect_config_s config = effectConfig(AUDIO_CHANNEL_OUT_STEREO, AUDIO_CHANNEL_OUT_STEREO, AUDIO_FORMAT_PCM_FLOAT);
  ASSERT_EQ(context->setConfig(&config), 0);
  ASSERT_EQ(context->enable(), 0);
  context->setDevice(AUDIO_DEVICE_OUT_SPEAKER);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
  // Copies the deadline, so the threads share no mutable state through this check.
  const auto running = [deadline] { return std::chrono::steady_clock::now() < deadline; };
  // Written by the audio thread and read by the main one, hence atomic.
  std::atomic<bool> finite{true};
  std::atomic<int> buffers{0};

  std::thread audio([&] {
    // Room for the widest output layout the configurations below ask for.
    std::vector<float> in(2 * kFrames), out(12 * kFrames);
    uint64_t frame = 0;
    while (running()) {
      stereoSine(in.data(), kFrames, frame);
      audio_buffer_s inBuffer{kFrames, {in.data()}};
      audio_buffer_s outBuffer{kFrames, {out.data()}};
      // The result is not checked, because the devices thread may be changing the configuration at
      // that moment. What counts is that the output stays finite.
      context->process(&inBuffer, &outBuffer);
      for (float y : out)
        if (!std::isfinite(y)) finite = false;
      ++buffers;
    }
  });
  std::thread parameters([&] {
    int32_t round = 0;
    while (running()) {
      // The lowest bit of the counter flips the values in each round, so the parameters really
      // change.
      ++round;
      auto block = swvek_test::encodeParamBlock(
          AUDIO_DEVICE_OUT_SPEAKER, {{AUDIO_DEVICE_OUT_SPEAKER, paramCode("dom"), {round & 1, 0, 1}},
                                     {AUDIO_DEVICE_BIT_DEFAULT, paramCode("geon"), {round & 1}}});
      context->setParam(movra::EFFECT_PARAM_SET_VALUES, static_cast<uint32_t>(block.size()), block.data());
      int32_t word = 0;
      uint32_t size = 4;
      // The word read here is sent straight back as a four-byte value block, which mixes reads
      // with writes on the same context.
      context->getParam(movra::EFFECT_PARAM_TUNING_LEN, &size, &word);
      context->setParam(movra::EFFECT_PARAM_CPDP_VALUES, 4, &word);
      const uint32_t volume = static_cast<uint32_t>(round) << 12;
      context->setPostgain(&volume, 4);
    }
  });
  std::thread devices([&] {
    const audio_devices_t cycle[] = {AUDIO_DEVICE_OUT_WIRED_HEADPHONE, AUDIO_DEVICE_OUT_HDMI, AUDIO_DEVICE_OUT_SPEAKER};
    const audio_channel_mask_t outputs[] = {AUDIO_CHANNEL_OUT_5POINT1, AUDIO_CHANNEL_OUT_STEREO,
                                            AUDIO_CHANNEL_OUT_7POINT1POINT4};
    // Device and output mask advance together: headphones with 5.1, HDMI with stereo, speaker with
    // 7.1.4. The configuration is read back between changes to put readers in the race as well.
    for (size_t round = 0; running(); ++round) {
      context->setDevice(cycle[round % 3]);
      effect_config_s next = effectConfig(AUDIO_CHANNEL_OUT_STEREO, outputs[round % 3], AUDIO_FORMAT_PCM_FLOAT);
      context->setConfig(&next);
      effect_config_s read{};
      context->getConfig(&read);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::thread notices([&] {
    for (int32_t round = 0; running(); ++round) {
      // Periods of 5 and 7 make the two switches change in shifting combinations, which repeat
      // after 35 rounds.
      service.fyd->setGlobal(paramCode("AEDG"), round % 5 == 0);
      service.fyd->setGlobal(paramCode("PCCD"), round % 7 == 0);
      service.fyd->setGlobal(paramCode("OKEV"), 1);
      service.fyd->storeParams({{AUDIO_DEVICE_OUT_SPEAKER, paramCode("dom"), {1, 0, 1}},
                                {AUDIO_DEVICE_OUT_WIRED_HEADPHONE, paramCode("deon"), {round & 1}}});
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // The lambdas hold references to locals, so the threads must end before the context is released.
  for (std::thread* thread : {&audio, &parameters, &devices, &notices}) thread->join();
  // Lets the service finish its pending work while the context still exists.
  service.fyd->waitIdle();
  // Released by hand, so the client count below can show that the context has left the service.
  context.reset();
  EXPECT_TRUE(finite.load());
  EXPECT_GT(buffers.load(), 0);
  EXPECT_GT(service.countOf(vek::test::FydOp::queryStoredParams), 0u) << "updates reached the context";
  EXPECT_EQ(service.fyd->clientCount(), 0u);
  android::PregainSynchronizer::getInstance().clear();
}

}  // namespace
