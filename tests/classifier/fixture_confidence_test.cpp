// The trained models through the whole core: held-out speech, music and
// noise fixtures (6 s, 48 kHz, FLAC) run through vek_cpdp_process with the
// classifier's steering on, and the speech confidence the call reports,
// averaged over seconds 3 to 6, tells speech from music and noise.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <ostream>
#include <string>
#include <vector>

#include "core_state.h"
#include "core_test_support.h"
#include "driver_test_support.h"

namespace {

using namespace vek::test;

struct Fixture {
  const char* file;
  bool speech;
};

void PrintTo(const Fixture& f, std::ostream* os) { *os << f.file; }

constexpr Fixture kFixtures[] = {
    {"speech_1.flac", true},  {"speech_2.flac", true},  {"speech_3.flac", true},
    {"music_1.flac", false},  {"music_2.flac", false},  {"music_3.flac", false},
    {"noise_1.flac", false},  {"noise_2.flac", false},  {"noise_3.flac", false},
};

// Interleaved stereo samples of a 48 kHz fixture; empty when it cannot be read.
std::vector<float> read_fixture(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return {};
  std::vector<float> x;
  if (info.samplerate == 48000 && info.channels == 2 && info.frames > 0) {
    x.resize(static_cast<size_t>(info.frames) * 2);
    if (sf_readf_float(f, x.data(), info.frames) != info.frames) x.clear();
  }
  sf_close(f);
  return x;
}

// The mean reported speech confidence over the blocks that end in [3 s, 6 s).
double mean_speech_confidence(const std::vector<float>& x) {
  Driver d(make_info(48000, 1));
  vek_cpdp_output_mode_set(d.get(), 1, 0, nullptr);
  vek_cpdp_mi2ieq_steering_enable_set(d.get(), 1);
  vek_cpdp_mi2qz_leveler_steering_enable_set(d.get(), 1);
  vek_cpdp_mi2dialog_enhancer_steering_enable_set(d.get(), 1);
  vek_cpdp_mi2surround_compressor_steering_enable_set(d.get(), 1);
  vek_cpdp_mi2adaptive_virtualizer_steering_enable_set(d.get(), 1);
  const uint32_t n = d.block_samples();
  const size_t frames = x.size() / 2;
  double sum = 0;
  int count = 0;
  for (size_t at = 0; at + n <= frames; at += n) {
    Pcm in(VEK_CPDP_SAMPLE_F32, 2, n);
    for (uint32_t j = 0; j < n; ++j) {
      in.set(0, j, x[2 * (at + j)]);
      in.set(1, j, x[2 * (at + j) + 1]);
    }
    FloatOutput out(2, n);
    if (d.prepare(1, in.desc(), 0x22) != 2) return -1.0;
    const vek_cpdp_process_output r = d.process(out.desc());
    if (at + n > 3 * 48000) {
      sum += static_cast<double>(r.speech_confidence) / 2147483648.0;
      ++count;
    }
  }
  return count > 0 ? sum / count : -1.0;
}

class FixtureConfidence : public ::testing::TestWithParam<Fixture> {};

TEST_P(FixtureConfidence, SpeechConfidenceOverSecondsThreeToSixTellsSpeechApart) {
  const std::vector<float> x = read_fixture(std::string(CLASSIFIER_FIXTURE_DIR) + "/" + GetParam().file);
  ASSERT_EQ(x.size(), 2u * 6 * 48000) << GetParam().file;
  const double c = mean_speech_confidence(x);
  RecordProperty("mean_speech_confidence", std::to_string(c));
  if (GetParam().speech)
    EXPECT_GE(c, 0.7) << GetParam().file;
  else
    EXPECT_LE(c, 0.3) << GetParam().file;
  EXPECT_GE(c, 0.0);
}

INSTANTIATE_TEST_SUITE_P(HeldOut, FixtureConfidence, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<Fixture>& p) {
                           std::string name = p.param.file;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
