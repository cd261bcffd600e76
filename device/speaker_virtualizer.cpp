// Speaker virtualizer: coefficient sets from a rigid-sphere head model with
// their cutoff search, and the pair filter that keeps the centre out of the
// filtering; the crosstalk-cancelling stage of the front pair.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "vek/speaker_virtualizer.h"

#include "speaker_virtualizer_forms.h"
#include "speaker_virtualizer_tables.h"
#include "vek/simd.h"
#include "vek/level_math.h"

// Complex<f32x4> takes the vector type as a template argument; GCC notes that
// its attributes do not take part in the template's identity, which is
// harmless for values held in registers.
#pragma GCC diagnostic ignored "-Wignored-attributes"

namespace {

namespace simd = vek::simd;

// Weight of the old level in the per-partition smoothing, so the new block gets one minus it. The
// first, 0.9866, averages over about 75 blocks, the last, 0.9437, over about 18. sv_coefs_init
// copies them into the coefficient set and stops at 20.
const float kSmoothCoef[20] = {0.9866f, 0.9861f, 0.9855f, 0.9848f, 0.9841f, 0.9833f, 0.9824f,
                               0.9814f, 0.9803f, 0.9791f, 0.9777f, 0.976f,  0.9742f, 0.972f,
                               0.9695f, 0.9664f, 0.9626f, 0.9579f, 0.9518f, 0.9437f};

template <class T>
T* at(void* m, uint64_t offset) {
  // Rounds down to a multiple of 32 after the offset is added, so an offset must carry 31 spare
  // bytes for the result not to fall before the intended place. Address 0x1001 with offset 31
  // gives 0x1020.
  return reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(m) + offset) & ~uintptr_t{31});
}


// The generator fills this many bands whatever band_count it is given. Since band_count places the
// arrays in memory, it has to be at least 77 or the two coefficient arrays would overlap.
constexpr uint32_t kBands = 77;

// The cutoff frequency in Hz for speaker angles 1 to 30 degrees.
const uint32_t kCutoffHz[30] = {56954, 27507, 17970, 13285, 10510, 8679, 7382, 6416, 5670, 5076,
                                4593,  4192,  3854,  3565,  3316,  3099, 2908, 2738, 2587, 2452,
                                2329,  2218,  2117,  2024,  1939,  1861, 1789, 1722, 1660, 1602};

// Arithmetic on one lane (float) or four (f32x4), so that the band formulas
// are written once for the single-band and the four-band forms.
float add(float a, float b) { return a + b; }
float sub(float a, float b) { return a - b; }
float mul(float a, float b) { return a * b; }
float neg(float a) { return -a; }
using simd::add;
using simd::mul;
using simd::neg;
using simd::sub;
template <class V>
V fill(float x) {
  // The choice has to be made at compile time, because the branch not taken would return the wrong
  // type for V.
  if constexpr (std::is_same_v<V, float>) {
    return x;
  } else {
    return simd::splat(x);
  }
}
// f applied to each lane.
template <class F>
float per_lane(float x, F f) {
  return f(x);
}
template <class F>
simd::f32x4 per_lane(simd::f32x4 x, F f) {
  // The lanes go one by one through the same scalar function as the single-band form, which is
  // what keeps sine, cosine and root identical to the bit in both forms.
  alignas(16) float v[4];
  simd::store(v, x);
  for (float& e : v) e = f(e);
  return simd::load(v);
}

// With V = f32x4 this is four complex numbers held as one vector of real parts and one of
// imaginary parts, so the operators below serve both forms unchanged.
template <class V>
struct Complex {
  V re, im;
};
template <class V>
Complex<V> operator+(Complex<V> a, Complex<V> b) {
  return {add(a.re, b.re), add(a.im, b.im)};
}
template <class V>
Complex<V> operator-(Complex<V> a, Complex<V> b) {
  return {sub(a.re, b.re), sub(a.im, b.im)};
}
template <class V>
Complex<V> operator*(Complex<V> a, Complex<V> b) {
  return {sub(mul(a.re, b.re), mul(a.im, b.im)), add(mul(a.re, b.im), mul(a.im, b.re))};
}
template <class V>
Complex<V> conj(Complex<V> a) {
  return {a.re, neg(a.im)};
}
// The squared magnitude, without the root; callers use it as a power.
template <class V>
V norm(Complex<V> a) {
  return add(mul(a.re, a.re), mul(a.im, a.im));
}
using Cx = Complex<float>;

// Takes one turn off the upper half, so 0.75 becomes -0.25. A phasor does not change by whole
// turns, and the smaller argument keeps sine and cosine accurate. One turn at most is removed, so
// larger inputs need floor_of first.
float wrap(float x) { return x > 0.5f ? x - 1.0f : x; }
simd::f32x4 wrap(simd::f32x4 x) { return simd::select_gt(x, simd::splat(0.5f), simd::sub(x, simd::splat(1.0f)), x); }
float floor_of(float x) { return floorf(x); }
simd::f32x4 floor_of(simd::f32x4 x) { return simd::floor(x); }
// e^(-j 2 pi x).
template <class V>
Complex<V> unit_phasor(V x) {
  // The two factors make -2 pi: x = 0.25 gives -pi/2 and the phasor -j. The order of the products
  // fixes the rounding, so regrouping them may change the last bits of the coefficients.
  const V phase = mul(mul(x, fill<V>(-1.5707964f)), fill<V>(4.0f));
  return {per_lane(phase, [](float v) { return cosf(v); }), per_lane(phase, [](float v) { return sinf(v); })};
}

// Angle folded into -90..90 degrees, magnitude.
float folded_magnitude(int32_t a) {
  // Front and back count as the same for the head model: 110 degrees folds to 70, and -120 to -60,
  // which returns 60.
  if (a > 90) a = 180 - a;
  else if (a < -90) a = -180 - a;
  return static_cast<float>(a < 0 ? -a : a);
}

