/*
 * Turns band samples into one spectrum frame per 16 slots. Each call mixes the channels of a slot
 * and adds the band powers to an accumulator in the state; with two channels and binaural on, it
 * also stores cross products and magnitudes for that slot. The 16th call takes square roots,
 * scales the frame and raises frame_ready, which the other 15 calls hold at 0. Records are placed
 * in caller memory, so the init functions must stay within the byte counts their queries return.
 * PCM input gets set-up records but no frames.
 */
#include "spectrum.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "placement.h"
#include "vec_math.h"
#include "vek/zyl_dsp.h"

using vek::classifier::advance;
using vek::classifier::align_up;
using vek::classifier::pow2;

namespace {

constexpr uint32_t kPcmDomain = 1;
constexpr uint32_t kBandDomain = 2;
constexpr uint32_t kFrameSlots = 16;
constexpr uint32_t kAllBits = 0xffffffffu;

// The strict routines are used only for a 32-byte aligned start and a length that is a multiple of
// 4. A 77-band frame leaves a remainder of 1 and so takes the flexible ones.
bool strict_ok(const float* x, uint32_t n) { return reinterpret_cast<uintptr_t>(x) % 32 == 0 && n % 4 == 0; }

// The power sums need no clearing here, because slot 0 makes the next process call clear them.
void reset(spec_calc_state* s) {
  s->slot = 0;
  s->reserve_word = 0;
  std::memset(s->reserve, 0, sizeof s->reserve);
}

// Adds one slot's band powers of the mixed channel; the weights carry the
// down-mix and a common 1/4 that keeps the sums in range.
void accumulate(spec_calc_state* s, const clvec_buffer* view, uint32_t n) {
  const uint32_t c = view->channels;
  // Missing channels stay null, and each branch below reads only the channels its count
  // guarantees. A count of 0 adds nothing to the sums.
  const zyl_cplx* x0 = c > 0 ? view->channel_table[0][0] : nullptr;
  const zyl_cplx* x1 = c > 1 ? view->channel_table[1][0] : nullptr;
  const zyl_cplx* x2 = c > 2 ? view->channel_table[2][0] : nullptr;
  // The factor 0.0625 is the square of 1/4, the common scale applied to power. A single channel
  // with re = 4 and im = 0 becomes 1 after its weight and adds 0.0625.
  const auto add = [s](uint32_t b, float re, float im) { s->power[b] += 0.0625f * (re * re + im * im); };
  if (c == 1) {
    for (uint32_t b = 0; b < n; ++b) add(b, 0.25f * x0[b].re, 0.25f * x0[b].im);
  } else if (c == 2) {
    for (uint32_t b = 0; b < n; ++b)
      add(b, 0.25f * x0[b].re + 0.25f * x1[b].re, 0.25f * x0[b].im + 0.25f * x1[b].im);
  } else if (c == 3 && s->downmix_mode == 1) {
    for (uint32_t b = 0; b < n; ++b)
      add(b, 0.125f * x0[b].re + 0.125f * x1[b].re + 0.3535f * x2[b].re,
          0.125f * x0[b].im + 0.125f * x1[b].im + 0.3535f * x2[b].im);
  } else if (c == 3 && s->downmix_mode == 2) {
    // Mode 2 takes the third channel alone, with the same weight as single-channel input.
    for (uint32_t b = 0; b < n; ++b) add(b, 0.25f * x2[b].re, 0.25f * x2[b].im);
  }
}

// The caller ensures two channels, a history and at most 77 bands. The cross product is x times
// the conjugate of y: x = (0, 1) and y = (1, 0) give (0, 1).
void capture(binaural_capture* h, const clvec_buffer* view, uint32_t n, uint32_t t) {
  const zyl_cplx* x = view->channel_table[0][0];
  const zyl_cplx* y = view->channel_table[1][0];
  for (uint32_t b = 0; b < n; ++b) {
    // Cross products are indexed by band and then slot, magnitudes by slot and then band, with the
    // second channel starting MI_CAPTURE_BANDS further on.
    h->cross_re[b][t] = x[b].re * y[b].re + x[b].im * y[b].im;
    h->cross_im[b][t] = x[b].im * y[b].re - x[b].re * y[b].im;
    h->cross_mask[b][t] = kAllBits;
    h->magnitude[t][b] = std::sqrt(x[b].re * x[b].re + x[b].im * x[b].im);
    h->magnitude[t][MI_CAPTURE_BANDS + b] = std::sqrt(y[b].re * y[b].re + y[b].im * y[b].im);
    h->magnitude_mask[t][b] = kAllBits;
    h->magnitude_mask[t][MI_CAPTURE_BANDS + b] = kAllBits;
  }
}

// Magnitudes of the frame, shifted up by the headroom of the largest (at most
// 14 - k, k standing for the mix's own scale) so the features see them
// block-floating.
void complete_frame(const spec_calc_state* s, uint32_t channels, uint32_t n, mi_spectrum_frame* frame) {
  // One channel gives 0, two or more in mode 1 give 1, and three channels in mode 2 give 0, since
  // only one of them was mixed.
  const int32_t k =
      (s->downmix_mode == 1 || channels < 3) ? static_cast<int32_t>(std::min(channels, 2u)) - 1 : 0;
  float* m = frame->magnitudes[0];
  float sum = 0.0f;
  for (uint32_t b = 0; b < n; ++b) {
    m[b] = std::sqrt(s->power[b]);
    sum += m[b];
  }
  const bool strict = strict_ok(m, n);
  const int32_t headroom = static_cast<int32_t>(strict ? ZYL_vec_UnormLU_strict(m, n) : zyl_vec_UnormLU_flex(m, n));
  // The cap keeps a very quiet frame from being shifted without limit: 14 when k is 0, 13 when k
  // is 1.
  const int32_t shift = std::min(headroom, 14 - k);
  if (strict) {
    ZYL_vec_LshlLIU_inplace_strict(m, shift, n);
  } else {
    zyl_vec_LshlLIU_inplace_flex(m, shift, n);
  }
  frame->band_count = n;
  // The sum was taken before the shift, so the shift is applied here, less the 7 recorded in
  // sum_exponent. A shift of 3 multiplies by 1/16.
  frame->magnitude_sum = sum * pow2(shift - 7);
  frame->sum_exponent = 7;
  frame->level_exponent = 7;
  // Records the shift so that a reader can undo it; k = 1 with a shift of 13 gives 12.
  frame->magnitude_exponent = k + shift - 2;
}

}  // namespace

