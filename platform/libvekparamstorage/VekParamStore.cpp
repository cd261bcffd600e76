/*
 * Finds or creates the parameter cache of a device, and tests ids against a fixed table of
 * character codes built at compile time.
 */
#include "vekparamstorage/VekParamStore.h"

#include <algorithm>
#include <new>

namespace movra {
namespace {

// A four-character code: the first character is the lowest byte.
template <size_t N>
constexpr int32_t paramCode(const char (&name)[N]) {
  static_assert(N >= 2 && N <= 5);
  uint32_t code = 0;
  // N counts the terminator, so the loop stops before it. For "dom": 0x64 | 0x6F << 8 | 0x6D << 16
  // = 0x6D6F64.
  for (size_t i = 0; i + 1 < N; ++i) code |= uint32_t{static_cast<uint8_t>(name[i])} << (8 * i);
  return static_cast<int32_t>(code);
}
static_assert(paramCode("dom") == 0x6D6F64);

constexpr int32_t kContentProcParams[] = {
    paramCode("dom"), paramCode("deon"), paramCode("ieon"), paramCode("qzle"), paramCode("qzme"), paramCode("ngon"),
};

}  // namespace

VekParamCache* VekParamStore::getDeviceParamCache(DeviceCaches& caches, audio_devices_t device) {
  const ssize_t at = caches.indexOfKey(device);
  // A key held with a null cache counts as missing; add() below then replaces the null.
  if (at >= 0 && caches.valueAt(static_cast<size_t>(at)) != nullptr) return caches.valueAt(static_cast<size_t>(at));
  auto* cache = new (std::nothrow) VekParamCache;
  if (cache != nullptr) caches.add(device, cache);
  return cache;
}

bool VekParamStore::isContentProcDisableParam(int32_t id) {
  return std::find(std::begin(kContentProcParams), std::end(kContentProcParams), id) != std::end(kContentProcParams);
}

}  // namespace movra