// Rigid-sphere head: first-order head-shadow filter per ear, far-ear delay.
struct HeadModel {
  // The near ear's filter is i0 + i1 z and the far ear's c0 + c1 z, with z a delay of one sample.
  // The far ear's extra delay is in samples, because it is multiplied by a frequency given as a
  // fraction of the sample rate.
  float i0, i1, c0, c1, delay;
  HeadModel(float theta, float half_rate) {
    const float w = (1.0f / half_rate) * 476.3889f;
    // A quarter of the angle in radians, hence the factor 4 in the sine below. At 30 degrees q is
    // 0.1309 and sn is 0.5.
    const float q = theta * 0.004363323f;
    const float sn = sinf(4.0f * q);
    // The two always add up to 0.5. At 0 degrees both are 0.25, so the ears get equal filters; a
    // growing angle raises the near ear's share and lowers the far ear's.
    const float alpha = 0.25f + 0.25f * sn, beta = 0.25f - 0.25f * sn;
    // The larger of the two ears' coefficient sums. Scaling both ears by the same g keeps the
    // level difference between them and holds either filter's magnitude to at most 0.5.
    const float n = std::max(fabsf(w + alpha) + fabsf(w - alpha), fabsf(w + beta) + fabsf(w - beta));
    const float g = 0.5f * (1.0f / n);
    i0 = g * (w + alpha);
    i1 = g * (w - alpha);
    c0 = g * (w + beta);
    c1 = g * (w - beta);
    // Proportional to the angle plus its sine. For 30 degrees at half_rate 24000 it is 50.379 *
    // (0.1309 + 0.125), about 12.9 samples; at 0 degrees it is zero.
    delay = (half_rate * 0.0020991254f) * (q + 0.25f * sn);
  }
  template <class V>
  Complex<V> near(Complex<V> z) const {
    return {add(fill<V>(i0), mul(fill<V>(i1), z.re)), mul(fill<V>(i1), z.im)};
  }
  template <class V>
  Complex<V> far(Complex<V> z, V nu) const {
    // Delay times normalised frequency is a phase in turns. The whole turns are dropped below
    // before wrapping, since the product can be well above the single turn that wrap removes.
    const V y = mul(fill<V>(delay), nu);
    return Complex<V>{add(fill<V>(c0), mul(fill<V>(c1), z.re)), mul(fill<V>(c1), z.im)} *
           unit_phasor(wrap(sub(y, floor_of(y))));
  }
};

// The filter pair of bands at normalised frequencies nu: the inverse of the
// speaker matrix applied to the virtual source's ear responses, at unit power.
template <class V>
void band_filter(const HeadModel& speaker, const HeadModel& source, V nu, Complex<V>* xx, Complex<V>* xy) {
  // nu is wrapped without taking its floor, so it is expected to be a fraction of the sample rate
  // from 0 up to 1.
  const Complex<V> z = unit_phasor(wrap(nu));
  const Complex<V> hs_i = speaker.near(z), hs_c = speaker.far(z, nu);
  const Complex<V> hv_i = source.near(z), hv_c = source.far(z, nu);
  // The determinant of the symmetric speaker matrix, near squared minus far squared, formed as
  // difference times sum.
  const Complex<V> delta = (hs_i - hs_c) * (hs_i + hs_c);
  // n1 and n2 are the matrix inverse without its division by delta, applied to the source's near
  // and far responses. With equal source and speaker angles n1 equals delta and n2 is 0, so the
  // pair becomes 1 and 0 and the sound passes unchanged.
  const Complex<V> n1 = hs_i * hv_i - hs_c * hv_c;
  const Complex<V> n2 = hs_i * hv_c - hv_i * hs_c;
  // Multiplying by the conjugate gives the phase of a division by delta. The magnitude is off by a
  // real factor common to both filters, which r then removes by making the two powers add up to 1.
  const Complex<V> p1 = n1 * conj(delta), p2 = n2 * conj(delta);
  const V r = per_lane(add(norm(p1), norm(p2)), [](float v) { return sqrtf(1.0f / v); });
  *xx = {mul(p1.re, r), mul(p1.im, r)};
  *xy = {mul(p2.re, r), mul(p2.im, r)};
}

// Scales each band up to 2 kHz by 2^(log2(Q) * exponent), Q the filter pair's
// mean power over 61 listening positions on a line 0.6858 m away.
void normalise_on_listening_line(sv_coefs* s, const float* band_norm_freq, uint32_t sample_rate,
                                 int32_t speaker_angle, const float* band_exponent) {
  int32_t offset_index = speaker_angle < 0 ? -speaker_angle : speaker_angle;
  if (offset_index > 30) offset_index = 30;  // the offset table ends at 30 degrees
  // The speakers sit at plus and minus this distance from the middle of the line, about 0.396 m at
  // 30 degrees. The positions below run from -0.2286 m to 0.2286 m in 60 steps of 0.00762 m.
  const float lateral = static_cast<float>(0.6858 * std::tan(offset_index * (3.14159265358979323846 / 180.0)));
  float t_left[61], t_right[61];
  float position = -0.2286f;
  for (int i = 0; i < 61; ++i) {
    t_left[i] = sqrtf((position + lateral) * (position + lateral) + 0.47032163f) * 0.011661808f * 6.2831855f;
    t_right[i] = sqrtf((position - lateral) * (position - lateral) + 0.47032163f) * 0.011661808f * 6.2831855f;
    position += 0.00762f;
  }
  const float rate = static_cast<float>(sample_rate);
  for (uint32_t k = 0; k < kBands; ++k) {
    const uint32_t f = static_cast<uint32_t>(floorf(band_norm_freq[k] * rate));
    // Frequencies are cut to whole Hz before the test, so a band at 2000.9 Hz is still scaled.
    // Bands above keep the unit power that band_filter gave them.
    if (f > 2000) continue;
    const float hz = static_cast<float>(f);
    // Copies, because both coefficients are needed unscaled until the gain is known and are then
    // overwritten.
    const Cx a{s->coef_xx[k].re, s->coef_xx[k].im}, b{s->coef_xy[k].re, s->coef_xy[k].im};
    float power = 0.0f;
    for (int i = 0; i < 61; ++i) {
      const float pl = -t_left[i] * hz, pr = -t_right[i] * hz;
      const Cx v = a * Cx{cosf(pl), sinf(pl)} + b * Cx{cosf(pr), sinf(pr)};
      power += v.re * v.re;
      power += v.im * v.im;
    }
    const float q = power * 0.016129032f;
    // An exponent of 0 leaves the band as it is, and -0.5 evens the power out: q = 4 gives a gain
    // of about 2^(2 * -0.5) = 0.5. Both filters take the same gain, so their ratio and with it the
    // direction stay the same.
    const float g = VEK_CPDP_PVT_hdr_P2powP(VEK_CPDP_PVT_hdr_Plog2P_poly3(q) * band_exponent[k]);
    s->coef_xx[k] = {a.re * g, a.im * g};
    s->coef_xy[k] = {b.re * g, b.im * g};
  }
}

