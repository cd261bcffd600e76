/*
 * Passes effect commands on to one owned effect object and keeps the link to a HIDL service that
 * holds stored parameters. mMutex serializes setConfig, reset and setBypass, mConfigLock guards
 * mConfig, and mServiceLock guards the service pointer, the callbacks and the connection flag.
 * Where both are needed, mMutex is taken before mConfigLock. getStoredParams fetches nothing until
 * connectMovraService has succeeded, and the death of the linked service ends the process.
 */
#include "context/effect_context.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "chain/param_names.h"
#include "context/effect_params.h"
#include "effect_log.h"
#include "log/log.h"

namespace movra {
namespace {

using ::android::sp;
using ::vendor::movra::hardware::fyd::V2_0::KeyValue_AudioDevice_VekParamCache;

constexpr char kTag[] = "ZylEffectContext";
constexpr int32_t kVersionParam = paramCode("ver");

// The id under which a client registers: the low 32 bits of its callbacks' address.
int32_t clientIdOf(const sp<IFydCallbacks>& callbacks) {
  return static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(callbacks.get())));
}

}  // namespace

void EffectContext::FydDeathRecipient::serviceDied(uint64_t /*cookie*/,
                                                   const ::android::wp<::android::hidl::base::V1_0::IBase>& /*who*/) {
  EffectContext* context = mContext.load();
  if (context != nullptr) context->serviceDeathHandle();
}

EffectContext::EffectContext() : EffectContext(IEffectZyl::EffectZylFactory()) {}

// Takes ownership of effect, which the destructor deletes. mConfig starts zeroed, so the context
// counts as not configured.
EffectContext::EffectContext(IEffectZyl* effect) : mEffect(effect), mConfig{} {
  pthread_mutex_init(&mMutex, nullptr);
  logAtLevel(kLogInfo, kTag, "%s()", "EffectContext");
  mDeathRecipient = new FydDeathRecipient(this);
}

EffectContext::~EffectContext() {
  logAtLevel(kLogInfo, kTag, "%s()", "~EffectContext");
  // Goes first, while mEffect and mMutex still exist, because a client update may be running until
  // the unregistration inside returns.
  disconnectMovraService();
  delete mEffect;
  mDeathRecipient.clear();
  pthread_mutex_destroy(&mMutex);
}

void EffectContext::disconnectMovraService() {
  mDeathRecipient->clearContext();
  sp<IFyd> service;
  sp<IFydCallbacks> callbacks;
  int32_t clientType;
  {
    // Copies the members and lets the lock go before the remote calls. Unregistering waits for an
    // update in flight, and if that update called service() or callbacks() while the lock was held
    // here, neither side could go on.
    std::lock_guard<std::mutex> hold(mServiceLock);
    service = mService;
    callbacks = mCallbacks;
    clientType = mClientType;
  }
  if (service == nullptr) return;
  // Unregistering first: after it no update can start, and one in flight has
  // returned. The results change nothing here.
  service->unregisterClient(callbacks, clientType, clientIdOf(callbacks));
  service->unlinkToDeath(mDeathRecipient);
  std::lock_guard<std::mutex> hold(mServiceLock);
  mService.clear();
  mCallbacks.clear();
  mConnected = false;
}

// Returns false also when a connection already stands, which is left as it is. mServiceLock is
// held throughout, so two callers cannot both link and register. The members are set only after
// both steps succeed, so a failed attempt can be repeated.
bool EffectContext::connectMovraService(const sp<IFydCallbacks>& callbacks, int32_t clientType) {
  std::lock_guard<std::mutex> hold(mServiceLock);
  if (mService != nullptr) return false;
  sp<IFyd> service = IFyd::tryGetService("default", false);
  if (service == nullptr) {
    logError(kTag, "%s : Connect to Movra Native Service failed", "connectMovraService");
    return false;
  }
  const auto linked = service->linkToDeath(mDeathRecipient, 0);
  if (!linked.isOk() || !linked.value()) {
    logError(kTag, "%s : Linking to the service's death failed", "connectMovraService");
    return false;
  }
  // Without a registration no update would ever arrive: that is no connection.
  if (!service->registerClient(callbacks, clientType, clientIdOf(callbacks)).isOk()) {
    logError(kTag, "%s : Registering with Movra Native Service failed", "connectMovraService");
    // Takes the link back; otherwise the later death of a service this context does not use would
    // still end the process.
    service->unlinkToDeath(mDeathRecipient);
    return false;
  }
  mService = service;
  mCallbacks = callbacks;
  mClientType = clientType;
  mConnected = true;
  return true;
}

bool EffectContext::connected() const {
  std::lock_guard<std::mutex> hold(mServiceLock);
  return mConnected;
}

sp<IFyd> EffectContext::service() const {
  std::lock_guard<std::mutex> hold(mServiceLock);
  return mService;
}

