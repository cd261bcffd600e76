// Shared between the QMF banks and their modulations.
#pragma once

#include <cstdint>

#include "vek/zyl_fft.h"

namespace vek::dsp::qmf {

// The twiddle mode whose post-twiddles have one entry per band; every other
// non-zero mode has one entry per band pair.
inline constexpr uint32_t kMiniTwiddleMode = 8;

// The unit factor of a band in a twiddle mode, from its table.
zyl_cplx post_twiddle(const float* table, uint32_t mode, uint32_t band);

}  // namespace vek::dsp::qmf
