// wavprocess and testsignal as a user runs them: as programs on files, with
// their exit status, and their output files read back with libsndfile.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;

using tool_test::contents;
using tool_test::Finished;
using tool_test::run;

// A fresh folder per test, so that the tests may run in parallel.
fs::path work_dir() { return tool_test::fresh_test_dir(WAVPROCESS_TEST_DIR); }

struct Audio {
  SF_INFO info{};
  std::vector<float> samples;  // interleaved, full scale 1.0
  bool ok = false;
};

// A whole file as unscaled float: integer samples over 2^15 or 2^31.
Audio read_audio(const fs::path& path) {
  Audio a;
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &a.info);
  if (f == nullptr) return a;
  a.samples.resize(static_cast<size_t>(a.info.frames) * static_cast<size_t>(a.info.channels));
  a.ok = sf_readf_float(f, a.samples.data(), a.info.frames) == a.info.frames;
  sf_close(f);
  return a;
}

double rms(const std::vector<float>& x, int channels, int c, size_t from) {
  double sum = 0.0;
  size_t count = 0;
  for (size_t i = from * static_cast<size_t>(channels) + static_cast<size_t>(c); i < x.size();
       i += static_cast<size_t>(channels), ++count)
    sum += double{x[i]} * double{x[i]};
  return count > 0 ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
}

std::string signal(const fs::path& dir, int rate, int channels, const char* type, const char* seconds = "1") {
  const fs::path path = dir / "in.wav";
  const Finished g = run({TESTSIGNAL, "--rate", std::to_string(rate), "--channels", std::to_string(channels), "--type",
                     type, "--seconds", seconds, path.string()},
                    dir);
  EXPECT_TRUE(g.exited && g.status == 0) << g.err;
  return path.string();
}

int subtype_of(const std::string& type) {
  return type == "s16" ? SF_FORMAT_PCM_16 : type == "s32" ? SF_FORMAT_PCM_32 : SF_FORMAT_FLOAT;
}

// The generator's signal itself: the asked format, length and channels, at a
// moderate level in every channel, and not the same in any two channels.
TEST(TestSignal, WritesTheAskedFormatAtAModerateLevel) {
  const fs::path dir = work_dir();
  const Audio a = read_audio(signal(dir, 48000, 2, "s16", "4"));
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.info.samplerate, 48000);
  EXPECT_EQ(a.info.channels, 2);
  EXPECT_EQ(a.info.frames, 4 * 48000);
  EXPECT_EQ(a.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  for (int c = 0; c < 2; ++c) {
    const double level = 20.0 * std::log10(rms(a.samples, 2, c, 0));
    EXPECT_GT(level, -20.0) << "channel " << c;
    EXPECT_LT(level, -12.0) << "channel " << c;
  }
  double difference = 0.0;
  for (size_t j = 0; j < static_cast<size_t>(a.info.frames); ++j)
    difference = std::max(difference, std::fabs(double{a.samples[2 * j]} - double{a.samples[2 * j + 1]}));
  EXPECT_GT(difference, 0.1);
}

