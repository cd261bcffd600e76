// Lt/Rt 3D upmixer: reads a stereo pair as a matrix-encoded signal, steers
// its directional part per partition over the output layout, spreads the
// rest with complex passive gains over the current and two delayed blocks,
// and equalizes each partition's summed output power to the input power.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "align.h"
#include "ltrt3d_curve.h"
#include "vek/ltrt3d.h"
#include "vek/simd.h"

namespace {

constexpr uint32_t kPartitions = 20;
constexpr uint32_t kSlots = 4;
constexpr uint32_t kBandsPerSlot = 80;
constexpr uint32_t kMaxOutputs = 12;
constexpr uint32_t kLfe = 3;  // the core's bass channel, never written here
constexpr float kFlush = 1.1754944e-38f;
constexpr uint64_t kMemoryBytes = 17025;
constexpr uint64_t kScratchBytes = 20466;

}  // namespace

// {a, b1, b2} per partition: the weights of the current block and of the two
// delayed ones in the diffuse path, a^2 + 2 b^2 = 1; partitions 0-12 share
// one value at every rate.
#define VEK_LTRT3D_SHARED 0.81585f, 0.408894f, 0.408894f
#define VEK_LTRT3D_SHARED13                                                                                    \
  VEK_LTRT3D_SHARED, VEK_LTRT3D_SHARED, VEK_LTRT3D_SHARED, VEK_LTRT3D_SHARED, VEK_LTRT3D_SHARED,              \
      VEK_LTRT3D_SHARED, VEK_LTRT3D_SHARED, VEK_LTRT3D_SHARED, VEK_LTRT3D_SHARED, VEK_LTRT3D_SHARED,          \
      VEK_LTRT3D_SHARED, VEK_LTRT3D_SHARED, VEK_LTRT3D_SHARED
extern "C" {
const float VEK_CPDP_PVT_A_LTRT3D_DELAYATTEN_SR32KHZ[60] = {
    VEK_LTRT3D_SHARED13,           0.831102f, 0.393237f, 0.393237f, 0.865238f, 0.354516f, 0.354516f,
    0.89886f,  0.309879f, 0.309879f, 0.923241f, 0.271685f, 0.271685f, 0.941738f, 0.237834f, 0.237834f,
    0.96099f,  0.195575f, 0.195575f, 0.96099f,  0.195575f, 0.195575f};
const float VEK_CPDP_PVT_A_LTRT3D_DELAYATTEN_SR44KHZ1[60] = {
    VEK_LTRT3D_SHARED13,           0.835528f, 0.388518f, 0.388518f, 0.863603f, 0.356504f, 0.356504f,
    0.895087f, 0.315294f, 0.315294f, 0.922829f, 0.272385f, 0.272385f, 0.940967f, 0.239355f, 0.239355f,
    0.95913f,  0.200088f, 0.200088f, 0.979447f, 0.142626f, 0.142626f};
const float VEK_CPDP_PVT_A_LTRT3D_DELAYATTEN_SR48KHZ[60] = {
    VEK_LTRT3D_SHARED13,           0.8366f,   0.387363f, 0.387363f, 0.866808f, 0.352593f, 0.352593f,
    0.896351f, 0.313493f, 0.313493f, 0.923241f, 0.271685f, 0.271685f, 0.942689f, 0.235942f, 0.235942f,
    0.959646f, 0.198846f, 0.198846f, 0.981904f, 0.133912f, 0.133912f};
}
#undef VEK_LTRT3D_SHARED13
#undef VEK_LTRT3D_SHARED