// The cutoff band: 1 + the band nearest the speaker angle's cutoff frequency
// (the lower one on a tie); the cutoff partition: the first of the examined
// partitions that holds band cutoff - 1, else `fallback`.
void cutoff(const uint32_t* f, uint32_t band_count, const uint32_t* partition_end, uint32_t examined,
            uint32_t fallback, int32_t speaker_angle, uint32_t* cutoff_band, uint32_t* cutoff_partition) {
  const int32_t magnitude = speaker_angle < 0 ? -speaker_angle : speaker_angle;
  // An angle outside the table switches the limit off: the cutoff is set to the full band count
  // and the partition to the fallback. Zero bands also end here, before f[0] is read.
  if (magnitude < 1 || magnitude > 30 || band_count == 0) {
    *cutoff_band = band_count;
    *cutoff_partition = fallback;
    return;
  }
  const uint32_t fc = kCutoffHz[magnitude - 1];
  uint32_t band;
  if (f[0] > fc) {
    band = 0;
  } else if (f[band_count - 1] < fc) {
    band = band_count;
  } else {
    // Bisection over ascending frequencies that keeps f[lo] <= fc <= f[hi], which the two tests
    // above establish. It stops when lo and hi are neighbours; the count on `it` merely bounds the
    // loop.
    uint32_t lo = 0, hi = band_count - 1;
    // Marks that no band has matched the cutoff frequency exactly.
    band = UINT32_MAX;
    for (uint32_t it = 0; band_count > 2 && it < band_count && hi - lo >= 2; ++it) {
      const uint32_t mid = (lo + hi) / 2;
      if (f[mid] == fc) {
        band = mid + 1;
        break;
      }
      if (f[mid] < fc) lo = mid;
      else hi = mid;
    }
    // Picks the nearer neighbour, as 1 + its index. For 30 degrees fc is 1602: between bands at
    // 1500 and 1700 Hz the distances are 102 and 98, giving hi + 1; between 1500 and 1800 Hz they
    // are 102 and 198, giving hi.
    if (band == UINT32_MAX) band = (hi == 0 || hi >= band_count) ? hi : (fc - f[hi - 1] > f[hi] - fc ? hi + 1 : hi);
  }
  *cutoff_band = band;
  uint32_t partition = fallback;
  // Partitions are counted from 1 here, so the result is also the number of partitions to process.
  // With ends 4, 8, 12 and a cutoff band of 6, band 5 lies in the second and the result is 2.
  for (uint32_t p = 1; p <= examined; ++p) {
    // For band 0 the subtraction wraps to the largest uint32_t, no end lies above it, and the
    // fallback stays.
    if (partition_end[p - 1] > band - 1u) {
      partition = p;
      break;
    }
  }
  *cutoff_partition = partition;
}

// A smoothed level: denormals flush to 0, and a non-finite value restarts
// from 0 so one bad band cannot hold the levels for good.
float smoothed(float v) { return std::fabs(v) < 1.1754944e-38f || !std::isfinite(v) ? 0.0f : v; }

// c + a * u + b * v, each part accumulated onto c with fused multiply-adds.
zyl_cplx filtered(Cx c, zyl_cplx a, Cx u, zyl_cplx b, Cx v) {
  // A fused step rounds once, so the result depends on the order of the four terms. filtered4 has
  // to follow the same order, or the vector and single-band forms would drift apart in the last
  // bits.
  float re = fmaf(a.re, u.re, c.re);
  re = fmaf(-a.im, u.im, re);
  re = fmaf(b.re, v.re, re);
  re = fmaf(-b.im, v.im, re);
  float im = fmaf(a.re, u.im, c.im);
  im = fmaf(a.im, u.re, im);
  im = fmaf(b.re, v.im, im);
  im = fmaf(b.im, v.re, im);
  return {re, im};
}

// Weight of the old group power, by rate index: 48000, 44100, 32000 Hz, the row order that
// asv_update also uses for the tables.
const float kLevelSmoothing[3] = {0.97368598f, 0.97139198f, 0.96078902f};

// The crosstalk tables' grid index (6, 8, 10, 12, 15, 20, 25, 30 degrees) of a
// speaker angle, rounded to the grid.
uint32_t crosstalk_angle_index(uint32_t angle) {
  // The first angle that belongs to the next grid point. 13 degrees passes 8, 10 and 12 and stops
  // at 14, giving index 3, the 12 degree entry; 28 and above give 7, and below 8 gives 0.
  const uint32_t below[7] = {8, 10, 12, 14, 18, 23, 28};
  uint32_t i = 0;
  while (i < 7 && angle >= below[i]) ++i;
  return i;
}

// One-pole smoothing of a group power; a non-finite result restarts from 0 so
// one bad band cannot hold the gain for good.
float smoothed_power(float power, float a, float old) {
  const float v = power - a * power + a * old;
  return std::isfinite(v) ? v : 0.0f;
}