// A table of inputs and settings: every run ends with status 0 and an output
// of the expected channel count, rate, frame count and sample type, finite
// and with every channel carrying signal.
TEST(WavProcess, WritesTheExpectedFileForEveryCase) {
  struct Case {
    int rate, channels;
    const char* in_type;
    std::vector<std::string> options;
    int out_channels;
    const char* out_type;
  };
  const Case cases[] = {
      {48000, 2, "s16", {"--variant", "0"}, 2, "s16"},
      {48000, 2, "s16", {"--variant", "1", "--type", "float"}, 2, "float"},
      {96000, 6, "float", {"--variant", "0"}, 6, "float"},
      {96000, 6, "float", {"--variant", "1", "--mode", "1", "--type", "s32"}, 2, "s32"},
      {44100, 1, "s32", {"--variant", "1", "--mode", "0"}, 1, "s32"},
      {44100, 1, "s32", {"--variant", "0", "--type", "s16"}, 1, "s16"},
      {32000, 8, "s16", {"--layout", "5.1.2", "--flavour", "0"}, 8, "s16"},
      {48000, 6, "s16", {"--mode", "10"}, 2, "s16"},
      {48000, 6, "s16", {"--mode", "10", "--speaker-virtualizer", "1"}, 6, "s16"},
      {192000, 2, "float", {"--variant", "2", "--mode", "8"}, 2, "float"},
      {176400, 12, "s32", {"--variant", "1", "--mode", "3"}, 6, "s32"},
  };
  for (const Case& k : cases) {
    std::string name = std::to_string(k.rate) + " Hz " + std::to_string(k.channels) + " ch " + k.in_type;
    for (const std::string& o : k.options) name += " " + o;
    SCOPED_TRACE(name);
    const fs::path dir = work_dir();
    const std::string in = signal(dir, k.rate, k.channels, k.in_type);
    const fs::path out = dir / "out.wav";
    std::vector<std::string> args = {WAVPROCESS, "--quiet"};
    args.insert(args.end(), k.options.begin(), k.options.end());
    args.push_back(in);
    args.push_back(out.string());
    const Finished r = run(args, dir);
    ASSERT_TRUE(r.exited) << "killed by signal " << -r.status;
    ASSERT_EQ(r.status, 0) << r.err;
    const Audio a = read_audio(out);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.info.samplerate, k.rate);
    EXPECT_EQ(a.info.channels, k.out_channels);
    EXPECT_EQ(a.info.frames, k.rate);
    EXPECT_EQ(a.info.format, SF_FORMAT_WAV | subtype_of(k.out_type));
    EXPECT_TRUE(std::all_of(a.samples.begin(), a.samples.end(), [](float v) { return std::isfinite(v); }));
    for (int c = 0; c < a.info.channels; ++c) EXPECT_GT(rms(a.samples, a.info.channels, c, 0), 1e-3) << "channel " << c;
  }
}

// The flat path's -14 dB (-14/130 in norm_log) as the core's cubic for 2^x
// makes it an amplitude, in double precision: 0.19963.
double flat_path_gain() {
  const double x = 21.5927734375 * (-14.0 / 130.0);
  const double n = std::floor(x), f = x - n;
  return (1.0 + 0.686279296875 * f + 0.25482177734375 * f * f + 0.05889892578125 * f * f * f) *
         std::ldexp(1.0, static_cast<int>(n));
}

// Processing variant 1 with nothing switched on passes stereo through the
// filter bank and the flat path: the output is the input times the path's
// gain, 0.5 (the band domain) x 0.19963 (the flat path) x 10.0234375 (the
// limiters' boost) = 1.0005, and in step with it, because the tool removes
// the core's delay. Checked sample by sample and as a level, at each
// filter-bank flavour and rate and in each sample type.
TEST(WavProcess, FlatPathGivesTheInputTimesThePathGainInStep) {
  const double kGain = 0.5 * flat_path_gain() * 10.0234375;
  struct Case {
    int rate;
    const char* flavour;
    const char* type;
  };
  for (const Case& k : {Case{48000, "0", "float"}, Case{48000, "1", "s32"}, Case{96000, "1", "s16"},
                        Case{192000, "1", "float"}}) {
    SCOPED_TRACE(std::to_string(k.rate) + " Hz flavour " + k.flavour + " " + k.type);
    const fs::path dir = work_dir();
    const std::string in = signal(dir, k.rate, 2, k.type);
    const fs::path out = dir / "out.wav";
    const Finished r = run({WAVPROCESS, "--quiet", "--variant", "1", "--no-classifier", "--flavour", k.flavour, in,
                       out.string()},
                      dir);
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
    const Audio x = read_audio(in), y = read_audio(out);
    ASSERT_TRUE(x.ok && y.ok);
    ASSERT_EQ(y.info.channels, 2);
    ASSERT_EQ(y.info.format, x.info.format);
    ASSERT_EQ(y.samples.size(), x.samples.size());
    for (int c = 0; c < 2; ++c) {
      double error = 0.0, power = 0.0;
      for (size_t i = static_cast<size_t>(c); i < x.samples.size(); i += 2) {
        const double want = kGain * double{x.samples[i]};
        error += (double{y.samples[i]} - want) * (double{y.samples[i]} - want);
        power += want * want;
      }
      EXPECT_LT(10.0 * std::log10(error / power), -60.0) << "channel " << c;
      EXPECT_NEAR(rms(y.samples, 2, c, 0) / rms(x.samples, 2, c, 0), kGain, 1e-4) << "channel " << c;
    }
  }
}

