// Radix-4 complex FFT kernels for the powers of two from 2 to 4096.
//
// 2, 4 and 8 points are straight-line scalar code, 16 points a 4 x 4
// decomposition in registers; from 32 points on the kernels run the in-place
// stages of r4_passes.h on their input and scatter the final stage to out.
#include <bit>
#include <cstdint>

#include "r4_passes.h"
#include "vek/zyl_fft.h"

namespace {

using namespace vek::r4;

// The 8-point scaled kernels fold 1/8 into the W8 products.
constexpr float kSqrtHalfEighth = 0.088388346f;
static_assert(kSqrtHalfEighth == 0.125f * kSqrtHalf);

inline cf32 load_value(const float* p, int k) { return {p[2 * k], p[2 * k + 1]}; }
inline void store_value(float* p, int k, cf32 v) {
  p[2 * k] = v.re;
  p[2 * k + 1] = v.im;
}

template <Direction D, bool Scaled>
void fft2(float* out, const float* in) {
  const cf32 x0 = load_value(in, 0), x1 = load_value(in, 1);
  cf32 y0 = cadd(x0, x1), y1 = csub(x0, x1);
  if constexpr (Scaled) {
    y0 = cscale(y0, 0.5f);
    y1 = cscale(y1, 0.5f);
  }
  store_value(out, 0, y0);
  store_value(out, 1, y1);
}

template <Direction D, bool Scaled>
void fft4(float* out, const float* in) {
  cf32 y[4];
  radix4<D>(load_value(in, 0), load_value(in, 1), load_value(in, 2), load_value(in, 3), y[0], y[1], y[2], y[3]);
  for (int k = 0; k < 4; ++k) store_value(out, k, Scaled ? cscale(y[k], 0.25f) : y[k]);
}

// X_k = E_k + W8^k O_k, X_(k+4) = E_k - W8^k O_k from the 4-point transforms of
// the even and odd inputs. The W8 and W8^3 products form the sum and difference
// of the components first and multiply them once.
template <Direction D, bool Scaled>
void fft8(float* out, const float* in) {
  constexpr bool fwd = D == Direction::forward;
  cf32 x[8];
  for (int k = 0; k < 8; ++k) x[k] = load_value(in, k);
  cf32 e[4], o[4];
  radix4<D>(x[0], x[2], x[4], x[6], e[0], e[1], e[2], e[3]);
  radix4<D>(x[1], x[3], x[5], x[7], o[0], o[1], o[2], o[3]);
  const float c = Scaled ? kSqrtHalfEighth : kSqrtHalf;
  if constexpr (Scaled) {
    e[1] = cscale(e[1], 0.125f);
    e[3] = cscale(e[3], 0.125f);
  }
  cf32 y[8];
  y[0] = cadd(e[0], o[0]);
  y[4] = csub(e[0], o[0]);
  y[2] = add_w4<D>(e[2], o[2]);
  y[6] = sub_w4<D>(e[2], o[2]);
  const cf32 r1 = fwd ? cf32{c * (o[1].re + o[1].im), c * (o[1].im - o[1].re)}
                      : cf32{c * (o[1].re - o[1].im), c * (o[1].re + o[1].im)};
  y[1] = cadd(e[1], r1);
  y[5] = csub(e[1], r1);
  // W8^3 O_3 = (p, -q) forward, (-q, p) inverse.
  const float p = fwd ? c * (o[3].im - o[3].re) : c * (o[3].re - o[3].im);
  const float q = c * (o[3].re + o[3].im);
  if constexpr (fwd) {
    y[3] = {e[3].re + p, e[3].im - q};
    y[7] = {e[3].re - p, e[3].im + q};
  } else {
    y[3] = {e[3].re - q, e[3].im + p};
    y[7] = {e[3].re + q, e[3].im - p};
  }
  if constexpr (Scaled) {
    for (int k = 0; k < 8; k += 2) y[k] = cscale(y[k], 0.125f);
  }
  for (int k = 0; k < 8; ++k) store_value(out, k, y[k]);
}

// W16^(j k) for rows j = 1..3 and lanes k = 0..3, as six-decimal values.
alignas(16) const float kW16[3][2][4] = {
    {{1.0f, 0.92388f, 0.707107f, 0.382683f}, {-0.0f, -0.382683f, -0.707107f, -0.92388f}},
    {{1.0f, 0.707107f, 0.0f, -0.707107f}, {-0.0f, -0.707107f, -1.0f, -0.707107f}},
    {{1.0f, 0.382683f, -0.707107f, -0.92388f}, {-0.0f, -0.92388f, -0.707107f, 0.382683f}},
};
static_assert(std::bit_cast<uint32_t>(0.92388f) == 0x3F6C8366u);
static_assert(std::bit_cast<uint32_t>(0.707107f) == 0x3F3504F7u);
static_assert(std::bit_cast<uint32_t>(0.382683f) == 0x3EC3EF07u);

// 4 x 4 decomposition: butterflies over the columns x[j], x[j+4], x[j+8],
// x[j+12] lane by lane, a transpose, the W16 rotations, and butterflies again;
// output l of the second butterflies holds X[4l .. 4l+3].
template <Direction D, bool Scaled>
void fft16(float* out, const float* in) {
  cf32x4 v[4];
  for (int m = 0; m < 4; ++m) {
    v[m] = load_interleaved(in + 8 * m);
    if constexpr (Scaled) v[m] = cscale(v[m], vek::simd::splat(0.0625f));
  }
  cf32x4 y[4];
  radix4<D>(v[0], v[1], v[2], v[3], y[0], y[1], y[2], y[3]);
  vek::simd::transpose(y[0].re, y[1].re, y[2].re, y[3].re);
  vek::simd::transpose(y[0].im, y[1].im, y[2].im, y[3].im);
  for (int j = 1; j < 4; ++j)
    y[j] = rotate<D>(y[j], vek::simd::load(kW16[j - 1][0]), vek::simd::load(kW16[j - 1][1]));
  cf32x4 x[4];
  radix4<D>(y[0], y[1], y[2], y[3], x[0], x[1], x[2], x[3]);
  for (int l = 0; l < 4; ++l) vek::simd::store_interleave(out + 8 * l, x[l].re, x[l].im);
}

// 32 to 4096 points: first stage, middle passes, span-4 stage, final pass.
template <int N, Direction D, bool Scaled>
void staged(float* out, float* in) {
  using P = Passes<D>;
  constexpr bool odd_power = std::countr_zero(static_cast<unsigned>(N)) % 2 == 1;
  if constexpr (!odd_power) radix4_first_stage<D, Scaled>(in, in, N);
  else if constexpr (Scaled) radix8_first_stage<D, true>(in, in, N);
  else P::radix8_first_pass(in, in, N);
  if constexpr (N == 4096) P::pass_4096(in);
  if constexpr (N >= 1024) P::block_pass(in, N);
  if constexpr (N >= 256) P::span16_pass(in, N);
  if constexpr (N == 64) radix4_stage_four_groups<D>(in, 4);
  else if constexpr (N >= 128) radix4_stage<D>(in, N, 4);
  P::final_pass(out, in, N);
}

template <int N, Direction D, bool Scaled>
void kernel(float* out, float* in) {
  if constexpr (N == 2) fft2<D, Scaled>(out, in);
  else if constexpr (N == 4) fft4<D, Scaled>(out, in);
  else if constexpr (N == 8) fft8<D, Scaled>(out, in);
  else if constexpr (N == 16) fft16<D, Scaled>(out, in);
  else staged<N, D, Scaled>(out, in);
}

}  // namespace

#define ZYL_R4_POW2_KERNELS(N)                                                                                      \
  void ZYL_r4_fft_##N(float* o, float* i, uint32_t) { kernel<N, Direction::forward, false>(o, i); }                \
  void ZYL_r4_inv_fft_##N(float* o, float* i, uint32_t) { kernel<N, Direction::inverse, false>(o, i); }            \
  void ZYL_r4_fft_##N##_s(float* o, float* i, uint32_t) { kernel<N, Direction::forward, true>(o, i); }             \
  void ZYL_r4_inv_fft_##N##_s(float* o, float* i, uint32_t) { kernel<N, Direction::inverse, true>(o, i); }

extern "C" {
ZYL_R4_POW2_SIZES(ZYL_R4_POW2_KERNELS)
}