sp<IFydCallbacks> EffectContext::callbacks() const {
  std::lock_guard<std::mutex> hold(mServiceLock);
  return mCallbacks;
}

void EffectContext::serviceDeathHandle() {
  // Logs the message and aborts; the call does not return, so no state is reset and no reconnect
  // is tried.
  __android_log_assert(nullptr, kTag, "fyd service died, restart current process!");
}

int EffectContext::init() {
  logAtLevel(4, kTag, "%s()", "init");
  return mEffect->init();
}

// The caller must already hold mConfigLock, which a thread cannot lock twice.
bool EffectContext::isConfiguredLocked() const {
  return mConfig.inputCfg.mask != 0 && mConfig.outputCfg.mask != 0;
}

bool EffectContext::isConfigured() const {
  std::lock_guard<std::mutex> hold(mConfigLock);
  return isConfiguredLocked();
}

// Rate, channels and format count only if the mask of next flags them, while a different frame
// count always does. Stored 48000 against 44100 without EFFECT_CONFIG_SMP_RATE is no change.
bool EffectContext::hasProcessConfigChanged(const buffer_config_s& stored, const buffer_config_s& next) {
  return (stored.samplingRate != next.samplingRate && (next.mask & EFFECT_CONFIG_SMP_RATE) != 0) ||
         (stored.channels != next.channels && (next.mask & EFFECT_CONFIG_CHANNELS) != 0) ||
         (stored.format != next.format && (next.mask & EFFECT_CONFIG_FORMAT) != 0) ||
         stored.buffer.frameCount != next.buffer.frameCount;
}

int EffectContext::setConfig(effect_config_s* next) {
  logAtLevel(4, kTag, "%s()", "setConfig");
  if (next == nullptr) return -EINVAL;
  MutexHold held(mMutex);
  std::lock_guard<std::mutex> hold(mConfigLock);
  if (hasProcessConfigChanged(mConfig.inputCfg, next->inputCfg) ||
      hasProcessConfigChanged(mConfig.outputCfg, next->outputCfg)) {
    logAtLevel(kLogVerbose, kTag, "%s() calling IEffectZyl:setConfig() with changed configuration.", "setConfig");
    const int result = mEffect->setConfig(next->inputCfg, next->outputCfg);
    if (result != 0) {
      logError(kTag, "%s() Setting configuration failed with error %d", "setConfig", result);
      return result;
    }
  }
  // Reached only when the effect accepted the configuration or nothing relevant changed. After a
  // failure the old one stays, so a second try with the same values is compared against it and
  // goes to the effect again.
  mConfig = *next;
  return 0;
}

int EffectContext::reset() {
  logAtLevel(4, kTag, "%s()", "reset");
  MutexHold held(mMutex);
  std::lock_guard<std::mutex> hold(mConfigLock);
  if (!isConfiguredLocked()) return 0;
  logAtLevel(4, kTag, "%s() resetting configuration", "reset");
  // Sends the stored configuration without the comparison setConfig makes, so the effect is
  // configured again although nothing changed.
  return mEffect->setConfig(mConfig.inputCfg, mConfig.outputCfg);
}

int EffectContext::enable() {
  logAtLevel(4, kTag, "%s()", "enable");
  return mEffect->setEnabled(true);
}

int EffectContext::disable() {
  logAtLevel(4, kTag, "%s()", "disable");
  return mEffect->setEnabled(false);
}

int EffectContext::setParam(int32_t id, uint32_t size, void* data) {
  int result;
  if (id == EFFECT_PARAM_SET_BYPASS) {
    logAtLevel(4, kTag, "%s() received parameter EFFECT_PARAM_SET_BYPASS", "setParam");
    result = setBypass(data, size);
  } else {
    logError(kTag, "%s() received unknown parameter %d", "setParam", id);
    result = -ENOENT;
  }
  logAtLevel(4, kTag, "%s() returned %i", "setParam", result);
  return result;
}

int EffectContext::setBypass(const void* data, uint32_t size) {
  if (data == nullptr || size < sizeof(int32_t)) {
    logError(kTag, "%s() Invalid data for parameter EFFECT_PARAM_SET_BYPASS", "setBypass");
    return -EINVAL;
  }
  int32_t value;
  std::memcpy(&value, data, sizeof value);
  logAtLevel(4, kTag, "%s(bypass=%d)", "setBypass", value);
  MutexHold held(mMutex);
  mBypassRequested = value != 0;
  // The two reasons for a bypass are kept apart: a request of 0 clears only mBypassRequested, and
  // the effect stays bypassed while mDeviceBypass is set.
  mEffect->setBypass(mBypassRequested || mDeviceBypass);
  return 0;
}

