// Virtual bass: the dry delay line every block passes through (16 slots), its
// clears and attenuations, and the harmonic path that adds the 2nd to 4th
// harmonics of the lowest band into the first two channels' delayed slots.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "align.h"
#include "bass_common.h"
#include "virtual_bass_state.h"
#include "vek/bass.h"
#include "vek/vek_cpdp_records.h"
#include "vek/zyl_dsp.h"

using namespace bass_detail;

namespace {

constexpr uint64_t kVirtualBassBytes = 156567;
static_assert(sizeof(virtual_bass_state) + 31 <= kVirtualBassBytes);

const zyl_fft_pair* fft_pair(int32_t n, bool forward) {
  const zyl_fft_pair* p = forward ? ZYL_r8_cplx_fwd_pair(n) : ZYL_r8_cplx_inv_pair(n);
  if (p == nullptr) p = forward ? ZYL_r4_cplx_fwd_pair(n) : ZYL_r4_cplx_inv_pair(n);
  return p;
}

void reset_virtual_bass_processing(virtual_bass_state* s) {
  s->ring_read_pos = kRingReadStart;
  s->ring_write_pos = kRingWriteStart;
  std::memset(s->harmonics_qmf0, 0, sizeof s->harmonics_qmf0);
  std::memset(s->harmonics_qmf1, 0, sizeof s->harmonics_qmf1);
  std::memset(s->low_band_ring, 0, sizeof s->low_band_ring);
}

zyl_cplx* virtual_bass_slot(virtual_bass_state* s, uint32_t channel, uint32_t row) {
  return s->delayline_buf[channel * kVirtualBassRows + row];
}

// Complex arithmetic of the harmonic path, each product in the one order the
// path uses everywhere.
inline zyl_cplx mul(zyl_cplx a, zyl_cplx b) { return {a.re * b.re - a.im * b.im, a.im * b.re + a.re * b.im}; }
inline zyl_cplx scale(zyl_cplx a, float g) { return {a.re * g, a.im * g}; }
inline zyl_cplx times_i(zyl_cplx a) { return {-a.im, a.re}; }
inline zyl_cplx conj(zyl_cplx a) { return {a.re, -a.im}; }
inline void add_to(zyl_cplx& z, zyl_cplx a) {
  z.re += a.re;
  z.im += a.im;
}
inline float norm2(zyl_cplx a) { return a.re * a.re + a.im * a.im; }

constexpr float kC = 0.70710677f;
constexpr float kCos8 = 0.9238795f;  // cos(pi/8)
constexpr float kSin8 = 0.38268343f;  // sin(pi/8)
constexpr zyl_cplx kTurn45 = {kC, kC};    // e^(i pi/4)
constexpr zyl_cplx kTurn135 = {-kC, kC};  // e^(i 3pi/4)

constexpr uint32_t kFftSize = 256;
constexpr uint32_t kFrame = 64;
constexpr uint32_t kWindowPeak = 43;
constexpr uint32_t kMaxBin = 192;
constexpr uint32_t kNoSlopeStart = 193;
constexpr uint32_t kFifo = 16;  // values per FIFO part: 16 real, then 16 imaginary

// Runs an FFT from a stored pair, or from the radix-4 direct selector when
// the pair is NULL; a size neither has is skipped.
void run_fft(const zyl_fft_pair* pair, bool scaled, zyl_fft_kernel (*fallback)(int32_t), uint32_t n, zyl_cplx* out,
             zyl_cplx* in) {
  zyl_fft_kernel k = pair != nullptr ? (scaled ? pair->scaled : pair->unscaled) : fallback(static_cast<int32_t>(n));
  if (k != nullptr) k(reinterpret_cast<float*>(out), reinterpret_cast<float*>(in), n);
}

zyl_cplx* align32(void* p) { return vek::device::align_up<zyl_cplx>(p, 32); }

// An analysis bin of the source range: floor(256 x), within 0 .. 192.
uint32_t source_bin(float normalized) {
  const float k = std::floor(256.0f * normalized);
  if (!(k > 0.0f)) return 0;  // also NaN
  return k >= static_cast<float>(kMaxBin) ? kMaxBin : static_cast<uint32_t>(k);
}

// Every bin a transposer reads lies in the spectrum when its source bins are
// at most 192, as the dispatcher makes them.
void clamp_source_range(uint32_t& k_lo, uint32_t& k_hi) {
  k_lo = std::min(k_lo, kMaxBin);
  k_hi = std::min(k_hi, kMaxBin);
}

// The unit phasor of x, or 0 for a bin too small to carry a phase.
zyl_cplx phasor(zyl_cplx x) {
  if (!(std::max(std::fabs(x.re), std::fabs(x.im)) > 1.1920929e-7f)) return {0.0f, 0.0f};
  const auto m2 = static_cast<float>(static_cast<double>(x.re) * static_cast<double>(x.re) +
                                     static_cast<double>(x.im) * static_cast<double>(x.im));
  return scale(x, std::sqrt(1.0f / m2));
}

// Per-bin gains of one transposer loop: g below the slope's start, g times
// the slope gains from there. `from` is the bin the first slope gain belongs
// to. The index stops at the table's last gain: the core's tables cover every
// bin its source range reaches, and a longer range must not read past them.
struct BinGains {
  float g;
  const slope_gain_tab_info* slope;
  uint32_t start;
  uint32_t from;
  BinGains(float gain, const slope_gain_tab_info* entry, uint32_t first_bin, bool from_first_bin)
      : g(gain), slope(entry != nullptr && entry->gains != nullptr && entry->count > 0 ? entry : nullptr),
        start(slope != nullptr ? entry->start : kNoSlopeStart),
        from(from_first_bin ? std::max(start, first_bin) : start) {}
  float at(uint32_t j) const {
    if (slope == nullptr || j < start) return g;
    return g * slope->gains[std::min(j - from, slope->count - 1)];
  }
};

// x^3 of a unit phasor, as (a^2 - b^2 + 2abi)(a + bi).
zyl_cplx cube(zyl_cplx u) { return mul({u.re * u.re - u.im * u.im, 2.0f * u.re * u.im}, u); }

// One 3rd-order harmonic from the bins at q (and q + 1 or q - 1 in the
// spectrum's direction `d`): T = i U[q]^2 X[q] on a whole bin, else
// i A^2 B |A^2 B|^(-2/3) between two bins.
zyl_cplx third_harmonic(const zyl_cplx* u, const zyl_cplx* x, uint32_t q, uint32_t r, int32_t d) {
  if (r == 0) return times_i(mul(mul(u[q], u[q]), x[q]));
  const zyl_cplx a = r == 1 ? x[q] : x[static_cast<int32_t>(q) + d];
  const zyl_cplx b = r == 1 ? x[static_cast<int32_t>(q) + d] : x[q];
  const float a2 = norm2(a);
  const float p = norm2(b) * (a2 * a2);
  if (!(p >= 1.1754944e-38f && p > 0.0f)) return {0.0f, 0.0f};
  return times_i(scale(mul(mul(a, a), b), std::pow(p, -0.33333334f)));
}

float pow2_int(int32_t e) {
  e = std::clamp(e, -126, 127);
  return std::bit_cast<float>(static_cast<uint32_t>(127 + e) << 23);
}

inline float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

// The harmonic FIFO of one filter-bank band: real parts, then imaginary parts.
inline zyl_cplx fifo_at(const float* fifo, uint32_t i) { return {fifo[i], fifo[kFifo + i]}; }

// One phase adjustment of the standard or (non-zero) the low-latency record.
void write_phase(uint32_t low_latency, zyl_cplx virtual_bass_coefs::*phase, float* re, float* im) {
  const virtual_bass_coefs& c =
      low_latency != 0 ? VEK_CPDP_PVT_A_VIRTUAL_BASS_COEFS_LL : VEK_CPDP_PVT_A_VIRTUAL_BASS_COEFS;
  if (re != nullptr) *re = (c.*phase).re;
  if (im != nullptr) *im = (c.*phase).im;
}

// The harmonic path of one block: the new band-0 values into the ring, two
// analysis frames transposed into the FIFOs, and the FIFOs' sub-bands of the
// mixing range into the delay-line slots that leave in this block.
void add_harmonics(virtual_bass_state* s, const virtual_bass_control* control, const clvec_buffer* bands,
                   void* scratch) {
  const virtual_bass_coefs* coefs = s->vb_coefs;
  VEK_CPDP_PVT_virtual_bass_hybrid_syn(bands, s->low_band_ring, &s->ring_read_pos, &s->ring_write_pos,
                                       &coefs->pre_phase);
  for (float* fifo : {s->harmonics_qmf0, s->harmonics_qmf1})
    for (float* part : {fifo, fifo + kFifo}) {
      std::memmove(part, part + kBlockSlots, sizeof(float) * (kFifo - kBlockSlots));
      std::fill(part + kFifo - kBlockSlots, part + kFifo, 0.0f);
    }
  // Scratch: phasors U, harmonic spectrum Z, the analysis's transform input
  // and its spectrum X, 256 values each; the synthesis reuses X.
  zyl_cplx* work = align32(scratch);
  zyl_cplx* fft_in = work + 2 * kFftSize;
  zyl_cplx* x = work + 3 * kFftSize;
  for (const uint32_t offset : {0u, 2u}) {
    // Frame B starts 2 values later; a start past the ring reads its mirror.
    uint32_t start = s->ring_read_pos + offset;
    if (start >= kRingLength) start -= kRingLength;
    VEK_CPDP_PVT_virtual_bass_transpose_analysis(coefs, s->low_band_ring + start, s->fft_fwd_256, x, fft_in);
    VEK_CPDP_PVT_virtual_bass_transpose(coefs, control, x, work);
    VEK_CPDP_PVT_virtual_bass_transpose_synthesis(coefs, work + kFftSize, offset, s->fft_inv_32, s->harmonics_qmf0,
                                                  s->harmonics_qmf1, x);
  }
  VEK_CPDP_PVT_virtual_bass_hybrid_ana(s->harmonics_qmf0, s->harmonics_qmf1, s, work, s->fft_inv_8, s->fft_inv_4,
                                       bands->channels > 1 ? 2 : 1, bands->slots, control->mix_low_index,
                                       control->mix_high_index);
}

}  // namespace

