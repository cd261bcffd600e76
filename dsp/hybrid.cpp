// Hybrid sub-band filter bank of the three lowest filter-bank bands.
//
// The filters are polyphase: each tap's product is added into the accumulator
// of its phase, rotated by the phase's modulation, and one unscaled inverse FFT
// turns the accumulators into the sub-bands. Every accumulator 0 holds only the
// centre tap, whose coefficient is 1/N, so the N sub-bands of a band sum to
// the band's value 6 slots earlier; the synthesis is that sum.
#include <cstring>

#include "vek/zyl_dsp.h"
#include "vek/zyl_hybrid.h"

extern "C" {

const float zyl_hyb_p8_13[13] = {
    -0.00746082934f, -0.0227042101f, -0.0454686582f, -0.0726611391f, -0.0988510847f, 0.117937103f, 0.125f,
    0.117937103f,    0.0988510847f,  0.0726611391f,  0.0454686582f,  0.0227042101f,  0.00746082934f};
const float zyl_hyb_p4_13[13] = {
    -0.00305151916f, 0.00794862304f, 0.0f, -0.0431892388f, -0.125424489f, 0.212278068f, 0.25f,
    0.212278068f,    0.125424489f,   -0.0431892388f, 0.0f, 0.00794862304f, 0.00305151916f};
const float zyl_hyb_p2_6[6] = {0.0189948753f, -0.072931394f, 0.305966318f, 0.305966318f, -0.072931394f,
                               0.0189948753f};

}  // extern "C"

namespace {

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
// x (c + i s).
inline zyl_cplx rotate(zyl_cplx x, float c, float s) { return {x.re * c - x.im * s, x.re * s + x.im * c}; }

const zyl_fft_pair* inverse_pair(int32_t n) {
  const zyl_fft_pair* p = ZYL_r8_cplx_inv_pair(n);
  return p != nullptr ? p : ZYL_r4_cplx_inv_pair(n);
}

// Unscaled inverse FFT of n points; in is the kernel's work area.
void inverse_fft(const zyl_fft_pair* pair, uint32_t n, zyl_cplx* out, zyl_cplx* in) {
  const zyl_fft_kernel kernel = pair != nullptr ? pair->unscaled : ZYL_r4_cplx_inv_unscaled(static_cast<int32_t>(n));
  if (kernel != nullptr) kernel(reinterpret_cast<float*>(out), reinterpret_cast<float*>(in), n);
}

// 8 sub-bands of band 0 (x: 13 slots, oldest first).
void split8(const zyl_hybrid_analysis_handle* h, const zyl_cplx* x, zyl_cplx* a) {
  const float* p = zyl_hyb_p8_13;
  auto paired = [&](int k) { return add(scale(p[k], x[k]), scale(p[k + 8], x[k + 8])); };
  alignas(32) zyl_cplx u[8];
  u[0] = scale(p[6], x[6]);
  u[1] = rotate(scale(p[5], x[5]), kC8, kS8);
  u[2] = rotate(paired(4), -kC4, -kC4);
  u[3] = rotate(paired(3), -kS8, -kC8);
  u[4] = rotate(paired(2), 0.0f, -1.0f);
  u[5] = rotate(paired(1), kS8, -kC8);
  u[6] = rotate(paired(0), kC4, -kC4);
  u[7] = rotate(scale(p[7], x[7]), kC8, -kS8);
  inverse_fft(h->inverse8, 8, a, u);
}

// 4 sub-bands of band 1 or 2 (y: 13 slots, oldest first).
void split4(const zyl_hybrid_analysis_handle* h, const zyl_cplx* y, zyl_cplx* b) {
  const float* g = zyl_hyb_p4_13;
  alignas(32) zyl_cplx v[4];
  v[0] = scale(g[6], y[6]);
  v[1] = rotate(add(add(scale(g[1], y[1]), scale(g[5], y[5])), scale(g[9], y[9])), kC4, kC4);
  v[2] = rotate(add(add(add(scale(g[0], y[0]), scale(g[4], y[4])), scale(g[8], y[8])), scale(g[12], y[12])), 0.0f,
                -1.0f);
  v[3] = rotate(add(add(scale(g[3], y[3]), scale(g[7], y[7])), scale(g[11], y[11])), kC4, -kC4);
  inverse_fft(h->inverse4, 4, b, v);
}

// 2 sub-bands of band 1 or 2: the half-band filter around the centre slot.
void split2(const zyl_cplx* y, zyl_cplx* out) {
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
  // Every row drops its oldest slot: the whole history moves down by one, then
  // the new values go to the ends of the three rows.
  zyl_cplx* x = h->history;
  std::memmove(x, x + 1, (kHistoryValues - 1) * sizeof(zyl_cplx));
  x[kTaps - 1] = in[0];
  x[2 * kTaps - 1] = in[1];
  x[3 * kTaps - 1] = in[2];
  const zyl_cplx* band1 = x + kTaps;
  const zyl_cplx* band2 = x + 2 * kTaps;

  alignas(32) zyl_cplx a[8] = {};
  split8(h, x, a);
  if (h->mode == 0) {
    out[0] = a[0];
    out[1] = a[1];
    out[2] = add(a[2], a[5]);
    out[3] = add(a[3], a[4]);
    out[4] = a[6];
    out[5] = a[7];
    split2(band1, out + 6);
    split2(band2, out + 8);
    return;
  }
  alignas(32) zyl_cplx b[8] = {};
  split4(h, band1, b);
  split4(h, band2, b + 4);
  if (h->reorder == 0) {
    for (int i = 0; i < 8; ++i) out[i] = a[i];
    for (int i = 0; i < 8; ++i) out[8 + i] = b[i];
    return;
  }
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
