// The dry signal through the crossfade's bypass, for every layout pair,
// against the test's own mixing matrices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "chain/crossfade_process.h"
#include "chain_test_nodes.h"
#include "test_buffers.h"

namespace {

using movra::VekCrossfadeProcess;
using movra::ZylCrossfadeProcess;
using vek::test::GuardedBytes;
using vek::test::sampleAt;
using vek::test::setSample;
using vek::test::WetNode;

// The two fields serve the two sides of the comparison: the mask goes to the crossfade's
// configure, the names build the test's own matrix. A name's position is the channel's index
// within a frame, so a misplaced name would shift a matrix row or column against the real samples.
struct Layout {
  audio_channel_mask_t mask;
  std::vector<std::string> names;  // in interleaved order
};

// Android interleaves channels in ascending order of their mask bits, and these lists follow it.
// FL and FR come first, which matrixOf relies on when it uses o as the front channel's input
// index.
const std::vector<std::string> k51 = {"FL", "FR", "FC", "LFE", "BL", "BR"};
const std::vector<std::string> k71 = {"FL", "FR", "FC", "LFE", "BL", "BR", "SL", "SR"};

std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// k51 and k71 must stay defined above this table, because objects in one source file are
// initialised in order of definition. Tests also pick rows by index (0 stereo, 1 5.1, 2 7.1, 3
// 5.1.2), so a new layout belongs at the end.
const Layout kLayouts[] = {
    {AUDIO_CHANNEL_OUT_STEREO, {"FL", "FR"}},
    {AUDIO_CHANNEL_OUT_5POINT1, k51},
    {AUDIO_CHANNEL_OUT_7POINT1, k71},
    {AUDIO_CHANNEL_OUT_5POINT1POINT2, join(k51, {"TSL", "TSR"})},
    {AUDIO_CHANNEL_OUT_7POINT1POINT2, join(k71, {"TSL", "TSR"})},
    {AUDIO_CHANNEL_OUT_5POINT1POINT4, join(k51, {"TFL", "TFR", "TBL", "TBR"})},
    {AUDIO_CHANNEL_OUT_7POINT1POINT4, join(k71, {"TFL", "TFR", "TBL", "TBR"})},
};

// One weight of the dry mix: Q13 for integer samples, a real gain for float.
struct Weight {
  // In Q13 a gain of 1 is 8192, so 4096 is 0.5 and 2896 is 0.5 * 0.7071 rounded. The zero defaults
  // keep an input without an assigned weight silent.
  int64_t q13 = 0;
  double gain = 0.0;
};

// weights[o][i]; a down-mix to stereo limits float results to -1..1.
struct Matrix {
  std::vector<std::vector<Weight>> weights;
  bool limits = false;
};

// Starts from all zeros and fills in one of two shapes: a weighted fold to stereo, or a copy by
// channel name. In the fold LFE and the height channels keep weight zero.
Matrix matrixOf(const Layout& in, const Layout& out) {
  Matrix m;
  m.weights.assign(out.names.size(), std::vector<Weight>(in.names.size()));
  // An absent name gives in.names.size(), one past the last column, so the result may index a row
  // only after a bounds check or where the name is known to exist.
  const auto index = [&](const std::string& name) {
    return static_cast<size_t>(std::find(in.names.begin(), in.names.end(), name) - in.names.begin());
  };
  if (out.names.size() == 2 && in.names.size() > 2) {
    m.limits = true;
    const bool sides = std::find(in.names.begin(), in.names.end(), "SL") != in.names.end();
    for (size_t o = 0; o < 2; ++o) {
      const std::string side = o == 0 ? "L" : "R";
      m.weights[o][o] = {4096, 0.5};
      m.weights[o][index("FC")] = {2896, 0.5 * 0.70710677};
      // With sides, one output's weights add up to 4096 + 2896 + 2048 + 2048 = 11088, or 1.35;
      // without them to 4096 + 2896 + 2896 = 9888, or 1.21. Both exceed 1, so loud input can reach
      // the clamp.
      if (sides) {
        m.weights[o][index("B" + side)] = {2048, 0.25};
        m.weights[o][index("S" + side)] = {2048, 0.25};
      } else {
        m.weights[o][index("B" + side)] = {2896, 0.5 * 0.70710677};
      }
    }
    return m;
  }
  for (size_t o = 0; o < out.names.size(); ++o) {
    const size_t i = index(out.names[o]);
    // An output without a namesake in the input stays silent: 5.1.2 to 7.1 leaves SL and SR at
    // zero and drops TSL and TSR.
    if (i < in.names.size()) m.weights[o][i] = {8192, 1.0};
  }
  return m;
}

// Sample (f, o) of the dry signal: int64 product with a floor shift and the
// type's clamp, or a double product.
double expectedSample(const Matrix& m, const std::vector<double>& input, size_t inChannels, size_t f, size_t o,
                      uint32_t code) {
  if (code == movra::ZYL_BUFFER_FORMAT_FLOAT) {
    double sum = 0.0;
    for (size_t i = 0; i < inChannels; ++i) sum += m.weights[o][i].gain * input[f * inChannels + i];
    return m.limits ? std::clamp(sum, -1.0, 1.0) : sum;
  }
  int64_t sum = 0;
  // A 32-bit sample times 8192 needs up to 45 bits with its sign, hence int64. The samples travel
  // as doubles, which hold 32-bit integers exactly, so the cast loses nothing.
  for (size_t i = 0; i < inChannels; ++i) sum += m.weights[o][i].q13 * static_cast<int64_t>(input[f * inChannels + i]);
  const int64_t lo = code == movra::ZYL_BUFFER_FORMAT_PCM_16_BIT ? INT16_MIN : INT32_MIN;
  const int64_t hi = code == movra::ZYL_BUFFER_FORMAT_PCM_16_BIT ? INT16_MAX : INT32_MAX;
  // The shift rounds towards minus infinity, so a sum of -1 gives -1 where a division by 8192
  // would give 0. The clamp follows the shift because its limits are in sample units.
  return static_cast<double>(std::clamp<int64_t>(sum >> 13, lo, hi));
}

// Full-range random samples (float: within -1.5..1.5, so that limits show).
std::vector<double> randomInput(size_t count, uint32_t code, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<double> v(count);
  for (double& x : v) {
    if (code == movra::ZYL_BUFFER_FORMAT_FLOAT) {
      x = static_cast<double>(std::uniform_real_distribution<float>(-1.5f, 1.5f)(gen));
    } else if (code == movra::ZYL_BUFFER_FORMAT_PCM_16_BIT) {
      x = std::uniform_int_distribution<int>(INT16_MIN, INT16_MAX)(gen);
    } else {
      x = static_cast<double>(std::uniform_int_distribution<int32_t>(INT32_MIN, INT32_MAX)(gen));
    }
  }
  return v;
}

// The bypassed crossfade's answer and output for one pair, in separate or
// shared buffers with guard bytes around the output.
int bypassOnce(const Layout& in, const Layout& out, audio_format_t format, bool shared, uint32_t frames,
               const std::vector<double>& input, std::vector<double>& output, bool& intact, bool& inputKept) {
  VekCrossfadeProcess crossfade(new WetNode);
  EXPECT_EQ(crossfade.configure(static_cast<int>(frames), 48000, format, in.mask, out.mask), 0);
  const uint32_t code = movra::bufferFormatOf(format);
  const size_t sample = code == movra::ZYL_BUFFER_FORMAT_PCM_16_BIT ? 2 : 4;
  const size_t inBytes = frames * in.names.size() * sample, outBytes = frames * out.names.size() * sample;
  // A shared buffer must hold the larger side: 37 frames of 16-bit stereo to 5.1 read 148 bytes
  // but write 444 in the same place.
  GuardedBytes outMemory(shared ? std::max(inBytes, outBytes) : outBytes, 0);
  std::vector<uint8_t> separateIn(inBytes);
  void* inData = shared ? outMemory.data() : separateIn.data();
  for (size_t i = 0; i < input.size(); ++i) setSample(inData, i, code, input[i]);
  const std::vector<uint8_t> inCopy(static_cast<uint8_t*>(inData), static_cast<uint8_t*>(inData) + inBytes);
  vek::test::ProviderView inView(inData, frames, format, in.mask), outView(outMemory.data(), frames, format, out.mask);
  const int answer = crossfade.process(&inView.provider, &outView.provider);
  output.resize(frames * out.names.size());
  for (size_t i = 0; i < output.size(); ++i) output[i] = sampleAt(outMemory.data(), i, code);
  intact = outMemory.intact();
  // In shared mode the output may overwrite the input, so there is nothing to compare and the flag
  // is simply true.
  inputKept = shared || std::memcmp(inCopy.data(), separateIn.data(), inBytes) == 0;
  return answer;
}

TEST(DrySignal, EveryUnequalLayoutPairIsTheMatrixProductOfItsInput) {
  constexpr uint32_t kFrames = 37;
  uint32_t seed = 1;
  for (const Layout& in : kLayouts) {
    for (const Layout& out : kLayouts) {
      // Pairs with equal counts get a different answer, -ENOSYS, and have their own test below.
      if (in.names.size() == out.names.size()) continue;
      const Matrix m = matrixOf(in, out);
      for (audio_format_t format : {AUDIO_FORMAT_PCM_16_BIT, AUDIO_FORMAT_PCM_32_BIT, AUDIO_FORMAT_PCM_FLOAT}) {
        for (bool shared : {false, true}) {
          const std::string row = std::to_string(in.names.size()) + " to " + std::to_string(out.names.size()) +
                                  " channels (mask " + std::to_string(in.mask) + " to " + std::to_string(out.mask) +
                                  "), format " + std::to_string(format) + (shared ? ", shared" : ", separate");
          const uint32_t code = movra::bufferFormatOf(format);
          const std::vector<double> input = randomInput(kFrames * in.names.size(), code, seed++);
          std::vector<double> output;
          bool intact = false, inputKept = false;
          ASSERT_EQ(bypassOnce(in, out, format, shared, kFrames, input, output, intact, inputKept), 0) << row;
          EXPECT_TRUE(intact) << row;
          EXPECT_TRUE(inputKept) << row;
          for (size_t f = 0; f < kFrames; ++f) {
            for (size_t o = 0; o < out.names.size(); ++o) {
              const double expected = expectedSample(m, input, in.names.size(), f, o, code);
              // Integer results must match exactly; float results get a little room because the
              // reference sums in double while the samples are single precision.
              const double tolerance = code == movra::ZYL_BUFFER_FORMAT_FLOAT ? 4e-7 : 0.0;
              ASSERT_NEAR(output[f * out.names.size() + o], expected, tolerance) << row << " frame " << f << " " << out.names[o];
            }
          }
        }
      }
    }
  }
}

TEST(DrySignal, FiveOneToStereoOfTheWorkedExample) {
  const std::vector<double> input = {1000, 0, 1000, 5000, 0, 0};
  std::vector<double> output;
  bool intact = false, inputKept = false;
  EXPECT_EQ(bypassOnce(kLayouts[1], kLayouts[0], AUDIO_FORMAT_PCM_16_BIT, false, 1, input, output, intact, inputKept), 0);
  // Left is 1000 * 4096 + 1000 * 2896 = 6992000, and shifted by 13 that is 853.5, floored to 853.
  // Right has only the centre, 2896000, which gives 353. The 5000 in LFE must not show up in
  // either.
  EXPECT_EQ(output, (std::vector<double>{853, 353}));
}

TEST(DrySignal, FullScale32BitFiveOneBypassSaturatesAsTheInt64Reference) {
  const double max = INT32_MAX, min = INT32_MIN;
  const std::vector<double> input = {max, min, max, max, max, min,    // both saturate
                                     min, max, min, 0,   min, max,    // both saturate the other way
                                     max, min, 0,   0,   min, max,    // opposite signs cancel in part
                                     max, max, min, min, 0,   0};
  const Matrix m = matrixOf(kLayouts[1], kLayouts[0]);
  std::vector<double> output;
  bool intact = false, inputKept = false;
  ASSERT_EQ(bypassOnce(kLayouts[1], kLayouts[0], AUDIO_FORMAT_PCM_32_BIT, false, 4, input, output, intact, inputKept), 0);
  for (size_t f = 0; f < 4; ++f)
    for (size_t o = 0; o < 2; ++o)
      EXPECT_EQ(output[2 * f + o], expectedSample(m, input, 6, f, o, movra::ZYL_BUFFER_FORMAT_PCM_32_BIT)) << f << o;
  // These two pin the left output of frames 0 and 1 without expectedSample: FL, FC and BL all at
  // one extreme add up to 1.21 of full scale and clamp.
  EXPECT_EQ(output[0], max);
  EXPECT_EQ(output[2], min);
}

TEST(DrySignal, EqualChannelCountsPassTheFramesAsTheyAreAndStopTheChain) {
  const std::vector<double> input = randomInput(5 * 8, movra::ZYL_BUFFER_FORMAT_PCM_16_BIT, 99);
  std::vector<double> output;
  bool intact = false, inputKept = false;
  // 7.1 and 5.1.2 have eight channels each.
  EXPECT_EQ(bypassOnce(kLayouts[2], kLayouts[3], AUDIO_FORMAT_PCM_16_BIT, false, 5, input, output, intact, inputKept),
            -ENOSYS);
  // The samples are copied by position, not by name: 7.1's SL and SR come out in the places of
  // 5.1.2's TSL and TSR.
  EXPECT_EQ(output, input);
  EXPECT_TRUE(intact);
}

TEST(Accumulate, FullScaleSamplesNeverWrap) {
  struct Row16 {
    int16_t a, b;
    float ga, gb;
    int16_t expected;
  };
  // Fractions drop towards zero here, unlike the floor of the dry mix: -32768 * 0.75 + 32767 *
  // 0.25 is -16384.25 and must give -16384, and 16383.5 - 16384 must give 0.
  const Row16 rows16[] = {{32767, 32767, 1.0f, 1.0f, 32767},   {-32768, -32768, 1.0f, 1.0f, -32768},
                          {32767, -32768, 1.0f, 1.0f, -1},     {32767, -32768, 0.5f, 0.5f, 0},
                          {-32768, 32767, 0.75f, 0.25f, -16384}};
  for (const Row16& row : rows16) {
    int16_t out = 0;
    ZylCrossfadeProcess::accumulate(&out, &row.a, &row.b, 1, row.ga, row.gb);
    EXPECT_EQ(out, row.expected) << row.a << " " << row.b;
  }
  struct Row32 {
    int32_t a, b;
    float ga, gb;
    int32_t expected;
  };
  // A float has 24 significant bits, so INT32_MAX becomes 2^31 in it. That is why full scale at
  // gain 1 must be clamped before it is an int32 again, and why the opposite extremes at gain 1
  // give 0 here but -1 for 16 bits.
  const Row32 rows32[] = {{INT32_MAX, INT32_MAX, 1.0f, 1.0f, INT32_MAX}, {INT32_MIN, INT32_MIN, 1.0f, 1.0f, INT32_MIN},
                          {INT32_MAX, 0, 1.0f, 0.0f, INT32_MAX},         {INT32_MIN, 0, 1.0f, 0.0f, INT32_MIN},
                          {INT32_MAX, INT32_MIN, 0.5f, 0.5f, 0},         {INT32_MAX, INT32_MIN, 1.0f, 1.0f, 0}};
  for (const Row32& row : rows32) {
    int32_t out = 0;
    ZylCrossfadeProcess::accumulate(&out, &row.a, &row.b, 1, row.ga, row.gb);
    EXPECT_EQ(out, row.expected) << row.a << " " << row.b;
  }
}

}  // namespace
