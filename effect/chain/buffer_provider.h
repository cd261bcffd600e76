// Buffer providers: views of interleaved PCM that the process nodes read and
// write, each headed by the PCM description the processing core takes; and
// the two cursors that move whole frames from one provider to another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "hardware/audio_effect.h"
#include "system/audio.h"
#include "vek/vek_cpdp_types.h"

namespace movra {

// Sample format codes of a provider; they are the core's sample types. 32-bit
// and 8.24 PCM share code 5: the core bridge rescales 8.24 around the core.
enum ZYL_BUFFER_FORMAT : uint32_t {
  ZYL_BUFFER_FORMAT_UNSUPPORTED = 0,
  ZYL_BUFFER_FORMAT_PCM_16_BIT = VEK_CPDP_SAMPLE_S16,
  ZYL_BUFFER_FORMAT_PCM_32_BIT = VEK_CPDP_SAMPLE_S32,
  ZYL_BUFFER_FORMAT_FLOAT = VEK_CPDP_SAMPLE_F32_ALT,
};

// The code of a framework sample format: 16-bit, 32-bit, 8.24 and float PCM;
// every other format is unsupported.
uint32_t bufferFormatOf(audio_format_t format);

class BufferProvider {
 public:
  BufferProvider();
  virtual ~BufferProvider();
  BufferProvider(const BufferProvider&) = delete;
  BufferProvider& operator=(const BufferProvider&) = delete;

  // setConfig(code of format, channels of mask); an unknown mask gives no channels.
  void configure(audio_format_t format, audio_channel_mask_t mask);
  // A new format code or channel count replaces the channel pointers (all
  // null until setBuffer) and sets the stride to the channel count. Codes 4
  // (2 bytes) and 5 and 7 (4 bytes) set the sample size; others keep it.
  void setConfig(uint32_t format, uint32_t channels);
  // Points channel i at data + i samples (interleaved).
  void setBuffer(void* data);

  const vek_cpdp_pcm_buffer* pcm() const { return &mPcm; }
  uint32_t channels() const { return mPcm.channels; }
  uint64_t channelStride() const { return mPcm.stride; }
  uint32_t format() const { return mPcm.sample_type; }
  void* const* channelData() const { return mPcm.channel; }
  // The first sample of the interleaved data, or null.
  uint8_t* data() const { return mPcm.channels != 0 ? static_cast<uint8_t*>(mPcm.channel[0]) : nullptr; }
  uint32_t frames() const { return mFrames; }
  uint32_t frameSize() const { return mFrameSize; }
  uint32_t sampleSize() const { return mSampleSize; }

 protected:
  void setFrames(uint32_t frames) { mFrames = frames; }
  void setStride(uint32_t stride);

 private:
  vek_cpdp_pcm_buffer mPcm{};
  std::unique_ptr<void*[]> mChannelPointers;
  uint32_t mFrames = 0;
  uint32_t mFrameSize = 0;
  uint32_t mSampleSize = 0;
};

// A framework audio buffer, as the effect receives it.
class AudioBufferProvider : public BufferProvider {
 public:
  void set(audio_buffer_s* buffer);
};

// A decoder's output whose frames may hold more interleaved channels than are
// used; both decoder provider classes are this one.
class DecoderAudioBufferProvider : public BufferProvider {
 public:
  void configure(audio_format_t format, unsigned channels, unsigned stride);
  void set(void* data, int frames);
};
using WemAudioBufferProvider = DecoderAudioBufferProvider;
using RuxDecAudioBufferProvider = DecoderAudioBufferProvider;

// A provider that owns its samples. The block keeps its byte size and is
// replaced (contents undefined) exactly when frames x frame size outgrows it.
class ZylBufferProvider : public BufferProvider {
 public:
  ZylBufferProvider() = default;
  ~ZylBufferProvider() override = default;
  // Sets the layout and, for a positive count, the frames.
  void configure(int frames, audio_format_t format, audio_channel_mask_t mask);
  // Sets the frames, for a positive count.
  void updateCapacity(int frames);
  size_t capacity() const { return mCapacity; }

 private:
  void ensureCapacity(const char* caller);

  std::unique_ptr<uint8_t[]> mData;
  size_t mCapacity = 0;
};

// A cursor that reads frames from a provider: mCount frames are left from mCursor.
struct BufferSource {
  BufferProvider* mProvider = nullptr;
  uint8_t* mCursor = nullptr;
  int32_t mCount = 0;

  // At the provider's first frame with all of its frames left.
  void reset(BufferProvider* provider);
  // As reset, with the provider's frames zeroed.
  void fillWithSilence();
};

// A cursor that writes frames into a provider: mCount frames are written.
struct BufferSink {
  BufferProvider* mProvider = nullptr;
  uint8_t* mCursor = nullptr;
  int32_t mCount = 0;

  // At the provider's first frame with nothing written.
  void reset(BufferProvider* provider);
  // Copies as many whole frames as the sink has room for, the source has
  // left and frames allows, advancing both; answers that number. Both sides
  // must have the same layout.
  int consume(BufferSource& source, int frames);
};

}  // namespace movra
