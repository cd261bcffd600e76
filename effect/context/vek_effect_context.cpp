/*
 * Carries framework commands to the effect object and the parameter service, and the service's
 * changed parameters back to the effect object. Requests that need the service connect on demand
 * through connectedService; setConfig and updateVekParams use only a connection that already
 * exists. A service notice runs updateVekParams, which settles content processing and system gain
 * and then applies the parameters changed since the last generation. process holds mConfigLock for
 * the whole call, so the stored configuration cannot change under it.
 */
#include "context/vek_effect_context.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include "chain/channel_layouts.h"
#include "chain/param_names.h"
#include "context/effect_params.h"
#include "context/output_delivery.h"
#include "effect_log.h"
#include "vekparamstorage/EffectParamParser.h"

namespace movra {
namespace {

using ::android::sp;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::Return;
using ::android::hardware::Void;

constexpr char kTag[] = "ZylVekEffectContext";
constexpr int32_t kProductClient = 6;

// Global keys of the service.
constexpr int32_t kMonoSpeaker = paramCode("MKPS");
constexpr int32_t kCodedContent = paramCode("PCCD");
constexpr int32_t kContentProcOff = paramCode("AEDG");
constexpr int32_t kEffectOn = paramCode("OKEV");
constexpr int32_t kTuningFormat = paramCode("VFTD");
constexpr int32_t kPresetNameKey = paramCode("NQEI");

constexpr int32_t kDom = paramCode("dom");
constexpr int32_t kVolume = paramCode("vol");
constexpr int32_t kPostgain = paramCode("pstg");
constexpr int32_t kSystemGain = 64;  // 4 dB in 1/16 dB

// Frame counts whose widest layout (12 channels of 4 bytes) has a size in bytes.
constexpr size_t kMaxFrames = std::numeric_limits<size_t>::max() / (12 * sizeof(int32_t));

// The first group with a bit in common with the device decides.
struct DeviceGroup {
  // No bit occurs in two groups, so the order matters only for a device with several bits: speaker
  // with HDMI, 0x402, falls to the HDMI group and is bypassed.
  uint32_t bits;
  VekEffectContext::DeviceClass deviceClass;
};
constexpr DeviceGroup kDeviceGroups[] = {
    {0x01BD0400, {AUDIO_DEVICE_OUT_HDMI, true}},
    {0x02008000, {AUDIO_DEVICE_OUT_REMOTE_SUBMIX, true}},
    {0x200003F0, {AUDIO_DEVICE_OUT_BLUETOOTH_A2DP, false}},
    {0x04006000, {AUDIO_DEVICE_OUT_USB_DEVICE, false}},
    {0x1802180C, {AUDIO_DEVICE_OUT_WIRED_HEADPHONE, false}},
    {0x00400003, {AUDIO_DEVICE_OUT_SPEAKER, false}},
};
constexpr VekEffectContext::DeviceClass kOtherDevices{AUDIO_DEVICE_OUT_HDMI, true};

// The classes that get the system gain while coded content plays.
bool takesSystemGain(uint32_t deviceClass) {
  return deviceClass == AUDIO_DEVICE_OUT_SPEAKER || deviceClass == AUDIO_DEVICE_OUT_WIRED_HEADPHONE ||
         deviceClass == AUDIO_DEVICE_OUT_BLUETOOTH_A2DP || deviceClass == AUDIO_DEVICE_OUT_USB_DEVICE;
}

// The channels of an output mask as the service counts them.
int32_t serviceChannelCount(uint32_t mask) {
  // The top two bits say how the rest is read, and neither mask counts them. A positional 0x3
  // gives 2 channels, an indexed 0x8000000F gives 4.
  switch (mask >> 30) {
    case AUDIO_CHANNEL_REPRESENTATION_POSITION:
      return std::popcount(mask & 0x33FFFFFFu);
    case AUDIO_CHANNEL_REPRESENTATION_INDEX:
      return std::popcount(mask & 0x3FFFFFFFu);
    default:
      return 0;
  }
}

// A global of the service; a failed call reads as 0 (off).
int64_t readGlobal(const sp<IFyd>& fyd, int32_t key) {
  const Return<int64_t> value = fyd->getGlobal(key);
  return value.isOk() ? value.value() : 0;
}

// Copies at most `capacity` bytes of a reply into the caller's value area.
void copyReply(void* data, uint32_t capacity, const void* reply, size_t size) {
  const size_t n = size < capacity ? size : capacity;
  if (n > 0) std::memcpy(data, reply, n);
}

void writeWord(void* data, int32_t value) { std::memcpy(data, &value, sizeof value); }

// The reads the service answers, by the name the log gives them; null for the others.
const char* serviceReadName(int32_t selector) {
  // A name also routes the read to getParam's own switch, whose default answers with a preset
  // name. A selector added here without a case there would be taken for that read.
  switch (selector) {
    case EFFECT_PARAM_TUNING:
      return "EFFECT_PARAM_TUNING";
    case EFFECT_PARAM_TUNING_LEN:
      return "EFFECT_PARAM_TUNING_LEN";
    case EFFECT_PARAM_SELECTED_TUNING:
      return "EFFECT_PARAM_SELECTED_TUNING";
    case EFFECT_PARAM_CPDP_VALUES:
      return "EFFECT_PARAM_CPDP_VALUES";
    case EFFECT_PARAM_PROFILE_NAME:
      return "EFFECT_PARAM_PROFILE_NAME";
    case EFFECT_PARAM_TUNING_VERSION:
      return "EFFECT_PARAM_TUNING_VERSION";
    case EFFECT_PARAM_IEQ_PRESET_NAME:
      return "EFFECT_PARAM_IEQ_PRESET_NAME";
    default:
      return nullptr;
  }
}

}  // namespace

::android::hardware::Return<void> VekEffectContext::ZylVekEffCallbacks::onVekParamUpdate(
    const hidl_vec<uint8_t>& /*notice*/) {
  // Loaded once, so the pointer tested is the pointer used. The destructor clears it and then
  // waits for a notice already past this point.
  VekEffectContext* context = mContext.load();
  if (context == nullptr) {
    logError(kTag, "%s(): No effect context yet!", "onVekParamUpdate");
    return Void();
  }
  logAtLevel(kLogVerbose, kTag, "%s()", "onVekParamUpdate");
  context->updateVekParams();
  return Void();
}

VekEffectContext::DeviceClass VekEffectContext::deviceClassOf(audio_devices_t device) {
  for (const DeviceGroup& group : kDeviceGroups)
    if ((device & group.bits) != 0) return group.deviceClass;
  return kOtherDevices;
}

VekEffectContext::VekEffectContext() : VekEffectContext(IEffectZyl::EffectZylFactory()) {}

VekEffectContext::VekEffectContext(IEffectZyl* effect) : EffectContext(effect) {
  logAtLevel(kLogInfo, kTag, "%s()", "VekEffectContext");
}

VekEffectContext::~VekEffectContext() {
  logAtLevel(kLogInfo, kTag, "%s()", "~VekEffectContext");
  // Before unregistering: a notice that starts from now on finds no context,
  // and unregistering waits for one in flight, while this object is whole.
  const sp<IFydCallbacks> own = callbacks();
  // The cast holds because connectMovraService below passes only this callback type to the base
  // class.
  if (own != nullptr) static_cast<ZylVekEffCallbacks*>(own.get())->clearContext();
  disconnectMovraService();
}

int VekEffectContext::init() {
  logAtLevel(4, kTag, "%s()", "init");
  return EffectContext::init();
}

bool VekEffectContext::connectMovraService() {
  if (service() != nullptr) return false;
  const sp<ZylVekEffCallbacks> own = new ZylVekEffCallbacks(this);
  if (!EffectContext::connectMovraService(own, kProductClient)) {
    // These callbacks were not kept, so the destructor could not reach them; a notice still on its
    // way must find no context.
    own->clearContext();
    // Another thread may have connected meanwhile; that connection stands.
    if (!connected()) logError(kTag, "%s : Connect to Movra Native Service failed", "connectMovraService");
    return false;
  }
  const sp<IFyd> fyd = service();
  if (fyd != nullptr) mEffect->setMonoSpeaker(readGlobal(fyd, kMonoSpeaker) != 0);
  return true;
}

// Returns the service held after at most one attempt to connect, or null. Another thread's
// connection counts too, which is why service() is asked whatever the attempt returned. The
// callers here hold no mMutex, which a notice needs in updateVekParams.
sp<IFyd> VekEffectContext::connectedService() {
  if (!connected()) connectMovraService();
  sp<IFyd> fyd = service();
  if (fyd == nullptr) logError(kTag, "Failed to connect movra service");
  return fyd;
}

// May rewrite the input channels in next, so the caller's structure can differ from what it
// passed. The lock around the comparison is released before the service is called, so a slow
// answer does not hold up process.
int VekEffectContext::setConfig(effect_config_s* next) {
  if (next == nullptr) return -EINVAL;
  bool changed;
  {
    std::lock_guard<std::mutex> hold(mConfigLock);
    changed = hasProcessConfigChanged(mConfig.inputCfg, next->inputCfg) ||
              hasProcessConfigChanged(mConfig.outputCfg, next->outputCfg);
  }
  // Never connects: the service hears of configurations once connected.
  const sp<IFyd> fyd = changed ? service() : nullptr;
  if (fyd != nullptr) {
    // Both layouts have eight channels, so the input's frame size stays the same; only the meaning
    // of the channels changes.
    if (next->inputCfg.channels == AUDIO_CHANNEL_OUT_7POINT1 && readGlobal(fyd, kCodedContent) != 0) {
      logAtLevel(kLogDebug, kTag, "%s() update input channel format from 7.1 to 5.1.2 on Movra content playback",
                 "setConfig");
      next->inputCfg.channels = AUDIO_CHANNEL_OUT_5POINT1POINT2;
    }
    logAtLevel(kLogVerbose, kTag, "%s() update channel count", "setConfig");
    fyd->setChannelCount(serviceChannelCount(next->outputCfg.channels));
  }
  const int result = EffectContext::setConfig(next);
  if (result == 0) {
    // Sized now, so that the audio thread allocates only for a larger count.
    std::lock_guard<std::mutex> hold(mConfigLock);
    // Only differing layouts need the buffer. 960 frames to stereo take 960 * 2 * 4 = 7680 bytes.
    // A failed allocation is not reported here; process asks again and returns -ENOMEM.
    if (mConfig.inputCfg.channels != mConfig.outputCfg.channels && mConfig.inputCfg.buffer.frameCount <= kMaxFrames) {
      processBuffer(mConfig.inputCfg.buffer.frameCount * channelCountOf(mConfig.outputCfg.channels) *
                    sizeof(int32_t));
    }
  }
  return result;
}

// Needs mConfigLock, which guards the buffer as well as the configuration. The buffer only grows
// and does not keep its old contents; when memory runs out the old one stays and null is returned.
// A returned pointer holds until a larger request replaces the buffer.
void* VekEffectContext::processBuffer(size_t bytes) {
  if (bytes > mProcessBufferBytes) {
    std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[bytes]);
    if (grown == nullptr) return nullptr;
    mProcessBuffer = std::move(grown);
    mProcessBufferBytes = bytes;
  }
  return mProcessBuffer.get();
}

