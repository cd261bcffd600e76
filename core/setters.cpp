// Public setters of the peak limiter and the hearing protection.
#include <algorithm>

#include "fast_math.h"
#include "setter.h"

using vek::core::set_requested;

extern "C" {

int32_t vek_cpdp_peak_limiter_peak_set(vek_cpdp_state* s, int32_t peak) {
  const float linear = static_cast<float>(std::clamp(peak, 1, 256)) * (1.0f / 256.0f);
  return set_requested(s, s->peak_req, linear);
}

int32_t vek_cpdp_hearing_protection_enable_set(vek_cpdp_state* s, int32_t enable) {
  return set_requested(s, s->hearing.requested.enable, enable != 0 ? 1u : 0u, &s->hearing.dirty);
}

int32_t vek_cpdp_hearing_protection_rms_averaging_time_win_len_set(vek_cpdp_state* s, int32_t seconds) {
  return set_requested(s, s->hearing.requested.window, static_cast<uint32_t>(std::clamp(seconds, 1, 30)),
                         &s->hearing.dirty);
}

int32_t vek_cpdp_hearing_protection_rms_attenuation_target_set(vek_cpdp_state* s, int32_t target) {
  const float norm_log = static_cast<float>(std::clamp(target, -1280, 0)) * vek::core::kNormLogPerStep;
  return set_requested(s, s->hearing.requested.target, norm_log, &s->hearing.dirty);
}

int32_t vek_cpdp_hearing_protection_attenuation_attack_time_set(vek_cpdp_state* s, int32_t ms) {
  return set_requested(s, s->hearing.requested.attack, static_cast<uint32_t>(std::clamp(ms, 200, 6000)),
                         &s->hearing.dirty);
}

int32_t vek_cpdp_hearing_protection_attenuation_release_time_set(vek_cpdp_state* s, int32_t ms) {
  return set_requested(s, s->hearing.requested.release, static_cast<uint32_t>(std::clamp(ms, 200, 6000)),
                         &s->hearing.dirty);
}

}  // extern "C"
