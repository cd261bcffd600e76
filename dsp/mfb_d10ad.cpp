// The d10ad complex-modulated filter bank.
//
// Per slot and channel the analysis folds the last ten blocks, weighted by the
// ten polyphase components of the prototype, into two M-point sequences A and
// B, twiddles them into one complex sequence and takes a scaled M-point FFT;
// the band values are the FFT outputs taken from both ends. The synthesis
// undoes the mapping, takes an unscaled FFT, twiddles, and runs the output
// through a chain of nine state vectors per channel (the polyphase filter).
// Every step works on groups of four block positions, matching the grouped
// layouts of the prototype and twiddle tables.
#include "vek/zyl_mfb_d10ad.h"

#include "vek/mfb_d10ad_gain.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vek/simd.h"

namespace {

using namespace vek::simd;

constexpr uint64_t kVectorAlign = 32;
// The slot counter wraps at a multiple of 9, so that the history ring (indexed
// by the counter mod 9) stays in order when it wraps.
constexpr uint32_t kCounterWrap = 4294967292u;  // 9 * 477218588

template <class T>
T* align_up(void* p, uint64_t align) {
  const uintptr_t a = (reinterpret_cast<uintptr_t>(p) + (align - 1)) & ~static_cast<uintptr_t>(align - 1);
  return reinterpret_cast<T*>(a);
}

// Lays regions out one after the other, each reserved with its size plus its
// alignment slack. With a null base it only counts, so the queries and the
// inits share one description of the layout.
class Carver {
 public:
  explicit Carver(void* base) : base_(static_cast<std::byte*>(base)) {}
  template <class T>
  T* take(uint64_t count, uint64_t align = kVectorAlign) {
    std::byte* at = base_ ? base_ + used_ : nullptr;
    used_ += count * sizeof(T) + align - 1;
    return at ? align_up<T>(at, align) : nullptr;
  }
  uint64_t used() const { return used_; }

