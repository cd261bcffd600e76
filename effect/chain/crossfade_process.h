// The head of the process chain: moves between the dry input and the
// processed (wet) output of its inner node without clicks. Switching on runs
// the inner node for a preroll while the dry signal still plays, then fades
// linearly to wet; switching off fades back to dry. Fades go frame by frame,
// so their length does not depend on the buffer sizes, and reversing a fade
// goes back from where it is.
//
// The node takes no lock: its caller serializes every call into the chain.
#pragma once

#include <cstdint>

#include "buffer_provider.h"
#include "dry_signal.h"
#include "wrapping_process.h"

namespace movra {

// A length and a position in frames.
struct SampleCounter {
  int32_t length;
  int32_t position;
};

enum CrossfadeState : uint32_t {
  PREROLL_ACTIVE = 0,
  FADE_TO_ACTIVE = 1,
  PROCESS_ACTIVE = 2,
  FADE_TO_BYPASS = 3,
  PROCESS_BYPASSED = 4,
};

// The answer of configure for a format the crossfade cannot mix; not an errno value.
inline constexpr int kCrossfadeUnsupportedFormat = static_cast<int>(0x80000001u);

class ZylCrossfadeProcess : public ZylWrappingProcess {
 public:
  // Takes ownership of inner.
  ZylCrossfadeProcess(IZylProcess* inner, SampleCounter fade, SampleCounter preroll);

  void setEnabled(bool enable) override;
  // 16-bit, 32-bit, 8.24 or float PCM; any other format is refused with
  // kCrossfadeUnsupportedFormat before the inner node is configured.
  int configure(int frames, int sampleRate, audio_format_t format, audio_channel_mask_t inMask,
                audio_channel_mask_t outMask) override;

  uint32_t state() const { return mState; }
  SampleCounter fade() const { return mFade; }
  SampleCounter preroll() const { return mPreroll; }
  static const char* stateName(uint32_t state);

  // out[i] = a[i] x ga + b[i] x gb in float, truncated toward zero and
  // saturated to the integer types.
  static void accumulate(int16_t* out, const int16_t* a, const int16_t* b, int n, float ga, float gb);
  static void accumulate(int32_t* out, const int32_t* a, const int32_t* b, int n, float ga, float gb);
  static void accumulate(float* out, const float* a, const float* b, int n, float ga, float gb);

 protected:
  // Tells the inner node whether it runs at all.
  void updateProcessEnabled();
  // Logs and stores a new state, then tells the inner node.
  void transition(const char* tag, const char* caller, uint32_t next);
  // Mixes the wet buffer into the dry signal in out over frames frames,
  // moving the fade position by one per frame.
  void crossfade(BufferProvider* out, uint32_t frames, bool toActive);
  // Whether in and out have the layouts of the last successful configure.
  bool fitsConfiguration(const BufferProvider& in, const BufferProvider& out) const;
  void writeDry(const BufferProvider& in, BufferProvider& out, uint32_t frames) const;

  uint32_t mState = PROCESS_BYPASSED;
  SampleCounter mFade;
  SampleCounter mPreroll;
  ZylBufferProvider mWetBuffer;
  DryMix mDryMix;          // of the last successful configure
  uint32_t mFormat = ZYL_BUFFER_FORMAT_UNSUPPORTED;
};

// The chain factory's crossfade: a preroll of 1536 frames, fades of 5120, a
// restart of the preroll on a new buffer size during a fade to wet (unless
// the input has been silent long enough), and a new preroll when the output
// device changes while fully active.
class VekCrossfadeProcess : public ZylCrossfadeProcess {
 public:
  explicit VekCrossfadeProcess(IZylProcess* inner);

  // 0; -ENOSYS after the dry copy when bypassed with equal channel counts,
  // and for buffers that do not fit the configuration (nothing written);
  // an error of the inner node, or -ENOMEM for a wet buffer that could not
  // grow; both bypass at once.
  int process(BufferProvider* in, BufferProvider* out) override;
  int deviceChanged() override;

 private:
  int bypass(BufferProvider* in, BufferProvider* out, uint32_t frames);

  int32_t mSilenceThreshold = 1536;
  int32_t mSilentFrames = 0;
};

}  // namespace movra
