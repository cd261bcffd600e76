/*
 * Drives one effect context from three sides: framework calls such as setParam, getParam,
 * setConfig and setDevice, update notices from a scriptable service double, and teardown. Results
 * are read from two records, the calls that reached the recording effect object and the calls that
 * reached the service, and several tests compare their exact order. The context connects to the
 * service on first need, so many tests also check that a request left it alone. Notices arrive
 * asynchronously, so tests wait for the service to go idle, or for a flag, before they read the
 * effect's log.
 */
#include "context/vek_effect_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "chain/param_names.h"
#include "context/effect_params.h"
#include "context_test_support.h"
#include "log/log.h"
#include "log/log_capture.h"
#include "param_block.h"
#include "recording_effect.h"

namespace {

using android::sp;
using movra::paramCode;
using movra::VekEffectContext;
using vek::test::commitCall;
using vek::test::EffectCall;
using vek::test::EffectLog;
using vek::test::effectConfig;
using vek::test::FydCall;
using vek::test::FydOp;
using vek::test::opsOf;
using vek::test::RecordingEffect;
using vek::test::ScriptableFyd;
using vek::test::ServiceHolder;
using vek::test::setParamCall;

constexpr uint32_t kDefault = AUDIO_DEVICE_BIT_DEFAULT;
constexpr uint32_t kSpeaker = AUDIO_DEVICE_OUT_SPEAKER;

// Exactly `size` bytes on the heap, so that AddressSanitizer sees any access past them.
std::unique_ptr<uint8_t[]> exactBytes(size_t size, uint8_t fill = 0xA5) {
  // A size of zero still gives a non-null pointer, so tests can offer an empty area without
  // passing null. The default fill marks bytes that a call should leave alone.
  auto bytes = std::make_unique<uint8_t[]>(size);
  std::memset(bytes.get(), fill, size);
  return bytes;
}

class ProductContext : public ::testing::Test {
 protected:
  // The effect is created first because the context is built around it, and it records into `log`,
  // which is declared earlier. Members are destroyed in reverse order, so the context goes while
  // both the log and the service still exist.
  ProductContext() : effect(new RecordingEffect(&log)), context(std::make_unique<VekEffectContext>(effect)) {}

  // Whether any call reached the service.
  bool serviceUsed() const { return !service.fyd->calls().empty(); }
  // Connecting can itself reach the effect object, for example with setMonoSpeaker, so the log is
  // cleared to leave just what the test causes. The service's own record is kept, which is why
  // tests look at its last call or count from a starting point.
  void connect() {
    ASSERT_TRUE(context->connectMovraService());
    log.clear();
  }
  int getParam(int32_t id, uint32_t* size, void* data) { return context->getParam(id, size, data); }

