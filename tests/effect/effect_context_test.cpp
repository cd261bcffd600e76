/*
 * Drives an EffectContext from both sides: through its own calls, and through an effect object and
 * a scripted service that record what reaches them. The context under test is a small subclass
 * that supplies the remaining overrides and disconnects when destroyed. Fixture tests share one
 * log, so a test that wants just the calls of one step clears it before that step. Configuration,
 * bypass, version and offload tests compare that log with the context's answers, while the
 * connection tests compare the service's calls in order. The gain conversion is checked as a plain
 * function, and the service's death in a child process.
 */
#include "context/effect_context.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "chain/param_names.h"
#include "context/effect_params.h"
#include "context_test_support.h"
#include "recording_effect.h"

namespace {

using android::sp;
using android::hardware::hidl_vec;
using android::hardware::Return;
using android::hardware::Void;
using movra::EffectContext;
using movra::IFydCallbacks;
using movra::paramCode;
using movra::VekParamCache;
using movra::VekParamStore;
using vek::test::EffectCall;
using vek::test::EffectLog;
using vek::test::effectConfig;
using vek::test::FydCall;
using vek::test::FydOp;
using vek::test::opsOf;
using vek::test::RecordingEffect;
using vek::test::ScriptableFyd;
using vek::test::ServiceHolder;
using vendor::movra::hardware::fyd::V2_0::KeyValue_AudioDevice_VekParamCache;

class QuietCallbacks : public IFydCallbacks {
 public:
  Return<void> onVekParamUpdate(const hidl_vec<uint8_t>&) override { return Void(); }
};

// The base with the least a context needs: it connects with quiet callbacks
// as a client of type 6.
class TestContext : public EffectContext {
 public:
  using EffectContext::EffectContext;
  // Destroying the context is what produces the unregister and unlink calls, so a test that checks
  // them resets its context first and reads the service's calls afterwards.
  ~TestContext() override { disconnectMovraService(); }
  int process(audio_buffer_s*, audio_buffer_s*) override { return 0; }
  bool connectMovraService() override {
    sp<IFydCallbacks> quiet = new QuietCallbacks;
    // Kept as a bare address for comparison and never dereferenced. Each attempt overwrites it,
    // even one that is refused because a service is already held.
    ownCallbacks = quiet.get();
    return EffectContext::connectMovraService(quiet, 6);
  }
  // Sets the inherited flag directly, so a test can have the device ask for bypass without a real
  // device behind it.
  void setDeviceBypass(bool bypass) { mDeviceBypass = bypass; }
  using EffectContext::callbacks;
  using EffectContext::connected;

  const IFydCallbacks* ownCallbacks = nullptr;
};

class ContextBase : public ::testing::Test {
 protected:
  ContextBase() : effect(new RecordingEffect(&log)), context(std::make_unique<TestContext>(effect)) {}