namespace {

namespace simd = vek::simd;

// One slot of band samples as the array of its real parts and the array of
// its imaginary parts.
struct SplitSlot {
  float re[kBandsPerSlot];
  float im[kBandsPerSlot];
};

// One output's complex gains on every band, doubled (an output is twice the
// sum of its products), one row per input side, block (current, previous,
// two back) and part (real, imaginary). Four floats of room past the last
// band take the overrun of the partition fill.
constexpr int kGainRows = 12;
constexpr int gain_row(int side, int delay, int part) { return 6 * side + 2 * delay + part; }
struct OutputGains {
  alignas(32) float v[kGainRows][kBandsPerSlot + 4];
};

// The gain application's scratch: one output's gains at a time and the
// mono sum of the outputs, slot by slot.
struct ApplyScratch {
  OutputGains gains;
  SplitSlot mono[kSlots];
};

struct Scratch {
  ltrt3d_gain_records steering;
  ltrt3d_gain_records diffuse;
  ApplyScratch apply;
};
static_assert(sizeof(Scratch) + 31 <= kScratchBytes);
static_assert(sizeof(ltrt3d_gain_records) <= 4166 && sizeof(ApplyScratch) + 31 <= 12134);

float flushed(float v) { return std::fabs(v) < kFlush ? 0.0f : v; }
float clamp1(float v) { return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v); }
// The same on each lane.
simd::f32x4 clamp1(simd::f32x4 v) {
  return simd::select_gt(simd::splat(-1.0f), v, simd::splat(-1.0f),
                         simd::select_gt(v, simd::splat(1.0f), simd::splat(1.0f), v));
}
uint32_t band_limit(uint32_t b) { return b < kBandsPerSlot ? b : kBandsPerSlot; }
uint32_t begin_of(const uint32_t* ends, uint32_t k) { return k == 0 ? 0 : band_limit(ends[k - 1]); }
uint32_t end_of(const uint32_t* ends, uint32_t k) { return band_limit(ends[k]); }
float* floats(zyl_cplx* v) { return &v->re; }
const float* floats(const zyl_cplx* v) { return &v->re; }

// The bands some partition covers: 0 .. covered_bands(ends) - 1.
uint32_t covered_bands(const uint32_t* ends) {
  uint32_t top = 0;
  for (uint32_t k = 0; k < kPartitions; ++k) top = end_of(ends, k) > top ? end_of(ends, k) : top;
  return top;
}

// The diffuse-share curve.
constexpr vek::device::FourPieceCubic kDiffuseCurve{{{0.8159339f, 0.7692698f, -0.15020928f, 0.086313136f},
                                                     {0.4268437f, 0.12576003f, -0.4911235f, 0.08819031f},
                                                     {0.26146197f, 0.15406795f, -0.15041819f, 0.05402074f},
                                                     {0.19628777f, 0.1734955f, -0.2540783f, 0.13687338f}}};

}  // namespace

struct ltrt3d_cqmf_state {
  const float* stats_alpha;
  const float* delay_atten;  // {a, b1, b2} per partition
  ltrt3d_stats stats;
  uint32_t history_write;
  // Three blocks of the two inputs: [record][side][slot].
  alignas(32) SplitSlot history[3][2][kSlots];
};
static_assert(sizeof(ltrt3d_cqmf_state) + 31 <= kMemoryBytes);

