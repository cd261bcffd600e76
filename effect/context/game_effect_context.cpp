/*
 * Runs the effect with an output class and a gain asked of the parameter service instead of set by
 * the framework. Construction initializes the effect object and tries once to connect; a failed
 * connection is only logged. A process call checks the configuration, refreshes the service's two
 * values when a refresh is due, and then runs the effect object. A refresh sends on only what
 * differs from the values remembered from the last one; it runs on the thread that calls process
 * and takes no mMutex.
 */
#include "context/game_effect_context.h"

#include <cerrno>

#include "chain/param_names.h"
#include "effect_log.h"

namespace movra {
namespace {

using ::android::sp;
using ::android::hardware::hidl_vec;
using ::android::hardware::Return;
using ::android::hardware::Void;

constexpr char kTag[] = "ZylGameEffectContext";
constexpr int32_t kGameClient = 7;
constexpr uint32_t kConfigEvery = 100;  // process calls between service reads

// The first two keys are asked of the service; the three after them name parameters of the effect
// object.
constexpr int32_t kDeviceKey = paramCode("VEDA");
constexpr int32_t kSystemGainKey = paramCode("GSGA");
constexpr int32_t kDom = paramCode("dom");
constexpr int32_t kSvrc = paramCode("svrc");
constexpr int32_t kVolume = paramCode("vol");

// Without an answer of the service: headphones, no gain.
constexpr uint32_t kFallbackDevice = AUDIO_DEVICE_OUT_WIRED_HEADPHONE;

// `dom` for the speaker and any class not named below: virtualizer on, no
// headphone output, speaker pair 1, then the mix matrices {mode, length, Q14
// values} of output modes 0, 10 and 11.
constexpr int32_t kSpeakerDom[] = {
    1,     0,     1,                                                                                       //
    0,     2,     16384, 16384,                                                                            //
    10,    12,    16384, 0,     0,    16384, 11583, 11583, 8192, 8192, 16384, 0, 0, 16384,                 //
    11,    16,    16384, 0,     0,    16384, 11583, 11583, 8192, 8192, 16384, 0, 0, 16384, 16384, 0, 0, 16384};
// 3 leading values, then 2 + 2, 2 + 12 and 2 + 16 for the matrices, make 39. In Q14, 16384 is 1.0,
// 11583 about 0.707 and 8192 is 0.5.
static_assert(sizeof kSpeakerDom / sizeof kSpeakerDom[0] == 39);
// `dom` for headphone classes: virtualizer on, headphone output, speaker pair 2.
constexpr int32_t kHeadphoneDom[] = {1, 1, 2};
constexpr int32_t kSpeakerSvrc[] = {103, 32568, 11164, 5090, 0, 1, 1, 1};

template <size_t N>
constexpr int32_t countOf(const int32_t (&)[N]) {
  return static_cast<int32_t>(N);
}

bool isHeadphoneClass(uint32_t deviceClass) {
  return deviceClass == AUDIO_DEVICE_OUT_WIRED_HEADPHONE || deviceClass == AUDIO_DEVICE_OUT_BLUETOOTH_A2DP ||
         deviceClass == AUDIO_DEVICE_OUT_USB_DEVICE;
}

}  // namespace

// Touches no context, so the destructor has no pointer to clear before the base class unregisters.
Return<void> GameEffectContext::ZylGameEffCallbacks::onVekParamUpdate(const hidl_vec<uint8_t>& /*notice*/) {
  return Void();
}

GameEffectContext::GameEffectContext() : GameEffectContext(IEffectZyl::EffectZylFactory()) {}

GameEffectContext::GameEffectContext(IEffectZyl* effect) : EffectContext(effect) {
  logAtLevel(kLogInfo, kTag, "%s()", "GameEffectContext");
  GameEffectContext::init();
}

GameEffectContext::~GameEffectContext() { logAtLevel(kLogInfo, kTag, "%s()", "~GameEffectContext"); }

int GameEffectContext::init() {
  logAtLevel(4, kTag, "%s()", "init");
  const int result = EffectContext::init();
  // A missing connection does not change the result; process then runs with the fallback class and
  // gain.
  if (!connected() && !connectMovraService()) logError(kTag, "Failed to connect movra service");
  return result;
}

bool GameEffectContext::connectMovraService() {
  if (service() != nullptr) return false;
  return EffectContext::connectMovraService(new ZylGameEffCallbacks(), kGameClient);
}

int GameEffectContext::process(audio_buffer_s* in, audio_buffer_s* out) {
  logAtLevel(4, kTag, "%s()", "process");
  if (!isConfigured()) {
    logError(kTag, "%s() called when effect is not configured.", "process");
    return -ENOSYS;
  }
  // Calls refused above are not counted, so the first configured call reads the service. The
  // counter wraps at 2^32, where one interval lasts 96 calls instead of 100.
  if (mProcessCount % kConfigEvery == 0) configVekParams();
  ++mProcessCount;
  return mEffect->process(in, out);
}

void GameEffectContext::configVekParams() {
  uint32_t device = kFallbackDevice;
  int32_t systemGain = 0;
  const sp<IFyd> fyd = service();
  if (fyd == nullptr) {
    logError(kTag, "%s(): No service connection yet", "configVekParams");
  } else {
    // Stays false after a failed call as well as after a reply of the wrong length; both values
    // then fall back together.
    bool answered = false;
    fyd->getValues(hidl_vec<int32_t>{kDeviceKey, kSystemGainKey}, [&](const hidl_vec<int64_t>& values) {
      if (values.size() != 2) return;
      device = static_cast<uint32_t>(values[0]);
      systemGain = static_cast<int32_t>(values[1]);
      answered = true;
    });
    if (!answered) {
      logError(kTag, "%s: Couldn't get all parameters from Movra service", "configVekParams");
      device = kFallbackDevice;
      systemGain = 0;
    }
  }
  logAtLevel(kLogVerbose, kTag, "%s(): device = 0x%X, systemGain = %d", "configVekParams", device, systemGain);
  // Device 0: these parameters are kept apart from the framework's devices.
  if (device != mGameDevice) {
    // The remembered class starts at 0, so the fallback class 8 counts as a change on the first
    // read. Only the speaker gets svrc; a class such as HDMI gets the speaker's dom without it.
    if (device == AUDIO_DEVICE_OUT_SPEAKER) mEffect->setParam(0, kSvrc, kSpeakerSvrc, countOf(kSpeakerSvrc));
    if (isHeadphoneClass(device))
      mEffect->setParam(0, kDom, kHeadphoneDom, countOf(kHeadphoneDom));
    else
      mEffect->setParam(0, kDom, kSpeakerDom, countOf(kSpeakerDom));
    mGameDevice = device;
  }
  // The remembered gain also starts at 0, so a first gain of 0 sends nothing.
  if (systemGain != mGameSystemGain) {
    mEffect->setParam(0, kVolume, &systemGain, 1);
    mGameSystemGain = systemGain;
  }
}

}  // namespace movra