  ServiceHolder service;
  EffectLog log;
  RecordingEffect* effect;  // owned by the context
  std::unique_ptr<VekEffectContext> context;
};

// --- Devices.

TEST_F(ProductContext, EveryOutputDeviceMapsToItsClass) {
  constexpr uint32_t kHdmi = 1024, kSubmix = 32768, kA2dp = 128, kUsb = 16384, kWired = 8, kSpeakerClass = 2;
  struct Row {
    uint32_t device;
    uint32_t deviceClass;
    bool bypass;
  };
  // Each row gives the device set by the framework, the class reported to the service and whether
  // that device forces bypass. In this table the first two classes bypass and the others don't.
  const Row rows[] = {
      {AUDIO_DEVICE_OUT_HDMI, kHdmi, true},
      {AUDIO_DEVICE_OUT_TELEPHONY_TX, kHdmi, true},
      {AUDIO_DEVICE_OUT_HDMI_ARC, kHdmi, true},
      {AUDIO_DEVICE_OUT_SPDIF, kHdmi, true},
      {AUDIO_DEVICE_OUT_FM, kHdmi, true},
      {AUDIO_DEVICE_OUT_AUX_LINE, kHdmi, true},
      {AUDIO_DEVICE_OUT_IP, kHdmi, true},
      {AUDIO_DEVICE_OUT_BUS, kHdmi, true},
      {AUDIO_DEVICE_OUT_REMOTE_SUBMIX, kSubmix, true},
      {AUDIO_DEVICE_OUT_PROXY, kSubmix, true},
      {AUDIO_DEVICE_OUT_BLUETOOTH_SCO, kA2dp, false},
      {AUDIO_DEVICE_OUT_BLUETOOTH_SCO_HEADSET, kA2dp, false},
      {AUDIO_DEVICE_OUT_BLUETOOTH_SCO_CARKIT, kA2dp, false},
      {AUDIO_DEVICE_OUT_BLUETOOTH_A2DP, kA2dp, false},
      {AUDIO_DEVICE_OUT_BLUETOOTH_A2DP_HEADPHONES, kA2dp, false},
      {AUDIO_DEVICE_OUT_BLUETOOTH_A2DP_SPEAKER, kA2dp, false},
      {AUDIO_DEVICE_OUT_BLE_HEADSET, kA2dp, false},
      {AUDIO_DEVICE_OUT_USB_ACCESSORY, kUsb, false},
      {AUDIO_DEVICE_OUT_USB_DEVICE, kUsb, false},
      {AUDIO_DEVICE_OUT_USB_HEADSET, kUsb, false},
      {AUDIO_DEVICE_OUT_WIRED_HEADSET, kWired, false},
      {AUDIO_DEVICE_OUT_WIRED_HEADPHONE, kWired, false},
      {AUDIO_DEVICE_OUT_ANLG_DOCK_HEADSET, kWired, false},
      {AUDIO_DEVICE_OUT_DGTL_DOCK_HEADSET, kWired, false},
      {AUDIO_DEVICE_OUT_LINE, kWired, false},
      {AUDIO_DEVICE_OUT_HEARING_AID, kWired, false},
      {AUDIO_DEVICE_OUT_ECHO_CANCELLER, kWired, false},
      {AUDIO_DEVICE_OUT_EARPIECE, kSpeakerClass, false},
      {AUDIO_DEVICE_OUT_SPEAKER, kSpeakerClass, false},
      {AUDIO_DEVICE_OUT_SPEAKER_SAFE, kSpeakerClass, false},
      // Several devices: the first group in the order above wins.
      {AUDIO_DEVICE_OUT_HDMI | AUDIO_DEVICE_OUT_SPEAKER, kHdmi, true},
      {AUDIO_DEVICE_OUT_REMOTE_SUBMIX | AUDIO_DEVICE_OUT_BLUETOOTH_A2DP, kSubmix, true},
      {AUDIO_DEVICE_OUT_BLUETOOTH_A2DP | AUDIO_DEVICE_OUT_USB_DEVICE, kA2dp, false},
      {AUDIO_DEVICE_OUT_USB_HEADSET | AUDIO_DEVICE_OUT_WIRED_HEADSET, kUsb, false},
      {AUDIO_DEVICE_OUT_WIRED_HEADPHONE | AUDIO_DEVICE_OUT_SPEAKER, kWired, false},
      {AUDIO_DEVICE_OUT_EARPIECE | AUDIO_DEVICE_OUT_SPEAKER, kSpeakerClass, false},
      // No group.
      {AUDIO_DEVICE_NONE, kHdmi, true},
      {AUDIO_DEVICE_BIT_DEFAULT, kHdmi, true},
  };
  connect();
  uint32_t covered = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << std::hex << "device 0x" << row.device);
    // Only values with at most one bit set count towards coverage. Zero passes the test as well
    // but adds no bit, and the combined rows are left out because they would hide a device that
    // has no row of its own.
    if ((row.device & (row.device - 1)) == 0) covered |= row.device;
    log.clear();
    const size_t before = service.fyd->calls().size();
    context->setDevice(row.device);
    // The earpiece alone goes down the chain as itself; the service hears the class.
    const uint32_t downTheChain = row.device == AUDIO_DEVICE_OUT_EARPIECE ? row.device : row.deviceClass;
    // The order matters: bypass is settled before the device changes, and both calls are made for
    // every row, even when the bypass state is the same as before.
    EXPECT_EQ(log.calls(), (std::vector<EffectCall>{{"setBypass", 0, row.bypass ? 1 : 0}, {"setDevice", downTheChain}}));
    const std::vector<FydCall> calls = service.fyd->calls();
    ASSERT_FALSE(calls.size() == before);
    EXPECT_EQ(calls.back(), (FydCall{FydOp::setEndpointClass, {row.deviceClass}, {}}));
  }
  // The mask has bits 0 to 30 set. A bit without a single-device row leaves a gap here.
  EXPECT_EQ(covered, 0x7FFFFFFFu) << "every single device bit has a row";
}

// The request to switch bypass off arrives while HDMI forces it on, so the effect is told 1 again.
// The request isn't lost: moving to the speaker removes the device's reason and the effect is told
// 0. The effective state is on if either the request or the device asks for it.
TEST_F(ProductContext, DeviceBypassHoldsAgainstAnUnbypassRequest) {
  context->setDevice(AUDIO_DEVICE_OUT_HDMI);
  int32_t off = 0;
  EXPECT_EQ(context->setParam(movra::EFFECT_PARAM_SET_BYPASS, 4, &off), 0);
  context->setDevice(AUDIO_DEVICE_OUT_SPEAKER);
  EXPECT_EQ(log.named("setBypass"), (std::vector<EffectCall>{{"setBypass", 0, 1}, {"setBypass", 0, 1}, {"setBypass", 0, 0}}));
}

// --- Sizes of framework payloads.

TEST_F(ProductContext, CpdpReadNeedsRoomForItsHeaderBeforeAnythingHappens) {
  // The header is three 32-bit words, so 12 bytes is the least that works and 11 is the closest
  // miss. A refusal must leave both the size and the area as they were.
  for (uint32_t offered : {0u, 4u, 11u}) {
    SCOPED_TRACE(offered);
    auto area = exactBytes(offered);
    uint32_t size = offered;
    EXPECT_EQ(getParam(movra::EFFECT_PARAM_CPDP_VALUES, &size, area.get()), -EINVAL);
    EXPECT_EQ(size, offered);
    for (uint32_t i = 0; i < offered; ++i) EXPECT_EQ(area[i], 0xA5) << i;
  }
  EXPECT_FALSE(serviceUsed()) << "no connection for a request that cannot be made";

  // The reply is longer than the area and comes with a negative status. Both must get through: the
  // status as the return value and the first 12 reply bytes in the area.
  service.fyd->setGetVekParamReply(-7, std::vector<uint8_t>(20, 0x3C));
  auto area = exactBytes(12);
  uint32_t size = 12;
  // The id carries arguments above its low byte. They become the header words: the top byte stays
  // in place as 0x9A000000, while 0x42 and 0x17 are shifted down to plain numbers.
  const int32_t id = static_cast<int32_t>(0x9A000000u | (0x42u << 16) | (0x17u << 8) | movra::EFFECT_PARAM_CPDP_VALUES);
  EXPECT_EQ(getParam(id, &size, area.get()), -7) << "the service's status";
  const std::vector<FydCall> sent = service.callsOf({FydOp::getVekParam});
  ASSERT_EQ(sent.size(), 1u);
  std::vector<uint8_t> header(12);
  const uint32_t words[3] = {0x9A000000u, 0x42u, 0x17u};
  std::memcpy(header.data(), words, 12);
  EXPECT_EQ(sent[0].bytes, header);
  EXPECT_EQ(std::vector<uint8_t>(area.get(), area.get() + 12), std::vector<uint8_t>(12, 0x3C)) << "reply cut to the area";
}

