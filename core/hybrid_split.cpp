// The core's hybrid split of filter-bank bands 0, 1 and 2 into 8 + 4 + 4
// hybrid values per slot.
//
// Tap k meets the slot that is T - 1 - k slots old and adds its product into
// the accumulator of phase (k - c0) mod 8 (band 0) or mod 4 (bands 1, 2),
// c0 = T - 1 - D being the centre tap. An unscaled forward FFT of each band's
// accumulators gives its sub-bands. Only the centre tap has phase 0, with the
// coefficient 1/8 or 1/4, so the sub-bands of a band sum to its value D slots
// earlier.
#include <cstring>

#include "carve.h"
#include "vek/simd.h"
#include "vek/vek_cpdp_hybrid.h"

namespace {

using vek::core::Carver;
namespace simd = vek::simd;

constexpr uint32_t kBands = 3;

// Handle, pointer table and the channel histories, each 32-byte aligned.
nyquist_filters_844_state* carve(Carver& carver, uint32_t channels, uint32_t taps, zyl_cplx*** table) {
  auto* state = carver.take<nyquist_filters_844_state>(1, 32);
  *table = carver.take<zyl_cplx*>(channels, 32);
  for (uint32_t c = 0; c < channels; ++c) {
    zyl_cplx* history = carver.take<zyl_cplx>(static_cast<uint64_t>(taps - 1) * kBands, 32);
    if (!carver.counting()) (*table)[c] = history;
  }
  return state;
}

const zyl_fft_pair* forward_pair(int32_t n) {
  const zyl_fft_pair* p = ZYL_r8_cplx_fwd_pair(n);
  return p != nullptr ? p : ZYL_r4_cplx_fwd_pair(n);
}

// Unscaled forward FFT of n points; in is the kernel's work area.
void forward_fft(const zyl_fft_pair* pair, uint32_t n, zyl_cplx* out, zyl_cplx* in) {
  const zyl_fft_kernel kernel = pair != nullptr ? pair->unscaled : ZYL_r4_cplx_fwd_unscaled(static_cast<int32_t>(n));
  if (kernel != nullptr) kernel(reinterpret_cast<float*>(out), reinterpret_cast<float*>(in), n);
}

// Lanes (a, b, b, a): one value for band 0 and one for bands 1 and 2. Built
// from broadcasts, not from a store and a reload, which would stall.
inline simd::f32x4 band_lanes(const float& a, const float& b) {
  return simd::blend<0b0110>(simd::splat(a), simd::splat(b));
}

// Bands 0, 1 and 2 of one slot (three complex values) as split quads in lanes
// 0 to 2. With room the eight floats from x are loaded at once (the two past
// the slot land in lane 3, which is not used); else lane by lane.
inline void load_bands(const zyl_cplx* x, bool room, simd::f32x4& re, simd::f32x4& im) {
  if (room) {
    simd::load_deinterleave(reinterpret_cast<const float*>(x), re, im);
  } else {
    re = simd::blend<0b0100>(band_lanes(x[0].re, x[1].re), simd::splat(x[2].re));
    im = simd::blend<0b0100>(band_lanes(x[0].im, x[1].im), simd::splat(x[2].im));
  }
}

inline zyl_cplx add(zyl_cplx a, zyl_cplx b) { return {a.re + b.re, a.im + b.im}; }
inline zyl_cplx conj(zyl_cplx a) { return {a.re, -a.im}; }

}  // namespace