namespace {

uint32_t slot_count(const clvec_buffer* b) { return b->slots < kSlots ? b->slots : kSlots; }

// Ear-level and height ranges of an output count (a fixed split: the first 6
// or 8 outputs ear level, the last 2 or 4 height).
uint32_t ear_count(uint32_t out_count) { return out_count == 8 ? 6u : 8u; }
uint32_t first_height(uint32_t out_count) { return out_count - (out_count == 8 ? 2u : 4u); }

// The first n bands of src into a split slot, the rest of it zero.
void store_split_slot(SplitSlot& dst, const zyl_cplx* src, uint32_t n) {
  uint32_t b = 0;
  for (; b + 4 <= n; b += 4) {
    simd::f32x4 re, im;
    simd::load_deinterleave(floats(src + b), re, im);
    simd::store(dst.re + b, re);
    simd::store(dst.im + b, im);
  }
  for (; b < kBandsPerSlot; ++b) {
    dst.re[b] = b < n ? src[b].re : 0.0f;
    dst.im[b] = b < n ? src[b].im : 0.0f;
  }
}

// The delay weights {a, b1, b2} of the partitions as three arrays.
struct DelayWeights {
  alignas(16) float a[kPartitions];
  alignas(16) float b1[kPartitions];
  alignas(16) float b2[kPartitions];
};

DelayWeights split_delay_weights(const float* delay_atten) {
  DelayWeights w;
  for (uint32_t k = 0; k < kPartitions; ++k) {
    w.a[k] = delay_atten[3 * k];
    w.b1[k] = delay_atten[3 * k + 1];
    w.b2[k] = delay_atten[3 * k + 2];
  }
  return w;
}

// Output o's gains K0 = S/2 + a G/2, K1 = dm1 b1 G/2 and K2 = dm2 b2 G/2 of
// each partition, doubled, on each of its bands. The gains are formed four
// partitions at a time (one partition per lane), then each
// partition is filled by whole quads from its first band on, the last one
// running up to 3 floats into what the next partition fills; the quad past
// the last covered band gets 0. The rows of a delayed block that the output
// does not use (its weight is 0) are left alone.
template <bool kPrevious, bool kTwoBack>
void expand_output_gains(OutputGains& out, const ltrt3d_gain_records& steering, const ltrt3d_gain_records& diffuse,
                         const DelayWeights& weights, float dm1, float dm2, uint32_t o, const uint32_t* ends,
                         uint32_t top) {
  constexpr bool kUsed[3] = {true, kPrevious, kTwoBack};
  static_assert(kPartitions % 4 == 0);
  alignas(16) float K[kGainRows][kPartitions];
  const simd::f32x4 half = simd::splat(0.5f), two = simd::splat(2.0f);
  const simd::f32x4 mix1 = simd::splat(0.5f * dm1), mix2 = simd::splat(0.5f * dm2);
  for (uint32_t k = 0; k < kPartitions; k += 4) {
    const simd::f32x4 half_a = simd::mul(half, simd::load(weights.a + k));
    const simd::f32x4 c1 = simd::mul(mix1, simd::load(weights.b1 + k));
    const simd::f32x4 c2 = simd::mul(mix2, simd::load(weights.b2 + k));
    for (int side = 0; side < 2; ++side) {
      simd::f32x4 s_re, s_im, g_re, g_im;
      simd::load_deinterleave(floats(side == 0 ? &steering.left[o][k] : &steering.right[o][k]), s_re, s_im);
      simd::load_deinterleave(floats(side == 0 ? &diffuse.left[o][k] : &diffuse.right[o][k]), g_re, g_im);
      const simd::f32x4 rows[3][2] = {
          {simd::add(simd::mul(half, s_re), simd::mul(half_a, g_re)),
           simd::add(simd::mul(half, s_im), simd::mul(half_a, g_im))},
          {simd::mul(c1, g_re), simd::mul(c1, g_im)},
          {simd::mul(c2, g_re), simd::mul(c2, g_im)}};
      for (int d = 0; d < 3; ++d)
        for (int part = 0; part < 2; ++part)
          if (kUsed[d]) simd::store(K[gain_row(side, d, part)] + k, simd::mul(two, rows[d][part]));
    }
  }
  auto used = [&](int r) { return kUsed[(r % 6) / 2]; };
  for (uint32_t k = 0; k < kPartitions; ++k) {
    const uint32_t begin = begin_of(ends, k), end = end_of(ends, k);
    if (begin >= end) continue;
    simd::f32x4 q[kGainRows];
    for (int r = 0; r < kGainRows; ++r)
      if (used(r)) q[r] = simd::splat(K[r][k]);
    for (uint32_t b = begin; b < end; b += 4)
      for (int r = 0; r < kGainRows; ++r)
        if (used(r)) simd::store(out.v[r] + b, q[r]);
  }
  for (int r = 0; r < kGainRows; ++r)
    if (used(r)) simd::store(out.v[r] + top, simd::zero());
}

// The current, previous and two-back blocks of the history: [side][slot].
struct HistoryView {
  const SplitSlot (*block[3])[kSlots];
};

// One output's slots from the history, four bands at a time: the complex
// products of each side, each part by two fused steps, and the two sides'
// sums added. A delayed block whose weight in this output is 0 has no
// products. Each written quad also joins the mono sum, as the output
// statistics form it from the written outputs.
template <bool kPrevious, bool kTwoBack>
void form_output(zyl_cplx* const* y, const OutputGains& g, const HistoryView& x, uint32_t quads, uint32_t slots,
                 SplitSlot* mono) {
  constexpr bool kUsed[3] = {true, kPrevious, kTwoBack};
  const simd::f32x4 sixteenth = simd::splat(0.0625f);
  for (uint32_t q = 0; q < quads; ++q) {
    simd::f32x4 kq[kGainRows];
    for (int r = 0; r < kGainRows; ++r) kq[r] = simd::load(g.v[r] + 4 * q);
    for (uint32_t t = 0; t < slots; ++t) {
      simd::f32x4 re[2], im[2];
      for (int side = 0; side < 2; ++side) {
        re[side] = im[side] = simd::zero();
        for (int d = 0; d < 3; ++d) {
          if (!kUsed[d]) continue;
          const SplitSlot& v = x.block[d][side][t];
          const simd::f32x4 xr = simd::load(v.re + 4 * q), xi = simd::load(v.im + 4 * q);
          const simd::f32x4 kr = kq[gain_row(side, d, 0)], ki = kq[gain_row(side, d, 1)];
          re[side] = simd::fnmadd(ki, xi, simd::fmadd(kr, xr, re[side]));
          im[side] = simd::fmadd(ki, xr, simd::fmadd(kr, xi, im[side]));
        }
      }
      const simd::f32x4 out_re = simd::add(re[0], re[1]), out_im = simd::add(im[0], im[1]);
      simd::store_interleave(floats(y[t] + 4 * q), out_re, out_im);
      float* mono_re = mono[t].re + 4 * q;
      float* mono_im = mono[t].im + 4 * q;
      simd::store(mono_re, simd::fmadd(sixteenth, out_re, simd::load(mono_re)));
      simd::store(mono_im, simd::fmadd(sixteenth, out_im, simd::load(mono_im)));
    }
  }
}

// Smooths the power of the mono sum of the outputs (one split slot per
// buffer slot, scaled by 1/16) into the output power: each partition's
// 256 |v|^2 summed in double precision over the slots and its bands in turn.
void smooth_output_power(ltrt3d_stats* st, const float* alpha, const SplitSlot* mono, uint32_t slots,
                         const uint32_t* ends) {
  for (uint32_t k = 0; k < kPartitions; ++k) {
    double pn = 0.0;
    for (uint32_t t = 0; t < slots; ++t)
      for (uint32_t b = begin_of(ends, k); b < end_of(ends, k); ++b) {
        const double re = static_cast<double>(mono[t].re[b]), im = static_cast<double>(mono[t].im[b]);
        pn += (re * re + im * im) * 256.0;
      }
    const float a = alpha[k];
    float& po = st->output_power[k];
    po = flushed(a * static_cast<float>(pn) + (1.0f - a) * po);
    if (!std::isfinite(po)) po = 0.0f;
  }
}

void clear_stats(ltrt3d_stats* st) { std::memset(static_cast<void*>(st), 0, sizeof *st); }

// Keeps the input pair in the history and writes every output but channel 3
// from it; the mono sum of the written outputs is left in scratch.mono.
void apply_gains(ltrt3d_cqmf_state* s, clvec_buffer* buf, const ltrt3d_upmix_plan* plan, const uint32_t* ends,
                 uint32_t out_count, const ltrt3d_gain_records& steering, const ltrt3d_gain_records& diffuse,
                 ApplyScratch& scratch) {
  const uint32_t slots = slot_count(buf);
  const uint32_t w = s->history_write;
  const uint32_t bands = band_limit(buf->bands);
  for (uint32_t t = 0; t < slots; ++t) {
    store_split_slot(s->history[w][0][t], buf->channel_table[plan->input_left][t], bands);
    store_split_slot(s->history[w][1][t], buf->channel_table[plan->input_right][t], bands);
  }
  const uint32_t rec[3] = {w, (w + 2) % 3, (w + 1) % 3};  // current, previous, two back
  s->history_write = (w + 1) % 3;
  if (slots == 0) return;

  // Quads up to the last covered band are computed; every band past it is 0.
  const uint32_t top = covered_bands(ends), quads = (top + 3) / 4;
  const HistoryView x{s->history[rec[0]], s->history[rec[1]], s->history[rec[2]]};
  OutputGains& g = scratch.gains;
  const DelayWeights weights = split_delay_weights(s->delay_atten);
  std::memset(static_cast<void*>(scratch.mono), 0, slots * sizeof(SplitSlot));
  for (uint32_t o = 0; o < out_count; ++o) {
    if (o == kLfe) continue;
    const float dm1 = plan->coefs->delay_mix_1[o], dm2 = plan->coefs->delay_mix_2[o];
    // The delayed blocks this output uses, as compile-time flags.
    auto write = [&](auto previous, auto two_back) {
      constexpr bool kPrevious = decltype(previous)::value, kTwoBack = decltype(two_back)::value;
      expand_output_gains<kPrevious, kTwoBack>(g, steering, diffuse, weights, dm1, dm2, o, ends, top);
      form_output<kPrevious, kTwoBack>(buf->channel_table[o], g, x, quads, slots, scratch.mono);
    };
    if (dm1 != 0.0f && dm2 != 0.0f)
      write(std::true_type{}, std::true_type{});
    else if (dm1 != 0.0f)
      write(std::true_type{}, std::false_type{});
    else if (dm2 != 0.0f)
      write(std::false_type{}, std::true_type{});
    else
      write(std::false_type{}, std::false_type{});
    for (uint32_t t = 0; t < slots; ++t)
      std::memset(static_cast<void*>(buf->channel_table[o][t] + top), 0, (kBandsPerSlot - top) * sizeof(zyl_cplx));
  }
}

}  // namespace