// The area is sent at its full 18 bytes, but the size reported back is rounded down to whole
// words, 18 & ~3 = 16. It follows from the size offered, not from the 3-byte reply.
TEST_F(ProductContext, CpdpReadOfALargerAreaSendsItWholeAndReportsWholeWords) {
  service.fyd->setGetVekParamReply(0, {1, 2, 3});
  auto area = exactBytes(18);
  uint32_t size = 18;
  EXPECT_EQ(getParam(movra::EFFECT_PARAM_CPDP_VALUES, &size, area.get()), 0);
  EXPECT_EQ(size, 16u);
  ASSERT_EQ(service.callsOf({FydOp::getVekParam}).size(), 1u);
  EXPECT_EQ(service.callsOf({FydOp::getVekParam})[0].bytes.size(), 18u);
  EXPECT_EQ(area[0], 1);
  EXPECT_EQ(area[2], 3);
  // The id has no bits above its selector, so the first header word is zero. Byte 3 is therefore 0
  // and not the 0xA5 fill: the header was written into the area and the 3-byte reply covered just
  // its start.
  EXPECT_EQ(area[3], 0) << "the header's word stays past the reply";
}

// The first four bytes are the index and whatever follows is passed on as data. Sizes 0 to 3 are
// refused before a connection is made. With 7 bytes of 0x11, the index is 0x11111111 and three
// bytes remain.
TEST_F(ProductContext, SelectedTuningSetNeedsItsIndexWord) {
  for (uint32_t offered = 0; offered < 4; ++offered) {
    auto value = exactBytes(offered);
    EXPECT_EQ(context->setParam(movra::EFFECT_PARAM_SELECTED_TUNING, offered, value.get()), -EINVAL) << offered;
  }
  EXPECT_FALSE(serviceUsed());
  for (uint32_t offered : {4u, 7u}) {
    auto value = exactBytes(offered, 0x11);
    EXPECT_EQ(context->setParam(movra::EFFECT_PARAM_SELECTED_TUNING, offered, value.get()), 0);
    const std::vector<FydCall> sent = service.callsOf({FydOp::setSelectedTuning});
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), (FydCall{FydOp::setSelectedTuning, {0x11111111}, std::vector<uint8_t>(offered - 4, 0x11)}));
  }
}

// Unlike the read, this write has no minimum size: even an empty value reaches the service, and
// the service's status is returned unchanged. The fill equals the size, so each round sends
// different content, such as {3, 3, 3} for size 3.
TEST_F(ProductContext, CpdpSetForwardsAnySize) {
  service.fyd->setVekParamStatus(-22);
  for (uint32_t offered = 0; offered < 4; ++offered) {
    auto value = exactBytes(offered, static_cast<uint8_t>(offered));
    EXPECT_EQ(context->setParam(movra::EFFECT_PARAM_CPDP_VALUES, offered, value.get()), -22) << offered;
    EXPECT_EQ(service.callsOf({FydOp::setVekParam}).back().bytes,
              std::vector<uint8_t>(offered, static_cast<uint8_t>(offered)));
  }
}

TEST_F(ProductContext, TuningLengthNeedsOneWordAfterConnecting) {
  service.fyd->setTuningListLength(3, 77);
  auto area = exactBytes(2);
  uint32_t size = 2;
  // Bits 16 and up of the id select the entry, here 3. The two-byte area is refused, but the
  // recorded operations show that the connection was already made and that no length was asked
  // for.
  EXPECT_EQ(getParam(movra::EFFECT_PARAM_TUNING_LEN | (3 << 16), &size, area.get()), -EINVAL);
  EXPECT_EQ(opsOf(service.fyd->calls()),
            (std::vector<FydOp>{FydOp::linkToDeath, FydOp::registerClient, FydOp::getGlobal}));
  auto word = exactBytes(4);
  size = 4;
  EXPECT_EQ(getParam(movra::EFFECT_PARAM_TUNING_LEN | (3 << 16), &size, word.get()), 0);
  int32_t length;
  std::memcpy(&length, word.get(), 4);
  EXPECT_EQ(length, 77);
}

// The 40-character name is cut to the 16 bytes offered, and the call still succeeds, with an error
// in the log. No byte is spent on a terminator, so the result has to be read with an explicit
// length.
TEST_F(ProductContext, LongProfileNameIsCutToTheAreaWithoutTerminator) {
  const std::string name = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";
  ASSERT_EQ(name.size(), 40u);
  service.fyd->setProfileName(5, name);
  android::LogCapture capture;
  auto area = exactBytes(16);
  uint32_t size = 16;
  EXPECT_EQ(getParam(movra::EFFECT_PARAM_PROFILE_NAME | (5 << 16), &size, area.get()), 0);
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(area.get()), 16), name.substr(0, 16));
  EXPECT_TRUE(capture.contains(ANDROID_LOG_ERROR, "ZylVekEffectContext",
                               ("Profile name '" + name + "' exceeds buffer length!").c_str()));
}

