// The crossfade over a stand-in inner node that writes a known wet signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "chain/crossfade_process.h"
#include "chain_test_nodes.h"
#include "log/log.h"
#include "log/log_capture.h"

namespace {

using movra::VekCrossfadeProcess;
using vek::test::drySignal;
using vek::test::sampleAt;
using vek::test::setSample;
using vek::test::WetNode;
using vek::test::wetSignal;

// Lengths in frames that the tests expect of the crossfade: the input alone is heard for the
// preroll, then the gain of the inner node climbs from 0 to 1 over the fade.
constexpr int kPreroll = 1536;
constexpr int kFade = 5120;
constexpr audio_channel_mask_t kStereo = AUDIO_CHANNEL_OUT_STEREO;

// A framework-style buffer of frames frames that owns its memory, or a view
// of another buffer's memory.
struct Buffer : vek::test::ProviderView {
  // minimumBytes lets the input's memory also hold a wider output when both share it. A stereo
  // 16-bit input of 480 frames needs 1920 bytes, an output of 12 channels 11520.
  Buffer(uint32_t frames, audio_format_t format, audio_channel_mask_t mask, size_t minimumBytes = 0)
      : ProviderView(format, mask) {
    bytes.assign(std::max(static_cast<size_t>(frames) * provider.frameSize(), minimumBytes), 0);
    point(bytes.data(), frames);
  }
  Buffer(uint32_t frames, audio_format_t format, audio_channel_mask_t mask, Buffer& shared)
      : ProviderView(shared.bytes.data(), frames, format, mask) {}
  // Read from the framework buffer rather than from bytes, which stays empty in a view of shared
  // memory.
  uint8_t* data() const { return static_cast<uint8_t*>(buffer.raw); }
  double at(size_t i) const { return sampleAt(data(), i, provider.format()); }
  std::vector<uint8_t> bytes;
};

// A crossfade over a WetNode with its own frame counter: the input of frame
// t is drySignal(t), so that the test knows what every frame holds.
struct Harness {
  // The node is built before the crossfade, in the order the members are declared, because the
  // crossfade is constructed from its pointer. The harness keeps that pointer to read what the
  // node recorded and does not delete it.
  explicit Harness(audio_format_t sampleFormat = AUDIO_FORMAT_PCM_16_BIT, int frames = 256,
                   audio_channel_mask_t inputMask = kStereo, audio_channel_mask_t outputMask = kStereo,
                   bool sharedBuffer = false)
      : node(new WetNode), crossfade(node), format(sampleFormat), inMask(inputMask), outMask(outputMask),
        shared(sharedBuffer) {
    EXPECT_EQ(crossfade.configure(frames, 48000, format, inMask, outMask), 0);
  }
  // One call of frames frames, silent or from the frame counter; its output
  // stays in out, whose samples are set to sentinel first.
  int run(uint32_t frames = 256, bool silent = false, double sentinel = 0.0) {
    Buffer outShape(0, format, outMask);
    in = std::make_unique<Buffer>(frames, format, inMask, frames * static_cast<size_t>(outShape.provider.frameSize()));
    const uint32_t code = in->provider.format();
    const uint32_t channels = in->provider.channels();
    if (shared) {
      out = std::make_unique<Buffer>(frames, format, outMask, *in);
    } else {
      out = std::make_unique<Buffer>(frames, format, outMask);
      for (size_t i = 0; i < static_cast<size_t>(frames) * out->provider.channels(); ++i)
        setSample(out->data(), i, code, sentinel);
    }
    inputSum = 0.0;
    // A silent call skips the loop and leaves the input at the zeros it was created with. The sum
    // adds the samples as stored, in the order WetNode adds them, so the two doubles can be
    // compared exactly.
    for (uint32_t f = 0; f < frames && !silent; ++f)
      for (uint32_t c = 0; c < channels; ++c) {
        setSample(in->data(), static_cast<size_t>(f) * channels + c, code, drySignal(code, t + f, c));
        inputSum += in->at(static_cast<size_t>(f) * channels + c);
      }
    first = t;
    // t advances on silent calls too. The wet signal matches it as long as the inner node has
    // processed every call from the start, since WetNode counts its own frames.
    t += frames;
    return crossfade.process(&in->provider, &out->provider);
  }
  void runCalls(int calls, uint32_t frames = 256, bool silent = false) {
    for (int i = 0; i < calls; ++i) run(frames, silent);
  }
  WetNode* node;
  VekCrossfadeProcess crossfade;
  audio_format_t format;
  audio_channel_mask_t inMask, outMask;
  bool shared;
  int64_t t = 0;      // frames fed since the start
  int64_t first = 0;  // the first frame of the last call
  double inputSum = 0.0;
  std::unique_ptr<Buffer> in, out;
};

// Sample i of the last call against g x wet + (1 - g) x dry in double: the
// crossfade mixes in float and truncates integers toward zero.
void expectMix(const Harness& h, int64_t wetFrame, size_t i, double g, const std::string& where) {
  const uint32_t code = h.in->provider.format();
  const double dry = h.in->at(i), wet = wetSignal(code, wetFrame, static_cast<uint32_t>(i % 2));
  const double reference = g * wet + (1.0 - g) * dry;
  // Allows for the precision of float, in proportion to the samples. For 32-bit samples that add
  // up to 2^30 the tolerance is 256 units, while for 16-bit ones it is far below one unit and left
  // out.
  const double rounding = (std::fabs(wet) + std::fabs(dry)) * 0x1p-22;
  if (code == movra::ZYL_BUFFER_FORMAT_FLOAT) {
    ASSERT_NEAR(h.out->at(i), reference, rounding) << where << " sample " << i;
  } else {
    // Truncation can turn a tiny error into a whole step: 99.9999 becomes 99 where the reference
    // says 100, so one unit is allowed.
    ASSERT_NEAR(h.out->at(i), std::trunc(reference), 1.0 + (code == movra::ZYL_BUFFER_FORMAT_PCM_32_BIT ? rounding : 0.0))
        << where << " sample " << i;
  }
}

// Checks each sample of a full cycle, bypassed to active and back, against a gain worked out from
// the frame number, so the call size shifts the start of the fade but must not shape its ramp.
TEST(Crossfade, FadesFollowTheFrameCounterForEveryBufferSize) {
  for (audio_format_t format : {AUDIO_FORMAT_PCM_16_BIT, AUDIO_FORMAT_PCM_32_BIT, AUDIO_FORMAT_PCM_FLOAT}) {
    for (int64_t size : {64, 256, 480, 1000, 2048}) {
      const std::string row = "format " + std::to_string(format) + " B " + std::to_string(size);
      Harness h(format, static_cast<int>(size));
      h.crossfade.setEnabled(true);
      // Rounds the preroll up to whole calls, since the fade starts on a call border: 1536 for
      // calls of 256, 1920 for 480, 2000 for 1000 and 2048 for 2048.
      const int64_t fadeStart = (kPreroll + size - 1) / size * size;
      while (h.crossfade.state() != movra::PROCESS_ACTIVE && h.t < 20000) {
        ASSERT_EQ(h.run(static_cast<uint32_t>(size)), 0) << row;
        for (int64_t f = 0; f < size; ++f) {
          const int64_t t = h.first + f;
          // The first fading frame still has gain 0, the one 2560 frames later 0.5. The minimum
          // holds the gain at 1 when the fade ends inside a call: with calls of 1000 it ends at
          // frame 7120, but the call runs to 8000.
          const double g = t < fadeStart ? 0.0 : std::min(static_cast<double>(t - fadeStart) / kFade, 1.0);
          for (size_t c = 0; c < 2; ++c) expectMix(h, t, static_cast<size_t>(2 * f) + c, g, row + " frame " + std::to_string(t));
        }
        const uint32_t expected = h.t < fadeStart ? movra::PREROLL_ACTIVE
                                  : h.t < fadeStart + kFade ? movra::FADE_TO_ACTIVE
                                                            : movra::PROCESS_ACTIVE;
        ASSERT_EQ(h.crossfade.state(), expected) << row << " after frame " << h.t;
      }
      ASSERT_EQ(h.run(static_cast<uint32_t>(size)), 0);
      for (size_t i = 0; i < static_cast<size_t>(2 * size); ++i) expectMix(h, h.first + static_cast<int64_t>(i / 2), i, 1.0, row + " active");

      h.crossfade.setEnabled(false);
      const int64_t fadeOutStart = h.t;
      while (h.crossfade.state() != movra::PROCESS_BYPASSED && h.t < fadeOutStart + 20000) {
        ASSERT_EQ(h.run(static_cast<uint32_t>(size)), 0) << row;
        for (int64_t f = 0; f < size; ++f) {
          const int64_t k = h.first + f - fadeOutStart;
          // Falls from 1 at the first frame of the fade out to 0 at frame 5120, and the maximum
          // holds it there for the rest of the last call.
          const double g = static_cast<double>(std::max<int64_t>(kFade - k, 0)) / kFade;
          for (size_t c = 0; c < 2; ++c) expectMix(h, h.first + f, static_cast<size_t>(2 * f) + c, g, row + " fade out " + std::to_string(k));
        }
        ASSERT_EQ(h.crossfade.state(), h.t < fadeOutStart + kFade ? movra::FADE_TO_BYPASS : movra::PROCESS_BYPASSED) << row;
      }
      // Bypassed with equal layouts: the input as it is, and no more chain.
      ASSERT_EQ(h.run(static_cast<uint32_t>(size)), -ENOSYS) << row;
      EXPECT_EQ(h.out->bytes, h.in->bytes) << row;
      // The inner node hears true on enabling, on entering the fade, on becoming active and again
      // when disabled, as it still runs during the fade out. False comes once the bypass is
      // reached.
      EXPECT_EQ(h.node->enabledCalls, (std::vector<bool>{true, true, true, true, false})) << row;
    }
  }
}

TEST(Crossfade, LogsEveryTransitionOfProcess) {
  android::LogCapture capture;
  Harness h;
  h.crossfade.setEnabled(true);
  // 26 calls of 256 frames are 6656, exactly the 1536 of the preroll and the 5120 of the fade, so
  // both transitions of process fall in them. The setEnabled message is looked up under a
  // different tag.
  h.runCalls(26);
  const char* tag = "ZylVekCrossfadeProcess";
  EXPECT_TRUE(capture.contains(ANDROID_LOG_DEBUG, "ZylZylCrossfadeProcess",
                               "setEnabled transitioning from PROCESS_BYPASSED state to PREROLL_ACTIVE"));
  EXPECT_TRUE(capture.contains(ANDROID_LOG_DEBUG, tag, "process transitioning from PREROLL_ACTIVE state to FADE_TO_ACTIVE"));
  EXPECT_TRUE(capture.contains(ANDROID_LOG_DEBUG, tag, "process transitioning from FADE_TO_ACTIVE state to PROCESS_ACTIVE"));
}

// The numbers in the names are the preroll or fade position in frames, as enter leaves it after
// calls of 256 frames.
enum class Start { kBypassed, kPreroll256, kFadeIn1024, kActive, kFadeOut4096 };
enum class Action { kEnable, kDisable, kDeviceChanged };

// Later states are reached through the earlier ones: six calls end the preroll, then four take the
// fade to 1024, or twenty take it to 5120 and the active state; four calls of fade out bring it
// back to 4096.
void enter(Harness& h, Start setup) {
  if (setup == Start::kBypassed) return;
  h.crossfade.setEnabled(true);
  if (setup == Start::kPreroll256) {
    h.run();
    return;
  }
  h.runCalls(6);
  if (setup == Start::kFadeIn1024) return h.runCalls(4);
  h.runCalls(20);
  if (setup == Start::kActive) return;
  h.crossfade.setEnabled(false);
  h.runCalls(4);
}

// Takes five states through three actions and checks the state, both positions and what the inner
// node is told. A repeated request changes nothing and tells the node nothing; a device change
// rewinds the preroll when active and cuts a fade to bypass short.
TEST(Crossfade, EnableDisableAndDeviceChangeInEveryState) {
  using S = Start;
  using A = Action;
  struct Row {
    Start setup;
    Action action;
    uint32_t state;
    int32_t fade;
    int32_t preroll;
    std::vector<bool> told;  // setEnabled calls the inner node gets
  };
  const Row rows[] = {
      {S::kBypassed, A::kEnable, movra::PREROLL_ACTIVE, 0, 0, {true}},
      {S::kBypassed, A::kDisable, movra::PROCESS_BYPASSED, 0, 0, {}},
      {S::kBypassed, A::kDeviceChanged, movra::PROCESS_BYPASSED, 0, 0, {}},
      {S::kPreroll256, A::kEnable, movra::PREROLL_ACTIVE, 0, 256, {}},
      {S::kPreroll256, A::kDisable, movra::PROCESS_BYPASSED, 0, 256, {false}},
      {S::kPreroll256, A::kDeviceChanged, movra::PREROLL_ACTIVE, 0, 256, {}},
      {S::kFadeIn1024, A::kEnable, movra::FADE_TO_ACTIVE, 1024, 1536, {}},
      {S::kFadeIn1024, A::kDisable, movra::FADE_TO_BYPASS, 1024, 1536, {true}},
      {S::kFadeIn1024, A::kDeviceChanged, movra::FADE_TO_ACTIVE, 1024, 1536, {}},
      {S::kActive, A::kEnable, movra::PROCESS_ACTIVE, 5120, 1536, {}},
      {S::kActive, A::kDisable, movra::FADE_TO_BYPASS, 5120, 1536, {true}},
      {S::kActive, A::kDeviceChanged, movra::PREROLL_ACTIVE, 5120, 0, {}},
      {S::kFadeOut4096, A::kEnable, movra::FADE_TO_ACTIVE, 4096, 1536, {true}},
      {S::kFadeOut4096, A::kDisable, movra::FADE_TO_BYPASS, 4096, 1536, {}},
      {S::kFadeOut4096, A::kDeviceChanged, movra::PROCESS_BYPASSED, 0, 1536, {}},
  };
  for (const Row& row : rows) {
    const std::string name = "setup " + std::to_string(static_cast<int>(row.setup)) + " action " +
                             std::to_string(static_cast<int>(row.action));
    Harness h;
    enter(h, row.setup);
    h.node->enabledCalls.clear();
    if (row.action == Action::kDeviceChanged) {
      EXPECT_EQ(h.crossfade.deviceChanged(), 0);
    } else {
      h.crossfade.setEnabled(row.action == Action::kEnable);
    }
    EXPECT_EQ(h.crossfade.state(), row.state) << name;
    EXPECT_EQ(h.crossfade.fade().position, row.fade) << name;
    EXPECT_EQ(h.crossfade.preroll().position, row.preroll) << name;
    EXPECT_EQ(h.node->enabledCalls, row.told) << name;
  }
}

TEST(Crossfade, EnablingDuringTheFadeToBypassClimbsBackFromItsPosition) {
  Harness h(AUDIO_FORMAT_PCM_16_BIT, 1000);
  h.crossfade.setEnabled(true);
  while (h.crossfade.state() != movra::PROCESS_ACTIVE) h.run(1000);
  h.crossfade.setEnabled(false);
  h.run(1000);
  // 5120 - 1000 = 4120. Enabling again resumes from here without a preroll, and 1000 frames up
  // bring it back to exactly 5120, so one call is enough to be active.
  ASSERT_EQ(h.crossfade.fade().position, 4120);
  h.crossfade.setEnabled(true);
  ASSERT_EQ(h.crossfade.state(), movra::FADE_TO_ACTIVE);
  ASSERT_EQ(h.run(1000), 0);
  for (size_t i = 0; i < 2000; ++i) expectMix(h, h.first + static_cast<int64_t>(i / 2), i, (4120.0 + static_cast<double>(i / 2)) / kFade, "climb");
  EXPECT_EQ(h.crossfade.state(), movra::PROCESS_ACTIVE);
}

// Six calls of 256 frames are the whole preroll. By their end the fade is about to start from
// position 0, although it still stood at 5120 right after the device change.
TEST(Crossfade, DeviceChangeWhileActivePlaysThePrerollDryAgain) {
  Harness h;
  enter(h, Start::kActive);
  h.crossfade.deviceChanged();
  for (int call = 0; call < 6; ++call) {
    ASSERT_EQ(h.run(), 0);
    EXPECT_EQ(h.out->bytes, h.in->bytes) << "call " << call;
  }
  EXPECT_EQ(h.crossfade.state(), movra::FADE_TO_ACTIVE);
  EXPECT_EQ(h.crossfade.fade().position, 0);
}

TEST(Crossfade, NewBufferSizeDuringTheFadeToActiveRestartsThePrerollUnlessLongSilent) {
  struct Row {
    int silentCalls;   // 256-frame calls of silence once fading
    uint32_t frames;   // of the call after them
    bool silent;
    bool restarts;
  };
  // A new call size restarts the preroll unless the input has been silent long enough and the new
  // call is silent as well. Six silent calls, 1536 frames, are enough; five, 1280 frames, are not.
  // A call of no frames does not count as a new size.
  const Row rows[] = {{0, 480, false, true}, {6, 480, true, false}, {5, 480, true, true},
                      {6, 480, false, true}, {0, 0, false, false}};
  for (const Row& row : rows) {
    const std::string name = std::to_string(row.silentCalls) + " silent calls, then " + std::to_string(row.frames) +
                             (row.silent ? " silent" : " loud");
    Harness h;
    h.crossfade.setEnabled(true);
    h.runCalls(6);
    h.runCalls(row.silentCalls, 256, true);
    h.node->enabledCalls.clear();
    ASSERT_EQ(h.crossfade.state(), movra::FADE_TO_ACTIVE);
    h.run(row.frames, row.silent);
    if (row.restarts) {
      EXPECT_EQ(h.crossfade.state(), movra::PREROLL_ACTIVE) << name;
      // The restarting call is itself the first of the new preroll, so its 480 frames are counted
      // already.
      EXPECT_EQ(h.crossfade.preroll().position, static_cast<int32_t>(row.frames)) << name;
      EXPECT_EQ(h.crossfade.fade().position, 0) << name;
      EXPECT_EQ(h.out->bytes, h.in->bytes) << name << ": the restarted call is dry";
    } else {
      EXPECT_EQ(h.crossfade.state(), movra::FADE_TO_ACTIVE) << name;
      EXPECT_EQ(h.crossfade.fade().position, 256 * row.silentCalls + static_cast<int32_t>(row.frames)) << name;
    }
    EXPECT_TRUE(h.node->enabledCalls.empty()) << name;
  }
}

TEST(Crossfade, ErrorOfTheInnerNodeBypassesAtOnce) {
  for (Start setup : {Start::kPreroll256, Start::kFadeIn1024, Start::kActive, Start::kFadeOut4096}) {
    Harness h;
    enter(h, setup);
    h.node->enabledCalls.clear();
    // Makes the very next call fail; in the preroll this works too, because the inner node already
    // runs there though its output is not heard.
    h.node->failingCall = h.node->processCalls + 1;
    EXPECT_EQ(h.run(), -ENOSYS) << static_cast<int>(setup);
    EXPECT_EQ(h.crossfade.state(), movra::PROCESS_BYPASSED) << static_cast<int>(setup);
    EXPECT_EQ(h.node->enabledCalls, std::vector<bool>{false}) << static_cast<int>(setup);
    EXPECT_EQ(h.run(), -ENOSYS) << "bypassed: the dry copy";
    EXPECT_EQ(h.out->bytes, h.in->bytes);
  }
}

// The format is checked before the inner node is asked, so the refused formats show no inner call.
// -ENODEV and -EINVAL both come back unchanged.
TEST(Crossfade, ConfigureRefusesFormatsItCannotMixAndPassesTheInnerAnswer) {
  struct Row {
    audio_format_t format;
    int innerAnswer;
    int answer;
    int innerCalls;
  };
  const Row rows[] = {{AUDIO_FORMAT_PCM_8_BIT, 0, static_cast<int>(0x80000001u), 0},
                      {static_cast<audio_format_t>(6), 0, movra::kCrossfadeUnsupportedFormat, 0},
                      {AUDIO_FORMAT_PCM_8_24_BIT, 0, 0, 1},
                      {AUDIO_FORMAT_PCM_16_BIT, -ENODEV, -ENODEV, 1},
                      {AUDIO_FORMAT_PCM_16_BIT, -EINVAL, -EINVAL, 1}};
  for (const Row& row : rows) {
    auto* node = new WetNode;
    node->configureAnswer = row.innerAnswer;
    VekCrossfadeProcess crossfade(node);
    EXPECT_EQ(crossfade.configure(256, 48000, row.format, kStereo, kStereo), row.answer) << row.format;
    EXPECT_EQ(node->configureCalls, row.innerCalls) << row.format;
    // Only an accepted configuration lets audio through.
    Buffer in(256, row.format, kStereo), out(256, row.format, kStereo);
    const bool accepted = row.answer == 0 || row.answer == -ENODEV;
    // The crossfade was not enabled, so even an accepted one is bypassed here and answers -ENOSYS
    // without calling the inner node.
    EXPECT_EQ(crossfade.process(&in.provider, &out.provider), -ENOSYS) << row.format;
    if (accepted) {
      EXPECT_EQ(node->processCalls, 0);
    }
  }
}

TEST(Crossfade, RefusesBuffersThatDoNotFitTheConfiguration) {
  Harness h;
  h.crossfade.setEnabled(true);
  Buffer in(256, AUDIO_FORMAT_PCM_16_BIT, AUDIO_CHANNEL_OUT_5POINT1), out(256, AUDIO_FORMAT_PCM_16_BIT, kStereo);
  std::fill(out.bytes.begin(), out.bytes.end(), uint8_t{0x5a});
  // Six input channels against a stereo configuration, then an output one frame short of the
  // input: both are refused before the inner node runs, and the state stays in the preroll.
  EXPECT_EQ(h.crossfade.process(&in.provider, &out.provider), -ENOSYS);
  Buffer shortOut(255, AUDIO_FORMAT_PCM_16_BIT, kStereo), stereoIn(256, AUDIO_FORMAT_PCM_16_BIT, kStereo);
  EXPECT_EQ(h.crossfade.process(&stereoIn.provider, &shortOut.provider), -ENOSYS);
  EXPECT_EQ(std::count(out.bytes.begin(), out.bytes.end(), 0x5a), static_cast<long>(out.bytes.size()));
  EXPECT_EQ(h.node->processCalls, 0);
  EXPECT_EQ(h.crossfade.state(), movra::PREROLL_ACTIVE);
}

// Seven layouts with 2, 6, 8, 8, 10, 10 and 12 channels, so the pairs include different masks of
// equal channel count.
constexpr audio_channel_mask_t kMasks[] = {
    AUDIO_CHANNEL_OUT_STEREO,        AUDIO_CHANNEL_OUT_5POINT1,       AUDIO_CHANNEL_OUT_7POINT1,
    AUDIO_CHANNEL_OUT_5POINT1POINT2, AUDIO_CHANNEL_OUT_7POINT1POINT2, AUDIO_CHANNEL_OUT_5POINT1POINT4,
    AUDIO_CHANNEL_OUT_7POINT1POINT4};

// A sample value no dry or wet signal of these tests reaches.
double sentinelOf(uint32_t code) {
  if (code == movra::ZYL_BUFFER_FORMAT_PCM_16_BIT) return INT16_MIN;
  if (code == movra::ZYL_BUFFER_FORMAT_PCM_32_BIT) return INT32_MIN;
  return std::nan("");
}

bool everySampleWritten(const Harness& h, double sentinel) {
  const size_t count = static_cast<size_t>(h.out->provider.frames()) * h.out->provider.channels();
  for (size_t i = 0; i < count; ++i) {
    const double x = h.out->at(i);
    // NaN compares unequal to itself, so the float sentinel needs isnan; the comparison serves the
    // integer sentinels.
    if (std::isnan(x) || x == sentinel) return false;
  }
  return true;
}

TEST(Crossfade, EveryLayoutPairFadesInAndBackWithEveryOutputSampleWritten) {
  for (audio_format_t format : {AUDIO_FORMAT_PCM_16_BIT, AUDIO_FORMAT_PCM_32_BIT, AUDIO_FORMAT_PCM_FLOAT}) {
    const double sentinel = sentinelOf(movra::bufferFormatOf(format));
    for (audio_channel_mask_t inMask : kMasks) {
      for (audio_channel_mask_t outMask : kMasks) {
        const std::string row = "format " + std::to_string(format) + " mask " + std::to_string(inMask) + " to " +
                                std::to_string(outMask);
        Harness h(format, 480, inMask, outMask);
        h.crossfade.setEnabled(true);
        int calls = 0;
        for (; h.crossfade.state() != movra::PROCESS_ACTIVE && calls < 30; ++calls) {
          ASSERT_EQ(h.run(480, false, sentinel), 0) << row;
          ASSERT_TRUE(everySampleWritten(h, sentinel)) << row << " call " << calls;
        }
        ASSERT_EQ(calls, 15) << row << ": (1920 + 5120) / 480 calls, rounded up";
        ASSERT_EQ(h.run(480, false, sentinel), 0) << row;
        for (size_t i = 0; i < 480u * h.out->provider.channels(); ++i)
          ASSERT_EQ(h.out->at(i), vek::test::wetSignal(h.out->provider.format(), h.first + static_cast<int64_t>(i / h.out->provider.channels()),
                                                      static_cast<uint32_t>(i % h.out->provider.channels())))
              << row << " active sample " << i;
        h.crossfade.setEnabled(false);
        for (calls = 0; h.crossfade.state() != movra::PROCESS_BYPASSED && calls < 30; ++calls) {
          ASSERT_EQ(h.run(480, false, sentinel), 0) << row;
          ASSERT_TRUE(everySampleWritten(h, sentinel)) << row << " fade out call " << calls;
        }
        ASSERT_EQ(calls, 11) << row;
        // Channel counts decide, not masks: 7.1 to 5.1.2, both of 8 channels, still answers
        // -ENOSYS once bypassed.
        const bool equalCounts = h.in->provider.channels() == h.out->provider.channels();
        ASSERT_EQ(h.run(480, false, sentinel), equalCounts ? -ENOSYS : 0) << row;
        ASSERT_TRUE(everySampleWritten(h, sentinel)) << row << " bypassed";
      }
    }
  }
}

// Input and output share memory, and the output is wider. With 8 channels, output frame 1 covers
// input frames 4 to 7, so dry output written before the inner node runs would destroy input it has
// yet to read, and its sum would differ from what the test fed.
TEST(Crossfade, WideningInOneBufferLetsTheInnerNodeReadTheInputFirst) {
  for (audio_channel_mask_t outMask : {AUDIO_CHANNEL_OUT_5POINT1POINT2, AUDIO_CHANNEL_OUT_7POINT1POINT4}) {
    Harness h(AUDIO_FORMAT_PCM_16_BIT, 480, kStereo, outMask, true);
    h.crossfade.setEnabled(true);
    for (int call = 0; call < 17; ++call) {
      ASSERT_EQ(h.run(480), 0);
      ASSERT_EQ(h.node->inputSums.back(), h.inputSum) << "call " << call;
    }
    ASSERT_EQ(h.crossfade.state(), movra::PROCESS_ACTIVE);
    const uint32_t channels = h.out->provider.channels();
    for (size_t i = 0; i < 480u * channels; ++i)
      ASSERT_EQ(h.out->at(i), vek::test::wetSignal(movra::ZYL_BUFFER_FORMAT_PCM_16_BIT,
                                                   h.first + static_cast<int64_t>(i / channels),
                                                   static_cast<uint32_t>(i % channels)))
          << i;
  }
}

}  // namespace
