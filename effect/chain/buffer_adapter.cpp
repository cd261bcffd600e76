/*
 * Turns calls of any frame count into whole-block calls of the inner node. process() copies input
 * frames into the input block and, for each frame gathered, hands back one that the previous round
 * left in the output block. When the input block is full the inner node runs and both cursors go
 * back to the start. With both blocks in place, the free frames of the input block equal the
 * unread frames of the output block, so the two cursors must be reset together.
 */
#include "buffer_adapter.h"

#include <cerrno>

#include "bridge/vek2_process.h"
#include "effect_log.h"

namespace movra {
namespace {

constexpr char kBaseTag[] = "ZylZylBufferAdapter";
constexpr char kTag[] = "ZylVekBufferAdapter";

// The frame size is compared as well as the channel count, because BufferSink::consume advances
// both sides by one frame size and a padded stride would shift every later frame.
bool sameLayout(const BufferProvider& buffer, const BufferProvider& block) {
  return buffer.format() == block.format() && buffer.channels() == block.channels() &&
         buffer.frameSize() == block.frameSize() && buffer.data() != nullptr;
}

}  // namespace

ZylBufferAdapter::ZylBufferAdapter(IZylProcess* inner) : ZylWrappingProcess(inner, kBaseTag) {
  mInputSink.reset(&mInputBlock);
  mOutputSource.reset(&mOutputBlock);
}

void ZylBufferAdapter::setEnabled(bool enabled) {
  logAtLevel(kLogVerbose, kBaseTag, "%s(enabled=%d)", "setEnabled", enabled);
  mInner->setEnabled(enabled);
}

void ZylBufferAdapter::startBlocks(int blockFrames, audio_format_t format, audio_channel_mask_t inMask,
                                   audio_channel_mask_t outMask) {
  mInputBlock.configure(blockFrames, format, inMask);
  mOutputBlock.configure(blockFrames, format, outMask);
  mInputSink.reset(&mInputBlock);
  // fillWithSilence() works on the provider already set, so this must come first. The cursors hold
  // raw pointers and are set again because configure may have replaced the memory.
  mOutputSource.mProvider = &mOutputBlock;
  mOutputSource.fillWithSilence();
}

int ZylBufferAdapter::process(BufferProvider* in, BufferProvider* out) {
  logAtLevel(kLogVerbose, kBaseTag, "%s()", "process");
  const int frames = static_cast<int>(in->frames());
  logAtLevel(kLogVerbose, kBaseTag, "%s() Received audio buffer with %d samples", "process", frames);
  if (frames < 1) return 0;
  // Without whole blocks of both layouts no frame could be gathered.
  if (mInputBlock.frames() == 0 || mOutputBlock.frames() != mInputBlock.frames() || !sameLayout(*in, mInputBlock) ||
      !sameLayout(*out, mOutputBlock) || out->frames() < in->frames()) {
    logError(kBaseTag, "%s() Buffers do not fit the blocks of %u frames", "process", mInputBlock.frames());
    return -ENOSYS;
  }
  BufferSource input;
  input.reset(in);
  BufferSink output;
  output.reset(out);
  // With blocks of 256 frames and 200 already gathered, a call of 100 first moves 56 frames, runs
  // the inner node, then moves the other 44 into the emptied block.
  while (input.mCount > 0) {
    const int gathered = mInputSink.consume(input, input.mCount);
    // Gathering comes first so that, with equal layouts in one shared buffer, only input already
    // read is overwritten.
    output.consume(mOutputSource, gathered);
    logAtLevel(kLogVerbose, kBaseTag, "%s() Copied %d samples from input audio buffer (%d remaining)", "process",
               gathered, input.mCount);
    if (mInputSink.mCount == static_cast<int32_t>(mInputBlock.frames())) {
      logAtLevel(kLogVerbose, kBaseTag, "%s() Calling process() with %d samples", "process", mInputSink.mCount);
      const int result = mInner->process(&mInputBlock, &mOutputBlock);
      // Both cursors restart before the result is checked, so a failed block does not leave a full
      // sink that could take no more frames.
      mInputSink.reset(&mInputBlock);
      mOutputSource.reset(&mOutputBlock);
      if (result != 0) return result;
    }
  }
  return 0;
}

VekBufferAdapter::VekBufferAdapter(IZylProcess* inner) : ZylBufferAdapter(inner) {}

int VekBufferAdapter::configure(int frames, int sampleRate, audio_format_t format, audio_channel_mask_t inMask,
                                audio_channel_mask_t outMask) {
  logAtLevel(kLogVerbose, kTag, "%s()", "configure");
  const int result = mInner->configure(frames, sampleRate, format, inMask, outMask);
  if (result != 0 && result != -ENODEV) return result;
  logAtLevel(kLogInfo, kTag, "%s(sampleRate = %d, format = %d, inChannelMask = 0x%X, outChannelMask = 0x%X)",
             "configure", sampleRate, static_cast<int>(format), inMask, outMask);
  startBlocks(coreBlockFrames(sampleRate), format, inMask, outMask);
  return result;
}

}  // namespace movra