TEST_F(ProductContext, ServiceReadsCopyAtMostTheAreaAndReportWholeWords) {
  service.fyd->setTuningListBytes(2, std::vector<uint8_t>(30, 0x61));
  service.fyd->setSelectedTuningBytes(2, {9, 8, 7});
  // The values are copied as raw little-endian bytes: 0x48...41 reads as 'A' to 'H', and the
  // second begins with 'I' followed by 'P's. An area of 12 bytes takes all of the first and four
  // bytes of the second.
  service.fyd->setValues({paramCode("NQEI"), 2}, {0x4847464544434241, 0x5050505050505049});
  // Wider than 32 bits, so the four-byte area receives just the low word, 3.
  service.fyd->setGlobal(paramCode("VFTD"), 0x700000003);
  struct Row {
    int32_t selector;
    uint32_t offered;
    std::vector<uint8_t> expected;  // the area's bytes afterwards (0xA5 where untouched)
  };
  const std::vector<uint8_t> tuning(10, 0x61);
  const Row rows[] = {
      {movra::EFFECT_PARAM_TUNING, 10, tuning},
      {movra::EFFECT_PARAM_SELECTED_TUNING, 6, {9, 8, 7, 0xA5, 0xA5, 0xA5}},
      {movra::EFFECT_PARAM_IEQ_PRESET_NAME, 12, {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'P', 'P', 'P'}},
      {movra::EFFECT_PARAM_TUNING_VERSION, 4, {3, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.selector);
    auto area = exactBytes(row.offered);
    uint32_t size = row.offered;
    EXPECT_EQ(getParam(row.selector | (2 << 16), &size, area.get()), 0);
    // Copying goes by bytes but reporting by words. The area of 10 is filled completely and
    // reported as 8; the area of 6 gets three bytes, keeps its fill after them and is reported as
    // 4.
    EXPECT_EQ(size, row.offered & ~3u);
    EXPECT_EQ(std::vector<uint8_t>(area.get(), area.get() + row.offered), row.expected);
  }
  EXPECT_EQ(service.callsOf({FydOp::getValues}).back().args, (std::vector<int64_t>{paramCode("NQEI"), 2}));
}

// Offloading makes the context inactive. The version read is included because it normally succeeds
// without the service, so its refusal shows that the state is checked before any parameter is
// looked at.
TEST_F(ProductContext, ReadsAnswerNothingWhileNotActive) {
  context->offload(true, 3);
  int32_t word = 0;
  uint32_t size = 4;
  EXPECT_EQ(getParam(movra::EFFECT_PARAM_TUNING_LEN, &size, &word), -ENOSYS);
  EXPECT_EQ(getParam(movra::EFFECT_PARAM_VERSION, &size, &word), -ENOSYS);
  EXPECT_FALSE(serviceUsed());
}

// --- Parameters.

TEST_F(ProductContext, ParameterBlockEntriesReachTheEffectObjectAndTheNamedDeviceIsCommitted) {
  // The first argument names the device to commit once the entries have been applied in block
  // order. The result of that commit becomes the answer of setParam, hence the -5.
  auto block = swvek_test::encodeParamBlock(
      kSpeaker, {{kSpeaker, paramCode("geon"), {1}}, {kDefault, paramCode("dom"), {1, 0, 1}}});
  effect->commitAnswer = -5;
  EXPECT_EQ(context->setParam(movra::EFFECT_PARAM_SET_VALUES, static_cast<uint32_t>(block.size()), block.data()), -5);
  EXPECT_EQ(log.calls(), (std::vector<EffectCall>{setParamCall(kSpeaker, "geon", {1}),
                                                  setParamCall(kDefault, "dom", {1, 0, 1}), commitCall(kSpeaker)}));
  log.clear();
  // A zero in place of the device means no commit. The answer is 0 although the double would still
  // return -5, which confirms that commit wasn't called.
  block = swvek_test::encodeParamBlock(0, {{kSpeaker, paramCode("geon"), {0}}});
  EXPECT_EQ(context->setParam(movra::EFFECT_PARAM_SET_VALUES, static_cast<uint32_t>(block.size()), block.data()), 0);
  EXPECT_EQ(log.calls(), (std::vector<EffectCall>{setParamCall(kSpeaker, "geon", {0})}));
  log.clear();
  // Cut by one byte: malformed, nothing applied.
  EXPECT_EQ(context->setParam(movra::EFFECT_PARAM_SET_VALUES, static_cast<uint32_t>(block.size() - 1), block.data()),
            -EINVAL);
  // The entry before the cut was not applied either, so the block is checked as a whole before its
  // first parameter is set.
  EXPECT_TRUE(log.calls().empty());
  EXPECT_FALSE(serviceUsed());
}

// The skip request is accepted even with no data at all and has no effect. An id that can't be set
// and one that can't be read both give -ENOENT.
TEST_F(ProductContext, SkipHardBypassChangesNothingAndUnknownIdsAreRefused) {
  EXPECT_EQ(context->setParam(movra::EFFECT_PARAM_SKIP_HARD_BYPASS, 0, nullptr), 0);
  int32_t value = 1;
  EXPECT_EQ(context->setParam(movra::EFFECT_PARAM_VQE_VALUES, 4, &value), -ENOENT);
  uint32_t size = 4;
  EXPECT_EQ(getParam(9, &size, &value), -ENOENT);
  EXPECT_TRUE(log.calls().empty());
}

TEST_F(ProductContext, PostgainSetsTheDefaultSetsPostgainAndCommitsIt) {
  for (uint32_t offered = 0; offered < 4; ++offered) {
    auto value = exactBytes(offered);
    EXPECT_EQ(context->setPostgain(value.get(), offered), -EINVAL);
  }
  EXPECT_TRUE(log.calls().empty());
  // Half of 1 << 24. A factor of 0.5 is about -6.02 dB, and -6.02 * 16 is about -96.3, which
  // agrees with the -96 expected below.
  const uint32_t half = 1u << 23;
  EXPECT_EQ(context->setPostgain(&half, 4), 0);
  EXPECT_EQ(log.calls(), (std::vector<EffectCall>{setParamCall(kDefault, "pstg", {-96}), commitCall(kDefault)}));
}

// --- The service.

TEST_F(ProductContext, NoServiceCallBeforeTheFirstNeed) {
  EXPECT_EQ(context->init(), 0);
  effect_config_s config = effectConfig(AUDIO_CHANNEL_OUT_STEREO, AUDIO_CHANNEL_OUT_5POINT1);
  EXPECT_EQ(context->setConfig(&config), 0);
  EXPECT_EQ(context->enable(), 0);
  int32_t on = 1;
  EXPECT_EQ(context->setParam(movra::EFFECT_PARAM_SET_BYPASS, 4, &on), 0);
  auto block = swvek_test::encodeParamBlock(kSpeaker, {{kSpeaker, paramCode("geon"), {1}}});
  EXPECT_EQ(context->setParam(movra::EFFECT_PARAM_SET_VALUES, static_cast<uint32_t>(block.size()), block.data()), 0);
  std::vector<int16_t> in(2 * 480), out(6 * 480);
  audio_buffer_s inBuffer{480, {in.data()}}, outBuffer{480, {out.data()}};
  EXPECT_EQ(context->process(&inBuffer, &outBuffer), 0);
  uint32_t size = 4;
  EXPECT_EQ(getParam(movra::EFFECT_PARAM_VERSION, &size, &on), 0);
  EXPECT_FALSE(serviceUsed());

  // Set before the device change, because the context reads this global while connecting and
  // passes it on as setMonoSpeaker. The endpoint class is sent last, once the client is
  // registered.
  service.fyd->setGlobal(paramCode("MKPS"), 1);
  context->setDevice(AUDIO_DEVICE_OUT_WIRED_HEADSET);
  EXPECT_EQ(opsOf(service.fyd->calls()), (std::vector<FydOp>{FydOp::linkToDeath, FydOp::registerClient,
                                                             FydOp::getGlobal, FydOp::setEndpointClass}));
  EXPECT_EQ(service.callsOf({FydOp::getGlobal})[0].args, (std::vector<int64_t>{paramCode("MKPS")}));
  EXPECT_EQ(log.named("setMonoSpeaker"), (std::vector<EffectCall>{{"setMonoSpeaker", 0, 1}}));
  EXPECT_EQ(service.callsOf({FydOp::registerClient})[0].args[0], 6) << "the product's client type";
}

// The death link is made before registration, so a failed registration has to undo it. Nothing is
// remembered from the failed attempt: the next request registers again, and one client remains.
TEST_F(ProductContext, FailedRegistrationAnswersNoDeviceAndTheNextRequestTriesAgain) {
  service.fyd->setTransportFailure(FydOp::registerClient, true);
  int32_t word = 0;
  uint32_t size = 4;
  EXPECT_EQ(getParam(movra::EFFECT_PARAM_TUNING_LEN, &size, &word), -ENODEV);
  EXPECT_EQ(opsOf(service.fyd->calls()),
            (std::vector<FydOp>{FydOp::linkToDeath, FydOp::registerClient, FydOp::unlinkToDeath}));
  EXPECT_EQ(service.fyd->clientCount(), 0u);
  EXPECT_TRUE(log.named("setMonoSpeaker").empty());
  service.fyd->setTransportFailure(FydOp::registerClient, false);
  EXPECT_EQ(getParam(movra::EFFECT_PARAM_TUNING_LEN, &size, &word), 0);
  EXPECT_EQ(service.countOf(FydOp::registerClient), 2u);
  EXPECT_EQ(service.fyd->clientCount(), 1u);
}

// Each thread has its own word and size, and counts itself only if it got both status 0 and the
// value 5. A thread that arrives during another's connection must wait for it rather than fail or
// start a second one.
TEST_F(ProductContext, ConcurrentFirstRequestsConnectOnce) {
  service.fyd->setTuningListLength(0, 5);
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      int32_t word = 0;
      uint32_t size = 4;
      if (getParam(movra::EFFECT_PARAM_TUNING_LEN, &size, &word) == 0 && word == 5) ++answered;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(answered.load(), 8) << "a request racing the first connection still finds the service";
  EXPECT_EQ(service.countOf(FydOp::registerClient), 1u);
  EXPECT_EQ(service.countOf(FydOp::linkToDeath), 1u);
}

// Requests that need the service fail with -ENODEV, but a device change still reaches the effect
// object, since routing must not depend on the connection.
TEST_F(ProductContext, UnreachableServiceAnswersNoDeviceAndCachedWorkGoesOn) {
  ScriptableFyd::unregisterService("default");
  int32_t word = 0;
  uint32_t size = 4;
  EXPECT_EQ(getParam(movra::EFFECT_PARAM_TUNING_VERSION, &size, &word), -ENODEV);
  EXPECT_EQ(context->setParam(movra::EFFECT_PARAM_CPDP_VALUES, 4, &word), -ENODEV);
  context->setDevice(AUDIO_DEVICE_OUT_SPEAKER);
  EXPECT_EQ(log.named("setDevice").size(), 1u) << "the device change itself needs no service";
  EXPECT_EQ(context->updateVekParams(), -ENODEV);
}

// The replacement depends on a global that is read from the service, and setConfig doesn't open a
// connection to get it. The same 7.1 input therefore stays as it is before connect() and is
// changed afterwards.
TEST_F(ProductContext, SevenOneBecomesFiveOneTwoOnlyWhileConnectedAndCodedContentPlays) {
  service.fyd->setGlobal(paramCode("PCCD"), 1);
  effect_config_s config = effectConfig(AUDIO_CHANNEL_OUT_7POINT1, AUDIO_CHANNEL_OUT_STEREO);
  ASSERT_EQ(context->setConfig(&config), 0);
  effect_config_s read{};
  ASSERT_EQ(context->getConfig(&read), 0);
  EXPECT_EQ(read.inputCfg.channels, static_cast<uint32_t>(AUDIO_CHANNEL_OUT_7POINT1)) << "not connected";
  EXPECT_FALSE(serviceUsed());

  connect();
  // The frame count and output layout differ from the first configuration, so this one counts as
  // changed. The new input mask must appear in getConfig and in the call to the effect, while the
  // service hears the 12 output channels.
  config = effectConfig(AUDIO_CHANNEL_OUT_7POINT1, AUDIO_CHANNEL_OUT_7POINT1POINT4, AUDIO_FORMAT_PCM_16_BIT, 960);
  ASSERT_EQ(context->setConfig(&config), 0);
  ASSERT_EQ(context->getConfig(&read), 0);
  EXPECT_EQ(read.inputCfg.channels, static_cast<uint32_t>(AUDIO_CHANNEL_OUT_5POINT1POINT2));
  ASSERT_EQ(log.named("setConfig").size(), 1u);
  EXPECT_EQ(log.named("setConfig")[0].values[2], static_cast<int32_t>(AUDIO_CHANNEL_OUT_5POINT1POINT2));
  EXPECT_EQ(service.callsOf({FydOp::setChannelCount}).back().args, (std::vector<int64_t>{12}));

  // Without coded content 7.1 stays.
  service.fyd->setGlobal(paramCode("PCCD"), 0);
  config = effectConfig(AUDIO_CHANNEL_OUT_7POINT1, AUDIO_CHANNEL_OUT_STEREO, AUDIO_FORMAT_PCM_16_BIT, 480);
  ASSERT_EQ(context->setConfig(&config), 0);
  ASSERT_EQ(context->getConfig(&read), 0);
  EXPECT_EQ(read.inputCfg.channels, static_cast<uint32_t>(AUDIO_CHANNEL_OUT_7POINT1));
}

TEST_F(ProductContext, ServiceHearsTheOutputChannelCountOfEveryChangedConfiguration) {
  connect();
  struct Row {
    uint32_t outMask;
    int64_t count;
  };
  const Row rows[] = {
      {AUDIO_CHANNEL_OUT_STEREO, 2},
      {AUDIO_CHANNEL_OUT_7POINT1POINT4, 12},
      {0x0C000003, 2},    // bits 26-27 lie outside the positional channels
      {0x8000000F, 4},    // an index mask
      {0x40000003, 0},    // neither kind
  };
  size_t frames = 100;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.outMask);
    // The growing frame count makes each configuration differ from the one before it, as an
    // unchanged one isn't reported. An index mask counts its set bits, so 0x8000000F gives 4.
    effect_config_s config = effectConfig(AUDIO_CHANNEL_OUT_STEREO, row.outMask, AUDIO_FORMAT_PCM_16_BIT, ++frames);
    // The result is not checked, because the rows include unusual masks and only the report to the
    // service matters here.
    context->setConfig(&config);
    EXPECT_EQ(service.callsOf({FydOp::setChannelCount}).back().args, (std::vector<int64_t>{row.count}));
  }
  const size_t reports = service.countOf(FydOp::setChannelCount);
  // Repeats the last row with the same frame count, so nothing has changed.
  effect_config_s same = effectConfig(AUDIO_CHANNEL_OUT_STEREO, 0x40000003, AUDIO_FORMAT_PCM_16_BIT, frames);
  context->setConfig(&same);
  EXPECT_EQ(service.countOf(FydOp::setChannelCount), reports) << "an unchanged configuration is not reported";
}