 private:
  std::byte* base_;
  uint64_t used_ = 0;
};

static_assert(sizeof(mfb_rcp10km_ana_state) == 24 && sizeof(mfb_rcp10km_syn_state) == 16,
              "the memory formulas assume 64-bit pointers");

// Floats per channel: the analysis history, the synthesis states plus the
// sample the extra-latency synthesis carries from slot to slot.
uint64_t analysis_line(uint32_t M) { return 9ull * M; }
uint64_t synthesis_line(uint32_t M) { return 9ull * M + 1; }

// The record, the table of channel pointers and one zeroed line per channel.
template <class State>
uint64_t lay_out(void* memory, uint32_t channels, uint64_t line_floats, State** state, float*** table) {
  Carver carver(memory);
  *state = carver.take<State>(1);
  *table = carver.take<float*>(channels);
  for (uint32_t c = 0; c < channels; ++c) {
    float* line = carver.take<float>(line_floats);
    if (memory) {
      (*table)[c] = line;
      std::memset(line, 0, line_floats * sizeof(float));
    }
  }
  return carver.used();
}

const zyl_fft_pair* forward_pair(uint32_t M) {
  const zyl_fft_pair* pair = ZYL_r8_cplx_fwd_pair(static_cast<int32_t>(M));
  return pair ? pair : ZYL_r4_cplx_fwd_pair(static_cast<int32_t>(M));
}

// The two complex work vectors of M values (interleaved floats) in the scratch.
struct Work {
  float* fft_in;
  float* fft_out;
};
Work carve_work(void* scratch, uint32_t M) {
  float* first = align_up<float>(scratch, kVectorAlign);
  return {first, first + 2ull * M};
}

// Runs the kernel, or leaves zeros when no kernel exists for M.
void transform(zyl_fft_kernel kernel, const Work& w, uint32_t M) {
  if (kernel) {
    kernel(w.fft_out, w.fft_in, M);
  } else {
    std::memset(w.fft_out, 0, 8ull * M);
  }
}

// ---------------------------------------------------------------- analysis

enum class Analysis { current, legacy, legacy_twiddle };

// The band values leave the FFT times gain, which is exact for a power of two
// and 1.0 for the exported analyses.
template <Analysis K>
void analyse_block(float* history, uint32_t counter, const float* P, const float* T, const float* Q,
                   const float* x, zyl_cplx* X, const Work& w, zyl_fft_kernel fft, uint32_t M, float gain) {
  constexpr bool reversed_input = K != Analysis::current;
  // H[m] is the block of age 9 - m; the input block u is the tenth component.
  const float* H[9];
  const uint32_t oldest = counter % 9;
  for (uint32_t m = 0; m < 9; ++m) H[m] = history + ((oldest + m) % 9) * static_cast<uint64_t>(M);
  float* newest = history + oldest * static_cast<uint64_t>(M);
  const f32x4 half = splat(0.5f);

  for (uint32_t n = 0; n < M; n += 4) {
    const f32x4 u = mul(reversed_input ? reverse(load(x + (M - 4 - n))) : load(x + n), half);
    const float* p = P + 10ull * n;  // the ten runs of four of this group
    // Components of signs + + - - + + - - + +: even ones into A, odd ones into B.
    f32x4 a = mul(load(p + 0), load(H[0] + n));
    f32x4 b = mul(load(p + 4), load(H[1] + n));
    a = fnmadd(load(p + 8), load(H[2] + n), a);
    b = fnmadd(load(p + 12), load(H[3] + n), b);
    a = fmadd(load(p + 16), load(H[4] + n), a);
    b = fmadd(load(p + 20), load(H[5] + n), b);
    a = fnmadd(load(p + 24), load(H[6] + n), a);
    b = fnmadd(load(p + 28), load(H[7] + n), b);
    a = fmadd(load(p + 32), load(H[8] + n), a);
    b = fmadd(load(p + 36), u, b);
    store(newest + n, u);  // the oldest block has been read at these positions
    const f32x4 wr = load(T + 2ull * n);
    const f32x4 wi = load(T + 2ull * n + 4);
    const split_cf32x4 y = reversed_input ? twiddle(split_cf32x4{a, b}, wr, wi) : twiddle(split_cf32x4{b, a}, wr, wi);
    store_interleave(w.fft_in + 2ull * n, y.re, y.im);
  }

  transform(fft, w, M);

  const float* Y = w.fft_out;
  for (uint32_t k = 0; k < M / 2; ++k) {
    const float lo_re = Y[2 * k] * gain, lo_im = Y[2 * k + 1] * gain;
    const float hi_re = Y[2 * (M - 1 - k)] * gain, hi_im = Y[2 * (M - 1 - k) + 1] * gain;
    if constexpr (K == Analysis::current) {
      X[2 * k] = {lo_re, lo_im};
      X[2 * k + 1] = {hi_re, -hi_im};
    } else if constexpr (K == Analysis::legacy) {
      X[2 * k] = {-lo_im, -lo_re};
      X[2 * k + 1] = {-hi_im, hi_re};
    } else {
      // i (q0 conj(Y[k])) and -i (q1 Y[M-1-k])
      const float q0r = Q[4 * k], q0i = Q[4 * k + 1], q1r = Q[4 * k + 2], q1i = Q[4 * k + 3];
      const float ar = q0r * lo_re + q0i * lo_im, ai = q0i * lo_re - q0r * lo_im;
      const float br = q1r * hi_re - q1i * hi_im, bi = q1r * hi_im + q1i * hi_re;
      X[2 * k] = {-ai, ar};
      X[2 * k + 1] = {bi, -br};
    }
  }
}

template <Analysis K>
void analyse(mfb_rcp10km_ana_state* state, const float* P, const float* T, const float* Q, void* scratch,
             uint32_t channels, uint32_t slots, uint32_t M, zyl_cplx*** out, const float*** in, float gain = 1.0f) {
  if (slots == 0) return;
  const Work w = carve_work(scratch, M);
  const zyl_fft_kernel fft = state->fft ? state->fft->scaled : ZYL_r4_cplx_fwd_scaled(static_cast<int32_t>(M));
  for (uint32_t s = 0; s < slots; ++s) {
    const uint32_t counter = state->slot_counter;
    for (uint32_t c = 0; c < channels; ++c) {
      analyse_block<K>(state->channel_history[c], counter, P, T, Q, in[s][c], out[s][c], w, fft, M, gain);
    }
    state->slot_counter = counter + 1 == kCounterWrap ? 0 : counter + 1;
  }
}

}  // namespace