int VekEffectContext::process(audio_buffer_s* in, audio_buffer_s* out) {
  if (in == nullptr || out == nullptr || in->raw == nullptr || out->raw == nullptr) return -EINVAL;
  std::lock_guard<std::mutex> hold(mConfigLock);
  if (mConfig.inputCfg.mask == 0 || mConfig.outputCfg.mask == 0) {
    logError(kTag, "%s() called when effect is not configured.", "process");
    return -ENOSYS;
  }
  // The output layout of in's frames is delivered: out must hold them.
  if (out->frameCount < in->frameCount) {
    logError(kTag, "%s() output buffer of %zu frames is shorter than the input's %zu", "process", out->frameCount,
             in->frameCount);
    return -EINVAL;
  }
  const auto format = static_cast<audio_format_t>(mConfig.inputCfg.format);
  const bool accumulate = mConfig.outputCfg.accessMode == EFFECT_BUFFER_ACCESS_ACCUMULATE;
  const uint32_t outChannels = channelCountOf(mConfig.outputCfg.channels);
  // Checked before any multiplication, so that frames times 12 channels times 4 bytes cannot
  // overflow; with a 32-bit size_t the limit is 89478485 frames.
  if (in->frameCount > kMaxFrames) return -EINVAL;
  const size_t samples = in->frameCount * outChannels;

  if (mConfig.inputCfg.channels == mConfig.outputCfg.channels) {
    // The chain works in place; the result goes on when out is another buffer.
    const int result = mEffect->process(in, in);
    // Delivered even when the effect object refused: the input then goes out as the call left it.
    // In one shared buffer the result is already in place.
    if (out->raw != in->raw) deliverSamples(format, accumulate, in->raw, out->raw, samples);
    return result;
  }
  // Another layout cannot be written into the input: it may be wider, and
  // out may be the input buffer itself.
  if (outChannels == 0) return -EINVAL;
  // Four bytes a sample fit the widest format: 480 frames to 8 channels are 3840 samples and 15360
  // bytes, of which 16-bit audio uses 7680.
  const size_t bytes = samples * sizeof(int32_t);
  void* wide = processBuffer(bytes);
  if (wide == nullptr) {
    logError(kTag, "%s() No memory for %zu frames of output", "process", in->frameCount);
    return -ENOMEM;
  }
  audio_buffer_s processed{};
  processed.frameCount = in->frameCount;
  processed.raw = wide;
  const int result = mEffect->process(in, &processed);
  // A refused call may have written nothing: deliver silence, not an older call's audio.
  if (result != 0) std::memset(wide, 0, bytes);
  // When out is the input buffer, adding would mix the input into the result, so it is replaced
  // instead. With separate buffers and a refused call, accumulating the silence leaves out as it
  // was.
  deliverSamples(format, accumulate && out->raw != in->raw, wide, out->raw, samples);
  return result;
}

