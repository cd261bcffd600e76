// A recording stand-in for the processing core's C API (vek/vek_cpdp.h),
// linked in place of the core. Every call is recorded with its scalar
// arguments and the contents behind its pointers, read as far as the core
// reads them; sizes, init, prepare's answer and the output samples follow a
// script; the pure queries answer as the core does.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "vek/vek_cpdp.h"

namespace vek::test {

// The contents behind one pointer argument; null is an absent array.
struct CoreArray {
  bool null = true;
  std::vector<int64_t> values;
  bool operator==(const CoreArray&) const = default;
};

// For test failure messages: "null" or "[v0, v1, ...]".
inline void PrintTo(const CoreArray& array, std::ostream* out) {
  if (array.null) {
    *out << "null";
    return;
  }
  *out << "[";
  for (size_t i = 0; i < array.values.size(); ++i) *out << (i != 0 ? ", " : "") << array.values[i];
  *out << "]";
}

struct CoreCall {
  std::string name;
  const void* state = nullptr;     // the handle the call was given (init: the one it answered)
  std::vector<int64_t> scalars;    // integer arguments in order; a PCM description as channels, stride, type
  std::vector<CoreArray> arrays;   // one per pointer argument, one per inner pointer of a pointer array
  std::vector<const void*> addresses;  // init's memory; a PCM description's channel pointers
};

struct CoreScript {
  enum class Output {
    kNothing,  // process writes no sample
    kPattern,  // sample (c, f) of the call is patternSample(c, f) in the output's type
    kEcho,     // the input samples of the same channel and type
  };
  uint64_t persistentBytes = 256;
  uint64_t scratchBytes = 256;
  bool initAnswersNull = false;
  std::optional<uint32_t> prepareChannels;  // else as the core: the requested mode's channels or custom count
  Output output = Output::kNothing;
};

// The pattern of CoreScript::Output::kPattern, in 16-bit steps (float: /32768).
inline int32_t patternSample(uint32_t channel, uint32_t frame) {
  return static_cast<int32_t>((channel + 1) * 1000 + frame % 1000);
}

class CoreDouble {
 public:
  // Forgets every call and restores the default script.
  void reset();
  CoreScript& script() { return mScript; }
  std::vector<CoreCall> calls() const;
  std::vector<CoreCall> callsNamed(const std::string& name) const;
  std::vector<std::string> names() const;
  void clearCalls();

  // Used by the stand-in functions.
  void record(CoreCall call);

 private:
  CoreScript mScript;
  std::vector<CoreCall> mCalls;
};

// The one instance the stand-in functions record into.
CoreDouble& coreDouble();

}  // namespace vek::test
