/*
 * Checks the scriptable parameter service that stands behind the IFyd interface: its answers, its
 * log of calls, its notices to clients, death links, registry lookup and script loader. A test
 * sets answers or stores parameters, then calls the interface as a client would and compares the
 * replies with the log. Storing parameters raises a generation number and posts notices, which
 * arrive on the service's own thread. Tests therefore call waitIdle before reading what a callback
 * recorded, and the helper callbacks guard their state with a mutex or atomics.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fydservice/ScriptableFyd.h"
#include "param_block.h"
#include "service_peer.h"

using android::sp;
using android::wp;
using android::hardware::hidl_death_recipient;
using android::hardware::hidl_string;
using android::hardware::hidl_vec;
using android::hardware::Return;
using android::hardware::TransportError;
using android::hardware::Void;
using android::hidl::base::V1_0::IBase;
using fydservice::FydCall;
using fydservice::FydOp;
using fydservice::ScriptableFyd;
using fydservice::StoredParam;
using vendor::movra::hardware::fyd::V2_0::IFyd;
using vendor::movra::hardware::fyd::V2_0::IFydCallbacks;
using vendor::movra::hardware::fyd::V2_0::KeyValue_AudioDevice_VekParamCache;

namespace {

using swvek_test::paramCode;

// Counts the notices it gets and notes the thread they arrive on.
class CountingCallbacks : public IFydCallbacks {
 public:
  // The notice thread reads this without the lock, so it must not change once notices can arrive.
  std::function<void()> onNotice;  // set before registering
  Return<void> onVekParamUpdate(const hidl_vec<uint8_t>&) override {
    {
      // The inner scope drops the lock before onNotice runs, so the hook may call notices() or
      // re-enter the service. Counting first means a notice that unregisters its own client is
      // still counted.
      std::lock_guard<std::mutex> hold(mLock);
      ++mNotices;
      mThread = std::this_thread::get_id();
    }
    if (onNotice) onNotice();
    return Void();
  }
  int notices() const {
    std::lock_guard<std::mutex> hold(mLock);
    return mNotices;
  }
  std::thread::id thread() const {
    std::lock_guard<std::mutex> hold(mLock);
    return mThread;
  }

 private:
  mutable std::mutex mLock;
  int mNotices = 0;
  std::thread::id mThread;
};

struct StoredQuery {
  // Counts callback runs, so a reply that never came is not mistaken for an empty one.
  int replies = 0;
  bool ok = false;
  std::vector<int32_t> list;
  std::vector<KeyValue_AudioDevice_VekParamCache> caches;
};

StoredQuery query(const sp<IFyd>& service, bool changedOnly, int32_t generation) {
  StoredQuery q;
  // The lambda writes to a local by reference, which is valid because the reply runs before the
  // call returns. The vectors are copied out for use after it.
  const Return<void> status = service->queryStoredParams(
      changedOnly, generation,
      [&](bool ok, const hidl_vec<int32_t>& list, const hidl_vec<KeyValue_AudioDevice_VekParamCache>& caches) {
        ++q.replies;
        q.ok = ok;
        q.list = list;
        q.caches = caches;
      });
  EXPECT_TRUE(status.isOk());
  EXPECT_EQ(q.replies, 1);  // once, before the call returned
  return q;
}

// {device, id} of every parameter a query answered, in answer order.
std::vector<std::pair<uint32_t, int32_t>> keysOf(const StoredQuery& q) {
  std::vector<std::pair<uint32_t, int32_t>> keys;
  for (const auto& cache : q.caches) {
    for (const auto& param : cache.params) keys.emplace_back(cache.device, param.id);
  }
  return keys;
}

TEST(ScriptableFyd, GenerationCountsStoredParametersAndSelectsTheChangedOnes) {
  sp<ScriptableFyd> fyd = new ScriptableFyd;
  // On a fresh service the list still holds one element, the current generation 0, while nothing
  // counts as changed.
  StoredQuery q = query(fyd, true, 0);
  EXPECT_TRUE(q.ok);
  EXPECT_EQ(q.list, std::vector<int32_t>{0});
  EXPECT_TRUE(q.caches.empty());

  fyd->storeParams(
      {{2, paramCode("dom"), {1, 0, 1}}, {0x40000000, paramCode("geon"), {1}}, {2, paramCode("vol"), {64}}});
  // Generation counts parameters, not calls: one call storing three takes it from 0 to 3.
  EXPECT_EQ(fyd->generation(), 3);
  fyd->storeParams({{8, paramCode("geon"), {0}}});
  fyd->storeParams({{2, paramCode("dom"), {1, 1, 2}}});  // stored again: generation 5

  q = query(fyd, true, 3);
  // Storing an existing key counts again, so two more calls of one parameter each give 5.
  EXPECT_EQ(q.list, std::vector<int32_t>{5});
  // Asking for changes since 3 leaves out vol and the 0x40000000 entry. Device 2 comes before 8
  // although 8 was stored first, and dom appears once, with its latest values.
  EXPECT_EQ(keysOf(q), (std::vector<std::pair<uint32_t, int32_t>>{{2, paramCode("dom")}, {8, paramCode("geon")}}));
  ASSERT_EQ(q.caches[0].params.size(), 1u);
  EXPECT_EQ(std::vector<int32_t>(q.caches[0].params[0].values), (std::vector<int32_t>{1, 1, 2}));

  // The comparison is strict: a client already at generation 5 gets nothing back.
  EXPECT_TRUE(query(fyd, true, 5).caches.empty());
  q = query(fyd, false, 5);  // everything, whatever the generation
  EXPECT_EQ(q.list, std::vector<int32_t>{5});
  // Later characters of a code lie in higher bytes (AEDG is 0x47444541 in the script test), so
  // vol, ending in l, sorts before dom, ending in m.
  EXPECT_EQ(keysOf(q),
            (std::vector<std::pair<uint32_t, int32_t>>{{2, paramCode("vol")},
                                                       {2, paramCode("dom")},
                                                       {8, paramCode("geon")},
                                                       {0x40000000, paramCode("geon")}}));  // by device, then id
}

TEST(ScriptableFyd, AnswersWhatTheTestSet) {
  sp<ScriptableFyd> fyd = new ScriptableFyd;
  fyd->setGlobal(paramCode("MKPS"), 1);
  // This value does not fit 32 bits, so a truncated global would show. The int64_t operand is
  // needed because shifting an int by 40 is undefined.
  fyd->setGlobal(paramCode("VFTD"), int64_t{1} << 40);
  fyd->setValues({paramCode("VEDA"), paramCode("GSGA")}, {8, -3});
  fyd->setTuningListLength(1, 42);
  fyd->setTuningListBytes(1, {1, 2, 3});
  fyd->setProfileName(2, "Movie night");
  fyd->setSelectedTuningBytes(3, {9});
  fyd->setVekParamStatus(-22);
  fyd->setGetVekParamReply(5, {7, 7});

  EXPECT_EQ(int64_t{fyd->getGlobal(paramCode("MKPS"))}, 1);
  EXPECT_EQ(int64_t{fyd->getGlobal(paramCode("VFTD"))}, int64_t{1} << 40);
  EXPECT_EQ(int64_t{fyd->getGlobal(paramCode("AEDG"))}, 0);
  std::vector<int64_t> values;
  fyd->getValues({paramCode("VEDA"), paramCode("GSGA")}, [&](const hidl_vec<int64_t>& v) { values = v; });
  EXPECT_EQ(values, (std::vector<int64_t>{8, -3}));
  // The seed value proves that the callback ran: without a reply the vector would keep its 1 and
  // the check for emptiness would fail.
  values = {1};
  fyd->getValues({paramCode("NQEI"), 0}, [&](const hidl_vec<int64_t>& v) { values = v; });
  EXPECT_TRUE(values.empty());
  EXPECT_EQ(int32_t{fyd->getTuningListLength(1)}, 42);
  // An index for which nothing was set answers zero, as an unset global does above.
  EXPECT_EQ(int32_t{fyd->getTuningListLength(0)}, 0);
  std::vector<uint8_t> bytes;
  fyd->getTuningListBytes(1, [&](const hidl_vec<uint8_t>& b) { bytes = b; });
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));
  fyd->getSelectedTuning(3, [&](const hidl_vec<uint8_t>& b) { bytes = b; });
  EXPECT_EQ(bytes, std::vector<uint8_t>{9});
  std::string name;
  fyd->getProfileNameFor(2, [&](const hidl_string& n) { name = n; });
  EXPECT_EQ(name, "Movie night");
  EXPECT_EQ(int32_t{fyd->setVekParam({1, 2})}, -22);
  int32_t status = 0;
  fyd->getVekParam({3}, [&](int32_t s, const hidl_vec<uint8_t>& b) {
    status = s;
    bytes = b;
  });
  EXPECT_EQ(status, 5);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{7, 7}));
  fyd->setSelectedTuning(4, {5, 6});
  fyd->setEndpointClass(128);
  fyd->setChannelCount(8);

  const std::vector<FydCall> calls = fyd->calls();
  // Guards the size() - 3 below against wrapping on a short log.
  ASSERT_GE(calls.size(), 3u);
  // A log entry holds the operation, its integer arguments and its bytes, in call order.
  EXPECT_EQ(calls[calls.size() - 3], (FydCall{FydOp::setSelectedTuning, {4}, {5, 6}}));
  EXPECT_EQ(calls[calls.size() - 2], (FydCall{FydOp::setEndpointClass, {128}, {}}));
  EXPECT_EQ(calls.back(), (FydCall{FydOp::setChannelCount, {8}, {}}));
  // The first entry is the first interface call; the test's own setup calls, such as setGlobal,
  // leave no entry.
  EXPECT_EQ(calls[0], (FydCall{FydOp::getGlobal, {paramCode("MKPS")}, {}}));
}

TEST(ScriptableFyd, AFailingTransportRunsNoReplyAndIsStillRecorded) {
  sp<ScriptableFyd> fyd = new ScriptableFyd;
  fyd->setGlobal(paramCode("OKEV"), 1);
  // Relies on unlinkToDeath being the last enumerator; an operation added after it would not be
  // set to fail here.
  for (size_t i = 0; i <= static_cast<size_t>(FydOp::unlinkToDeath); ++i) {
    fyd->setTransportFailure(static_cast<FydOp>(i), true);
  }
  int replies = 0;
  // The variadic generic lambda fits each reply signature, so one counter serves all the calls
  // below.
  const auto count = [&](auto&&...) { ++replies; };
  sp<CountingCallbacks> client = new CountingCallbacks;
  // A braced list is evaluated left to right, so the calls are logged in this order. It must
  // follow the order of FydOp, because the loop below compares entry i with enumerator i.
  const std::vector<bool> ok = {
      fyd->registerClient(client, 6, 1).isOk(),
      fyd->unregisterClient(client, 6, 1).isOk(),
      fyd->queryStoredParams(false, 0, count).isOk(),
      fyd->setVekParam({1}).isOk(),
      fyd->getVekParam({1}, count).isOk(),
      fyd->getProfileNameFor(0, count).isOk(),
      fyd->getTuningListLength(0).isOk(),
      fyd->getTuningListBytes(0, count).isOk(),
      fyd->getSelectedTuning(0, count).isOk(),
      fyd->setSelectedTuning(0, {}).isOk(),
      fyd->setEndpointClass(2).isOk(),
      fyd->setChannelCount(2).isOk(),
      fyd->getGlobal(paramCode("OKEV")).isOk(),
      fyd->getValues({1}, count).isOk(),
      fyd->linkToDeath(nullptr, 0).isOk(),
      fyd->unlinkToDeath(nullptr).isOk(),
  };
  EXPECT_EQ(ok, std::vector<bool>(ok.size(), false));
  EXPECT_EQ(replies, 0);
  // The global was set to 1, so the zero comes from the failure. This read is logged as well,
  // hence the extra entry expected below.
  EXPECT_EQ(int64_t{fyd->getGlobal(paramCode("OKEV"))}, 0);  // a failed call reads as zero
  const std::vector<FydCall> calls = fyd->calls();
  ASSERT_EQ(calls.size(), ok.size() + 1);
  for (size_t i = 0; i < ok.size(); ++i)
    EXPECT_EQ(calls[i].op, static_cast<FydOp>(i)) << fydservice::fydOpName(calls[i].op);
  // A failed registration must leave no client behind.
  EXPECT_EQ(fyd->clientCount(), 0u);

  fyd->setTransportFailure(FydOp::getGlobal, false);
  const Return<int64_t> global = fyd->getGlobal(paramCode("OKEV"));
  EXPECT_TRUE(global.isOk());
  // The stored answer outlives the failure setting: clearing it brings the 1 back.
  EXPECT_EQ(int64_t{global}, 1);
}

TEST(ScriptableFyd, EachUpdatePostsOneNoticeToEveryClientFromItsOwnThread) {
  sp<ScriptableFyd> fyd = new ScriptableFyd;
  sp<CountingCallbacks> first = new CountingCallbacks;
  sp<CountingCallbacks> second = new CountingCallbacks;
  // Calls back into the service from the notice: it holds no lock then.
  first->onNotice = [&] {
    EXPECT_TRUE(query(fyd, true, 0).ok);
    fyd->getGlobal(paramCode("OKEV"));
  };
  fyd->registerClient(first, 6, 1);
  fyd->registerClient(second, 7, 2);
  // Two parameters in one call make one notice, so this and the next call give two notices for
  // three parameters.
  fyd->storeParams({{2, paramCode("dom"), {1}}, {2, paramCode("geon"), {1}}});
  fyd->storeParams({{2, paramCode("vol"), {0}}});
  fyd->waitIdle();
  EXPECT_EQ(first->notices(), 2);
  EXPECT_EQ(second->notices(), 2);
  // Notices must not run on the storing thread, and both clients must be served by the same other
  // one.
  EXPECT_NE(first->thread(), std::this_thread::get_id());
  EXPECT_EQ(first->thread(), second->thread());

  fyd->unregisterClient(second, 7, 2);
  fyd->storeParams({{8, paramCode("vol"), {0}}});
  fyd->waitIdle();
  EXPECT_EQ(first->notices(), 3);
  EXPECT_EQ(second->notices(), 2);
  // The log keeps the two integers of a registration, not the callbacks object.
  EXPECT_EQ(fyd->calls()[0], (FydCall{FydOp::registerClient, {6, 1}, {}}));
}

TEST(ScriptableFyd, UnregisterInsideTheClientsOwnNoticeDoesNotWait) {
  sp<ScriptableFyd> fyd = new ScriptableFyd;
  sp<CountingCallbacks> client = new CountingCallbacks;
  // A plain pointer, because capturing an sp to the client inside its own onNotice would form a
  // reference cycle that is never freed.
  IFydCallbacks* self = client.get();
  // This runs inside the notice that unregisterClient would otherwise wait for, so waiting here
  // would deadlock.
  client->onNotice = [&fyd, self] { fyd->unregisterClient(self, 6, 1); };
  fyd->registerClient(client, 6, 1);
  fyd->storeParams({{2, paramCode("dom"), {1}}});
  fyd->storeParams({{2, paramCode("dom"), {2}}});
  fyd->waitIdle();
  // The second update may already be queued when the first notice runs; it must still not reach
  // the client that has just unregistered.
  EXPECT_EQ(client->notices(), 1);
  EXPECT_EQ(fyd->clientCount(), 0u);
}

// Holds the only reference to the service and lets it go inside a notice.
class LastReferenceCallbacks : public IFydCallbacks {
 public:
  Return<void> onVekParamUpdate(const hidl_vec<uint8_t>&) override {
    service = nullptr;  // destroys the service on its own thread
    // Set last, so the waiting test proceeds only after the reference has been released.
    done = true;
    return Void();
  }
  sp<ScriptableFyd> service;
  std::atomic<bool> done{false};
};

TEST(ScriptableFyd, TheLastReferenceMayGoInsideANotice) {
  sp<LastReferenceCallbacks> client = new LastReferenceCallbacks;
  {
    sp<ScriptableFyd> fyd = new ScriptableFyd;
    fyd->registerClient(client, 6, 1);
    // Must precede storeParams, because the notice clears this field on another thread. Client and
    // service refer to each other until then, so a later assignment could leave that cycle
    // unbroken.
    client->service = fyd;
    fyd->storeParams({{2, paramCode("vol"), {1}}});
  }
  while (!client->done) std::this_thread::yield();
  // The service's thread ends without touching the destroyed service (the
  // sanitizers watch it).
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// A client as the effect contexts make one: the callbacks object holds a plain
// pointer to its owner, which is deleted right after unregisterClient.
struct Owner {
  // Atomic because the test thread writes it while a notice may be reading it.
  std::atomic<bool> unregistered{false};
  std::atomic<int> notices{0};
};
// Kept outside Owner so that the count survives the deletion of each owner.
std::atomic<int> gNoticesAfterUnregister{0};

class OwnerCallbacks : public IFydCallbacks {
 public:
  explicit OwnerCallbacks(Owner* owner) : mOwner(owner) {}
  Return<void> onVekParamUpdate(const hidl_vec<uint8_t>&) override {
    std::this_thread::sleep_for(std::chrono::microseconds(20));  // widen the window
    // Read after the sleep: a notice that outlives unregisterClient either sees the flag or
    // touches a deleted owner, which AddressSanitizer would report.
    if (mOwner->unregistered.load()) ++gNoticesAfterUnregister;
    mOwner->notices.fetch_add(1);
    return Void();
  }

 private:
  Owner* mOwner;  // not owned, as in the contexts
};

TEST(ScriptableFyd, NoNoticeReachesAClientDeletedRightAfterUnregister) {
  sp<ScriptableFyd> fyd = new ScriptableFyd;
  std::atomic<bool> done{false};
  // Stores without pause, so that notices are likely to be under way whenever the main thread
  // unregisters.
  std::thread updater([&] {
    int32_t value = 0;
    while (!done.load()) fyd->storeParams({{2, paramCode("vol"), {++value}}});
  });
  int delivered = 0;
  // Even rounds wait for at least one notice before unregistering; odd rounds unregister at once
  // and so hit the window around registration.
  for (int round = 0; round < 400; ++round) {
    auto* owner = new Owner;
    sp<IFydCallbacks> callbacks = new OwnerCallbacks(owner);
    // The pointer, cut to 32 bits, serves as the client id; the same value has to be given to
    // register and unregister.
    const auto id = static_cast<int32_t>(reinterpret_cast<uintptr_t>(callbacks.get()));
    fyd->registerClient(callbacks, 6, id);
    while (owner->notices.load() == 0 && round % 2 == 0) std::this_thread::yield();
    // This must not return while a notice to this client is still running, since the lines below
    // read and then delete the owner that such a notice uses.
    fyd->unregisterClient(callbacks, 6, id);
    owner->unregistered = true;
    delivered += owner->notices.load();
    delete owner;
  }
  // Stop and join the updater first: it uses fyd and done by reference, and while it runs new
  // notices keep coming, so waiting for idle would mean little.
  done = true;
  updater.join();
  fyd->waitIdle();
  // The 200 even rounds each waited for a notice, which gives the lower bound; odd rounds may add
  // more.
  EXPECT_GE(delivered, 200);
  EXPECT_EQ(gNoticesAfterUnregister.load(), 0);
}

class RecordingRecipient : public hidl_death_recipient {
 public:
  void serviceDied(uint64_t cookie, const wp<IBase>& who) override {
    std::lock_guard<std::mutex> hold(mLock);
    cookies.push_back(cookie);
    // The promoted pointer keeps the service alive until the recipient lets go, so the test can
    // compare its address.
    died = who.promote();
  }
  std::mutex mLock;
  std::vector<uint64_t> cookies;
  sp<IBase> died;
};

TEST(ScriptableFyd, DeathReachesTheLinkedRecipientsOnly) {
  sp<ScriptableFyd> fyd = new ScriptableFyd;
  sp<RecordingRecipient> linked = new RecordingRecipient;
  sp<RecordingRecipient> unlinked = new RecordingRecipient;
  sp<RecordingRecipient> refused = new RecordingRecipient;
  // Zero is an ordinary cookie and must come back unchanged at death.
  EXPECT_TRUE(bool{fyd->linkToDeath(linked, 0)});
  EXPECT_TRUE(bool{fyd->linkToDeath(unlinked, 5)});
  EXPECT_TRUE(bool{fyd->unlinkToDeath(unlinked)});
  // The first unlink removed the link, so a repeat finds nothing to remove.
  EXPECT_FALSE(bool{fyd->unlinkToDeath(unlinked)});
  fyd->setLinkToDeathAnswer(false);
  // A refused link must also not be kept: this recipient hears nothing when the service dies.
  EXPECT_FALSE(bool{fyd->linkToDeath(refused, 1)});

  fyd->triggerDeath();
  fyd->waitIdle();
  // Read without the recipient's lock, which is fine only after waitIdle.
  EXPECT_EQ(linked->cookies, std::vector<uint64_t>{0});
  EXPECT_EQ(linked->died.get(), static_cast<IBase*>(fyd.get()));
  EXPECT_TRUE(unlinked->cookies.empty());
  EXPECT_TRUE(refused->cookies.empty());
  EXPECT_EQ(fyd->calls()[1], (FydCall{FydOp::linkToDeath, {5}, {}}));
}

TEST(IFydRegistry, FindsTheServiceOnlyWhileDiscoverableAndAlive) {
  EXPECT_EQ(IFyd::tryGetService("default", false), nullptr);
  sp<ScriptableFyd> fyd = new ScriptableFyd;
  // Creating the service does not publish it; setDiscoverable does.
  EXPECT_EQ(IFyd::tryGetService(), nullptr);
  fyd->setDiscoverable(true);
  EXPECT_EQ(IFyd::tryGetService("default", false).get(), static_cast<IFyd*>(fyd.get()));
  EXPECT_EQ(IFyd::tryGetService("other"), nullptr);
  fyd->setDiscoverable(false);
  EXPECT_EQ(IFyd::tryGetService(), nullptr);
  // Made discoverable again so that the final empty lookup results from the object's end, not from
  // this flag.
  fyd->setDiscoverable(true);
  EXPECT_EQ(peerFindParamService(), static_cast<IFyd*>(fyd.get()));  // one registry per process
  fyd = nullptr;  // the registry does not keep it alive
  EXPECT_EQ(IFyd::tryGetService(), nullptr);
}

TEST(ScriptableFyd, ReadsEveryAnswerFromAScriptFile) {
  const std::string path = ::testing::TempDir() + "fyd_script.txt";
  {
    // The inner scope closes the file, so its whole text is written before loadScriptFile opens
    // it.
    std::ofstream file(path);
    file << "# answers of the parameter service\n"
            "global MKPS 1\n"
            "global 0x47444541 -2   # AEDG by number\n"
            "values VEDA GSGA : 128 4\n"
            "param 0x40000000 geon 1\n"
            "param 2 dom 1 0 1\n"
            "tuning-list-length 0 3\n"
            "tuning-list-bytes 0 0a0B0c\n"
            "selected-tuning 1 -\n"
            "profile-name 0   Late  night \n"
            "set-vek-param -5\n"
            "get-vek-param 1 ff00\n"
            "link-to-death false\n"
            "transport-failure setEndpointClass setChannelCount\n"
            "\n";
  }
  sp<ScriptableFyd> fyd = new ScriptableFyd;
  std::string error;
  ASSERT_TRUE(fyd->loadScriptFile(path, &error)) << error;
  std::remove(path.c_str());

  EXPECT_EQ(int64_t{fyd->getGlobal(paramCode("MKPS"))}, 1);
  // Read from the low byte up, 0x47444541 is 41 45 44 47, the characters of AEDG, so number and
  // name address the same global.
  EXPECT_EQ(int64_t{fyd->getGlobal(paramCode("AEDG"))}, -2);
  std::vector<int64_t> values;
  fyd->getValues({paramCode("VEDA"), paramCode("GSGA")}, [&](const hidl_vec<int64_t>& v) { values = v; });
  EXPECT_EQ(values, (std::vector<int64_t>{128, 4}));
  // Each param line stores one parameter, so two lines give generation 2.
  EXPECT_EQ(fyd->generation(), 2);
  EXPECT_EQ(keysOf(query(fyd, false, 0)),
            (std::vector<std::pair<uint32_t, int32_t>>{{2, paramCode("dom")}, {0x40000000, paramCode("geon")}}));
  EXPECT_EQ(int32_t{fyd->getTuningListLength(0)}, 3);
  std::vector<uint8_t> bytes;
  fyd->getTuningListBytes(0, [&](const hidl_vec<uint8_t>& b) { bytes = b; });
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x0A, 0x0B, 0x0C}));
  std::string name;
  fyd->getProfileNameFor(0, [&](const hidl_string& n) { name = n; });
  // Spaces around the name are dropped, but the two inside it are kept.
  EXPECT_EQ(name, "Late  night");
  EXPECT_EQ(int32_t{fyd->setVekParam({})}, -5);
  fyd->getVekParam({}, [&](int32_t, const hidl_vec<uint8_t>& b) { bytes = b; });
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0xFF, 0x00}));
  sp<RecordingRecipient> recipient = new RecordingRecipient;
  EXPECT_FALSE(bool{fyd->linkToDeath(recipient, 0)});
  EXPECT_FALSE(fyd->setEndpointClass(2).isOk());
  EXPECT_FALSE(fyd->setChannelCount(2).isOk());
  // An operation the transport-failure line does not name keeps working.
  EXPECT_TRUE(fyd->setSelectedTuning(0, {}).isOk());
}

TEST(ScriptableFyd, NamesTheFirstScriptLineItCannotRead) {
  // Covers missing values, an overlong code, a list without its colon, a negative device, trailing
  // characters, an odd count of hex digits, non-hex digits, unknown words, and 2147483648, one
  // above the int32_t maximum.
  const char* const bad[] = {
      "global MKPS",
      "global TOOLONG 1",
      "values VEDA 1",
      "param 2 dom",
      "param -1 dom 1",
      "param 2 dom 1x",
      "tuning-list-bytes 0 abc",
      "tuning-list-bytes 0 zz",
      "link-to-death maybe",
      "transport-failure nope",
      "set-vek-param 2147483648",
      "frobnicate 1",
  };
  for (const char* line : bad) {
    sp<ScriptableFyd> fyd = new ScriptableFyd;
    std::string error;
    EXPECT_FALSE(fyd->loadScript(std::string("global OKEV 1\n") + line + "\nglobal MKPS 1\n", &error)) << line;
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(error.rfind("line 2:", 0), 0u) << error;
    EXPECT_EQ(int64_t{fyd->getGlobal(paramCode("OKEV"))}, 1);  // lines before it took effect
    EXPECT_EQ(int64_t{fyd->getGlobal(paramCode("MKPS"))}, 0);
  }
}

}  // namespace
