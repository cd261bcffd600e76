// Gathers frames of any count into whole core blocks for the inner node and
// returns its output one block later: the chain's fixed latency of one block,
// with silence first, and every call returns as many frames as it received.
//
// The node takes no lock: its caller serializes every call into the chain.
#pragma once

#include "buffer_provider.h"
#include "wrapping_process.h"

namespace movra {

class ZylBufferAdapter : public ZylWrappingProcess {
 public:
  // Takes ownership of inner.
  explicit ZylBufferAdapter(IZylProcess* inner);

  void setEnabled(bool enabled) override;
  int deviceChanged() override { return 0; }
  // 0 for no frames; the first error of the inner node, which ends the call
  // with the frames written so far; -ENOSYS, with nothing written, before a
  // configure or for buffers that do not fit its layouts.
  int process(BufferProvider* in, BufferProvider* out) override;

  uint32_t blockFrames() const { return mInputBlock.frames(); }

 protected:
  // Sizes both blocks; nothing gathered and one block of silence to return.
  void startBlocks(int blockFrames, audio_format_t format, audio_channel_mask_t inMask, audio_channel_mask_t outMask);

 private:
  ZylBufferProvider mInputBlock;
  BufferSink mInputSink;
  ZylBufferProvider mOutputBlock;
  BufferSource mOutputSource;
};

// The chain factory's adapter: blocks of the core's length at the rate.
class VekBufferAdapter : public ZylBufferAdapter {
 public:
  explicit VekBufferAdapter(IZylProcess* inner);

  // An error of the inner node other than -ENODEV leaves the blocks as they are.
  int configure(int frames, int sampleRate, audio_format_t format, audio_channel_mask_t inMask,
                audio_channel_mask_t outMask) override;
};

}  // namespace movra