extern "C" {

// Band input needs 47 bytes for this record with its slack and 903 for the spectrum state; PCM
// adds 23 and 11 for its two set-up records.
uint64_t VEK_CPDP_PVT_mi_pre_query_memory(const mi_pre_params* p) { return p->input_domain == kPcmDomain ? 984 : 950; }

uint64_t VEK_CPDP_PVT_mi_pre_query_scratch(const mi_pre_params* p) {
  return VEK_CPDP_PVT_spec_calc_query_scratch(p->input_domain);
}

mi_pre_state* VEK_CPDP_PVT_mi_pre_init(void* memory, const mi_pre_params* p) {
  auto* s = align_up<mi_pre_state>(memory, 8);
  std::memset(s, 0, sizeof *s);
  s->band_count = p->band_count;
  s->fixed_three = 3;
  s->sample_rate_index = p->sample_rate_index;
  s->input_domain = p->input_domain;
  const bool pcm = p->input_domain == kPcmDomain;
  // One-channel PCM uses 341 bins in place of the configured count. Binaural starts at 0 and is
  // switched on later.
  const spec_calc_params spectrum{pcm && p->pcm_channels == 1 ? 341u : p->band_count, 3, p->downmix_mode,
                                  p->input_domain, 0};
  s->spectrum = VEK_CPDP_PVT_spec_calc_init(s + 1, &spectrum);
  if (pcm) {
    std::byte* at = advance(s->spectrum, sizeof(spec_calc_state));
    // One-channel input stores half the block and a factor of 2, so 1024 and 2 for a block of
    // 2048; other input stores zeros.
    auto* resampler = align_up<mi_resample_state>(at, 4);
    *resampler = p->pcm_channels == 1 ? mi_resample_state{p->block_size / 2, 2} : mi_resample_state{};
    auto* down_mix = align_up<mi_down_mix_state>(resampler + 1, 4);
    *down_mix = {1};
    s->resampler = resampler;
    s->downmix = down_mix;
  }
  return s;
}

void VEK_CPDP_PVT_mi_pre_reset(mi_pre_state* s) {
  if (s != nullptr) VEK_CPDP_PVT_spec_calc_reset(s->spectrum);
}

void VEK_CPDP_PVT_mi_pre_set_binaural_enable(mi_pre_state* s, uint32_t enable) {
  if (s != nullptr) VEK_CPDP_PVT_spec_calc_set_binaural_enable(s->spectrum, enable);
}

void VEK_CPDP_PVT_mi_pre_process(mi_pre_state* s, const clvec_buffer* view, mi_input_buffer* input) {
  if (s != nullptr) VEK_CPDP_PVT_spec_calc_process(s->spectrum, view, input);
}

void VEK_CPDP_PVT_mi_pre_close(mi_pre_state* s) {
  if (s == nullptr) return;
  // The nested records are closed before the pointers to them are cleared. For band input the last
  // two are null, which their close functions accept.
  VEK_CPDP_PVT_spec_calc_close(s->spectrum);
  VEK_CPDP_PVT_down_mix_close(s->downmix);
  VEK_CPDP_PVT_resample_close(s->resampler);
  std::memset(s, 0, sizeof *s);
}

// The 903 bytes are the 896 that the state may take at most, plus 7 for alignment.
uint64_t VEK_CPDP_PVT_spec_calc_query_memory(void) { return 903; }

uint64_t VEK_CPDP_PVT_spec_calc_query_scratch(uint32_t input_domain) {
  const uint64_t bins = input_domain == kBandDomain ? 77 : 1024;
  // For 77 bands this is 1342 + 308 + 31 = 1681 bytes.
  return ((16 * bins + 48) | 62) + 4 * bins + 31;
}

spec_calc_state* VEK_CPDP_PVT_spec_calc_init(void* memory, const spec_calc_params* p) {
  auto* s = align_up<spec_calc_state>(memory, 8);
  std::memset(s, 0, sizeof *s);
  s->band_count = p->band_count;
  s->fixed_three = 3;
  s->downmix_mode = p->downmix_mode;
  s->input_domain = p->input_domain;
  s->binaural = p->binaural;
  if (p->input_domain == kPcmDomain) {
    s->fft = ZYL_r8_cplx_fwd_pair(1024);
    // The second pair is asked for only when the first request returns null.
    if (s->fft == nullptr) s->fft = ZYL_r4_cplx_fwd_pair(1024);
  }
  reset(s);
  return s;
}

void VEK_CPDP_PVT_spec_calc_reset(spec_calc_state* s) {
  if (s != nullptr) reset(s);
}

void VEK_CPDP_PVT_spec_calc_set_binaural_enable(spec_calc_state* s, uint32_t enable) {
  if (s != nullptr) s->binaural = enable;
}

void VEK_CPDP_PVT_spec_calc_process(spec_calc_state* s, const clvec_buffer* view, mi_input_buffer* input) {
  // PCM input has no front end and makes no frames.
  if (s == nullptr || s->input_domain != kBandDomain) return;
  // The accumulators and the capture history hold 77 bands.
  const uint32_t n = std::min(s->band_count, MI_SPECTRUM_MAX_BANDS);
  // Sums start afresh with each frame, and clearing them here also covers the first frame after a
  // reset.
  if (s->slot == 0) std::fill(s->power, s->power + n, 0.0f);
  accumulate(s, view, n);
  binaural_capture* history = input->frame->capture;
  // Without a history laid out at init a later binaural switch captures nothing.
  if (view->channels == 2 && n != 0 && s->binaural != 0 && history != nullptr) capture(history, view, n, s->slot);
  if (++s->slot < kFrameSlots) {
    input->frame_ready = 0;
    return;
  }
  // The channel count of the 16th slot sets the exponents for the whole frame.
  complete_frame(s, view->channels, n, input->frame);
  s->slot = 0;
  input->frame_ready = 1;
}

void VEK_CPDP_PVT_spec_calc_close(spec_calc_state* s) {
  if (s != nullptr) std::memset(s, 0, sizeof *s);
}

uint64_t VEK_CPDP_PVT_resample_query_memory(void) { return 23; }

void* VEK_CPDP_PVT_resample_init(void* memory, uint32_t half_block, uint32_t factor) {
  auto* r = align_up<mi_resample_state>(memory, 8);
  *r = {half_block, factor};
  return r;
}

void VEK_CPDP_PVT_resample_close(void* state) {
  if (state != nullptr) std::memset(state, 0, sizeof(mi_resample_state));
}

uint64_t VEK_CPDP_PVT_down_mix_query_memory(void) { return 11; }
uint64_t VEK_CPDP_PVT_down_mix_query_scratch(void) { return 0; }

void* VEK_CPDP_PVT_down_mix_init(void* memory, uint32_t mode) {
  auto* d = align_up<mi_down_mix_state>(memory, 8);
  *d = {mode};
  return d;
}

void VEK_CPDP_PVT_down_mix_close(void* state) {
  if (state != nullptr) std::memset(state, 0, sizeof(mi_down_mix_state));
}

}  // extern "C"
