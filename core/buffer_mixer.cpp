// The band-buffer mixer: a dense matrix becomes sparse rows once, and every
// block is then mixed slot by slot in place. Outputs that are no inputs are
// written straight into their channels; the others go through scratch, so that
// every output reads the inputs as they were.
#include <algorithm>
#include <cmath>

#include "band_vectors.h"
#include "carve.h"
#include "layout_converters.h"
#include "vek/simd.h"
#include "vek/vek_cpdp_band.h"

namespace {

namespace simd = vek::simd;
using vek::core::align_up;
using vek::core::silent_bit;

// The layout reserves 24 bytes per row record.
constexpr uint64_t kRowBytes = 24;
static_assert(sizeof(clvec_buffer_mixer_row) <= kRowBytes);
// The handle sits at the first 32-byte boundary and the rows at (m + 78) & ~31,
// at least 47 bytes on: 16 bytes of room for the handle.
static_assert(sizeof(clvec_buffer_mixer_coefs) <= 16);

// Complex values between the scratch vectors: the band count rounded up to a
// multiple of 4, so that every vector starts 32-byte aligned.
uint32_t scratch_stride(uint32_t bands) { return ((2 * bands + 6) & ~7u) / 2; }

const float* floats(const zyl_cplx* v) { return reinterpret_cast<const float*>(v); }

// The row's weighted sum over n floats: x1 g1 rounded, x0 g0 fused onto it,
// then every further term fused into the running sum in stored order; four
// floats (two complex values) per step. The rounding is the same on every
// target.
void weighted_sum(float* out, zyl_cplx** const* channels, const clvec_buffer_mixer_row& row, uint32_t slot,
                  uint32_t n) {
  const uint32_t k = row.count;
  const float* in[2] = {floats(channels[row.indices[0]][slot]), floats(channels[row.indices[1]][slot])};
  uint32_t j = 0;
  for (; j + 4 <= n; j += 4) {
    simd::f32x4 acc = simd::mul(simd::load(in[1] + j), simd::splat(row.gains[1]));
    acc = simd::fmadd(simd::load(in[0] + j), simd::splat(row.gains[0]), acc);
    for (uint32_t t = 2; t < k; ++t)
      acc = simd::fmadd(simd::load(floats(channels[row.indices[t]][slot]) + j), simd::splat(row.gains[t]), acc);
    simd::store(out + j, acc);
  }
  for (; j < n; ++j) {
    float acc = std::fma(in[0][j], row.gains[0], in[1][j] * row.gains[1]);
    for (uint32_t t = 2; t < k; ++t) acc = std::fma(floats(channels[row.indices[t]][slot])[j], row.gains[t], acc);
    out[j] = acc;
  }
}

void scaled(float* out, const float* in, float g, uint32_t n) {
  uint32_t j = 0;
  const simd::f32x4 gain = simd::splat(g);
  for (; j + 4 <= n; j += 4) simd::store(out + j, simd::mul(simd::load(in + j), gain));
  for (; j < n; ++j) out[j] = in[j] * g;
}

}  // namespace