// Runs the service's update notice and waits until it has been handled.
class ProductUpdates : public ProductContext {
 protected:
  // Storing parameters triggers the notice, and an empty list does so too, which is how tests make
  // the context look at changed globals. The notice is handled on another thread, so the log may
  // be read only after waitIdle().
  void notify(const std::vector<fydservice::StoredParam>& params = {}) {
    service.fyd->storeParams(params);
    service.fyd->waitIdle();
  }
};

TEST_F(ProductUpdates, ContentProcessingOffDropsContentParametersAndZeroesStoredDom) {
  // Stored before connecting, so no notice reaches the context yet. It picks these up with its
  // first query after notify().
  service.fyd->storeParams({{kSpeaker, paramCode("dom"), {1, 0, 1}},
                            {kSpeaker, paramCode("deon"), {1}},
                            {kSpeaker, paramCode("geon"), {1}},
                            {AUDIO_DEVICE_OUT_WIRED_HEADPHONE, paramCode("dom"), {1, 1, 2}}});
  connect();
  // While this global is 1, content processing is off. The context notices at the next update, not
  // when the value is set.
  service.fyd->setGlobal(paramCode("AEDG"), 1);
  notify();
  // Switching off sends every device's content parameters neutralized, the
  // highest device first and each device's in id order; then the stored
  // changes, content ones dropped and dom zeroed.
  const std::vector<EffectCall> expected{
      setParamCall(AUDIO_DEVICE_OUT_WIRED_HEADPHONE, "dom", {0, 1, 2}),
      setParamCall(kSpeaker, "dom", {0, 0, 1}),
      setParamCall(kSpeaker, "deon", {0}),
      commitCall(kDefault),
      setParamCall(AUDIO_DEVICE_OUT_WIRED_HEADPHONE, "dom", {0, 1, 2}),
      setParamCall(kSpeaker, "dom", {0, 0, 1}),
      setParamCall(kSpeaker, "geon", {1}),
      commitCall(kDefault),
  };
  EXPECT_EQ(log.calls(), expected);

  log.clear();
  // Parameters from the framework are filtered while processing is off. Here dom is dropped along
  // with ieon, whereas in stored changes it is passed on with its first value set to 0. With no
  // device named in the block, no commit follows.
  auto block = swvek_test::encodeParamBlock(
      0, {{kSpeaker, paramCode("ieon"), {1}}, {kSpeaker, paramCode("dom"), {1, 0, 1}}, {kSpeaker, paramCode("vol"), {3}}});
  EXPECT_EQ(context->setParam(movra::EFFECT_PARAM_SET_VALUES, static_cast<uint32_t>(block.size()), block.data()), 0);
  EXPECT_EQ(log.calls(), (std::vector<EffectCall>{setParamCall(kSpeaker, "vol", {3})}));

  // Back on: every stored parameter again, as stored.
  log.clear();
  service.fyd->setGlobal(paramCode("AEDG"), 0);
  // No parameter changed in the service, so the calls below come from switching back on. The
  // original values return, such as {1, 1, 2} where {0, 1, 2} had been sent, and one commit covers
  // them all.
  notify();
  EXPECT_EQ(log.calls(), (std::vector<EffectCall>{setParamCall(AUDIO_DEVICE_OUT_WIRED_HEADPHONE, "dom", {1, 1, 2}),
                                                  setParamCall(kSpeaker, "dom", {1, 0, 1}),
                                                  setParamCall(kSpeaker, "deon", {1}),
                                                  setParamCall(kSpeaker, "geon", {1}), commitCall(kDefault)}));
}

