/*
 * Puts one mutex over the process chain and the per-device parameter cache, which sends its
 * commits to the same chain head. Enable and bypass calls set the chain's state, and process hands
 * the chain the framework's buffers through two providers whose format setConfig has fixed. When
 * configuring or resetting replaces the core, the cached parameters are committed again before the
 * mutex is released, so the audio thread cannot run the chain between the two steps. Registration
 * with the pregain synchronizer uses a shared record that is made once and reused.
 */
#include "effect_vek.h"

#include <cerrno>

#include "bridge/vek2_process.h"
#include "chain/buffer_adapter.h"
#include "chain/crossfade_process.h"
#include "chain/param_names.h"
#include "effect_log.h"
#include "itf_ctx.h"

namespace movra {
namespace {

constexpr char kTag[] = "ZylEffectVek";
constexpr int32_t kVbon = paramCode("vbon");
constexpr int32_t kMaxVirtualBassType = 2;

android::PregainSynchronizer& synchronizer() { return android::PregainSynchronizer::getInstance(); }

}  // namespace

// Builds from the inside out, because each constructor takes the node it wraps. The caller owns
// the returned object, and deleting it deletes the chain head.
IEffectZyl* IEffectZyl::EffectZylFactory() {
  logAtLevel(kLogInfo, kTag, "%s()", "EffectZylFactory");
  auto* bridge = new Vek2Process(true, false, "ZylVek2Process");
  auto* adapter = new VekBufferAdapter(bridge);
  auto* crossfade = new VekCrossfadeProcess(adapter);
  return new EffectVek(crossfade);
}

EffectVek::EffectVek(IZylProcess* chain) : mChain(chain), mParamCache(chain) {
  logAtLevel(kLogDebug, kTag, "%s()", "EffectVek");
}

EffectVek::~EffectVek() {
  logAtLevel(kLogDebug, kTag, "%s()", "~EffectVek");
  // Keyed by the effect type alone: this also drops another instance's record.
  synchronizer().unregisterGlobalEffectImpl(android::VEK_EFFECT_TYPE);
  // The cache member is destroyed after this and still holds the chain pointer, but its destructor
  // frees only its parameter sets and does not call the chain.
  delete mChain;
}

void EffectVek::ensureItfCtx() {
  if (mItfCtx == nullptr) mItfCtx = newItfCtx(this);
}

int EffectVek::init() {
  std::lock_guard<std::mutex> lock(mLock);
  logAtLevel(4, kTag, "%s()", "init");
  const int result = mChain->init();
  if (result != 0) return result;
  ensureItfCtx();
  return mParamCache.init();
}

int EffectVek::process(audio_buffer_s* in, audio_buffer_s* out) {
  if (in == nullptr || out == nullptr) return -EINVAL;
  // Waits for a commit or a re-created core rather than skipping a buffer,
  // which would click.
  std::lock_guard<std::mutex> lock(mLock);
  logAtLevel(4, kTag, "%s()", "process");
  mInProvider.set(in);
  mOutProvider.set(out);
  // mProcessEnabled outlives a disable: updateProcessEnabled only ever sets it, and a nonzero
  // chain result clears it here. After setEnabled(false) the chain therefore still gets buffers
  // until it returns nonzero, and later calls fall through to the idle result. With differing
  // channel masks the chain is called whatever the flag says.
  if (mProcessEnabled || mChannelConversion) {
    const int result = mChain->process(&mInProvider, &mOutProvider);
    if (result == 0) return 0;
    mProcessEnabled = false;
    return mBypassed ? 0 : result;
  }
  return mBypassed ? 0 : -ENOSYS;
}

void EffectVek::updateProcessEnabled() {
  logAtLevel(kLogVerbose, kTag, "%s(enabled=%d, bypassed=%d)", "updateProcessEnabled", mEnabled ? 1 : 0,
             mBypassed ? 1 : 0);
  // Enabled and then bypassed gives false: the chain is told to disable while mProcessEnabled
  // stays set. Lifting the bypass gives true and sets the flag again.
  const bool enable = mEnabled && !mBypassed;
  mChain->setEnabled(enable);
  if (enable) mProcessEnabled = true;
}

int EffectVek::setBypass(bool bypass) {
  std::lock_guard<std::mutex> lock(mLock);
  logAtLevel(kLogVerbose, kTag, "%s(bypass=%d)", "setBypass", bypass ? 1 : 0);
  if (bypass == mBypassed) return 0;
  mBypassed = bypass;
  // A node's setEnabled has no result to pass on.
  updateProcessEnabled();
  return 0;
}

int EffectVek::setEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(mLock);
  logAtLevel(kLogVerbose, kTag, "%s(enabled=%d)", "setEnabled", enabled ? 1 : 0);
  // An unchanged value does not reach the chain, so after a chain error a repeated
  // setEnabled(true) does not set mProcessEnabled again; the value has to change first.
  if (enabled == mEnabled) return 0;
  mEnabled = enabled;
  updateProcessEnabled();
  return 0;
}

