// The speaker virtualizer through vek_cpdp_process: 5.1 in, output mode 10,
// the front pair at 5, 10 and 20 degrees virtualized toward 30 degrees. The
// ears are the double-precision head model at the speaker angle, listening to
// the output: left-only noise leaks to the far ear as a source at 30 degrees
// would, and less than the unprocessed pair leaks; equal left and right come
// out equal and at the input's level.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "core_state.h"
#include "driver_test_support.h"
#include "reference_dft.h"
#include "sv_head_model.h"

namespace {

using cd = std::complex<double>;
using vek::test::Signal;

constexpr size_t kFrame = 1024;

// 5.1 noise, left only or left and right alike, through the core in output
// mode 10 with the front pair at `angle` degrees (0: not virtualized); the
// front pair of the output.
Signal run(uint64_t rate, uint32_t angle, bool both, size_t frames) {
  vek::test::Driver d(vek::test::make_info(rate, 0, 1, 0, false, 12));
  vek_cpdp_surround_decoder_enable_set(d.get(), 0);
  vek_cpdp_output_mode_set(d.get(), 10, 0, nullptr);
  vek_cpdp_speaker_virtualizer_mode_set(d.get(), 1);
  vek_cpdp_virtualizer_front_speaker_angle_set(d.get(), angle);
  const std::vector<float> left = vek::test::noise(1, frames, 11, 0.1f)[0];
  const uint32_t call = 4 * d.block_samples();
  Signal out;
  for (size_t at = 0; at + call <= frames; at += call) {
    Signal x(6, std::vector<float>(call, 0.0f));
    for (uint32_t j = 0; j < call; ++j) x[0][j] = left[at + j];
    if (both) x[1] = x[0];
    vek::test::Pcm pcm = vek::test::float_pcm(x);
    const uint32_t n = d.prepare(4, pcm.desc(), 0x156);
    EXPECT_EQ(n, 6u);  // the 5.1 speaker layout; the front pair in 0 and 1
    vek::test::FloatOutput o(6, call);
    d.process(o.desc());
    out.resize(2);
    for (uint32_t c = 0; c < 2; ++c)
      for (uint32_t j = 0; j < call; ++j) out[c].push_back(o.at(c, j));
  }
  return out;
}

// Hann-windowed spectra of both channels, frame by frame, after half a
// second (the centre weights and the core settle).
struct Frames {
  double rate;
  std::vector<std::vector<cd>> left, right;
};
Frames spectra(const Signal& y, uint64_t rate) {
  Frames f{double(rate), {}, {}};
  std::vector<double> window(kFrame);
  for (size_t j = 0; j < kFrame; ++j) window[j] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(j) / kFrame);
  for (size_t at = rate / 2; at + kFrame <= y[0].size(); at += kFrame / 2) {
    for (int c = 0; c < 2; ++c) {
      std::vector<cd> x(kFrame);
      for (size_t j = 0; j < kFrame; ++j) x[j] = window[j] * double(y[c][at + j]);
      (c == 0 ? f.left : f.right).push_back(vek::test::reference_dft(x, -1));
    }
  }
  return f;
}

// Third-octave bands centred on 1000 * 2^(i/3) Hz.
struct Band {
  double lo, centre, hi;
};
std::vector<Band> third_octaves(double from, double to) {
  std::vector<Band> bands;
  for (int i = -30; i < 30; ++i) {
    const double c = 1000.0 * std::pow(2.0, i / 3.0), lo = c * std::pow(2.0, -1.0 / 6), hi = c * std::pow(2.0, 1.0 / 6);
    if (c >= from * 0.999 && hi <= to) bands.push_back({lo, c, hi});
  }
  return bands;
}

// f(k, hz) for the spectrum bins k in a band.
template <class F>
void for_bins(double rate, const Band& b, F f) {
  for (size_t k = 1; k < kFrame / 2; ++k) {
    const double hz = double(k) * rate / kFrame;
    if (hz >= b.lo && hz < b.hi) f(k, hz);
  }
}

// Far-ear over near-ear power (dB) in a band, the ears of a listener facing
// speakers at +-angle that play the given spectra (only the left one when
// left_only: the leak of a source at that angle itself).
double leak_db(const Frames& f, double angle, const Band& b, bool left_only = false) {
  double near_power = 0, far_power = 0;
  for_bins(f.rate, b, [&](size_t k, double hz) {
    const auto [near, far] = vek::test::head_model_ears(angle, hz / f.rate, f.rate);
    for (size_t t = 0; t < f.left.size(); ++t) {
      const cd l = f.left[t][k], r = left_only ? cd{} : f.right[t][k];
      near_power += std::norm(near * l + far * r);
      far_power += std::norm(far * l + near * r);
    }
  });
  return 10 * std::log10(far_power / near_power);
}

double band_power_db(const Frames& f, const Band& b) {
  double p = 0;
  for_bins(f.rate, b, [&](size_t k, double) {
    for (const auto& x : f.left) p += std::norm(x[k]);
  });
  return 10 * std::log10(p);
}

struct Angle {
  uint32_t degrees;
  double cutoff_hz;  // where the virtualizer stops filtering
};
constexpr Angle kAngles[] = {{5, 10510}, {10, 5076}, {20, 2452}};

// The band-table rates: the head model's frequencies are those of the bands.
constexpr uint64_t kRates[] = {48000, 44100, 32000};

TEST(SpeakerVirtualizerThroughCore, LeftOnlyLeaksAsASourceAtThirtyDegrees) {
  for (const uint64_t rate : kRates) {
    const size_t frames = 2 * rate;
    const Frames plain = spectra(run(rate, 0, false, frames), rate);
    for (const Angle& a : kAngles) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, " << a.degrees << " degrees");
      const Frames virt = spectra(run(rate, a.degrees, false, frames), rate);
      int checked = 0;
      for (const Band& b : third_octaves(1000, a.cutoff_hz)) {
        const double got = leak_db(virt, a.degrees, b), want = leak_db(plain, 30, b, true);
        EXPECT_NEAR(got, want, 1.5) << b.centre << " Hz";
        if (a.degrees <= 10 && b.centre >= 2000) {
          EXPECT_LT(got, leak_db(plain, a.degrees, b) - 3.0) << b.centre << " Hz";
        }
        ++checked;
      }
      EXPECT_GE(checked, 4);
    }
  }
}

TEST(SpeakerVirtualizerThroughCore, EqualLeftAndRightStayEqualAndAtTheInputLevel) {
  for (const uint64_t rate : kRates) {
    const size_t frames = 3 * rate / 2;
    const Frames plain = spectra(run(rate, 0, true, frames), rate);
    for (const Angle& a : kAngles) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, " << a.degrees << " degrees");
      const Signal y = run(rate, a.degrees, true, frames);
      double peak = 0, diff = 0;
      for (size_t j = rate / 2; j < y[0].size(); ++j) {
        peak = std::max(peak, double(std::fabs(y[0][j])));
        diff = std::max(diff, double(std::fabs(y[0][j] - y[1][j])));
      }
      EXPECT_GT(peak, 0.01);
      EXPECT_LE(diff, 1e-6 * peak);
      const Frames virt = spectra(y, rate);
      for (const Band& b : third_octaves(200, 0.4 * double(rate))) {
        EXPECT_NEAR(band_power_db(virt, b), band_power_db(plain, b), 1.0) << b.centre << " Hz";
      }
    }
  }
}

}  // namespace