namespace vek::dsp {

void d10ad_analysis_with_gain(mfb_rcp10km_ana_state* state, const float* prototype, const float* twiddles,
                              void* scratch, uint32_t channels, uint32_t slots, uint32_t bands, zyl_cplx*** out,
                              const float*** in, float gain) {
  analyse<Analysis::current>(state, prototype, twiddles, nullptr, scratch, channels, slots, bands, out, in, gain);
}

void d10ad_analysis_legacy_with_gain(mfb_rcp10km_ana_state* state, const float* prototype, const float* twiddles,
                                     void* scratch, uint32_t channels, uint32_t slots, uint32_t bands,
                                     zyl_cplx*** out, const float*** in, float gain) {
  analyse<Analysis::legacy>(state, prototype, twiddles, nullptr, scratch, channels, slots, bands, out, in, gain);
}

}  // namespace vek::dsp

namespace {

// --------------------------------------------------------------- synthesis

// One term q_m * (c or d) with its sign; q_m is the prototype component m.
struct Term {
  uint32_t m;
  bool uses_d;
  bool minus;
};
// out = 2 (S_0 + out_term); S_k <- S_{k+1} + chain[k], with S_9 = 0.
struct Recurrence {
  Term out;
  Term chain[9];
};
constexpr Recurrence kEvenRecurrence = {
    {9, false, false},
    {{8, true, false}, {7, false, true}, {6, true, true}, {5, false, false}, {4, true, false},
     {3, false, true}, {2, true, true}, {1, false, false}, {0, true, false}}};
constexpr Recurrence kSymmetricRecurrence = {
    {0, true, true},
    {{1, false, false}, {2, true, false}, {3, false, true}, {4, true, true}, {5, false, false},
     {6, true, false}, {7, false, true}, {8, true, true}, {9, false, false}}};
constexpr Recurrence kLegacyRecurrence = {
    {0, false, false},
    {{1, true, true}, {2, false, true}, {3, true, false}, {4, false, false}, {5, true, true},
     {6, false, true}, {7, true, false}, {8, false, false}, {9, true, true}}};

enum class Synthesis { even_0, even_1, even_2, even_3, symmetric, legacy, legacy_extra_latency };

constexpr bool is_even(Synthesis F) {
  return F == Synthesis::even_0 || F == Synthesis::even_1 || F == Synthesis::even_2 || F == Synthesis::even_3;
}
constexpr bool is_legacy(Synthesis F) { return F == Synthesis::legacy || F == Synthesis::legacy_extra_latency; }
constexpr const Recurrence& recurrence(Synthesis F) {
  return is_even(F) ? kEvenRecurrence : F == Synthesis::symmetric ? kSymmetricRecurrence : kLegacyRecurrence;
}

// Output of the polyphase filter for block positions n .. n+3; updates the states.
template <Synthesis F>
[[gnu::always_inline]] inline f32x4 filter_group(float* S, const float* P, uint32_t n, uint32_t M, f32x4 c, f32x4 d) {
  constexpr const Recurrence& R = recurrence(F);
  // The even flavours read the prototype at position M-1-n.
  const float* p = P + 10ull * (is_even(F) ? M - 4 - n : n);
  auto apply = [&](const Term& t, f32x4 acc) {
    const f32x4 q = is_even(F) ? reverse(load(p + 4 * t.m)) : load(p + 4 * t.m);
    const f32x4 v = t.uses_d ? d : c;
    return t.minus ? fnmadd(q, v, acc) : fmadd(q, v, acc);
  };
  const f32x4 y = mul(splat(2.0f), apply(R.out, load(S + n)));
  for (uint32_t k = 0; k < 8; ++k) {
    store(S + k * static_cast<uint64_t>(M) + n, apply(R.chain[k], load(S + (k + 1) * static_cast<uint64_t>(M) + n)));
  }
  store(S + 8ull * M + n, apply(R.chain[8], zero()));
  return y;
}

template <Synthesis F>
void synthesise_block(float* S, const float* P, const float* T, const zyl_cplx* X, float* out, const Work& w,
                      zyl_fft_kernel fft, uint32_t M) {
  float* z = w.fft_in;
  for (uint32_t k = 0; k < M / 2; ++k) {
    const zyl_cplx lo = X[2 * k], hi = X[2 * k + 1];
    float* zl = z + 2 * k;
    float* zh = z + 2 * (M - 1 - k);
    if constexpr (is_legacy(F)) {  // i X[2k] and i conj(X[2k+1])
      zl[0] = -lo.im, zl[1] = lo.re;
      zh[0] = hi.im, zh[1] = hi.re;
    } else {  // conj(X[2k]) and X[2k+1]
      zl[0] = lo.re, zl[1] = -lo.im;
      zh[0] = hi.re, zh[1] = hi.im;
    }
  }

  transform(fft, w, M);

  // The extra-latency flavour is the legacy synthesis one sample later: its
  // block starts with the last sample of the previous one.
  float* carried = S + 9ull * M;
  const float previous_last = *carried;
  for (uint32_t n = 0; n < M; n += 4) {
    f32x4 zr, zi;
    load_deinterleave(w.fft_out + 2ull * n, zr, zi);
    const split_cf32x4 v = twiddle(split_cf32x4{zr, zi}, load(T + 2ull * n), load(T + 2ull * n + 4));
    f32x4 c = v.re, d = v.im;  // rotation by 1
    if constexpr (F == Synthesis::even_1) c = neg(v.im), d = v.re;
    if constexpr (F == Synthesis::even_2) c = neg(v.re), d = neg(v.im);
    if constexpr (F == Synthesis::even_3) c = v.im, d = neg(v.re);
    const f32x4 y = filter_group<F>(S, P, n, M, c, d);
    if constexpr (F == Synthesis::legacy) {  // written time-reversed
      store(out + (M - 4 - n), reverse(y));
    } else if constexpr (F == Synthesis::legacy_extra_latency) {
      if (n == 0) {
        float last[4];
        store(last, reverse(y));
        out[M - 3] = last[0], out[M - 2] = last[1], out[M - 1] = last[2];
        *carried = last[3];
      } else {
        store(out + (M - 3 - n), reverse(y));
      }
    } else {
      store(out + n, y);
    }
  }
  if constexpr (F == Synthesis::legacy_extra_latency) out[0] = previous_last;
}

template <Synthesis F>
void synthesise(mfb_rcp10km_syn_state* state, const float* P, const float* T, void* scratch, uint32_t channels,
                uint32_t slots, uint32_t M, float*** out, const zyl_cplx*** in) {
  if (slots == 0 || channels == 0) return;
  const Work w = carve_work(scratch, M);
  const zyl_fft_kernel fft = state->fft ? state->fft->unscaled : ZYL_r4_cplx_fwd_unscaled(static_cast<int32_t>(M));
  for (uint32_t s = 0; s < slots; ++s) {
    for (uint32_t c = 0; c < channels; ++c) {
      synthesise_block<F>(state->channel_state[c], P, T, in[s][c], out[s][c], w, fft, M);
    }
  }
}

}  // namespace

