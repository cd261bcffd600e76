// effecthost as a user runs it: a program that plays a WAV file through the
// effect library's record. Its output is checked against the processing core
// driven directly through its C API on the same input.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tool_runner.h"
#include "vek/vek_cpdp.h"

namespace {

namespace fs = std::filesystem;
using tool_test::Finished;
using tool_test::run;

fs::path work_dir() { return tool_test::fresh_test_dir(EFFECTHOST_TEST_DIR); }

constexpr uint64_t kPrerollFrames = 1536;
constexpr uint64_t kFadeFrames = 5120;

// How a file's samples reach the effect and the core.
enum class Type { s16, s32, q824, f32 };

struct TypeInfo {
  const char* name;
  int subtype;
  uint32_t coreType;  // the sample code the effect layer hands the core
  uint32_t bytes;
};

TypeInfo info(Type t) {
  switch (t) {
    case Type::s16: return {"s16", SF_FORMAT_PCM_16, VEK_CPDP_SAMPLE_S16, 2};
    case Type::s32: return {"s32", SF_FORMAT_PCM_32, VEK_CPDP_SAMPLE_S32, 4};
    case Type::q824: return {"8.24", SF_FORMAT_PCM_32, VEK_CPDP_SAMPLE_S32, 4};
    default: return {"float", SF_FORMAT_FLOAT, VEK_CPDP_SAMPLE_F32_ALT, 4};
  }
}

// A file's samples in their own type, as raw 16- or 32-bit words.
struct Samples {
  SF_INFO info{};
  std::vector<uint8_t> bytes;
  bool ok = false;
};

Samples read_samples(const fs::path& path, Type t) {
  Samples s;
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &s.info);
  if (f == nullptr) return s;
  const sf_count_t n = s.info.frames;
  s.bytes.resize(static_cast<size_t>(n) * static_cast<size_t>(s.info.channels) * info(t).bytes);
  sf_count_t got = 0;
  if (t == Type::s16)
    got = sf_readf_short(f, reinterpret_cast<short*>(s.bytes.data()), n);
  else if (t == Type::f32)
    got = sf_readf_float(f, reinterpret_cast<float*>(s.bytes.data()), n);
  else
    got = sf_readf_int(f, reinterpret_cast<int*>(s.bytes.data()), n);
  s.ok = got == n;
  sf_close(f);
  return s;
}

// Stereo: two tones at -12 dBFS with a slow level change and a little noise
// from a fixed seed, so that the leveler and the limiter have work.
void write_signal(const fs::path& path, int rate, Type t, uint32_t frames) {
  std::vector<double> x(2 * static_cast<size_t>(frames));
  uint32_t seed = 12345;
  for (uint32_t n = 0; n < frames; ++n) {
    const double time = static_cast<double>(n) / rate;
    const double envelope = 0.6 + 0.4 * std::sin(2.0 * M_PI * 1.5 * time);
    for (int c = 0; c < 2; ++c) {
      seed = seed * 1664525u + 1013904223u;
      const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.02;
      x[2 * n + static_cast<size_t>(c)] = 0.25 * envelope * std::sin(2.0 * M_PI * (c == 0 ? 997.0 : 1499.0) * time) + noise;
    }
  }
  SF_INFO i{};
  i.samplerate = rate;
  i.channels = 2;
  i.format = SF_FORMAT_WAV | info(t).subtype;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &i);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(sf_writef_double(f, x.data(), frames), frames);
  sf_close(f);
}

// The core as the effect layer's bridge opens it, driven one block per call.
class ReferenceCore {
 public:
  explicit ReferenceCore(int rate) {
    vek_cpdp_init_info init{};
    init.sample_rate = static_cast<uint64_t>(rate);
    init.flavour = 1;
    init.mi_process_disable = 0;
    init.mi_binaural_enable = 1;
    init.virtual_bass_process_enable = 1;
    init.max_output_channels = 12;
    init.processing_variant = 0;
    memory_.resize(vek_cpdp_query_memory(&init));
    scratch_.resize(vek_cpdp_query_scratch(&init));
    state_ = vek_cpdp_init(&init, memory_.data());
    if (state_ == nullptr) return;
    vek_cpdp_output_mode_set(state_, 1, 2, nullptr);
    vek_cpdp_regulator_enable_set(state_, 1);
    vek_cpdp_regulator_speaker_distortion_enable_set(state_, 0);
  }
  ~ReferenceCore() {
    if (state_ != nullptr) vek_cpdp_shutdown(state_);
  }
  bool ok() const { return state_ != nullptr; }

