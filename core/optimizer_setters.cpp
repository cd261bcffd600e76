// Public setters of the audio optimizer (processing variant 0 only) and the
// process optimizer.
#include "params.h"
#include "setter.h"

using vek::core::set_requested;
using vek::core::under_core_mutex;

extern "C" {

int32_t vek_cpdp_audio_optimizer_enable_set(vek_cpdp_state* s, int32_t enable) {
  vek_cpdp_audio_optimizer_params* a = s->audio_optimizer;
  if (a == nullptr) return 0;  // no audio optimizer in this processing variant: nothing to lock for
  return set_requested(s, a->requested_enable, enable != 0 ? 1u : 0u, &a->dirty);
}

int32_t vek_cpdp_audio_optimizer_bands_set(vek_cpdp_state* s, uint32_t count, const uint32_t* frequencies,
                                           const int32_t* const* gains) {
  vek_cpdp_audio_optimizer_params* a = s->audio_optimizer;
  return under_core_mutex(s, [&] {
    if (a == nullptr) return;
    VEK_CPDP_PVT_vek_pvt_optimizer_configure(a, count, frequencies, gains);
    if (a->dirty != 0) s->params_changed = 1;
  });
}

// The enable is copied by every commit; the band gains wait for the dirty word.
int32_t vek_cpdp_process_optimizer_enable_set(vek_cpdp_state* s, int32_t enable) {
  return set_requested(s, s->process_optimizer.requested_enable, enable != 0 ? 1u : 0u);
}

int32_t vek_cpdp_process_optimizer_bands_set(vek_cpdp_state* s, uint32_t count, const uint32_t* frequencies,
                                             const int32_t* gains) {
  vek_cpdp_process_optimizer_params& p = s->process_optimizer;
  return under_core_mutex(s, [&] {
    vek::core::process_optimizer_configure(&p, s->rate, count, frequencies, gains);
    if (p.dirty != 0) s->params_changed = 1;
  });
}

}  // extern "C"
