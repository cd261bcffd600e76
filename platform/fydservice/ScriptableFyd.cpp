/*
 * Answers the IFyd calls from tables that the setters fill, and sends update and death notices
 * from one background thread. Each IFyd call first goes through enter(), which records it and
 * decides whether it fails in transport, and then reads its answer under mLock. Reply callbacks
 * and notices run with the lock released, so they may call back into the service. storeParams()
 * and triggerDeath() only queue notices; deliverNotices() takes them one at a time and looks the
 * target up again before calling it. mChanged signals changes to the queue, the notice in flight
 * and the stop flag.
 */
#include "fydservice/ScriptableFyd.h"

#include <algorithm>

namespace fydservice {

namespace {

// Indexed by the value of FydOp, so the order must match the enum. The assertion below checks only
// the count; two swapped names would still compile.
const char* const kOpNames[] = {
    "registerClient",    "unregisterClient",  "queryStoredParams",   "setVekParam",
    "getVekParam",       "getProfileNameFor", "getTuningListLength", "getTuningListBytes",
    "getSelectedTuning", "setSelectedTuning", "setEndpointClass",    "setChannelCount",
    "getGlobal",         "getValues",         "linkToDeath",         "unlinkToDeath",
};
static_assert(std::size(kOpNames) == static_cast<size_t>(FydOp::unlinkToDeath) + 1);

using ::android::hardware::TransportError;
using ::android::hardware::Void;
using ::vendor::movra::hardware::fyd::V2_0::KeyValue_AudioDevice_VekParamCache;
using ::vendor::movra::hardware::fyd::V2_0::KeyValue_ParamId_Values;

}  // namespace

const char* fydOpName(FydOp op) { return kOpNames[static_cast<size_t>(op)]; }

// The thread gets its own copy of the shared pointer, so the flag can still be read after the
// object is gone.
ScriptableFyd::ScriptableFyd() : mThread([this, destroyed = mDestroyed] { deliverNotices(*destroyed); }) {}

ScriptableFyd::~ScriptableFyd() {
  {
    std::lock_guard<std::mutex> hold(mLock);
    mStopping = true;
  }
  // Wakes the thread if it is waiting for work; it then ends and leaves queued notices
  // undelivered.
  mChanged.notify_all();
  // The last reference may go inside a notice, on the service's own thread.
  if (mThread.get_id() == std::this_thread::get_id()) {
    *mDestroyed = true;
    // A thread cannot join itself. Once detached, it finds the flag set when the notice returns
    // and leaves without touching the members.
    mThread.detach();
  } else {
    // Waits for a notice in flight to return, so the members outlive the thread's last use of
    // them.
    mThread.join();
  }
}

// --- The script.

void ScriptableFyd::setGlobal(int32_t key, int64_t value) {
  std::lock_guard<std::mutex> hold(mLock);
  mGlobals[key] = value;
}

// The whole key list is the lookup key, order included: an answer set for {1, 2} is not found for
// {2, 1}.
void ScriptableFyd::setValues(const std::vector<int32_t>& keys, const std::vector<int64_t>& values) {
  std::lock_guard<std::mutex> hold(mLock);
  mValues[keys] = values;
}

void ScriptableFyd::setTuningListLength(int32_t index, int32_t length) {
  std::lock_guard<std::mutex> hold(mLock);
  mTuningListLengths[index] = length;
}

void ScriptableFyd::setTuningListBytes(int32_t index, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> hold(mLock);
  mTuningListBytes[index] = bytes;
}

void ScriptableFyd::setProfileName(int32_t index, const std::string& name) {
  std::lock_guard<std::mutex> hold(mLock);
  mProfileNames[index] = name;
}

void ScriptableFyd::setSelectedTuningBytes(int32_t index, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> hold(mLock);
  mSelectedTunings[index] = bytes;
}

void ScriptableFyd::setVekParamStatus(int32_t status) {
  std::lock_guard<std::mutex> hold(mLock);
  mVekParamStatus = status;
}

void ScriptableFyd::setGetVekParamReply(int32_t status, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> hold(mLock);
  mGetVekParamStatus = status;
  mGetVekParamReply = bytes;
}

void ScriptableFyd::setLinkToDeathAnswer(bool answer) {
  std::lock_guard<std::mutex> hold(mLock);
  mLinkToDeathAnswer = answer;
}

void ScriptableFyd::setTransportFailure(FydOp op, bool fails) {
  std::lock_guard<std::mutex> hold(mLock);
  if (fails) {
    mFailing.insert(op);
  } else {
    mFailing.erase(op);
  }
}

// From generation 3, storing two parameters gives them 4 and 5 but posts a single notice per
// client. A repeated {device, id} replaces the earlier values and takes the newer generation. An
// empty list stores nothing and still posts the notices.
void ScriptableFyd::storeParams(const std::vector<StoredParam>& params) {
  {
    std::lock_guard<std::mutex> hold(mLock);
    for (const StoredParam& p : params) {
      ++mGeneration;
      mStored[{p.device, p.id}] = Stored{p.values, mGeneration};
    }
    for (const auto& client : mClients) mNotices.push_back({false, client.first});
  }
  mChanged.notify_all();
}

void ScriptableFyd::setDiscoverable(bool discoverable, const std::string& name) {
  if (discoverable) {
    registerAsService(name);
  } else {
    unregisterService(name);
  }
}

// Recipients stay linked afterwards, so a second call notifies them again.
void ScriptableFyd::triggerDeath() {
  {
    std::lock_guard<std::mutex> hold(mLock);
    for (const auto& recipient : mRecipients) mNotices.push_back({true, recipient.first});
  }
  mChanged.notify_all();
}

void ScriptableFyd::waitIdle() {
  std::unique_lock<std::mutex> held(mLock);
  // An empty queue is not enough, because a notice leaves it before it is delivered; mInFlight
  // covers that gap. Must not be called from inside a notice, which would wait for its own end.
  // Stopping also ends the wait.
  mChanged.wait(held, [this] { return mStopping || (mNotices.empty() && mInFlight == nullptr); });
}

std::vector<FydCall> ScriptableFyd::calls() const {
  std::lock_guard<std::mutex> hold(mLock);
  return mCalls;
}

int32_t ScriptableFyd::generation() const {
  std::lock_guard<std::mutex> hold(mLock);
  return mGeneration;
}

size_t ScriptableFyd::clientCount() const {
  std::lock_guard<std::mutex> hold(mLock);
  return mClients.size();
}

// --- Delivery.

bool ScriptableFyd::enter(FydOp op, std::vector<int64_t> args, std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> hold(mLock);
  // Recorded before the failure check, so calls() also lists the calls that failed in transport.
  mCalls.push_back({op, std::move(args), std::move(bytes)});
  return mFailing.count(op) == 0;
}

// The caller must erase the target from its map first. The wait releases mLock, and only the
// missing entry keeps deliverNotices() from starting another notice to it.
void ScriptableFyd::waitNotInFlight(std::unique_lock<std::mutex>& held, const void* target) {
  if (std::this_thread::get_id() == mThread.get_id()) return;
  mChanged.wait(held, [&] { return mInFlight != target; });
}

void ScriptableFyd::deliverNotices(const std::atomic<bool>& destroyed) {
  std::unique_lock<std::mutex> held(mLock);
  for (;;) {
    mChanged.wait(held, [this] { return mStopping || !mNotices.empty(); });
    // Tested before the queue is read, so stopping wins over notices that are still waiting.
    if (mStopping) return;
    // The target is only a map key here and is not dereferenced, since the object behind it may no
    // longer exist.
    const Notice notice = mNotices.front();
    mNotices.pop_front();
    // The target may have gone since the notice was posted.
    sp<IFydCallbacks> client;
    sp<hidl_death_recipient> recipient;
    uint64_t cookie = 0;
    if (notice.death) {
      const auto found = mRecipients.find(notice.target);
      if (found != mRecipients.end()) std::tie(recipient, cookie) = found->second;
    } else {
      const auto found = mClients.find(notice.target);
      if (found != mClients.end()) client = found->second;
    }
    if (client == nullptr && recipient == nullptr) {
      // Dropping this notice may have emptied the queue, which a thread in waitIdle() needs to
      // hear.
      mChanged.notify_all();
      continue;
    }
    // Set before the lock is released, so an unregisterClient() or unlinkToDeath() that gets the
    // lock next sees the notice and waits. The sp copies keep the target alive during the call,
    // even if its map entry is erased.
    mInFlight = notice.target;
    held.unlock();
    if (client != nullptr) {
      client->onVekParamUpdate(hidl_vec<uint8_t>());
    } else {
      recipient->serviceDied(cookie, ::android::wp<::android::hidl::base::V1_0::IBase>(this));
    }
    client = nullptr;  // outside the lock: these may be the last references
    recipient = nullptr;
    // Must come before the lock is taken again: if the notice dropped the last reference to the
    // service, mLock is already destroyed.
    if (destroyed) return;
    held.lock();
    // Cleared only after the local references are dropped, so a waiting unregisterClient() returns
    // when this thread no longer holds the client.
    mInFlight = nullptr;
    mChanged.notify_all();
  }
}

// --- IFyd.

Return<void> ScriptableFyd::registerClient(const sp<IFydCallbacks>& callbacks, int32_t clientType, int32_t clientId) {
  if (!enter(FydOp::registerClient, {clientType, clientId})) return TransportError{};
  // A null client is recorded as a call but not stored.
  if (callbacks == nullptr) return Void();
  std::lock_guard<std::mutex> hold(mLock);
  // Keyed by address, so registering the same object twice keeps one entry and gives one notice
  // per storeParams().
  mClients[callbacks.get()] = callbacks;
  return Void();
}

Return<void> ScriptableFyd::unregisterClient(const sp<IFydCallbacks>& callbacks, int32_t clientType, int32_t clientId) {
  if (!enter(FydOp::unregisterClient, {clientType, clientId})) return TransportError{};
  // Declared outside the locked block so that the client's destructor, if this is the last
  // reference, runs without mLock and can call the service.
  sp<IFydCallbacks> removed;
  {
    std::unique_lock<std::mutex> held(mLock);
    const auto found = mClients.find(callbacks.get());
    if (found == mClients.end()) return Void();
    removed = std::move(found->second);
    mClients.erase(found);
    // Erasing comes first: from then on no new notice can start, and only one already in flight is
    // left to wait for.
    waitNotInFlight(held, callbacks.get());
  }
  return Void();  // `removed` goes outside the lock
}

Return<void> ScriptableFyd::queryStoredParams(bool changedOnly, int32_t generation, queryStoredParams_cb reply) {
  if (!enter(FydOp::queryStoredParams, {changedOnly ? 1 : 0, generation})) return TransportError{};
  std::map<uint32_t, std::vector<KeyValue_ParamId_Values>> byDevice;
  int32_t current;
  {
    std::lock_guard<std::mutex> hold(mLock);
    // Read under the same lock as the parameters, so a caller that passes this number back next
    // time misses nothing stored in between.
    current = mGeneration;
    for (const auto& [key, stored] : mStored) {
      // The bound is exclusive: with generation 5, a parameter stored at 5 is left out and one
      // stored at 6 is sent. Without changedOnly the number is ignored.
      if (changedOnly && stored.generation <= generation) continue;
      byDevice[key.first].push_back({key.second, stored.values});
    }
  }
  std::vector<KeyValue_AudioDevice_VekParamCache> caches;
  for (auto& [device, params] : byDevice) caches.push_back({device, std::move(params)});
  // Called after the lock is released, with copies, so the callback may use the service.
  if (reply) reply(true, hidl_vec<int32_t>{current}, hidl_vec<KeyValue_AudioDevice_VekParamCache>(std::move(caches)));
  return Void();
}

Return<int32_t> ScriptableFyd::setVekParam(const hidl_vec<uint8_t>& bytes) {
  if (!enter(FydOp::setVekParam, {}, bytes)) return TransportError{};
  std::lock_guard<std::mutex> hold(mLock);
  return mVekParamStatus;
}

// The request is only recorded; the scripted status and bytes are the answer whatever it contains.
Return<void> ScriptableFyd::getVekParam(const hidl_vec<uint8_t>& request, getVekParam_cb reply) {
  if (!enter(FydOp::getVekParam, {}, request)) return TransportError{};
  int32_t status;
  std::vector<uint8_t> bytes;
  {
    std::lock_guard<std::mutex> hold(mLock);
    status = mGetVekParamStatus;
    bytes = mGetVekParamReply;
  }
  if (reply) reply(status, hidl_vec<uint8_t>(std::move(bytes)));
  return Void();
}

Return<void> ScriptableFyd::getProfileNameFor(int32_t index, getProfileNameFor_cb reply) {
  if (!enter(FydOp::getProfileNameFor, {index})) return TransportError{};
  std::string name;
  {
    std::lock_guard<std::mutex> hold(mLock);
    const auto found = mProfileNames.find(index);
    if (found != mProfileNames.end()) name = found->second;
  }
  if (reply) reply(hidl_string(std::move(name)));
  return Void();
}

// Comes from its own table and is not derived from the bytes of getTuningListBytes(), so a script
// has to set both to make them agree.
Return<int32_t> ScriptableFyd::getTuningListLength(int32_t index) {
  if (!enter(FydOp::getTuningListLength, {index})) return TransportError{};
  std::lock_guard<std::mutex> hold(mLock);
  const auto found = mTuningListLengths.find(index);
  return found != mTuningListLengths.end() ? found->second : 0;
}

namespace {

// Returns a copy, so callers need mLock only for this lookup and can reply without it.
std::vector<uint8_t> bytesAt(const std::map<int32_t, std::vector<uint8_t>>& table, int32_t index) {
  const auto found = table.find(index);
  return found != table.end() ? found->second : std::vector<uint8_t>();
}

}  // namespace

Return<void> ScriptableFyd::getTuningListBytes(int32_t index, getTuningListBytes_cb reply) {
  if (!enter(FydOp::getTuningListBytes, {index})) return TransportError{};
  std::vector<uint8_t> bytes;
  {
    std::lock_guard<std::mutex> hold(mLock);
    bytes = bytesAt(mTuningListBytes, index);
  }
  if (reply) reply(hidl_vec<uint8_t>(std::move(bytes)));
  return Void();
}

Return<void> ScriptableFyd::getSelectedTuning(int32_t index, getSelectedTuning_cb reply) {
  if (!enter(FydOp::getSelectedTuning, {index})) return TransportError{};
  std::vector<uint8_t> bytes;
  {
    std::lock_guard<std::mutex> hold(mLock);
    bytes = bytesAt(mSelectedTunings, index);
  }
  if (reply) reply(hidl_vec<uint8_t>(std::move(bytes)));
  return Void();
}

// Recorded only: getSelectedTuning() keeps answering what setSelectedTuningBytes() stored.
Return<void> ScriptableFyd::setSelectedTuning(int32_t index, const hidl_vec<uint8_t>& bytes) {
  if (!enter(FydOp::setSelectedTuning, {index}, bytes)) return TransportError{};
  return Void();
}

Return<void> ScriptableFyd::setEndpointClass(uint32_t deviceClass) {
  if (!enter(FydOp::setEndpointClass, {deviceClass})) return TransportError{};
  return Void();
}

Return<void> ScriptableFyd::setChannelCount(int32_t channels) {
  if (!enter(FydOp::setChannelCount, {channels})) return TransportError{};
  return Void();
}

Return<int64_t> ScriptableFyd::getGlobal(int32_t key) {
  if (!enter(FydOp::getGlobal, {key})) return TransportError{};
  std::lock_guard<std::mutex> hold(mLock);
  const auto found = mGlobals.find(key);
  return found != mGlobals.end() ? found->second : 0;
}

Return<void> ScriptableFyd::getValues(const hidl_vec<int32_t>& keys, getValues_cb reply) {
  const std::vector<int32_t> keyList = keys;
  // The keys are widened to 64 bits and recorded as the call's integer arguments, in the order
  // given.
  if (!enter(FydOp::getValues, std::vector<int64_t>(keyList.begin(), keyList.end()))) return TransportError{};
  std::vector<int64_t> values;
  {
    std::lock_guard<std::mutex> hold(mLock);
    const auto found = mValues.find(keyList);
    if (found != mValues.end()) values = found->second;
  }
  if (reply) reply(hidl_vec<int64_t>(std::move(values)));
  return Void();
}

Return<bool> ScriptableFyd::linkToDeath(const sp<hidl_death_recipient>& recipient, uint64_t cookie) {
  // The record holds signed values, so a cookie above INT64_MAX shows up there as negative; the
  // recipient still gets the original.
  if (!enter(FydOp::linkToDeath, {static_cast<int64_t>(cookie)})) return TransportError{};
  std::lock_guard<std::mutex> hold(mLock);
  if (!mLinkToDeathAnswer || recipient == nullptr) return false;
  // Linking the same recipient again replaces its cookie and does not add a second notice.
  mRecipients[recipient.get()] = {recipient, cookie};
  return true;
}

Return<bool> ScriptableFyd::unlinkToDeath(const sp<hidl_death_recipient>& recipient) {
  if (!enter(FydOp::unlinkToDeath)) return TransportError{};
  sp<hidl_death_recipient> removed;
  {
    std::unique_lock<std::mutex> held(mLock);
    const auto found = mRecipients.find(recipient.get());
    // A recipient that was never linked, or was already unlinked, gives false without waiting.
    if (found == mRecipients.end()) return false;
    removed = std::move(found->second.first);
    mRecipients.erase(found);
    // Same order as in unregisterClient(): erase, then wait, then drop the reference outside the
    // lock.
    waitNotInFlight(held, recipient.get());
  }
  return true;
}

}  // namespace fydservice