  // The log must stay declared before the context: members are destroyed in reverse order, so the
  // effect object can still write to the log while the context goes away. After context.reset()
  // the effect pointer dangles.
  EffectLog log;
  RecordingEffect* effect;  // owned by the context
  std::unique_ptr<TestContext> context;
};

TEST_F(ContextBase, ChangedConfigurationsReachTheEffectObjectAndAreStored) {
  const effect_config_s first = effectConfig(AUDIO_CHANNEL_OUT_STEREO, AUDIO_CHANNEL_OUT_STEREO);
  struct Row {
    const char* what;
    void (*edit)(buffer_config_s&);
    bool passed;
  };
  // A changed rate, channel mask or format counts only if its bit in the half's mask is set: 0x3D,
  // 0x3B and 0x37 are the full 0x3F without the bit for rate, channels and format in turn. The
  // frame count counts even with a mask of 0, and the access mode not even with its bit.
  const Row rows[] = {
      {"nothing", [](buffer_config_s&) {}, false},
      {"rate with its bit", [](buffer_config_s& c) { c.samplingRate = 44100; }, true},
      {"rate without its bit", [](buffer_config_s& c) { c.samplingRate = 44100, c.mask = 0x3D; }, false},
      {"channels with their bit", [](buffer_config_s& c) { c.channels = AUDIO_CHANNEL_OUT_5POINT1; }, true},
      {"channels without their bit", [](buffer_config_s& c) { c.channels = AUDIO_CHANNEL_OUT_5POINT1, c.mask = 0x3B; },
       false},
      {"format with its bit", [](buffer_config_s& c) { c.format = AUDIO_FORMAT_PCM_FLOAT; }, true},
      {"format without its bit", [](buffer_config_s& c) { c.format = AUDIO_FORMAT_PCM_FLOAT, c.mask = 0x37; }, false},
      {"frame count, no valid fields", [](buffer_config_s& c) { c.buffer.frameCount = 960, c.mask = 0; }, true},
      {"access mode", [](buffer_config_s& c) { c.accessMode = EFFECT_BUFFER_ACCESS_ACCUMULATE; }, false},
  };
  for (const Row& row : rows) {
    for (int half = 0; half < 2; ++half) {
      SCOPED_TRACE(std::string(row.what) + (half == 0 ? " of the input" : " of the output"));
      effect_config_s stored = first;
      ASSERT_EQ(context->setConfig(&stored), 0);
      effect_config_s next = first;
      row.edit(half == 0 ? next.inputCfg : next.outputCfg);
      // Setting the starting configuration may itself have reached the effect object, so its calls
      // are dropped before the change under test.
      log.clear();
      EXPECT_EQ(context->setConfig(&next), 0);
      EXPECT_EQ(log.named("setConfig").size(), row.passed ? 1u : 0u);
      effect_config_s read{};
      const int got = context->getConfig(&read);
      if (next.inputCfg.mask != 0 && next.outputCfg.mask != 0) {
        ASSERT_EQ(got, 0);
        // Comparing all bytes also covers changes the effect object was not told about, such as
        // the access mode or a rate without its bit.
        EXPECT_EQ(std::memcmp(&read, &next, sizeof read), 0) << "the whole configuration is stored";
      } else {
        EXPECT_EQ(got, -ENOSYS) << "stored, but a half without valid fields is no configuration";
      }
    }
  }
}

TEST_F(ContextBase, RefusedConfigurationKeepsThePreviousOne) {
  effect_config_s stereo = effectConfig(AUDIO_CHANNEL_OUT_STEREO, AUDIO_CHANNEL_OUT_STEREO);
  ASSERT_EQ(context->setConfig(&stereo), 0);
  effect->setConfigAnswer = -EINVAL;
  // Differs from the stored configuration in the output channels, so the call does reach the
  // effect object and meets its refusal.
  effect_config_s wide = effectConfig(AUDIO_CHANNEL_OUT_STEREO, AUDIO_CHANNEL_OUT_7POINT1POINT4);
  EXPECT_EQ(context->setConfig(&wide), -EINVAL);
  effect_config_s read{};
  ASSERT_EQ(context->getConfig(&read), 0);
  EXPECT_EQ(read.outputCfg.channels, AUDIO_CHANNEL_OUT_STEREO);
  EXPECT_EQ(context->setConfig(nullptr), -EINVAL);
}

TEST_F(ContextBase, GetConfigAnswersOnlyWhenConfiguredAndActive) {
  effect_config_s read{};
  EXPECT_EQ(context->getConfig(&read), -ENOSYS);
  effect_config_s stereo = effectConfig(AUDIO_CHANNEL_OUT_STEREO, AUDIO_CHANNEL_OUT_STEREO);
  ASSERT_EQ(context->setConfig(&stereo), 0);
  EXPECT_EQ(context->getConfig(&read), 0);
  // The effect object never runs offloaded, so an offloaded context is not active.
  EXPECT_EQ(context->offload(true, 12), 0);
  EXPECT_FALSE(context->isEffectActive());
  EXPECT_EQ(context->getConfig(&read), -ENOSYS);
  EXPECT_EQ(context->offload(false, 13), 0);
  EXPECT_EQ(context->getConfig(&read), 0);
  // The handle is passed on in both directions, also when offloading makes the context inactive.
  EXPECT_EQ(log.named("setIoHandle"), (std::vector<EffectCall>{{"setIoHandle", 0, 12}, {"setIoHandle", 0, 13}}));
}

TEST_F(ContextBase, ResetReappliesTheStoredConfiguration) {
  EXPECT_EQ(context->reset(), 0);
  EXPECT_TRUE(log.named("setConfig").empty()) << "nothing to re-apply before a configuration";
  effect_config_s config = effectConfig(AUDIO_CHANNEL_OUT_5POINT1, AUDIO_CHANNEL_OUT_STEREO);
  ASSERT_EQ(context->setConfig(&config), 0);
  log.clear();
  EXPECT_EQ(context->reset(), 0);
  ASSERT_EQ(log.named("setConfig").size(), 1u);
  // The two halves have different channels, so finding 5.1 at this place shows that the stored
  // input half was sent again, not a default.
  EXPECT_EQ(log.named("setConfig")[0].values[2], static_cast<int32_t>(AUDIO_CHANNEL_OUT_5POINT1));
}

TEST_F(ContextBase, BypassNeedsOneWordAndStaysOnWhileTheDeviceAsks) {
  const uint8_t bytes[4] = {1, 0, 0, 0};
  // Sizes 0 to 3 must be refused before the effect object hears of them, which the empty log
  // confirms after the loop.
  for (uint32_t size = 0; size < 4; ++size) {
    auto exact = std::make_unique<uint8_t[]>(size + 1);  // at least one byte, so the pointer is real
    EXPECT_EQ(context->setParam(movra::EFFECT_PARAM_SET_BYPASS, size, exact.get()), -EINVAL) << size;
  }
  EXPECT_TRUE(log.named("setBypass").empty());

  auto word = std::make_unique<uint8_t[]>(4);
  std::memcpy(word.get(), bytes, 4);
  EXPECT_EQ(context->setParam(movra::EFFECT_PARAM_SET_BYPASS, 4, word.get()), 0);
  word[0] = 0;
  EXPECT_EQ(context->setParam(movra::EFFECT_PARAM_SET_BYPASS, 4, word.get()), 0);
  // With the device asking, the same word 0 that just switched bypass off must now reach the
  // effect object as 1, the third entry expected below.
  context->setDeviceBypass(true);
  EXPECT_EQ(context->setParam(movra::EFFECT_PARAM_SET_BYPASS, 4, word.get()), 0);
  EXPECT_EQ(log.named("setBypass"),
            (std::vector<EffectCall>{{"setBypass", 0, 1}, {"setBypass", 0, 0}, {"setBypass", 0, 1}}));
}

TEST_F(ContextBase, UnknownParametersAreRefused) {
  int32_t value = 1;
  uint32_t size = 4;
  EXPECT_EQ(context->setParam(movra::EFFECT_PARAM_TUNING, 4, &value), -ENOENT);
  EXPECT_EQ(context->setParam(movra::EFFECT_PARAM_RESET_NOISE_ESTIMATION, 4, &value), -ENOENT);
  EXPECT_EQ(context->getParam(movra::EFFECT_PARAM_TUNING, &size, &value), -ENOENT);
  // Bypass can be written but not read back, so a read is refused like an unknown parameter.
  EXPECT_EQ(context->getParam(movra::EFFECT_PARAM_SET_BYPASS, &size, &value), -ENOENT);
}

TEST_F(ContextBase, VersionReadAsksForWholeWordsAndReportsTheWordsCopied) {
  effect->getParamWords = {0x302E31, 0x2E3432, 0x33};
  struct Row {
    uint32_t offered;
    int32_t asked;
    uint32_t reported;
  };
  // Asked is offered / 4 rounded down, and reported is the words really copied times 4. Offering
  // 13 bytes asks for 3 words and reports 12; offering 64 asks for 16, but the effect object has
  // just 3, so 12 again.
  const Row rows[] = {{0, 0, 0}, {3, 0, 0}, {4, 1, 4}, {7, 1, 4}, {8, 2, 8}, {13, 3, 12}, {64, 16, 12}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.offered);
    log.clear();
    // One word more than can be asked for, filled with -1, so that the check after the last copied
    // word stays inside the vector.
    std::vector<int32_t> area(row.offered / 4 + 1, -1);
    uint32_t size = row.offered;
    // The argument bits above the lowest byte select nothing for this read.
    EXPECT_EQ(context->getParam(movra::EFFECT_PARAM_VERSION | 0x20000, &size, area.data()), 0);
    EXPECT_EQ(size, row.reported);
    EXPECT_EQ(log.named("getParam"),
              (std::vector<EffectCall>{{"getParam", AUDIO_DEVICE_BIT_DEFAULT, paramCode("ver"), {row.asked}}}));
    for (uint32_t i = 0; i < row.reported / 4; ++i) EXPECT_EQ(area[i], effect->getParamWords[i]);
    EXPECT_EQ(area[row.reported / 4], -1) << "nothing past the words copied";
  }
}

