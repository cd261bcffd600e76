// The game and voice contexts over a recording effect object: the game
// context's service reads every 100 process calls and the tables it sets for
// device 0; the voice context's VQE switch, its reads into value areas of
// every small size, its pregain and its delivery.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "chain/param_names.h"
#include "context/effect_params.h"
#include "context/game_effect_context.h"
#include "context/voice_effect_context.h"
#include "context_test_support.h"
#include "recording_effect.h"

namespace {

using movra::paramCode;
using vek::test::EffectCall;
using vek::test::EffectLog;
using vek::test::FydOp;
using vek::test::RecordingEffect;
using vek::test::ServiceHolder;
using vek::test::setParamCall;

// EffectCall equality compares these values one by one, so a single changed entry in the table
// fails each test that expects it. HDMI is expected to get this table as well, but without svrc.
const std::vector<int32_t> kSpeakerDom = {1,     0,     1,     0,     2,    16384, 16384, 10,    12,    16384,
                                          0,     0,     16384, 11583, 11583, 8192, 8192,  16384, 0,     0,
                                          16384, 11,    16,    16384, 0,     0,    16384, 11583, 11583, 8192,
                                          8192,  16384, 0,     0,     16384, 16384, 0,     0,     16384};
// Besides wired, Bluetooth and USB outputs, this is the fallback when the service is absent or
// does not answer with exactly two values.
const std::vector<int32_t> kHeadphoneDom = {1, 1, 2};
const std::vector<int32_t> kSpeakerSvrc = {103, 32568, 11164, 5090, 0, 1, 1, 1};

// The calls that change parameters or commit them.
std::vector<EffectCall> parameterCalls(const EffectLog& log) {
  // Commits are kept along with setParam, so comparing the result with a list of setParam calls
  // alone also proves that nothing was committed.
  std::vector<EffectCall> found;
  for (const EffectCall& call : log.calls())
    if (call.name == "setParam" || call.name == "commitChangedParams" || call.name == "commitAllParams")
      found.push_back(call);
  return found;
}

// A failed ASSERT leaves only this helper, not the calling test, which then runs on with an
// unconfigured context.
void configure(movra::EffectContext& context) {
  effect_config_s config = vek::test::effectConfig(AUDIO_CHANNEL_OUT_STEREO, AUDIO_CHANNEL_OUT_STEREO);
  ASSERT_EQ(context.setConfig(&config), 0);
}

// Each buffer holds 480 stereo frames, 960 samples, and input and output are separate. The first
// failing call ends the loop, so later call counts in the test would then be too low.
void processTimes(movra::EffectContext& context, int calls) {
  int16_t in[2 * 480] = {}, out[2 * 480] = {};
  audio_buffer_s inBuffer{480, {in}}, outBuffer{480, {out}};
  for (int i = 0; i < calls; ++i) ASSERT_EQ(context.process(&inBuffer, &outBuffer), 0);
}

// The process calls run as 1-100, 101-200, 201 and 202-300, which gives 1, 2, 3 and still 3
// service reads. Each step compares the whole list of parameter calls, so an extra or reordered
// one fails too.
TEST(GameEffectContext, ReadsTheServiceOnCalls1And101And201OnlyIntoDevice0WithoutCommit) {
  ServiceHolder service;
  service.fyd->setValues({paramCode("VEDA"), paramCode("GSGA")}, {AUDIO_DEVICE_OUT_SPEAKER, 64});
  EffectLog log;
  // The context deletes the effect object, whose destructor still appends to the log. The log must
  // therefore be declared before the context, so that it is destroyed after it.
  movra::GameEffectContext context(new RecordingEffect(&log));
  // The constructor initializes the effect object and connects as the game client.
  EXPECT_EQ(log.calls().front(), EffectCall{"init"});
  // This has to stop the test on failure, because the next line indexes the first recorded call.
  ASSERT_EQ(service.countOf(FydOp::registerClient), 1u);
  EXPECT_EQ(service.callsOf({FydOp::registerClient})[0].args[0], 7);
  configure(context);

  processTimes(context, 100);
  EXPECT_EQ(service.countOf(FydOp::getValues), 1u);
  EXPECT_EQ(parameterCalls(log),
            (std::vector<EffectCall>{setParamCall(0, "svrc", kSpeakerSvrc), setParamCall(0, "dom", kSpeakerDom),
                                     setParamCall(0, "vol", {64})}));
  // Emptying the log makes the next comparison cover only what calls 101 to 200 add.
  log.clear();
  service.fyd->setValues({paramCode("VEDA"), paramCode("GSGA")}, {AUDIO_DEVICE_OUT_SPEAKER, 64});
  processTimes(context, 100);  // call 101 reads again; nothing changed
  EXPECT_EQ(service.countOf(FydOp::getValues), 2u);
  EXPECT_TRUE(parameterCalls(log).empty());
  // The gain drops from 64 to 0 and is sent as {0} because it changed. A gain of 0 in the very
  // first answer is not sent, as the rows of the next test show.
  service.fyd->setValues({paramCode("VEDA"), paramCode("GSGA")}, {AUDIO_DEVICE_OUT_BLUETOOTH_A2DP, 0});
  processTimes(context, 1);  // call 201
  EXPECT_EQ(service.countOf(FydOp::getValues), 3u);
  processTimes(context, 99);
  EXPECT_EQ(service.countOf(FydOp::getValues), 3u);
  EXPECT_EQ(parameterCalls(log),
            (std::vector<EffectCall>{setParamCall(0, "dom", kHeadphoneDom), setParamCall(0, "vol", {0})}));
}

// Each class the service may name, and answers that are not two values.
TEST(GameEffectContext, SetsTheTablesOfTheServicesDeviceClass) {
  // The answer is what the service returns for the two codes asked, normally device and gain. The
  // calls are the complete expected list, in order.
  struct Row {
    std::vector<int64_t> answer;
    std::vector<EffectCall> calls;
  };
  // The last two rows name the speaker but hold one and three values. Both end in the headphone
  // dom, and the 16 in the longer one is not taken as a gain. Only a two-value answer with a
  // nonzero gain, here -32, produces a vol call.
  const Row rows[] = {
      {{AUDIO_DEVICE_OUT_SPEAKER, 0}, {setParamCall(0, "svrc", kSpeakerSvrc), setParamCall(0, "dom", kSpeakerDom)}},
      {{AUDIO_DEVICE_OUT_WIRED_HEADPHONE, 0}, {setParamCall(0, "dom", kHeadphoneDom)}},
      {{AUDIO_DEVICE_OUT_BLUETOOTH_A2DP, -32}, {setParamCall(0, "dom", kHeadphoneDom), setParamCall(0, "vol", {-32})}},
      {{AUDIO_DEVICE_OUT_USB_DEVICE, 0}, {setParamCall(0, "dom", kHeadphoneDom)}},
      {{AUDIO_DEVICE_OUT_HDMI, 0}, {setParamCall(0, "dom", kSpeakerDom)}},
      {{AUDIO_DEVICE_OUT_SPEAKER}, {setParamCall(0, "dom", kHeadphoneDom)}},
      {{AUDIO_DEVICE_OUT_SPEAKER, 16, 0}, {setParamCall(0, "dom", kHeadphoneDom)}},
  };
  // Service, log and context are new for each row, because a context sends only what changed and
  // would otherwise carry the previous row's table and gain over.
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.answer));
    ServiceHolder service;
    service.fyd->setValues({paramCode("VEDA"), paramCode("GSGA")}, r.answer);
    EffectLog log;
    movra::GameEffectContext context(new RecordingEffect(&log));
    configure(context);
    // One call is enough, since the first process call already reads the service.
    processTimes(context, 1);
    EXPECT_EQ(parameterCalls(log), r.calls);
  }
}

