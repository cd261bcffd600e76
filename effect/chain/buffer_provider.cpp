/*
 * Describes interleaved PCM memory and moves frames between such descriptions. A layout call fixes
 * sample size, stride and channel pointers, and only then can a data call aim those pointers at
 * memory, since it walks the configured channels. The owning provider does both and also manages
 * its own block. The source and sink cursors keep raw pointers into a provider, so they must be
 * reset after its memory changes.
 */
#include "buffer_provider.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "channel_layouts.h"
#include "effect_log.h"

namespace movra {
namespace {

constexpr char kTag[] = "ZylZylBufferProvider";

}  // namespace

uint32_t bufferFormatOf(audio_format_t format) {
  switch (format) {
    case AUDIO_FORMAT_PCM_16_BIT: return ZYL_BUFFER_FORMAT_PCM_16_BIT;
    case AUDIO_FORMAT_PCM_32_BIT:
    case AUDIO_FORMAT_PCM_8_24_BIT: return ZYL_BUFFER_FORMAT_PCM_32_BIT;
    case AUDIO_FORMAT_PCM_FLOAT: return ZYL_BUFFER_FORMAT_FLOAT;
    default: return ZYL_BUFFER_FORMAT_UNSUPPORTED;
  }
}

BufferProvider::BufferProvider() = default;
BufferProvider::~BufferProvider() = default;

void BufferProvider::configure(audio_format_t format, audio_channel_mask_t mask) {
  logAtLevel(kLogVerbose, kTag, "%s()", "configure");
  setConfig(bufferFormatOf(format), channelCountOf(mask));
}

void BufferProvider::setConfig(uint32_t format, uint32_t channels) {
  // An unchanged layout keeps the channel pointers and the stride, so memory that is already
  // attached stays attached.
  if (format == mPcm.sample_type && channels == mPcm.channels) return;
  if (format == ZYL_BUFFER_FORMAT_PCM_16_BIT) mSampleSize = 2;
  if (format == ZYL_BUFFER_FORMAT_PCM_32_BIT || format == ZYL_BUFFER_FORMAT_FLOAT) mSampleSize = 4;
  logAtLevel(kLogDebug, kTag, "%s() Updating buffer configuration.", "setConfig");
  mChannelPointers.reset(channels != 0 ? new (std::nothrow) void*[channels]() : nullptr);
  if (mChannelPointers == nullptr) {
    if (channels != 0) logError(kTag, "%s() No memory for %u channel pointers", "setConfig", channels);
    // Storing 0 channels after a failed allocation makes data() return null, and a later call with
    // the wanted count differs from the stored one and tries again.
    channels = 0;
  }
  mPcm.sample_type = format;
  mPcm.channels = channels;
  mPcm.channel = mChannelPointers.get();
  setStride(channels);
}

void BufferProvider::setStride(uint32_t stride) {
  mPcm.stride = stride;
  // The stride counts samples, used or not: 2 channels of 16 bits in a stride of 6 give frames of
  // 12 bytes.
  mFrameSize = mSampleSize * stride;
}

void BufferProvider::setBuffer(void* data) {
  logAtLevel(kLogVerbose, kTag, "%s()", "setBuffer");
  auto* bytes = static_cast<uint8_t*>(data);
  for (uint32_t i = 0; i < mPcm.channels; ++i)
    mPcm.channel[i] = bytes != nullptr ? bytes + static_cast<size_t>(i) * mSampleSize : nullptr;
}

void AudioBufferProvider::set(audio_buffer_s* buffer) {
  logAtLevel(kLogVerbose, kTag, "%s()", "set");
  // Needs an earlier configure(): with no channels there is no pointer to set and data() stays
  // null.
  setBuffer(buffer->raw);
  setFrames(static_cast<uint32_t>(buffer->frameCount));
}

void DecoderAudioBufferProvider::configure(audio_format_t format, unsigned channels, unsigned stride) {
  logAtLevel(kLogVerbose, kTag, "%s()", "configure");
  setConfig(bufferFormatOf(format), channels);
  // Must follow setConfig, which sets the stride to the channel count whenever the layout changes.
  setStride(stride);
}

void DecoderAudioBufferProvider::set(void* data, int frames) {
  logAtLevel(kLogVerbose, kTag, "%s()", "set");
  setBuffer(data);
  // A negative count becomes 0 here; converted directly it would turn into a huge unsigned number.
  setFrames(static_cast<uint32_t>(std::max(frames, 0)));
}

void ZylBufferProvider::configure(int frames, audio_format_t format, audio_channel_mask_t mask) {
  // The layout comes first because ensureCapacity() multiplies the frame count by the new frame
  // size. A count of 0 or less keeps the earlier frames.
  BufferProvider::configure(format, mask);
  if (frames > 0) setFrames(static_cast<uint32_t>(frames));
  ensureCapacity("configure");
}

void ZylBufferProvider::updateCapacity(int frames) {
  logAtLevel(kLogVerbose, kTag, "%s(): update capacity to %i", "updateCapacity", frames);
  if (frames > 0) setFrames(static_cast<uint32_t>(frames));
  ensureCapacity("updateCapacity");
}

// Judged by bytes, not by the last frame count: a wider layout at the same
// frame count needs a larger block.
void ZylBufferProvider::ensureCapacity(const char* caller) {
  // Going from stereo 16-bit to 12-channel float at 1024 frames raises the need from 4096 to 49152
  // bytes. The product is taken in 64 bits so that it cannot wrap.
  const uint64_t needed = static_cast<uint64_t>(frames()) * frameSize();
  if (needed > mCapacity) {
    logAtLevel(kLogDebug, kTag, "%s() Allocating new memory for the buffer.", caller);
    mData.reset(new (std::nothrow) uint8_t[needed]);
    mCapacity = mData != nullptr ? static_cast<size_t>(needed) : 0;
    if (mData == nullptr) {
      logError(kTag, "%s() No memory for %u frames", caller, frames());
      // The old block is already gone at this point, so the provider reports no frames, which is
      // how callers notice the failure.
      setFrames(0);
    }
  }
  // Needed even when the block is kept, since a layout change leaves all channel pointers null.
  setBuffer(mData.get());
}

void BufferSource::reset(BufferProvider* provider) {
  mProvider = provider;
  mCursor = provider->data();
  mCount = static_cast<int32_t>(provider->frames());
}

void BufferSource::fillWithSilence() {
  logAtLevel(kLogVerbose, kTag, "%s()", "fillWithSilence");
  reset(mProvider);
  // Zero bytes are silence in 16-bit, 32-bit and float PCM alike.
  if (mCursor != nullptr) std::memset(mCursor, 0, static_cast<size_t>(mProvider->frames()) * mProvider->frameSize());
}

void BufferSink::reset(BufferProvider* provider) {
  mProvider = provider;
  mCursor = provider->data();
  mCount = 0;
}

int BufferSink::consume(BufferSource& source, int frames) {
  logAtLevel(kLogVerbose, kTag, "%s()", "consume");
  const int64_t room = static_cast<int64_t>(mProvider->frames()) - mCount;
  // The smallest of the three limits wins: room for 56, 100 left and 100 asked moves 56. The floor
  // of 0 covers a negative request, and the return below keeps null cursors away from the copy.
  const int64_t n = std::max<int64_t>(0, std::min({room, static_cast<int64_t>(source.mCount), static_cast<int64_t>(frames)}));
  if (n == 0) return 0;
  const size_t bytes = static_cast<size_t>(n) * mProvider->frameSize();
  std::memmove(mCursor, source.mCursor, bytes);
  mCursor += bytes;
  source.mCursor += bytes;
  mCount += static_cast<int32_t>(n);
  source.mCount -= static_cast<int32_t>(n);
  return static_cast<int>(n);
}

}  // namespace movra
