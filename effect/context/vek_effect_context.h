// The product effect context, the one `create` builds. On top of the base it
// maps output devices to device classes (bypassing some), connects to the
// parameter service on first need, relays the product's parameter protocol,
// follows the service's global switches and stored parameters, and delivers
// the processed audio into the framework's output buffer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "context/effect_context.h"

namespace movra {

class VekEffectContext : public EffectContext {
 public:
  // The service's notice that stored parameters changed. The context clears
  // the pointer before it goes; a notice in flight then has returned.
  class ZylVekEffCallbacks : public IFydCallbacks {
   public:
    explicit ZylVekEffCallbacks(VekEffectContext* context) : mContext(context) {}
    ::android::hardware::Return<void> onVekParamUpdate(const ::android::hardware::hidl_vec<uint8_t>& notice) override;
    void clearContext() { mContext.store(nullptr); }

   private:
    std::atomic<VekEffectContext*> mContext;
  };

  // The audio_devices_t value that stands for a group of output devices, and
  // whether the effect must stay out of its way.
  struct DeviceClass {
    audio_devices_t deviceClass;
    bool bypass;
  };
  static DeviceClass deviceClassOf(audio_devices_t device);

  // Builds the product effect object with IEffectZyl::EffectZylFactory().
  VekEffectContext();
  // Takes ownership of `effect` (tests pass a double).
  explicit VekEffectContext(IEffectZyl* effect);
  ~VekEffectContext() override;

  int init() override;
  // A changed configuration is first reported to the service when connected
  // (output channel count; 7.1 input becomes 5.1.2 while coded content plays).
  int setConfig(effect_config_s* next) override;
  int setParam(int32_t id, uint32_t size, void* data) override;
  // Reads of the service's tunings, parameters and names; -ENOSYS while not active.
  int getParam(int32_t id, uint32_t* size, void* data) override;
  void setDevice(audio_devices_t device) override;
  // Runs the chain and delivers the output layout for in's frames into out.
  int process(audio_buffer_s* in, audio_buffer_s* out) override;
  // False when a service is held or the connection failed.
  bool connectMovraService() override;

  // Follows the service's switches and applies the parameters it stored
  // since the last update; run by the service's notice.
  int updateVekParams();
  // Sets the post-gain from one framework volume word on the default set.
  int setPostgain(const void* data, uint32_t size);

 protected:
  // Passes the stored parameters again, or neutralizes the content-processing
  // ones; mMutex held.
  int setContentProcEnabled(bool enable);

 private:
  int setParamValues(const void* data, uint32_t size);
  int setSelectedTuningDevice(const void* data, uint32_t size);
  int setVekParameter(const void* data, uint32_t size);
  // The service, connecting first when not connected yet; null (logged)
  // when that fails.
  ::android::sp<IFyd> connectedService();
  // How stored parameters reach the effect object: All as they are;
  // WithoutContent drops the content-processing ones but `dom`, which goes
  // with its first value 0; DisableContent sends only the content-processing
  // ones, `dom` with its first value 0 and the others as the single value 0.
  enum class StoredParamsWalk { All, WithoutContent, DisableContent };
  // Walks the caches from the highest device down and deletes them; mMutex held.
  void applyStoredParams(VekParamStore::DeviceCaches& caches, StoredParamsWalk walk);
  // The context's output buffer for `bytes` (mConfigLock held); null when it
  // cannot grow.
  void* processBuffer(size_t bytes);

  bool mIsContentProcEnabled = true;  // under mMutex
  bool mSystemGainOn = false;         // under mMutex
  int32_t mParamGeneration = 0;       // under mMutex
  uint32_t mEndpointClass = AUDIO_DEVICE_OUT_SPEAKER;  // under mMutex
  // Holds the output layout when it differs from the input's; under mConfigLock.
  std::unique_ptr<uint8_t[]> mProcessBuffer;
  size_t mProcessBufferBytes = 0;
};

}  // namespace movra