extern "C" {

uint64_t VEK_CPDP_PVT_nyquist_filters_844_query_memory(uint32_t channels, uint32_t taps) {
  Carver counter(nullptr);
  zyl_cplx** table = nullptr;
  carve(counter, channels, taps, &table);
  return counter.used();
}

nyquist_filters_844_state* VEK_CPDP_PVT_nyquist_filters_844_init(void* memory, uint32_t channels, uint32_t taps) {
  Carver carver(memory);
  zyl_cplx** table = nullptr;
  nyquist_filters_844_state* state = carve(carver, channels, taps, &table);
  state->history = table;
  state->fwd8 = forward_pair(8);
  state->fwd4 = forward_pair(4);
  for (uint32_t c = 0; c < channels; ++c) VEK_CPDP_PVT_nyquist_filters_844_reset_channel(state, taps, c);
  return state;
}

void VEK_CPDP_PVT_nyquist_filters_844_reset_channel(nyquist_filters_844_state* state, uint32_t taps,
                                                    uint32_t channel) {
  std::memset(state->history[channel], 0, static_cast<size_t>(taps - 1) * kBands * sizeof(zyl_cplx));
}

void VEK_CPDP_PVT_nyquist_filters_844_close(nyquist_filters_844_state*) {}

void VEK_CPDP_PVT_nyquist_filters_844_analyse_channel(nyquist_filters_844_state* state,
                                                      const nyquist_filters_844_set* set, uint32_t channel,
                                                      zyl_cplx* out, const zyl_cplx* in) {
  const uint32_t taps = set->taps;
  const uint32_t centre = taps - 1 - set->delay;
  zyl_cplx* history = state->history[channel];
  // The three bands run side by side in the lanes of one product per tap,
  // rounded as the complex multiply-add f x of each band alone would be. Lane 0
  // (band 0) goes to the accumulator of its phase mod 8, lanes 1 and 2 (bands 1
  // and 2) to that of its phase mod 4; the other lanes of each are not used.
  simd::f32x4 re8[8], im8[8], re4[4], im4[4];
  const simd::f32x4 zero = simd::zero();
  // Tap k: fresh says whether it is the first tap of its phase mod 8 and mod 4,
  // whose accumulator then starts as 0 plus its product.
  auto tap = [&](uint32_t k, bool fresh8, bool fresh4) {
    const zyl_cplx* x = k + 1 < taps ? history + kBands * k : in;
    simd::f32x4 xr, xi;
    load_bands(x, k + 2 < taps, xr, xi);  // every history entry but the last has one behind it
    const simd::f32x4 cr = band_lanes(set->filt8[k].re, set->filt4[k].re);
    const simd::f32x4 ci = band_lanes(set->filt8[k].im, set->filt4[k].im);
    const simd::f32x4 pr = simd::sub(simd::mul(cr, xr), simd::mul(ci, xi));
    const simd::f32x4 pi = simd::add(simd::mul(cr, xi), simd::mul(ci, xr));
    const uint32_t r = (k + 8 - centre) & 7u;  // centre <= 7
    const uint32_t q = r & 3u;
    re8[r] = simd::add(fresh8 ? zero : re8[r], pr);
    im8[r] = simd::add(fresh8 ? zero : im8[r], pi);
    re4[q] = simd::add(fresh4 ? zero : re4[q], pr);
    im4[q] = simd::add(fresh4 ? zero : im4[q], pi);
  };
  if (taps >= 8) {
    for (uint32_t k = 0; k < 4; ++k) tap(k, true, true);
    for (uint32_t k = 4; k < 8; ++k) tap(k, true, false);
    for (uint32_t k = 8; k < taps; ++k) tap(k, false, false);
  } else {
    for (uint32_t r = 0; r < 8; ++r) re8[r] = im8[r] = zero;
    for (uint32_t q = 0; q < 4; ++q) re4[q] = im4[q] = zero;
    for (uint32_t k = 0; k < taps; ++k) tap(k, false, false);
  }
  // The history moves on by one slot: entry k - 1 takes x_k.
  if (taps > 1) {
    std::memmove(history, history + kBands, static_cast<size_t>(taps - 2) * kBands * sizeof(zyl_cplx));
    std::memcpy(history + kBands * (taps - 2), in, kBands * sizeof(zyl_cplx));
  }
  alignas(32) zyl_cplx acc[16];
  alignas(16) float lanes_re[4], lanes_im[4];
  for (uint32_t r = 0; r < 8; ++r) {
    simd::store(lanes_re, re8[r]);
    simd::store(lanes_im, im8[r]);
    acc[r] = {lanes_re[0], lanes_im[0]};
  }
  for (uint32_t q = 0; q < 4; ++q) {
    simd::store(lanes_re, re4[q]);
    simd::store(lanes_im, im4[q]);
    acc[8 + q] = {lanes_re[1], lanes_im[1]};
    acc[12 + q] = {lanes_re[2], lanes_im[2]};
  }
  alignas(32) zyl_cplx f[16];
  forward_fft(state->fwd8, 8, f, acc);
  forward_fft(state->fwd4, 4, f + 8, acc + 8);
  forward_fft(state->fwd4, 4, f + 12, acc + 12);
  const zyl_cplx* a = f;
  const zyl_cplx* b = f + 8;
  const zyl_cplx* c = f + 12;
  out[0] = a[0];
  out[1] = conj(a[7]);
  out[2] = a[1];
  out[3] = conj(a[6]);
  out[4] = a[2];
  out[5] = b[1];
  out[6] = a[3];
  out[7] = a[4];
  out[8] = b[2];
  out[9] = a[5];
  out[10] = b[3];
  out[11] = c[3];
  out[12] = b[0];
  out[13] = c[0];
  out[14] = c[1];
  out[15] = c[2];
}

void VEK_CPDP_PVT_nyquist_filters_844_synthesise_channel(zyl_cplx* out, const zyl_cplx* in) {
  const zyl_cplx b0 =
      add(add(add(add(add(add(add(in[0], in[2]), in[4]), in[6]), in[7]), in[9]), conj(in[3])), conj(in[1]));
  const zyl_cplx b1 = add(add(add(in[12], in[5]), in[8]), in[10]);
  const zyl_cplx b2 = add(add(add(in[13], in[14]), in[15]), in[11]);
  out[0] = b0;
  out[1] = b1;
  out[2] = b2;
}

}  // extern "C"
