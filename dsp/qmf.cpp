// QMF analysis and synthesis banks: the window kernels (one template over the
// overlap P), the open and configuration logic and the slot loops, shared by
// the L and S handles, which hold the same fields in two layouts.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qmf_internal.h"
#include "vek/simd.h"
#include "vek/zyl_dct.h"
#include "vek/zyl_qmf.h"

namespace {

namespace simd = vek::simd;
using simd::f32x4;

// State and scratch buffers are moved up to this boundary, which is why the size queries add 31
// spare bytes to both.
constexpr uintptr_t kVectorAlign = 32;
// The handle needs only pointer alignment, so its size query adds 7 spare bytes.
constexpr uintptr_t kHandleAlign = 8;

// The handle queries return these sizes plus slack, so a new field changes how much memory callers
// must provide.
static_assert(sizeof(zyl_qmf_analysisL_handle) == 120 && sizeof(zyl_qmf_synthesisL_handle) == 120 &&
                  sizeof(zyl_qmf_analysisS_handle) == 112 && sizeof(zyl_qmf_synthesisS_handle) == 112,
              "the handle sizes are part of the interface");

// Adds align - 1 and clears the low bits, so align must be a power of two: 0x1009 with 32 gives
// 0x1020. At most align - 1 bytes are skipped.
template <class T>
T* align_up(void* p, uintptr_t align) {
  return reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(p) + (align - 1)) & ~(align - 1));
}

// The table lookups below send any other count to their 64-band default, so this test has to come
// before them.
bool is_l_band_count(uint32_t M) { return M == 8 || M == 16 || M == 32 || M == 48 || M == 64; }
bool is_s_band_count(uint32_t M) { return M == 32 || M == 64; }
bool is_overlap(uint32_t P) { return P == 4 || P == 5; }
// Seven blocks are 2P-1 for P = 4, nine are 2P-1 for P = 5. Only the two low flag bits count. The
// open calls never see the flags, so a P = 5 handle needs memory sized with one of these bits set.
uint32_t history_blocks(uint32_t flags) { return (flags & 3u) != 0 ? 9u : 7u; }

// ------------------------------------------------------------ window kernels

// The row r of the window weighs block t-(2P-1)+r: the new input for the last
// row, blocks[0] (the oldest block, about to take the input) for row 0, and
// blocks[2P-1-r] in between. A sums the odd rows, B the even rows; for P = 4
// B is negated.
template <int P>
[[gnu::always_inline]] inline void window_sums(float* const* blocks, const float* w, const float* x, uint32_t n,
                                               uint32_t M, f32x4& A, f32x4& B) {
  // The window is stored row by row, 2P rows of M coefficients.
  auto row = [&](int r) { return simd::load(w + static_cast<uint64_t>(r) * M + n); };
  // For P = 4, row 7 reads x, row 0 reads blocks[0], row 1 reads blocks[6] and row 6 reads
  // blocks[1]. This holds only after rotate has put the oldest block first.
  auto block = [&](int r) {
    return simd::load((r == 2 * P - 1 ? x : blocks[r == 0 ? 0 : 2 * P - 1 - r]) + n);
  };
  // Rows 0 and 1 start the sums as plain products, so the loop begins at row 2 and takes one even
  // and one odd row per turn.
  A = simd::mul(row(1), block(1));
  B = simd::mul(row(0), block(0));
  for (int r = 2; r < 2 * P; r += 2) {
    B = simd::fmadd(row(r), block(r), B);
    A = simd::fmadd(row(r + 1), block(r + 1), A);
  }
  if constexpr (P == 4) B = simd::neg(B);
}

// z[M-1-n] = A[n], z[2M-1-n] = B[n]: the vector the forward real modulation reads.
template <int P>
void analysis_window_real(float* const* blocks, const float* w, const float* x, float* z, uint32_t M) {
  // Groups of four leave no tail because every accepted band count is a multiple of 4.
  for (uint32_t n = 0; n < M; n += 4) {
    f32x4 A, B;
    window_sums<P>(blocks, w, x, n, M, A, B);
    simd::store(blocks[0] + n, simd::load(x + n));  // the oldest block has been read here
    // The mirrored store also reverses the lanes. With M = 8 and n = 0, A[0..3] goes to z[7] down
    // to z[4], and B[0..3] goes to z[15] down to z[12].
    simd::store(z + (M - 4 - n), simd::reverse(A));
    simd::store(z + (2 * M - 4 - n), simd::reverse(B));
  }
}

