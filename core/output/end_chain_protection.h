// The end chain's output protection: the hearing protection and the two peak
// limiters (main channels and woofer) it builds, configures and runs on the
// synthesized PCM of every block, and the limiter readings. Internal to the core.
#pragma once

#include <cstdint>

#include "vek/vek_cpdp_end_chain.h"
#include "vek/vek_cpdp_records.h"

namespace vek::core {

// Limiter settings of every end chain: the threshold on the synthesized signal
// is peak x kLimiterPeakScale and the output is boosted by kLimiterBoost x 256,
// so a sample held at the threshold leaves at about 0.99987 x peak.
constexpr float kLimiterPeakScale = 0.09975314f;
constexpr float kLimiterBoost = 0.039154052734375f;  // x 256 = 10.0234375
// Level scale of the synthesized signal for the hearing protection's measure.
constexpr float kHearingProtectionScale = 0.62648404f;
// Floor of the limiter gain behind the readings (-1.0002279 in norm_log).
constexpr float kLimiterGainFloor = 3.1622776e-7f;

// Lays out the hearing protection (disabled) and both limiters (enabled, one
// window of M samples per call, the rate's coefficients, boost and threshold)
// in memory, which starts right after the chain's synthesis memory and holds
// the three query sizes in this order. Both readings become 0.
void end_chain_protection_init(vek_cpdp_end_chain_state* chain, void* memory, uint32_t channels,
                               const vek_cpdp_rate_config* rate);

// Whether the woofer channel gets its own limiter: only when the woofer is on
// and its channel is one of the block's channels. Otherwise all channels stay
// with the main limiter.
inline uint32_t end_chain_woofer_routed(uint32_t woofer_on, uint32_t woofer_channel, uint32_t channels) {
  return woofer_on != 0 && woofer_channel < channels ? 1u : 0u;
}

// Hearing protection of one synthesized block in place: brings the enable over
// for every channel count; on stereo output while enabled, brings the changed
// tuning values over (resetting the history when any changed) and processes
// each block of samples_per_block samples. Uses the chain's current channel
// count.
void end_chain_hearing_protection(vek_cpdp_end_chain_state* chain,
                                  const vek_cpdp_hearing_protection_settings* hearing,
                                  const vek_cpdp_planar_buffer* out);

// Peak limiting of one synthesized block in place, one limiter call per slot of
// M samples, and the two readings. Reconfigures and resets both limiters when
// the main channel count or the woofer channel changes. peak is the linear
// limiter peak, 1/256 .. 1.0. Uses the chain's current channel count.
void end_chain_limit(vek_cpdp_end_chain_state* chain, const vek_cpdp_planar_buffer* out, uint32_t woofer_on,
                     uint32_t woofer_channel, float peak);

}  // namespace vek::core
