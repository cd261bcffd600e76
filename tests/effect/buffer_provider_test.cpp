/*
 * Checks the buffer providers, which turn a format and a channel mask or count into sample size,
 * frame size and one pointer per channel, and the cursors that copy frames between them. A
 * provider is configured first and given its memory second; ZylBufferProvider brings its own block
 * and grows it when a configuration needs more bytes. BufferSource and BufferSink work on a
 * provider through a byte cursor and a frame count, and a copy moves both cursors together. The
 * tests compare pointers as well as sizes, since memory is reused across configurations.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "chain/buffer_provider.h"
#include "chain/channel_layouts.h"

namespace {

using movra::BufferSink;
using movra::BufferSource;
using movra::ZylBufferProvider;

// Formats without a mapping get code 0 and leave the sample size at the 2 bytes of the
// configuration before, so 8-bit PCM reports 2 here. The second configuration also changes the
// layout to six channels, giving 12-byte frames for 16-bit and 24-byte frames for float.
TEST(BufferProvider, MapsFrameworkFormatsToCodesAndSampleSizes) {
  struct Row {
    audio_format_t format;
    uint32_t code;
    uint32_t sampleSize;  // after a 16-bit configuration (2 bytes)
  };
  const Row rows[] = {{AUDIO_FORMAT_PCM_16_BIT, 4, 2}, {AUDIO_FORMAT_PCM_8_BIT, 0, 2}, {AUDIO_FORMAT_PCM_32_BIT, 5, 4},
                      {AUDIO_FORMAT_PCM_8_24_BIT, 5, 4}, {AUDIO_FORMAT_PCM_FLOAT, 7, 4}, {0x6, 0, 2}, {0, 0, 2}};
  for (const Row& row : rows) {
    EXPECT_EQ(movra::bufferFormatOf(row.format), row.code) << row.format;
    movra::BufferProvider provider;
    provider.configure(AUDIO_FORMAT_PCM_16_BIT, AUDIO_CHANNEL_OUT_STEREO);
    provider.configure(row.format, AUDIO_CHANNEL_OUT_5POINT1);
    EXPECT_EQ(provider.format(), row.code) << row.format;
    EXPECT_EQ(provider.sampleSize(), row.sampleSize) << row.format;
    EXPECT_EQ(provider.frameSize(), row.sampleSize * 6) << row.format;
    EXPECT_EQ(provider.channelStride(), 6u);
  }
}

TEST(BufferProvider, CountsTheChannelsOfTheSevenMasksOnly) {
  struct Row {
    audio_channel_mask_t mask;
    uint32_t channels;
  };
  // 0x7 and 0x80000003 show that the mask is matched as a whole: neither its number of set bits
  // nor the stereo bits inside it give channels. Masks outside the seven have 0 channels, a frame
  // size of 0 and no pointer array.
  const Row rows[] = {{0x3, 2}, {0x3F, 6}, {0x63F, 8}, {0xC003F, 8}, {0x2D03F, 10}, {0xC063F, 10}, {0x2D63F, 12},
                      {0x1, 0}, {0x7, 0},  {0x80000003, 0}, {0, 0}};
  for (const Row& row : rows) {
    movra::BufferProvider provider;
    provider.configure(AUDIO_FORMAT_PCM_FLOAT, row.mask);
    EXPECT_EQ(provider.channels(), row.channels) << std::hex << row.mask;
    EXPECT_EQ(provider.frameSize(), 4 * row.channels) << std::hex << row.mask;
    EXPECT_EQ(provider.channelData() == nullptr, row.channels == 0) << std::hex << row.mask;
  }
}

TEST(BufferProvider, PointsEachChannelAtItsFirstInterleavedSample) {
  std::vector<int16_t> samples(6 * 4);
  movra::AudioBufferProvider provider;
  provider.configure(AUDIO_FORMAT_PCM_16_BIT, AUDIO_CHANNEL_OUT_5POINT1);
  audio_buffer_s buffer{};
  buffer.frameCount = 4;
  buffer.s16 = samples.data();
  provider.set(&buffer);
  EXPECT_EQ(provider.frames(), 4u);
  for (uint32_t c = 0; c < 6; ++c) EXPECT_EQ(provider.channelData()[c], samples.data() + c);
  EXPECT_EQ(provider.pcm()->channel, provider.channelData());
  EXPECT_EQ(provider.pcm()->stride, 6u);
}

TEST(BufferProvider, KeepsThePointerArrayForTheSameConfiguration) {
  movra::BufferProvider provider;
  provider.setConfig(movra::ZYL_BUFFER_FORMAT_FLOAT, 2);
  void* const* pointers = provider.channelData();
  std::vector<float> samples(8);
  // Repeating the same configuration must leave both the array and the addresses in it, or the
  // buffer set here would be lost.
  provider.setBuffer(samples.data());
  provider.setConfig(movra::ZYL_BUFFER_FORMAT_FLOAT, 2);
  EXPECT_EQ(provider.channelData(), pointers);
  EXPECT_EQ(provider.channelData()[1], samples.data() + 1);
  provider.setConfig(movra::ZYL_BUFFER_FORMAT_FLOAT, 6);
  EXPECT_EQ(provider.channelData()[1], nullptr);  // a new layout starts unpointed
}

TEST(BufferProvider, DecoderProviderStridesOverUnusedChannels) {
  std::vector<float> samples(8 * 3);
  movra::WemAudioBufferProvider wem;
  wem.configure(AUDIO_FORMAT_PCM_FLOAT, 2, 8);
  wem.set(samples.data(), 3);
  movra::RuxDecAudioBufferProvider rux;
  rux.configure(AUDIO_FORMAT_PCM_FLOAT, 2, 8);
  rux.set(samples.data(), 3);
  // The casts give the braced list one element type; with two different pointer types the loop
  // could not deduce its list type.
  for (const movra::BufferProvider* provider : {static_cast<movra::BufferProvider*>(&wem),
                                                static_cast<movra::BufferProvider*>(&rux)}) {
    EXPECT_EQ(provider->channels(), 2u);
    EXPECT_EQ(provider->channelStride(), 8u);
    // The frame size follows the stride, 8 channels of 4 bytes, not the 2 channels in use.
    EXPECT_EQ(provider->frameSize(), 32u);
    EXPECT_EQ(provider->frames(), 3u);
    EXPECT_EQ(provider->channelData()[1], samples.data() + 1);
  }
}

TEST(ZylBufferProvider, KeepsItsBlockWhileTheBytesFit) {
  ZylBufferProvider provider;
  provider.configure(1024, AUDIO_FORMAT_PCM_16_BIT, AUDIO_CHANNEL_OUT_STEREO);
  uint8_t* block = provider.data();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(provider.capacity(), 1024u * 4);
  provider.configure(256, AUDIO_FORMAT_PCM_16_BIT, AUDIO_CHANNEL_OUT_STEREO);
  EXPECT_EQ(provider.frames(), 256u);
  EXPECT_EQ(provider.data(), block);
  provider.configure(1024, AUDIO_FORMAT_PCM_16_BIT, AUDIO_CHANNEL_OUT_STEREO);
  EXPECT_EQ(provider.data(), block);
  EXPECT_EQ(provider.capacity(), 1024u * 4);
  provider.updateCapacity(0);
  EXPECT_EQ(provider.frames(), 1024u);
  EXPECT_EQ(provider.data(), block);
  provider.updateCapacity(100);  // shrinks without a new block
  EXPECT_EQ(provider.frames(), 100u);
  EXPECT_EQ(provider.capacity(), 1024u * 4);
  provider.updateCapacity(2048);
  EXPECT_EQ(provider.frames(), 2048u);
  EXPECT_GE(provider.capacity(), 2048u * 4);
  // The pointers must follow the larger block; channel 1 starts one 16-bit sample, 2 bytes, into
  // it.
  EXPECT_EQ(provider.channelData()[1], provider.data() + 2);
}

// A wider layout at an unchanged frame count needs a larger block: every
// frame the provider reports must be writable (the sanitizer build sees an
// overflow at once).
TEST(ZylBufferProvider, GrowsForAWiderLayoutWithoutANewFrameCount) {
  ZylBufferProvider provider;
  provider.configure(256, AUDIO_FORMAT_PCM_16_BIT, AUDIO_CHANNEL_OUT_STEREO);
  // Frame count 0 keeps the 256 frames, but each now takes 12 channels of 4 bytes: 12288 bytes
  // against the 1024 of the stereo layout.
  provider.configure(0, AUDIO_FORMAT_PCM_FLOAT, AUDIO_CHANNEL_OUT_7POINT1POINT4);
  EXPECT_EQ(provider.frames(), 256u);
  EXPECT_EQ(provider.frameSize(), 48u);
  EXPECT_GE(provider.capacity(), 256u * 48);
  std::memset(provider.data(), 0x5A, static_cast<size_t>(provider.frames()) * provider.frameSize());
  EXPECT_EQ(provider.channelData()[11], provider.data() + 44);
}

TEST(BufferCursors, ConsumeCopiesWholeFramesUpToTheSmallestLimit) {
  ZylBufferProvider from, to;
  from.configure(100, AUDIO_FORMAT_PCM_FLOAT, AUDIO_CHANNEL_OUT_STEREO);
  to.configure(256, AUDIO_FORMAT_PCM_FLOAT, AUDIO_CHANNEL_OUT_STEREO);
  auto* in = reinterpret_cast<float*>(from.data());
  for (int i = 0; i < 200; ++i) in[i] = static_cast<float>(i);
  BufferSource source;
  source.reset(&from);
  BufferSink sink;
  sink.reset(&to);
  // Asked for 300 frames, with 100 in the source and room for 256, the copy takes 100. The two
  // mCount fields run opposite ways: frames left in a source, frames already held in a sink.
  EXPECT_EQ(sink.consume(source, 300), 100);
  EXPECT_EQ(sink.mCount, 100);
  EXPECT_EQ(source.mCount, 0);
  EXPECT_EQ(std::memcmp(to.data(), from.data(), 800), 0);
  EXPECT_EQ(sink.mCursor, to.data() + 800);
  EXPECT_EQ(source.mCursor, from.data() + 800);

  source.reset(&from);
  // The sink is not reset, so these 50 frames follow the 100 it holds.
  EXPECT_EQ(sink.consume(source, 50), 50);
  EXPECT_EQ(source.mCount, 50);
  EXPECT_EQ(sink.consume(source, -5), 0);
  sink.mCount = 256;  // full
  EXPECT_EQ(sink.consume(source, 10), 0);
  EXPECT_EQ(source.mCount, 50);
}

TEST(BufferCursors, FillWithSilenceZeroesEveryFrameAndMakesThemAvailable) {
  ZylBufferProvider block;
  block.configure(256, AUDIO_FORMAT_PCM_16_BIT, AUDIO_CHANNEL_OUT_5POINT1);
  std::memset(block.data(), 0x7F, 256 * 12);
  BufferSource source;
  // Setting just mProvider shows that fillWithSilence sets the cursor and the count itself,
  // without a reset before it.
  source.mProvider = &block;
  source.fillWithSilence();
  EXPECT_EQ(source.mCount, 256);
  EXPECT_EQ(source.mCursor, block.data());
  const std::vector<uint8_t> zeros(256 * 12, 0);
  EXPECT_EQ(std::memcmp(block.data(), zeros.data(), zeros.size()), 0);
}

}  // namespace