// The second notice must add nothing: the gain is sent when it changes, not at each update. The
// first commit comes from content processing being switched off and the second from the gain.
TEST_F(ProductUpdates, SystemGainFollowsCodedContentOnTheSpeakerOnce) {
  service.fyd->setGlobal(paramCode("OKEV"), 1);
  service.fyd->setGlobal(paramCode("PCCD"), 1);
  context->setDevice(kSpeaker);
  log.clear();
  notify();
  notify();
  // Coded content also switches content processing off (nothing stored to neutralize).
  EXPECT_EQ(log.calls(),
            (std::vector<EffectCall>{commitCall(kDefault), setParamCall(kDefault, "vol", {64}), commitCall(kDefault)}));

  // A class without the system gain takes it away again at the next update.
  context->setDevice(AUDIO_DEVICE_OUT_HDMI);
  log.clear();
  // The device change alone doesn't touch the gain; this update does, setting it back to 0.
  // Processing is already off, so there is no extra commit for it this time.
  notify();
  EXPECT_EQ(log.calls(), (std::vector<EffectCall>{setParamCall(kDefault, "vol", {0}), commitCall(kDefault)}));
}

TEST_F(ProductUpdates, StoredChangesAreAskedSinceTheLastGeneration) {
  connect();
  notify({{kSpeaker, paramCode("geon"), {1}}, {kSpeaker, paramCode("vol"), {2}}});
  notify({{kSpeaker, paramCode("vol"), {5}}});
  notify();
  std::vector<std::vector<int64_t>> queries;
  for (const FydCall& call : service.callsOf({FydOp::queryStoredParams})) queries.push_back(call.args);
  // The second number is the generation reached so far. Two stored parameters move it from 0 to 2
  // and one more to 3, so each query covers only what is new. Within one update vol comes before
  // geon although it was stored after it: the order is by id.
  EXPECT_EQ(queries, (std::vector<std::vector<int64_t>>{{1, 0}, {1, 2}, {1, 3}}));
  EXPECT_EQ(log.calls(), (std::vector<EffectCall>{setParamCall(kSpeaker, "vol", {2}), setParamCall(kSpeaker, "geon", {1}),
                                                  commitCall(kDefault), setParamCall(kSpeaker, "vol", {5}),
                                                  commitCall(kDefault)}))
      << "an update without changes commits nothing";
}

