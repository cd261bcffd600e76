// Data bass: the dry delay line every block passes through (7 slots) and the
// harmonic path beside it. The lowest hybrid bands are interpolated 8-fold,
// raised to integer powers, optionally compressed, analysed again by an
// 8-band filter bank and the hybrid split, and mixed into the delayed bands.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "align.h"
#include "bass_common.h"
#include "vek/bass.h"
#include "vek/simd.h"
#include "vek/vek_cpdp_hybrid.h"
#include "vek/vek_cpdp_mfb.h"
#include "vek/vek_cpdp_rate_config.h"
#include "vek/zyl_dsp.h"

using namespace bass_detail;

namespace {

constexpr uint32_t kDataBassRows = 11;     // dry delay-line slots per channel
constexpr uint32_t kSources = 6;           // source bands per channel
constexpr uint32_t kSourceBand[kSources] = {0, 2, 4, 6, 7, 9};
constexpr uint32_t kFold = 8;              // interpolation factor
constexpr uint32_t kSamples = kFold * kBlockSlots;  // harmonic samples per block (32)
constexpr uint32_t kTaps = 80;             // interpolation prototype
constexpr uint32_t kAccumulator = kTaps - kFold;    // 72 values carried between slots
constexpr uint32_t kRingSamples = 2 * kSamples;     // the 32-sample delay of the harmonic signal
constexpr uint32_t kAnalysisBands = 8;
constexpr uint32_t kAnalysisRows = 10;     // analysis ring slots per channel
constexpr uint32_t kSplitTaps = 11;        // the low-latency hybrid split
constexpr uint32_t kHybridOut = 21;        // hybrid bands the harmonic signal reaches
constexpr uint32_t kMaxChannels = 12;
constexpr float kEnvelopeStart = 0.70710677f;
constexpr float kFadeRatio = 0.8988252f;

}  // namespace

struct data_bass_state {
  uint32_t channels;
  const data_bass_filter_record* filters;
  zyl_cplx* delay_line;    // channels x 11 slots x 80 values
  float* interpolation;    // channels x 6 source bands x 72 accumulated values (72 real, then 72 imaginary parts)
  float* envelopes;        // channels x 6, the source bands' envelope followers
  uint8_t* envelope_unset; // channels x 6: 1 until the follower's first update
  float* levels;           // channels compressor level followers, then the shared gain
  float* harmonic_ring;    // channels x 64 samples
  zyl_cplx* analysis_ring; // channels x 10 slots x 8 bands
  mfb_rcp10km_ana_state* bank;
  nyquist_filters_844_state* split;
  const nyquist_filters_844_set* split_set;
  uint32_t delay_position;     // 0..10
  uint32_t harmonic_position;  // 0 or 32
  uint32_t analysis_position;  // 0..9
  // Fade and change tracking of the harmonic path.
  int32_t last_shift;
  uint32_t last_source_count;
  int32_t active;
  uint32_t fade_state;  // 0 none, 1 fading in, 2 fading out
  float fade_gain;
  int32_t last_mode;
};

namespace {

enum FadeState : uint32_t { kNoFade = 0, kFadingIn = 1, kFadingOut = 2 };

// Places the state and its regions in memory. Every region reserves its
// alignment loss, so the total does not depend on where memory starts.
class Layout {
 public:
  explicit Layout(void* base) : at_(static_cast<uint8_t*>(base)) {}
  template <class T>
  T* take(uint64_t count, uintptr_t align) {
    T* p = vek::device::align_up<T>(at_, align);
    at_ += count * sizeof(T) + (align - 1);
    return p;
  }
  void* raw(uint64_t bytes) {
    void* p = at_;
    at_ += bytes;
    return p;
  }