int VekEffectContext::setParam(int32_t id, uint32_t size, void* data) {
  logAtLevel(4, kTag, "%s()", "setParam");
  if (data == nullptr && size != 0) return -EINVAL;
  int result;
  switch (id) {
    case EFFECT_PARAM_SET_VALUES:
      logAtLevel(4, kTag, "%s() received parameter EFFECT_PARAM_SET_VALUES", "setParam");
      result = setParamValues(data, size);
      break;
    case EFFECT_PARAM_SELECTED_TUNING:
      logAtLevel(4, kTag, "%s() requested parameter EFFECT_PARAM_SELECTED_TUNING", "setParam");
      result = setSelectedTuningDevice(data, size);
      break;
    case EFFECT_PARAM_CPDP_VALUES:
      if (size >= sizeof(int32_t)) {
        int32_t first;
        std::memcpy(&first, data, sizeof first);
        logAtLevel(kLogVerbose, kTag, "%s() received parameter EFFECT_PARAM_CPDP_VALUES : Length=[%d], Value=[%d]",
                   "setParam", static_cast<int>(size), first);
      } else {
        logAtLevel(kLogVerbose, kTag, "%s() received parameter EFFECT_PARAM_CPDP_VALUES : Length=[%d]", "setParam",
                   static_cast<int>(size));
      }
      result = setVekParameter(data, size);
      break;
    case EFFECT_PARAM_SKIP_HARD_BYPASS:
      logAtLevel(kLogVerbose, kTag, "%s() received parameter EFFECT_PARAM_SKIP_HARD_BYPASS", "setParam");
      result = 0;
      break;
    default:
      return EffectContext::setParam(id, size, data);
  }
  logAtLevel(4, kTag, "%s() returned %i", "setParam", result);
  return result;
}