extern "C" {

uint64_t VEK_CPDP_PVT_clvec_buffer_mixer_coefs_query_memory(uint32_t n_in, uint32_t n_out) {
  return (8ull * n_in + 86) * n_out + 78;
}

clvec_buffer_mixer_coefs* VEK_CPDP_PVT_clvec_buffer_mixer_coefs_gen_init(uint32_t n_in, uint32_t n_out,
                                                                         const float* gains, void* memory) {
  const uintptr_t m = reinterpret_cast<uintptr_t>(memory);
  auto* handle = reinterpret_cast<clvec_buffer_mixer_coefs*>(align_up(m, 32));
  auto* rows = reinterpret_cast<clvec_buffer_mixer_row*>((m + 78) & ~uintptr_t{31});
  // Each row's index and gain arrays reserve 4 k + 31 bytes apiece, so the
  // block holds full rows whatever its alignment.
  uintptr_t p = m + kRowBytes * n_out + 78;
  for (uint32_t o = 0; o < n_out; ++o) {
    const float* dense = gains + static_cast<uint64_t>(o) * n_in;
    uint32_t k = 0;
    for (uint32_t i = 0; i < n_in; ++i) k += dense[i] != 0.0f ? 1u : 0u;
    auto* indices = reinterpret_cast<uint32_t*>(align_up(p, 32));
    const uintptr_t q = p + 4ull * k + 31;
    auto* values = reinterpret_cast<float*>(align_up(q, 32));
    p = q + 4ull * k + 31;
    uint32_t t = 0;
    for (uint32_t i = 0; i < n_in; ++i) {
      if (dense[i] == 0.0f) continue;
      indices[t] = i;
      values[t] = dense[i];
      ++t;
    }
    rows[o] = clvec_buffer_mixer_row{indices, values, k};
  }
  *handle = clvec_buffer_mixer_coefs{rows, n_in, n_out};
  return handle;
}

uint64_t VEK_CPDP_PVT_clvec_buffer_mixer_coefs_query_scratch(uint32_t n_in, uint32_t n_out, uint32_t bands) {
  return (static_cast<uint64_t>(std::min(n_in, n_out)) * ((2ull * bands + 6) & ~uint64_t{7}) * 4) | 31u;
}

uint32_t mix_clvecs(zyl_cplx* destination, zyl_cplx** const* channels, const clvec_buffer_mixer_row* row,
                    uint32_t slot, uint32_t bands) {
  if (row->count == 0) {
    vek::core::zero_bands(destination, bands);
    return 1;
  }
  float* out = reinterpret_cast<float*>(destination);
  if (row->count == 1)
    scaled(out, floats(channels[row->indices[0]][slot]), row->gains[0], 2 * bands);
  else
    weighted_sum(out, channels, *row, slot, 2 * bands);
  return 0;
}

uint32_t VEK_CPDP_PVT_clvec_buffer_mixer_process(clvec_buffer* buffer, const clvec_buffer_mixer_coefs* mixer,
                                                 void* scratch) {
  const uint32_t n_in = mixer->n_in, n_out = mixer->n_out;
  const uint32_t direct = std::min(n_in, n_out);
  const uint32_t bands = buffer->bands;
  zyl_cplx** const* channels = buffer->channel_table;
  uint32_t mask = 0;
  // Outputs beyond the inputs: no output reads them, so they are written in
  // place, before any input channel changes.
  for (uint32_t o = n_in; o < n_out; ++o)
    for (uint32_t s = 0; s < buffer->slots; ++s)
      if (mix_clvecs(channels[o][s], channels, &mixer->rows[o], s, bands) != 0) mask |= silent_bit(o);
  if (direct > 0 && buffer->slots > 0) {
    zyl_cplx* staged = vek::core::align_ptr<zyl_cplx>(scratch, 32);
    const uint32_t stride = scratch_stride(bands);
    for (uint32_t s = 0; s < buffer->slots; ++s) {
      for (uint32_t o = 0; o < direct; ++o)
        if (mix_clvecs(staged + o * stride, channels, &mixer->rows[o], s, bands) != 0) mask |= silent_bit(o);
      for (uint32_t o = 0; o < direct; ++o) vek::core::copy_bands(channels[o][s], staged + o * stride, bands);
    }
  }
  buffer->channels = n_out;
  return mask;
}

// Fixed upper-band upmix matrices, one output row per line, [output][input].
const float VEK_CPDP_PVT_A_VEK_CPDP_HF_UPMIX_STEREO_TO_5D1DX[8 * 2] = {
    0.6035f, 0.3389f,
    0.3389f, 0.6035f,
    0.25f, 0.25f,
    0.0f, 0.0f,
    0.6343f, -0.3409f,
    -0.3409f, 0.6343f,
    0.75f, 0.25f,
    0.25f, 0.75f,
};

const float VEK_CPDP_PVT_A_VEK_CPDP_HF_UPMIX_STEREO_TO_7D1DX[10 * 2] = {
    0.5303f, 0.3391f,
    0.3391f, 0.5303f,
    0.25f, 0.25f,
    0.0f, 0.0f,
    0.5608f, -0.0445f,
    -0.0445f, 0.5608f,
    0.4877f, -0.217f,
    -0.217f, 0.4877f,
    0.75f, 0.25f,
    0.25f, 0.75f,
};

const float VEK_CPDP_PVT_A_VEK_CPDP_HF_UPMIX_5D1_TO_5D1D2[8 * 6] = {
    1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
    0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
    0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f,
    0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f,
    0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f,
    0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f,
    0.375f, 0.125f, 0.0f, 0.0f, 0.375f, 0.125f,
    0.125f, 0.375f, 0.0f, 0.0f, 0.125f, 0.375f,
};

const float VEK_CPDP_PVT_A_VEK_CPDP_HF_UPMIX_5D1_TO_7D1DX[10 * 6] = {
    1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
    0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
    0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f,
    0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f,
    0.0f, 0.0f, 0.0f, 0.0f, 0.7539f, 0.3156f,
    0.0f, 0.0f, 0.0f, 0.0f, 0.3156f, 0.7539f,
    0.0f, 0.0f, 0.0f, 0.0f, 0.8054f, 0.0953f,
    0.0f, 0.0f, 0.0f, 0.0f, 0.0953f, 0.8054f,
    0.375f, 0.125f, 0.0f, 0.0f, 0.375f, 0.125f,
    0.125f, 0.375f, 0.0f, 0.0f, 0.125f, 0.375f,
};

const float VEK_CPDP_PVT_A_VEK_CPDP_HF_UPMIX_7D1_TO_5D1D2[8 * 8] = {
    1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
    0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
    0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
    0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
    0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f,
    0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f,
    0.375f, 0.125f, 0.0f, 0.0f, 0.375f, 0.125f, 0.375f, 0.125f,
    0.125f, 0.375f, 0.0f, 0.0f, 0.125f, 0.375f, 0.125f, 0.375f,
};

const float VEK_CPDP_PVT_A_VEK_CPDP_HF_UPMIX_7D1_TO_7D1D2[10 * 8] = {
    1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
    0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
    0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
    0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
    0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f,
    0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f,
    0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f,
    0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f,
    0.375f, 0.125f, 0.0f, 0.0f, 0.375f, 0.125f, 0.375f, 0.125f,
    0.125f, 0.375f, 0.0f, 0.0f, 0.125f, 0.375f, 0.125f, 0.375f,
};

}  // extern "C"
