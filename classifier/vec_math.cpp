/*
 * Numeric helpers for float vectors and scalars: sums, mean and deviation, autocorrelation, peak
 * tests, sorting, normalising, and approximations of logarithm, exponential, angle and root. The
 * averaging functions share a table of reciprocals indexed by length minus one, which limits their
 * lengths to 256. Several functions pass values as a mantissa with a separate power of two, so a
 * result often carries a fixed scale that the caller must know. Nothing here keeps state between
 * calls.
 */
#include "vec_math.h"

#include <array>
#include <cmath>
#include <cstring>

#include "vek/simd.h"

using vek::classifier::pow2;

namespace {

// Returns the biased exponent, so 1.0 gives 127, 0.5 gives 126, and zero or a subnormal gives 0.
// The copy through memcpy reads the bits without breaking the aliasing rules.
uint32_t exponent_field(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return (bits >> 23) & 0xffu;
}

// Float division is correctly rounded, so this is the nearest float to 1/(i + 1).
constexpr std::array<float, 256> reciprocals() {
  std::array<float, 256> t{};
  for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = 1.0f / static_cast<float>(i + 1);
  return t;
}
constexpr std::array<float, 256> kReciprocals = reciprocals();

}  // namespace

extern "C" {

// Entry i holds 1/(i + 1), so a length n is looked up at n - 1 and must lie in 1 to 256.
const float VEK_CPDP_PVT_div_table[256] = {
#define R(i) kReciprocals[i], kReciprocals[i + 1], kReciprocals[i + 2], kReciprocals[i + 3]
#define R16(i) R(i), R(i + 4), R(i + 8), R(i + 12)
    R16(0),   R16(16),  R16(32),  R16(48),  R16(64),  R16(80),  R16(96),  R16(112),
    R16(128), R16(144), R16(160), R16(176), R16(192), R16(208), R16(224), R16(240),
#undef R16
#undef R
};

// Each element is scaled before it is added, so the running sum stays small. The first element is
// read without a test, so n must be at least 1.
float VEK_CPDP_PVT_mi_vec_sum(const float* x, uint32_t n, uint16_t shift) {
  const float scale = pow2(-static_cast<int32_t>(shift));
  float acc = x[0] * scale;
  for (uint32_t i = 1; i < n; ++i) acc += x[i] * scale;
  return acc;
}

float VEK_CPDP_PVT_mi_vec_dot_production(const float* a, const float* b, uint32_t n, uint16_t shift) {
  const float scale = pow2(-static_cast<int32_t>(shift));
  float acc = (a[0] * b[0]) * scale;
  for (uint32_t i = 1; i < n; ++i) acc += (a[i] * b[i]) * scale;
  return acc;
}

float VEK_CPDP_PVT_mi_vec_mean(const float* x, uint32_t n) {
  if (n == 0) return 0.0f;
  float acc = 0.0f;
  for (uint32_t i = 0; i < n; ++i) acc += x[i];
  // For four elements this multiplies by entry 3, which is 0.25.
  return acc * VEK_CPDP_PVT_div_table[n - 1];
}

void VEK_CPDP_PVT_mi_vec_mean_std(const float* x, uint32_t n, float* mean, float* deviation) {
  // Null weights select the plain mean in the shared routine, and the scale of 0 is then not used.
  VEK_CPDP_PVT_mi_vec_weighted_mean_std(x, n, nullptr, mean, deviation, 0.0f);
}

void VEK_CPDP_PVT_mi_vec_weighted_mean_std(const float* x, uint32_t n, const float* weights, float* mean,
                                           float* deviation, float scale) {
  if (n == 0) {
    *mean = 0.0f;
    *deviation = 0.0f;
    return;
  }
  // With weights the caller supplies the normaliser, normally one over their sum. For x = {1, 3},
  // weights {1, 1} and scale 0.5, the mean is 2 and the deviation 1.
  const float g = weights != nullptr ? scale : VEK_CPDP_PVT_div_table[n - 1];
  float acc = 0.0f;
  for (uint32_t i = 0; i < n; ++i) acc += weights != nullptr ? weights[i] * x[i] : x[i];
  const float mu = g * acc;
  *mean = mu;
  float squares = 0.0f;
  // The deviation needs the finished mean, hence a second pass. Without weights it divides by n,
  // not n - 1.
  for (uint32_t i = 0; i < n; ++i) {
    const float d = x[i] - mu;
    squares += weights != nullptr ? weights[i] * (d * d) : d * d;
  }
  *deviation = std::sqrt(g * squares);
}

void VEK_CPDP_PVT_mi_vec_auto_correlation(const float* x, uint32_t n, uint32_t lags, float* r) {
  namespace simd = vek::simd;
  // Four lags at a time, one per lane: each lane sums its products in index
  // order, as the scalar loop below does, and finishes its own tail.
  uint32_t first = 0;
  // The second condition makes the highest of the four lags smaller than n, so each lane has at
  // least one product and the table index below stays at 0 or more.
  for (; first + 4 <= lags && first + 4 <= n; first += 4) {
    simd::f32x4 acc = simd::zero();
    uint32_t i = 0;
    // The bound keeps the four-element load inside x. It leaves three products for lane 0, two for
    // lane 1, one for lane 2 and none for lane 3.
    for (; i + first + 3 < n; ++i) acc = simd::add(acc, simd::mul(simd::splat(x[i]), simd::load(x + i + first)));
    float lanes[4];
    simd::store(lanes, acc);
    for (uint32_t lane = 0; lane < 4; ++lane) {
      const uint32_t lag = first + lane;
      for (uint32_t j = i; j + lag < n; ++j) lanes[lane] += x[j] * x[j + lag];
      // Each lag is averaged over its own n - lag products, so long lags are not pulled down by
      // having fewer terms.
      r[lag] = VEK_CPDP_PVT_div_table[n - 1 - lag] * lanes[lane];
    }
  }
  for (uint32_t k = first; k < lags; ++k) {
    r[k] = 0.0f;
    // Lags of n or more have no products and stay 0; going on would wrap the table index.
    if (k >= n) continue;
    float acc = 0.0f;
    for (uint32_t i = 0; i + k < n; ++i) acc += x[i] * x[i + k];
    r[k] = VEK_CPDP_PVT_div_table[n - 1 - k] * acc;
  }
  if (lags == 0) return;
  // A first value of 0 would make the division below fail, so the whole result is set to 0.
  if (r[0] == 0.0f) {
    for (uint32_t k = 0; k < lags; ++k) r[k] = 0.0f;
    return;
  }
  // Scales the result so that r[0] becomes 1/16: averages of 2 and 1 turn into 0.0625 and 0.03125.
  const float g = 1.0f / (16.0f * r[0]);
  for (uint32_t k = 0; k < lags; ++k) r[k] *= g;
}

uint32_t VEK_CPDP_PVT_mi_vec_max_index(const float* x, uint32_t n) {
  uint32_t best = 0;
  for (uint32_t i = 1; i < n; ++i) {
    // Equal values keep the earlier index, so {2, 5, 5} gives 1. A NaN fails the comparison and is
    // replaced by the next element, if there is one.
    if (!(x[best] >= x[i])) best = i;
  }
  return best;
}

float VEK_CPDP_PVT_mi_vec_fabs_max(const float* x, uint32_t n) {
  float m = std::fabs(x[0]);
  for (uint32_t i = 1; i < n; ++i) m = std::fmax(m, std::fabs(x[i]));
  return m;
}

int32_t VEK_CPDP_PVT_mi_vec_check_peak(const float* x, int32_t n, int32_t i, int32_t width) {
  if (i < width || i + width >= n) return 0;
  for (int32_t k = 1; k <= width; ++k) {
    // The left side may be equal but the right must be lower, so a plateau counts once, at its
    // last element: {1, 3, 3, 1} with width 1 has its peak at index 2.
    if (!(x[i] >= x[i - k]) || !(x[i] > x[i + k])) return 0;
  }
  return 1;
}

int32_t VEK_CPDP_PVT_mi_vec_check_valley(const float* x, int32_t n, int32_t i, int32_t width) {
  if (i < width || i + width >= n) return 0;
  for (int32_t k = 1; k <= width; ++k) {
    // As with peaks, a flat bottom is reported once, at its last element.
    if (!(x[i - k] >= x[i]) || !(x[i + k] > x[i])) return 0;
  }
  return 1;
}

void VEK_CPDP_PVT_mi_vec_bubble_sort(const float* source, float* destination, uint32_t n) {
  if (source != destination) std::memmove(destination, source, sizeof(float) * n);
  for (uint32_t pass = 1; pass < n; ++pass) {
    // Each pass carries the largest remaining value to the end, so the next one can stop an
    // element earlier. The result is ascending.
    for (uint32_t j = 1; j <= n - pass; ++j) {
      if (destination[j] < destination[j - 1]) {
        const float t = destination[j];
        destination[j] = destination[j - 1];
        destination[j - 1] = t;
      }
    }
  }
}

uint32_t VEK_CPDP_PVT_mi_vec_norm(const float* x, float* y, uint32_t n, uint32_t max_shift) {
  const float m = VEK_CPDP_PVT_mi_vec_fabs_max(x, n);
  // A vector of zeros returns a shift of 0 and leaves y unwritten.
  if (m == 0.0f) return 0;
  const uint32_t e = exponent_field(m);
  // The shift brings the largest magnitude into 0.5 to 1 and never exceeds 60: 0.2 has exponent
  // field 124, so it is shifted by 2 to 0.8. Values of 0.5 or more get no shift.
  uint32_t k = e >= 126 ? 0 : (e >= 67 ? 126 - e : 60);
  if (k > max_shift) k = max_shift;
  const float scale = pow2(static_cast<int32_t>(k));
  for (uint32_t i = 0; i < n; ++i) y[i] = x[i] * scale;
  return k;
}

// Returns log2(mantissa * 2^exponent) / 64. Exponent 3 with mantissa 0.5 stands for 4, so the
// result is about 2/64 = 0.03125.
float VEK_CPDP_PVT_mi_vec_log2(uint32_t exponent, float mantissa) {
  if (mantissa == 1.0f && exponent == 0) return 0.0f;
  const float b = static_cast<float>(static_cast<double>(exponent) / 64.0);
  const uint32_t field = exponent_field(mantissa);
  // Mantissas below 2^-60 are treated as 2^-60, which is the 60/64 subtracted here, so zero gives
  // a finite result.
  if (mantissa == 0.0f || field <= 66) return b - 0.9375f;
  const uint32_t k = field >= 126 ? 0 : 126 - field;
  const float m = mantissa * pow2(static_cast<int32_t>(k));
  // -log2(m) / 8 on [0.5, 1).
  const float p = std::fma(std::fma(std::fma(-0.15321201f, m, 0.51502264f), m, -0.7545026f), m, 0.39259154f);
  return b - (static_cast<float>(k) * 0.015625f + p * 0.125f);
}

float VEK_CPDP_PVT_mi_vec_log(uint32_t exponent, float mantissa) {
  // Changes the base to e; the division by 64 remains in the result.
  return VEK_CPDP_PVT_mi_vec_log2(exponent, mantissa) * 0.6931472f;
}

float VEK_CPDP_PVT_mi_vec_log10(uint32_t exponent, float mantissa) {
  return VEK_CPDP_PVT_mi_vec_log2(exponent, mantissa) * 0.30103f;
}

// Computes e^(x * 2^(q - 1)) as a mantissa and a power of two. For q = 1 and x = 1, n is 1 and the
// result is {2, 0.6796}, that is 0.6796 * 4 = 2.718.
mi_vec_exp_result VEK_CPDP_PVT_mi_vec_exp(int32_t q, float x) {
  const float y = x * 0.7213475f;  // log2(e) / 2
  const float z = y * pow2(q - 15) * 32768.0f;
  // maxNum / minNum keep the integer in range (a NaN lands on the upper limit).
  const float rounded = std::fmax(std::fmin(std::nearbyint(z), 32767.0f), -32768.0f);
  const int32_t n = static_cast<int32_t>(rounded);
  // The part left after rounding is at most about half a power of two, small enough for the short
  // series, which gives e^r - 1.
  const float r = (y - static_cast<float>(n) * pow2(15 - q) * 0x1p-15f) * pow2(q) * 0.6931472f;
  const float series =
      r * (1.0f + r * (0.5f + r * (0.16666667f + r * (0.041666668f + r * (0.008333334f + r * 0.0013888889f)))));
  return {n + 1, 0.5f + 0.5f * series};
}

// Gives the angle of (re, im) in turns, from -0.5 to 0.5: (0, 1) gives 0.25 and (-1, 1) gives
// 0.375. The point (0, 0) gives 0.
float VEK_CPDP_PVT_mi_vec_atan(float re, float im) {
  if (im == 0.0f) return re < 0.0f ? 0.5f : 0.0f;
  const float h = re >= 0.0f ? 0.0f : (im > 0.0f ? 0.5f : -0.5f);
  float t;
  float u = 0.0f;
  // Dividing by the larger part keeps the ratio within -1 to 1, where the polynomial holds; the
  // quarter turn in u makes up for the swap.
  if (std::fabs(re) >= std::fabs(im)) {
    t = im / re;
  } else {
    t = -re / im;
    u = ((im > 0.0f && re >= 0.0f) || (im < 0.0f && re < 0.0f)) ? 0.25f : -0.25f;
  }
  const float t2 = t * t;
  const float a = t - t2 * t * (0.33333334f - t2 * (0.1904762f - t2 * (0.09917355f - 0.027237354f * t2)));
  return h + (u + a * 0.15915494f);
}

float VEK_CPDP_PVT_mi_vec_pow(int32_t p, float x) {
  float r = 1.0f;
  for (int32_t i = 0; i < p; ++i) r *= x;
  return r;
}

// Newton's method from a start of 1: for p = 2 and a = 4 the first steps give 2.5 and then 2.05.
float VEK_CPDP_PVT_mi_vec_root(int32_t p, float a) {
  if (a == 0.0f) return 0.0f;
  // Returns 1 when p is below 1 or an even root of a negative number is asked for, which has no
  // real value.
  if (p < 1 || (a < 0.0f && p % 2 == 0)) return 1.0f;
  const float c = static_cast<float>(1.0 / p);
  float x = 1.0f;
  float previous = 0.0f;
  for (int iteration = 1; iteration <= 32; ++iteration) {
    const float d = (a / VEK_CPDP_PVT_mi_vec_pow(p - 1, x) - x) * c;
    x += d;
    // Stops once two successive steps differ by less than 1e-7, with 32 rounds as the limit if
    // they do not settle.
    if (iteration == 32 || std::fabs(d - previous) < 1e-7f) break;
    previous = d;
  }
  return x;
}

}  // extern "C"
