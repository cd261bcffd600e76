// Delivery of the chain's output into the framework's buffers, over an effect
// object double that writes known samples, checked against an int64
// saturating reference. Every buffer is exactly as large as the framework
// describes it, so AddressSanitizer sees any access beyond.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "chain/channel_layouts.h"
#include "context/output_delivery.h"
#include "context/vek_effect_context.h"
#include "context_test_support.h"
#include "recording_effect.h"

namespace {

using movra::VekEffectContext;
using vek::test::EffectLog;
using vek::test::effectConfig;
using vek::test::RecordingEffect;

struct Format {
  audio_format_t format;
  size_t bytes;
  const char* name;
};
// Tests further down pick rows by index (0 is 16-bit, 1 is 32-bit, 3 is float), so reordering the
// table changes what they cover. The byte width must match the format, because buffer sizes are
// computed from it.
const Format kFormats[] = {
    {AUDIO_FORMAT_PCM_16_BIT, 2, "16-bit"},
    {AUDIO_FORMAT_PCM_32_BIT, 4, "32-bit"},
    {AUDIO_FORMAT_PCM_8_24_BIT, 4, "8.24"},
    {AUDIO_FORMAT_PCM_FLOAT, 4, "float"},
};

// Samples of a format held as int64 (integers) or double (floats), written to
// and read from raw bytes.
struct Samples {
  Format format;
  // One of the two vectors is filled, chosen by the format: floats for PCM float, ints for the
  // other three. The unused one stays empty, so it compares equal in operator==.
  std::vector<int64_t> ints;
  std::vector<double> floats;

