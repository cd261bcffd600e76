/*
 * Tests the effect object on its own, with a recording chain in place of the real one. Calls go
 * into the effect, the chain appends what it receives to a log, and the tests compare that log
 * with the expected order. The answers the chain gives can be set, which is how errors and a
 * re-created core are produced. Registration is watched through the process-wide synchronizer,
 * which the fixture clears before and after each test.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "object/effect_vek.h"
#include "recording_chain.h"
#include "zylpreg/PregainSynchronizer.h"

namespace {

using movra::EffectVek;
using movra::paramCode;
using vek::test::ChainCall;
using vek::test::RecordingChain;
using vek::test::setCall;
using Call = android::PregainSynchronizer::Call;

constexpr audio_devices_t kDefault = AUDIO_DEVICE_BIT_DEFAULT;
constexpr audio_devices_t kSpeaker = AUDIO_DEVICE_OUT_SPEAKER;
constexpr audio_devices_t kHeadphone = 0x8;
const ChainCall kDump{"dumpParams"};

android::PregainSynchronizer& synchronizer() { return android::PregainSynchronizer::getInstance(); }

// The cast narrows the format to the 8-bit field that buffer_config_s has for it.
buffer_config_s config(uint32_t rate, audio_format_t format, audio_channel_mask_t mask, size_t frames = 480) {
  buffer_config_s c{};
  c.buffer.frameCount = frames;
  c.samplingRate = rate;
  c.channels = mask;
  c.format = static_cast<uint8_t>(format);
  return c;
}

// An effect object over a recording chain, configured for 48 kHz 16-bit
// stereo, with the calls so far forgotten.
class EffectObject : public ::testing::Test {
 protected:
  // The effect owns the chain and deletes it; the raw pointer is kept to set the chain's answers
  // and must not be used once the effect is gone.
  EffectObject() : chain(new RecordingChain(&log)), effect(std::make_unique<EffectVek>(chain)) {
    synchronizer().clear();
    EXPECT_EQ(effect->init(), 0);
    EXPECT_EQ(effect->setConfig(stereo, stereo), 0);
    log.clear();
  }
  ~EffectObject() override { synchronizer().clear(); }

  // Takes the name as an array reference, so paramCode sees the literal with its length and not a
  // bare pointer.
  template <size_t N>
  int set(audio_devices_t device, const char (&name)[N], std::vector<int32_t> values) {
    return effect->setParam(device, paramCode(name), values.data(), static_cast<int32_t>(values.size()));
  }
  int process() {
    // Four stereo frames fill the eight samples of inData. The descriptors are set again for each
    // call, so a test can call this repeatedly.
    in.frameCount = 4;
    in.raw = inData;
    out.frameCount = 4;
    out.raw = outData;
    return effect->process(&in, &out);
  }
  std::vector<ChainCall> callsNamed(const std::string& name) const {
    std::vector<ChainCall> found;
    for (const auto& call : log)
      if (call.name == name) found.push_back(call);
    return found;
  }

  const buffer_config_s stereo = config(48000, AUDIO_FORMAT_PCM_16_BIT, AUDIO_CHANNEL_OUT_STEREO);
  // Must be declared before chain and effect: the chain gets its address on construction and still
  // writes "destroyed" to it while the effect is torn down. Members are destroyed in reverse
  // order, so the log goes after the effect.
  std::vector<ChainCall> log;
  RecordingChain* chain;
  std::unique_ptr<EffectVek> effect;
  int16_t inData[8] = {};
  int16_t outData[8] = {};
  audio_buffer_s in{};
  audio_buffer_s out{};
};

TEST_F(EffectObject, EnableAndBypassGiveTheChainsEnableState) {
  struct Step {
    char op;  // 'E' setEnabled, 'B' setBypass
    bool value;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<int32_t> enabled;  // the chain's setEnabled values
  };
  // The chain is told enabled and not bypassed, and only when something changed. In the fourth
  // case enabling gives 1, bypass 0, the end of bypass 1 and disabling 0. In the last, three steps
  // give two zeros and never a 1, since bypass wins over enable.
  const std::vector<Case> cases = {
      {"enable", {{'E', true}}, {1}},
      {"enable twice", {{'E', true}, {'E', true}}, {1}},
      {"disable while disabled", {{'E', false}}, {}},
      {"bypass an enabled effect and back", {{'E', true}, {'B', true}, {'B', false}, {'E', false}}, {1, 0, 1, 0}},
      {"enable while bypassed", {{'B', true}, {'E', true}, {'B', true}}, {0, 0}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    log.clear();
    // Declared before the object, because the chain writes to it until the object is destroyed.
    std::vector<ChainCall> local;
    EffectVek object(new RecordingChain(&local));
    for (const auto& step : row.steps)
      EXPECT_EQ(step.op == 'E' ? object.setEnabled(step.value) : object.setBypass(step.value), 0);
    std::vector<int32_t> enabled;
    // For a setEnabled call the recorder keeps the passed value in id.
    for (const auto& call : local)
      if (call.name == "setEnabled") enabled.push_back(call.id);
    EXPECT_EQ(enabled, row.enabled);
  }
}

TEST_F(EffectObject, AnIdleEffectLeavesTheOutputAlone) {
  // A disabled effect refuses to process, while a bypassed one reports success. The chain runs in
  // neither case.
  EXPECT_EQ(process(), -ENOSYS);
  EXPECT_EQ(effect->setBypass(true), 0);
  EXPECT_EQ(process(), 0);
  EXPECT_TRUE(callsNamed("process").empty());
  EXPECT_EQ(outData[0], 0);
}

TEST_F(EffectObject, AChainErrorStopsTheChainUntilTheNextEnable) {
  for (const bool bypassed : {false, true}) {
    SCOPED_TRACE(bypassed ? "bypassed" : "not bypassed");
    std::vector<ChainCall> local;
    // The object takes ownership; head stays valid as long as the object lives.
    auto* head = new RecordingChain(&local);
    EffectVek object(head);
    ASSERT_EQ(object.setEnabled(true), 0);
    if (bypassed) {
      ASSERT_EQ(object.setBypass(true), 0);  // the chain keeps running to fade out
    }
    head->processAnswer = -EIO;
    audio_buffer_s buffer{4, {outData}};
    // Under bypass the caller gets 0 even though the chain failed. Otherwise the first call passes
    // the chain's error on, and the second finds the chain stopped and answers -ENOSYS.
    EXPECT_EQ(object.process(&buffer, &buffer), bypassed ? 0 : -EIO);
    EXPECT_EQ(object.process(&buffer, &buffer), bypassed ? 0 : -ENOSYS);
    int processCalls = 0;
    for (const auto& call : local) processCalls += call.name == "process" ? 1 : 0;
    // The second call must not have reached the chain, whatever it answered.
    EXPECT_EQ(processCalls, 1);
    // The next change that enables the chain runs it again.
    head->processAnswer = 0;
    // Clearing bypass when it is already clear changes nothing, so the row without bypass first
    // sets it. Both rows end enabled and not bypassed, which starts the chain again.
    ASSERT_EQ(object.setBypass(!bypassed), 0);
    ASSERT_EQ(object.setBypass(false), 0);
    EXPECT_EQ(object.process(&buffer, &buffer), 0);
  }
}

TEST_F(EffectObject, RateOrFormatConversionConfiguresNothing) {
  // Input and output must agree in rate and format. The refusal comes before the chain's
  // configure, so the log stays empty.
  EXPECT_EQ(effect->setConfig(stereo, config(44100, AUDIO_FORMAT_PCM_16_BIT, AUDIO_CHANNEL_OUT_STEREO)), -EINVAL);
  EXPECT_EQ(effect->setConfig(stereo, config(48000, AUDIO_FORMAT_PCM_FLOAT, AUDIO_CHANNEL_OUT_STEREO)), -EINVAL);
  EXPECT_TRUE(log.empty());
}

TEST_F(EffectObject, AChannelConversionRunsTheChainWhileDisabled) {
  EXPECT_EQ(effect->setConfig(stereo, config(48000, AUDIO_FORMAT_PCM_16_BIT, AUDIO_CHANNEL_OUT_5POINT1)), 0);
  // The recorded values are frame count, rate, format, input mask and output mask: 0x3 is stereo,
  // 0x3F is 5.1.
  EXPECT_EQ(log.at(0), (ChainCall{"configure", 0, {480, 48000, AUDIO_FORMAT_PCM_16_BIT, 0x3, 0x3F}}));
  // The effect was never enabled, yet the chain has to run, since the output needs another channel
  // layout than the input.
  EXPECT_EQ(process(), 0);
  EXPECT_EQ(callsNamed("process").size(), 1u);
}

TEST_F(EffectObject, ARecreatedCoreGetsEveryParameterDefaultSetFirst) {
  // The speaker's value is set before the default one, so the replay order below cannot come from
  // the order of the calls.
  ASSERT_EQ(set(kSpeaker, "geon", {1}), 0);
  ASSERT_EQ(set(kDefault, "geon", {0}), 0);
  ASSERT_EQ(set(kHeadphone, "dea", {2}), 0);  // not the current device
  // From configure, -ENODEV means that the core was re-created. It is no failure to the caller:
  // setConfig replays the cached parameters and returns 0. Other errors, such as the -EINVAL
  // below, are passed on.
  chain->configureAnswer = -ENODEV;
  log.clear();
  EXPECT_EQ(effect->setConfig(stereo, stereo), 0);
  EXPECT_EQ(log, (std::vector<ChainCall>{{"configure", 0, {480, 48000, AUDIO_FORMAT_PCM_16_BIT, 0x3, 0x3}},
                                         setCall("geon", {0}),
                                         setCall("geon", {1}),
                                         kDump}));
  chain->configureAnswer = -EINVAL;
  EXPECT_EQ(effect->setConfig(stereo, stereo), -EINVAL);
}

TEST_F(EffectObject, VirtualBassTypeReopensTheCoreOnlyForANewValidType) {
  struct Case {
    const char* name;
    bool nullValues;
    std::vector<int32_t> values;
    int resetAnswer;
    int answer;
    std::vector<ChainCall> calls;
  };
  // Types 0 to 2 are valid and a fresh object starts at 1, so 1 does nothing while 2 resets the
  // chain and replays the default set, then the speaker's. A failing reset ends there: nothing is
  // replayed or dumped.
  const std::vector<Case> cases = {
      {"null values", true, {2}, 0, -EINVAL, {}},
      {"no values", false, {}, 0, -EINVAL, {}},
      {"below the types", false, {-1}, 0, -EINVAL, {}},
      {"above the types", false, {3}, 0, -EINVAL, {}},
      {"the current type", false, {1}, 0, 0, {}},
      {"a new type", false, {2}, 0, 0, {{"reset", 2}, setCall("geon", {0}), setCall("geon", {1}), kDump}},
      {"a failing reset", false, {0}, -EINVAL, -EINVAL, {{"reset", 0}}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<ChainCall> local;
    auto* head = new RecordingChain(&local);
    EffectVek object(head);
    ASSERT_EQ(object.setParam(kDefault, paramCode("geon"), std::vector<int32_t>{0}.data(), 1), 0);
    ASSERT_EQ(object.setParam(kSpeaker, paramCode("geon"), std::vector<int32_t>{1}.data(), 1), 0);
    head->resetAnswer = row.resetAnswer;
    local.clear();
    EXPECT_EQ(object.setParam(kSpeaker, paramCode("vbon"), row.nullValues ? nullptr : row.values.data(),
                              static_cast<int32_t>(row.values.size())),
              row.answer);
    EXPECT_EQ(local, row.calls);
    // vbon is never cached; a refused type stays the one to reach.
    int32_t value = 0;
    int32_t count = 1;
    // The speaker has a cache, holding geon, so the answer is -ENOENT for the missing entry.
    EXPECT_EQ(object.getParam(kSpeaker, paramCode("vbon"), &value, &count), -ENOENT);
    if (row.resetAnswer != 0) {
      head->resetAnswer = 0;
      local.clear();
      // Had the failed attempt been stored as the current type, this repeat would count as no
      // change and never reach reset.
      EXPECT_EQ(object.setParam(kSpeaker, paramCode("vbon"), row.values.data(), 1), 0);
      EXPECT_EQ(local.at(0), (ChainCall{"reset", row.values[0]}));
    }
  }
}

TEST_F(EffectObject, ADeviceChangeTellsTheChainFirstThenCommits) {
  ASSERT_EQ(set(kHeadphone, "dea", {2}), 0);
  log.clear();
  // The speaker is the current device from the start, so this call is no change.
  EXPECT_EQ(effect->setDevice(kSpeaker), 0);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(effect->setDevice(kHeadphone), 0);
  // No default set exists here, so the headphones' own entry follows the notice directly.
  EXPECT_EQ(log, (std::vector<ChainCall>{{"deviceChanged"}, setCall("dea", {2}), kDump}));
}

TEST_F(EffectObject, ASecondIoHandleUnregistersFirst) {
  EXPECT_EQ(effect->setIoHandle(13), 0);
  EXPECT_EQ(effect->setIoHandle(29), 0);
  // Each Call holds whether it registers, the effect type and the handle. Even the first
  // setIoHandle unregisters, with the initial handle 0; the second unregisters 13 before it
  // registers 29.
  EXPECT_EQ(synchronizer().calls(), (std::vector<Call>{{false, android::VEK_EFFECT_TYPE, 0},
                                                       {true, android::VEK_EFFECT_TYPE, 13},
                                                       {false, android::VEK_EFFECT_TYPE, 13},
                                                       {true, android::VEK_EFFECT_TYPE, 29}}));
  const auto record = synchronizer().record(android::VEK_EFFECT_TYPE);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->effect, effect.get());
  EXPECT_EQ(record->ioHandle, 29);
  // Destroying the effect removes its registration and deletes the chain; the log is a fixture
  // member and can still be read.
  effect.reset();
  EXPECT_EQ(synchronizer().record(android::VEK_EFFECT_TYPE), nullptr);
  EXPECT_EQ(log.back(), ChainCall{"destroyed"});
}

TEST_F(EffectObject, ASynchronizerReadingParametersFromRegisterDoesNotDeadlock) {
  ASSERT_EQ(set(kSpeaker, "geon", {4}), 0);
  int32_t seen = 0;
  // The hook calls back into the effect while setIoHandle is still running. If setIoHandle held
  // the lock getParam needs during registration, the test would hang here.
  synchronizer().setRegisterHook([&seen](const std::shared_ptr<android::EffectItfCtx>& record) {
    int32_t count = 1;
    record->effect->getParam(kSpeaker, paramCode("geon"), &seen, &count);
  });
  EXPECT_EQ(effect->setIoHandle(5), 0);
  // Shows that the hook ran and that the read found the cached value.
  EXPECT_EQ(seen, 4);
}

TEST(EffectFactory, BuildsAnEffectThatIsNotOffloadedAndSharesItsSetter) {
  std::unique_ptr<movra::IEffectZyl> effect(movra::IEffectZyl::EffectZylFactory());
  ASSERT_NE(effect, nullptr);
  EXPECT_FALSE(effect->isOffload());
  EXPECT_TRUE(effect->isSharedParamSetter());
}

}  // namespace
