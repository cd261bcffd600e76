#include "android/hidl/base/1.0/IBase.h"

namespace android {
namespace hidl {
namespace base {
namespace V1_0 {

hardware::Return<bool> IBase::linkToDeath(const sp<hardware::hidl_death_recipient>&, uint64_t) { return false; }

hardware::Return<bool> IBase::unlinkToDeath(const sp<hardware::hidl_death_recipient>&) { return false; }

IBase::~IBase() = default;

}  // namespace V1_0
}  // namespace base
}  // namespace hidl

namespace hardware {

hidl_death_recipient::~hidl_death_recipient() = default;

}  // namespace hardware
}  // namespace android
