// clipfeatures as a program: one record per scored clip, at the classifier's
// cadence, with the clip vector as the models left it; --segment clears the
// core so that every segment is classified afresh; input it cannot take is
// refused with the usage or unsupported status.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;
using tool_test::Finished;
using tool_test::run;

constexpr uint32_t kRecordWords = 3 + 688 + 21;

struct Record {
  uint32_t segment, clip, block;
  float x[688];
  float words[21];
};
static_assert(sizeof(Record) == 4 * kRecordWords);

fs::path work_dir() { return tool_test::fresh_test_dir(CLIPFEATURES_TEST_DIR); }

// Stereo float WAV: `repeats` copies of the same two-second melody of
// plucked harmonic notes, a quarter second each (computed, so the copies are
// identical).
void write_sound(const fs::path& path, int rate, int repeats) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  const int frames = 2 * rate / 256 * 256;
  constexpr double kNotes[8] = {261.63, 329.63, 392.0, 523.25, 440.0, 349.23, 293.66, 392.0};
  std::vector<float> x(2 * static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const int n = static_cast<int>(t * 4);
    const double since = t - n / 4.0;
    double v = 0;
    for (int h = 1; h <= 6; ++h) v += std::sin(2 * 3.14159265358979 * kNotes[n % 8] * h * t) / h;
    v *= 0.1 * std::exp(-6 * since);
    x[2 * static_cast<size_t>(i)] = static_cast<float>(v);
    x[2 * static_cast<size_t>(i) + 1] = static_cast<float>(0.8 * v);
  }
  for (int r = 0; r < repeats; ++r) ASSERT_EQ(sf_writef_float(f, x.data(), frames), frames);
  sf_close(f);
}

std::vector<Record> read_records(const fs::path& path) {
  const std::string bytes = tool_test::contents(path);
  EXPECT_EQ(bytes.size() % sizeof(Record), 0u);
  std::vector<Record> r(bytes.size() / sizeof(Record));
  if (!r.empty()) std::memcpy(r.data(), bytes.data(), r.size() * sizeof(Record));
  return r;
}

class ClipFeatures : public ::testing::TestWithParam<int> {};

TEST_P(ClipFeatures, WritesOneRecordEveryEightBlocks) {
  const fs::path dir = work_dir();
  write_sound(dir / "in.wav", GetParam(), 1);
  const Finished f = run({CLIPFEATURES, "-q", (dir / "in.wav").string(), (dir / "out.f32").string()}, dir);
  ASSERT_TRUE(f.exited) << f.err;
  ASSERT_EQ(f.status, 0) << f.err;
  const std::vector<Record> r = read_records(dir / "out.f32");
  const uint32_t blocks = static_cast<uint32_t>(2 * GetParam() / 256);
  ASSERT_EQ(r.size(), blocks / 8);  // the first clip in block 8, then every 8 blocks
  for (uint32_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(r[i].segment, 0u);
    EXPECT_EQ(r[i].clip, i);
    EXPECT_EQ(r[i].block, 7 + 8 * i);
  }
}

// Speech (a classifier test fixture, rewritten as WAV) puts speech ahead, so
// the second stage runs; it writes half the first-stage speech, event and
// noise confidences into the clip vector it scores (the music confidence is
// refined after that). Once the clip ring is full the speech is loud enough
// that no quiet gate scales the words.
TEST(ClipFeaturesSpeech, HoldsTheSecondStageInputsItScored) {
  const fs::path dir = work_dir();
  SF_INFO info{};
  SNDFILE* in = sf_open(CLASSIFIER_FIXTURE_DIR "/speech_1.flac", SFM_READ, &info);
  ASSERT_NE(in, nullptr);
  const sf_count_t frames = info.frames;
  std::vector<float> x(static_cast<size_t>(frames) * 2);
  ASSERT_EQ(sf_readf_float(in, x.data(), frames), frames);
  sf_close(in);
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* out = sf_open((dir / "in.wav").c_str(), SFM_WRITE, &info);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(sf_writef_float(out, x.data(), frames), frames);
  sf_close(out);
  ASSERT_EQ(run({CLIPFEATURES, "-q", (dir / "in.wav").string(), (dir / "out.f32").string()}, dir).status, 0);
  const std::vector<Record> r = read_records(dir / "out.f32");
  ASSERT_GT(r.size(), 100u);
  int second_stage_runs = 0;
  for (uint32_t i = 16; i < r.size(); ++i) {
    ASSERT_GT(r[i].x[0], 0.01f) << i;
    if (r[i].words[18] == 0.5f) continue;
    ++second_stage_runs;
    EXPECT_EQ(r[i].x[420], 0.5f * r[i].words[3]) << i;
    EXPECT_EQ(r[i].x[422], 0.5f * r[i].words[9]) << i;
    EXPECT_EQ(r[i].x[423], 0.5f * r[i].words[7]) << i;
  }
  EXPECT_GT(second_stage_runs, 50);
}

TEST_P(ClipFeatures, SegmentsOfTheSameSoundGiveTheSameRecords) {
  const fs::path dir = work_dir();
  write_sound(dir / "in.wav", GetParam(), 3);
  const std::string segment = std::to_string(2 * GetParam() / 256 * 256);
  const Finished f =
      run({CLIPFEATURES, "-q", "--segment", segment, (dir / "in.wav").string(), (dir / "out.f32").string()}, dir);
  ASSERT_EQ(f.status, 0) << f.err;
  const std::vector<Record> r = read_records(dir / "out.f32");
  ASSERT_EQ(r.size() % 3, 0u);
  const size_t per = r.size() / 3;
  ASSERT_GT(per, 0u);
  // The clear resets every feature, but no feature writes entries 420 to 423:
  // they hold what the second stage last wrote there, also across a clear.
  for (size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(r[i].segment, i / per);
    EXPECT_EQ(r[i].clip, i % per);
    EXPECT_EQ(std::memcmp(r[i].x, r[i % per].x, 4 * 420), 0) << i;
    EXPECT_EQ(std::memcmp(r[i].x + 424, r[i % per].x + 424, 4 * (688 - 424)), 0) << i;
    EXPECT_EQ(std::memcmp(r[i].words, r[i % per].words, sizeof r[i].words), 0) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, ClipFeatures, ::testing::Values(48000, 44100, 32000),
                         [](const ::testing::TestParamInfo<int>& p) { return std::to_string(p.param) + "Hz"; });

TEST(ClipFeaturesInput, RejectsWhatItCannotTake) {
  const fs::path dir = work_dir();
  SF_INFO info{};
  info.samplerate = 96000;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open((dir / "fast.wav").c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  sf_close(f);
  const std::string in = (dir / "fast.wav").string(), out = (dir / "out.f32").string();
  EXPECT_EQ(run({CLIPFEATURES, in, out}, dir).status, 3);                        // rate
  EXPECT_EQ(run({CLIPFEATURES, "--segment", "1000", in, out}, dir).status, 2);  // not whole blocks
  EXPECT_EQ(run({CLIPFEATURES, in}, dir).status, 2);
}

}  // namespace