  // Processes interleaved stereo of one sample code, whole blocks, in place.
  bool process(uint8_t* samples, uint32_t bytes, uint32_t coreType, uint32_t blocks, uint32_t block) {
    for (uint32_t b = 0; b < blocks; ++b) {
      uint8_t* at = samples + static_cast<size_t>(b) * block * 2 * bytes;
      void* channels[2] = {at, at + bytes};
      const vek_cpdp_pcm_buffer pcm = {2, 2, coreType, channels};
      if (vek_cpdp_prepare(state_, 1, &pcm, 0x22, nullptr, nullptr, nullptr, nullptr) != 2) return false;
      vek_cpdp_process(state_, &pcm, scratch_.data());
    }
    return true;
  }

 private:
  std::vector<uint8_t> memory_, scratch_;
  vek_cpdp_state* state_ = nullptr;
};

int32_t word32(const std::vector<uint8_t>& b, size_t i) {
  int32_t v;
  std::memcpy(&v, b.data() + 4 * i, 4);
  return v;
}

void put32(std::vector<uint8_t>& b, size_t i, int32_t v) { std::memcpy(b.data() + 4 * i, &v, 4); }

uint64_t round_up(uint64_t n, uint64_t to) { return (n + to - 1) / to * to; }

// From the first buffer that the effect plays fully processed on, the host's
// output is the core's output for the same input, one core block late, word
// for word: in every sample type, at 48 and 96 kHz, for buffers of 256 and
// 480 frames.
TEST(EffectHost, PlaysTheCoreOutputOneBlockLateOnceFullyActive) {
  struct Case {
    int rate;
    Type type;
    uint32_t buffer;
  };
  std::vector<Case> cases;
  for (int rate : {48000, 96000})
    for (Type t : {Type::s16, Type::s32, Type::q824, Type::f32})
      for (uint32_t buffer : {256u, 480u}) cases.push_back({rate, t, buffer});
  constexpr uint32_t kFrames = 16000;
  for (const Case& k : cases) {
    const TypeInfo t = info(k.type);
    SCOPED_TRACE(std::to_string(k.rate) + " Hz, " + t.name + ", buffers of " + std::to_string(k.buffer));
    const fs::path dir = work_dir();
    const fs::path in = dir / "in.wav", out = dir / "out.wav";
    write_signal(in, k.rate, k.type, kFrames);
    std::vector<std::string> args = {EFFECTHOST, "--quiet", "--buffer", std::to_string(k.buffer)};
    if (k.type == Type::q824) args.push_back("--q824");
    args.push_back(in.string());
    args.push_back(out.string());
    const Finished r = run(args, dir);
    ASSERT_TRUE(r.exited) << "killed by signal " << -r.status;
    ASSERT_EQ(r.status, 0) << r.err;

    const Samples x = read_samples(in, k.type), y = read_samples(out, k.type);
    ASSERT_TRUE(x.ok && y.ok);
    ASSERT_EQ(y.info.channels, 2);
    ASSERT_EQ(y.info.samplerate, k.rate);
    ASSERT_EQ(y.info.format, SF_FORMAT_WAV | t.subtype);
    const uint64_t played = round_up(kFrames, k.buffer);  // before DISABLE
    // The fade back to dry follows on the silence after the input.
    EXPECT_GE(static_cast<uint64_t>(y.info.frames), played + kFadeFrames);

    // The reference's input: the file's samples as the effect hands them to
    // the core (8.24 as the host sends it, scaled back up by the bridge),
    // followed by silence, in whole core blocks.
    const uint32_t block = k.rate <= 48000 ? 256 : 512;
    const uint32_t blocks = static_cast<uint32_t>(round_up(played, block) / block);
    std::vector<uint8_t> ref(static_cast<size_t>(blocks) * block * 2 * t.bytes, 0);
    std::memcpy(ref.data(), x.bytes.data(), x.bytes.size());
    if (k.type == Type::q824)
      for (size_t i = 0; i < 2 * static_cast<size_t>(kFrames); ++i)
        put32(ref, i, static_cast<int32_t>(static_cast<uint32_t>(word32(ref, i) >> 7) << 7));
    ReferenceCore core(k.rate);
    ASSERT_TRUE(core.ok());
    ASSERT_TRUE(core.process(ref.data(), t.bytes, t.coreType, blocks, block));
    if (k.type == Type::q824)  // back to 8.24 and out of the host as 32-bit
      for (size_t i = 0; i < ref.size() / 4; ++i)
        put32(ref, i, static_cast<int32_t>(static_cast<uint32_t>(word32(ref, i) >> 7) << 7));

    const uint64_t active = round_up(kPrerollFrames, k.buffer) + round_up(kFadeFrames, k.buffer);
    ASSERT_LT(active, played);
    size_t mismatches = 0, first = 0;
    const size_t bytesPerFrame = 2 * t.bytes;
    for (uint64_t n = active; n < played; ++n) {
      if (std::memcmp(y.bytes.data() + n * bytesPerFrame, ref.data() + (n - block) * bytesPerFrame, bytesPerFrame) != 0) {
        if (mismatches++ == 0) first = n;
      }
    }
    EXPECT_EQ(mismatches, 0u) << "first at frame " << first;
    // The processed audio carries signal (the comparison is not of silence).
    double power = 0.0;
    for (uint64_t n = active; n < played; ++n) {
      double v;
      if (k.type == Type::s16) {
        int16_t s;
        std::memcpy(&s, y.bytes.data() + n * bytesPerFrame, 2);
        v = s / 32768.0;
      } else if (k.type == Type::f32) {
        float s;
        std::memcpy(&s, y.bytes.data() + n * bytesPerFrame, 4);
        v = s;
      } else {
        v = word32(y.bytes, 2 * n) / 2147483648.0;
      }
      power += v * v;
    }
    EXPECT_GT(power / static_cast<double>(played - active), 1e-4);
  }
}