// Mid and side of bands [from, to) in place: x = 0.5 x + 0.5 y, y = 0.5 x - 0.5 y.
template <bool Vector>
void to_mid_side(zyl_cplx* x, zyl_cplx* y, uint32_t from, uint32_t to) {
  uint32_t k = from;
  if constexpr (Vector) {
    const simd::f32x4 half = simd::splat(0.5f);
    // Real and imaginary parts are treated alike, so the interleaved floats need no reordering.
    for (; k + 2 <= to; k += 2) {  // two bands, four floats
      float* xf = &x[k].re;
      float* yf = &y[k].re;
      const simd::f32x4 l = simd::mul(half, simd::load(xf)), r = simd::mul(half, simd::load(yf));
      simd::store(xf, simd::add(l, r));
      simd::store(yf, simd::sub(l, r));
    }
  }
  for (; k < to; ++k) {
    // Copies are needed because x[k] is overwritten before y[k] is formed. The halves sit in this
    // direction, so from_mid_side restores the input with a plain sum and difference: 1 and 0.5
    // become 0.75 and 0.25, and back.
    const zyl_cplx l = x[k], r = y[k];
    x[k] = {0.5f * l.re + 0.5f * r.re, 0.5f * l.im + 0.5f * r.im};
    y[k] = {0.5f * l.re - 0.5f * r.re, 0.5f * l.im - 0.5f * r.im};
  }
}

// Four bands of the symmetric filter: out = c + a * u + b * v, each part
// accumulated onto c in the order of `filtered`.
struct Quad {
  simd::f32x4 re, im;
};
Quad filtered4(Quad c, Quad a, Quad u, Quad b, Quad v) {
  simd::f32x4 re = simd::fmadd(a.re, u.re, c.re);
  re = simd::fnmadd(a.im, u.im, re);
  re = simd::fmadd(b.re, v.re, re);
  re = simd::fnmadd(b.im, v.im, re);
  simd::f32x4 im = simd::fmadd(a.re, u.im, c.im);
  im = simd::fmadd(a.im, u.re, im);
  im = simd::fmadd(b.re, v.im, im);
  im = simd::fmadd(b.im, v.re, im);
  return {re, im};
}
Quad load_quad(const zyl_cplx* p) {
  Quad q;
  simd::load_deinterleave(&p->re, q.re, q.im);
  return q;
}

// The filter on one band: the centre c kept out, the rest through the pair.
void filter_band(const sv_coefs* coefs, zyl_cplx* x, zyl_cplx* y, Cx c, uint32_t k) {
  // On entry x holds the mid and y the side. On return they hold left and right, so a filtered
  // band must not go through from_mid_side afterwards.
  const Cx rest = Cx{x[k].re, x[k].im} - c, side{y[k].re, y[k].im};
  // Left and right with the centre taken out. For equal channels and weight 0.98 the side is 0 and
  // just 0.02 of the signal passes through the filters; the rest is added back unfiltered as c.
  const Cx l = rest + side, r = rest - side;
  x[k] = filtered(c, coefs->coef_xx[k], l, coefs->coef_yx[k], r);
  y[k] = filtered(c, coefs->coef_yy[k], r, coefs->coef_xy[k], l);
}

// The filter on bands [from, to), the centre estimate of band k the band's
// weight times its mid, formed on the way: single bands up to a multiple of
// four, then four bands at a time, then single bands.
void filter_bands_by_quads(const sv_coefs* coefs, zyl_cplx* x, zyl_cplx* y, const float* band_weight, uint32_t from,
                           uint32_t to) {
  const auto single = [&](uint32_t k) {
    filter_band(coefs, x, y, Cx{band_weight[k] * x[k].re, band_weight[k] * x[k].im}, k);
  };
  uint32_t k = from;
  // From a multiple of four on, the weights and coefficients are read at 16-byte boundaries,
  // because their arrays start at multiples of 32 bytes.
  for (; k < to && k % 4 != 0; ++k) single(k);
  for (; k + 4 <= to; k += 4) {
    const Quad m = load_quad(x + k), s = load_quad(y + k);
    const simd::f32x4 w = simd::load(band_weight + k);
    // The centre comes from the mid before the stores below replace it with the left output.
    const Quad c{simd::mul(w, m.re), simd::mul(w, m.im)};
    const Quad rest{simd::sub(m.re, c.re), simd::sub(m.im, c.im)};
    const Quad l{simd::add(rest.re, s.re), simd::add(rest.im, s.im)};
    const Quad r{simd::sub(rest.re, s.re), simd::sub(rest.im, s.im)};
    const Quad xo = filtered4(c, load_quad(coefs->coef_xx + k), l, load_quad(coefs->coef_yx + k), r);
    const Quad yo = filtered4(c, load_quad(coefs->coef_yy + k), r, load_quad(coefs->coef_xy + k), l);
    simd::store_interleave(&x[k].re, xo.re, xo.im);
    simd::store_interleave(&y[k].re, yo.re, yo.im);
  }
  for (; k < to; ++k) single(k);
}

// Back to left and right in bands [from, to): x = m + s, y = m - s.
template <bool Vector>
void from_mid_side(zyl_cplx* x, zyl_cplx* y, uint32_t from, uint32_t to) {
  uint32_t k = from;
  if constexpr (Vector) {
    for (; k + 2 <= to; k += 2) {
      float* xf = &x[k].re;
      float* yf = &y[k].re;
      const simd::f32x4 m = simd::load(xf), sd = simd::load(yf);
      simd::store(xf, simd::add(m, sd));
      simd::store(yf, simd::sub(m, sd));
    }
  }
  for (; k < to; ++k) {
    const zyl_cplx m = x[k], sd = y[k];
    x[k] = {m.re + sd.re, m.im + sd.im};
    y[k] = {m.re - sd.re, m.im - sd.im};
  }
}

// smoothed() on four lanes.
simd::f32x4 smoothed(simd::f32x4 v) {
  const simd::f32x4 zero = simd::zero(), magnitude = simd::max(v, simd::neg(v));
  const simd::f32x4 normal = simd::select_ge(magnitude, simd::splat(1.1754944e-38f), v, zero);
  return simd::select_ge(simd::sub(v, v), zero, normal, zero);  // v - v is NaN for Inf and NaN
}