// Input the tool cannot take ends with a clear message and a non-zero
// status, never with a crash, and leaves no output behind.
TEST(WavProcess, RejectsWhatItCannotTake) {
  struct Case {
    const char* what;
    int rate, channels;  // of the generated input; rate 0: no file, -1: not a sound file, -2: 8-bit
    std::vector<std::string> options;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"missing file", 0, 0, {}, 1, "cannot read"},
      {"not a sound file", -1, 0, {}, 1, "cannot read"},
      {"8-bit samples", -2, 2, {}, 3, "unsupported sample format"},
      {"22.05 kHz", 22050, 2, {}, 3, "unsupported sample rate 22050"},
      {"4 channels", 48000, 4, {}, 3, "unsupported channel count 4"},
      {"a layout of another channel count", 48000, 2, {"--layout", "5.1"}, 3, "layout 5.1"},
      {"an unknown option", 48000, 2, {"--loud"}, 2, "unknown option"},
      {"a mode out of range", 48000, 2, {"--mode", "16"}, 2, "--mode"},
      {"a variant out of range", 48000, 2, {"--variant", "3"}, 2, "--variant"},
      {"an option without its value", 48000, 2, {"--type"}, 2, "--type"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const fs::path dir = work_dir();
    std::string in = (dir / "in.wav").string();
    if (k.rate > 0) in = signal(dir, k.rate, k.channels, "s16");
    if (k.rate == -1) std::ofstream(in) << "this is not audio";
    if (k.rate == -2) {
      SF_INFO info{};
      info.samplerate = 48000;
      info.channels = k.channels;
      info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
      SNDFILE* f = sf_open(in.c_str(), SFM_WRITE, &info);
      ASSERT_NE(f, nullptr);
      const std::vector<float> frames(2 * 4800, 0.25f);
      sf_writef_float(f, frames.data(), 4800);
      sf_close(f);
    }
    const fs::path out = dir / "out.wav";
    std::vector<std::string> args = {WAVPROCESS};
    args.insert(args.end(), k.options.begin(), k.options.end());
    args.push_back(in);
    args.push_back(out.string());
    const Finished r = run(args, dir);
    ASSERT_TRUE(r.exited) << "killed by signal " << -r.status;
    EXPECT_EQ(r.status, k.status) << r.err;
    EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

// The names of the files in dir.
std::set<std::string> files_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// An output path that names the input file (the same name, another spelling
// of it, a symbolic or a hard link) is refused before anything is written, and
// the input stays as it was.
TEST(WavProcess, RefusesAnOutputThatIsTheInput) {
  const fs::path dir = work_dir();
  const std::string in = signal(dir, 48000, 2, "s16");
  const std::string before = contents(in);
  fs::create_symlink("in.wav", dir / "symlink.wav");
  fs::create_hard_link(in, dir / "hardlink.wav");
  for (const std::string& out : {in, (dir / "." / "in.wav").string(), (dir / "symlink.wav").string(),
                                (dir / "hardlink.wav").string()}) {
    SCOPED_TRACE(out);
    const Finished r = run({WAVPROCESS, "--quiet", in, out}, dir);
    ASSERT_TRUE(r.exited) << "killed by signal " << -r.status;
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("is the input file"), std::string::npos) << r.err;
    EXPECT_EQ(contents(in), before);
  }
  EXPECT_EQ(files_in(dir), (std::set<std::string>{"in.wav", "symlink.wav", "hardlink.wav", "stdout.txt",
                                                   "stderr.txt"}));
}

// The output is written beside its path and renamed over it only at the end:
// an input that ends early (here from a pipe, after the output was begun)
// fails, keeps an earlier file of the output's name as it was and leaves no
// temporary file behind; a run that succeeds leaves only the output, with the
// permissions of a file the user creates.
TEST(WavProcess, WritesTheOutputOnlyWhenTheWholeRunSucceeds) {
  ::signal(SIGPIPE, SIG_IGN);  // a write to a pipe the program closed fails instead
  const fs::path dir = work_dir();
  const std::string in = signal(dir, 48000, 2, "s16");
  const std::string whole = contents(in);
  const fs::path fifo = dir / "pipe.wav", out = dir / "out.wav";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(out) << "an earlier output";
  for (const bool cut : {true, false}) {
    SCOPED_TRACE(cut ? "input cut short" : "whole input");
    // The writer blocks until the program opens the pipe.
    std::thread feed([&] {
      const int fd = open(fifo.c_str(), O_WRONLY);
      if (fd < 0) return;
      const size_t n = cut ? whole.size() / 2 : whole.size();
      for (size_t done = 0; done < n;) {
        const ssize_t w = write(fd, whole.data() + done, n - done);
        if (w <= 0) break;
        done += static_cast<size_t>(w);
      }
      close(fd);
    });
    const Finished r = run({WAVPROCESS, "--quiet", fifo.string(), out.string()}, dir);
    // Should the program never have opened the pipe, this lets the writer go.
    const int unblock = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    feed.join();
    if (unblock >= 0) close(unblock);
    ASSERT_TRUE(r.exited) << "killed by signal " << -r.status;
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"in.wav", "pipe.wav", "out.wav", "stdout.txt", "stderr.txt"}));
    if (cut) {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find("ends early"), std::string::npos) << r.err;
      EXPECT_EQ(contents(out), "an earlier output");
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    const Audio a = read_audio(out);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.info.frames, 48000);
    const fs::path plain = dir / "plain.txt";
    std::ofstream(plain) << "";
    EXPECT_EQ(fs::status(out).permissions(), fs::status(plain).permissions());
    fs::remove(plain);
  }
}