// The other ways to play: another output layout, accumulation, a parameter
// service answering from a script and a parameter block sent before ENABLE.
TEST(EffectHost, PlaysWithAServiceAParameterBlockAndAnotherLayout) {
  const fs::path dir = work_dir();
  const fs::path in = dir / "in.wav", out = dir / "out.wav";
  write_signal(in, 44100, Type::f32, 12000);
  std::ofstream(dir / "service.txt") << "global PCCD 0\nparam 2 dom 1 0 1\n";
  {
    // Commit device 2 after one entry: `vol` 32 for the speaker.
    const int32_t block[] = {2, 1, 2, 0x006C6F76, 1, 32};
    std::ofstream(dir / "block.bin", std::ios::binary).write(reinterpret_cast<const char*>(block), sizeof block);
  }
  const Finished r = run({EFFECTHOST, "--quiet", "--accumulate", "--output-layout", "5.1", "--service",
                          (dir / "service.txt").string(), "--params", (dir / "block.bin").string(), in.string(),
                          out.string()},
                         dir);
  ASSERT_TRUE(r.exited) << "killed by signal " << -r.status;
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("stereo -> 5.1, float, buffers of 441 frames, accumulated"), std::string::npos) << r.out;
  const Samples y = read_samples(out, Type::f32);
  ASSERT_TRUE(y.ok);
  EXPECT_EQ(y.info.channels, 6);
  EXPECT_GE(y.info.frames, 12000 + static_cast<sf_count_t>(kFadeFrames));
  double power = 0.0;
  for (size_t i = 0; i < y.bytes.size() / 4; ++i) {
    float v;
    std::memcpy(&v, y.bytes.data() + 4 * i, 4);
    ASSERT_TRUE(std::isfinite(v));
    power += double{v} * double{v};
  }
  EXPECT_GT(power, 1.0);
}

// What the host cannot do ends with its exit status and a message, never a
// crash, and writes no output.
TEST(EffectHost, RejectsWhatItCannotPlay) {
  const fs::path dir = work_dir();
  const fs::path stereo = dir / "stereo.wav", out = dir / "out.wav";
  write_signal(stereo, 48000, Type::s16, 4800);
  SF_INFO mono{};
  mono.samplerate = 48000;
  mono.channels = 1;
  mono.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open((dir / "mono.wav").c_str(), SFM_WRITE, &mono);
  ASSERT_NE(f, nullptr);
  const short silence[480] = {};
  sf_writef_short(f, silence, 480);
  sf_close(f);
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const std::string s = stereo.string(), o = out.string();
  const Case cases[] = {
      {{EFFECTHOST, s}, 2},
      {{EFFECTHOST, "--buffer", "0", s, o}, 2},
      {{EFFECTHOST, "--output-layout", "9.1", s, o}, 2},
      {{EFFECTHOST, (dir / "missing.wav").string(), o}, 1},
      {{EFFECTHOST, (dir / "mono.wav").string(), o}, 3},
      {{EFFECTHOST, "--q824", s, o}, 3},
      {{EFFECTHOST, "--layout", "5.1.2", s, o}, 3},
      {{EFFECTHOST, "--library", (dir / "missing.so").string(), s, o}, 4},
      {{EFFECTHOST, "--params", (dir / "missing.bin").string(), s, o}, 1},
  };
  for (const Case& k : cases) {
    std::string name;
    for (size_t i = 1; i < k.args.size(); ++i) name += " " + k.args[i];
    SCOPED_TRACE(name);
    const Finished r = run(k.args, dir);
    ASSERT_TRUE(r.exited) << "killed by signal " << -r.status;
    EXPECT_EQ(r.status, k.status) << r.err;
    EXPECT_FALSE(r.err.empty());
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