// d[i] = (A[M-1-i] - i B[M-1-i]) (c_i - i s_i), with (s_i, c_i) the scaled
// sine and cosine of pi i / (2M): the input of the forward complex modulation.
template <int P>
void analysis_window_complex(float* const* blocks, const float* w, const float* cosines, const float* x,
                             zyl_cplx* d, uint32_t M) {
  float* out = reinterpret_cast<float*>(d);
  for (uint32_t n = 0; n < M; n += 4) {
    f32x4 A, B;
    // The sums must be formed before the store below, since row 0 still needs the old samples of
    // blocks[0] at these four positions.
    window_sums<P>(blocks, w, x, n, M, A, B);
    simd::store(blocks[0] + n, simd::load(x + n));
    // Start of the mirrored group: with M = 8 and n = 0 this is 4, so after the reversal d[7] is
    // built from A[0] and B[0].
    const uint32_t i = M - 4 - n;
    const f32x4 a = simd::reverse(A), b = simd::reverse(B);
    // The table alternates four sines and four cosines, so the group for index i starts at float
    // 2i: i = 4 reads sines at 8..11 and cosines at 12..15.
    const f32x4 s = simd::load(cosines + 2 * i), c = simd::load(cosines + 2 * i + 4);
    // Expanding (a - ib)(c - is) gives the real part ac - bs and the imaginary part -(as + bc).
    const f32x4 re = simd::fmsub(a, c, simd::mul(b, s));
    const f32x4 im = simd::neg(simd::fmadd(a, s, simd::mul(b, c)));
    simd::store_interleave(out + 2 * i, re, im);
  }
}

// The synthesis filter for positions n .. n+3: out = S_0 + s_0 w_0 e,
// S_i <- S_(i+1) + s_(i+1) w_(i+1) v_(i+1), S_(2P-2) <- w_(2P-1) o, with v_r = e
// for even rows and o for odd rows, and s_r = -1 on the even rows of P = 4.
template <int P>
[[gnu::always_inline]] inline f32x4 synthesis_filter(float* S, const float* w, uint32_t n, uint32_t M, f32x4 e,
                                                     f32x4 o) {
  // Adds row r times its input to acc. The sign is fixed by P and the parity of r, and has to
  // match the negated B of the analysis window for P = 4.
  auto term = [&](int r, f32x4 acc) {
    const f32x4 q = simd::load(w + static_cast<uint64_t>(r) * M + n);
    const f32x4 v = r % 2 == 0 ? e : o;
    return P == 4 && r % 2 == 0 ? simd::fnmadd(q, v, acc) : simd::fmadd(q, v, acc);
  };
  // The 2P-1 state vectors lie back to back in S, M floats each.
  auto state = [&](int i) { return S + static_cast<uint64_t>(i) * M + n; };
  // The output needs S_0 from the previous slot, so it is taken before the loop overwrites that
  // vector.
  const f32x4 y = term(0, simd::load(state(0)));
  // The update runs in place and must go upwards: each S_i takes the old S_(i+1) before that one
  // is replaced. A value thus moves one vector per slot; for P = 4 the row 7 term enters S_6 and
  // reaches the output seven slots later.
  for (int i = 0; i < 2 * P - 2; ++i) simd::store(state(i), term(i + 1, simd::load(state(i + 1))));
  // The last vector has no successor to add, so it is a plain product, and it replaces the old
  // contents, which the loop has already moved down.
  simd::store(state(2 * P - 2), simd::mul(simd::load(w + static_cast<uint64_t>(2 * P - 1) * M + n), o));
  return y;
}