TEST(ContextGain, ExternalVolumeBecomesSixteenthsOfADecibel) {
  // The volume has 24 fraction bits, so 1 << 24 is full level, 0 dB, and anything above it is held
  // there. The result is 320 * log10(volume / 2^24), with a lower limit of -2080, which is -130
  // dB.
  EXPECT_EQ(EffectContext::transformExternalGain(1u << 24), 0);
  EXPECT_EQ(EffectContext::transformExternalGain(0xFFFFFFFFu), 0);
  EXPECT_EQ(EffectContext::transformExternalGain(0), -2080);
  EXPECT_EQ(EffectContext::transformExternalGain(5), -2080);
  EXPECT_EQ(EffectContext::transformExternalGain(1u << 23), -96);  // -96.33 truncated
  // Truncation toward zero of a negative level g*: g - 1 < g* <= g, i.e. the
  // volume lies in (10^((g-1)/320), 10^(g/320)]; and the gain never falls as
  // the volume grows.
  int32_t previous = -2080;
  // The step grows with the volume, by single units below 97 and about one percent above, so the
  // loop covers the range down to the quiet end in few passes.
  for (uint32_t volume = 6; volume < (1u << 24); volume += volume / 97 + 1) {
    const int32_t g = EffectContext::transformExternalGain(volume);
    const double x = volume / 16777216.0;
    ASSERT_GE(g, previous) << volume;
    previous = g;
    if (x <= 3.1623e-7) {
      ASSERT_EQ(g, -2080) << volume;
      continue;
    }
    // The bound is reached exactly when the level is a whole number of sixteenths, so a tiny
    // margin absorbs the rounding of pow.
    ASSERT_LE(x, std::pow(10.0, g / 320.0) * (1 + 1e-12)) << volume;
    ASSERT_GT(x, std::pow(10.0, (g - 1) / 320.0)) << volume;
  }
}

