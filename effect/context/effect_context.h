// The base of the effect contexts. A context owns the effect object (and
// through it the process chain), stores the framework's configuration,
// serializes configuration and parameter work under its mutex and keeps the
// connection to the parameter service with its death notice.
//
// Locks, always taken in this order: mMutex (configuration and parameter
// work, never taken by process), mConfigLock (the stored configuration, which
// the audio thread reads), then the effect object's own. mServiceLock guards
// only the connection's fields and is never held around a service call that
// may wait for a callback.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "hardware/audio_effect.h"
#include "object/effect_vek.h"
#include "system/audio.h"
#include "utils/RefBase.h"
#include "vekparamstorage/VekParamStore.h"
#include "vendor/movra/hardware/fyd/2.0/IFyd.h"

namespace movra {

using ::vendor::movra::hardware::fyd::V2_0::IFyd;
using ::vendor::movra::hardware::fyd::V2_0::IFydCallbacks;

class EffectContext {
 public:
  // Tells its context that the parameter service died. The context clears
  // the pointer before it goes, so a notice arriving later finds none.
  class FydDeathRecipient : public ::android::hardware::hidl_death_recipient {
   public:
    explicit FydDeathRecipient(EffectContext* context) : mContext(context) {}
    void serviceDied(uint64_t cookie, const ::android::wp<::android::hidl::base::V1_0::IBase>& who) override;
    void clearContext() { mContext.store(nullptr); }

   private:
    std::atomic<EffectContext*> mContext;
  };

  // Builds the product effect object with IEffectZyl::EffectZylFactory().
  EffectContext();
  // Takes ownership of `effect` (tests pass a double).
  explicit EffectContext(IEffectZyl* effect);
  EffectContext(const EffectContext&) = delete;
  EffectContext& operator=(const EffectContext&) = delete;

  // Unregisters from the service and unlinks the death notice when connected,
  // then deletes the effect object.
  virtual ~EffectContext();
  virtual int init();
  // Passes a changed configuration to the effect object and stores it when
  // accepted; an unchanged one is only stored.
  virtual int setConfig(effect_config_s* next);
  // EFFECT_PARAM_SET_BYPASS; anything else is -ENOENT.
  virtual int setParam(int32_t id, uint32_t size, void* data);
  // EFFECT_PARAM_VERSION; anything else is -ENOENT.
  virtual int getParam(int32_t id, uint32_t* size, void* data);
  virtual void setDevice(audio_devices_t device);
  virtual int setVolume(int32_t count, const uint32_t* volumes);
  virtual int process(audio_buffer_s* in, audio_buffer_s* out) = 0;
  // Ends the process: nothing recovers from a lost parameter service.
  virtual void serviceDeathHandle();
  // Each context connects with its own callbacks and client type.
  virtual bool connectMovraService() = 0;

  // Both stored halves have valid fields.
  bool isConfigured() const;
  // Whether `next` asks the chain for other processing than `stored`.
  static bool hasProcessConfigChanged(const buffer_config_s& stored, const buffer_config_s& next);
  // Re-applies the stored configuration to the effect object.
  int reset();
  int enable();
  int disable();
  // Stores the request; the effect object bypasses while it or the device asks.
  int setBypass(const void* data, uint32_t size);
  int setAudioMode(audio_mode_t mode);
  bool isEffectActive() const;
  // -ENOSYS while not active or not configured.
  int getConfig(effect_config_s* out);
  int offload(bool isOffload, int32_t ioHandle);
  // The framework's 8.24 linear volume in 1/16 dB, -2080 (-130 dB) to 0.
  static int32_t transformExternalGain(uint32_t volume);
  // Adds the service's stored parameters (those after `generation` when
  // changedOnly) to the per-device caches in `out`, which the caller owns, and
  // takes the service's new generation. A refused or failed query adds nothing
  // and keeps the generation.
  int getStoredParams(bool changedOnly, int32_t& generation, VekParamStore::DeviceCaches& out);

 protected:
  // Holds a pthread mutex for a scope.
  class MutexHold {
   public:
    explicit MutexHold(pthread_mutex_t& mutex) : mMutex(mutex) { pthread_mutex_lock(&mMutex); }
    ~MutexHold() { pthread_mutex_unlock(&mMutex); }
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;

   private:
    pthread_mutex_t& mMutex;
  };

  // Looks the service up, links the death notice and registers the callbacks.
  // A failed link or registration undoes what was done and leaves the context
  // unconnected, so that the next request tries again. False also when a
  // service is already held (another thread connected first).
  bool connectMovraService(const ::android::sp<IFydCallbacks>& callbacks, int32_t clientType);
  // Unregisters and unlinks when connected (waiting for a callback in
  // flight), then drops the service. A subclass whose callbacks reach it calls
  // this from its own destructor, after clearing their pointer to it.
  void disconnectMovraService();
  bool connected() const;
  // The effect object's version text as whole words, read from `device`'s parameters.
  int getVersion(audio_devices_t device, uint32_t* size, void* data);
  ::android::sp<IFyd> service() const;
  ::android::sp<IFydCallbacks> callbacks() const;

  pthread_mutex_t mMutex;
  IEffectZyl* mEffect;
  effect_config_s mConfig;  // under mConfigLock
  // The connection, under mServiceLock.
  int32_t mClientType = 0;
  ::android::sp<IFydCallbacks> mCallbacks;
  ::android::sp<IFyd> mService;
  ::android::sp<FydDeathRecipient> mDeathRecipient;
  bool mConnected = false;
  std::atomic<bool> mOffloaded{false};
  bool mBypassRequested = false;  // under mMutex
  bool mDeviceBypass = false;     // under mMutex
  mutable std::mutex mConfigLock;
  mutable std::mutex mServiceLock;

 private:
  // The stored configuration is usable (mConfigLock held).
  bool isConfiguredLocked() const;
};

}  // namespace movra