// Checks the whole block before the first value is set, so a malformed one changes nothing.
int VekEffectContext::setParamValues(const void* data, uint32_t size) {
  logAtLevel(kLogInfo, kTag, "%s()", "setParamValues");
  EffectParamParser parser(data, size);
  if (!parser.validate()) {
    logError(kTag, "%s() Invalid data for setting parameter values.", "setParamValues");
    return -EINVAL;
  }
  MutexHold held(mMutex);
  parser.begin();
  while (parser.next()) {
    // Content parameters arriving while content processing is off are dropped, since setting them
    // could undo what the DisableContent walk applied. Enabling it later loads the service's
    // stored ones.
    if (!mIsContentProcEnabled && VekParamStore::isContentProcDisableParam(parser.id)) continue;
    // validate() keeps every count within the i32 range.
    mEffect->setParam(parser.device, parser.id, parser.values, static_cast<int32_t>(parser.count));
  }
  // A block without a commit device leaves its values set but uncommitted and returns 0.
  return parser.commitDevice != 0 ? mEffect->commitChangedParams(parser.commitDevice) : 0;
}

int VekEffectContext::setSelectedTuningDevice(const void* data, uint32_t size) {
  logAtLevel(kLogVerbose, kTag, "%s()", "setSelectedTuningDevice");
  // The index word must be there before anything is sent.
  if (size < sizeof(int32_t)) {
    logError(kTag, "%s() Invalid data for parameter EFFECT_PARAM_SELECTED_TUNING", "setSelectedTuningDevice");
    return -EINVAL;
  }
  const sp<IFyd> fyd = connectedService();
  if (fyd == nullptr) return -ENODEV;
  int32_t index;
  std::memcpy(&index, data, sizeof index);
  const auto* bytes = static_cast<const uint8_t*>(data);
  fyd->setSelectedTuning(index, hidl_vec<uint8_t>(bytes + sizeof index, bytes + size));
  return 0;
}