// A data chunk that declares more frames than the file holds is an error that
// names both counts, not a shorter file processed as if whole.
TEST(WavProcess, DataChunkLongerThanTheFileFailsNamingBothCounts) {
  const fs::path dir = work_dir();
  const std::string in = signal(dir, 48000, 2, "s16");
  std::string bytes = contents(in);
  const size_t data = bytes.find("data");
  ASSERT_NE(data, std::string::npos);
  uint32_t size = 0;
  std::memcpy(&size, bytes.data() + data + 4, 4);
  ASSERT_EQ(size, 48000u * 4);
  size *= 2;
  std::memcpy(bytes.data() + data + 4, &size, 4);
  const fs::path cut = dir / "cut.wav", out = dir / "out.wav";
  std::ofstream(cut, std::ios::binary) << bytes;
  const Finished r = run({WAVPROCESS, "--quiet", cut.string(), out.string()}, dir);
  ASSERT_TRUE(r.exited) << "killed by signal " << -r.status;
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("96000"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("48000"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(out));
}

// NaN and Inf samples in a float input are counted in a warning, and the
// summary's peak says when the output holds samples that are not finite; an
// integer output holds none and shows its level.
TEST(WavProcess, WarnsOfNonFiniteSamplesAndSaysSoInThePeak) {
  const fs::path dir = work_dir();
  const std::string clean = signal(dir, 48000, 2, "float");
  SF_INFO info{};
  SNDFILE* f = sf_open(clean.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  std::vector<float> x(static_cast<size_t>(info.frames) * 2);
  ASSERT_EQ(sf_readf_float(f, x.data(), info.frames), info.frames);
  sf_close(f);
  x[2001] = std::numeric_limits<float>::quiet_NaN();
  x[30000] = -std::numeric_limits<float>::infinity();
  x[30002] = std::numeric_limits<float>::infinity();
  const fs::path poisoned = dir / "poisoned.wav";
  SF_INFO format{};
  format.samplerate = info.samplerate;
  format.channels = info.channels;
  format.format = info.format;
  f = sf_open(poisoned.c_str(), SFM_WRITE, &format);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(sf_writef_float(f, x.data(), info.frames), info.frames);
  sf_close(f);

  struct Case {
    std::string in, type;
    bool warned, finite;
  };
  for (const Case& k : {Case{poisoned.string(), "float", true, false}, Case{poisoned.string(), "s16", true, true},
                        Case{clean, "float", false, true}}) {
    SCOPED_TRACE(k.in + " as " + k.type);
    const fs::path out = dir / "out.wav";
    const Finished r = run({WAVPROCESS, "--quiet", "--type", k.type, k.in, out.string()}, dir);
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
    EXPECT_EQ(r.err.find("holds 3 NaN or Inf samples") != std::string::npos, k.warned) << r.err;
    EXPECT_EQ(r.out.find("output peak not finite") == std::string::npos, k.finite) << r.out;
    EXPECT_EQ(r.out.find("dBFS") != std::string::npos, k.finite) << r.out;
    const Audio a = read_audio(out);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(std::all_of(a.samples.begin(), a.samples.end(), [](float v) { return std::isfinite(v); }), k.finite);
  }
}

}  // namespace
