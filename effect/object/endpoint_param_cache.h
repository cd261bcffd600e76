// Product parameters kept per output device: one VekParamCache per device,
// the default set under AUDIO_DEVICE_BIT_DEFAULT among them. A commit sends
// the default set first and then the current device's set, so that device
// values win, and then asks the chain to dump its parameters.
//
// No lock of its own: the effect object serializes every call.
#pragma once

#include <cstdint>

#include "chain/process_node.h"
#include "system/audio.h"
#include "utils/KeyedVector.h"
#include "vekparamstorage/VekParamCache.h"

namespace movra {

class EndpointParamCache {
 public:
  // process: the chain head that commits go to (not owned).
  explicit EndpointParamCache(IZylProcess* process);
  // Deletes every distinct cache once (the earpiece shares the speaker's).
  ~EndpointParamCache();
  EndpointParamCache(const EndpointParamCache&) = delete;
  EndpointParamCache& operator=(const EndpointParamCache&) = delete;

  int init();
  // Another device becomes current and every parameter is sent again: the
  // default set, then the device's own cache. 0 for the current device.
  int setDevice(audio_devices_t device);
  audio_devices_t currentDevice() const { return mCurrentDevice; }
  // Stores the values in the device's cache, creating it when missing. A set
  // on the default marks the id modified in every other cache that holds it.
  int setParam(audio_devices_t device, int32_t id, const int32_t* values, int32_t count);
  // `vnbs` and `ver` come from the chain; others from the device's cache
  // (-ENODEV without one).
  int getParam(audio_devices_t device, int32_t id, int32_t* values, int32_t* count);
  int commitChangedParams(audio_devices_t device);
  int commitAllParams(audio_devices_t device);
  // The device's cache, or null.
  VekParamCache* getCache(audio_devices_t device) const;

 private:
  VekParamCache* findCache(audio_devices_t device) const;
  int commit(audio_devices_t device, bool changedOnly);
  int doCommit(VekParamCache* cache, bool changedOnly);
  void markParamModified(int32_t id);

  IZylProcess* mProcess;
  audio_devices_t mCurrentDevice = AUDIO_DEVICE_OUT_SPEAKER;
  android::KeyedVector<audio_devices_t, VekParamCache*> mCaches;
  char mDumpPath[256] = {};
};

}  // namespace movra
