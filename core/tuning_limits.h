// Limits of a serialized headphone-renderer tuning that the core accepts.
#pragma once

#include <cstdint>

namespace vek::core {

// Memory the core reserves for a decoded tuning.
constexpr uint64_t kTuningMemoryBytes = 70823;
// Largest late-reverberation network of an accepted headphone tuning: the
// loader rejects tunings whose network needs 87857 bytes or more.
constexpr uint64_t kRendererNetworkMaxBytes = 87856;

// Whether a decoded tuning of this size and network shape fits the memory the
// core reserved. In 64 bits, so that counts read from a blob cannot wrap below
// the limits.
inline bool tuning_fits(uint64_t bytes, uint32_t allpass_total, uint32_t input_slots, uint32_t delay_slots) {
  const uint64_t network = 2696ull * allpass_total + 2560ull * (uint64_t{input_slots} + delay_slots);
  return bytes <= kTuningMemoryBytes && network <= kRendererNetworkMaxBytes;
}

}  // namespace vek::core
