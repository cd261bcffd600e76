// IFydCallbacks: how the parameter service reaches its clients.
#ifndef VENDOR_MOVRA_HARDWARE_FYD_V2_0_IFYDCALLBACKS_H
#define VENDOR_MOVRA_HARDWARE_FYD_V2_0_IFYDCALLBACKS_H

#include <cstdint>

#include "android/hidl/base/1.0/IBase.h"
#include "hidl/HidlSupport.h"
#include "hidl/Status.h"

namespace vendor {
namespace movra {
namespace hardware {
namespace fyd {
namespace V2_0 {

#pragma GCC visibility push(default)

class IFydCallbacks : public ::android::hidl::base::V1_0::IBase {
 public:
  // The stored parameters changed; the bytes carry nothing the clients read.
  virtual ::android::hardware::Return<void> onVekParamUpdate(const ::android::hardware::hidl_vec<uint8_t>& notice) = 0;

 protected:
  ~IFydCallbacks() override;
};

#pragma GCC visibility pop

}  // namespace V2_0
}  // namespace fyd
}  // namespace hardware
}  // namespace movra
}  // namespace vendor

#endif  // VENDOR_MOVRA_HARDWARE_FYD_V2_0_IFYDCALLBACKS_H
