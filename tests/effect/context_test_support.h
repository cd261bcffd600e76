// Helpers of the context tests: configurations, a discoverable scriptable
// parameter service per test, and the calls the service saw.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "fydservice/ScriptableFyd.h"
#include "hardware/audio_effect.h"

namespace fydservice {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FydCall. Of the bytes just the count is printed, as in "name(1, 2; 8 bytes)".
inline void PrintTo(const FydCall& call, std::ostream* out) {
  *out << fydOpName(call.op) << "(";
  for (size_t i = 0; i < call.args.size(); ++i) *out << (i > 0 ? ", " : "") << call.args[i];
  *out << "; " << call.bytes.size() << " bytes)";
}

}  // namespace fydservice

namespace vek::test {

using ::fydservice::FydCall;
using ::fydservice::FydOp;
using ::fydservice::ScriptableFyd;

inline buffer_config_s bufferConfig(uint32_t rate, audio_format_t format, audio_channel_mask_t mask,
                                    size_t frames = 480, uint8_t accessMode = EFFECT_BUFFER_ACCESS_WRITE) {
  buffer_config_s c{};
  c.buffer.frameCount = frames;
  c.samplingRate = rate;
  c.channels = mask;
  // The cast keeps the low 8 bits, so a format value above 255 would change here.
  c.format = static_cast<uint8_t>(format);
  c.accessMode = accessMode;
  c.mask = EFFECT_CONFIG_ALL;
  return c;
}

// Rate and frame count are the same for both sides; the input is set to read access whatever
// outAccess says.
inline effect_config_s effectConfig(audio_channel_mask_t in, audio_channel_mask_t out,
                                    audio_format_t format = AUDIO_FORMAT_PCM_16_BIT, size_t frames = 480,
                                    uint8_t outAccess = EFFECT_BUFFER_ACCESS_WRITE) {
  return {bufferConfig(48000, format, in, frames, EFFECT_BUFFER_ACCESS_READ),
          bufferConfig(48000, format, out, frames, outAccess)};
}

// A scriptable service registered as "default" for the test's lifetime.
class ServiceHolder {
 public:
  ServiceHolder() : fyd(new ScriptableFyd) { fyd->setDiscoverable(true); }
  // Holders share this one name, so a test should keep one alive at a time; a copy would
  // unregister it twice, which the deleted copy operations rule out.
  ~ServiceHolder() { ScriptableFyd::unregisterService("default"); }
  ServiceHolder(const ServiceHolder&) = delete;
  ServiceHolder& operator=(const ServiceHolder&) = delete;

  // The calls of these operations, in order.
  std::vector<FydCall> callsOf(std::initializer_list<FydOp> ops) const {
    // Keeps the order of the calls, not of ops. An operation listed twice in ops yields its calls
    // twice, as the inner loop does not stop at a match.
    std::vector<FydCall> found;
    for (const FydCall& call : fyd->calls())
      for (FydOp op : ops)
        if (call.op == op) found.push_back(call);
    return found;
  }
  size_t countOf(FydOp op) const { return callsOf({op}).size(); }

  ::android::sp<ScriptableFyd> fyd;
};

inline std::vector<FydOp> opsOf(const std::vector<FydCall>& calls) {
  std::vector<FydOp> ops;
  for (const FydCall& call : calls) ops.push_back(call.op);
  return ops;
}

}  // namespace vek::test