// The smoothed levels and centre weights of partitions p .. p + 3, as the
// one-partition loop forms them.
void update_levels(sv_state* state, const sv_coefs* coefs, const float* mid_energy, const float* side_energy,
                   float* weight, uint32_t p) {
  // a weighs the old level and rest the new energy, and the fused step matches the fmaf of the
  // one-partition loop.
  const simd::f32x4 a = simd::load(coefs->partition_smooth_coef + p), rest = simd::sub(simd::splat(1.0f), a);
  const simd::f32x4 m =
      smoothed(simd::fmadd(a, simd::load(state->mid_level + p), simd::mul(rest, simd::load(mid_energy + p))));
  const simd::f32x4 sd =
      smoothed(simd::fmadd(a, simd::load(state->side_level + p), simd::mul(rest, simd::load(side_energy + p))));
  const simd::f32x4 zero = simd::zero(), low = simd::splat(0.02f), high = simd::splat(0.98f);
  // The division runs in lanes with a zero mid too; whatever it yields there is replaced by the
  // select on the mid level below.
  const simd::f32x4 ratio = simd::limit(simd::sub(simd::splat(1.0f), simd::sqrt(simd::div(sd, m))), low, high);
  const simd::f32x4 silent_mid = simd::select_gt(simd::max(sd, simd::neg(sd)), zero, high, low);
  simd::store(weight + p, simd::select_gt(simd::max(m, simd::neg(m)), zero, ratio, silent_mid));
  simd::store(state->mid_level + p, m);
  simd::store(state->side_level + p, sd);
}

// The pair filter, four bands at a time where the ranges allow (Vector) or
// one band at a time; both give the same bits.
template <bool Vector>
void pair_filter(sv_state* state, zyl_cplx** x_slots, zyl_cplx** y_slots, const sv_coefs* coefs,
                 const uint32_t* partition_end, uint32_t start_band, uint32_t slot_count, void* scratch) {
  // The cutoff partition serves as a count and must be at least 1, since the entry before it gives
  // the end of the range.
  const uint32_t partitions = coefs->cutoff_partition, cut = coefs->cutoff_band;
  const uint32_t end = partition_end[partitions - 1];
  // The scratch is split into two runs of `end` floats and three of `partitions` floats. The
  // content is rebuilt for each slot, so nothing in it has to survive between calls.
  float* centre_re = at<float>(scratch, 31);
  float* centre_im = centre_re + end;
  float* mid_energy = centre_im + end;
  float* side_energy = mid_energy + partitions;
  float* weight = side_energy + partitions;
  for (uint32_t slot = 0; slot < slot_count; ++slot) {
    zyl_cplx* x = x_slots[slot];
    zyl_cplx* y = y_slots[slot];
    to_mid_side<Vector>(x, y, start_band, end);  // x becomes the mid, y the side
    // The first band not yet counted. It starts at start_band and never moves back: with
    // start_band 5 and ends 4 and 8, the first partition is empty and has energy 0, and the second
    // covers bands 5 to 7.
    uint32_t edge = start_band;
    for (uint32_t p = 0; p < partitions; ++p) {
      // The square of a float is exact in double, so only the additions round. Both forms sum real
      // and imaginary parts apart and in band order, which keeps their results equal.
      double mid_re = 0, mid_im = 0, side_re = 0, side_im = 0;
      if constexpr (Vector) {  // the real and imaginary sums as the two lanes of one
        simd::f64x2 mid = simd::zero_f64(), side = simd::zero_f64();
        for (uint32_t k = edge; k < partition_end[p]; ++k) {
          const simd::f64x2 m = simd::widen_pair(&x[k].re), sd = simd::widen_pair(&y[k].re);
          mid = simd::add(mid, simd::mul(m, m));
          side = simd::add(side, simd::mul(sd, sd));
        }
        mid_re = simd::lane0(mid);
        mid_im = simd::lane1(mid);
        side_re = simd::lane0(side);
        side_im = simd::lane1(side);
      } else {
        for (uint32_t k = edge; k < partition_end[p]; ++k) {
          const double mr = static_cast<double>(x[k].re), mi = static_cast<double>(x[k].im),
                       sr = static_cast<double>(y[k].re), si = static_cast<double>(y[k].im);
          mid_re += mr * mr;
          mid_im += mi * mi;
          side_re += sr * sr;
          side_im += si * si;
        }
      }
      edge = std::max(edge, partition_end[p]);
      mid_energy[p] = static_cast<float>(mid_re + mid_im);
      side_energy[p] = static_cast<float>(side_re + side_im);
    }
    uint32_t first_single = 0;
    if constexpr (Vector) {
      // Whole groups of four go through the vector form; the loop below takes the remaining
      // partitions.
      for (; first_single + 4 <= partitions; first_single += 4)
        update_levels(state, coefs, mid_energy, side_energy, weight, first_single);
    }
    for (uint32_t p = first_single; p < partitions; ++p) {
      const float a = coefs->partition_smooth_coef[p];
      const float m = smoothed(fmaf(a, state->mid_level[p], (1.0f - a) * mid_energy[p]));
      const float sd = smoothed(fmaf(a, state->side_level[p], (1.0f - a) * side_energy[p]));
      if (m != 0.0f) {
        // The centre weight falls as the side grows: a side level a quarter of the mid's gives 1 -
        // 0.5 = 0.5, and one equal to or above the mid's gives the floor of 0.02.
        weight[p] = std::clamp(1.0f - sqrtf(sd / m), 0.02f, 0.98f);
      } else {
        // Without a mid level there is no ratio to form, so the weight goes to one of the two
        // limits, depending on whether the side has any level.
        weight[p] = sd != 0.0f ? 0.98f : 0.02f;
      }
      // The levels carry over to the next slot and the next call, so slots have to be processed in
      // time order.
      state->mid_level[p] = m;
      state->side_level[p] = sd;
    }
    if constexpr (Vector) {
      // Each filtered band's weight; the filter forms the centre from it.
      float* band_weight = centre_re;
      edge = start_band;
      for (uint32_t p = 0; p < partitions; ++p) {
        // The filter reads weights below the cutoff band only, so the fill stops there even where
        // the partition runs on.
        const uint32_t to = std::min(partition_end[p], cut);
        uint32_t k = edge;
        for (; k + 4 <= to; k += 4) simd::store(band_weight + k, simd::splat(weight[p]));
        for (; k < to; ++k) band_weight[k] = weight[p];
        edge = std::max(edge, partition_end[p]);
      }
      filter_bands_by_quads(coefs, x, y, band_weight, start_band, cut);
    } else {
      edge = start_band;
      for (uint32_t p = 0; p < partitions; ++p) {
        for (uint32_t k = edge; k < partition_end[p]; ++k) {
          centre_re[k] = weight[p] * x[k].re;
          centre_im[k] = weight[p] * x[k].im;
        }
        edge = std::max(edge, partition_end[p]);
      }
      // The centre values were taken from the mids beforehand, so overwriting x[k] here does not
      // disturb them.
      for (uint32_t k = start_band; k < cut; ++k) filter_band(coefs, x, y, Cx{centre_re[k], centre_im[k]}, k);
    }
    // Bands from the cutoff up to the end of its partition were turned to mid and side just for
    // the energies. They go back unfiltered; the bands below the cutoff are left and right
    // already.
    from_mid_side<Vector>(x, y, std::max(start_band, cut), end);
  }
}

