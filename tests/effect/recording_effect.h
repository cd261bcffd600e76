// An effect object that records every call a context makes, in order, with
// the values of each setParam; its answers and what its process writes follow
// the test's settings. Calls may come from several threads.
#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "chain/param_names.h"
#include "object/effect_vek.h"

namespace vek::test {

// Equality covers all four fields, so those a call doesn't use must keep their defaults on both
// sides. The constructor is not explicit, which lets a braced list such as {"init"} stand for a
// call.
struct EffectCall {
  EffectCall(std::string callName, uint32_t callDevice = 0, int32_t callValue = 0, std::vector<int32_t> callValues = {})
      : name(std::move(callName)), device(callDevice), value(callValue), values(std::move(callValues)) {}
  std::string name;             // "setParam", "setBypass", "commitChangedParams", ...
  uint32_t device = 0;          // setDevice, setParam, getParam, the commits
  int32_t value = 0;            // setParam, getParam: the code; setBypass, setEnabled, setMonoSpeaker: 0 or 1;
                                // setIoHandle: the handle
  std::vector<int32_t> values;  // setParam: the values passed
  bool operator==(const EffectCall&) const = default;
};

// GoogleTest prints mismatched calls through this operator. It finds it by argument-dependent
// lookup, so it must stay in the namespace of EffectCall.
inline std::ostream& operator<<(std::ostream& out, const EffectCall& call) {
  out << call.name << "(device=" << call.device << ", value=" << call.value << ", {";
  for (size_t i = 0; i < call.values.size(); ++i) out << (i > 0 ? ", " : "") << call.values[i];
  return out << "})";
}

// A setParam call as the effect object records it.
template <size_t N>
EffectCall setParamCall(uint32_t device, const char (&name)[N], std::vector<int32_t> values) {
  return {"setParam", device, movra::paramCode(name), std::move(values)};
}
inline EffectCall commitCall(uint32_t device) { return {"commitChangedParams", device}; }

// A mutex guards the list, and readers get copies, so a test can walk the calls while other
// threads go on adding.
class EffectLog {
 public:
  void add(EffectCall call) {
    std::lock_guard<std::mutex> hold(mLock);
    mCalls.push_back(std::move(call));
  }
  std::vector<EffectCall> calls() const {
    std::lock_guard<std::mutex> hold(mLock);
    return mCalls;
  }
  std::vector<EffectCall> named(const std::string& name) const {
    std::vector<EffectCall> found;
    // The lock is taken inside calls() and released before the loop. Holding it here as well would
    // deadlock, since std::mutex is not recursive.
    for (const EffectCall& call : calls())
      if (call.name == name) found.push_back(call);
    return found;
  }
  void clear() {
    std::lock_guard<std::mutex> hold(mLock);
    mCalls.clear();
  }

 private:
  mutable std::mutex mLock;
  std::vector<EffectCall> mCalls;
};

// The answers and hooks are plain fields outside the log's lock, so set them before other threads
// start calling.
class RecordingEffect : public movra::IEffectZyl {
 public:
  // `log` outlives the effect object (the context deletes it).
  explicit RecordingEffect(EffectLog* log) : mLog(log) {}
  // Leaves a trace in the log, by which a test can tell that the owner has deleted the object.
  ~RecordingEffect() override { mLog->add({"destroyed"}); }

  int init() override {
    mLog->add({"init"});
    return initAnswer;
  }
  bool isOffload() const override { return false; }
  int process(audio_buffer_s* in, audio_buffer_s* out) override {
    mLog->add({"process"});
    // A hook, when set, replaces processAnswer entirely. The call is already logged by then,
    // whatever the hook returns.
    return onProcess ? onProcess(in, out) : processAnswer;
  }
  int setBypass(bool bypass) override {
    mLog->add({"setBypass", 0, bypass ? 1 : 0});
    return 0;
  }
  int setEnabled(bool enabled) override {
    mLog->add({"setEnabled", 0, enabled ? 1 : 0});
    return 0;
  }
  int setAudioMode(audio_mode_t mode) override {
    mLog->add({"setAudioMode", 0, static_cast<int32_t>(mode)});
    return 0;
  }
  int setDevice(audio_devices_t device) override {
    mLog->add({"setDevice", device});
    return 0;
  }
  int setConfig(const buffer_config_s& in, const buffer_config_s& out) override {
    // Frame count, rate and format come from the input side and the access mode from the output
    // side; both channel masks are recorded, input first.
    mLog->add({"setConfig", 0, 0,
               {static_cast<int32_t>(in.buffer.frameCount), static_cast<int32_t>(in.samplingRate),
                static_cast<int32_t>(in.channels), static_cast<int32_t>(out.channels), in.format, out.accessMode}});
    return setConfigAnswer;
  }
  int setParam(audio_devices_t device, int32_t id, const int32_t* values, int32_t count) override {
    // With null values or a count of zero or less the range is empty, so the call is logged with
    // no values and nothing is read.
    mLog->add({"setParam", device, id, std::vector<int32_t>(values, values + (values != nullptr && count > 0 ? count : 0))});
    return 0;
  }
  int getParam(audio_devices_t device, int32_t id, int32_t* values, int32_t* count) override {
    // The count is logged as asked, before it is overwritten below.
    mLog->add({"getParam", device, id, {*count}});
    // A scripted failure leaves the caller's values and count untouched.
    if (getParamAnswer != 0) return getParamAnswer;
    // Copies no more than either side holds: asked for 3 with 2 words scripted, it copies 2 and
    // sets the count to 2.
    const int32_t copied = std::min(*count, static_cast<int32_t>(getParamWords.size()));
    for (int32_t i = 0; i < copied; ++i) values[i] = getParamWords[static_cast<size_t>(i)];
    *count = copied;
    return 0;
  }
  int commitChangedParams(audio_devices_t device) override {
    // The hook runs before the commit is logged and without the log's lock, so it may block or add
    // entries itself, and those come ahead of the commit. commitAllParams does not run it.
    if (onCommit) onCommit();
    mLog->add(commitCall(device));
    return commitAnswer;
  }
  int commitAllParams(audio_devices_t device) override {
    mLog->add({"commitAllParams", device});
    return commitAnswer;
  }
  bool isSharedParamSetter() override { return true; }
  int setIoHandle(int32_t ioHandle) override {
    mLog->add({"setIoHandle", 0, ioHandle});
    return 0;
  }
  void setMonoSpeaker(bool mono) override { mLog->add({"setMonoSpeaker", 0, mono ? 1 : 0}); }

  int initAnswer = 0;
  int processAnswer = 0;
  int setConfigAnswer = 0;
  int commitAnswer = 0;
  int getParamAnswer = 0;
  std::vector<int32_t> getParamWords;  // what getParam copies, up to the count asked
  std::function<int(audio_buffer_s*, audio_buffer_s*)> onProcess;
  std::function<void()> onCommit;  // runs at the start of commitChangedParams

 private:
  // Not owned; it must outlive this object, whose destructor still writes to it.
  EffectLog* mLog;
};

}  // namespace vek::test