// The first notice fails to fetch vol, so the generation must stay 0. The second notice brings
// nothing new, yet it asks from 0 again and thereby recovers the value that was missed.
TEST_F(ProductUpdates, FailedQueryKeepsTheGeneration) {
  connect();
  service.fyd->setTransportFailure(FydOp::queryStoredParams, true);
  notify({{kSpeaker, paramCode("vol"), {2}}});
  service.fyd->setTransportFailure(FydOp::queryStoredParams, false);
  notify();
  std::vector<std::vector<int64_t>> queries;
  for (const FydCall& call : service.callsOf({FydOp::queryStoredParams})) queries.push_back(call.args);
  EXPECT_EQ(queries, (std::vector<std::vector<int64_t>>{{1, 0}, {1, 0}}));
  EXPECT_EQ(log.calls(), (std::vector<EffectCall>{setParamCall(kSpeaker, "vol", {2}), commitCall(kDefault)}));
}

TEST_F(ProductUpdates, NoticeAfterTheContextWentIsRefusedByTheCallbacks) {
  connect();
  // Callbacks without a context stand for a notice that arrives after the context has gone. They
  // must log an error and return instead of using the null pointer.
  sp<VekEffectContext::ZylVekEffCallbacks> detached = new VekEffectContext::ZylVekEffCallbacks(nullptr);
  android::LogCapture capture;
  detached->onVekParamUpdate({});
  EXPECT_TRUE(capture.contains(ANDROID_LOG_ERROR, "ZylVekEffectContext", "onVekParamUpdate(): No effect context yet!"));
  context.reset();
  // The client is unregistered before the death link is removed, the reverse of the order in which
  // they were set up.
  EXPECT_EQ(opsOf(service.callsOf({FydOp::unregisterClient, FydOp::unlinkToDeath})),
            (std::vector<FydOp>{FydOp::unregisterClient, FydOp::unlinkToDeath}));
  EXPECT_EQ(service.fyd->clientCount(), 0u);
}