extern "C" {

uint64_t ZYL_mfb_d10ad_analysisL_query_mem(uint32_t channels, uint32_t, uint32_t bands) {
  mfb_rcp10km_ana_state* state;
  float** table;
  return lay_out(nullptr, channels, analysis_line(bands), &state, &table);
}

uint64_t ZYL_mfb_d10ad_synthesisCL_query_mem(uint32_t channels, uint32_t, uint32_t bands) {
  mfb_rcp10km_syn_state* state;
  float** table;
  return lay_out(nullptr, channels, synthesis_line(bands), &state, &table);
}

uint64_t ZYL_mfb_d10ad_analysisL_query_scratch(uint32_t, uint32_t, uint32_t bands) {
  return 16ull * bands + (kVectorAlign - 1);
}

uint64_t ZYL_mfb_d10ad_synthesisCL_query_scratch(uint32_t, uint32_t, uint32_t bands) {
  return 16ull * bands + (kVectorAlign - 1);
}

mfb_rcp10km_ana_state* ZYL_CLmfb_d10ad_analysisL_init(uint32_t channels, uint32_t, uint32_t bands, void* memory) {
  mfb_rcp10km_ana_state* state;
  float** table;
  lay_out(memory, channels, analysis_line(bands), &state, &table);
  state->channel_history = table;
  state->fft = forward_pair(bands);
  state->slot_counter = 0;
  return state;
}

mfb_rcp10km_syn_state* ZYL_Lmfb_d10ad_synthesisCL_init(uint32_t channels, uint32_t, uint32_t bands, void* memory) {
  mfb_rcp10km_syn_state* state;
  float** table;
  lay_out(memory, channels, synthesis_line(bands), &state, &table);
  state->channel_state = table;
  state->fft = forward_pair(bands);
  return state;
}

void ZYL_mfb_d10ad_analysisL_reset_channel(mfb_rcp10km_ana_state* state, uint32_t bands, uint32_t channel) {
  std::memset(state->channel_history[channel], 0, analysis_line(bands) * sizeof(float));
}

void ZYL_CLmfb_d10ad_analysisL_close(mfb_rcp10km_ana_state*) {}
void ZYL_Lmfb_d10ad_synthesisCL_close(mfb_rcp10km_syn_state*) {}
void ZYL_load_mfb_d10ad_analysisL_filter_state(void) {}
void ZYL_unload_mfb_d10ad_analysisL_filter_state(void) {}

void ZYL_CLmfb_d10ad_analysisL(mfb_rcp10km_ana_state* state, const float* prototype, const float* twiddles,
                               void* scratch, uint32_t channels, uint32_t slots, uint32_t bands, zyl_cplx*** out,
                               const float*** in) {
  analyse<Analysis::current>(state, prototype, twiddles, nullptr, scratch, channels, slots, bands, out, in);
}

void ZYL_CLmfb_d10ad_analysisL_legacy(mfb_rcp10km_ana_state* state, const float* prototype, const float* twiddles,
                                      void* scratch, uint32_t channels, uint32_t slots, uint32_t bands,
                                      zyl_cplx*** out, const float*** in) {
  analyse<Analysis::legacy>(state, prototype, twiddles, nullptr, scratch, channels, slots, bands, out, in);
}

void ZYL_CLmfb_d10ad_analysisL_legacy_twiddle(mfb_rcp10km_ana_state* state, const float* prototype,
                                              const float* twiddles, const float* post_twiddles, void* scratch,
                                              uint32_t channels, uint32_t slots, uint32_t bands, zyl_cplx*** out,
                                              const float*** in) {
  analyse<Analysis::legacy_twiddle>(state, prototype, twiddles, post_twiddles, scratch, channels, slots, bands, out,
                                    in);
}

#define ZYL_MFB_D10AD_SYNTHESIS(NAME, FLAVOUR)                                                                   \
  void NAME(mfb_rcp10km_syn_state* state, const float* prototype, const float* twiddles, void* scratch,        \
            uint32_t channels, uint32_t slots, uint32_t bands, float*** out, const zyl_cplx*** in) {           \
    synthesise<Synthesis::FLAVOUR>(state, prototype, twiddles, scratch, channels, slots, bands, out, in);     \
  }
ZYL_MFB_D10AD_SYNTHESIS(ZYL_Lmfb_d10ad_synthesisCL_even_0, even_0)
ZYL_MFB_D10AD_SYNTHESIS(ZYL_Lmfb_d10ad_synthesisCL_even_1, even_1)
ZYL_MFB_D10AD_SYNTHESIS(ZYL_Lmfb_d10ad_synthesisCL_even_2, even_2)
ZYL_MFB_D10AD_SYNTHESIS(ZYL_Lmfb_d10ad_synthesisCL_even_3, even_3)
ZYL_MFB_D10AD_SYNTHESIS(ZYL_Lmfb_d10ad_synthesisCL_symmetric, symmetric)
ZYL_MFB_D10AD_SYNTHESIS(ZYL_Lmfb_d10ad_synthesisCL_legacy, legacy)
ZYL_MFB_D10AD_SYNTHESIS(ZYL_Lmfb_d10ad_synthesisCL_legacy_extra_latency, legacy_extra_latency)
#undef ZYL_MFB_D10AD_SYNTHESIS

}  // extern "C"
