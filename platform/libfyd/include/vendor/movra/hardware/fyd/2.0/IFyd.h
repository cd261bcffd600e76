// IFyd: the parameter service, which stores parameter sets per output device
// and global settings. Reply callbacks run once, before the call returns, and
// not at all on a transport error.
#ifndef VENDOR_MOVRA_HARDWARE_FYD_V2_0_IFYD_H
#define VENDOR_MOVRA_HARDWARE_FYD_V2_0_IFYD_H

#include <cstdint>
#include <functional>
#include <string>

#include "android/hidl/base/1.0/IBase.h"
#include "hidl/HidlSupport.h"
#include "hidl/Status.h"
#include "utils/Errors.h"
#include "vendor/movra/hardware/fyd/2.0/IFydCallbacks.h"
#include "vendor/movra/hardware/fyd/2.0/types.h"

namespace vendor {
namespace movra {
namespace hardware {
namespace fyd {
namespace V2_0 {

#pragma GCC visibility push(default)

class IFyd : public ::android::hidl::base::V1_0::IBase {
 public:
  template <typename T>
  using Return = ::android::hardware::Return<T>;
  template <typename T>
  using hidl_vec = ::android::hardware::hidl_vec<T>;
  using hidl_string = ::android::hardware::hidl_string;

  using queryStoredParams_cb = std::function<void(bool ok, const hidl_vec<int32_t>& list,
                                                  const hidl_vec<KeyValue_AudioDevice_VekParamCache>& caches)>;
  using getVekParam_cb = std::function<void(int32_t status, const hidl_vec<uint8_t>& reply)>;
  using getProfileNameFor_cb = std::function<void(const hidl_string& name)>;
  using getTuningListBytes_cb = std::function<void(const hidl_vec<uint8_t>& bytes)>;
  using getSelectedTuning_cb = std::function<void(const hidl_vec<uint8_t>& bytes)>;
  using getValues_cb = std::function<void(const hidl_vec<int64_t>& values)>;

  // Updates reach the callbacks through onVekParamUpdate until unregisterClient.
  virtual Return<void> registerClient(const ::android::sp<IFydCallbacks>& callbacks, int32_t clientType,
                                      int32_t clientId) = 0;
  virtual Return<void> unregisterClient(const ::android::sp<IFydCallbacks>& callbacks, int32_t clientType,
                                        int32_t clientId) = 0;
  // list[0] is the service's generation; the records hold the parameters
  // stored after `generation` (all of them when changedOnly is false).
  virtual Return<void> queryStoredParams(bool changedOnly, int32_t generation, queryStoredParams_cb reply) = 0;
  virtual Return<int32_t> setVekParam(const hidl_vec<uint8_t>& bytes) = 0;
  virtual Return<void> getVekParam(const hidl_vec<uint8_t>& request, getVekParam_cb reply) = 0;
  virtual Return<void> getProfileNameFor(int32_t index, getProfileNameFor_cb reply) = 0;
  virtual Return<int32_t> getTuningListLength(int32_t index) = 0;
  virtual Return<void> getTuningListBytes(int32_t index, getTuningListBytes_cb reply) = 0;
  virtual Return<void> getSelectedTuning(int32_t index, getSelectedTuning_cb reply) = 0;
  virtual Return<void> setSelectedTuning(int32_t index, const hidl_vec<uint8_t>& bytes) = 0;
  virtual Return<void> setEndpointClass(uint32_t deviceClass) = 0;
  virtual Return<void> setChannelCount(int32_t channels) = 0;
  // Zero means off.
  virtual Return<int64_t> getGlobal(int32_t key) = 0;
  virtual Return<void> getValues(const hidl_vec<int32_t>& keys, getValues_cb reply) = 0;

  // The service registered under `name` in this process, or null.
  static ::android::sp<IFyd> tryGetService(const std::string& name = "default", bool getStub = false);
  // Enters this object under `name` in the process's registry, which holds it
  // weakly: a service whose last strong reference goes is no longer found.
  ::android::status_t registerAsService(const std::string& name = "default");
  // Removes the entry under `name` (a stand-in for the service going away).
  static void unregisterService(const std::string& name = "default");

 protected:
  ~IFyd() override;
};

#pragma GCC visibility pop

}  // namespace V2_0
}  // namespace fyd
}  // namespace hardware
}  // namespace movra
}  // namespace vendor

#endif  // VENDOR_MOVRA_HARDWARE_FYD_V2_0_IFYD_H
