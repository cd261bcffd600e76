// Integrated loudness (LUFS) of stereo test signals, measured by libebur128,
// a reference used only by the tests.
#pragma once

#include <ebur128.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

namespace vek::test {

struct Ebur128Deleter {
  void operator()(ebur128_state* s) const { ebur128_destroy(&s); }
};
using LoudnessMeter = std::unique_ptr<ebur128_state, Ebur128Deleter>;

inline LoudnessMeter stereo_meter(unsigned long rate) {
  return LoudnessMeter(ebur128_init(2, rate, EBUR128_MODE_I));
}

// The meter's integrated loudness so far; -inf when it has none.
inline double integrated(ebur128_state* meter) {
  double lufs = 0.0;
  return ebur128_loudness_global(meter, &lufs) == EBUR128_SUCCESS ? lufs : -HUGE_VAL;
}

// Scales x (played in both channels) to the integrated loudness lufs.
inline void scale_to_loudness(std::vector<double>& x, double lufs, unsigned long rate) {
  LoudnessMeter meter = stereo_meter(rate);
  std::vector<double> frames(2 * x.size());
  for (std::size_t i = 0; i < x.size(); ++i) frames[2 * i] = frames[2 * i + 1] = x[i];
  ebur128_add_frames_double(meter.get(), frames.data(), x.size());
  const double gain = std::pow(10.0, (lufs - integrated(meter.get())) / 20.0);
  for (double& v : x) v *= gain;
}

}  // namespace vek::test
