// The protocol every public setter follows once it has clamped and converted
// its argument: under the core mutex, store the value only when it differs from
// the stored requested value, then mark the record dirty (where the setting
// lives in a record with a dirty word) and raise params_changed. The settings
// take effect at the next commit (update_control).
#pragma once

#include <pthread.h>

#include <cstdint>

#include "core_state.h"

namespace vek::core {

// Returns the result of unlocking the mutex (0), the setters' result.
template <class T>
int32_t store_requested(vek_cpdp_state* s, T& requested, T value, uint32_t* dirty = nullptr) {
  pthread_mutex_lock(&s->mutex);
  if (!(requested == value)) {
    requested = value;
    if (dirty != nullptr) *dirty = 1;
    s->params_changed = 1;
  }
  return pthread_mutex_unlock(&s->mutex);
}

}  // namespace vek::core
