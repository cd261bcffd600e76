// The common protocol of the public setters: the caller converts its argument
// before it locks; under the core mutex a store compares the converted value
// with the requested one and, only when it differs, stores it, marks the
// record's dirty word where there is one and raises params_changed. The
// setter returns the unlock's result (0).
#pragma once

#include <pthread.h>

#include <cstdint>

#include "core_state.h"

namespace vek::core {

// Stores value as the requested setting when it differs (integers by value,
// floats by floating-point equality); true when it stored. The caller holds
// the core mutex.
template <class T>
bool store_requested(vek_cpdp_state* state, T& requested, T value, uint32_t* dirty = nullptr) {
  if (requested == value) return false;
  requested = value;
  if (dirty != nullptr) *dirty = 1;
  state->params_changed = 1;
  return true;
}

// Runs body with the core mutex held and returns the unlock's result.
template <class Body>
int32_t under_core_mutex(vek_cpdp_state* state, Body&& body) {
  pthread_mutex_lock(&state->mutex);
  body();
  return pthread_mutex_unlock(&state->mutex);
}

// A whole single-value setter: value (already clamped and converted) stored
// by store_requested under the core mutex; returns the unlock's result.
template <class T>
int32_t set_requested(vek_cpdp_state* state, T& requested, T value, uint32_t* dirty = nullptr) {
  return under_core_mutex(state, [&] { store_requested(state, requested, value, dirty); });
}

}  // namespace vek::core