int EffectContext::getParam(int32_t id, uint32_t* size, void* data) {
  if (effectParamSelector(id) != EFFECT_PARAM_VERSION) {
    logError(kTag, "%s() called with invalid parameter id %d", "getParam", id);
    return -ENOENT;
  }
  logAtLevel(4, kTag, "%s() requested parameter EFFECT_PARAM_VERSION", "getParam");
  return getVersion(AUDIO_DEVICE_BIT_DEFAULT, size, data);
}

int EffectContext::getVersion(audio_devices_t device, uint32_t* size, void* data) {
  logAtLevel(kLogDebug, kTag, "%s()", "getVersion");
  if (size == nullptr || (data == nullptr && *size != 0)) return -EINVAL;
  // Whole words only: a count above the i32 range cannot be asked for.
  int32_t count = static_cast<int32_t>(*size / 4 > INT32_MAX ? INT32_MAX : *size / 4);
  const int result = mEffect->getParam(device, kVersionParam, static_cast<int32_t*>(data), &count);
  // size counts bytes and count counts words: 10 bytes offer room for 2 words, and if the effect
  // sets count to 1, size becomes 4. On an error size keeps its value.
  if (result == 0) *size = static_cast<uint32_t>(count) * 4;
  return result;
}

void EffectContext::setDevice(audio_devices_t device) {
  logAtLevel(4, kTag, "%s(device=0x%08x)", "setDevice", device);
}

int EffectContext::setVolume(int32_t count, const uint32_t* /*volumes*/) {
  logAtLevel(4, kTag, "%s(count=%d)", "setVolume", count);
  return 0;
}

int EffectContext::setAudioMode(audio_mode_t mode) {
  logAtLevel(4, kTag, "%s(mode=%d)", "setAudioMode", static_cast<int>(mode));
  return mEffect->setAudioMode(mode);
}

// Active means that the offload flag last set matches the effect's own kind: a non-offload effect
// is active while the flag is false. getConfig answers -ENOSYS otherwise.
bool EffectContext::isEffectActive() const { return mOffloaded.load() == mEffect->isOffload(); }

int EffectContext::getConfig(effect_config_s* out) {
  logAtLevel(kLogVerbose, kTag, "%s()", "getConfig");
  if (out == nullptr) return -EINVAL;
  if (!isEffectActive()) return -ENOSYS;
  std::lock_guard<std::mutex> hold(mConfigLock);
  if (!isConfiguredLocked()) return -ENOSYS;
  *out = mConfig;
  return 0;
}

int EffectContext::offload(bool isOffload, int32_t ioHandle) {
  logAtLevel(4, kTag, "%s(isOffload=%d, ioHandle=%d)", "offload", isOffload ? 1 : 0, ioHandle);
  mOffloaded = isOffload;
  mEffect->setIoHandle(ioHandle);
  return 0;
}

// Turns a linear volume, with 2^24 as full scale, into sixteenths of a decibel from -2080 (-130
// dB) to 0. 8388608 is 0.5, about -6.02 dB, and gives -96. The lower limit, 10^(-130/20), catches
// volumes 0 to 5 and so keeps zero away from log10.
int32_t EffectContext::transformExternalGain(uint32_t volume) {
  const double linear = static_cast<double>(volume) / 16777216.0;
  int32_t gain;
  if (linear <= 3.1623e-7) {
    gain = -2080;
  } else if (linear >= 1.0) {
    gain = 0;
  } else {
    gain = static_cast<int32_t>(20.0 * std::log10(linear) * 16.0);  // truncated toward zero
  }
  logAtLevel(kLogVerbose, kTag, "%s() fVol:%f extVal:%i", "transformExternalGain", linear, gain);
  return gain;
}

int EffectContext::getStoredParams(bool changedOnly, int32_t& generation, VekParamStore::DeviceCaches& out) {
  const sp<IFyd> fyd = service();
  if (fyd == nullptr) return 0;
  // The callback runs before the call returns, so it can fill the caller's generation and out by
  // reference. Values are set into out without clearing it first. The result of the call is not
  // looked at: a failed query also ends in 0.
  fyd->queryStoredParams(
      changedOnly, generation,
      [&](bool ok, const ::android::hardware::hidl_vec<int32_t>& list,
          const ::android::hardware::hidl_vec<KeyValue_AudioDevice_VekParamCache>& caches) {
        if (!ok) return;
        if (list.size() > 0) generation = list[0];
        for (const KeyValue_AudioDevice_VekParamCache& record : caches) {
          VekParamCache* cache = VekParamStore::getDeviceParamCache(out, record.device);
          if (cache == nullptr) continue;
          for (const auto& param : record.params) {
            // A larger size would not fit the int32_t count passed to the cache.
            if (param.values.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) continue;
            // An empty value list is refused by the cache and so never stored.
            cache->set(param.id, param.values.data(), static_cast<int32_t>(param.values.size()));
          }
        }
      });
  return 0;
}

}  // namespace movra