int VekEffectContext::setVekParameter(const void* data, uint32_t size) {
  const sp<IFyd> fyd = connectedService();
  if (fyd == nullptr) return -ENODEV;
  const auto* bytes = static_cast<const uint8_t*>(data);
  const Return<int32_t> status = fyd->setVekParam(size != 0 ? hidl_vec<uint8_t>(bytes, bytes + size) : hidl_vec<uint8_t>());
  return status.isOk() ? status.value() : 0;
}

// Splits id into a selector and an argument: 0x00020001 asks for parameter 1, the tuning list, at
// index 2. Reads without a name in serviceReadName go to the base class. While the effect is
// inactive every read is refused.
int VekEffectContext::getParam(int32_t id, uint32_t* size, void* data) {
  logAtLevel(4, kTag, "%s()", "getParam");
  if (!isEffectActive()) {
    logAtLevel(kLogVerbose, kTag, "%s() ignoring call since effect is not active.", "getParam");
    return -ENOSYS;
  }
  if (size == nullptr || (data == nullptr && *size != 0)) return -EINVAL;
  const int32_t selector = effectParamSelector(id);
  const char* name = serviceReadName(selector);
  if (name == nullptr) return EffectContext::getParam(id, size, data);
  logAtLevel(4, kTag, "%s() requested parameter %s", "getParam", name);
  // Shifted as unsigned, so that a set top bit does not spread: 0x80000001 gives index 32768, not
  // -32768.
  const auto index = static_cast<int32_t>(static_cast<uint32_t>(id) >> 16);
  const uint32_t capacity = *size;
  // The request header needs 12 bytes of the value area; without them nothing is asked.
  if (selector == EFFECT_PARAM_CPDP_VALUES && capacity < 3 * sizeof(int32_t)) {
    logError(kTag, "%s : invalid length buffer", "getParam");
    return -EINVAL;
  }
  const sp<IFyd> fyd = connectedService();
  if (fyd == nullptr) return -ENODEV;
  if ((selector == EFFECT_PARAM_TUNING_LEN || selector == EFFECT_PARAM_TUNING_VERSION) &&
      capacity != sizeof(int32_t)) {
    logError(kTag, "%s : invalid length buffer", "getParam");
    return -EINVAL;
  }
  // The service's reply callbacks run before the call returns, so capturing these locals by
  // reference holds.
  const auto copyBytes = [&](const hidl_vec<uint8_t>& bytes) { copyReply(data, capacity, bytes.data(), bytes.size()); };
  int result = 0;
  switch (selector) {
    case EFFECT_PARAM_TUNING:
      logAtLevel(kLogVerbose, kTag, "%s(index=%d)", "getTuning", index);
      fyd->getTuningListBytes(index, copyBytes);
      break;
    case EFFECT_PARAM_TUNING_LEN: {
      const Return<int32_t> length = fyd->getTuningListLength(index);
      writeWord(data, length.isOk() ? length.value() : 0);
      break;
    }
    case EFFECT_PARAM_SELECTED_TUNING:
      logAtLevel(kLogVerbose, kTag, "%s(index=%d)", "getSelectedTuning", index);
      fyd->getSelectedTuning(index, copyBytes);
      break;
    case EFFECT_PARAM_CPDP_VALUES: {
      const auto word = static_cast<uint32_t>(id);
      // Takes the request out of the identifier: 0xAABBCC05 gives 0xAA000000, 0xBB and 0xCC. These
      // words overwrite the first 12 bytes of the value area, and whatever the caller put behind
      // them is sent along.
      const uint32_t header[3] = {word & 0xFF000000u, (word >> 16) & 0xFFu, (word >> 8) & 0xFFu};
      std::memcpy(data, header, sizeof header);
      const auto* request = static_cast<const uint8_t*>(data);
      int32_t status = 0;  // no reply, no status
      // The request is copied into its own vector, so the reply can be written over the same area.
      fyd->getVekParam(hidl_vec<uint8_t>(request, request + capacity),
                       [&](int32_t replyStatus, const hidl_vec<uint8_t>& bytes) {
                         status = replyStatus;
                         copyBytes(bytes);
                       });
      result = status;
      break;
    }
    case EFFECT_PARAM_PROFILE_NAME:
      logAtLevel(kLogVerbose, kTag, "%s(index=%d)", "getProfileName", index);
      fyd->getProfileNameFor(index, [&](const hidl_string& text) {
        if (text.size() > capacity) logError(kTag, "Profile name '%s' exceeds buffer length!", text.c_str());
        copyReply(data, capacity, text.c_str(), text.size());  // no terminator
      });
      break;
    case EFFECT_PARAM_TUNING_VERSION: {
      const auto version = static_cast<int32_t>(static_cast<uint64_t>(readGlobal(fyd, kTuningFormat)) & 0xFFFFFFFFu);
      logAtLevel(kLogDebug, kTag, "Tuning XML formation version is %d", version);
      writeWord(data, version);
      break;
    }
    default:  // EFFECT_PARAM_IEQ_PRESET_NAME
      logAtLevel(kLogVerbose, kTag, "%s(index=%d)", "getIeqPresetName", index);
      fyd->getValues(hidl_vec<int32_t>{kPresetNameKey, index}, [&](const hidl_vec<int64_t>& values) {
        // The name comes packed in 64-bit words: 3 of them make 24 bytes, and a value area of 20
        // takes the first 20.
        const uint64_t bytes = uint64_t{values.size()} * sizeof(int64_t);
        if (bytes > capacity) logError(kTag, "Preset name exceeds buffer length!");
        copyReply(data, capacity, values.data(), bytes);
      });
      break;
  }
  // Reports the room rounded down to whole words, not the reply's length: 30 becomes 28. A nonzero
  // status leaves the caller's size alone.
  if (result == 0) *size = capacity & ~3u;
  return result;
}