int EffectVek::setAudioMode(audio_mode_t mode) {
  std::lock_guard<std::mutex> lock(mLock);
  logAtLevel(kLogDebug, kTag, "%s(mode = %d)", "setAudioMode", static_cast<int>(mode));
  mAudioMode = mode;
  return 0;
}

int EffectVek::setDevice(audio_devices_t device) {
  std::lock_guard<std::mutex> lock(mLock);
  logAtLevel(kLogVerbose, kTag, "%s(device=0x%08x)", "setDevice", device);
  // The comparison must come before the cache's setDevice, which overwrites the current device.
  // The chain also learns of the change before the new device's parameters arrive.
  if (device != mParamCache.currentDevice()) mChain->deviceChanged();
  return mParamCache.setDevice(device);
}

int EffectVek::setConfig(const buffer_config_s& in, const buffer_config_s& out) {
  std::lock_guard<std::mutex> lock(mLock);
  logAtLevel(kLogVerbose, kTag, "%s()", "setConfig");
  if (in.samplingRate != out.samplingRate) {
    logError(kTag, "Sample rate conversion from %d to %d is not supported.", static_cast<int>(in.samplingRate),
             static_cast<int>(out.samplingRate));
    return -EINVAL;
  }
  if (in.format != out.format) {
    logError(kTag, "Audio format conversion from %d to %d is not supported.", in.format, out.format);
    return -EINVAL;
  }
  const auto format = static_cast<audio_format_t>(in.format);
  const auto inMask = static_cast<audio_channel_mask_t>(in.channels);
  const auto outMask = static_cast<audio_channel_mask_t>(out.channels);
  const int result = mChain->configure(static_cast<int>(in.buffer.frameCount), static_cast<int>(in.samplingRate),
                                       format, inMask, outMask);
  if (result == -ENODEV) {
    // The core was re-created: it holds none of the cached parameters.
    mParamCache.commitAllParams(AUDIO_DEVICE_BIT_DEFAULT);
  } else if (result != 0) {
    return result;
  }
  // Reached only when the chain took the configuration or re-created its core, so a refused one
  // leaves both providers and mChannelConversion as they were.
  mInProvider.configure(format, inMask);
  mOutProvider.configure(format, outMask);
  mChannelConversion = inMask != outMask;
  return 0;
}

int EffectVek::setVirtualBassType(const int32_t* values, int32_t count) {
  if (values == nullptr || count < 1 || values[0] < 0 || values[0] > kMaxVirtualBassType) return -EINVAL;
  const int32_t type = values[0];
  // mVirtualBassType starts at 1, so a first request for 1 returns 0 without a reset, 2 resets the
  // core, and 3 has already been refused above.
  if (type == mVirtualBassType) return 0;
  logAtLevel(kLogInfo, kTag, "%s() Reset VEK with VB type %d", "setParam", type);
  // A failed reset keeps the old core and its type: nothing to commit.
  const int result = mChain->reset(type);
  if (result != 0) return result;
  mVirtualBassType = type;
  mParamCache.commitAllParams(AUDIO_DEVICE_BIT_DEFAULT);
  return 0;
}

int EffectVek::setParam(audio_devices_t device, int32_t id, const int32_t* values, int32_t count) {
  std::lock_guard<std::mutex> lock(mLock);
  logAtLevel(4, kTag, "%s()", "setParam");
  // The type belongs to the one core, not to a device, so `device` is ignored here and the value
  // is not stored in the cache.
  if (id == kVbon) return setVirtualBassType(values, count);
  return mParamCache.setParam(device, id, values, count);
}

int EffectVek::getParam(audio_devices_t device, int32_t id, int32_t* values, int32_t* count) {
  std::lock_guard<std::mutex> lock(mLock);
  logAtLevel(4, kTag, "%s()", "getParam");
  return mParamCache.getParam(device, id, values, count);
}

int EffectVek::commitChangedParams(audio_devices_t device) {
  std::lock_guard<std::mutex> lock(mLock);
  logAtLevel(4, kTag, "%s()", "commitChangedParams");
  return mParamCache.commitChangedParams(device);
}

int EffectVek::commitAllParams(audio_devices_t device) {
  std::lock_guard<std::mutex> lock(mLock);
  logAtLevel(4, kTag, "%s()", "commitAllParams");
  return mParamCache.commitAllParams(device);
}

int EffectVek::setIoHandle(int32_t ioHandle) {
  logAtLevel(kLogVerbose, kTag, "%s(ioHandle=%d)", "setIoHandle", ioHandle);
  synchronizer().unregisterGlobalEffectImpl(android::VEK_EFFECT_TYPE);
  std::shared_ptr<android::EffectItfCtx> record;
  {
    std::lock_guard<std::mutex> lock(mLock);
    ensureItfCtx();
    mItfCtx->ioHandle = ioHandle;
    // The copied shared_ptr keeps the record alive for the registration call, which runs after the
    // mutex is released.
    record = mItfCtx;
  }
  // Outside the mutex: the synchronizer may call this effect back.
  return synchronizer().registerGlobalEffectImpl(android::VEK_EFFECT_TYPE, record);
}

}  // namespace movra