extern "C" {

void VEK_CPDP_PVT_ltrt3d_stats_run(ltrt3d_stats* st, const float* alpha, const clvec_buffer* buf,
                                   uint32_t input_left, uint32_t input_right, const uint32_t* ends) {
  const uint32_t slots = slot_count(buf);
  ltrt3d_direction_stats& dv = st->derived;
  // The block's sums of every partition first, then the smoothing and the
  // derived values of every partition, so that the partitions' chains of
  // divisions and roots overlap.
  double sums[kPartitions][4];
  for (uint32_t k = 0; k < kPartitions; ++k) {
    double pl = 0, pr = 0, x = 0, y = 0;
    for (uint32_t t = 0; t < slots; ++t) {
      const zyl_cplx* l = buf->channel_table[input_left][t];
      const zyl_cplx* r = buf->channel_table[input_right][t];
      for (uint32_t b = begin_of(ends, k); b < end_of(ends, k); ++b) {
        const double lr = static_cast<double>(l[b].re), li = static_cast<double>(l[b].im),
                     rr = static_cast<double>(r[b].re), ri = static_cast<double>(r[b].im);
        pl += lr * lr + li * li;
        pr += rr * rr + ri * ri;
        x += lr * rr + li * ri;
        y += li * rr - lr * ri;
      }
    }
    sums[k][0] = pl + pr;
    sums[k][1] = pl - pr;
    sums[k][2] = 2.0 * x;
    sums[k][3] = 2.0 * y;
  }
  for (uint32_t k = 0; k < kPartitions; ++k) {
    const float a = alpha[k];
    st->power[k] = flushed(a * static_cast<float>(sums[k][0]) + (1.0f - a) * st->power[k]);
    st->difference[k] = flushed(a * static_cast<float>(sums[k][1]) + (1.0f - a) * st->difference[k]);
    st->correlation[k] = flushed(a * static_cast<float>(sums[k][2]) + (1.0f - a) * st->correlation[k]);
    st->quadrature[k] = flushed(a * static_cast<float>(sums[k][3]) + (1.0f - a) * st->quadrature[k]);
    // A non-finite input must not stay in the smoothers: the partition starts afresh.
    if (!std::isfinite(st->power[k]) || !std::isfinite(st->difference[k]) || !std::isfinite(st->correlation[k]) ||
        !std::isfinite(st->quadrature[k]) || !std::isfinite(st->output_power[k])) {
      st->power[k] = st->difference[k] = st->correlation[k] = st->quadrature[k] = st->output_power[k] = 0.0f;
    }

    const float T = st->power[k];
    const float nd = T >= 1e-20f ? st->difference[k] / T : st->difference[k];
    const float nc = T >= 1e-20f ? st->correlation[k] / T : st->correlation[k];
    const float ns = T >= 1e-20f ? st->quadrature[k] / T : st->quadrature[k];
    dv.direction[k][0] = nc;
    dv.direction[k][1] = nd;
    dv.direction[k][2] = ns;
    const float g = std::sqrt(ns * ns + nd * nd + nc * nc);
    dv.m[k] = std::fmin(g, 1.0f);
    dv.hs[k] = clamp1(2.0f * 0.70710677f * ns);
    dv.hn[k] = g > 1e-10f ? clamp1(2.0f * 0.70710677f * ns / g) : 0.0f;
    const float h2 = nd * nd + nc * nc;
    const float den = std::fmax(1.0f - ns * ns, 0.38f);
    dv.q[k] = den >= h2 ? std::sqrt(h2 / den) : 1.0f;
  }
}

void VEK_CPDP_PVT_ltrt3d_calc_diffuse_gains(uint32_t out_count, const float* passive,
                                            const ltrt3d_direction_stats* statistics, ltrt3d_gain_records* rec) {
  using simd::add, simd::mul, simd::splat, simd::sub;
  const ltrt3d_direction_stats& dv = *statistics;
  const simd::f32x4 one = splat(1.0f);
  // Four partitions at a time, one per lane.
  static_assert(kPartitions % 4 == 0);
  for (uint32_t k = 0; k < kPartitions; k += 4) {
    const simd::f32x4 m = simd::load(dv.m + k), hn = simd::load(dv.hn + k);
    const simd::f32x4 u = mul(m, sub(one, simd::load(dv.q + k)));
    const simd::f32x4 rest = sub(one, m);
    const simd::f32x4 g1 = vek::device::evaluate(
        kDiffuseCurve,
        mul(splat(2.0f), add(simd::div(rest, splat(6.0f)), mul(sub(splat(0.5f), mul(splat(0.35f), hn)), u))));
    const simd::f32x4 hp = simd::select_gt(hn, simd::zero(), mul(splat(0.7f), hn), simd::zero());
    const simd::f32x4 g2 = vek::device::evaluate(
        kDiffuseCurve,
        add(mul(mul(splat(2.0f / 3.0f), add(splat(0.5f), mul(splat(0.5f), simd::load(dv.hs + k)))), rest), mul(hp, u)));
    auto set = [&](uint32_t o, simd::f32x4 g) {
      const float* pg = passive + 4 * o;
      const simd::f32x4 g2x = mul(splat(2.0f), g);
      auto limited = [&](float p) { return clamp1(mul(g2x, splat(p))); };
      simd::store_interleave(floats(&rec->left[o][k]), limited(pg[0]), limited(pg[1]));
      simd::store_interleave(floats(&rec->right[o][k]), limited(pg[2]), limited(pg[3]));
    };
    for (uint32_t o = 0; o < ear_count(out_count); ++o) set(o, g1);
    for (uint32_t o = first_height(out_count); o < out_count; ++o) set(o, g2);
  }
}

void VEK_CPDP_PVT_ltrt3d_apply_gains(ltrt3d_cqmf_state* s, clvec_buffer* buf, const ltrt3d_upmix_plan* plan,
                                     const uint32_t* ends, uint32_t out_count, const ltrt3d_gain_records* steering,
                                     const ltrt3d_gain_records* diffuse, void* scratch) {
  apply_gains(s, buf, plan, ends, out_count, *steering, *diffuse, *vek::device::align_up<ApplyScratch>(scratch, 32));
}

void VEK_CPDP_PVT_ltrt3d_stats_post_run4(ltrt3d_stats* st, const float* alpha, const clvec_buffer* buf,
                                         const uint32_t* ends, uint32_t out_count) {
  const uint32_t slots = slot_count(buf);
  const uint32_t top = covered_bands(ends);
  const simd::f32x4 sixteenth = simd::splat(0.0625f);
  SplitSlot mono[kSlots];
  for (uint32_t t = 0; t < slots; ++t) {
    const float* y[kMaxOutputs];
    uint32_t count = 0;
    for (uint32_t o = 0; o < out_count && o < kMaxOutputs; ++o)
      if (o != kLfe) y[count++] = floats(buf->channel_table[o][t]);
    // The mono sum of the outputs in output order, each scaled by 1/16 (re
    // and im alike); the scaling is exact, so each step rounds once.
    SplitSlot& sum = mono[t];
    uint32_t b = 0;
    for (; b + 4 <= top; b += 4) {
      simd::f32x4 re = simd::zero(), im = simd::zero();
      for (uint32_t c = 0; c < count; ++c) {
        simd::f32x4 yr, yi;
        simd::load_deinterleave(y[c] + 2 * b, yr, yi);
        re = simd::fmadd(sixteenth, yr, re);
        im = simd::fmadd(sixteenth, yi, im);
      }
      simd::store(sum.re + b, re);
      simd::store(sum.im + b, im);
    }
    for (; b < top; ++b) {
      sum.re[b] = sum.im[b] = 0.0f;
      for (uint32_t c = 0; c < count; ++c) {
        sum.re[b] = std::fma(0.0625f, y[c][2 * b], sum.re[b]);
        sum.im[b] = std::fma(0.0625f, y[c][2 * b + 1], sum.im[b]);
      }
    }
  }
  smooth_output_power(st, alpha, mono, slots, ends);
}

void VEK_CPDP_PVT_ltrt3d_apply_deq_gain(const ltrt3d_stats* st, clvec_buffer* buf, const uint32_t* ends,
                                        uint32_t out_count) {
  const uint32_t slots = slot_count(buf);
  // Each partition's factor on both parts of each of its bands.
  alignas(16) float f[2 * kBandsPerSlot];
  for (uint32_t k = 0; k < kPartitions; ++k) {
    const float T = st->power[k], po = st->output_power[k];
    const float g = T >= 1e-9f && po >= 1e-9f ? 0.71565f * std::sqrt(0.25f * T / po) : 0.25f;
    for (uint32_t b = begin_of(ends, k); b < end_of(ends, k); ++b) f[2 * b] = f[2 * b + 1] = 4.0f * g;
  }
  const uint32_t n = 2 * covered_bands(ends);
  for (uint32_t o = 0; o < out_count; ++o) {
    if (o == kLfe) continue;
    for (uint32_t t = 0; t < slots; ++t) {
      float* y = floats(buf->channel_table[o][t]);
      uint32_t i = 0;
      for (; i + 4 <= n; i += 4) simd::store(y + i, simd::mul(simd::load(f + i), simd::load(y + i)));
      for (; i < n; ++i) y[i] *= f[i];
    }
  }
}

}  // extern "C"