// 201 calls span the three points at which a connected context would read, 1, 101 and 201, yet the
// dom is sent once. Audio still reaches the effect object on every call.
TEST(GameEffectContext, WithoutAServiceSetsTheHeadphoneDomOnceAndNoGain) {
  EffectLog log;
  movra::GameEffectContext context(new RecordingEffect(&log));
  configure(context);
  processTimes(context, 201);
  EXPECT_EQ(parameterCalls(log), (std::vector<EffectCall>{setParamCall(0, "dom", kHeadphoneDom)}));
  EXPECT_EQ(log.named("process").size(), 201u);
}

// Until setConfig succeeds, process answers -ENOSYS and the effect object is not called at all.
TEST(GameEffectContext, DoesNotProcessBeforeItIsConfigured) {
  EffectLog log;
  movra::GameEffectContext context(new RecordingEffect(&log));
  int16_t samples[4] = {};
  audio_buffer_s in{2, {samples}}, out{2, {samples}};
  EXPECT_EQ(context.process(&in, &out), -ENOSYS);
  EXPECT_TRUE(log.named("process").empty());
}

// {selector, -, value}: selector 0 switches the VQE flag; other selectors,
// short values and empty ones change nothing and answer 0.
TEST(VoiceEffectContext, VqeValuesSwitchTheFlagOnlyWithSelector0) {
  // The size is kept apart from the words so that a row can pass fewer bytes than it lists, such
  // as 8 of 12.
  struct Row {
    std::vector<int32_t> words;
    uint32_t size;
    bool after;
  };
  EffectLog log;
  movra::VoiceEffectContext context(new RecordingEffect(&log));
  // All rows share one context, so their order matters. The first row turns the flag on, and the
  // next three leave it on through selector 1, a short value and an empty one. The 16-byte row
  // turns it off, with its second and fourth words ignored, and the value 2 turns it on again: any
  // nonzero value counts as on.
  for (const Row& r : {Row{{0, 0, 1}, 12, true}, Row{{1, 0, 0}, 12, true}, Row{{0, 0, 0}, 8, true},
                       Row{{0, 0, 0}, 0, true}, Row{{0, 7, 0, 5}, 16, false}, Row{{0, 0, 2}, 12, true}}) {
    SCOPED_TRACE(testing::PrintToString(r.words) + " in " + std::to_string(r.size) + " bytes");
    // The block is exactly as long as the size passed, so a read beyond it leaves the allocation,
    // where a memory checker can report it. Size 0 goes with a null pointer.
    std::unique_ptr<uint8_t[]> data(r.size != 0 ? new uint8_t[r.size] : nullptr);
    if (r.size != 0) std::memcpy(data.get(), r.words.data(), r.size);
    EXPECT_EQ(context.setParam(movra::EFFECT_PARAM_VQE_VALUES, r.size, data.get()), 0);
    EXPECT_EQ(context.vqeEnabled(), r.after);
  }
}