// u holds the 2M modulated values: e = u[0 .. M-1], o = u[M .. 2M-1].
template <int P>
void synthesis_window_real(float* S, const float* w, const float* u, float* out, uint32_t M) {
  for (uint32_t n = 0; n < M; n += 4) {
    const f32x4 y = synthesis_filter<P>(S, w, n, M, simd::load(u + n), simd::load(u + M + n));
    // The real path doubles the filter output here, as the complex kernel does when Doubled is
    // set.
    simd::store(out + n, simd::add(y, y));
  }
}

// e + i o = -2 e^(-i pi n / (2M)) F[n], with the table's 0.5 sin and 0.5 cos.
template <int P, bool Doubled>
void synthesis_window_complex(float* S, const float* w, const float* cosines, const zyl_cplx* F, float* out,
                              uint32_t M) {
  const float* f = reinterpret_cast<const float*>(F);
  const f32x4 two = simd::splat(2.0f), minus_two = simd::splat(-2.0f);
  for (uint32_t n = 0; n < M; n += 4) {
    f32x4 fr, fi;
    simd::load_deinterleave(f + 2 * n, fr, fi);
    const f32x4 s = simd::load(cosines + 2 * n), c = simd::load(cosines + 2 * n + 4);
    // In terms of the table values s and c, e + io is -2(c - is)(fr + i fi). Its real part is -2(c
    // fr + s fi), and its imaginary part 2(s fr - c fi) is formed on the next line.
    const f32x4 e = simd::mul(minus_two, simd::fmadd(c, fr, simd::mul(s, fi)));
    const f32x4 o = simd::mul(two, simd::fmsub(s, fr, simd::mul(c, fi)));
    const f32x4 y = synthesis_filter<P>(S, w, n, M, e, o);
    // Without Doubled the samples come out at half the level, while the filter states stay the
    // same, so both variants can continue from the same history.
    simd::store(out + n, Doubled ? simd::add(y, y) : y);
  }
}

// ------------------------------------------------------------- tables by M

const float* dct_twiddles(uint32_t M) {
  // The default case stands for 64 bands, the only accepted count without its own label.
  switch (M) {
    case 8: return zyl_dct_twiddle_table16_L8;
    case 16: return zyl_dct_twiddle_table16_L16;
    case 32: return zyl_dct_twiddle_table16_L32;
    case 48: return zyl_dct_twiddle_table16_L48;
    default: return zyl_dct_twiddle_table16_L64;
  }
}

// The analysis side asks for the scaled tables and the synthesis side for the unscaled ones, so
// the two cannot be swapped without changing the output level.
const float* cosines(uint32_t M, bool scaled) {
  switch (M) {
    case 8: return scaled ? zyl_cos_8_full_scl : zyl_cos_8_full;
    case 16: return scaled ? zyl_cos_16_full_scl : zyl_cos_16_full;
    case 32: return scaled ? zyl_cos_32_full_scl : zyl_cos_32_full;
    case 48: return scaled ? zyl_cos_48_full_scl : zyl_cos_48_full;
    default: return scaled ? zyl_cos_64_full_scl : zyl_cos_64_full;
  }
}

// The mini tables have one entry per band, the full ones one per band pair; a table
// too short for M (the 32-band one at 48 bands) gives no post-twiddle.
const float* post_twiddles(uint32_t M, uint32_t mode) {
  // Mode 0 uses no table. The mode itself is also passed to the modulation calls, alongside the
  // pointer chosen here.
  if (mode == 0) return nullptr;
  if (mode == vek::dsp::qmf::kMiniTwiddleMode) {
    switch (M) {
      case 8: return zyl_cos_8_ast_mini_twiddle;
      case 16: return zyl_cos_16_ast_mini_twiddle;
      case 32: return zyl_cos_32_ast_mini_twiddle;
      case 48: return zyl_cos_48_ast_mini_twiddle;
      // There is no mini table for 64 bands, so that combination ends up with a null pointer.
      default: return nullptr;
    }
  }
  if (M == 64) return zyl_cos_64_full_twiddle;
  // The 8- and 16-band banks share the 32-band table.
  return M <= 32 ? zyl_cos_32_full_twiddle : nullptr;
}

// The first lookup is preferred; the second is asked only when the first has no pair for n, and
// its result is returned as it is.
const zyl_fft_pair* forward_pair(uint32_t n) {
  const zyl_fft_pair* pair = ZYL_r8_cplx_fwd_pair(static_cast<int32_t>(n));
  return pair ? pair : ZYL_r4_cplx_fwd_pair(static_cast<int32_t>(n));
}

