/*
 * Switches between the unprocessed (dry) signal and the inner node's output (wet) without a jump.
 * Enabling goes from bypass through a preroll, in which the inner node runs unheard, and a fade to
 * the active state; disabling fades back to bypass. setEnabled() only picks the state, while
 * process() produces the audio, advances the two counters and moves on when one reaches its end.
 * The fade position is shared by both directions, so a fade can turn round midway. configure()
 * must have succeeded, or returned -ENODEV, before buffers are accepted.
 */
#include "crossfade_process.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "channel_layouts.h"
#include "effect_log.h"

namespace movra {
namespace {

constexpr char kBaseTag[] = "ZylZylCrossfadeProcess";
constexpr char kTag[] = "ZylVekCrossfadeProcess";

int16_t truncateToInt16(float value) {
  // The clamp keeps the conversion in range, and the cast drops the fraction: 40000 gives 32767
  // and 100.9 gives 100.
  return static_cast<int16_t>(std::clamp(value, -32768.0f, 32767.0f));
}

// 2^31 and more has no int32 value: clamp before converting.
int32_t truncateToInt32(float value) {
  // The upper test includes 2^31 because float has no 2^31 - 1; the lower one leaves out -2^31,
  // which int32 can hold.
  if (value >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (value < -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// On entry out holds the dry frames, and each is replaced by its blend with the wet one. At
// position 1280 of 5120 the wet gain is 0.25, so wet 8000 and dry 4000 give 5000. The position
// moves by one per frame, stops at either end and carries over to the next buffer. The length is a
// divisor and must not be 0.
template <class T>
void crossfadeFrames(T* out, const T* wet, uint32_t channels, uint32_t frames, SampleCounter& fade, bool toActive) {
  for (uint32_t f = 0; f < frames; ++f) {
    const float g = static_cast<float>(fade.position) / static_cast<float>(fade.length);
    T* frame = out + static_cast<size_t>(f) * channels;
    ZylCrossfadeProcess::accumulate(frame, wet + static_cast<size_t>(f) * channels, frame, static_cast<int>(channels),
                                    g, 1.0f - g);
    fade.position = toActive ? std::min(fade.position + 1, fade.length) : std::max(fade.position - 1, 0);
  }
}

bool isSilent(const BufferProvider& in, uint32_t frames) {
  const uint8_t* bytes = in.data();
  const size_t size = static_cast<size_t>(frames) * in.frameSize();
  if (frames == 0 || bytes == nullptr) return false;
  // Comparing the data with itself shifted by one byte proves each byte equal to the one before,
  // so a first byte of 0 means that all are 0. Only exact zeros count: a float -0.0 has a nonzero
  // byte.
  return bytes[0] == 0 && std::memcmp(bytes, bytes + 1, size - 1) == 0;
}

}  // namespace

ZylCrossfadeProcess::ZylCrossfadeProcess(IZylProcess* inner, SampleCounter fade, SampleCounter preroll)
    : ZylWrappingProcess(inner, kBaseTag), mFade(fade), mPreroll(preroll) {}

const char* ZylCrossfadeProcess::stateName(uint32_t state) {
  switch (state) {
    case PREROLL_ACTIVE: return "PREROLL_ACTIVE";
    case FADE_TO_ACTIVE: return "FADE_TO_ACTIVE";
    case PROCESS_ACTIVE: return "PROCESS_ACTIVE";
    case FADE_TO_BYPASS: return "FADE_TO_BYPASS";
    case PROCESS_BYPASSED: return "PROCESS_BYPASSED";
    default: return "UNKNOWN";
  }
}

void ZylCrossfadeProcess::updateProcessEnabled() {
  // Preroll and both fades need the inner node's output, so it is switched off in the bypassed
  // state alone.
  const bool enabled = mState != PROCESS_BYPASSED;
  logAtLevel(kLogVerbose, kBaseTag, "%s(enabled=%d)", "updateProcessEnabled", enabled);
  mInner->setEnabled(enabled);
}

void ZylCrossfadeProcess::transition(const char* tag, const char* caller, uint32_t next) {
  logAtLevel(kLogDebug, tag, "%s transitioning from %s state to %s", caller, stateName(mState), stateName(next));
  // The state is stored before updateProcessEnabled(), which reads it; the log line above still
  // needs the old one.
  mState = next;
  updateProcessEnabled();
}

void ZylCrossfadeProcess::setEnabled(bool enable) {
  logAtLevel(kLogVerbose, kBaseTag, "%s(enable=%d)", "setEnabled", enable);
  uint32_t next = mState;
  if (enable && mState == FADE_TO_BYPASS) {
    next = FADE_TO_ACTIVE;  // the fade goes on from where it is
  } else if (enable && mState == PROCESS_BYPASSED) {
    next = PREROLL_ACTIVE;
    mPreroll.position = 0;
  } else if (!enable && mState == PREROLL_ACTIVE) {
    // No fade is needed, as the output has been dry throughout the preroll.
    next = PROCESS_BYPASSED;
  } else if (!enable && mState == FADE_TO_ACTIVE) {
    next = FADE_TO_BYPASS;  // back from where it is
  } else if (!enable && mState == PROCESS_ACTIVE) {
    next = FADE_TO_BYPASS;
    // The fade down starts at full wet gain, matching what was just heard.
    mFade.position = mFade.length;
  }
  if (next != mState) transition(kBaseTag, "setEnabled", next);
}

int ZylCrossfadeProcess::configure(int frames, int sampleRate, audio_format_t format, audio_channel_mask_t inMask,
                                   audio_channel_mask_t outMask) {
  logAtLevel(kLogVerbose, kBaseTag, "%s()", "configure");
  if (bufferFormatOf(format) == ZYL_BUFFER_FORMAT_UNSUPPORTED) {
    logError(kBaseTag, "%s() Crossfade does not support audio format %d", "configure", static_cast<int>(format));
    return kCrossfadeUnsupportedFormat;
  }
  const int result = mInner->configure(frames, sampleRate, format, inMask, outMask);
  // Any other error returns with the wet buffer, dry mix and format of the last configuration
  // unchanged.
  if (result != 0 && result != -ENODEV) return result;
  // The inner node writes its output here, hence the output mask.
  mWetBuffer.configure(frames, format, outMask);
  mDryMix = dryMixFor(inMask, outMask);
  mFormat = bufferFormatOf(format);
  return result;
}

bool ZylCrossfadeProcess::fitsConfiguration(const BufferProvider& in, const BufferProvider& out) const {
  const auto fits = [this](const BufferProvider& buffer, uint32_t channels) {
    return channels != 0 && buffer.format() == mFormat && buffer.channels() == channels &&
           buffer.frameSize() == channels * buffer.sampleSize() && (buffer.frames() == 0 || buffer.data() != nullptr);
  };
  return fits(in, mDryMix.inChannels) && fits(out, mDryMix.outChannels) && out.frames() >= in.frames();
}

void ZylCrossfadeProcess::writeDry(const BufferProvider& in, BufferProvider& out, uint32_t frames) const {
  writeDrySignal(mDryMix, in.data(), out.data(), frames, mFormat);
}

// Expects the dry signal in out and the inner node's output in mWetBuffer, and moves mFade by the
// given frames.
void ZylCrossfadeProcess::crossfade(BufferProvider* out, uint32_t frames, bool toActive) {
  const uint32_t channels = out->channels();
  switch (out->format()) {
    case ZYL_BUFFER_FORMAT_PCM_16_BIT:
      crossfadeFrames(reinterpret_cast<int16_t*>(out->data()), reinterpret_cast<const int16_t*>(mWetBuffer.data()),
                      channels, frames, mFade, toActive);
      break;
    case ZYL_BUFFER_FORMAT_FLOAT:
      logAtLevel(kLogVerbose, kBaseTag, "%sFloat()", "accumulate");
      crossfadeFrames(reinterpret_cast<float*>(out->data()), reinterpret_cast<const float*>(mWetBuffer.data()),
                      channels, frames, mFade, toActive);
      break;
    // This branch is 32-bit PCM, 8.24 included, since configure() turns unsupported formats away.
    default:
      logAtLevel(kLogVerbose, kBaseTag, "%s32()", "accumulate");
      crossfadeFrames(reinterpret_cast<int32_t*>(out->data()), reinterpret_cast<const int32_t*>(mWetBuffer.data()),
                      channels, frames, mFade, toActive);
      break;
  }
}

// In all three overloads out may be the same memory as a or b, because each sample is read before
// its own place is written.
void ZylCrossfadeProcess::accumulate(int16_t* out, const int16_t* a, const int16_t* b, int n, float ga, float gb) {
  for (int i = 0; i < n; ++i) out[i] = truncateToInt16(static_cast<float>(a[i]) * ga + static_cast<float>(b[i]) * gb);
}

// The sum is formed in float, which carries 24 significant bits, so large samples lose their
// lowest bits even at full gain: 16777217 comes out as 16777216.
void ZylCrossfadeProcess::accumulate(int32_t* out, const int32_t* a, const int32_t* b, int n, float ga, float gb) {
  for (int i = 0; i < n; ++i) out[i] = truncateToInt32(static_cast<float>(a[i]) * ga + static_cast<float>(b[i]) * gb);
}

void ZylCrossfadeProcess::accumulate(float* out, const float* a, const float* b, int n, float ga, float gb) {
  for (int i = 0; i < n; ++i) out[i] = a[i] * ga + b[i] * gb;
}

// Both lengths count frames whatever the sample rate; at 48 kHz the fade lasts about 107 ms and
// the preroll 32 ms.
VekCrossfadeProcess::VekCrossfadeProcess(IZylProcess* inner) : ZylCrossfadeProcess(inner, {5120, 0}, {1536, 0}) {}

int VekCrossfadeProcess::deviceChanged() {
  logAtLevel(kLogDebug, kTag, "%s()", "deviceChanged");
  if (mState == PROCESS_ACTIVE) {
    // The output turns dry for a new preroll and then fades in again. The inner node is enabled in
    // both states, so its setting need not change.
    mState = PREROLL_ACTIVE;
    mPreroll.position = 0;
  } else if (mState == FADE_TO_BYPASS) {
    mState = PROCESS_BYPASSED;
    mFade.position = 0;
  }
  return 0;
}

int VekCrossfadeProcess::bypass(BufferProvider* in, BufferProvider* out, uint32_t frames) {
  // The dry signal is written before either answer, so out is filled even when -ENOSYS is
  // returned.
  writeDry(*in, *out, frames);
  // Equal layouts need no chain: the caller stops calling until processing is switched on.
  return mDryMix.copy ? -ENOSYS : 0;
}

int VekCrossfadeProcess::process(BufferProvider* in, BufferProvider* out) {
  logAtLevel(kLogVerbose, kTag, "%s()", "process");
  if (!fitsConfiguration(*in, *out)) {
    logError(kTag, "%s() Buffers of %u and %u channels do not fit the configuration (%u to %u channels)", "process",
             in->channels(), out->channels(), mDryMix.inChannels, mDryMix.outChannels);
    return -ENOSYS;
  }
  const uint32_t frames = in->frames();
  // Measured before anything is written, because in and out may share one buffer.
  const bool silent = isSilent(*in, frames);
  // An empty call is no new buffer size.
  if (frames != 0 && mWetBuffer.frames() != frames) {
    mWetBuffer.updateCapacity(static_cast<int>(frames));
    logAtLevel(kLogVerbose, kTag, "%s(): isInputSilent %d, silent frames ratio %f", "process", silent,
               static_cast<double>(mSilentFrames) / static_cast<double>(mSilenceThreshold));
    // A new buffer size in mid-fade starts over with a preroll, unless this buffer is silent and
    // the silence before it has already reached the threshold. mSilentFrames does not yet include
    // this buffer.
    if (mState == FADE_TO_ACTIVE && !(mSilentFrames >= mSilenceThreshold && silent)) {
      logAtLevel(kLogVerbose, kTag, "%s(): start preroll on new output", "process");
      mState = PREROLL_ACTIVE;
      mFade.position = 0;
      mPreroll.position = 0;
    }
  }
  if (mState == PROCESS_BYPASSED) return bypass(in, out, frames);
  mSilentFrames = silent ? std::min(mSilentFrames + static_cast<int32_t>(frames), mSilenceThreshold) : 0;
  // Fewer frames than asked for means that updateCapacity() found no memory. The call ends with
  // out unwritten and the node bypassed.
  if (mWetBuffer.frames() < frames) {
    logError(kTag, "%s() No wet buffer of %u frames", "process", frames);
    transition(kTag, "process", PROCESS_BYPASSED);
    return -ENOMEM;
  }

  int result = 0;
  uint32_t next = mState;
  switch (mState) {
    case PREROLL_ACTIVE: {
      // The inner node reads in before writeDry() fills out, which may be the same memory; both
      // fades keep this order too.
      result = mInner->process(in, &mWetBuffer);
      const int64_t reached = static_cast<int64_t>(mPreroll.position) + frames;
      mPreroll.position = static_cast<int32_t>(std::min<int64_t>(reached, mPreroll.length));
      // With buffers of 480 frames the count runs 480, 960, 1440 and then 1920, so the fourth
      // buffer ends a preroll of 1536. That buffer is still wholly dry, and the fade starts with
      // the next one.
      if (reached >= mPreroll.length) {
        next = FADE_TO_ACTIVE;
        mFade.position = 0;
      }
      writeDry(*in, *out, frames);
      break;
    }
    case FADE_TO_ACTIVE:
      result = mInner->process(in, &mWetBuffer);
      writeDry(*in, *out, frames);
      crossfade(out, frames, true);
      // A fade of 5120 frames ends in the eleventh buffer of 480: its first 320 frames finish the
      // fade and the last 160 are fully wet.
      if (mFade.position >= mFade.length) next = PROCESS_ACTIVE;
      break;
    case PROCESS_ACTIVE:
      // A widening in one buffer would overwrite input the inner node has not read yet.
      if (in->channels() < out->channels() && in->data() == out->data()) {
        result = mInner->process(in, &mWetBuffer);
        std::memcpy(out->data(), mWetBuffer.data(), static_cast<size_t>(frames) * out->frameSize());
      } else {
        result = mInner->process(in, out);
      }
      break;
    case FADE_TO_BYPASS:
      result = mInner->process(in, &mWetBuffer);
      writeDry(*in, *out, frames);
      crossfade(out, frames, false);
      if (mFade.position < 1) {
        next = PROCESS_BYPASSED;
        mFade.position = 0;
      }
      break;
    default: break;
  }
  // An error overrides whatever state was chosen above and is still returned to the caller.
  if (result != 0) next = PROCESS_BYPASSED;
  // The change waits until the buffer is done, so the inner node is not switched off before its
  // process() call.
  if (next != mState) transition(kTag, "process", next);
  return result;
}

}  // namespace movra