// Value areas of exactly 0 to 4 bytes (and 7): under one word the read
// answers -EINVAL and writes nothing; otherwise the flag, in whole words.
TEST(VoiceEffectContext, VqeReadsWriteOneWordOnlyIntoRoomForIt) {
  EffectLog log;
  movra::VoiceEffectContext context(new RecordingEffect(&log));
  // The flag is switched on first so that a successful read returns 1 and can't be confused with
  // zeroed memory.
  const int32_t on[3] = {0, 0, 1};
  ASSERT_EQ(context.setParam(movra::EFFECT_PARAM_VQE_VALUES, sizeof on, const_cast<int32_t*>(on)), 0);
  for (uint32_t capacity : {0u, 1u, 2u, 3u, 4u, 7u}) {
    SCOPED_TRACE(capacity);
    std::unique_ptr<uint8_t[]> area(capacity != 0 ? new uint8_t[capacity] : nullptr);
    // The fill pattern reveals any byte written by a read that should have been refused.
    if (capacity != 0) std::memset(area.get(), 0xA5, capacity);
    uint32_t size = capacity;
    const int result = context.getParam(movra::EFFECT_PARAM_VQE_VALUES, &size, area.get());
    if (capacity < 4) {
      EXPECT_EQ(result, -EINVAL);
      EXPECT_EQ(size, capacity);
      for (uint32_t i = 0; i < capacity; ++i) EXPECT_EQ(area[i], 0xA5);
    } else {
      // Room for 7 bytes holds one whole word, so the size comes back as 4, not 7.
      EXPECT_EQ(result, 0);
      EXPECT_EQ(size, 4u);
      int32_t word;
      std::memcpy(&word, area.get(), 4);
      EXPECT_EQ(word, 1);
    }
  }
  // An argument in bits 24-31 reads nothing.
  int32_t word = 77;
  uint32_t size = 4;
  EXPECT_EQ(context.getParam(movra::EFFECT_PARAM_VQE_VALUES | 0x01000000, &size, &word), 0);
  EXPECT_EQ(word, 77);
  EXPECT_EQ(context.getParam(1, &size, &word), -ENOENT);
  // This must stay last, because the context answers -ENOSYS from here on.
  context.offload(true, 3);  // no longer the effect's mode: not active
  EXPECT_EQ(context.getParam(movra::EFFECT_PARAM_VQE_VALUES, &size, &word), -ENOSYS);
}

