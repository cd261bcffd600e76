// Helpers of the parameter record tests.
#pragma once

#include <pthread.h>

#include <cmath>

#include "core_state.h"
#include "core_test_support.h"
#include "params.h"

namespace vek::test {

// Commits the requested settings as prepare does: under the core mutex.
inline void commit(vek_cpdp_state* s) {
  pthread_mutex_lock(&s->mutex);
  update_control(s);
  pthread_mutex_unlock(&s->mutex);
}

// The amplitude of g/16 dB.
inline double db16_amplitude(double g) { return std::pow(10.0, g / 320.0); }

// Largest error of the core's fast log2 (its quadratic in the mantissa).
constexpr double kLog2FastError = 0.0077;
// Largest relative error of the core's fast power of two (its cubic).
constexpr double kPow2FastError = 0.00069;

}  // namespace vek::test