 private:
  uint8_t* at_;
};

uint64_t data_bass_bytes(uint32_t channels) { return 12522ull * channels + 817; }

zyl_cplx* data_bass_slot(data_bass_state* s, uint32_t channel, uint32_t row) {
  return s->delay_line + (static_cast<size_t>(channel) * kDataBassRows + row) * kSlotValues;
}

zyl_cplx* analysis_slot(data_bass_state* s, uint32_t channel, uint32_t row) {
  return s->analysis_ring + (static_cast<size_t>(channel) * kAnalysisRows + row) * kAnalysisBands;
}

float* harmonic_buffer(float* record, uint32_t channel, uint32_t source) {
  return record + (static_cast<size_t>(channel) * kSources + source) * kSamples;
}

const float* harmonic_buffer(const float* record, uint32_t channel, uint32_t source) {
  return record + (static_cast<size_t>(channel) * kSources + source) * kSamples;
}

bool harmonic_tables_present(const data_bass_filter_record* f) {
  return f != nullptr && f->prototype != nullptr && f->twiddles != nullptr && f->interpolation != nullptr;
}

void data_bass_reset_processing(data_bass_state* s) {
  const uint32_t n = s->channels;
  std::fill_n(s->envelopes, kSources * n, kEnvelopeStart);
  std::fill_n(s->envelope_unset, kSources * n, uint8_t{1});
  std::memset(s->interpolation, 0, sizeof(float) * 2 * kAccumulator * kSources * n);
  std::memset(s->harmonic_ring, 0, sizeof(float) * kRingSamples * n);
  std::memset(s->analysis_ring, 0, sizeof(zyl_cplx) * kAnalysisBands * kAnalysisRows * n);
  std::fill_n(s->levels, n + 1, 0.0f);
  s->harmonic_position = 0;
  s->analysis_position = 0;
}

// |x| without overflow, in exactly rounded operations (the same bits on every target).
float magnitude(zyl_cplx x) {
  const double re = static_cast<double>(x.re), im = static_cast<double>(x.im);
  return static_cast<float>(std::sqrt(re * re + im * im));
}

// The interpolation prototype in four-lane groups of real and imaginary parts.
struct SplitPrototype {
  alignas(32) float re[kTaps];
  alignas(32) float im[kTaps];
  explicit SplitPrototype(const zyl_cplx* c) {
    for (uint32_t k = 0; k < kTaps; k += 4) {
      vek::simd::f32x4 r, i;
      vek::simd::load_deinterleave(&c[k].re, r, i);
      vek::simd::store(re + k, r);
      vek::simd::store(im + k, i);
    }
  }
};

// One input value z through the polyphase interpolator: 8 outputs from the
// accumulator (Ar, Ai: 72 real and imaginary parts) plus z C[0..7], then the
// accumulator moves on by 8 and takes z C[8..79].
void interpolate_slot(zyl_cplx z, const SplitPrototype& C, float* Ar, float* Ai, float* out_re, float* out_im) {
  using namespace vek::simd;
  const f32x4 zr = splat(z.re), zi = splat(z.im);
  const auto product = [&](uint32_t k, f32x4& pr, f32x4& pi) {
    const f32x4 cr = load(C.re + k), ci = load(C.im + k);
    pr = sub(mul(zr, cr), mul(zi, ci));
    pi = add(mul(zr, ci), mul(zi, cr));
  };
  f32x4 pr, pi;
  for (uint32_t k = 0; k < kFold; k += 4) {
    product(k, pr, pi);
    store(out_re + k, add(load(Ar + k), pr));
    store(out_im + k, add(load(Ai + k), pi));
  }
  for (uint32_t k = 0; k < kAccumulator - kFold; k += 4) {
    product(k + kFold, pr, pi);
    store(Ar + k, add(load(Ar + k + kFold), pr));
    store(Ai + k, add(load(Ai + k + kFold), pi));
  }
  for (uint32_t k = kAccumulator - kFold; k < kAccumulator; k += 4) {
    product(k + kFold, pr, pi);
    store(Ar + k, pr);
    store(Ai + k, pi);
  }
}

// 2^k for the gain shift; the core's shift is 0..12, an outside value stays
// within the range the band primitives accept.
float shift_scale(int32_t k) { return std::ldexp(1.0f, std::clamp(k, -60, 60)); }

// Step 2: fade control. Returns the mode the harmonic path runs with this block.
int32_t fade_control(data_bass_state* s, int32_t mode) {
  const bool harmonic_mode = mode >= 1 && mode <= 3;
  if (harmonic_mode && s->active == 0) {
    s->fade_state = kFadingIn;
    if (s->fade_gain == 1.0f) s->fade_gain = 0.0f;
  } else if (mode == 0 && s->active != 0) {
    // The initial active value (-1) counts as active: the first mode after
    // init starts at full level.
    s->fade_state = kFadingOut;
    if (s->fade_gain == 0.0f) s->fade_gain = 1.0f;
    s->active = 0;
  }
  if (mode != 0) {
    s->last_mode = mode;
    s->active = harmonic_mode ? 1 : 0;
  }
  if (s->fade_state == kFadingOut) {
    s->fade_gain *= kFadeRatio;
    if (s->fade_gain <= 0.001f) {
      s->fade_state = kNoFade;
      s->fade_gain = 0.0f;
      return 0;
    }
    return s->last_mode;
  }
  if (s->fade_state == kFadingIn) {
    s->fade_gain = kFadeRatio * s->fade_gain + 0.10117477f;
    if (s->fade_gain >= 0.999f) {
      s->fade_state = kNoFade;
      s->fade_gain = 1.0f;
    }
  }
  return mode;
}

// One mixed band of the harmonic path: hybrid band, its source band (or -1
// for the other bands), its mix-gain word (-1: the fade gain alone) and the
// least S and L that leave it out.
struct MixBand {
  uint32_t band;
  int32_t source;
  int32_t gain_index;  // into data_bass_params::mix_gains
  uint32_t start_max;  // mixed when S <= start_max ...
  uint32_t limit_min;  // ... and L > limit_min (source 0: S == 0 only)
};

constexpr MixBand kMixBands[] = {
    {0, 0, -1, 0, 0},    {1, 0, -1, 0, 0},    {2, 1, 0, 1, 0},    {3, 1, 0, 1, 0},    {4, 2, 1, 2, 1},
    {6, 3, 2, 3, 2},     {7, 4, 3, 4, 3},     {9, 5, 4, 5, 4},    {5, -1, 5, 2, 2},   {8, -1, 6, 4, 4},
    {10, -1, 7, 6, 6},   {11, -1, 7, 6, 6},   {12, -1, 8, 8, 8},  {13, -1, 8, 8, 8},  {14, -1, 9, 10, 10},
    {15, -1, 10, 12, 12}, {16, -1, 11, 12, 13}, {17, -1, 12, 16, 17}, {18, -1, 13, 20, 21}, {19, -1, 14, 24, 25},
    {20, -1, 15, 28, 29},
};

bool mixed(const MixBand& b, uint32_t start, uint32_t limit) {
  if (b.source == 0) return start == 0;
  return start <= b.start_max && limit > b.limit_min;
}

}  // namespace