  // Seeded, so a test can rebuild the same data. Integers span the full range of their width, 8.24
  // included, and floats go beyond 1.0 in both directions, so that sums of two sets pass the
  // integer limits and show that floats have none.
  static Samples random(const Format& format, size_t count, uint32_t seed) {
    Samples s{format, {}, {}};
    std::mt19937 rng(seed);
    for (size_t i = 0; i < count; ++i) {
      if (format.format == AUDIO_FORMAT_PCM_FLOAT) {
        // Drawn as float and then widened, which is exact. write() narrows it back to the same
        // value, so a sample survives the trip through raw bytes and can be compared with ==
        // without a tolerance.
        s.floats.push_back(static_cast<double>(std::uniform_real_distribution<float>(-1.5f, 1.5f)(rng)));
      } else if (format.bytes == 2) {
        s.ints.push_back(std::uniform_int_distribution<int>(-32768, 32767)(rng));
      } else {
        s.ints.push_back(std::uniform_int_distribution<int32_t>(std::numeric_limits<int32_t>::min(),
                                                                std::numeric_limits<int32_t>::max())(rng));
      }
    }
    return s;
  }
  size_t size() const { return format.format == AUDIO_FORMAT_PCM_FLOAT ? floats.size() : ints.size(); }
  // The destination must hold size() * format.bytes bytes. Samples go through memcpy because the
  // target is plain bytes, which carry no promise of alignment or type for a direct store.
  void write(void* raw) const {
    auto* bytes = static_cast<uint8_t*>(raw);
    for (size_t i = 0; i < size(); ++i) {
      if (format.format == AUDIO_FORMAT_PCM_FLOAT) {
        const auto v = static_cast<float>(floats[i]);
        std::memcpy(bytes + 4 * i, &v, 4);
      } else if (format.bytes == 2) {
        const auto v = static_cast<int16_t>(ints[i]);
        std::memcpy(bytes + 2 * i, &v, 2);
      } else {
        const auto v = static_cast<int32_t>(ints[i]);
        std::memcpy(bytes + 4 * i, &v, 4);
      }
    }
  }
  // The inverse of write(). The caller passes the count because raw memory doesn't carry it, and
  // it may cover more than was delivered, so that untouched samples are compared too.
  static Samples read(const Format& format, const void* raw, size_t count) {
    Samples s{format, {}, {}};
    const auto* bytes = static_cast<const uint8_t*>(raw);
    for (size_t i = 0; i < count; ++i) {
      if (format.format == AUDIO_FORMAT_PCM_FLOAT) {
        float v;
        std::memcpy(&v, bytes + 4 * i, 4);
        s.floats.push_back(static_cast<double>(v));
      } else if (format.bytes == 2) {
        int16_t v;
        std::memcpy(&v, bytes + 2 * i, 2);
        s.ints.push_back(v);
      } else {
        int32_t v;
        std::memcpy(&v, bytes + 4 * i, 4);
        s.ints.push_back(v);
      }
    }
    return s;
  }
  // The first `count` samples as `a + b` saturated to the format's range
  // (floats summed in double and rounded once), the rest as in `a`.
  static Samples accumulated(const Samples& a, const Samples& b, size_t count) {
    Samples s = a;
    // The limits are int64, so the sum is exact before it is clamped. For 16-bit, 30000 + 10000 =
    // 40000 becomes 32767, and -40000 becomes low = -32767 - 1 = -32768. 8.24 takes the limits of
    // the full 32-bit word, not those of its fraction.
    const int64_t high = a.format.bytes == 2 ? 32767 : std::numeric_limits<int32_t>::max();
    const int64_t low = -high - 1;
    for (size_t i = 0; i < count; ++i) {
      if (a.format.format == AUDIO_FORMAT_PCM_FLOAT) {
        s.floats[i] = static_cast<double>(static_cast<float>(a.floats[i] + b.floats[i]));
      } else {
        s.ints[i] = std::min(high, std::max(low, a.ints[i] + b.ints[i]));
      }
    }
    return s;
  }
  // This with its first `count` samples from `head`.
  Samples withHead(const Samples& head, size_t count) const {
    // Models a plain copy into a larger buffer: samples from `count` on keep their old values.
    // `count` must not exceed the size of either set, as nothing here checks it.
    Samples s = *this;
    for (size_t i = 0; i < count; ++i) {
      if (format.format == AUDIO_FORMAT_PCM_FLOAT) {
        s.floats[i] = head.floats[i];
      } else {
        s.ints[i] = head.ints[i];
      }
    }
    return s;
  }
  bool operator==(const Samples& other) const { return ints == other.ints && floats == other.floats; }
};

struct Layouts {
  audio_channel_mask_t in;
  audio_channel_mask_t out;
};
// The first row has equal layouts, which the context processes in place; the others need a second
// buffer. Row 1 widens 2 channels to 12, and later tests select it by index.
const Layouts kLayouts[] = {
    {AUDIO_CHANNEL_OUT_STEREO, AUDIO_CHANNEL_OUT_STEREO},
    {AUDIO_CHANNEL_OUT_STEREO, AUDIO_CHANNEL_OUT_7POINT1POINT4},
    {AUDIO_CHANNEL_OUT_7POINT1POINT4, AUDIO_CHANNEL_OUT_STEREO},
    {AUDIO_CHANNEL_OUT_5POINT1, AUDIO_CHANNEL_OUT_5POINT1POINT2},
};

// A product context over a double whose process writes `chainOutput` (the
// output layout for in's frames) into the buffer it is given.
struct Rig {
  Rig(const Format& f, const Layouts& l, uint8_t access, size_t frames)
      : format(f), layouts(l), effect(new RecordingEffect(&log)), context(effect) {
    effect_config_s config = effectConfig(l.in, l.out, f.format, frames, access);
    // A constructor can't use ASSERT_EQ, which returns from the function, so a refused
    // configuration is recorded here and the test carries on.
    EXPECT_EQ(context.setConfig(&config), 0);
    inChannels = movra::channelCountOf(l.in);
    outChannels = movra::channelCountOf(l.out);
    chainOutput = Samples::random(f, frames * outChannels, 7);
    // The lambda captures `this`, so a Rig must stay where it was built. It writes all of
    // chainOutput whatever frame count it is given, so a test that changes the frame count must
    // replace chainOutput first. It also writes when chainAnswer is an error, which lets a test
    // see whether rejected output leaks through.
    effect->onProcess = [this](audio_buffer_s* in, audio_buffer_s* out) {
      chainIn = in->raw;
      chainOut = out->raw;
      EXPECT_EQ(out->frameCount, in->frameCount);
      chainOutput.write(out->raw);
      return chainAnswer;
    };
  }
  // Sized to the sample with no padding, and zeroed by make_unique.
  std::unique_ptr<uint8_t[]> buffer(size_t samples) { return std::make_unique<uint8_t[]>(samples * format.bytes); }