// The fields both sides derive from M, the mode and P.
template <class H>
void configure_common(H* h, uint32_t M, uint32_t slots, uint32_t mode, uint32_t P, const float* prototype,
                      bool analysis) {
  h->bands = M;
  h->prototype = prototype;
  h->overlap = P;
  h->slots = slots;
  // Each configuration puts the stride back to M, so a caller using another stride has to set it
  // again after a reconfiguration.
  h->slot_increment = M;
  // Counted in floats, not bytes: M = 64 and P = 5 give 9 * 64 = 576.
  h->history_length = (2 * P - 1) * M;
  h->twiddle_mode = mode;
  h->cosines = cosines(M, analysis);
  h->post_twiddles = post_twiddles(M, mode);
  // The complex modulation uses the M-point pair, the real one the M/2-point pair together with
  // the DCT twiddles.
  h->fft = forward_pair(M);
  h->dct_fft = forward_pair(M / 2);
  h->dct_twiddles = dct_twiddles(M);
}

// ------------------------------------------------------------------ analysis

template <class H>
void configure_analysis(H* h, uint32_t M, uint32_t slots, uint32_t mode, uint32_t P, const float* prototype) {
  // Has to be evaluated before configure_common overwrites bands and overlap. On a freshly opened
  // handle both are zero, so the history is always set up there.
  const bool same_history = h->bands == M && h->overlap == P;
  configure_common(h, M, slots, mode, P, prototype, true);
  h->real_kernel = P == 4 ? analysis_window_real<4> : analysis_window_real<5>;
  h->complex_kernel = P == 4 ? analysis_window_complex<4> : analysis_window_complex<5>;
  // With M and P unchanged, the stored samples and the current pointer order survive, so a change
  // of slots, mode or prototype does not interrupt the signal.
  if (same_history) return;
  // Blocks are packed M floats apart for the new M, which fits because a reconfiguration cannot
  // exceed the size used at opening.
  for (uint32_t i = 0; i < 2 * P - 1; ++i) h->history[i] = h->history_storage + static_cast<uint64_t>(i) * M;
  std::memset(h->history_storage, 0, sizeof(float) * h->history_length);
}

// The blocks, then the array of their pointers (8-aligned, as 4M is a multiple of 32).
template <class H>
H* open_analysis(uint32_t M, uint32_t slots, uint32_t mode, uint32_t P, const float* prototype, void* state,
                 void* scratch, void* memory) {
  H* h = align_up<H>(memory, kHandleAlign);
  // Besides clearing unused fields, this makes the comparison in configure_analysis fail, which
  // forces the history to be laid out and zeroed.
  std::memset(h, 0, sizeof *h);
  h->history_storage = align_up<float>(state, kVectorAlign);
  // This position is fixed for the life of the handle. For M = 8 and P = 5 the samples take 288
  // bytes and the nine pointers 72, together the 360 bytes the query counts before slack.
  h->history = reinterpret_cast<float**>(h->history_storage + (2 * P - 1) * static_cast<uint64_t>(M));
  h->scratch = align_up<float>(scratch, kVectorAlign);
  configure_analysis(h, M, slots, mode, P, prototype);
  return h;
}

// The oldest block becomes the newest; the kernel reads its old contents first.
void rotate(float** blocks, uint32_t count) {
  // Only pointers move, no samples: three blocks a, b, c become c, a, b. memmove is needed because
  // the source and target ranges overlap.
  float* oldest = blocks[count - 1];
  std::memmove(blocks + 1, blocks, sizeof(float*) * (count - 1));
  blocks[0] = oldest;
}

