// Hybrid sub-band filter bank of the three lowest filter-bank bands.
//
// The filters are polyphase: each tap's product is added into the accumulator
// of its phase, rotated by the phase's modulation, and one unscaled inverse FFT
// turns the accumulators into the sub-bands. Every accumulator 0 holds only the
// centre tap, whose coefficient is 1/N, so the N sub-bands of a band sum to
// the band's value 6 slots earlier; the synthesis is that sum.
#include <cstring>

#include "vek/simd.h"
#include "vek/zyl_dsp.h"
#include "vek/zyl_hybrid.h"

// The prototype filters, listed once for the exported tables and the
// compile-time copies the vector paths arrange by lane.
#define ZYL_HYB_P8_13                                                                                        \
  -0.00746082934f, -0.0227042101f, -0.0454686582f, -0.0726611391f, -0.0988510847f, 0.117937103f, 0.125f,    \
      0.117937103f, 0.0988510847f, 0.0726611391f, 0.0454686582f, 0.0227042101f, 0.00746082934f
#define ZYL_HYB_P4_13                                                                                        \
  -0.00305151916f, 0.00794862304f, 0.0f, -0.0431892388f, -0.125424489f, 0.212278068f, 0.25f, 0.212278068f, \
      0.125424489f, -0.0431892388f, 0.0f, 0.00794862304f, 0.00305151916f

extern "C" {

const float zyl_hyb_p8_13[13] = {ZYL_HYB_P8_13};
const float zyl_hyb_p4_13[13] = {ZYL_HYB_P4_13};
const float zyl_hyb_p2_6[6] = {0.0189948753f, -0.072931394f, 0.305966318f, 0.305966318f, -0.072931394f,
                               0.0189948753f};

}  // extern "C"

namespace {

namespace simd = vek::simd;

constexpr uint32_t kTaps = 13;
constexpr uint32_t kHistoryValues = 3 * kTaps;
constexpr uint32_t kHistoryFloats = 2 * kHistoryValues;
constexpr uint32_t kStateBytes = kHistoryValues * sizeof(zyl_cplx) + 31;
constexpr uint32_t kAnalysisHandleBytes = 32 + 7;
constexpr uint32_t kSynthesisHandleBytes = 8 + 7;

// Positions of the 4-band outputs of band 1 (entries 0-3) and band 2
// (entries 4-7) in the reordered mode.
const int32_t kReorder[8] = {12, 5, 8, 10, 13, 14, 15, 11};

// cos and sin of pi/4 and pi/8.
constexpr float kC4 = 0.70710677f;
constexpr float kC8 = 0.9238795f;
constexpr float kS8 = 0.38268343f;

template <class T>
T* align_up(void* p, uintptr_t a) {
  return reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(p) + (a - 1)) & ~(a - 1));
}

inline zyl_cplx add(zyl_cplx a, zyl_cplx b) { return {a.re + b.re, a.im + b.im}; }
inline zyl_cplx sub(zyl_cplx a, zyl_cplx b) { return {a.re - b.re, a.im - b.im}; }
inline zyl_cplx conj(zyl_cplx a) { return {a.re, -a.im}; }
inline zyl_cplx scale(float h, zyl_cplx x) { return {h * x.re, h * x.im}; }

const zyl_fft_pair* inverse_pair(int32_t n) {
  const zyl_fft_pair* p = ZYL_r8_cplx_inv_pair(n);
  return p != nullptr ? p : ZYL_r4_cplx_inv_pair(n);
}

// Unscaled inverse FFT of n points; in is the kernel's work area.
void inverse_fft(const zyl_fft_pair* pair, uint32_t n, zyl_cplx* out, zyl_cplx* in) {
  const zyl_fft_kernel kernel = pair != nullptr ? pair->unscaled : ZYL_r4_cplx_inv_unscaled(static_cast<int32_t>(n));
  if (kernel != nullptr) kernel(reinterpret_cast<float*>(out), reinterpret_cast<float*>(in), n);
}

// The filters work on four sub-bands at a time: lane j of a quad carries the
// value of one sub-band, and every lane is rounded as the scalar expression of
// its sub-band (products, then the sums in tap order, then the rotation);
// blends keep a lane out of a sum or a rotation it does not have.