TEST(VoiceEffectContext, VersionIsReadFromDevice0) {
  EffectLog log;
  // The raw pointer is kept only to script the answers. The context takes ownership, so it must
  // not be deleted here.
  auto* effect = new RecordingEffect(&log);
  effect->getParamWords = {0x2E312E33, 0x30};
  movra::VoiceEffectContext context(effect);
  int32_t words[3] = {};
  // 10 bytes divided by 4 gives a count of 2, which is the {2} in the recorded call. The two words
  // copied are reported back as 8 bytes.
  uint32_t size = 10;  // two whole words
  ASSERT_EQ(context.getParam(movra::EFFECT_PARAM_VERSION, &size, words), 0);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(words[0], 0x2E312E33);
  EXPECT_EQ(log.named("getParam"), (std::vector<EffectCall>{{"getParam", 0, paramCode("ver"), {2}}}));
}

TEST(VoiceEffectContext, NoiseResetAndVolumeReachDevice0) {
  EffectLog log;
  movra::VoiceEffectContext context(new RecordingEffect(&log));
  int32_t value = 3;
  EXPECT_EQ(context.setParam(movra::EFFECT_PARAM_RESET_NOISE_ESTIMATION, 4, &value), 0);
  // Three bytes are less than one word, so the value is refused and no second rest call shows up
  // in the log.
  EXPECT_EQ(context.setParam(movra::EFFECT_PARAM_RESET_NOISE_ESTIMATION, 3, &value), -EINVAL);
  // In 8.24 fixed point these are 0.5 and 1.0. Given both channels the pregain is 0, that of
  // unity; given only the first it is -96.
  const uint32_t halfAndUnity[2] = {0x800000, 0x1000000};
  EXPECT_EQ(context.setVolume(2, halfAndUnity), 0);
  EXPECT_EQ(context.setVolume(1, halfAndUnity), 0);
  // Both ids are accepted with 0 but send no parameter, as the list of three setParam calls below
  // confirms.
  EXPECT_EQ(context.setParam(movra::EFFECT_PARAM_SET_VALUES, 4, &value), 0);
  EXPECT_EQ(context.setParam(movra::EFFECT_PARAM_SET_BYPASS, 4, &value), 0);
  EXPECT_EQ(context.setParam(2, 4, &value), -ENOENT);
  EXPECT_EQ(log.named("setParam"), (std::vector<EffectCall>{setParamCall(0, "rest", {3}), setParamCall(0, "preg", {0}),
                                                            setParamCall(0, "preg", {-96})}));
}