extern "C" {

uint64_t VEK_CPDP_PVT_data_bass_query_memory(uint32_t channels) { return data_bass_bytes(channels); }
uint64_t VEK_CPDP_PVT_data_bass_query_scratch(uint32_t channels) { return 3012ull * channels + 271; }
uint32_t VEK_CPDP_PVT_data_bass_get_latency(uint32_t samples_per_slot) { return 7 * samples_per_slot; }
void VEK_CPDP_PVT_data_bass_close(void) {}

data_bass_state* VEK_CPDP_PVT_data_bass_init(const data_bass_filter_record* filters, uint32_t channels,
                                             void* memory) {
  if (memory == nullptr || channels > kMaxChannels) return nullptr;
  Layout at(memory);
  auto* s = at.take<data_bass_state>(1, 8);
  std::memset(s, 0, sizeof *s);
  s->channels = channels;
  s->filters = filters;
  s->delay_line = at.take<zyl_cplx>(static_cast<uint64_t>(kSlotValues) * kDataBassRows * channels, 32);
  s->interpolation = at.take<float>(2ull * kAccumulator * kSources * channels, 32);
  s->envelopes = at.take<float>(static_cast<uint64_t>(kSources) * channels, 4);
  s->envelope_unset = at.take<uint8_t>(static_cast<uint64_t>(kSources) * channels, 1);
  s->levels = at.take<float>(channels + 1ull, 4);
  s->harmonic_ring = at.take<float>(static_cast<uint64_t>(kRingSamples) * channels, 32);
  s->analysis_ring = at.take<zyl_cplx>(static_cast<uint64_t>(kAnalysisBands) * kAnalysisRows * channels, 32);
  s->bank = VEK_CPDP_PVT_mfb_rcp10km_ana_init(channels, 0, kAnalysisBands,
                                              at.raw(VEK_CPDP_PVT_mfb_rcp10km_ana_query_mem(channels, 0, kAnalysisBands)));
  s->split_set = &VEK_CPDP_PVT_NYQUIST_FILTERS_844_LOW_LATENCY;
  s->split = VEK_CPDP_PVT_nyquist_filters_844_init(
      at.raw(VEK_CPDP_PVT_nyquist_filters_844_query_memory(channels, kSplitTaps)), channels, kSplitTaps);
  s->last_shift = 0;
  s->last_source_count = 5;
  s->active = -1;
  s->fade_state = kNoFade;
  s->fade_gain = 1.0f;
  s->last_mode = 0;
  VEK_CPDP_PVT_data_bass_clear_buffer(s);
  return s;
}

void VEK_CPDP_PVT_data_bass_clear_db_processing_buf(data_bass_state* s) {
  if (s != nullptr) data_bass_reset_processing(s);
}

void VEK_CPDP_PVT_data_bass_clear_buffer(data_bass_state* s) {
  if (s == nullptr) return;
  data_bass_reset_processing(s);
  std::memset(s->delay_line, 0, sizeof(zyl_cplx) * kSlotValues * kDataBassRows * s->channels);
  s->delay_position = 0;
  for (uint32_t c = 0; c < s->channels; ++c) {
    VEK_CPDP_PVT_mfb_rcp10km_ana_reset_channel(s->bank, kAnalysisBands, c);
    VEK_CPDP_PVT_nyquist_filters_844_reset_channel(s->split, kSplitTaps, c);
  }
}

void VEK_CPDP_PVT_data_bass_clear_delayline_buf(data_bass_state* s, uint32_t from, uint32_t to) {
  if (s == nullptr) return;
  each_held_channel(from, to, s->channels, [s](uint32_t c) {
    std::memset(data_bass_slot(s, c, 0), 0, sizeof(zyl_cplx) * kSlotValues * kDataBassRows);
  });
}

void VEK_CPDP_PVT_data_bass_delayline_buf_attenuate(data_bass_state* s, uint32_t from, uint32_t to, float gain) {
  if (s == nullptr || to == 0) return;
  each_held_channel(from, to - 1, s->channels,
                    [s, gain](uint32_t c) { scale_values(data_bass_slot(s, c, 0), kSlotValues * kDataBassRows, gain); });
}

void VEK_CPDP_PVT_data_bass_subqmf_synthesis(data_bass_state* s, const clvec_buffer* input, uint32_t source_count,
                                             float* re, float* im) {
  if (s == nullptr || !usable(input) || re == nullptr || im == nullptr || !harmonic_tables_present(s->filters))
    return;
  const SplitPrototype C(s->filters->interpolation);
  const uint32_t channels = std::min(input->channels, s->channels);
  const uint32_t sources = std::min(source_count, kSources);
  const uint32_t n = slot_values(input);
  for (uint32_t c = 0; c < channels; ++c)
    for (uint32_t j = 0; j < sources; ++j) {
      const uint32_t band = kSourceBand[j];
      zyl_cplx x[kBlockSlots];
      for (uint32_t t = 0; t < kBlockSlots; ++t)
        x[t] = band < n ? input->channel_table[c][t][band] : zyl_cplx{0.0f, 0.0f};
      // The envelope follows the last slot's magnitude, faster upwards when
      // the band has more than doubled. After init or a clear it starts at
      // the band's magnitude: from its clear value, far above the band levels
      // of real signals, it would take dozens of blocks to come down, and the
      // harmonics (which scale with 1/e) would stay silent meanwhile.
      const uint32_t at = c * kSources + j;
      float& e = s->envelopes[at];
      const float m = magnitude(x[kBlockSlots - 1]);
      if (s->envelope_unset[at] != 0) {
        e = m;
      } else {
        e = e <= m * 0.5f ? 0.7659283f * e + 0.23407166f * m : 0.87517333f * e + 0.124826685f * m;
      }
      s->envelope_unset[at] = 0;
      e = std::max(e, 1.5258789e-05f);
      if (!std::isfinite(e)) {  // starts again from its clear value
        e = kEnvelopeStart;
        s->envelope_unset[at] = 1;
      }
      const float norm = 2.0f / e;
      float* Ar = s->interpolation + (static_cast<size_t>(c) * kSources + j) * 2 * kAccumulator;
      float* out_re = harmonic_buffer(re, c, j);
      float* out_im = harmonic_buffer(im, c, j);
      for (uint32_t t = 0; t < kBlockSlots; ++t)
        interpolate_slot({x[t].re * norm, x[t].im * norm}, C, Ar, Ar + kAccumulator, out_re + kFold * t,
                         out_im + kFold * t);
    }
}

void VEK_CPDP_PVT_data_bass_harmonic_generate(data_bass_state* s, const data_bass_params* params, int32_t mode,
                                              uint32_t channels, float* re, float* im) {
  if (s == nullptr || params == nullptr || re == nullptr || im == nullptr) return;
  channels = std::min(channels, s->channels);
  const uint32_t sources = std::min(params->source_count, kSources);
  const uint32_t order = mode >= 1 && mode <= 3 ? static_cast<uint32_t>(mode) + 1 : 0;
  for (uint32_t c = 0; c < channels; ++c) {
    for (uint32_t j = 0; j < sources; ++j) {
      const float* h = params->source_gains[j];  // h[k - 1]: harmonic of order k
      const float e = s->envelopes[c * kSources + j];
      float* a = harmonic_buffer(re, c, j);
      float* b = harmonic_buffer(im, c, j);
      using namespace vek::simd;
      const f32x4 envelope = splat(e);
      for (uint32_t i = 0; i < kSamples; i += 4) {
        const f32x4 zr = load(a + i), zi = load(b + i);
        f32x4 pr = zr, pi = zi, sr = zero(), si = zero();
        for (uint32_t k = 2; k <= order; ++k) {
          const f32x4 nr = sub(mul(pr, zr), mul(pi, zi));
          pi = add(mul(pr, zi), mul(pi, zr));
          pr = nr;
          const f32x4 g = splat(h[k - 1]);
          sr = add(sr, mul(g, pr));
          si = add(si, mul(g, pi));
        }
        store(a + i, mul(sr, envelope));
        store(b + i, mul(si, envelope));
      }
    }
    float* a0 = harmonic_buffer(re, c, 0);
    float* b0 = harmonic_buffer(im, c, 0);
    for (uint32_t j = 1; j < sources; ++j) {
      const float* a = harmonic_buffer(re, c, j);
      const float* b = harmonic_buffer(im, c, j);
      for (uint32_t i = 0; i < kSamples; i += 4) {
        vek::simd::store(a0 + i, vek::simd::add(vek::simd::load(a0 + i), vek::simd::load(a + i)));
        vek::simd::store(b0 + i, vek::simd::add(vek::simd::load(b0 + i), vek::simd::load(b + i)));
      }
    }
  }
}

void VEK_CPDP_PVT_data_bass_dynamic_compressor(data_bass_state* s, const data_bass_params* p, uint32_t channels,
                                               float* re, float* im) {
  if (s == nullptr || p == nullptr || re == nullptr || im == nullptr) return;
  channels = std::min(channels, s->channels);
  const float knee = p->knee;
  const bool has_knee = knee > 0.0f;
  const float k1 = has_knee ? knee / 512.0f : 0.0f;
  const float k2 = has_knee ? (1.0f / knee) / 16.0f : 0.0f;
  const float slope = 1.0f / p->ratio - 1.0f;
  const float threshold = p->threshold * 0.5078125f;
  const float w = p->level_smoothing;
  const float scale = shift_scale(p->shift);
  float& shared = s->levels[s->channels];
  for (uint32_t i = 0; i < kSamples; ++i) {
    float g = 0.048828125f;
    for (uint32_t c = 0; c < channels; ++c) {
      const float a = harmonic_buffer(re, c, 0)[i];
      const float b = harmonic_buffer(im, c, 0)[i];
      float& level = s->levels[c];
      level = (1.0f - w) * magnitude({a * scale, b * scale}) + w * level;
      if (!std::isfinite(level)) level = 0.0f;  // starts again from its clear value
      const float l = level >= 1e-05f ? std::log(level) * 1.442695f * 0.03125f * 0.752575f : -0.390625f;
      const float d = l - threshold;
      float over;
      if (!has_knee || d >= k1 || d <= -k1) {
        over = d > 0.0f ? d * 0.125f : 0.0f;
      } else {
        over = k2 * (k1 + d) * (k1 + d) * 256.0f;
      }
      g = std::min(g, slope * over);
    }
    const float coef = g < shared ? p->attack : p->release;
    shared = shared * coef + g * (1.0f - coef);
    if (!std::isfinite(shared)) shared = 0.0f;
    const float x = (p->makeup_gain * 0.06347656f + shared) * 340.16544f;
    // 2^x as the cubic of the fraction times the power of two; the exponent
    // is held to a range int and ldexp take safely.
    const float whole = std::floor(std::clamp(x, -300.0f, 300.0f));
    const float f = std::clamp(x, -300.0f, 300.0f) - whole;
    const float gain = std::ldexp(1.0f + f * (0.6862793f + f * (0.25482178f + f * 0.058898926f)),
                                  static_cast<int>(whole));
    for (uint32_t c = 0; c < channels; ++c) {
      harmonic_buffer(re, c, 0)[i] *= gain;
      harmonic_buffer(im, c, 0)[i] *= gain;
    }
  }
}

void VEK_CPDP_PVT_data_bass_subqmf_analysis(data_bass_state* s, uint32_t channels, const float* re, void* scratch) {
  if (s == nullptr || re == nullptr || scratch == nullptr || !harmonic_tables_present(s->filters)) return;
  channels = std::min(channels, s->channels);
  const uint32_t q = s->harmonic_position;
  const uint32_t back = (q + kSamples) % kRingSamples;
  const float* in_rows[kBlockSlots][kMaxChannels];
  zyl_cplx* out_rows[kBlockSlots][kMaxChannels];
  const float** in[kBlockSlots];
  zyl_cplx** out[kBlockSlots];
  for (uint32_t c = 0; c < channels; ++c) {
    float* ring = s->harmonic_ring + static_cast<size_t>(c) * kRingSamples;
    std::memcpy(ring + q, harmonic_buffer(re, c, 0), sizeof(float) * kSamples);
    for (uint32_t t = 0; t < kBlockSlots; ++t) {
      in_rows[t][c] = ring + back + kAnalysisBands * t;
      out_rows[t][c] = analysis_slot(s, c, (s->analysis_position + t) % kAnalysisRows);
    }
  }
  for (uint32_t t = 0; t < kBlockSlots; ++t) {
    in[t] = in_rows[t];
    out[t] = out_rows[t];
  }
  VEK_CPDP_PVT_mfb_rcp10km_ana_process(s->bank, s->filters->prototype, s->filters->twiddles, scratch, channels,
                                       kBlockSlots, kAnalysisBands, out, in);
  s->harmonic_position = back;
}

void VEK_CPDP_PVT_data_bass_hybrid_ana(data_bass_state* s, const data_bass_params* p, uint32_t channels) {
  if (s == nullptr || p == nullptr) return;
  channels = std::min(channels, s->channels);
  const float fade = s->fade_state != kNoFade ? s->fade_gain : 1.0f;
  const float up = shift_scale(p->shift);
  const float down = shift_scale(-p->shift);
  for (uint32_t c = 0; c < channels; ++c)
    for (uint32_t t = 0; t < kBlockSlots; ++t) {
      const uint32_t r = s->analysis_position + t;
      zyl_cplx H[kHybridOut];
      VEK_CPDP_PVT_nyquist_filters_844_analyse_channel(s->split, s->split_set, c, H,
                                                       analysis_slot(s, c, (r + 4) % kAnalysisRows));
      std::memcpy(H + 16, analysis_slot(s, c, (r + 7) % kAnalysisRows) + 3, sizeof(zyl_cplx) * (kHybridOut - 16));
      zyl_cplx* D = data_bass_slot(s, c, (s->delay_position + kBlockSlots + t) % kDataBassRows);
      for (const MixBand& b : kMixBands) {
        if (!mixed(b, p->mix_start, p->mix_limit)) continue;
        const float m = (b.gain_index < 0 ? 1.0f : p->mix_gains[b.gain_index]) * fade;
        zyl_cplx& d = D[b.band];
        const zyl_cplx h = H[b.band];
        if (b.source >= 0) {
          const float g = p->source_gains[b.source][0];
          d = {(d.re * down + (d.re * g + h.re) * m) * up, (d.im * down + (d.im * g + h.im) * m) * up};
        } else {
          d = {(d.re * down + h.re * m) * up, (d.im * down + h.im * m) * up};
        }
      }
    }
  s->analysis_position = (s->analysis_position + kBlockSlots) % kAnalysisRows;
}

void VEK_CPDP_PVT_data_bass_process(data_bass_state* s, const data_bass_params* params, int32_t mode,
                                    clvec_buffer* bands, void* scratch) {
  if (s == nullptr || params == nullptr || !usable(bands)) return;
  if (params->shift != s->last_shift || params->source_count != s->last_source_count) {
    VEK_CPDP_PVT_data_bass_clear_buffer(s);
    s->last_shift = params->shift;
    s->last_source_count = params->source_count;
  }
  const int32_t run_mode = fade_control(s, mode);
  const uint32_t channels = std::min(bands->channels, s->channels);
  const uint32_t n = slot_values(bands);
  for (uint32_t c = 0; c < channels; ++c)
    for (uint32_t slot = 0; slot < kBlockSlots; ++slot)
      copy_slot(data_bass_slot(s, c, (s->delay_position + slot) % kDataBassRows), bands->channel_table[c][slot], n);
  if (run_mode >= 1 && run_mode <= 3 && scratch != nullptr && harmonic_tables_present(s->filters)) {
    // Scratch: the real and the imaginary record of 6 x channels buffers of
    // 32 samples, then the filter bank's scratch.
    const size_t record = static_cast<size_t>(kSources) * kSamples * channels;
    float* re = vek::device::align_up<float>(scratch, 32);
    float* im = re + record;
    void* bank_scratch = im + record;
    VEK_CPDP_PVT_data_bass_subqmf_synthesis(s, bands, params->source_count, re, im);
    VEK_CPDP_PVT_data_bass_harmonic_generate(s, params, run_mode, channels, re, im);
    if (params->compressor_enable != 0) VEK_CPDP_PVT_data_bass_dynamic_compressor(s, params, channels, re, im);
    VEK_CPDP_PVT_data_bass_subqmf_analysis(s, channels, re, bank_scratch);
    VEK_CPDP_PVT_data_bass_hybrid_ana(s, params, channels);
  }
  s->delay_position = (s->delay_position + kBlockSlots) % kDataBassRows;
  for (uint32_t c = 0; c < channels; ++c)
    for (uint32_t slot = 0; slot < kBlockSlots; ++slot)
      copy_slot(bands->channel_table[c][slot], data_bass_slot(s, c, (s->delay_position + slot) % kDataBassRows), n);
}

}  // extern "C"
