// Whole-vector operations on band buffers, each choosing the strict primitive
// when the count and the alignment allow it and the flexible one otherwise.
#pragma once

#include <cstdint>

#include "vek/vek_cpdp_types.h"
#include "vek/zyl_dsp.h"

namespace vek::core {

inline bool aligned32(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 31u) == 0; }

// n complex values: strict needs n a multiple of 4 and 32-byte aligned vectors.
inline bool strict_ok(uint32_t n, const void* p) { return (n & 3u) == 0 && aligned32(p); }
inline bool strict_ok(uint32_t n, const void* p, const void* q) { return strict_ok(n, p) && aligned32(q); }

inline void zero_bands(zyl_cplx* v, uint32_t n) {
  if (strict_ok(n, v)) {
    ZYL_CLzeroCLU_strict(v, n);
  } else {
    zyl_CLzeroCLU_flex(v, n);
  }
}

inline void copy_bands(zyl_cplx* dst, const zyl_cplx* src, uint32_t n) {
  if (strict_ok(n, dst, src)) {
    ZYL_CLcopyCLU_strict(dst, src, n);
  } else {
    zyl_CLcopyCLU_flex(dst, src, n);
  }
}

// out = in * g over n complex values; out may equal in.
inline void scale_bands(zyl_cplx* out, const zyl_cplx* in, float g, uint32_t n) {
  if (strict_ok(n, out, in)) {
    ZYL_CLmpyCLSU_strict(out, in, g, n);
  } else {
    zyl_CLmpyCLSU_flex(out, in, g, n);
  }
}

// Every band of every slot of channel c times g.
inline void scale_channel(clvec_buffer* buffer, uint32_t c, float g) {
  for (uint32_t s = 0; s < buffer->slots; ++s) {
    zyl_cplx* v = buffer->channel_table[c][s];
    scale_bands(v, v, g, buffer->bands);
  }
}

}  // namespace vek::core