template <class H>
void analyse_real(H* h, float* out, const float* in) {
  const uint32_t M = h->bands;
  float* z = h->scratch;
  // The scratch holds 4M floats: the first 2M are the windowed vector z, the rest is work space
  // for the modulation.
  float* work = h->scratch + 2 * M;
  for (uint32_t s = 0; s < h->slots; ++s) {
    // Must come before the kernel, which takes blocks[0] as the oldest block and overwrites it
    // with the new input.
    rotate(h->history, 2 * h->overlap - 1);
    h->real_kernel(h->history, h->prototype, in + static_cast<uint64_t>(s) * M, z, M);
    // The output advances by slot_increment per slot, while the time input is always packed M
    // samples apart.
    zyl_forwardModulationReal(z, out + static_cast<uint64_t>(s) * h->slot_increment, M, h->dct_fft,
                              h->dct_twiddles, work);
  }
}

template <class H>
void analyse_complex(H* h, zyl_cplx** out, const float* in) {
  const uint32_t M = h->bands;
  zyl_cplx* d = reinterpret_cast<zyl_cplx*>(h->scratch);
  // Both vectors hold M complex values, which together fill the same 4M floats of scratch that the
  // real path uses.
  zyl_cplx* work = d + M;
  for (uint32_t s = 0; s < h->slots; ++s) {
    rotate(h->history, 2 * h->overlap - 1);
    h->complex_kernel(h->history, h->prototype, h->cosines, in + static_cast<uint64_t>(s) * M, d, M);
    // The output location comes from one pointer per slot, so slot_increment has no effect on the
    // complex path.
    zyl_forwardModulationComplex(d, out[s], work, M, h->twiddle_mode, h->post_twiddles, h->fft);
  }
}

// The block pointers keep their rotated order, which does not matter once all blocks hold zeros.
template <class H>
void zero_analysis(H* h) {
  std::memset(h->history_storage, 0, sizeof(float) * h->history_length);
}

// P M - M/2 samples: for M = 64 this is 224 with P = 4 and 288 with P = 5.
template <class H>
uint32_t analysis_delay(const H* h) {
  return h->overlap * h->bands - h->bands / 2;
}

// ----------------------------------------------------------------- synthesis

template <class H>
H* open_synthesis(uint32_t M, uint32_t slots, uint32_t mode, uint32_t P, const float* prototype, void* state,
                  void* scratch, void* memory) {
  H* h = align_up<H>(memory, kHandleAlign);
  std::memset(h, 0, sizeof *h);
  configure_common(h, M, slots, mode, P, prototype, false);
  // Here the history is one flat array without block pointers, since the filter shifts its states
  // itself.
  h->history = align_up<float>(state, kVectorAlign);
  h->scratch = align_up<float>(scratch, kVectorAlign);
  h->real_kernel = P == 4 ? synthesis_window_real<4> : synthesis_window_real<5>;
  h->complex_kernel = P == 4 ? synthesis_window_complex<4, true> : synthesis_window_complex<5, true>;
  // The half-level kernel is kept beside the normal one so that the choice can be made per call
  // without reopening the handle.
  h->complex_kernel_half = P == 4 ? synthesis_window_complex<4, false> : synthesis_window_complex<5, false>;
  // Has to follow configure_common, which sets history_length.
  std::memset(h->history, 0, sizeof(float) * h->history_length);
  return h;
}

template <class H>
void synthesise_real(H* h, float* out, const float* in) {
  const uint32_t M = h->bands;
  float* u = h->scratch;
  for (uint32_t s = 0; s < h->slots; ++s) {
    // The band values are copied because the input is const and the modulation works in the
    // scratch. Here slot_increment is the input stride, and the output is packed M samples per
    // slot.
    std::memcpy(u, in + static_cast<uint64_t>(s) * h->slot_increment, sizeof(float) * M);
    // The two halves passed here are what the kernel then reads as its even-row and odd-row
    // inputs.
    zyl_inverseModulationReal(u, u + M, M, h->dct_fft, h->dct_twiddles);
    h->real_kernel(h->history, h->prototype, u, out + static_cast<uint64_t>(s) * M, M);
  }
}

// The caller picks the kernel, which decides the output level; everything else is the same for
// both levels.
template <class H>
void synthesise_complex(H* h, float* out, zyl_cplx** in, zyl_qmf_synthesis_complex_kernel kernel) {
  const uint32_t M = h->bands;
  zyl_cplx* F = reinterpret_cast<zyl_cplx*>(h->scratch);
  zyl_cplx* work = F + M;
  for (uint32_t s = 0; s < h->slots; ++s) {
    zyl_inverseModulationComplex(in[s], F, work, M, h->twiddle_mode, h->post_twiddles, h->fft);
    kernel(h->history, h->prototype, h->cosines, F, out + static_cast<uint64_t>(s) * M, M);
  }
}

