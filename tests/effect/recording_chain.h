// A chain head that records every call the effect object and the caches
// make, in order, with the values of each setParam; its answers follow a
// script.
#pragma once

#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "chain/param_names.h"
#include "chain/process_node.h"

namespace vek::test {

struct ChainCall {
  ChainCall(std::string callName, int32_t callId = 0, std::vector<int32_t> callValues = {})
      : name(std::move(callName)), id(callId), values(std::move(callValues)) {}
  std::string name;            // "setParam", "dumpParams", "setEnabled", ...
  int32_t id = 0;              // setParam, getParam: the code; setEnabled, reset: the value
  std::vector<int32_t> values;  // setParam: the values sent
  bool operator==(const ChainCall&) const = default;
};

class RecordingChain : public movra::IZylProcess {
 public:
  // Every call of the chain is appended to `log`, which outlives the chain.
  explicit RecordingChain(std::vector<ChainCall>* log) : mLog(log) {}
  ~RecordingChain() override { mLog->push_back({"destroyed"}); }

  int init() override {
    mLog->push_back({"init"});
    return initAnswer;
  }
  void setEnabled(bool enabled) override { mLog->push_back({"setEnabled", enabled ? 1 : 0}); }
  int configure(int frames, int rate, audio_format_t format, audio_channel_mask_t in, audio_channel_mask_t out) override {
    mLog->push_back({"configure", 0,
                     {frames, rate, static_cast<int32_t>(format), static_cast<int32_t>(in), static_cast<int32_t>(out)}});
    return configureAnswer;
  }
  int getParam(int id, int* values, int* count) override {
    mLog->push_back({"getParam", id});
    if (values != nullptr && count != nullptr && *count > 0) {
      values[0] = getAnswerValue;
      *count = 1;
    }
    return 0;
  }
  int setParam(int id, const int* values, int count) override {
    mLog->push_back({"setParam", id, std::vector<int32_t>(values, values + (values != nullptr && count > 0 ? count : 0))});
    const auto answer = setAnswers.find(id);
    return answer == setAnswers.end() ? 0 : answer->second;
  }
  int process(movra::BufferProvider*, movra::BufferProvider* out) override {
    mLog->push_back({"process"});
    if (out->data() != nullptr) out->data()[0] = 0x5A;
    return processAnswer;
  }
  int deviceChanged() override {
    mLog->push_back({"deviceChanged"});
    return 0;
  }
  int reset(int type) override {
    mLog->push_back({"reset", type});
    return resetAnswer;
  }
  int dumpParams(const char*) override {
    mLog->push_back({"dumpParams"});
    return 0;
  }

  int initAnswer = 0;
  int configureAnswer = 0;
  int processAnswer = 0;
  int resetAnswer = 0;
  int getAnswerValue = 7;
  std::map<int32_t, int> setAnswers;  // by code; 0 for the others

 private:
  std::vector<ChainCall>* mLog;
};

// A setParam call as the chain records it.
template <size_t N>
ChainCall setCall(const char (&name)[N], std::vector<int32_t> values) {
  return {"setParam", movra::paramCode(name), std::move(values)};
}

}  // namespace vek::test
