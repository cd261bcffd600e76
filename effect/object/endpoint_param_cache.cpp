/*
 * Stores parameter values per device and replays them into the chain. setParam only stores and
 * marks; nothing reaches the chain until a commit or a device change runs doCommit over a set.
 * Because the chain keeps the last value it was given, the order of the two passes, default set
 * and then current device, is what lets device values win. Cache pointers are owned by the map,
 * where the speaker and the earpiece can hold the same one.
 */
#include "endpoint_param_cache.h"

#include <cerrno>
#include <cstring>

#include "chain/param_names.h"
#include "effect_log.h"

namespace movra {
namespace {

constexpr char kTag[] = "ZylVekEndpointParamCache";
constexpr int32_t kVnbs = paramCode("vnbs");
constexpr int32_t kVer = paramCode("ver");

}  // namespace

EndpointParamCache::EndpointParamCache(IZylProcess* process) : mProcess(process) {
  logAtLevel(kLogDebug, kTag, "%s()", "EndpointParamCache");
  // The array starts zeroed and the copy stops one byte short, so the path stays terminated. The
  // directory takes 23 characters, which leaves strncat a limit of 256 - 23 - 1 = 232.
  strncpy(mDumpPath, "/data/misc/audioserver/", sizeof(mDumpPath) - 1);
  strncat(mDumpPath, "effect_params.txt", sizeof(mDumpPath) - strlen(mDumpPath) - 1);
}

EndpointParamCache::~EndpointParamCache() {
  logAtLevel(kLogDebug, kTag, "%s()", "~EndpointParamCache");
  // The earpiece's entry is the speaker's cache once that exists; an
  // earpiece-only cache is its own and is deleted like any other.
  const VekParamCache* speaker = findCache(AUDIO_DEVICE_OUT_SPEAKER);
  for (size_t i = 0; i < mCaches.size(); ++i) {
    if (mCaches.keyAt(i) == AUDIO_DEVICE_OUT_EARPIECE && mCaches.valueAt(i) == speaker) continue;
    delete mCaches.valueAt(i);
  }
}

int EndpointParamCache::init() {
  logAtLevel(kLogVerbose, kTag, "%s()", "init");
  return 0;
}

VekParamCache* EndpointParamCache::findCache(audio_devices_t device) const {
  const ssize_t at = mCaches.indexOfKey(device);
  return at < 0 ? nullptr : mCaches.valueAt(static_cast<size_t>(at));
}

VekParamCache* EndpointParamCache::getCache(audio_devices_t device) const {
  logAtLevel(4, kTag, "%s(device=0x%08x)", "getCache", device);
  return findCache(device);
}

int EndpointParamCache::setDevice(audio_devices_t device) {
  logAtLevel(kLogDebug, kTag, "%s(device=0x%08x)", "setDevice", device);
  if (device == mCurrentDevice) return 0;
  // Set before the commit below, which reads mCurrentDevice to pick the set that overrides the
  // defaults.
  mCurrentDevice = device;
  // The whole default set goes first, so that a value the previous device
  // overrode returns to the default one; the new device's cache follows.
  if (findCache(AUDIO_DEVICE_BIT_DEFAULT) != nullptr) return commit(AUDIO_DEVICE_BIT_DEFAULT, false);
  VekParamCache* cache = findCache(device);
  // A device without values of its own is normal here and gives 0, whereas commit answers -ENODEV
  // for a missing cache.
  if (cache == nullptr) return 0;
  logAtLevel(kLogDebug, kTag, "%s() Applying parameters for new device 0x%08x", "setDevice", device);
  const int result = doCommit(cache, false);
  mProcess->dumpParams(mDumpPath);
  return result;
}

int EndpointParamCache::setParam(audio_devices_t device, int32_t id, const int32_t* values, int32_t count) {
  if (logLevelAtLeast(kLogVerbose)) {
    android::String8 text = vekParamName(id);
    if (values == nullptr || count < 1) {
      text.append(" = {no values}");
    } else {
      // Three values 1, 2 and 3 are logged as "#3[1, 2, 3]".
      text.appendFormat(" = #%d[%d", count, values[0]);
      for (int32_t i = 1; i < count; ++i) text.appendFormat(", %d", values[i]);
      text.append("]");
    }
    logAtLevel(kLogVerbose, kTag, "%s(device = 0x%08x, %s)", "setParam", device, text.c_str());
  }
  VekParamCache* cache = findCache(device);
  if (cache == nullptr) {
    logAtLevel(kLogDebug, kTag, "%s() Creating parameter cache for device 0x%08x", "setParam", device);
    cache = new VekParamCache();
    if (device == AUDIO_DEVICE_OUT_SPEAKER) {
      // The earpiece shares the speaker's cache; one it had before becomes
      // the speaker's, so that its values are kept and it is freed once.
      VekParamCache* earpiece = findCache(AUDIO_DEVICE_OUT_EARPIECE);
      if (earpiece != nullptr) {
        // The new cache is not in the map yet, so it can be dropped in favour of the earpiece's.
        // From then on both keys lead to one object.
        delete cache;
        cache = earpiece;
      } else {
        mCaches.add(AUDIO_DEVICE_OUT_EARPIECE, cache);
      }
    }
    mCaches.add(device, cache);
  }
  const int result = cache->set(id, values, count);
  if (device == AUDIO_DEVICE_BIT_DEFAULT && result == 0) markParamModified(id);
  return result;
}

// Keeps device values on top in a changed-only commit. Say the speaker's value 3 is already
// committed and the default changes from 5 to 7: the commit sends 7, and without the mark it would
// skip the speaker's unmodified 3 and leave 7 in force. A cache shared by two keys is just marked
// twice.
void EndpointParamCache::markParamModified(int32_t id) {
  const VekParamCache* defaults = findCache(AUDIO_DEVICE_BIT_DEFAULT);
  for (size_t i = 0; i < mCaches.size(); ++i) {
    if (mCaches.valueAt(i) == defaults) continue;
    VekParamEntry* entry = mCaches.valueAt(i)->get(id);
    if (entry != nullptr) entry->modified = true;
  }
}

int EndpointParamCache::getParam(audio_devices_t device, int32_t id, int32_t* values, int32_t* count) {
  logAtLevel(kLogVerbose, kTag, "%s(device = 0x%08x)", "getParam", device);
  // These two ids are answered by the chain whatever the device, so they work even when no cache
  // exists.
  if (id == kVnbs || id == kVer) return mProcess->getParam(id, values, count);
  const VekParamCache* cache = findCache(device);
  if (cache == nullptr) {
    logError(kTag, "%s() No cache defined for device 0x%08x", "getParam", device);
    return -ENODEV;
  }
  return cache->get(id, values, count);
}

int EndpointParamCache::commitChangedParams(audio_devices_t device) {
  logAtLevel(kLogVerbose, kTag, "%s(device = 0x%08x)", "commitChangedParams", device);
  return commit(device, true);
}

int EndpointParamCache::commitAllParams(audio_devices_t device) {
  logAtLevel(kLogVerbose, kTag, "%s(device = 0x%08x)", "commitAllParams", device);
  return commit(device, false);
}

int EndpointParamCache::commit(audio_devices_t device, bool changedOnly) {
  logAtLevel(kLogVerbose, kTag, "%s()", "commit");
  // A set for a device that is not current stays stored with its marks intact. It is sent when
  // setDevice makes that device current, since that sends whole sets.
  if (device != AUDIO_DEVICE_BIT_DEFAULT && device != mCurrentDevice) return 0;
  VekParamCache* cache = findCache(device);
  if (cache == nullptr) return -ENODEV;
  logAtLevel(kLogDebug, kTag, "%s() Applying parameters for device 0x%08x", "commit", device);
  int result = doCommit(cache, changedOnly);
  VekParamCache* current = findCache(mCurrentDevice);
  // The device's set follows only if the default set went through; otherwise the first error is
  // returned.
  if (device == AUDIO_DEVICE_BIT_DEFAULT && result == 0 && current != nullptr) {
    logAtLevel(kLogDebug, kTag, "%s() Overriding parameters for current device 0x%08x", "commit", mCurrentDevice);
    result = doCommit(current, changedOnly);
  }
  mProcess->dumpParams(mDumpPath);
  return result;
}

int EndpointParamCache::doCommit(VekParamCache* cache, bool changedOnly) {
  logAtLevel(kLogVerbose, kTag, "%s()", "doCommit");
  int result = 0;
  int committed = 0;
  for (size_t i = 0; i < cache->size(); ++i) {
    VekParamEntry* entry = cache->valueAt(i);
    if (changedOnly && !entry->modified) continue;
    const int32_t id = cache->keyAt(i);
    if (logLevelAtLeast(kLogVerbose)) {
      logAtLevel(kLogVerbose, kTag, "%s() committing modified=%d %s", "doCommit", entry->modified ? 1 : 0,
                 vekParamNameValue(id, entry->values, entry->count).c_str());
    }
    entry->modified = false;
    result = mProcess->setParam(id, entry->values, entry->count);
    // An id the chain answers with -ENOENT does not stop the pass and still counts as committed.
    // Any other error ends the loop, and the entries after it keep their marks.
    if (result != 0 && result != -ENOENT) {
      logError(kTag, "%s() Error %d was returned when trying to set parameter %s", "doCommit", result,
               vekParamName(id).c_str());
      break;
    }
    ++committed;
  }
  logAtLevel(kLogDebug, kTag, "%s() Committed %d parameters out of %zu.", "doCommit", committed, cache->size());
  // The variable holds the last call's result, so results of 0 and then -ENOENT must be turned
  // into 0 here.
  return result == -ENOENT ? 0 : result;
}

}  // namespace movra
