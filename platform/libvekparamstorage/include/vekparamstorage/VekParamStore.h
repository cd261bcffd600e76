// Store functions over the per-device parameter caches.
#pragma once

#include <cstdint>

#include "system/audio.h"
#include "utils/KeyedVector.h"
#include "vekparamstorage/VekParamCache.h"

namespace movra {

#pragma GCC visibility push(default)

class VekParamStore {
 public:
  using DeviceCaches = android::KeyedVector<audio_devices_t, VekParamCache*>;

  // The device's cache in `caches`, created and entered when missing (the
  // caller owns the caches); null only when no memory is left.
  static VekParamCache* getDeviceParamCache(DeviceCaches& caches, audio_devices_t device);
  // True for the content-processing parameters: dom, deon, ieon, qzle, qzme, ngon.
  static bool isContentProcDisableParam(int32_t id);
};

#pragma GCC visibility pop

}  // namespace movra