// A coefficient set, four bands at a time and one at the end (Vector) or
// one band at a time; both give the same bits.
template <bool Vector>
sv_coefs* generate(uint32_t band_count, uint32_t partition_count, const float* band_norm_freq,
                   const uint32_t* band_freq_hz, const uint32_t* partition_end, uint32_t sample_rate,
                   const int32_t angles[2], uint64_t reserved, const float* band_exponent, void* memory) {
  // A nonzero value is refused before the memory is touched, so callers have to check for null.
  if (reserved != 0) return nullptr;
  sv_coefs* s = VEK_CPDP_PVT_sv_coefs_init(band_count, partition_count, memory);
  const float half_rate = static_cast<float>(sample_rate >> 1);
  // angles[1] is the speaker and angles[0] the virtual source. Folding drops the sign, so left and
  // right placements give the same set.
  const HeadModel speaker(folded_magnitude(angles[1]), half_rate);
  const HeadModel source(folded_magnitude(angles[0]), half_rate);
  uint32_t k = 0;
  if constexpr (Vector) {
    // 77 bands are 19 groups of four, bands 0 to 75, and band 76 is left for the loop below.
    for (; k + 4 <= kBands; k += 4) {
      Complex<simd::f32x4> xx, xy;
      band_filter(speaker, source, simd::load(band_norm_freq + k), &xx, &xy);
      simd::store_interleave(&s->coef_xx[k].re, xx.re, xx.im);
      simd::store_interleave(&s->coef_xy[k].re, xy.re, xy.im);
    }
  }
  for (; k < kBands; ++k) {
    Cx xx, xy;
    band_filter(speaker, source, band_norm_freq[k], &xx, &xy);
    s->coef_xx[k] = {xx.re, xx.im};
    s->coef_xy[k] = {xy.re, xy.im};
  }
  // Has to follow both loops, since it scales the finished coefficients in place. A null exponent
  // table keeps unit power in the bands.
  if (band_exponent != nullptr) normalise_on_listening_line(s, band_norm_freq, sample_rate, angles[1], band_exponent);
  // If none of the first 19 partitions holds the cutoff, the 20th is taken, so partition_end needs
  // 20 entries by the time the set is used for filtering.
  cutoff(band_freq_hz, kBands, partition_end, 19, 20, angles[1], &s->cutoff_band, &s->cutoff_partition);
  return s;
}

}  // namespace

namespace vek::device {

sv_coefs* sv_coefs_gen_single_band(uint32_t band_count, uint32_t partition_count, const float* band_norm_freq,
                                   const uint32_t* band_freq_hz, const uint32_t* partition_end, uint32_t sample_rate,
                                   const int32_t angles[2], uint64_t reserved, const float* band_exponent,
                                   void* memory) {
  return generate<false>(band_count, partition_count, band_norm_freq, band_freq_hz, partition_end, sample_rate,
                         angles, reserved, band_exponent, memory);
}

void sv_process_single_band(sv_state* state, zyl_cplx** x_slots, zyl_cplx** y_slots, const sv_coefs* coefs,
                            const uint32_t* partition_end, uint32_t start_band, uint32_t slot_count, void* scratch) {
  pair_filter<false>(state, x_slots, y_slots, coefs, partition_end, start_band, slot_count, scratch);
}

}  // namespace vek::device

