// testsignal: writes a WAV test signal for wavprocess: in every channel a
// logarithmic sine sweep from 20 Hz to 20 kHz (capped below half the rate)
// at -12 dBFS plus white noise at -32 dBFS RMS, faded in and out over 10 ms.
// Even channels sweep upwards, odd channels downwards, and each channel has
// its own noise, so that no two channels are alike. The noise comes from a
// fixed seed: the same arguments always give the same file.
//
// usage: testsignal [--rate HZ] [--channels N] [--type s16|s32|float]
//                   [--seconds S] OUTPUT.wav
// Defaults: 48000 Hz, 2 channels, s16, 4 seconds.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSweepAmplitude = 0.25;  // -12 dBFS
constexpr double kNoiseRms = 0.025;       // -32 dBFS

int usage_error(const char* why) {
  std::fprintf(stderr,
               "testsignal: %s\n"
               "usage: testsignal [--rate HZ] [--channels N] [--type s16|s32|float] [--seconds S] OUTPUT.wav\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long rate = 48000, channels = 2;
  double seconds = 4.0;
  std::string type = "s16", path;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    char* end = nullptr;
    if (a == "--rate" && has_value) {
      rate = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || rate < 8000 || rate > 384000) return usage_error("--rate needs 8000..384000");
    } else if (a == "--channels" && has_value) {
      channels = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || channels < 1 || channels > 16) return usage_error("--channels needs 1..16");
    } else if (a == "--seconds" && has_value) {
      seconds = std::strtod(argv[++i], &end);
      if (*end != '\0' || !(seconds >= 0.0 && seconds <= 600.0)) return usage_error("--seconds needs 0..600");
    } else if (a == "--type" && has_value) {
      type = argv[++i];
      if (type != "s16" && type != "s32" && type != "float") return usage_error("--type needs s16, s32 or float");
    } else if (a.size() > 1 && a[0] == '-') {
      return usage_error("unknown option or missing value");
    } else if (path.empty()) {
      path = a;
    } else {
      return usage_error("more than one output path");
    }
  }
  if (path.empty()) return usage_error("needs an output path");

  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = static_cast<int>(channels);
  info.format = SF_FORMAT_WAV | (type == "s16" ? SF_FORMAT_PCM_16 : type == "s32" ? SF_FORMAT_PCM_32 : SF_FORMAT_FLOAT);
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    std::fprintf(stderr, "testsignal: cannot write %s: %s\n", path.c_str(), sf_strerror(nullptr));
    return 1;
  }
  const double fs = static_cast<double>(rate);
  const sf_count_t frames = static_cast<sf_count_t>(std::llround(seconds * fs));
  const double f0 = 20.0, f1 = std::min(20000.0, 0.45 * fs);
  const double duration = std::max(seconds, 1.0 / fs);
  const double k = std::log(f1 / f0);  // the sweep's frequency rises by e^k over its duration
  const double fade = 0.01 * fs;
  std::minstd_rand noise(12345);
  std::normal_distribution<double> gauss(0.0, kNoiseRms);

  // Whole file as float; libsndfile scales float to the integer formats.
  sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
  std::vector<float> frame(static_cast<size_t>(channels));
  for (sf_count_t j = 0; j < frames; ++j) {
    const double t = static_cast<double>(j) / fs;
    const double envelope =
        std::min({1.0, static_cast<double>(j) / fade, static_cast<double>(frames - 1 - j) / fade});
    for (long c = 0; c < channels; ++c) {
      // An exponential sweep: phase 2 pi f0 T / k (e^(k t / T) - 1); odd channels run it backwards in time.
      const double u = c % 2 == 0 ? t : duration - t;
      const double phase = 2.0 * kPi * f0 * duration / k * (std::exp(k * u / duration) - 1.0);
      const double v = kSweepAmplitude * std::sin(phase) + std::clamp(gauss(noise), -4 * kNoiseRms, 4 * kNoiseRms);
      frame[static_cast<size_t>(c)] = static_cast<float>(envelope * v);
    }
    if (sf_writef_float(file, frame.data(), 1) != 1) {
      std::fprintf(stderr, "testsignal: cannot write %s: %s\n", path.c_str(), sf_strerror(file));
      sf_close(file);
      return 1;
    }
  }
  if (sf_close(file) != 0) {
    std::fprintf(stderr, "testsignal: cannot finish %s\n", path.c_str());
    return 1;
  }
  std::printf("%s: %lld frames at %ld Hz, %ld channels, %s\n", path.c_str(), static_cast<long long>(frames), rate,
              channels, type.c_str());
  return 0;
}