// The statement runs in a child process, and the expected text is matched against its error
// output. Setting the device makes the connection that the death notice needs. The sleep leaves
// time for the notice to arrive on another thread; if the process survives it, the test fails.
TEST(ProductContextDeathTest, ServiceDeathEndsTheProcess) {
  EXPECT_DEATH(
      {
        ServiceHolder service;
        EffectLog log;
        VekEffectContext context(new RecordingEffect(&log));
        context.setDevice(AUDIO_DEVICE_OUT_SPEAKER);
        service.fyd->triggerDeath();
        std::this_thread::sleep_for(std::chrono::seconds(10));
      },
      "F/ZylEffectContext: fyd service died, restart current process!");
}

}  // namespace

namespace {

// Destroys contexts at varying moments after a notice is posted, so that teardown meets it before,
// during or after handling. The log is declared before the context in each round, as a late commit
// would still write to it.
TEST(ProductContextTeardown, ContextDestroyedWithNoticesInFlight) {
  ServiceHolder service;
  std::mt19937 rng(17);
  int reached = 0;
  for (int i = 0; i < 200; ++i) {
    EffectLog log;
    auto context = std::make_unique<VekEffectContext>(new RecordingEffect(&log));
    context->setDevice(kSpeaker);
    service.fyd->storeParams({{kSpeaker, paramCode("vol"), {i}}});
    // The random pause of up to 300 microseconds shifts the point at which destruction meets the
    // notice. The seed fixes the pauses, but thread scheduling still varies.
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 300)(rng)));
    context.reset();
    // Counts rounds in which the update got as far as its commit. If none did, the test would have
    // exercised only idle contexts, so the final check requires at least one.
    if (!log.named("commitChangedParams").empty()) ++reached;
  }
  service.fyd->waitIdle();
  EXPECT_EQ(service.fyd->clientCount(), 0u);
  EXPECT_GT(reached, 0) << "some notices were handled by a context about to go";
}

TEST(ProductContextTeardown, ContextDestroyedWhileANoticeIsBeingHandled) {
  ServiceHolder service;
  for (int i = 0; i < 50; ++i) {
    EffectLog log;
    auto* effect = new RecordingEffect(&log);
    // Declared before the context because the commit callback refers to it from another thread and
    // may still be running when destruction begins.
    std::atomic<bool> handling{false};
    // The update lingers in its commit, so the destruction below overlaps it.
    effect->onCommit = [&handling] {
      handling = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    auto context = std::make_unique<VekEffectContext>(effect);
    context->setDevice(kSpeaker);
    service.fyd->storeParams({{kSpeaker, paramCode("vol"), {i}}});
    // Limits the wait to five seconds, so a notice that never arrives fails the assertion below
    // instead of hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!handling && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(handling.load());
    context.reset();  // waits for the update in flight, then deletes the effect object
    // The destruction entry must be the last one. If reset() didn't wait, the sleeping update
    // could still use the effect object after it was deleted.
    EXPECT_EQ(log.calls().back(), EffectCall("destroyed"));
    // Notices posted now find no client.
    service.fyd->storeParams({{kSpeaker, paramCode("vol"), {-i}}});
  }
  // Lets the notices posted after each teardown run out before the service goes. The client count
  // then shows that all 50 contexts unregistered.
  service.fyd->waitIdle();
  EXPECT_EQ(service.fyd->clientCount(), 0u);
}

}  // namespace
