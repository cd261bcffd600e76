// The factory's chain on the real core, driven from three threads at once:
// the audio thread, a service thread re-creating the core and rewriting what
// process reads, and a thread switching the effect on and off. Run under
// ThreadSanitizer it shows that the effect object serializes them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "chain/param_names.h"
#include "object/effect_vek.h"
#include "zylpreg/PregainSynchronizer.h"

namespace {

using movra::paramCode;

// 480 frames at 48000 Hz are 10 ms of sound per buffer.
constexpr size_t kFrames = 480;
constexpr auto kDuration = std::chrono::milliseconds(1500);

TEST(EffectObjectStress, ProcessingStaysFiniteWhileServiceThreadsReconfigure) {
  std::unique_ptr<movra::IEffectZyl> effect(movra::IEffectZyl::EffectZylFactory());
  ASSERT_EQ(effect->init(), 0);
  buffer_config_s stereo{};
  stereo.buffer.frameCount = kFrames;
  stereo.samplingRate = 48000;
  stereo.channels = AUDIO_CHANNEL_OUT_STEREO;
  stereo.format = AUDIO_FORMAT_PCM_FLOAT;
  ASSERT_EQ(effect->setConfig(stereo, stereo), 0);
  ASSERT_EQ(effect->setIoHandle(7), 0);
  ASSERT_EQ(effect->setEnabled(true), 0);

  const auto deadline = std::chrono::steady_clock::now() + kDuration;
  // The deadline is copied into the lambda, so the three threads read it without sharing anything
  // that changes.
  const auto running = [deadline] { return std::chrono::steady_clock::now() < deadline; };
  std::atomic<bool> finite{true};
  std::atomic<int> buffers{0};
  std::atomic<int> resets{0};

  std::thread audio([&] {
    std::vector<float> in(kFrames * 2), out(kFrames * 2);
    uint64_t frame = 0;
    while (running()) {
      for (size_t i = 0; i < kFrames; ++i, ++frame) {
        // 240 frames advance the phase by about 6.283, one full turn, so a buffer holds two
        // periods. The frame counter runs on across buffers, which keeps the sine continuous.
        const auto x = static_cast<float>(0.25 * std::sin(0.0261799 * static_cast<double>(frame)));
        in[2 * i] = x;
        in[2 * i + 1] = -x;
      }
      audio_buffer_s inBuffer{kFrames, {in.data()}};
      audio_buffer_s outBuffer{kFrames, {out.data()}};
      // The answer is ignored because the toggler may have switched the effect off. The output
      // starts as zeros, so a buffer left unwritten still passes the finite check.
      effect->process(&inBuffer, &outBuffer);
      for (float y : out)
        if (!std::isfinite(y)) finite = false;
      ++buffers;
    }
  });
  std::thread service([&] {
    int32_t type = 1;
    while (running()) {
      // Flips before the call, so the first type sent is 2 and each request differs from the one
      // before. Repeating a type would not re-create the core.
      type = type == 1 ? 2 : 1;
      if (effect->setParam(AUDIO_DEVICE_OUT_SPEAKER, paramCode("vbon"), &type, 1) == 0) ++resets;
      const int32_t downmix[4] = {11585, 11585, 8192, 8192};
      effect->setParam(AUDIO_DEVICE_OUT_SPEAKER, paramCode("dmc"), downmix, 4);
      const int32_t device[3] = {type - 1, 0, 1};
      effect->setParam(AUDIO_DEVICE_OUT_SPEAKER, paramCode("dom"), device, 3);
      effect->commitChangedParams(AUDIO_DEVICE_OUT_SPEAKER);
      effect->commitAllParams(AUDIO_DEVICE_BIT_DEFAULT);
    }
  });
  std::thread toggler([&] {
    bool enabled = true;
    while (running()) {
      // Starts from the enabled state set above, so the first flip switches the effect off.
      enabled = !enabled;
      effect->setEnabled(enabled);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  audio.join();
  service.join();
  toggler.join();

  EXPECT_TRUE(finite.load());
  // Without these two counts the test would also pass if no buffer was processed or no type change
  // succeeded.
  EXPECT_GT(buffers.load(), 0);
  EXPECT_GT(resets.load(), 0);
  // Destroying the effect unregisters it, so the synchronizer is cleared afterwards.
  effect.reset();
  android::PregainSynchronizer::getInstance().clear();
}

}  // namespace