// Sets up the effect object first and then tells the service, so the chain follows the device even
// without a connection. mEndpointClass, by contrast, changes only after the service has been
// called.
void VekEffectContext::setDevice(audio_devices_t device) {
  const DeviceClass target = deviceClassOf(device);
  logAtLevel(kLogVerbose, kTag, "%s(%08x)", "setDevice", device);
  {
    MutexHold held(mMutex);
    mDeviceBypass = target.bypass;
    // Either reason is enough: leaving HDMI for the speaker clears the device's part, and a
    // requested bypass still holds.
    mEffect->setBypass(mBypassRequested || mDeviceBypass);
    // The earpiece keeps its own identity down the chain (it shares the speaker's cache there).
    mEffect->setDevice(device == AUDIO_DEVICE_OUT_EARPIECE ? device : target.deviceClass);
  }
  const sp<IFyd> fyd = connectedService();
  if (fyd == nullptr) return;
  // Called without mMutex, so that a notice arriving meanwhile can run updateVekParams. The
  // service hears the class, so the earpiece counts as a speaker here.
  fyd->setEndpointClass(target.deviceClass);
  MutexHold held(mMutex);
  mEndpointClass = target.deviceClass;
}

int VekEffectContext::setPostgain(const void* data, uint32_t size) {
  if (data == nullptr || size < sizeof(uint32_t)) {
    logError(kTag, "%s() Invalid data for parameter EFFECT_PARAM_SET_POSTGAIN", "setPostgain");
    return -EINVAL;
  }
  uint32_t volume;
  std::memcpy(&volume, data, sizeof volume);
  logAtLevel(kLogVerbose, kTag, "%s(volume=%d)", "setPostgain", static_cast<int>(volume));
  const int32_t gain = transformExternalGain(volume);
  MutexHold held(mMutex);
  mEffect->setParam(AUDIO_DEVICE_BIT_DEFAULT, kPostgain, &gain, 1);
  return mEffect->commitChangedParams(AUDIO_DEVICE_BIT_DEFAULT);
}