  Format format;
  Layouts layouts;
  // Declared before the effect and the context. The constructor needs its address for the effect
  // object, and destruction in reverse order keeps it alive while the context goes.
  EffectLog log;
  RecordingEffect* effect;
  VekEffectContext context;
  uint32_t inChannels = 0;
  uint32_t outChannels = 0;
  Samples chainOutput;
  int chainAnswer = 0;
  void* chainIn = nullptr;
  void* chainOut = nullptr;
};

TEST(ProductDelivery, AccumulationSaturatesAtTheEdgesOfEachFormat) {
  // 10000 + 30000 passes the upper limit, -10000 - 30000 the lower one, and 5 - 7 = -2 shows that
  // an in-range sum is left alone.
  const int16_t from16[3] = {10000, -10000, 5};
  int16_t to16[3] = {30000, -30000, -7};
  EXPECT_TRUE(movra::deliverSamples(AUDIO_FORMAT_PCM_16_BIT, true, from16, to16, 3));
  EXPECT_EQ(std::vector<int16_t>(to16, to16 + 3), (std::vector<int16_t>{32767, -32768, -2}));
  for (audio_format_t format : {AUDIO_FORMAT_PCM_32_BIT, AUDIO_FORMAT_PCM_8_24_BIT}) {
    // The first two sums pass a limit by exactly one. The third is 2^30 + 2^30 = 2^31, one above
    // the maximum, reached from two values that are each well inside the range.
    const int32_t from32[3] = {1, -1, 1 << 30};
    int32_t to32[3] = {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(), 1 << 30};
    EXPECT_TRUE(movra::deliverSamples(format, true, from32, to32, 3));
    EXPECT_EQ(std::vector<int32_t>(to32, to32 + 3),
              (std::vector<int32_t>{std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(),
                                    std::numeric_limits<int32_t>::max()}));
  }
  const float fromFloat[2] = {0.5f, -2.0f};
  float toFloat[2] = {0.75f, 1.0f};
  EXPECT_TRUE(movra::deliverSamples(AUDIO_FORMAT_PCM_FLOAT, true, fromFloat, toFloat, 2));
  EXPECT_EQ(toFloat[0], 1.25f) << "floats add without a limit";
  EXPECT_EQ(toFloat[1], -1.0f);
  uint8_t from8[2] = {1, 2}, to8[2] = {3, 4};
  EXPECT_FALSE(movra::deliverSamples(AUDIO_FORMAT_PCM_8_BIT, false, from8, to8, 2));
  EXPECT_EQ(to8[0], 3) << "an unsupported format delivers nothing";
}

// Runs every combination of format, layout pair, access mode and output length. The expected
// buffer is built from its prior content and the double's samples, so one comparison covers both
// the delivered part and the tail.
TEST(ProductDelivery, SeparateOutputGetsTheChainsOutputCopiedOrSaturatingAdded) {
  constexpr size_t kFrames = 37;
  for (const Format& format : kFormats) {
    for (const Layouts& layouts : kLayouts) {
      for (uint8_t access : {uint8_t{EFFECT_BUFFER_ACCESS_WRITE}, uint8_t{EFFECT_BUFFER_ACCESS_ACCUMULATE}}) {
        // The longer output has three frames more than the input. Delivery is counted in input
        // frames, so for stereo 37 * 2 = 74 samples change and the last 6 must keep their prior
        // values.
        for (size_t outFrames : {kFrames, kFrames + 3}) {
          SCOPED_TRACE(::testing::Message() << format.name << ", " << std::hex << layouts.in << " to " << layouts.out
                                            << std::dec << (access ? ", accumulate" : ", copy") << ", out frames "
                                            << outFrames);
          Rig rig(format, layouts, access, kFrames);
          const size_t inSamples = kFrames * rig.inChannels;
          const size_t outSamples = outFrames * rig.outChannels;
          const size_t delivered = kFrames * rig.outChannels;
          auto inData = rig.buffer(inSamples);
          auto outData = rig.buffer(outSamples);
          const Samples input = Samples::random(format, inSamples, 3);
          const Samples before = Samples::random(format, outSamples, 5);
          input.write(inData.get());
          before.write(outData.get());
          audio_buffer_s in{kFrames, {inData.get()}};
          audio_buffer_s out{outFrames, {outData.get()}};

          ASSERT_EQ(rig.context.process(&in, &out), 0);
          const Samples after = Samples::read(format, outData.get(), outSamples);
          const Samples expected = access == EFFECT_BUFFER_ACCESS_ACCUMULATE
                                       ? Samples::accumulated(before, rig.chainOutput, delivered)
                                       : before.withHead(rig.chainOutput, delivered);
          EXPECT_TRUE(after == expected);
          EXPECT_EQ(rig.chainIn, inData.get());
          // With equal layouts the chain overwrites the framework's input and the result is then
          // delivered from there. With different layouts it must write to a buffer that is neither
          // the input nor the output, which also leaves the input intact.
          if (layouts.in == layouts.out) {
            EXPECT_EQ(rig.chainOut, inData.get()) << "equal layouts are processed in place";
          } else {
            EXPECT_NE(rig.chainOut, inData.get());
            EXPECT_NE(rig.chainOut, outData.get());
            EXPECT_TRUE(Samples::read(format, inData.get(), inSamples) == input) << "the input is only read";
          }
        }
      }
    }
  }
}

// Accumulation is configured, yet the expected result is a copy. When both descriptors point at
// one buffer, its content is the input, and adding the chain's output to that would mix the
// unprocessed signal back in.
TEST(ProductDelivery, OutputSharingTheInputGetsAPlainCopyOfTheOtherLayout) {
  constexpr size_t kFrames = 29;
  for (const Format& format : kFormats) {
    for (const Layouts& layouts : kLayouts) {
      SCOPED_TRACE(::testing::Message() << format.name << ", " << std::hex << layouts.in << " to " << layouts.out);
      Rig rig(format, layouts, EFFECT_BUFFER_ACCESS_ACCUMULATE, kFrames);
      // One buffer that holds in's frames of either layout.
      const size_t samples = kFrames * std::max(rig.inChannels, rig.outChannels);
      auto shared = rig.buffer(samples);
      const Samples before = Samples::random(format, samples, 11);
      before.write(shared.get());
      audio_buffer_s in{kFrames, {shared.get()}};
      audio_buffer_s out{kFrames, {shared.get()}};
      ASSERT_EQ(rig.context.process(&in, &out), 0);
      const size_t delivered = kFrames * rig.outChannels;
      EXPECT_TRUE(Samples::read(format, shared.get(), samples) == before.withHead(rig.chainOutput, delivered));
    }
  }
}

// One frame too few, 63 against 64, must be refused before the chain runs. The two fill patterns
// differ, so a stray copy in either direction would show up in the byte checks.
TEST(ProductDelivery, OutputShorterThanTheInputIsRefusedUntouched) {
  for (const Layouts& layouts : kLayouts) {
    Rig rig(kFormats[0], layouts, EFFECT_BUFFER_ACCESS_WRITE, 64);
    auto inData = rig.buffer(64 * rig.inChannels);
    auto outData = rig.buffer(63 * rig.outChannels);
    std::memset(inData.get(), 0x5A, 64 * rig.inChannels * 2);
    std::memset(outData.get(), 0x6B, 63 * rig.outChannels * 2);
    audio_buffer_s in{64, {inData.get()}};
    audio_buffer_s out{63, {outData.get()}};
    EXPECT_EQ(rig.context.process(&in, &out), -EINVAL);
    EXPECT_TRUE(rig.log.named("process").empty());
    for (size_t i = 0; i < 64 * rig.inChannels * 2; ++i) ASSERT_EQ(inData[i], 0x5A);
    for (size_t i = 0; i < 63 * rig.outChannels * 2; ++i) ASSERT_EQ(outData[i], 0x6B);
  }
}

TEST(ProductDelivery, RefusedChainCallDeliversSilenceOfTheOtherLayout) {
  for (uint8_t access : {uint8_t{EFFECT_BUFFER_ACCESS_WRITE}, uint8_t{EFFECT_BUFFER_ACCESS_ACCUMULATE}}) {
    Rig rig(kFormats[1], kLayouts[1], access, 16);
    // The double still fills its output before answering with this error. With write access the
    // framework's buffer must hold zeros instead of those samples; with accumulate, adding silence
    // means it keeps its prior content.
    rig.chainAnswer = -ENOSYS;
    auto inData = rig.buffer(16 * rig.inChannels);
    auto outData = rig.buffer(16 * rig.outChannels);
    const Samples before = Samples::random(kFormats[1], 16 * rig.outChannels, 13);
    before.write(outData.get());
    audio_buffer_s in{16, {inData.get()}};
    audio_buffer_s out{16, {outData.get()}};
    EXPECT_EQ(rig.context.process(&in, &out), -ENOSYS) << "the chain's answer";
    const Samples silence{kFormats[1], std::vector<int64_t>(16 * rig.outChannels, 0), {}};
    EXPECT_TRUE(Samples::read(kFormats[1], outData.get(), 16 * rig.outChannels) ==
                (access == EFFECT_BUFFER_ACCESS_WRITE ? silence : before));
  }
}

// The configuration says 16 frames and isn't repeated. The calls with 100 and 1000 frames need
// more room than before, while the one with 8 in between checks that a smaller call works after a
// larger one. At 1000 frames the output is 12000 float samples.
TEST(ProductDelivery, LargerInputThanConfiguredGrowsTheContextsBuffer) {
  Rig rig(kFormats[3], kLayouts[1], EFFECT_BUFFER_ACCESS_WRITE, 16);
  for (size_t frames : {16u, 100u, 8u, 1000u}) {
    SCOPED_TRACE(frames);
    rig.chainOutput = Samples::random(kFormats[3], frames * rig.outChannels, static_cast<uint32_t>(frames));
    auto inData = rig.buffer(frames * rig.inChannels);
    auto outData = rig.buffer(frames * rig.outChannels);
    audio_buffer_s in{frames, {inData.get()}};
    audio_buffer_s out{frames, {outData.get()}};
    ASSERT_EQ(rig.context.process(&in, &out), 0);
    EXPECT_TRUE(Samples::read(kFormats[3], outData.get(), frames * rig.outChannels) == rig.chainOutput);
  }
}

TEST(ProductDelivery, NothingIsProcessedBeforeAConfigurationOrWithoutBuffers) {
  EffectLog log;
  VekEffectContext context(new RecordingEffect(&log));
  int16_t samples[4] = {};
  audio_buffer_s in{2, {samples}};
  audio_buffer_s out{2, {samples}};
  // Valid buffers without a configuration give -ENOSYS. The calls below give -EINVAL on the same
  // unconfigured context, so missing buffers are detected before the missing configuration.
  EXPECT_EQ(context.process(&in, &out), -ENOSYS);
  audio_buffer_s empty{2, {nullptr}};
  EXPECT_EQ(context.process(&empty, &out), -EINVAL);
  EXPECT_EQ(context.process(&in, &empty), -EINVAL);
  EXPECT_EQ(context.process(nullptr, &out), -EINVAL);
  EXPECT_TRUE(log.named("process").empty());
}

}  // namespace
