// Double-precision reference transforms for the tests.
//
// An independent algorithm (recursive decimation in time over the smallest prime
// factor, twiddles from a long-double table indexed exactly) so that its errors
// are about 1e-15 of the largest output, far below those of the float kernels.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace vek::test {

using cdouble = std::complex<double>;

// X[k] = scale * sum_j x[j] e^(sign 2 pi i j k / N), sign = -1 forward, +1 inverse.
std::vector<cdouble> reference_dft(const std::vector<cdouble>& x, int sign, double scale = 1.0);

// Interleaved float buffers <-> complex vectors.
std::vector<cdouble> to_complex(const float* interleaved, std::size_t n);
std::vector<float> to_interleaved(const std::vector<cdouble>& x);

// max_k |got[k] - want[k]| / max_k |want[k]|, comparing n interleaved values;
// NaN when a compared value is NaN.
double relative_error(const float* got, const std::vector<cdouble>& want);

}  // namespace vek::test