// A service whose stored-parameter reply a test sets.
class ReplyingFyd : public ScriptableFyd {
 public:
  Return<void> queryStoredParams(bool changedOnly, int32_t generation, queryStoredParams_cb reply) override {
    // The inherited method records the call and applies a scripted transport failure. It gets no
    // reply function, since the reply is given below; on a failure this returns first, so the
    // context's reply function never runs.
    const Return<void> entered = ScriptableFyd::queryStoredParams(changedOnly, generation, nullptr);
    if (!entered.isOk()) return entered;
    reply(ok, list, caches);
    return Void();
  }
  bool ok = true;
  hidl_vec<int32_t> list;
  hidl_vec<KeyValue_AudioDevice_VekParamCache> caches;
};

TEST(ContextStoredParams, GenerationComesOnlyFromAnAcceptedNonEmptyReply) {
  const hidl_vec<KeyValue_AudioDevice_VekParamCache> speakerDom{
      {AUDIO_DEVICE_OUT_SPEAKER, {{paramCode("dom"), {1, 0, 1}}, {paramCode("geon"), {}}}}};
  struct Row {
    const char* what;
    bool ok;
    std::vector<int32_t> list;
    bool transportFails;
    int32_t generation;  // after the query, from 5
    bool stored;
  };
  // Two things are decided separately: an accepted reply stores its caches, and only a non-empty
  // list also moves the generation on, here from 5 to its first entry, 9.
  const Row rows[] = {
      {"accepted", true, {9}, false, 9, true},
      {"accepted, empty list", true, {}, false, 5, true},
      {"refused", false, {9}, false, 5, false},
      {"transport failure", true, {9}, true, 5, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    sp<ReplyingFyd> fyd = new ReplyingFyd;
    fyd->setDiscoverable(true);
    fyd->ok = row.ok;
    fyd->list = row.list;
    fyd->caches = speakerDom;
    fyd->setTransportFailure(FydOp::queryStoredParams, row.transportFails);
    EffectLog log;
    TestContext context(new RecordingEffect(&log));
    ASSERT_TRUE(context.connectMovraService());

    VekParamStore::DeviceCaches caches;
    int32_t generation = 5;
    // The answer is 0 in all four rows, even for a refusal or a failed transport, so only the
    // generation and the caches tell the outcomes apart.
    EXPECT_EQ(context.getStoredParams(true, generation, caches), 0);
    EXPECT_EQ(generation, row.generation);
    ASSERT_EQ(caches.size(), row.stored ? 1u : 0u);
    if (row.stored) {
      EXPECT_EQ(caches.keyAt(0), AUDIO_DEVICE_OUT_SPEAKER);
      VekParamCache* cache = caches.valueAt(0);
      ASSERT_EQ(cache->size(), 1u) << "an empty value list is not stored";
      int32_t values[4] = {};
      // Goes in as the room in values and comes back as the number of values read, 3 here.
      int32_t count = 4;
      EXPECT_EQ(cache->get(paramCode("dom"), values, &count), 0);
      EXPECT_EQ(std::vector<int32_t>(values, values + count), (std::vector<int32_t>{1, 0, 1}));
    }
    // The map holds plain pointers, and the caches that getStoredParams put there belong to the
    // caller.
    for (size_t i = 0; i < caches.size(); ++i) delete caches.valueAt(i);
    ScriptableFyd::unregisterService("default");
  }
}

class ContextConnection : public ContextBase {
 protected:
  // Members of a derived fixture are destroyed before those of its base, so this goes before the
  // context unless the test resets the context itself.
  ServiceHolder service;
};

TEST_F(ContextConnection, ConnectsLinksAndRegistersThenUnregistersBeforeUnlinking) {
  ASSERT_TRUE(context->connectMovraService());
  EXPECT_TRUE(context->connected());
  // The client id is the low 32 bits of the callback object's address. It must be taken before the
  // second attempt below, which stores a new address in ownCallbacks although it fails.
  const auto id = static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context->ownCallbacks)));
  EXPECT_FALSE(context->connectMovraService()) << "a held service is not connected again";
  context.reset();
  // The refused second attempt leaves no trace in this list. Unregistering comes before unlinking,
  // the reverse of connecting, and carries the same type and id as the registration.
  EXPECT_EQ(service.fyd->calls(), (std::vector<FydCall>{{FydOp::linkToDeath, {0}, {}},
                                                        {FydOp::registerClient, {6, id}, {}},
                                                        {FydOp::unregisterClient, {6, id}, {}},
                                                        {FydOp::unlinkToDeath, {}, {}}}));
  EXPECT_EQ(service.fyd->clientCount(), 0u);
}

