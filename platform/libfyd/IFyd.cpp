/*
 * Maps service names to weak references in one mutex-guarded registry per process. Registering
 * puts an object in, lookup turns the weak entry back into a strong reference, and unregistering
 * takes the entry out.
 */
#include "vendor/movra/hardware/fyd/2.0/IFyd.h"

#include <map>
#include <mutex>

namespace vendor {
namespace movra {
namespace hardware {
namespace fyd {
namespace V2_0 {
namespace {

// The process's service registry: one per process, since only this library
// defines it.
struct Registry {
  std::mutex lock;
  std::map<std::string, ::android::wp<IFyd>> services;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

::android::sp<IFyd> IFyd::tryGetService(const std::string& name, bool /*getStub*/) {
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  const auto found = r.services.find(name);
  // promote() gives null once the object is gone, though its entry stays in the map until it is
  // replaced or unregistered.
  return found != r.services.end() ? found->second.promote() : nullptr;
}

::android::status_t IFyd::registerAsService(const std::string& name) {
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  // A second registration under the same name replaces the first.
  r.services[name] = ::android::wp<IFyd>(this);
  return ::android::OK;
}

void IFyd::unregisterService(const std::string& name) {
  ::android::wp<IFyd> entry;
  Registry& r = registry();
  {
    std::lock_guard<std::mutex> hold(r.lock);
    const auto found = r.services.find(name);
    if (found == r.services.end()) return;
    // Moved out so that the weak reference is dropped after the lock is released.
    entry = std::move(found->second);
    r.services.erase(found);
  }
}

IFyd::~IFyd() = default;
IFydCallbacks::~IFydCallbacks() = default;

}  // namespace V2_0
}  // namespace fyd
}  // namespace hardware
}  // namespace movra
}  // namespace vendor