// Applies the caches to the effect object and frees them; the caller commits. All sets each entry
// as stored. WithoutContent sets the ordinary ones and, of the content ones, only dom with its
// first value 0. DisableContent leaves the ordinary ones alone, treats dom in the same way and
// sets the other content parameters to a single 0.
void VekEffectContext::applyStoredParams(VekParamStore::DeviceCaches& caches, StoredParamsWalk walk) {
  for (size_t i = caches.size(); i-- > 0;) {
    const audio_devices_t device = caches.keyAt(i);
    VekParamCache* cache = caches.valueAt(i);
    for (size_t j = 0; j < cache->size(); ++j) {
      const int32_t id = cache->keyAt(j);
      const VekParamEntry* entry = cache->valueAt(j);
      const bool contentParam = VekParamStore::isContentProcDisableParam(id);
      if (walk == StoredParamsWalk::All || !contentParam) {
        if (walk != StoredParamsWalk::DisableContent) mEffect->setParam(device, id, entry->values, entry->count);
      } else if (id == kDom) {
        // The cache holds no empty value list, so there is a first value.
        std::vector<int32_t> values(entry->values, entry->values + entry->count);
        // Only the first value, the virtualizer switch, is cleared: {1, 1, 2} becomes {0, 1, 2}
        // and the output settings stay.
        values[0] = 0;
        mEffect->setParam(device, id, values.data(), entry->count);
      } else if (walk == StoredParamsWalk::DisableContent) {
        const int32_t off = 0;
        mEffect->setParam(device, id, &off, 1);
      }
    }
    delete cache;
  }
  // The deleted caches must not stay reachable through the caller's map.
  caches.clear();
}

