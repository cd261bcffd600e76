/*
 * Tests the cache that keeps parameter values per output device and sends them to the chain. A
 * commit sends the default set first and the current device's values after it, so that the
 * device's values win, and ends with a dump call. The tables run a setup, clear the chain's log,
 * then perform one action and compare its answer and the calls it made. The speaker is the current
 * device of a new cache, which many rows rely on.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "cutils/properties.h"
#include "effect_log.h"
#include "log/log.h"
#include "log/log_capture.h"
#include "object/endpoint_param_cache.h"
#include "recording_chain.h"

namespace {

using movra::EndpointParamCache;
using movra::paramCode;
using vek::test::ChainCall;
using vek::test::RecordingChain;
using vek::test::setCall;

constexpr audio_devices_t kDefault = AUDIO_DEVICE_BIT_DEFAULT;
constexpr audio_devices_t kEarpiece = AUDIO_DEVICE_OUT_EARPIECE;
constexpr audio_devices_t kSpeaker = AUDIO_DEVICE_OUT_SPEAKER;
constexpr audio_devices_t kHeadphone = 0x8;
constexpr char kTag[] = "ZylVekEndpointParamCache";
const ChainCall kDump{"dumpParams"};

template <size_t N>
int set(EndpointParamCache& cache, audio_devices_t device, const char (&name)[N], std::vector<int32_t> values) {
  return cache.setParam(device, paramCode(name), values.data(), static_cast<int32_t>(values.size()));
}

// Five codes whose id order is p1 .. p5 (the second character is the higher byte).
void setFive(EndpointParamCache& cache, audio_devices_t device) {
  // p2 carries two values, so a commit that lost the count would show. A failed ASSERT leaves only
  // setFive, not the test that called it.
  ASSERT_EQ(set(cache, device, "p1", {1}), 0);
  ASSERT_EQ(set(cache, device, "p2", {2, 20}), 0);
  ASSERT_EQ(set(cache, device, "p3", {3}), 0);
  ASSERT_EQ(set(cache, device, "p4", {4}), 0);
  ASSERT_EQ(set(cache, device, "p5", {5}), 0);
}

// One row: setup fills the cache and may set the chain's answers, its calls are forgotten, and
// action is the commit whose answer and calls are compared.
struct CommitCase {
  const char* name;
  std::function<void(EndpointParamCache&, RecordingChain&)> setup;
  std::function<int(EndpointParamCache&)> action;
  int answer;
  std::vector<ChainCall> calls;
};

TEST(EndpointParamCache, CommitsSendTheDefaultSetThenTheCurrentDeviceAndDump) {
  // Entries go out in id order, not in the order they were set: the first row sets geon before
  // dea, yet dea is sent first. The default geon 0 is then overridden by the speaker's 1.
  const std::vector<CommitCase> cases = {
      {"default, then the speaker's value",
       [](EndpointParamCache& c, RecordingChain&) {
         set(c, kDefault, "geon", {0});
         set(c, kSpeaker, "geon", {1});
         set(c, kDefault, "dea", {4});
       },
       [](EndpointParamCache& c) { return c.commitAllParams(kDefault); }, 0,
       {setCall("dea", {4}), setCall("geon", {0}), setCall("geon", {1}), kDump}},
      {"a default set marks the device's entry for the changed commit",
       [](EndpointParamCache& c, RecordingChain&) {
         set(c, kDefault, "geon", {0});
         set(c, kSpeaker, "geon", {1});
         set(c, kSpeaker, "dea", {2});
         // Clears the changed marks, so only the next set is pending. That set sends geon 3, and
         // the speaker's geon 1 must follow although it did not change, or the default would stay
         // in force. The speaker's dea is not sent again.
         c.commitAllParams(kDefault);
         set(c, kDefault, "geon", {3});
       },
       [](EndpointParamCache& c) { return c.commitChangedParams(kDefault); }, 0,
       {setCall("geon", {3}), setCall("geon", {1}), kDump}},
      {"the third of five failing",
       [](EndpointParamCache& c, RecordingChain& chain) {
         setFive(c, kSpeaker);
         // The commit stops at the first error and returns it: p4 and p5 are not sent, but the
         // dump still happens.
         chain.setAnswers[paramCode("p3")] = -EINVAL;
       },
       [](EndpointParamCache& c) { return c.commitAllParams(kSpeaker); }, -EINVAL,
       {setCall("p1", {1}), setCall("p2", {2, 20}), setCall("p3", {3}), kDump}},
      {"after a failure the changed commit sends what followed it",
       [](EndpointParamCache& c, RecordingChain& chain) {
         setFive(c, kSpeaker);
         chain.setAnswers[paramCode("p3")] = -EINVAL;
         // Sends p1, p2 and the refused p3, which lose their changed marks. p3 is not tried again,
         // so the second commit starts at p4 and succeeds.
         c.commitChangedParams(kSpeaker);
       },
       [](EndpointParamCache& c) { return c.commitChangedParams(kSpeaker); }, 0,
       {setCall("p4", {4}), setCall("p5", {5}), kDump}},
      {"an unknown last entry",
       [](EndpointParamCache& c, RecordingChain& chain) {
         setFive(c, kSpeaker);
         // An id the chain does not know is no error. Placed last, its -ENOENT would become the
         // commit's answer if it were not ignored.
         chain.setAnswers[paramCode("p5")] = -ENOENT;
         // The same answer in the middle must not stop the loop before p3.
         chain.setAnswers[paramCode("p2")] = -ENOENT;
       },
       [](EndpointParamCache& c) { return c.commitAllParams(kSpeaker); }, 0,
       {setCall("p1", {1}), setCall("p2", {2, 20}), setCall("p3", {3}), setCall("p4", {4}), setCall("p5", {5}),
        kDump}},
      {"a device neither current nor default",
       [](EndpointParamCache& c, RecordingChain&) { set(c, kHeadphone, "geon", {1}); },
       [](EndpointParamCache& c) { return c.commitAllParams(kHeadphone); }, 0, {}},
      {"the current device without a cache",
       [](EndpointParamCache& c, RecordingChain&) { set(c, kHeadphone, "geon", {1}); },
       [](EndpointParamCache& c) { return c.commitAllParams(kSpeaker); }, -ENODEV, {}},
      {"the default set alone",
       [](EndpointParamCache& c, RecordingChain&) { set(c, kDefault, "geon", {0}); },
       [](EndpointParamCache& c) { return c.commitChangedParams(kDefault); }, 0, {setCall("geon", {0}), kDump}},
  };
  // In the two headphone rows, committing a device that is neither current nor default answers 0
  // and sends nothing, while committing the current device without a cache is -ENODEV.
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<ChainCall> log;
    RecordingChain chain(&log);
    EndpointParamCache cache(&chain);
    row.setup(cache, chain);
    // Drops whatever the setup sent, such as the first commit of a two-commit row.
    log.clear();
    EXPECT_EQ(row.action(cache), row.answer);
    EXPECT_EQ(log, row.calls);
  }
}

// Like CommitCase, but the action is fixed: setDevice with the given device, which has to return 0
// in each row.
struct DeviceCase {
  const char* name;
  std::function<void(EndpointParamCache&)> setup;
  audio_devices_t device;
  std::vector<ChainCall> calls;
};

TEST(EndpointParamCache, ANewDeviceGetsTheWholeDefaultSetThenItsOwnCache) {
  // Leaves the chain's geon at the speaker's 1 over a default of 0, the value that a switch to
  // another device has to undo.
  const auto speakerOverride = [](EndpointParamCache& c) {
    set(c, kDefault, "geon", {0});
    set(c, kSpeaker, "geon", {1});
  };
  const std::vector<DeviceCase> cases = {
      {"the same device", speakerOverride, kSpeaker, {}},
      {"headphones without a geon of their own return to the default",
       [&](EndpointParamCache& c) {
         // Without the default geon 0 in front, the headphones would keep the speaker's 1, since
         // they have no geon of their own.
         speakerOverride(c);
         set(c, kHeadphone, "dea", {3});
       },
       kHeadphone, {setCall("geon", {0}), setCall("dea", {3}), kDump}},
      {"a new device without a cache", speakerOverride, kHeadphone, {setCall("geon", {0}), kDump}},
      {"a new device's cache without a default set", [](EndpointParamCache& c) { set(c, kHeadphone, "dea", {3}); },
       kHeadphone, {setCall("dea", {3}), kDump}},
      {"neither", [](EndpointParamCache& c) { set(c, kSpeaker, "dea", {3}); }, kHeadphone, {}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<ChainCall> log;
    RecordingChain chain(&log);
    EndpointParamCache cache(&chain);
    row.setup(cache);
    log.clear();
    EXPECT_EQ(cache.setDevice(row.device), 0);
    // The device is taken over even when there was nothing to send for it.
    EXPECT_EQ(cache.currentDevice(), row.device);
    EXPECT_EQ(log, row.calls);
  }
}

TEST(EndpointParamCache, TheSpeakersCacheServesTheEarpieceWhicheverCameFirst) {
  for (const bool earpieceFirst : {false, true}) {
    SCOPED_TRACE(earpieceFirst ? "earpiece first" : "speaker first");
    std::vector<ChainCall> log;
    RecordingChain chain(&log);
    EndpointParamCache cache(&chain);
    // The earpiece has a cache of its own until the speaker gets one; its entries must then live
    // on in the shared cache.
    if (earpieceFirst) {
      ASSERT_EQ(set(cache, kEarpiece, "dea", {2}), 0);
    }
    ASSERT_EQ(set(cache, kSpeaker, "geon", {1}), 0);
    // Two null pointers would also compare equal, so the speaker's cache has to exist before the
    // next check means anything.
    ASSERT_NE(cache.getCache(kSpeaker), nullptr);
    EXPECT_EQ(cache.getCache(kEarpiece), cache.getCache(kSpeaker));
    // Done before the log is cleared, because a device change sends parameters itself.
    ASSERT_EQ(cache.setDevice(kEarpiece), 0);
    log.clear();
    EXPECT_EQ(cache.commitAllParams(kEarpiece), 0);
    std::vector<ChainCall> expected;
    // With the earpiece first, its dea is sent along with the speaker's geon, in id order.
    if (earpieceFirst) expected.push_back(setCall("dea", {2}));
    expected.push_back(setCall("geon", {1}));
    expected.push_back(kDump);
    EXPECT_EQ(log, expected);
  }
}

TEST(EndpointParamCache, AnEarpieceOnlyCacheIsItsOwn) {
  // Freed once by the destructor (the leak check of the sanitizer build).
  std::vector<ChainCall> log;
  RecordingChain chain(&log);
  EndpointParamCache cache(&chain);
  ASSERT_EQ(set(cache, kEarpiece, "geon", {1}), 0);
  // Sharing goes one way: the speaker does not find a cache made for the earpiece alone.
  EXPECT_EQ(cache.getCache(kSpeaker), nullptr);
  int32_t value = 0;
  int32_t count = 1;
  EXPECT_EQ(cache.getParam(kEarpiece, paramCode("geon"), &value, &count), 0);
  EXPECT_EQ(value, 1);
}

TEST(EndpointParamCache, ReadsComeFromTheDevicesCacheOrTheChain) {
  std::vector<ChainCall> log;
  RecordingChain chain(&log);
  EndpointParamCache cache(&chain);
  ASSERT_EQ(set(cache, kSpeaker, "geon", {5, 6}), 0);
  int32_t values[2] = {};
  // count goes in as the room in values and comes back as the number read, so it is set again
  // before each read.
  int32_t count = 2;
  EXPECT_EQ(cache.getParam(kSpeaker, paramCode("geon"), values, &count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(values[1], 6);
  count = 2;
  // A device without a cache answers -ENODEV, unlike a missing entry in an existing cache, which
  // answers -ENOENT.
  EXPECT_EQ(cache.getParam(kHeadphone, paramCode("geon"), values, &count), -ENODEV);
  // These two ids are answered by the chain, so they can be read even for the headphones, which
  // have no cache.
  for (const int32_t id : {paramCode("vnbs"), paramCode("ver")}) {
    log.clear();
    count = 1;
    EXPECT_EQ(cache.getParam(kHeadphone, id, values, &count), 0);
    EXPECT_EQ(log, (std::vector<ChainCall>{{"getParam", id}}));
    EXPECT_EQ(values[0], chain.getAnswerValue);
  }
}

TEST(EndpointParamCache, SetParamLogsEveryValueAndRefusesNoValues) {
  // The setParam lines are verbose and need level 3; the default level, 2, would drop them.
  ASSERT_EQ(property_set(movra::kLogLevelProperty, "3"), 0);
  std::vector<ChainCall> log;
  RecordingChain chain(&log);
  EndpointParamCache cache(&chain);
  android::LogCapture capture;
  EXPECT_EQ(set(cache, kSpeaker, "geon", {1, -2, 3}), 0);
  // The number after # is the count of values, here 3, followed by the values themselves.
  EXPECT_TRUE(capture.contains(ANDROID_LOG_VERBOSE, kTag, "setParam(device = 0x00000002, geon = #3[1, -2, 3])"));
  EXPECT_TRUE(capture.contains(ANDROID_LOG_DEBUG, kTag, "setParam() Creating parameter cache for device 0x00000002"));
  // A null pointer with a count of 1 and a valid pointer with a count of 0 are both refused, and
  // the first is still logged.
  EXPECT_EQ(cache.setParam(kSpeaker, paramCode("dea"), nullptr, 1), -EINVAL);
  EXPECT_TRUE(capture.contains(ANDROID_LOG_VERBOSE, kTag, "setParam(device = 0x00000002, dea = {no values})"));
  const int32_t value = 4;
  EXPECT_EQ(cache.setParam(kSpeaker, paramCode("dea"), &value, 0), -EINVAL);
  int32_t read = 0;
  int32_t count = 1;
  // The speaker's cache exists because of geon, so -ENOENT shows that the refused calls left no
  // dea entry behind.
  EXPECT_EQ(cache.getParam(kSpeaker, paramCode("dea"), &read, &count), -ENOENT);
  // No fixture restores the property here, so the test unsets it for those that follow.
  property_set(movra::kLogLevelProperty, "");
}

}  // namespace
