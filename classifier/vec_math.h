// The classifier's numeric kit: stateless operations on float vectors and
// scalars shared by the features and the boosted models. Every division by a
// count n goes through VEK_CPDP_PVT_div_table[n - 1]; the logarithms take a
// block-exponent pair (exponent, mantissa) and return the logarithm / 64, and
// the exponential returns such a pair. Users call these and never repeat their
// arithmetic, so every feature rounds the same way.
#pragma once

#include <cstdint>
#include <cstring>

namespace vek::classifier {

// 2^k built in the float exponent field: exact for -126 <= k <= 127.
inline float pow2(int32_t k) {
  const uint32_t bits = static_cast<uint32_t>(127 + k) << 23;
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace vek::classifier

extern "C" {

// Entry i is 1/(i + 1) rounded to the nearest float, for counts 1 to 256.
extern const float VEK_CPDP_PVT_div_table[256];

// The value mantissa * 2^exponent.
struct mi_vec_exp_result {
  int32_t exponent;
  float mantissa;
};

// Sums in single precision and index order, each term scaled by 2^-shift;
// both read element 0 even for n = 0.
float VEK_CPDP_PVT_mi_vec_sum(const float* x, uint32_t n, uint16_t shift);
float VEK_CPDP_PVT_mi_vec_dot_production(const float* a, const float* b, uint32_t n, uint16_t shift);

// Mean, population deviation and weighted forms; n = 0 gives zeros. With null
// weights the scale is ignored and the plain statistics result.
float VEK_CPDP_PVT_mi_vec_mean(const float* x, uint32_t n);
void VEK_CPDP_PVT_mi_vec_mean_std(const float* x, uint32_t n, float* mean, float* deviation);
void VEK_CPDP_PVT_mi_vec_weighted_mean_std(const float* x, uint32_t n, const float* weights, float* mean,
                                           float* deviation, float scale);

// r[k] for lags 0 .. lags - 1: the unbiased mean of the lagged products over
// 16 times that at lag 0 (so r[0] is 1/16), all zeros for a silent vector.
void VEK_CPDP_PVT_mi_vec_auto_correlation(const float* x, uint32_t n, uint32_t lags, float* r);

uint32_t VEK_CPDP_PVT_mi_vec_max_index(const float* x, uint32_t n);  // first largest; 0 for n < 2
float VEK_CPDP_PVT_mi_vec_fabs_max(const float* x, uint32_t n);       // reads x[0] even for n = 0

// 1 when x[i] is not below its width left neighbours and above its width right
// ones (the valley mirrors it); 0 when the window leaves the vector.
int32_t VEK_CPDP_PVT_mi_vec_check_peak(const float* x, int32_t n, int32_t i, int32_t width);
int32_t VEK_CPDP_PVT_mi_vec_check_valley(const float* x, int32_t n, int32_t i, int32_t width);

// Stable ascending sort of source into destination (which may be the source).
void VEK_CPDP_PVT_mi_vec_bubble_sort(const float* source, float* destination, uint32_t n);

// Scales x by the power of two k <= max_shift that brings its largest magnitude
// into [0.5, 1) (at most 60) and returns k; all zeros return 0, writing nothing.
uint32_t VEK_CPDP_PVT_mi_vec_norm(const float* x, float* y, uint32_t n, uint32_t max_shift);

float VEK_CPDP_PVT_mi_vec_log2(uint32_t exponent, float mantissa);   // ~ log2(m * 2^e) / 64
float VEK_CPDP_PVT_mi_vec_log(uint32_t exponent, float mantissa);    // ~ ln(m * 2^e) / 64
float VEK_CPDP_PVT_mi_vec_log10(uint32_t exponent, float mantissa);  // ~ log10(m * 2^e) / 64

// ~ e^(x * 2^(q - 1)), q at most 15; the exponent is not saturated.
mi_vec_exp_result VEK_CPDP_PVT_mi_vec_exp(int32_t q, float x);

// The angle of re + j*im in turns, in (-0.5, 0.5].
float VEK_CPDP_PVT_mi_vec_atan(float re, float im);

float VEK_CPDP_PVT_mi_vec_pow(int32_t p, float x);   // x^p by repeated products; 1 for p < 1
float VEK_CPDP_PVT_mi_vec_root(int32_t p, float a);  // p-th root by Newton's method

}  // extern "C"
