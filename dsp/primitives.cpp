// Shared real-vector and complex-vector primitives.
//
// Strict bodies work four elements per step with no tail and no overlap test;
// flexible bodies accept any count and alignment. Results are bit-identical
// between the variants except where the interface says otherwise (NaN handling
// of the largest magnitude).
#include <cstring>

#include "exp2_field.h"
#include "largest_magnitude.h"
#include "vek/simd.h"
#include "vek/zyl_dsp.h"

namespace {

namespace simd = vek::simd;

// 2^k for k in the normal exponent range.
inline float exp2_exact(int32_t k) { return vek::dsp::exp2_field(static_cast<uint32_t>(k)); }

using vek::dsp::abs_max_flex;
using vek::dsp::abs_max_strict;

inline uint32_t headroom(float m) {
  uint32_t bits;
  std::memcpy(&bits, &m, sizeof bits);
  if ((bits & 0x7FFFFFFFu) == 0) return 60;
  const int32_t r = 126 - static_cast<int32_t>((bits >> 23) & 0xFFu);
  if (r <= 0) return 0;
  return r >= 60 ? 60u : static_cast<uint32_t>(r);
}

inline bool strict_ok(const float* x, uint32_t n) {
  return (n & 3u) == 0 && (reinterpret_cast<uintptr_t>(x) & 31u) == 0;
}

inline void scale_strict(float* out, const float* in, float s, uint32_t n) {
  const simd::f32x4 g = simd::splat(s);
  for (uint32_t i = 0; i < n; i += 4) simd::store(out + i, simd::mul(simd::load(in + i), g));
}

inline void scale_flex(float* out, const float* in, float s, uint32_t n) {
  uint32_t i = 0;
  const simd::f32x4 g = simd::splat(s);
  // Groups are safe when out == in or the ranges do not overlap: eight at a
  // time (both loads before the stores), then one group of four.
  const bool disjoint = out == in || out + n <= in || in + n <= out;
  if (disjoint) {
    for (; i + 8 <= n; i += 8) {
      const simd::f32x4 a = simd::load(in + i), b = simd::load(in + i + 4);
      simd::store(out + i, simd::mul(a, g));
      simd::store(out + i + 4, simd::mul(b, g));
    }
    if (i + 4 <= n) {
      simd::store(out + i, simd::mul(simd::load(in + i), g));
      i += 4;
    }
  }
  for (; i < n; ++i) out[i] = in[i] * s;
}

}  // namespace

extern "C" {

void zyl_vec_LsetLU_flex(float* x, float v, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) x[i] = v;
}
void ZYL_vec_LsetLU_strict(float* x, float v, uint32_t n) {
  const simd::f32x4 s = simd::splat(v);
  for (uint32_t i = 0; i < n; i += 4) simd::store(x + i, s);
}

void zyl_vec_LmpyLSU_flex(float* out, const float* in, float s, uint32_t n) { scale_flex(out, in, s, n); }
void ZYL_vec_LmpyLSU_strict(float* out, const float* in, float s, uint32_t n) { scale_strict(out, in, s, n); }

void zyl_vec_LmpyLSU_inplace_flex(float* x, float s, uint32_t n) { scale_flex(x, x, s, n); }
void ZYL_vec_LmpyLSU_inplace_strict(float* x, float s, uint32_t n) { scale_flex(x, x, s, n); }

void zyl_vec_LshlLIU_inplace_flex(float* x, int32_t k, uint32_t n) {
  if (k == 0) return;
  k = k < -60 ? -60 : (k > 60 ? 60 : k);
  scale_flex(x, x, exp2_exact(k), n);
}
void ZYL_vec_LshlLIU_inplace_strict(float* x, int32_t k, uint32_t n) {
  if (k == 0) return;
  k = k < -60 ? -60 : (k > 60 ? 60 : k);
  scale_strict(x, x, exp2_exact(k), n);
}

float zyl_vec_Labs_maxLU_flex(const float* x, uint32_t n) { return abs_max_flex(x, n); }
float ZYL_vec_Labs_maxLU_strict(const float* x, uint32_t n) { return abs_max_strict(x, n); }

uint32_t zyl_vec_UnormLU_flex(const float* x, uint32_t n) {
  return headroom(strict_ok(x, n) ? abs_max_strict(x, n) : abs_max_flex(x, n));
}
uint32_t ZYL_vec_UnormLU_strict(const float* x, uint32_t n) { return zyl_vec_UnormLU_flex(x, n); }

void zyl_CLcopyCLU_flex(zyl_cplx* dst, const zyl_cplx* src, uint32_t n) {
  if (n != 0) std::memcpy(dst, src, static_cast<size_t>(n) * sizeof(zyl_cplx));
}
void ZYL_CLcopyCLU_strict(zyl_cplx* dst, const zyl_cplx* src, uint32_t n) { zyl_CLcopyCLU_flex(dst, src, n); }

void zyl_CLzeroCLU_flex(zyl_cplx* x, uint32_t n) {
  if (n != 0) std::memset(x, 0, static_cast<size_t>(n) * sizeof(zyl_cplx));
}
void ZYL_CLzeroCLU_strict(zyl_cplx* x, uint32_t n) { zyl_CLzeroCLU_flex(x, n); }

void zyl_CLmpyCLSU_flex(zyl_cplx* out, const zyl_cplx* in, float s, uint32_t n) {
  scale_flex(reinterpret_cast<float*>(out), reinterpret_cast<const float*>(in), s, 2 * n);
}
void ZYL_CLmpyCLSU_strict(zyl_cplx* out, const zyl_cplx* in, float s, uint32_t n) {
  scale_strict(reinterpret_cast<float*>(out), reinterpret_cast<const float*>(in), s, 2 * n);
}

int32_t ZYL_dsplib_init(void) { return 0; }

// Coefficient vectors: both symbols take the flexible largest-magnitude pass, so
// NaN elements are ignored at any alignment.
float zyl_vec_Sabs_maxSU_flex(const float* x, uint32_t n) { return zyl_vec_Labs_maxLU_flex(x, n); }
float ZYL_vec_Sabs_maxSU_strict(const float* x, uint32_t n) { return zyl_vec_Labs_maxLU_flex(x, n); }

uint32_t zyl_vec_UnormSU_flex(const float* x, uint32_t n) { return headroom(zyl_vec_Sabs_maxSU_flex(x, n)); }
uint32_t ZYL_vec_UnormSU_strict(const float* x, uint32_t n) { return headroom(zyl_vec_Sabs_maxSU_flex(x, n)); }

}  // extern "C"
