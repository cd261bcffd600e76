// Store functions over the per-device parameter caches.
#pragma once

#include <cstdint>

#include "utils/KeyedVector.h"
#include "vekparamstorage/VekParamCache.h"

namespace movra {

// An output device as the framework names it (AudioDevice).
using AudioDevice = uint32_t;

#pragma GCC visibility push(default)

class VekParamStore {
 public:
  using DeviceCaches = android::KeyedVector<AudioDevice, VekParamCache*>;

  // The device's cache in `caches`, created and entered when missing (the
  // caller owns the caches); null only when no memory is left.
  static VekParamCache* getDeviceParamCache(DeviceCaches& caches, AudioDevice device);
  // True for the content-processing parameters: dom, deon, ieon, qzle, qzme, ngon.
  static bool isContentProcDisableParam(int32_t id);
};

#pragma GCC visibility pop

}  // namespace movra
