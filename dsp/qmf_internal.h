// Shared between the QMF banks and their modulations.
#pragma once

#include <cstdint>

namespace vek::dsp::qmf {

// The twiddle mode whose post-twiddles have one entry per band; every other
// non-zero mode has one entry per band pair.
inline constexpr uint32_t kMiniTwiddleMode = 8;

}  // namespace vek::dsp::qmf
