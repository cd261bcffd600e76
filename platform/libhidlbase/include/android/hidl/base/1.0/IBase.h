// IBase: the root of every service and callback interface.
#ifndef ANDROID_HIDL_BASE_V1_0_IBASE_H
#define ANDROID_HIDL_BASE_V1_0_IBASE_H

#include <cstdint>

#include "hidl/HidlSupport.h"
#include "hidl/Status.h"
#include "utils/RefBase.h"

namespace android {
namespace hidl {
namespace base {
namespace V1_0 {

#pragma GCC visibility push(default)

class IBase : public virtual RefBase {
 public:
  // Asks to be told when this object's process dies. An object of this process
  // never dies apart from its callers, so the default answers false.
  virtual hardware::Return<bool> linkToDeath(const sp<hardware::hidl_death_recipient>& recipient, uint64_t cookie);
  // False when the recipient was not linked.
  virtual hardware::Return<bool> unlinkToDeath(const sp<hardware::hidl_death_recipient>& recipient);

 protected:
  ~IBase() override;
};

#pragma GCC visibility pop

}  // namespace V1_0
}  // namespace base
}  // namespace hidl
}  // namespace android

#endif  // ANDROID_HIDL_BASE_V1_0_IBASE_H