TEST_F(ContextConnection, FailedLinkOrRegistrationLeavesNoConnectionAndTheNextAttemptRetries) {
  struct Row {
    const char* what;
    void (*fail)(ScriptableFyd&, bool);
    std::vector<FydOp> ops;  // of the failed attempt
  };
  // A failed link leaves nothing to undo. A registration that fails comes after a good link, so
  // the context must unlink again before it gives up.
  const Row rows[] = {
      {"link refused", [](ScriptableFyd& f, bool on) { f.setLinkToDeathAnswer(!on); }, {FydOp::linkToDeath}},
      {"link transport", [](ScriptableFyd& f, bool on) { f.setTransportFailure(FydOp::linkToDeath, on); },
       {FydOp::linkToDeath}},
      {"register transport", [](ScriptableFyd& f, bool on) { f.setTransportFailure(FydOp::registerClient, on); },
       {FydOp::linkToDeath, FydOp::registerClient, FydOp::unlinkToDeath}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    sp<ScriptableFyd> fyd = new ScriptableFyd;
    fyd->setDiscoverable(true);
    EffectLog ownLog;
    TestContext own(new RecordingEffect(&ownLog));
    row.fail(*fyd, true);
    EXPECT_FALSE(own.connectMovraService());
    EXPECT_FALSE(own.connected());
    EXPECT_EQ(own.callbacks(), nullptr);
    EXPECT_EQ(opsOf(fyd->calls()), row.ops);
    EXPECT_EQ(fyd->clientCount(), 0u);
    // The retry uses the same context and service with the fault removed, so it would fail if the
    // first attempt had left a half-made connection behind.
    row.fail(*fyd, false);
    EXPECT_TRUE(own.connectMovraService());
    EXPECT_TRUE(own.connected());
    EXPECT_EQ(fyd->clientCount(), 1u);
  }
}

TEST_F(ContextConnection, NoServiceNoConnection) {
  ScriptableFyd::unregisterService("default");
  EXPECT_FALSE(context->connectMovraService());
  EXPECT_FALSE(context->connected());
  context.reset();
  EXPECT_TRUE(service.fyd->calls().empty()) << "a context never connected unregisters nothing";
}

TEST(ContextDeathTest, ServiceDeathEndsTheProcess) {
  // The block runs in a child process, so the service and context are made inside it. The death
  // notice may arrive on another thread, and the sleep keeps both objects alive until then. If the
  // process does not end, the block returns after ten seconds and the test fails. The message is
  // matched against the child's error output.
  EXPECT_DEATH(
      {
        ServiceHolder service;
        EffectLog log;
        TestContext context(new RecordingEffect(&log));
        if (context.connectMovraService()) service.fyd->triggerDeath();
        std::this_thread::sleep_for(std::chrono::seconds(10));
      },
      "F/ZylEffectContext: fyd service died, restart current process!");
}

}  // namespace
