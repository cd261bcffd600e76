// A parameter service for tests and tools: every answer is set by the caller
// (or read from a script, format in platform/README.md), and every call is
// recorded.
//
// Stored parameters carry the generation at which they were stored: the
// service's generation starts at 0 and grows by one per stored parameter. Each
// storeParams() call posts one update notice to every registered client.
// Notices and death notices are delivered only by the service's own thread,
// never inside a call and never under the service's lock. unregisterClient()
// and unlinkToDeath() return only after a notice in flight to that client has
// returned, and no notice to it starts later (called from inside that notice,
// they do not wait).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vendor/movra/hardware/fyd/2.0/IFyd.h"

namespace fydservice {

using ::android::sp;
using ::android::hardware::hidl_death_recipient;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::Return;
using ::vendor::movra::hardware::fyd::V2_0::IFyd;
using ::vendor::movra::hardware::fyd::V2_0::IFydCallbacks;

enum class FydOp {
  registerClient,
  unregisterClient,
  queryStoredParams,
  setVekParam,
  getVekParam,
  getProfileNameFor,
  getTuningListLength,
  getTuningListBytes,
  getSelectedTuning,
  setSelectedTuning,
  setEndpointClass,
  setChannelCount,
  getGlobal,
  getValues,
  linkToDeath,
  unlinkToDeath,
};

// The name of an operation as the scripts and the call records write it.
const char* fydOpName(FydOp op);

// One call as the service saw it: its integer arguments in order (for the
// client calls {client type, client id}, for linkToDeath {cookie}) and its
// byte or key arguments.
struct FydCall {
  FydOp op;
  std::vector<int64_t> args;
  std::vector<uint8_t> bytes;
  bool operator==(const FydCall&) const = default;
};

struct StoredParam {
  uint32_t device;
  int32_t id;
  std::vector<int32_t> values;
};

class ScriptableFyd : public IFyd {
 public:
  ScriptableFyd();

  // --- The script.
  void setGlobal(int32_t key, int64_t value);                                            // unset keys answer 0
  void setValues(const std::vector<int32_t>& keys, const std::vector<int64_t>& values);  // else an empty answer
  void setTuningListLength(int32_t index, int32_t length);                               // else 0
  void setTuningListBytes(int32_t index, const std::vector<uint8_t>& bytes);             // else empty
  void setProfileName(int32_t index, const std::string& name);                           // else empty
  void setSelectedTuningBytes(int32_t index, const std::vector<uint8_t>& bytes);         // else empty
  void setVekParamStatus(int32_t status);                                       // the answer of setVekParam, 0 at start
  void setGetVekParamReply(int32_t status, const std::vector<uint8_t>& bytes);  // 0 and empty at start
  void setLinkToDeathAnswer(bool answer);                                       // true at start
  void setTransportFailure(FydOp op, bool fails);
  // Stores the parameters (one generation each) and posts one notice to every client.
  void storeParams(const std::vector<StoredParam>& params);
  // Reads a script; false with the reason in *error (line number first) when
  // a line cannot be read. The lines before it have taken effect.
  bool loadScript(const std::string& text, std::string* error);
  bool loadScriptFile(const std::string& path, std::string* error);

  // Found by IFyd::tryGetService(name) while discoverable (not at start).
  void setDiscoverable(bool discoverable, const std::string& name = "default");
  // Tells every linked death recipient that the service died (from the service's thread).
  void triggerDeath();
  // Waits until every notice posted so far has been delivered.
  void waitIdle();

  // --- What happened.
  std::vector<FydCall> calls() const;
  int32_t generation() const;
  size_t clientCount() const;

  // --- IFyd.
  Return<void> registerClient(const sp<IFydCallbacks>& callbacks, int32_t clientType, int32_t clientId) override;
  Return<void> unregisterClient(const sp<IFydCallbacks>& callbacks, int32_t clientType, int32_t clientId) override;
  Return<void> queryStoredParams(bool changedOnly, int32_t generation, queryStoredParams_cb reply) override;
  Return<int32_t> setVekParam(const hidl_vec<uint8_t>& bytes) override;
  Return<void> getVekParam(const hidl_vec<uint8_t>& request, getVekParam_cb reply) override;
  Return<void> getProfileNameFor(int32_t index, getProfileNameFor_cb reply) override;
  Return<int32_t> getTuningListLength(int32_t index) override;
  Return<void> getTuningListBytes(int32_t index, getTuningListBytes_cb reply) override;
  Return<void> getSelectedTuning(int32_t index, getSelectedTuning_cb reply) override;
  Return<void> setSelectedTuning(int32_t index, const hidl_vec<uint8_t>& bytes) override;
  Return<void> setEndpointClass(uint32_t deviceClass) override;
  Return<void> setChannelCount(int32_t channels) override;
  Return<int64_t> getGlobal(int32_t key) override;
  Return<void> getValues(const hidl_vec<int32_t>& keys, getValues_cb reply) override;
  Return<bool> linkToDeath(const sp<hidl_death_recipient>& recipient, uint64_t cookie) override;
  Return<bool> unlinkToDeath(const sp<hidl_death_recipient>& recipient) override;

 protected:
  ~ScriptableFyd() override;

 private:
  struct Stored {
    std::vector<int32_t> values;
    int32_t generation;
  };
  struct Notice {
    bool death;          // a death notice, else a parameter update
    const void* target;  // the client's callbacks or the recipient
  };

  // Records the call; false when the operation is to fail in transport.
  bool enter(FydOp op, std::vector<int64_t> args = {}, std::vector<uint8_t> bytes = {});
  // Waits, with mLock held, until no notice to `target` is in flight (unless
  // this is the service's thread, which is delivering it).
  void waitNotInFlight(std::unique_lock<std::mutex>& held, const void* target);
  // The service's thread. `destroyed` is set when this object was destroyed
  // on that thread, inside a notice; the thread then ends without touching it.
  void deliverNotices(const std::atomic<bool>& destroyed);

  mutable std::mutex mLock;
  std::condition_variable mChanged;  // the queue, the notice in flight or mStopping changed
  std::vector<FydCall> mCalls;
  std::set<FydOp> mFailing;
  std::map<int32_t, int64_t> mGlobals;
  std::map<std::vector<int32_t>, std::vector<int64_t>> mValues;
  std::map<int32_t, int32_t> mTuningListLengths;
  std::map<int32_t, std::vector<uint8_t>> mTuningListBytes;
  std::map<int32_t, std::string> mProfileNames;
  std::map<int32_t, std::vector<uint8_t>> mSelectedTunings;
  int32_t mVekParamStatus = 0;
  int32_t mGetVekParamStatus = 0;
  std::vector<uint8_t> mGetVekParamReply;
  bool mLinkToDeathAnswer = true;
  std::map<std::pair<uint32_t, int32_t>, Stored> mStored;  // by {device, id}
  int32_t mGeneration = 0;
  std::map<const void*, sp<IFydCallbacks>> mClients;
  std::map<const void*, std::pair<sp<hidl_death_recipient>, uint64_t>> mRecipients;
  std::deque<Notice> mNotices;
  const void* mInFlight = nullptr;
  bool mStopping = false;
  std::shared_ptr<std::atomic<bool>> mDestroyed = std::make_shared<std::atomic<bool>>(false);
  std::thread mThread;  // last: started when everything above is built
};

}  // namespace fydservice