// Slots i to i + 3 of a row as a split quad (re and im of four values).
inline simd::split_cf32x4 slots(const zyl_cplx* x, int i) {
  simd::split_cf32x4 v;
  simd::load_deinterleave(reinterpret_cast<const float*>(x + i), v.re, v.im);
  return v;
}
template <int Mask>
inline simd::split_cf32x4 blend(simd::split_cf32x4 a, simd::split_cf32x4 b) {
  return {simd::blend<Mask>(a.re, b.re), simd::blend<Mask>(a.im, b.im)};
}
template <simd::f32x4 (*Shuffle)(simd::f32x4)>
inline simd::split_cf32x4 shuffled(simd::split_cf32x4 a) {
  return {Shuffle(a.re), Shuffle(a.im)};
}
// h x, lane by lane.
inline simd::split_cf32x4 scaled(simd::f32x4 h, simd::split_cf32x4 x) {
  return {simd::mul(h, x.re), simd::mul(h, x.im)};
}
inline simd::split_cf32x4 sum(simd::split_cf32x4 a, simd::split_cf32x4 b) {
  return {simd::add(a.re, b.re), simd::add(a.im, b.im)};
}
// x (c + i s), lane by lane.
inline simd::split_cf32x4 rotated(simd::split_cf32x4 x, simd::f32x4 c, simd::f32x4 s) {
  return {simd::sub(simd::mul(x.re, c), simd::mul(x.im, s)), simd::add(simd::mul(x.re, s), simd::mul(x.im, c))};
}
inline simd::f32x4 quad(const float (&v)[4]) { return simd::load(v); }
inline simd::split_cf32x4 splat(zyl_cplx v) { return {simd::splat(v.re), simd::splat(v.im)}; }

// The splits read a band's 13 slots x[0..12], oldest first, as they stand once
// this slot is in, while its row still holds the previous ones: x[k] is
// row[k + 1] for k < 12, and x[12] is the new value. So no load meets the
// stores of the row's move, which comes after.

// 8 sub-bands of band 0. Sub-band j takes p[k] x[k] (+ p[k + 8] x[k + 8]) of
// its phase, rotated by the phase's modulation: u0 = p6 x6, u1 = p5 x5,
// u2..u6 pair slots 4 + 12 down to 0 + 8, u7 = p7 x7; u0 is not rotated.
void split8(const zyl_hybrid_analysis_handle* h, const zyl_cplx* row, zyl_cplx newest, zyl_cplx* a) {
  static constexpr float p[13] = {ZYL_HYB_P8_13};
  alignas(16) static constexpr float p1_lo[4] = {p[6], p[5], p[4], p[3]}, p2_lo[4] = {0.0f, 0.0f, p[12], p[11]};
  alignas(16) static constexpr float p1_hi[4] = {p[2], p[1], p[0], p[7]}, p2_hi[4] = {p[10], p[9], p[8], 0.0f};
  alignas(16) static constexpr float c_lo[4] = {1.0f, kC8, -kC4, -kS8}, s_lo[4] = {0.0f, kS8, -kC4, -kC8};
  alignas(16) static constexpr float c_hi[4] = {0.0f, kS8, kC4, kC8}, s_hi[4] = {-1.0f, -kC8, -kC4, -kS8};
  // x[0..3], x[3..6], x[7..10], and x[8], x[9], x[12], x[11].
  const simd::split_cf32x4 x0 = slots(row, 1), x3 = slots(row, 4), x7 = slots(row, 8);
  const simd::split_cf32x4 x8 = blend<0b0100>(slots(row, 9), splat(newest));
  // Sub-bands 0 to 3: slots (6, 5, 4, 3) and (-, -, 12, 11).
  const simd::split_cf32x4 first_lo = scaled(quad(p1_lo), shuffled<simd::reverse>(x3));
  const simd::split_cf32x4 second_lo = scaled(quad(p2_lo), x8);
  const simd::split_cf32x4 lo = blend<0b1100>(first_lo, sum(first_lo, second_lo));
  const simd::split_cf32x4 u_lo = blend<0b0001>(rotated(lo, quad(c_lo), quad(s_lo)), lo);
  // Sub-bands 4 to 7: slots (2, 1, 0, 7) and (10, 9, 8, -).
  const simd::split_cf32x4 late = shuffled<simd::reverse>(x7);  // 10, 9, 8, 7
  const simd::split_cf32x4 early = blend<0b1000>(blend<0b0010>(shuffled<simd::swap_halves>(x0), x0), late);
  const simd::split_cf32x4 first_hi = scaled(quad(p1_hi), early);
  const simd::split_cf32x4 second_hi = scaled(quad(p2_hi), late);
  const simd::split_cf32x4 hi = blend<0b0111>(first_hi, sum(first_hi, second_hi));
  const simd::split_cf32x4 u_hi = rotated(hi, quad(c_hi), quad(s_hi));
  alignas(32) zyl_cplx u[8];
  simd::store_interleave(reinterpret_cast<float*>(u), u_lo.re, u_lo.im);
  simd::store_interleave(reinterpret_cast<float*>(u + 4), u_hi.re, u_hi.im);
  inverse_fft(h->inverse8, 8, a, u);
}

