// Records of the parameter service interface vendor.movra.hardware.fyd@2.0.
#ifndef VENDOR_MOVRA_HARDWARE_FYD_V2_0_TYPES_H
#define VENDOR_MOVRA_HARDWARE_FYD_V2_0_TYPES_H

#include <cstdint>

#include "hidl/HidlSupport.h"

namespace vendor {
namespace movra {
namespace hardware {
namespace fyd {
namespace V2_0 {

// One stored parameter: a four-character id and its values.
struct KeyValue_ParamId_Values {
  int32_t id = 0;
  ::android::hardware::hidl_vec<int32_t> values;
};

// The parameters stored for one output device (an audio_devices_t value).
struct KeyValue_AudioDevice_VekParamCache {
  uint32_t device = 0;
  ::android::hardware::hidl_vec<KeyValue_ParamId_Values> params;
};

}  // namespace V2_0
}  // namespace fyd
}  // namespace hardware
}  // namespace movra
}  // namespace vendor

#endif  // VENDOR_MOVRA_HARDWARE_FYD_V2_0_TYPES_H