// Reads all stored parameters with a generation of its own, so mParamGeneration stays put and the
// next query for changes misses nothing. It takes no mutex, since updateVekParams calls it with
// mMutex held, and leaves setting mIsContentProcEnabled to that caller.
int VekEffectContext::setContentProcEnabled(bool enable) {
  if (service() == nullptr) return -ENODEV;
  VekParamStore::DeviceCaches caches;
  int32_t generation = 0;
  getStoredParams(false, generation, caches);
  if (enable) {
    logAtLevel(kLogInfo, kTag, "%s() Enabling content processing in global effect", "setContentProcEnabled");
  } else {
    logAtLevel(kLogInfo, kTag, "%s() Disabling content processing in effect", "setContentProcEnabled");
  }
  applyStoredParams(caches, enable ? StoredParamsWalk::All : StoredParamsWalk::DisableContent);
  return mEffect->commitChangedParams(AUDIO_DEVICE_BIT_DEFAULT);
}

// Follows a notice in three steps, each with its own hold of mMutex, so other parameter work may
// come between them. The content switch goes first because the last step picks its walk by that
// flag.
int VekEffectContext::updateVekParams() {
  const sp<IFyd> fyd = service();
  if (fyd == nullptr) {
    logError(kTag, "%s(): No service connection yet", "updateVekParams");
    return -ENODEV;
  }
  const int64_t effectOn = readGlobal(fyd, kEffectOn);
  const int64_t contentOff = readGlobal(fyd, kContentProcOff);
  const int64_t codedContent = readGlobal(fyd, kCodedContent);

  const bool contentProc = codedContent == 0 && contentOff == 0;
  {
    MutexHold held(mMutex);
    logAtLevel(4, kTag, "%s mIsContentProcEnabled=%d, vek=%d", "updateVekParams", mIsContentProcEnabled ? 1 : 0,
               static_cast<int>(effectOn));
    if (contentProc != mIsContentProcEnabled) {
      mIsContentProcEnabled = contentProc;
      setContentProcEnabled(contentProc);
    }
  }
  {
    MutexHold held(mMutex);
    const bool systemGain = effectOn != 0 && codedContent != 0 && takesSystemGain(mEndpointClass);
    // Sent on a change only: with the effect on, coded content playing and the speaker as
    // endpoint, vol becomes 64; when one of these ends it returns to 0.
    if (systemGain != mSystemGainOn) {
      mSystemGainOn = systemGain;
      logAtLevel(kLogDebug, kTag, "set system gain: %d", systemGain ? 1 : 0);
      const int32_t gain = systemGain ? kSystemGain : 0;
      mEffect->setParam(AUDIO_DEVICE_BIT_DEFAULT, kVolume, &gain, 1);
      mEffect->commitChangedParams(AUDIO_DEVICE_BIT_DEFAULT);
    }
  }
  MutexHold held(mMutex);
  VekParamStore::DeviceCaches caches;
  // The query both reads and replaces mParamGeneration, so it runs under mMutex; two notices side
  // by side could otherwise apply the same changes twice.
  getStoredParams(true, mParamGeneration, caches);
  if (caches.isEmpty()) return 0;
  // While content processing is off, a changed content parameter must not bring it back, so dom
  // goes through with a leading 0 and the others are held back.
  applyStoredParams(caches, mIsContentProcEnabled ? StoredParamsWalk::All : StoredParamsWalk::WithoutContent);
  return mEffect->commitChangedParams(AUDIO_DEVICE_BIT_DEFAULT);
}

}  // namespace movra