// In place on the input, then one channel for a mono output and two for any
// other into a separate output buffer; 8.24 is not delivered.
TEST(VoiceEffectContext, DeliversMonoOrStereoFromTheProcessedInput) {
  struct Row {
    audio_channel_mask_t out;
    audio_format_t format;
    size_t delivered;  // samples
  };
  constexpr size_t kFrames = 8;
  // Mono float delivers 8 samples of 4 bytes, so 32 of the 64 output bytes change. The 8.24 row
  // changes none, though process still answers 0.
  for (const Row& r : {Row{AUDIO_CHANNEL_OUT_STEREO, AUDIO_FORMAT_PCM_16_BIT, 2 * kFrames},
                       Row{AUDIO_CHANNEL_OUT_MONO, AUDIO_FORMAT_PCM_FLOAT, kFrames},
                       Row{AUDIO_CHANNEL_OUT_STEREO, AUDIO_FORMAT_PCM_32_BIT, 2 * kFrames},
                       Row{AUDIO_CHANNEL_OUT_STEREO, AUDIO_FORMAT_PCM_8_24_BIT, 0}}) {
    SCOPED_TRACE(r.out * 10 + r.format);
    EffectLog log;
    auto* effect = new RecordingEffect(&log);
    const size_t bytes = r.format == AUDIO_FORMAT_PCM_16_BIT ? 2 : 4;
    // Only the input is written here, so any 0x11 found in the output was put there by the
    // context's own delivery.
    effect->onProcess = [&](audio_buffer_s* in, audio_buffer_s*) {
      std::memset(in->raw, 0x11, kFrames * 2 * bytes);
      return 0;
    };
    movra::VoiceEffectContext context(effect);
    effect_config_s config = vek::test::effectConfig(AUDIO_CHANNEL_OUT_STEREO, r.out, r.format, kFrames);
    ASSERT_EQ(context.setConfig(&config), 0);
    // The output has room for two channels even when it is mono, so delivering too much shows up
    // as nonzero bytes in the second half.
    std::vector<uint8_t> in(kFrames * 2 * bytes, 0), out(kFrames * 2 * bytes, 0);
    audio_buffer_s inBuffer{kFrames, {in.data()}}, outBuffer{kFrames, {out.data()}};
    ASSERT_EQ(context.process(&inBuffer, &outBuffer), 0);
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], i < r.delivered * bytes ? 0x11 : 0) << "byte " << i;
    // The input still has 8 frames and the output now 7; process refuses the mismatch.
    outBuffer.frameCount = kFrames - 1;
    EXPECT_EQ(context.process(&inBuffer, &outBuffer), -EINVAL);
  }
}

TEST(VoiceEffectContext, RefusesAnOutputLayoutWiderThanTheInputInPlace) {
  EffectLog log;
  movra::VoiceEffectContext context(new RecordingEffect(&log));
  // Twelve channels by four frames, so the shared buffer is large enough for the 7.1.4 output
  // layout too.
  int16_t samples[12 * 4] = {};
  audio_buffer_s in{4, {samples}}, out{4, {samples}};
  EXPECT_EQ(context.process(&in, &out), -ENOSYS);  // not configured
  effect_config_s config = vek::test::effectConfig(AUDIO_CHANNEL_OUT_STEREO, AUDIO_CHANNEL_OUT_7POINT1POINT4);
  // The configuration itself is accepted. The refusal comes only in process, before the effect
  // object is called.
  ASSERT_EQ(context.setConfig(&config), 0);
  EXPECT_EQ(context.process(&in, &out), -EINVAL);
  EXPECT_TRUE(log.named("process").empty());
}

}  // namespace