template <class H>
void copy_states(H* h, const H* other) {
  // A different band count or overlap would give the states another layout, so nothing is copied
  // then. Equal values also guarantee equal history lengths.
  if (h->bands != other->bands || h->overlap != other->overlap) return;
  // The two histories must be separate buffers, as memcpy does not allow overlap.
  std::memcpy(h->history, other->history, sizeof(float) * h->history_length);
}

// -------------------------------------------------------------------- sizes

void write_sizes(uint32_t* state, uint32_t* scratch, uint32_t* handle, uint32_t a, uint32_t b, uint32_t c) {
  *state = a;
  *scratch = b;
  *handle = c;
}

}  // namespace

extern "C" {

// An unsupported band count reports three zero sizes instead of an error code.
void ZYL_qmf_analysisL_query_mem(uint32_t M, uint32_t flags, uint32_t* state, uint32_t* scratch, uint32_t* handle) {
  if (!is_l_band_count(M)) return write_sizes(state, scratch, handle, 0, 0, 0);
  // Each block needs 4M bytes of samples and 8 for its pointer. M = 64 with seven blocks gives 264
  // * 7 + 31 = 1879 bytes of state and 1055 of scratch.
  write_sizes(state, scratch, handle, (4 * M + 8) * history_blocks(flags) + 31, 16 * M + 31,
              sizeof(zyl_qmf_analysisL_handle) + 7);
}
void ZYL_qmf_synthesisL_query_mem(uint32_t M, uint32_t flags, uint32_t* state, uint32_t* scratch,
                                  uint32_t* handle) {
  if (!is_l_band_count(M)) return write_sizes(state, scratch, handle, 0, 0, 0);
  // No pointer array is counted here: M = 64 with seven blocks needs 1792 + 31 = 1823 bytes.
  write_sizes(state, scratch, handle, 4 * M * history_blocks(flags) + 31, 16 * M + 31,
              sizeof(zyl_qmf_synthesisL_handle) + 7);
}
void ZYL_qmf_analysisS_query_mem(uint32_t M, uint32_t flags, uint32_t* state, uint32_t* scratch, uint32_t* handle) {
  if (!is_s_band_count(M)) return write_sizes(state, scratch, handle, 0, 0, 0);
  const uint32_t blocks = history_blocks(flags);
  // For 32 or 64 bands the sample bytes are a multiple of 32, so setting the low five bits equals
  // adding 31: 896 becomes 927 for M = 32 and seven blocks. The pointers then add 56.
  write_sizes(state, scratch, handle, ((4 * M * blocks) | 31u) + 8 * blocks, 16 * M + 31,
              sizeof(zyl_qmf_analysisS_handle) + 7);
}
void ZYL_qmf_synthesisS_query_mem(uint32_t M, uint32_t flags, uint32_t* state, uint32_t* scratch,
                                  uint32_t* handle) {
  if (!is_s_band_count(M)) return write_sizes(state, scratch, handle, 0, 0, 0);
  write_sizes(state, scratch, handle, (4 * M * history_blocks(flags)) | 31u, 16 * M + 31,
              sizeof(zyl_qmf_synthesisS_handle) + 7);
}

zyl_qmf_analysisL_handle* zyl_qmf_analysisL_open(uint32_t M, uint32_t slots, uint32_t mode, uint32_t P,
                                                 const float* prototype, void* state, void* scratch, void* handle) {
  // Rejected before any of the caller's memory is written.
  if (!is_l_band_count(M) || !is_overlap(P)) return nullptr;
  zyl_qmf_analysisL_handle* h =
      open_analysis<zyl_qmf_analysisL_handle>(M, slots, mode, P, prototype, state, scratch, handle);
  // Remembered as upper limits for later reconfigurations, because the state and scratch were
  // sized for these values.
  h->open_bands = M;
  h->open_overlap = P;
  return h;
}
zyl_qmf_analysisS_handle* zyl_qmf_analysisS_open(uint32_t M, uint32_t slots, uint32_t mode, uint32_t P,
                                                 const float* prototype, void* state, void* scratch, void* handle) {
  if (!is_s_band_count(M) || !is_overlap(P)) return nullptr;
  return open_analysis<zyl_qmf_analysisS_handle>(M, slots, mode, P, prototype, state, scratch, handle);
}
zyl_qmf_synthesisL_handle* zyl_qmf_synthesisL_open(uint32_t M, uint32_t slots, uint32_t mode, uint32_t P,
                                                   const float* prototype, void* state, void* scratch,
                                                   void* handle) {
  if (!is_l_band_count(M) || !is_overlap(P)) return nullptr;
  return open_synthesis<zyl_qmf_synthesisL_handle>(M, slots, mode, P, prototype, state, scratch, handle);
}
zyl_qmf_synthesisS_handle* zyl_qmf_synthesisS_open(uint32_t M, uint32_t slots, uint32_t mode, uint32_t P,
                                                   const float* prototype, void* state, void* scratch,
                                                   void* handle) {
  if (!is_s_band_count(M) || !is_overlap(P)) return nullptr;
  return open_synthesis<zyl_qmf_synthesisS_handle>(M, slots, mode, P, prototype, state, scratch, handle);
}

zyl_qmf_analysisL_handle* zyl_qmf_analysisL_reconfig(zyl_qmf_analysisL_handle* h, uint32_t M, uint32_t slots,
                                                     uint32_t mode, uint32_t P, const float* prototype) {
  // Both limits are checked separately and against the opening values, not the current ones. A
  // bank opened with 32 bands and P = 5 may shrink to 16 bands and later return to 32, but cannot
  // go to 48. A refusal leaves the handle as it was.
  if (!is_l_band_count(M) || !is_overlap(P) || M > h->open_bands || P > h->open_overlap) return nullptr;
  configure_analysis(h, M, slots, mode, P, prototype);
  return h;
}

// Clears the signal history only; configuration, tables and stride remain.
void ZYL_qmf_analysisL_init(zyl_qmf_analysisL_handle* h) { zero_analysis(h); }
void ZYL_qmf_analysisS_init(zyl_qmf_analysisS_handle* h) { zero_analysis(h); }
void ZYL_qmf_synthesisL_init(zyl_qmf_synthesisL_handle* h) {
  std::memset(h->history, 0, sizeof(float) * h->history_length);
}
void ZYL_qmf_synthesisS_init(zyl_qmf_synthesisS_handle* h) {
  std::memset(h->history, 0, sizeof(float) * h->history_length);
}

// Counted in floats and used by the real-valued calls only: it spaces the slots of the analysis
// output and of the synthesis input.
void ZYL_qmf_analysisL_set_slot_increment(zyl_qmf_analysisL_handle* h, uint32_t n) { h->slot_increment = n; }
void ZYL_qmf_synthesisL_set_slot_increment(zyl_qmf_synthesisL_handle* h, uint32_t n) { h->slot_increment = n; }
void ZYL_qmf_analysisS_set_slot_increment(zyl_qmf_analysisS_handle* h, uint32_t n) { h->slot_increment = n; }
void ZYL_qmf_synthesisS_set_slot_increment(zyl_qmf_synthesisS_handle* h, uint32_t n) { h->slot_increment = n; }

// The sizes for 64 bands, in floats: 9 * 64 and 7 * 64.
uint32_t ZYL_qmf_analysisL_get_max_filter_state_length(int32_t flag) { return flag != 0 ? 576u : 448u; }
uint32_t ZYL_qmf_analysisL_get_filter_state_length(int32_t flag, uint32_t M) { return (flag != 0 ? 9u : 7u) * M; }

void ZYL_load_CLqmf_analysisL_filter_stateL(zyl_qmf_analysisL_handle* h, const float* buffer) {
  // The buffer format has nine blocks, so with P = 4 the call returns without touching the
  // history.
  if (h->overlap != 5) return;
  const uint32_t M = h->bands;
  // The buffer runs from oldest to newest: history[8], the oldest between calls, comes from offset
  // 0 and history[0], the newest, from offset 8M.
  for (uint32_t i = 0; i < 9; ++i) std::memcpy(h->history[i], buffer + (8 - i) * M, sizeof(float) * M);
}
void ZYL_Lunload_CLqmf_analysisL_filter_state(zyl_qmf_analysisL_handle* h, float* buffer) {
  if (h->overlap != 5) return;
  const uint32_t M = h->bands;
  // Copying through the pointers puts the blocks in time order however often they have rotated, so
  // loading the result restores the same history. With P = 4 the buffer is left unwritten.
  for (uint32_t i = 0; i < 9; ++i) std::memcpy(buffer + (8 - i) * M, h->history[i], sizeof(float) * M);
}

// Real and complex analyses advance the same history, so calls to either continue from the samples
// the other has stored.
void ZYL_Lqmf_analysisL(zyl_qmf_analysisL_handle* h, float* out, const float* in) { analyse_real(h, out, in); }
void ZYL_Lqmf_analysisS(zyl_qmf_analysisS_handle* h, float* out, const float* in) { analyse_real(h, out, in); }
void ZYL_CLqmf_analysisL(zyl_qmf_analysisL_handle* h, zyl_cplx** out, const float* in) {
  analyse_complex(h, out, in);
}
void ZYL_CLqmf_analysisS(zyl_qmf_analysisS_handle* h, zyl_cplx** out, const float* in) {
  analyse_complex(h, out, in);
}

void ZYL_Lqmf_synthesisL(zyl_qmf_synthesisL_handle* h, float* out, const float* in) { synthesise_real(h, out, in); }
void ZYL_Sqmf_synthesisL(zyl_qmf_synthesisS_handle* h, float* out, const float* in) { synthesise_real(h, out, in); }
void ZYL_Lqmf_synthesisCL(zyl_qmf_synthesisL_handle* h, float* out, zyl_cplx** in) {
  synthesise_complex(h, out, in, h->complex_kernel);
}
void ZYL_Sqmf_synthesisCL(zyl_qmf_synthesisS_handle* h, float* out, zyl_cplx** in) {
  synthesise_complex(h, out, in, h->complex_kernel);
}
// Uses the kernel without the final doubling, so the samples are half of those from the normal
// complex synthesis.
void ZYL_Lqmf_synthesisCL_Head1Bit(zyl_qmf_synthesisL_handle* h, float* out, zyl_cplx** in) {
  synthesise_complex(h, out, in, h->complex_kernel_half);
}

uint32_t ZYL_qmf_analysisL_get_delay(const zyl_qmf_analysisL_handle* h) { return analysis_delay(h); }
uint32_t ZYL_qmf_analysisS_get_delay(const zyl_qmf_analysisS_handle* h) { return analysis_delay(h); }
// One sample more than the analysis formula: 289 for M = 64 and P = 5.
uint32_t ZYL_qmf_synthesisL_get_delay(const zyl_qmf_synthesisL_handle* h) { return analysis_delay(h) + 1; }
uint32_t ZYL_qmf_synthesisS_get_delay(const zyl_qmf_synthesisS_handle* h) { return analysis_delay(h) + 1; }

// Copies from other into h, and only the filter states; prototype, mode and stride of h stay its
// own.
void ZYL_qmf_synthesisL_copy_states(zyl_qmf_synthesisL_handle* h, const zyl_qmf_synthesisL_handle* other) {
  copy_states(h, other);
}
void ZYL_qmf_synthesisS_copy_states(zyl_qmf_synthesisS_handle* h, const zyl_qmf_synthesisS_handle* other) {
  copy_states(h, other);
}

// Nothing to release, since opening only places the handle, state and scratch in memory that the
// caller owns.
void ZYL_qmf_analysisL_close(zyl_qmf_analysisL_handle*) {}
void ZYL_qmf_synthesisL_close(zyl_qmf_synthesisL_handle*) {}
void ZYL_qmf_analysisS_close(zyl_qmf_analysisS_handle*) {}
void ZYL_qmf_synthesisS_close(zyl_qmf_synthesisS_handle*) {}

}  // extern "C"
