// Memory and value helpers of the content modules.
#pragma once

#include <cstdint>

#include "vek/zyl_dsp.h"

namespace vek::content {

template <class T>
inline T* align_up(void* p, uintptr_t a) {
  return reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(p) + (a - 1)) & ~(a - 1));
}

// n values set to value, by the strict vector primitive where it applies.
inline void fill(float* v, float value, uint32_t n) {
  if ((n & 3u) == 0 && (reinterpret_cast<uintptr_t>(v) & 31u) == 0) {
    ZYL_vec_LsetLU_strict(v, value, n);
  } else {
    zyl_vec_LsetLU_flex(v, value, n);
  }
}

// x limited to [lo, hi]; NaN becomes lo, so that a NaN input cannot stay in
// a state.
inline float clamp_low_nan(float x, float lo, float hi) { return !(x > lo) ? lo : (x > hi ? hi : x); }

}  // namespace vek::content