extern "C" {

uint64_t VEK_CPDP_PVT_sv_coefs_query_memory(uint32_t band_count, uint32_t partition_count, int32_t symmetric) {
  // For 77 bands, 20 partitions and a symmetric set this is 2 * 647 + 80 + 110 = 1484 bytes,
  // exactly where the last array placed by sv_coefs_init can end: offset 868 plus 616 bytes.
  return (symmetric != 0 ? 2ull : 4ull) * (8ull * band_count + 31) + 4ull * partition_count + 110;
}

// Lays the set out inside the caller's memory, which must outlive it, and fills the smoothing
// weights. The coefficients, cutoff band and cutoff partition are not set here; generate writes
// them afterwards.
sv_coefs* VEK_CPDP_PVT_sv_coefs_init(uint32_t band_count, uint32_t partition_count, void* memory) {
  auto* s = at<sv_coefs>(memory, 31);
  s->partition_smooth_coef = at<float>(memory, 110);
  // The pair is symmetric, so both direct paths share one array and both cross paths the other.
  // Writing coef_xx therefore changes coef_yy as well.
  s->coef_xx = s->coef_yy = at<zyl_cplx>(memory, 4ull * partition_count + 141);
  s->coef_xy = s->coef_yx = at<zyl_cplx>(memory, 4ull * partition_count + 110 + 8ull * band_count + 62);
  std::memcpy(s->partition_smooth_coef, kSmoothCoef, (partition_count < 20 ? partition_count : 20) * sizeof(float));
  return s;
}

sv_coefs* VEK_CPDP_PVT_sv_coefs_gen(uint32_t band_count, uint32_t partition_count, const float* band_norm_freq,
                                    const uint32_t* band_freq_hz, const uint32_t* partition_end,
                                    uint32_t sample_rate, const int32_t angles[2], uint64_t reserved,
                                    const float* band_exponent, void* memory) {
  return generate<true>(band_count, partition_count, band_norm_freq, band_freq_hz, partition_end, sample_rate, angles,
                        reserved, band_exponent, memory);
}

void VEK_CPDP_PVT_sv_get_cutoff_bins(const uint32_t* band_freq_hz, uint32_t band_count, const uint32_t* partition_end,
                                     uint32_t partition_count, int32_t speaker_angle, uint32_t* cutoff_band,
                                     uint32_t* cutoff_partition) {
  // The partition count is both the number searched and the fallback, so a cutoff found in no
  // partition selects them all.
  cutoff(band_freq_hz, band_count, partition_end, partition_count, partition_count, speaker_angle, cutoff_band,
         cutoff_partition);
}

// With 20 partitions this is 269 bytes: side_level starts at offset 189 at the latest and takes
// 80.
int64_t VEK_CPDP_PVT_sv_query_memory(uint32_t partition_count) { return 8ll * partition_count + 109; }

uint64_t VEK_CPDP_PVT_sv_query_scratch(uint32_t band_count, uint32_t partition_count) {
  // Room for the three partition arrays and the two band arrays of pair_filter, plus alignment.
  // For 77 bands and 20 partitions it is 249 + 671 = 920 bytes.
  return 3ull * ((4ull * partition_count) | 3) + (((2ull * band_count + 6) * 4) | 31);
}

// After clearing, the first slot's mid and side levels are both scaled by the same 1 - a, so its
// centre weight already follows the true energy ratio, apart from rounding and flushed tiny
// values.
sv_state* VEK_CPDP_PVT_sv_clear_center_state(sv_state* s, uint32_t partition_count) {
  std::memset(s->mid_level, 0, partition_count * sizeof(float));
  std::memset(s->side_level, 0, partition_count * sizeof(float));
  return s;
}

sv_state* VEK_CPDP_PVT_sv_init(uint32_t partition_count, void* memory) {
  auto* s = at<sv_state>(memory, 31);
  // The pointers have to be set before the clearing call, which writes through them.
  s->mid_level = at<float>(memory, 78);
  s->side_level = at<float>(memory, 4ull * partition_count + 109);
  return VEK_CPDP_PVT_sv_clear_center_state(s, partition_count);
}

// Works in place on left in x and right in y. The unnamed argument is ignored.
void VEK_CPDP_PVT_sv_process(sv_state* state, zyl_cplx** x_slots, zyl_cplx** y_slots, const sv_coefs* coefs,
                             const uint32_t* partition_end, uint32_t start_band, uint32_t slot_count, uint64_t,
                             void* scratch) {
  pair_filter<true>(state, x_slots, y_slots, coefs, partition_end, start_band, slot_count, scratch);
}

uint64_t VEK_CPDP_PVT_asv_query_memory(uint32_t groups) { return 16ull * groups + 243; }

asv_state* VEK_CPDP_PVT_asv_init(uint32_t groups, uint32_t sample_rate, uint32_t angle, void* memory) {
  auto* s = at<asv_state>(memory, 31);
  // Clearing comes first, because the pointers set below would be lost otherwise. It also leaves
  // sample_rate at 0, so the first update with a real rate does not return early.
  std::memset(s, 0, sizeof *s);
  // One array of group powers with its alignment slack; the three arrays follow each other at this
  // spacing.
  const uint64_t array = 4ull * groups + 31;
  std::byte* after = reinterpret_cast<std::byte*>(s) + sizeof *s;
  s->input_power = at<float>(after, 31);
  s->crosstalk_power = at<float>(after, array + 31);
  s->ear_power = at<float>(after, 2 * array + 31);
  s->angle = 31;
  // Starts with the whole centre channel split off to the side buffer by the direction step.
  s->centre_split = 1.0f;
  VEK_CPDP_PVT_asv_reset(s, groups);
  VEK_CPDP_PVT_asv_update(s, sample_rate, angle);
  return s;
}

void VEK_CPDP_PVT_asv_reset(asv_state* s, uint32_t groups) {
  std::memset(s->input_power, 0, groups * sizeof(float));
  std::memset(s->crosstalk_power, 0, groups * sizeof(float));
  std::memset(s->ear_power, 0, groups * sizeof(float));
}

uint64_t VEK_CPDP_PVT_asv_query_scratch(void) { return 0; }

void VEK_CPDP_PVT_asv_update(asv_state* s, uint32_t sample_rate, uint32_t angle) {
  // An unchanged setup keeps its tables. A changed one replaces them but leaves the smoothed
  // powers as they are, so a clean start needs asv_reset too.
  if (s->sample_rate == sample_rate && s->angle == angle) return;
  // Row 0 serves 48000 and any rate not listed, while rate_constant changes for the three listed
  // rates alone.
  const uint32_t rate = sample_rate == 44100 ? 1 : sample_rate == 32000 ? 2 : 0;
  if (sample_rate == 48000) s->rate_constant = 0.01061f;
  if (sample_rate == 44100) s->rate_constant = 0.0115428f;
  if (sample_rate == 32000) s->rate_constant = 0.0158727f;
  const uint32_t a = crosstalk_angle_index(angle);
  s->crosstalk_matrix = SV_XTC_MTX_COEFF_TAB[rate][a];
  s->speaker_matrix = SV_SPK_MTX_COEFF_TAB[rate][a];
  s->front_eq = SV_FRONT_EQ_TAB[rate];
  s->level_smoothing = kLevelSmoothing[rate];
  // The table entry plus one is the number of groups processed. The power arrays sized at init and
  // the partition ends passed to asv_process must hold at least that many.
  s->group_count = SV_AMB_EXT_BAND_NUM[rate][a] + 1;
  s->sample_rate = sample_rate;
  s->angle = angle;
}

// Runs before asv_process on the same buffers, since it fills side channel 0, which asv_process
// mixes back into left and right.
void VEK_CPDP_PVT_asv_direction_eq(asv_state* s, clvec_buffer* main, clvec_buffer* side) {
  const float c = s->centre_split;
  // With no split, or without a third channel, the side buffer is not written and keeps what it
  // held.
  if (c != 0.0f && main->slots != 0 && main->bands != 0 && main->channels > 2) {
    for (uint32_t t = 0; t < main->slots; ++t) {
      zyl_cplx* centre = main->channel_table[2][t];
      zyl_cplx* split = side->channel_table[0][t];
      for (uint32_t k = 0; k < main->bands; ++k) {
        split[k] = {c * centre[k].re, c * centre[k].im};
        // Uses the split part just stored, so the two parts add up to the old centre. With c = 1
        // the main centre becomes 0.
        centre[k] = {centre[k].re - split[k].re, centre[k].im - split[k].im};
      }
    }
  }
  // The split-off centre is out of the main buffer by now and so does not get the equaliser.
  if (s->front_eq == nullptr) return;
  for (uint32_t ch = 0; ch < main->channels; ++ch) {
    if (ch == 3) continue;  // the LFE
    for (uint32_t t = 0; t < main->slots; ++t) {
      zyl_cplx* v = main->channel_table[ch][t];
      for (uint32_t k = 0; k < main->bands; ++k) v[k] = {v[k].re * s->front_eq[k], v[k].im * s->front_eq[k]};
    }
  }
}

void VEK_CPDP_PVT_asv_process(asv_state* s, clvec_buffer* main, const clvec_buffer* side, uint32_t start_band,
                              const uint32_t* partition_ends) {
  const float a = s->level_smoothing;
  for (uint32_t t = 0; t < main->slots; ++t) {
    zyl_cplx* left = main->channel_table[0][t];
    zyl_cplx* right = main->channel_table[1][t];
    for (uint32_t g = 0; g < s->group_count; ++g) {
      // Partition ends are exclusive, so a group starts where the previous one ended and the first
      // starts at band 0.
      const uint32_t lo = g == 0 ? 0 : partition_ends[g - 1], hi = partition_ends[g];
      double in = 0, out = 0, ear = 0;
      for (uint32_t b = lo; b < hi; ++b) {
        const float* xt = s->crosstalk_matrix + 4 * b;
        const float* sp = s->speaker_matrix + 4 * b;
        // Bands below start_band pass through as an identity, yet they still count in the group's
        // powers and take its gain.
        const Cx h = b < start_band ? Cx{1, 0} : Cx{xt[0], xt[1]};
        const Cx x = b < start_band ? Cx{0, 0} : Cx{xt[2], xt[3]};
        const Cx l{left[b].re, left[b].im}, r{right[b].re, right[b].im};
        // The same two coefficients serve both sides, swapped, so both outputs must be formed from
        // the untouched l and r before being stored.
        const Cx l2 = h * l + x * r, r2 = h * r + x * l;
        const Cx p{sp[0], sp[1]}, q{sp[2], sp[3]};
        // The speaker matrix applied to the cancelled pair estimates the ear signals, which are
        // used just for their power and never stored in the buffers.
        const Cx el = p * l2 + q * r2, er = p * r2 + q * l2;
        in += static_cast<double>(norm(l)) + static_cast<double>(norm(r));
        out += static_cast<double>(norm(l2)) + static_cast<double>(norm(r2));
        ear += static_cast<double>(norm(el)) + static_cast<double>(norm(er));
        left[b] = {l2.re, l2.im};
        right[b] = {r2.re, r2.im};
      }
      // The powers are those before the gain, so the gain does not feed back into its own
      // histories. An empty group adds 0 and its history decays.
      s->input_power[g] = smoothed_power(static_cast<float>(in), a, s->input_power[g]);
      s->crosstalk_power[g] = smoothed_power(static_cast<float>(out), a, s->crosstalk_power[g]);
      s->ear_power[g] = smoothed_power(static_cast<float>(ear), a, s->ear_power[g]);
      if (lo >= hi) continue;
      // Compares the input power with the mean of the output and ear powers. If both are twice the
      // input, the gain is sqrt(2 / 4), about 0.707. The small constants make silence give 1
      // instead of 0 / 0.
      const float gain =
          sqrtf((2.0f * s->input_power[g] + 1e-16f) / (s->crosstalk_power[g] + s->ear_power[g] + 1e-16f));
      for (uint32_t b = lo; b < hi; ++b) {
        left[b] = {left[b].re * gain, left[b].im * gain};
        right[b] = {right[b].re * gain, right[b].im * gain};
      }
    }
  }
  // The centre comes back after the loop above, so it gets neither the cancelling filter nor the
  // group gain.
  for (uint32_t t = 0; t < side->slots && t < main->slots; ++t) {
    const zyl_cplx* centre = side->channel_table[0][t];
    zyl_cplx* left = main->channel_table[0][t];
    zyl_cplx* right = main->channel_table[1][t];
    for (uint32_t k = 0; k < side->bands; ++k) {
      // 0.707 puts half the centre's power into each of the two channels.
      const zyl_cplx c{centre[k].re * 0.707f, centre[k].im * 0.707f};
      left[k] = {left[k].re + c.re, left[k].im + c.im};
      right[k] = {right[k].re + c.re, right[k].im + c.im};
    }
  }
}


}  // extern "C"