extern "C" {

uint64_t VEK_CPDP_PVT_virtual_bass_query_memory(void) { return kVirtualBassBytes; }
uint64_t VEK_CPDP_PVT_virtual_bass_query_scratch(void) { return 8286; }
uint32_t VEK_CPDP_PVT_virtual_bass_get_latency(uint32_t samples_per_slot) { return 16 * samples_per_slot; }
void VEK_CPDP_PVT_virtual_bass_close(void) {}

virtual_bass_state* VEK_CPDP_PVT_virtual_bass_init(const virtual_bass_coefs* coefs, void* memory) {
  if (memory == nullptr) return nullptr;
  auto* s = vek::device::align_up<virtual_bass_state>(memory, 32);
  reset_virtual_bass_processing(s);
  s->fft_fwd_256 = fft_pair(256, true);
  std::memset(s->delayline_buf, 0, sizeof s->delayline_buf);
  s->delay_pos = 0;
  s->fft_inv_32 = fft_pair(32, false);
  s->fft_inv_8 = fft_pair(8, false);
  s->fft_inv_4 = fft_pair(4, false);
  s->vb_coefs = coefs;
  return s;
}

void VEK_CPDP_PVT_virtual_bass_clear_buffer(virtual_bass_state* s) {
  if (s == nullptr) return;
  reset_virtual_bass_processing(s);
  std::memset(s->delayline_buf, 0, sizeof s->delayline_buf);
  s->delay_pos = 0;
}

void VEK_CPDP_PVT_virtual_bass_clear_vb_processing_buf(virtual_bass_state* s) {
  if (s != nullptr) reset_virtual_bass_processing(s);
}

void VEK_CPDP_PVT_virtual_bass_clear_delayline_buf(virtual_bass_state* s, uint32_t ch_from, uint32_t ch_to) {
  if (s == nullptr) return;
  each_held_channel(ch_from, ch_to, kVirtualBassChannels, [s](uint32_t c) {
    std::memset(virtual_bass_slot(s, c, 0), 0, sizeof(zyl_cplx) * kSlotValues * kVirtualBassRows);
  });
}

void VEK_CPDP_PVT_virtual_bass_delayline_buf_attenuate(virtual_bass_state* s, uint32_t ch_from, uint32_t ch_to,
                                                       float gain) {
  if (s == nullptr) return;
  each_held_channel(ch_from, ch_to, kVirtualBassChannels, [s, gain](uint32_t c) {
    scale_values(virtual_bass_slot(s, c, 0), kSlotValues * kVirtualBassRows, gain);
  });
}

void VEK_CPDP_PVT_virtual_bass_coefs_get_pre_phase_adjust(uint32_t low_latency, float* re, float* im) {
  write_phase(low_latency, &virtual_bass_coefs::pre_phase, re, im);
}

void VEK_CPDP_PVT_virtual_bass_coefs_get_post_qmf0_phase_adjust(uint32_t low_latency, float* re, float* im) {
  write_phase(low_latency, &virtual_bass_coefs::post_phase_band0, re, im);
}

void VEK_CPDP_PVT_virtual_bass_coefs_get_post_qmf1_phase_adjust(uint32_t low_latency, float* re, float* im) {
  write_phase(low_latency, &virtual_bass_coefs::post_phase_band1, re, im);
}

void VEK_CPDP_PVT_virtual_bass_hybrid_syn(const clvec_buffer* bands, zyl_cplx* ring, uint32_t* ring_read_pos,
                                          uint32_t* ring_write_pos, const zyl_cplx* pre_phase) {
  if (bands == nullptr || ring == nullptr || ring_read_pos == nullptr || ring_write_pos == nullptr ||
      pre_phase == nullptr)
    return;
  const uint32_t slots = bands->slots;
  const uint32_t at = *ring_write_pos;
  // The ring takes at most a block of 4 slots from a write position inside it.
  if (slots == 0 || slots > kBlockSlots || at + slots > kRingLength || bands->channels == 0 ||
      bands->channel_table == nullptr || bands->vector_length < 10)
    return;
  const uint32_t used = std::min(bands->channels, 2u);
  for (uint32_t s = 0; s < slots; ++s) {
    zyl_cplx x[2];
    for (uint32_t c = 0; c < used; ++c) {
      const zyl_cplx* b = bands->channel_table[c][s];
      // Sub-bands 7 and 6 sit conjugated at positions 1 and 3.
      x[c] = {(b[0].re + b[1].re) + (b[2].re + b[3].re) + ((b[4].re + b[6].re) + (b[7].re + b[9].re)),
              (b[0].im - b[1].im) + (b[2].im - b[3].im) + ((b[4].im + b[6].im) + (b[7].im + b[9].im))};
    }
    zyl_cplx v = used == 1 ? x[0] : zyl_cplx{0.5f * x[0].re + 0.5f * x[1].re, 0.5f * x[0].im + 0.5f * x[1].im};
    v = mul(v, *pre_phase);
    // A non-finite value enters the ring as its clear value.
    v = {finite_or_zero(v.re), finite_or_zero(v.im)};
    ring[at + s] = v;
    if (at + s < kFrame) ring[at + kRingLength + s] = v;  // the mirror of the first 64
  }
  const auto step = [slots](uint32_t p) {
    p += slots;
    return p > kRingLength - 1 ? p - kRingLength : p;
  };
  *ring_read_pos = step(*ring_read_pos);
  *ring_write_pos = step(*ring_write_pos);
}

void VEK_CPDP_PVT_virtual_bass_transpose_analysis(const virtual_bass_coefs* coefs, const zyl_cplx* frame,
                                                  const zyl_fft_pair* fft_fwd_256, zyl_cplx* spectrum,
                                                  void* scratch) {
  if (coefs == nullptr || coefs->analysis_window == nullptr || frame == nullptr || spectrum == nullptr ||
      scratch == nullptr)
    return;
  zyl_cplx* a = align32(scratch);
  ZYL_CLzeroCLU_strict(a, kFftSize);
  const float* w = coefs->analysis_window;
  for (uint32_t i = 0; i < kFrame; ++i) a[(i + kFftSize - kWindowPeak) % kFftSize] = scale(frame[i], w[i]);
  run_fft(fft_fwd_256, true, ZYL_r4_cplx_fwd_scaled, kFftSize, spectrum, a);
}

void VEK_CPDP_PVT_transposer_2nd_order(const zyl_cplx* u, const zyl_cplx* x, uint32_t k_lo, uint32_t k_hi,
                                       const slope_gain_tab_info* slope, zyl_cplx* z, float g) {
  clamp_source_range(k_lo, k_hi);
  const uint32_t j_lo = k_lo / 4, j_hi = k_hi / 4;
  const BinGains up(g, slope, j_lo, true);
  for (uint32_t j = j_lo; j <= j_hi; ++j) add_to(z[j], scale(mul(mul(x[4 * j], u[4 * j]), kTurn45), up.at(j)));
  const uint32_t first = std::max(j_lo, 1u);
  const BinGains down(g, slope, first, true);
  for (uint32_t j = first; j <= std::min(j_hi, 15u); ++j)
    add_to(z[kFftSize - j], scale(mul(mul(x[kFftSize - 4 * j], u[kFftSize - 4 * j]), kTurn45), down.at(j)));
}

void VEK_CPDP_PVT_transposer_3rd_order(const zyl_cplx* u, const zyl_cplx* x, uint32_t k_lo, uint32_t k_hi,
                                       int32_t exponent, const slope_gain_tab_info* slope, zyl_cplx* z, float g) {
  clamp_source_range(k_lo, k_hi);
  const uint32_t j_lo = 3 * k_lo / 8, j_hi = 3 * k_hi / 8;
  const BinGains gains(g, slope, j_lo, false);
  const float octaves = pow2_int(exponent);
  for (uint32_t j = j_lo; j <= j_hi; ++j) {
    const uint32_t q = 8 * j / 3, r = 8 * j - 3 * q;
    add_to(z[j], scale(scale(third_harmonic(u, x, q, r, 1), gains.at(j)), octaves));
  }
  for (uint32_t j = std::max(j_lo, 1u); j <= std::min(j_hi, 23u); ++j) {
    const uint32_t q = 8 * j / 3, r = 8 * j - 3 * q;
    add_to(z[kFftSize - j], scale(scale(third_harmonic(u, x, kFftSize - q, r, -1), gains.at(j)), octaves));
  }
}

void VEK_CPDP_PVT_transposer_4th_order(const zyl_cplx* u, const zyl_cplx* x, uint32_t k_lo, uint32_t k_hi,
                                       const slope_gain_tab_info* slope, zyl_cplx* z, float g) {
  clamp_source_range(k_lo, k_hi);
  const uint32_t j_lo = k_lo / 2, j_hi = k_hi / 2;
  const BinGains up(g, slope, j_lo, true);
  for (uint32_t j = j_lo; j <= j_hi; ++j)
    add_to(z[j], scale(mul(mul(x[2 * j], cube(u[2 * j])), kTurn135), up.at(j)));
  const uint32_t first = std::max(j_lo, 1u);
  const BinGains down(g, slope, first, true);
  for (uint32_t j = first; j <= std::min(j_hi, 31u); ++j)
    add_to(z[kFftSize - j], scale(mul(mul(x[kFftSize - 2 * j], cube(u[kFftSize - 2 * j])), kTurn135), down.at(j)));
}

void VEK_CPDP_PVT_virtual_bass_transpose(const virtual_bass_coefs* coefs, const virtual_bass_control* control,
                                         const zyl_cplx* x, zyl_cplx* work) {
  if (coefs == nullptr || coefs->subgain_compensation == nullptr || control == nullptr || x == nullptr ||
      work == nullptr)
    return;
  zyl_cplx* u = work;
  zyl_cplx* z = work + kFftSize;
  const uint32_t mode = control->vb_mode;
  const uint32_t k_lo = source_bin(control->src_low), k_hi = source_bin(control->src_high);
  const uint32_t step = mode == 3 ? 2 : 4;
  const uint32_t k0 = k_lo & ~3u;
  for (uint32_t k = k0; k <= k_hi; k += step) u[k] = phasor(x[k]);
  // Bin 0 has no negative twin: its mirror would fall on index 256.
  for (uint32_t k = k0 == 0 ? step : k0; k <= std::min(k_hi, 62u); k += step)
    u[kFftSize - k] = phasor(x[kFftSize - k]);
  std::memset(z, 0, sizeof(zyl_cplx) * kFftSize);
  const float* comp = coefs->subgain_compensation;
  const slope_gain_tab_info* slope = control->vb_slope;
  if (mode == 3)
    VEK_CPDP_PVT_transposer_4th_order(u, x, k_lo, k_hi, slope != nullptr ? slope + 2 : nullptr, z,
                                      control->gain_4th * comp[2]);
  if (mode == 2 || mode == 3) {
    int e = 0;
    const float m = std::frexp(control->gain_3rd, &e);
    VEK_CPDP_PVT_transposer_3rd_order(u, x, k_lo, k_hi, e, slope != nullptr ? slope + 1 : nullptr, z, comp[1] * m);
  }
  if (mode >= 1 && mode <= 3)
    VEK_CPDP_PVT_transposer_2nd_order(u, x, k_lo, k_hi, slope, z, control->gain_2nd * comp[0]);
}

void VEK_CPDP_PVT_virtual_bass_transpose_synthesis(const virtual_bass_coefs* coefs, zyl_cplx* z, uint32_t offset,
                                                   const zyl_fft_pair* fft_inv_32, float* qmf0, float* qmf1,
                                                   void* scratch) {
  if (coefs == nullptr || z == nullptr || qmf0 == nullptr || qmf1 == nullptr || scratch == nullptr || offset > 2 ||
      coefs->mod_shift_pos == nullptr || coefs->mod_shift_neg == nullptr || coefs->band0_compensation == nullptr ||
      coefs->band1_compensation == nullptr || coefs->synthesis_window == nullptr)
    return;
  // Turn every used bin by the phase of a 2.5-sample delay.
  for (uint32_t k = 0; k < 40; ++k) z[k] = mul(z[k], coefs->mod_shift_pos[k]);
  for (uint32_t m = 0; m < 8; ++m) z[248 + m] = mul(z[248 + m], coefs->mod_shift_neg[m]);
  zyl_cplx* in = align32(scratch);
  zyl_cplx* out = in + 32;
  struct Band {
    const zyl_cplx* low;   // bins placed at 0 .. 7
    const zyl_cplx* high;  // bins placed at 24 .. 31
    const float* weights;  // of bins 8 .. 23
    zyl_cplx post_phase;
    float* fifo;
  };
  const Band bands[2] = {{z, z + 248, coefs->band0_compensation, coefs->post_phase_band0, qmf0},
                         {z + 32, z + 24, coefs->band1_compensation, coefs->post_phase_band1, qmf1}};
  const float* s = coefs->synthesis_window;
  for (const Band& b : bands) {
    for (uint32_t i = 0; i < 8; ++i) {
      in[i] = b.low[i];
      in[24 + i] = b.high[i];
    }
    for (uint32_t i = 0; i < 16; ++i) in[8 + i] = scale(z[8 + i], b.weights[i]);
    run_fft(fft_inv_32, false, ZYL_r4_cplx_inv_unscaled, 32, out, in);
    for (uint32_t n = 0; n < 8; ++n) {
      const zyl_cplx v = mul(out[n], b.post_phase);
      float& re = b.fifo[offset + 6 + n];
      float& im = b.fifo[kFifo + offset + 6 + n];
      // A value the grain made non-finite restarts from 0.
      re = finite_or_zero(re + s[n] * v.re);
      im = finite_or_zero(im + s[n] * v.im);
    }
  }
}

void VEK_CPDP_PVT_virtual_bass_hybrid_ana(const float* qmf0, const float* qmf1, virtual_bass_state* state,
                                          void* scratch, const zyl_fft_pair* fft_inv_8, const zyl_fft_pair* fft_inv_4,
                                          uint32_t channels, uint32_t slots, uint32_t low, uint32_t high) {
  if (qmf0 == nullptr || qmf1 == nullptr || state == nullptr || scratch == nullptr) return;
  channels = std::min(channels, 2u);
  // Slot s reads FIFO values s .. s + 6 and writes delay-line row delay_pos + s.
  if (slots > kBlockSlots || state->delay_pos + slots > kVirtualBassRows) return;
  // Magnitudes of the centre tap and the six after it of the 8- and 4-band
  // hybrid prototypes, and the turns of their sub-band modulation.
  static constexpr float kWeights8[7] = {0.125f,       0.1179371f,  0.098851085f, 0.07266114f,
                                         0.04546866f, 0.02270421f, 0.0074608293f};
  static constexpr zyl_cplx kTurns8[7] = {{1.0f, 0.0f},   {kCos8, kSin8}, {kC, kC},       {kSin8, kCos8},
                                          {0.0f, 1.0f},   {-kSin8, kCos8}, {-kC, kC}};
  zyl_cplx* base = align32(scratch);
  zyl_cplx* in8 = base;                      // 8 per slot
  zyl_cplx* out8 = in8 + 8 * kBlockSlots;    // 8 per slot
  zyl_cplx* in4 = out8 + 8 * kBlockSlots;    // 4 per slot
  zyl_cplx* out4 = in4 + 4 * kBlockSlots;    // 4 per slot
  for (uint32_t s = 0; s < slots; ++s) {
    zyl_cplx* p = in8 + 8 * s;
    for (uint32_t m = 0; m < 7; ++m) p[m] = mul(scale(fifo_at(qmf0, s + 6 - m), kWeights8[m]), kTurns8[m]);
    p[7] = {0.0f, 0.0f};
    run_fft(fft_inv_8, false, ZYL_r4_cplx_inv_unscaled, 8, out8 + 8 * s, p);
  }
  for (uint32_t s = 0; s < slots; ++s) {
    const auto x = [qmf1, s](uint32_t n) { return fifo_at(qmf1, s + n); };
    const auto sum = [](zyl_cplx a, zyl_cplx b) { return zyl_cplx{a.re + b.re, a.im + b.im}; };
    zyl_cplx* p = in4 + 4 * s;
    p[0] = scale(x(6), 0.25f);
    p[1] = mul(sum(scale(x(5), 0.21227807f), scale(x(1), 0.007948623f)), kTurn45);
    p[2] = mul(sum(scale(x(4), 0.12542449f), scale(x(0), 0.0030515192f)), zyl_cplx{0.0f, 1.0f});
    p[3] = mul(scale(x(3), 0.04318924f), kTurn135);
    run_fft(fft_inv_4, false, ZYL_r4_cplx_inv_unscaled, 4, out4 + 4 * s, p);
  }
  // Where each sub-band goes and the steps of the mixing range it occupies:
  // band 0's sub-bands one step each, band 1's two.
  struct Mix {
    uint32_t position;
    bool band1;
    uint32_t k;
    bool conjugate;
    uint32_t first_step, last_step;
  };
  static constexpr Mix kMix[] = {{0, false, 0, false, 0, 0}, {1, false, 7, true, 0, 0},  {2, false, 1, false, 1, 1},
                                 {3, false, 6, true, 1, 1},  {4, false, 2, false, 2, 2}, {6, false, 3, false, 3, 3},
                                 {7, false, 4, false, 4, 4}, {9, false, 5, false, 5, 5}, {5, true, 1, false, 2, 3},
                                 {8, true, 2, false, 4, 5},  {10, true, 3, false, 6, 7}, {12, true, 0, false, 8, 9}};
  for (const Mix& m : kMix) {
    if (low > m.first_step || high < m.last_step) continue;
    for (uint32_t c = 0; c < channels; ++c)
      for (uint32_t s = 0; s < slots; ++s) {
        const zyl_cplx y = m.band1 ? out4[4 * s + m.k] : out8[8 * s + m.k];
        add_to(virtual_bass_slot(state, c, state->delay_pos + s)[m.position], m.conjugate ? conj(y) : y);
      }
  }
}

void VEK_CPDP_PVT_virtual_bass_process(virtual_bass_state* s, const virtual_bass_control* control,
                                       clvec_buffer* bands, void* scratch) {
  if (s == nullptr || !usable(bands)) return;
  const uint32_t channels = std::min(bands->channels, kVirtualBassChannels);
  const uint32_t n = slot_values(bands);
  for (uint32_t c = 0; c < channels; ++c)
    for (uint32_t slot = 0; slot < kBlockSlots; ++slot)
      copy_slot(virtual_bass_slot(s, c, s->delay_pos + slot), bands->channel_table[c][slot], n);
  s->delay_pos += kBlockSlots;
  if (s->delay_pos > kVirtualBassRows - 1) s->delay_pos = 0;
  const bool harmonics = control != nullptr && control->vb_mode - 1 < 3 && scratch != nullptr && channels > 0 &&
                         s->vb_coefs != nullptr;
  if (harmonics) add_harmonics(s, control, bands, scratch);
  for (uint32_t c = 0; c < channels; ++c)
    for (uint32_t slot = 0; slot < kBlockSlots; ++slot)
      copy_slot(bands->channel_table[c][slot], virtual_bass_slot(s, c, s->delay_pos + slot), n);
}

}  // extern "C"