// 4 sub-bands of band 1 or 2 (slots y): v0 = g6 y6, v1 = g1 y1 + g5 y5 +
// g9 y9, v2 = g0 y0 + g4 y4 + g8 y8 + g12 y12, v3 = g3 y3 + g7 y7 + g11 y11,
// summed in that order; v0 is not rotated.
void split4(const zyl_hybrid_analysis_handle* h, const zyl_cplx* row, zyl_cplx newest, zyl_cplx* b) {
  static constexpr float g[13] = {ZYL_HYB_P4_13};
  alignas(16) static constexpr float g1[4] = {g[6], g[1], g[0], g[3]}, g2[4] = {0.0f, g[5], g[4], g[7]};
  alignas(16) static constexpr float g3[4] = {0.0f, g[9], g[8], g[11]}, g4[4] = {0.0f, 0.0f, g[12], 0.0f};
  alignas(16) static constexpr float c[4] = {1.0f, kC4, 0.0f, kC4}, s[4] = {0.0f, kC4, -1.0f, -kC4};
  const simd::split_cf32x4 y0 = slots(row, 1), y4 = slots(row, 5), y8 = slots(row, 9);
  // (6, 1, 0, 3), (-, 5, 4, 7), (-, 9, 8, 11), (-, -, 12, -)
  const simd::split_cf32x4 t1 =
      blend<0b0001>(blend<0b0100>(y0, shuffled<simd::swap_halves>(y0)), shuffled<simd::swap_halves>(y4));
  const simd::split_cf32x4 t2 = blend<0b0100>(y4, shuffled<simd::swap_halves>(y4));
  const simd::split_cf32x4 t3 = blend<0b0100>(y8, shuffled<simd::swap_halves>(y8));
  const simd::split_cf32x4 t4 = splat(newest);
  simd::split_cf32x4 v = scaled(quad(g1), t1);
  v = blend<0b1110>(v, sum(v, scaled(quad(g2), t2)));
  v = blend<0b1110>(v, sum(v, scaled(quad(g3), t3)));
  v = blend<0b0100>(v, sum(v, scaled(quad(g4), t4)));
  v = blend<0b0001>(rotated(v, quad(c), quad(s)), v);
  alignas(32) zyl_cplx w[4];
  simd::store_interleave(reinterpret_cast<float*>(w), v.re, v.im);
  inverse_fft(h->inverse4, 4, b, w);
}

// 2 sub-bands of band 1 or 2 (slots y[0..11] = row[1..12]): the half-band
// filter around the centre slot.
void split2(const zyl_cplx* row, zyl_cplx* out) {
  const zyl_cplx* y = row + 1;
  const float* g = zyl_hyb_p2_6;
  zyl_cplx s = scale(g[0], y[1]);
  for (int k = 1; k < 6; ++k) s = add(s, scale(g[k], y[2 * k + 1]));
  const zyl_cplx c = scale(0.5f, y[6]);
  out[0] = add(c, s);
  out[1] = sub(c, s);
}

}  // namespace

