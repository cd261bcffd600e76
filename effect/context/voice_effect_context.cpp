/*
 * Turns voice settings into parameters of the effect object and runs that object on each buffer.
 * The noise reset and the volume are forwarded at once as single-value parameters of device 0,
 * while the VQE switch is just stored here and read back through getParam. Audio is processed
 * inside the input buffer and afterwards delivered to the output buffer, under mConfigLock and
 * only once both sides of the configuration have a mask. Parameter ids not handled here go on to
 * the base class.
 */
#include "context/voice_effect_context.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "chain/channel_layouts.h"
#include "chain/param_names.h"
#include "context/effect_params.h"
#include "context/output_delivery.h"
#include "effect_log.h"

namespace movra {
namespace {

constexpr char kTag[] = "ZylVoiceEffectContext";
constexpr int32_t kResetNoise = paramCode("rest");
constexpr int32_t kPregain = paramCode("preg");

// The index counts 4-byte words, so word 2 needs 12 bytes; callers check the size first. Copying
// the bytes avoids an aligned read, which parameter data cannot promise.
int32_t wordAt(const void* data, size_t index) {
  int32_t value;
  std::memcpy(&value, static_cast<const uint8_t*>(data) + 4 * index, sizeof value);
  return value;
}

}  // namespace

VoiceEffectContext::VoiceEffectContext() : VoiceEffectContext(IEffectZyl::EffectZylFactory()) {}

VoiceEffectContext::VoiceEffectContext(IEffectZyl* effect) : EffectContext(effect) {
  logAtLevel(kLogInfo, kTag, "%s()", "VoiceEffectContext");
}

VoiceEffectContext::~VoiceEffectContext() { logAtLevel(kLogInfo, kTag, "%s()", "~VoiceEffectContext"); }

int VoiceEffectContext::setParam(int32_t id, uint32_t size, void* data) {
  logAtLevel(4, kTag, "%s()", "setParam");
  // Null data with size 0 passes this check, so each case below has to test the size before it
  // reads a word.
  if (data == nullptr && size != 0) return -EINVAL;
  int result = 0;
  switch (id) {
    case EFFECT_PARAM_RESET_NOISE_ESTIMATION: {
      logAtLevel(4, kTag, "%s() requested parameter EFFECT_PARAM_RESET_NOISE_ESTIMATION", "setParam");
      if (size < 4) {
        logError(kTag, "%s() Invalid data for parameter EFFECT_PARAM_RESET_NOISE_ESTIMATION", "setParam");
        result = -EINVAL;
        break;
      }
      // Just the first word counts; longer data is accepted and its rest ignored.
      const int32_t value = wordAt(data, 0);
      mEffect->setParam(0, kResetNoise, &value, 1);
      break;
    }
    case EFFECT_PARAM_VQE_VALUES:
      // The words are {selector, -, value}; selector 0 is the VQE switch.
      if (size >= 4)
        logAtLevel(kLogVerbose, kTag, "%s() received parameter EFFECT_PARAM_VQE_VALUES : Length=[%d], Value=[%d]",
                   "setParam", static_cast<int>(size), wordAt(data, 0));
      else
        logAtLevel(kLogVerbose, kTag, "%s() received parameter EFFECT_PARAM_VQE_VALUES : Length=[%d]", "setParam",
                   static_cast<int>(size));
      if (size == 0) logError(kTag, "%s : Invalid input length!", "setParam");
      // Twelve bytes are needed because word 2 is read. The words {0, 7, 5} turn the switch on and
      // {0, 7, 0} turn it off; with {1, 7, 5} it keeps its state.
      if (size >= 12 && wordAt(data, 0) == 0) mVqeEnabled = wordAt(data, 2) != 0;
      break;
    case EFFECT_PARAM_SET_VALUES:
      logAtLevel(4, kTag, "%s() received parameter EFFECT_PARAM_SET_VALUES", "setParam");
      break;
    default:
      return EffectContext::setParam(id, size, data);
  }
  logAtLevel(4, kTag, "%s() returned %i", "setParam", result);
  return result;
}

int VoiceEffectContext::getParam(int32_t id, uint32_t* size, void* data) {
  if (!isEffectActive()) {
    logAtLevel(kLogVerbose, kTag, "%s() ignoring call since effect is not active.", "getParam");
    return -ENOSYS;
  }
  // On entry *size is the room at data, so a null data pointer is acceptable only with no room
  // claimed.
  if (size == nullptr || (data == nullptr && *size != 0)) return -EINVAL;
  switch (effectParamSelector(id)) {
    case EFFECT_PARAM_VQE_VALUES: {
      logAtLevel(4, kTag, "%s() requested parameter EFFECT_PARAM_VQE_VALUES", "getParam");
      if (*size == 0) logError(kTag, "%s : Invalid input length!", "getParam");
      // The answer is one word: a smaller value area gets nothing.
      if (*size < 4) return -EINVAL;
      if ((static_cast<uint32_t>(id) >> 24) == 0) {
        const int32_t enabled = mVqeEnabled ? 1 : 0;
        std::memcpy(data, &enabled, sizeof enabled);
      }
      *size = *size / 4 * 4;
      return 0;
    }
    case EFFECT_PARAM_VERSION:
      return getVersion(0, size, data);
    default:
      logError(kTag, "%s() called with invalid parameter id %d", "getParam", id);
      return -ENOENT;
  }
}

int VoiceEffectContext::setVolume(int32_t count, const uint32_t* volumes) {
  if (count < 1 || volumes == nullptr) return -EINVAL;
  // Two volumes {10, 20} give 20; with any other count the first one is used.
  const uint32_t volume = count == 2 ? std::max(volumes[0], volumes[1]) : volumes[0];
  logAtLevel(kLogDebug, kTag, "%s(volume=%d)", "setVolume", static_cast<int>(volume));
  const int32_t pregain = transformExternalGain(volume);
  return mEffect->setParam(0, kPregain, &pregain, 1);
}

int VoiceEffectContext::process(audio_buffer_s* in, audio_buffer_s* out) {
  if (in == nullptr || out == nullptr || in->raw == nullptr || out->raw == nullptr) return -EINVAL;
  std::lock_guard<std::mutex> hold(mConfigLock);
  // A zero mask marks a side that has not been configured, so its format and channels cannot be
  // relied on yet.
  if (mConfig.inputCfg.mask == 0 || mConfig.outputCfg.mask == 0) {
    logError(kTag, "ERROR: %s() is called before voice effect is configured.", "process");
    return -ENOSYS;
  }
  // In's frames of the output layout are written into the input buffer and
  // then delivered: neither buffer may be smaller than that.
  if (out->frameCount < in->frameCount ||
      channelCountOf(mConfig.outputCfg.channels) > channelCountOf(mConfig.inputCfg.channels)) {
    logError(kTag, "%s() cannot process %zu frames into %zu frames of channel mask 0x%X in place", "process",
             in->frameCount, out->frameCount, mConfig.outputCfg.channels);
    return -EINVAL;
  }
  // Passing in twice makes the chain overwrite its input. Its result is returned only at the end,
  // so a failure code does not stop the delivery below.
  const int result = mEffect->process(in, in);
  const auto format = static_cast<audio_format_t>(mConfig.inputCfg.format);
  // When both pointers name the same memory, the processed samples are already where the caller
  // expects them.
  if (out->raw != in->raw && format != AUDIO_FORMAT_PCM_8_24_BIT) {
    // Delivery counts samples, not frames: 480 frames are 480 samples for mono and 960 for every
    // other mask.
    const size_t channels = mConfig.outputCfg.channels == AUDIO_CHANNEL_OUT_MONO ? 1 : 2;
    deliverSamples(format, mConfig.outputCfg.accessMode == EFFECT_BUFFER_ACCESS_ACCUMULATE, in->raw, out->raw,
                   in->frameCount * channels);
  }
  return result;
}

}  // namespace movra