extern "C" {

const ltrt3d_version* VEK_CPDP_PVT_ltrt3d_get_version(void) {
  static const ltrt3d_version kVersion{{1, 0, 0, 0}};
  return &kVersion;
}

uint64_t VEK_CPDP_PVT_ltrt3d_apply_gains_query_scratch(void) { return 12134; }
uint64_t VEK_CPDP_PVT_ltrt3d_diffuse_gains_query_scratch(void) { return 4166; }
uint64_t VEK_CPDP_PVT_ltrt3d_stats_query_scratch(void) { return 444; }
uint64_t VEK_CPDP_PVT_ltrt3d_steering_gains_query_scratch(void) { return 4166; }

void VEK_CPDP_PVT_ltrt3d_cqmf_set_upmix_plan(uint32_t layout_714, const uint32_t* input_pair,
                                             const uint32_t* channel_map, ltrt3d_upmix_plan* plan) {
  plan->coefs = layout_714 != 0 ? &VEK_CPDP_PVT_A_LTRT3D_UPMIX_COEFS_714 : &VEK_CPDP_PVT_A_LTRT3D_UPMIX_COEFS_512;
  plan->out_count = layout_714 != 0 ? 12 : 8;
  plan->channel_map = channel_map;
  plan->input_left = input_pair[0];
  plan->input_right = input_pair[1];
}

void VEK_CPDP_PVT_ltrt3d_stats_init(ltrt3d_cqmf_state* s) { clear_stats(&s->stats); }
void VEK_CPDP_PVT_ltrt3d_stats_reset(ltrt3d_cqmf_state* s) { clear_stats(&s->stats); }

uint64_t VEK_CPDP_PVT_ltrt3d_cqmf_query_memory(void) { return kMemoryBytes; }
uint64_t VEK_CPDP_PVT_ltrt3d_cqmf_query_scratch(void) { return kScratchBytes; }

ltrt3d_cqmf_state* VEK_CPDP_PVT_ltrt3d_cqmf_init(uint64_t sample_rate, void* memory) {
  auto* s = vek::device::align_up<ltrt3d_cqmf_state>(memory, 32);
  std::memset(static_cast<void*>(s), 0, sizeof *s);
  if (sample_rate == 32000) {
    s->stats_alpha = VEK_CPDP_PVT_A_LTRT3D_STATS_ALPHA_SR32KHZ_BR256;
    s->delay_atten = VEK_CPDP_PVT_A_LTRT3D_DELAYATTEN_SR32KHZ;
  } else if (sample_rate == 44100) {
    s->stats_alpha = VEK_CPDP_PVT_A_LTRT3D_STATS_ALPHA_SR44KHZ1_BR256;
    s->delay_atten = VEK_CPDP_PVT_A_LTRT3D_DELAYATTEN_SR44KHZ1;
  } else {
    s->stats_alpha = VEK_CPDP_PVT_A_LTRT3D_STATS_ALPHA_SR48KHZ_BR256;
    s->delay_atten = VEK_CPDP_PVT_A_LTRT3D_DELAYATTEN_SR48KHZ;
  }
  return s;
}

void VEK_CPDP_PVT_ltrt3d_cqmf_reset(ltrt3d_cqmf_state* s) {
  clear_stats(&s->stats);
  s->history_write = 0;
  std::memset(s->history, 0, sizeof s->history);
}

void VEK_CPDP_PVT_ltrt3d_cqmf_process(ltrt3d_cqmf_state* s, clvec_buffer* buffer, const ltrt3d_upmix_plan* plan,
                                      const uint32_t* partition_ends, uint32_t out_channels, void* scratch) {
  auto* sc = vek::device::align_up<Scratch>(scratch, 32);
  ltrt3d_stats* st = &s->stats;
  VEK_CPDP_PVT_ltrt3d_stats_run(st, s->stats_alpha, buffer, plan->input_left, plan->input_right, partition_ends);
  VEK_CPDP_PVT_ltrt3d_calc_steering_gains(out_channels, plan->coefs->pan_matrix, &st->derived, &sc->steering);
  VEK_CPDP_PVT_ltrt3d_calc_diffuse_gains(out_channels, plan->coefs->passive_gains, &st->derived, &sc->diffuse);
  // The output statistics take the mono sum the gain application formed
  // while writing the outputs, the same sum the post-run step forms from them.
  apply_gains(s, buffer, plan, partition_ends, out_channels, sc->steering, sc->diffuse, sc->apply);
  smooth_output_power(st, s->stats_alpha, sc->apply.mono, slot_count(buffer), partition_ends);
  VEK_CPDP_PVT_ltrt3d_apply_deq_gain(st, buffer, partition_ends, out_channels);
  buffer->channels = out_channels;
}

}  // extern "C"