extern "C" {

void ZYL_hybrid_analysisCL_query_mem(uint32_t, uint32_t* state_bytes, uint32_t* second_bytes,
                                     uint32_t* handle_bytes) {
  *state_bytes = kStateBytes;
  *second_bytes = 0;
  *handle_bytes = kAnalysisHandleBytes;
}

void ZYL_hybrid_synthesisCL_query_mem(uint32_t, uint32_t* state_bytes, uint32_t* second_bytes,
                                      uint32_t* handle_bytes) {
  *state_bytes = 0;
  *second_bytes = 0;
  *handle_bytes = kSynthesisHandleBytes;
}

zyl_hybrid_analysis_handle* ZYL_hybrid_analysisCL_open(uint32_t cfg, void* state_memory, void*,
                                                      void* handle_memory) {
  if ((cfg & 3u) > 1u) return nullptr;
  auto* h = align_up<zyl_hybrid_analysis_handle>(handle_memory, 8);
  h->mode = cfg & 3u;
  h->reorder = cfg & 4u;
  h->history = align_up<zyl_cplx>(state_memory, 32);
  ZYL_hybrid_analysisCL_init(h);
  h->inverse4 = inverse_pair(4);
  h->inverse8 = inverse_pair(8);
  return h;
}

void ZYL_hybrid_analysisCL_init(zyl_hybrid_analysis_handle* h) {
  std::memset(h->history, 0, kHistoryValues * sizeof(zyl_cplx));
}

zyl_hybrid_synthesis_handle* ZYL_hybrid_synthesisCL_open(uint32_t cfg, void*, void*, void* handle_memory) {
  if ((cfg & 3u) > 1u) return nullptr;
  auto* h = align_up<zyl_hybrid_synthesis_handle>(handle_memory, 8);
  h->mode = cfg & 3u;
  h->reorder = cfg & 4u;
  return h;
}

void ZYL_hybrid_synthesisCL_init(zyl_hybrid_synthesis_handle*) {}

void ZYL_CLhybrid_analysisCL(zyl_hybrid_analysis_handle* h, zyl_cplx* out, const zyl_cplx* in) {
  zyl_cplx* x = h->history;
  const zyl_cplx newest[3] = {in[0], in[1], in[2]};
  const zyl_cplx* band1 = x + kTaps;
  const zyl_cplx* band2 = x + 2 * kTaps;

  alignas(32) zyl_cplx a[8] = {};
  split8(h, x, newest[0], a);
  if (h->mode == 0) {
    out[0] = a[0];
    out[1] = a[1];
    out[2] = add(a[2], a[5]);
    out[3] = add(a[3], a[4]);
    out[4] = a[6];
    out[5] = a[7];
    split2(band1, out + 6);
    split2(band2, out + 8);
  } else {
    alignas(32) zyl_cplx b[8] = {};
    split4(h, band1, newest[1], b);
    split4(h, band2, newest[2], b + 4);
    if (h->reorder == 0) {
      for (int i = 0; i < 8; ++i) out[i] = a[i];
      for (int i = 0; i < 8; ++i) out[8 + i] = b[i];
    } else {
      out[0] = a[0];
      out[2] = a[1];
      out[4] = a[2];
      out[6] = a[3];
      out[7] = a[4];
      out[9] = a[5];
      out[3] = conj(a[6]);
      out[1] = conj(a[7]);
      for (int i = 0; i < 8; ++i) out[kReorder[i]] = b[i];
    }
  }
  // Every row drops its oldest slot: the whole history moves down by one, then
  // the new values go to the ends of the three rows.
  std::memmove(x, x + 1, (kHistoryValues - 1) * sizeof(zyl_cplx));
  x[kTaps - 1] = newest[0];
  x[2 * kTaps - 1] = newest[1];
  x[3 * kTaps - 1] = newest[2];
}

zyl_hybrid_synthesis_handle* ZYL_CLhybrid_synthesisCL(zyl_hybrid_synthesis_handle* h, zyl_cplx* out,
                                                     const zyl_cplx* in) {
  zyl_cplx b0, b1, b2;
  if (h->mode == 0) {
    b0 = add(add(add(add(add(in[0], in[1]), in[2]), in[3]), in[4]), in[5]);
    b1 = add(in[6], in[7]);
    b2 = add(in[8], in[9]);
  } else if (h->reorder == 0) {
    b0 = in[0];
    for (int i = 1; i < 8; ++i) b0 = add(b0, in[i]);
    b1 = add(add(add(in[8], in[9]), in[10]), in[11]);
    b2 = add(add(add(in[12], in[13]), in[14]), in[15]);
  } else {
    b0 = add(add(add(add(add(add(add(in[0], in[2]), in[4]), in[6]), in[7]), in[9]), conj(in[3])), conj(in[1]));
    b1 = add(add(add(in[5], in[8]), in[10]), in[12]);
    b2 = add(add(add(in[11], in[13]), in[14]), in[15]);
  }
  out[0] = b0;
  out[1] = b1;
  out[2] = b2;
  return h;
}

uint32_t ZYL_hybrid_analysisCL_get_delay(void) { return 6; }
uint32_t ZYL_hybrid_synthesisCL_get_delay(void) { return 0; }

uint32_t ZYL_hybrid_analysisCL_get_scale(const zyl_hybrid_analysis_handle* h) {
  return zyl_vec_UnormLU_flex(reinterpret_cast<const float*>(h->history), kHistoryFloats);
}

void ZYL_hybrid_analysisCL_shl(zyl_hybrid_analysis_handle* h, int32_t k) {
  zyl_vec_LshlLIU_inplace_flex(reinterpret_cast<float*>(h->history), k, kHistoryFloats);
}

void ZYL_hybrid_analysisCL_close(zyl_hybrid_analysis_handle*) {}
void ZYL_hybrid_synthesisCL_close(zyl_hybrid_synthesis_handle*) {}

}  // extern "C"
