/*
 * Opens one processing core in two heap blocks, derives its output mode from the channel masks and
 * device settings, and runs PCM or band-domain audio through it. configure stores the masks, then
 * keeps the core or replaces it through close and init when the rate differs. Both audio paths
 * prepare first, compare the core's channel count with the output's, and only then process,
 * sharing the scratch block, downmix coefficients and metadata. Settings that arrive with no core
 * open stay in members; startCore sends the resulting output mode once a core exists.
 */
#include "vek2_process.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <new>

#include "chain/channel_layouts.h"
#include "chain/param_names.h"
#include "cutils/properties.h"
#include "effect_log.h"

namespace movra {
namespace {

// Process, processQmf and configure log their verbose messages only from
// this level on.
constexpr int kLogAudioPath = 4;

// configure searches this list only when it has to open a core; the current rate of an open core
// is accepted without a lookup.
constexpr int32_t kSupportedRates[] = {32000, 44100, 48000, 88200, 96000, 176400, 192000};

// Default Q14 matrices: the speaker-virtualizer rows for modes 10 (the first
// six) and 11 (all eight), and the single row of the one-channel mode 0.
constexpr int32_t kSpeakerVirtualizerMatrix[] = {16384, 0, 0, 16384, 11583, 11583, 8192, 8192,
                                                 16384, 0, 0, 16384, 16384, 0,     0,    16384};
// Two gains of 16384, which is 1.0 in Q14, one for each side of a stereo output. Two are enough
// because updateOutputMode asks for a matrix only when the output mask is stereo.
constexpr int32_t kOneChannelMatrix[] = {16384, 16384};

// Compares the exact mask, not the channel count, so another two-channel mask does not count as
// stereo.
bool isStereo(audio_channel_mask_t mask) { return mask == AUDIO_CHANNEL_OUT_STEREO; }

// 8.24 samples as Q31 (x 128, saturated) and back (arithmetic shift by 7),
// over the provider's channels for frames frames.
template <class Convert>
void rescale(BufferProvider& buffer, uint32_t frames, Convert convert) {
  // Works in place. The stride is counted in samples, so interleaved and planar buffers both fit,
  // and a channel without data is skipped.
  for (uint32_t c = 0; c < buffer.channels(); ++c) {
    auto* samples = static_cast<int32_t*>(buffer.channelData()[c]);
    if (samples == nullptr) continue;
    for (uint64_t f = 0; f < frames; ++f) samples[f * buffer.channelStride()] = convert(samples[f * buffer.channelStride()]);
  }
}

// Multiplies in 64 bits because 8.24 reaches beyond full scale: 8388608 (0.5) becomes 1073741824,
// while 16777216 (1.0) would become 2^31 and is held at 2147483647.
int32_t q824ToQ31(int32_t x) {
  return static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(x) * 128, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Needs no clamp, since every shifted value fits: 1073741824 gives 8388608 (0.5). Negative values
// round downwards, so -1 stays -1.
int32_t q31ToQ824(int32_t x) { return x >> 7; }

}  // namespace

// processQmf picks a row by index; row 0 is also the initial content of mCustomDrc, which process
// leaves unused until a custom profile is switched on.
const Vek2Process::DrcProfile Vek2Process::kDrcProfileTable[kDrcProfiles] = {
    {-31, 1, -12, 0, 0, 0, 0, 5, 1, 15, 0, 0, 0, 100, 3000, 10, 1000},
    {-31, 1, -12, 6, 0, 0, 0, 5, 2, 15, -5, 35, -24, 100, 3000, 10, 1000},
    {-31, 1, -22, 6, 0, 0, -10, 10, 2, 20, -5, 40, -24, 100, 3000, 10, 1000},
    {-31, 1, -24, 12, 0, 0, 0, 5, 2, 15, -5, 35, -24, 100, 10000, 10, 1000},
    {-31, 1, -34, 12, 0, 0, -10, 10, 1, 40, -15, 0, 0, 100, 3000, 10, 1000},
    {-31, 1, -19, 15, 0, 0, 0, 5, 2, 15, -5, 35, -24, 100, 1000, 10, 200},
};

// The block grows with the rate so that its duration stays alike: 256 frames at 48000, 512 at
// 96000 and 1024 at 192000 each last about 5.3 ms.
int coreBlockFrames(int sampleRate) {
  switch (sampleRate) {
    case 88200:
    case 96000: return 512;
    case 176400:
    case 192000: return 1024;
    default: return 256;
  }
}

// Opens nothing; init or configure does that. The tag is kept as a pointer, so its string must
// outlive this object.
Vek2Process::Vek2Process(bool bassProcessEnabled, bool legacyConfig, const char* logTag)
    : mBassProcessEnabled(bassProcessEnabled), mLegacyConfig(legacyConfig), mLogTag(logTag) {}

Vek2Process::~Vek2Process() { close(); }

// Builds a core without changing any member, which lets reset try a new one while the old one
// still exists. Each failing step undoes the steps before it, and the core argument is written
// only on success.
int Vek2Process::open(Core& core, int32_t virtualBassType) {
  vek_cpdp_init_info info{};
  info.sample_rate = static_cast<uint64_t>(mSampleRate);
  info.flavour = mLegacyConfig ? 0 : 1;
  info.mi_process_disable = 0;
  info.mi_binaural_enable = mLegacyConfig ? 0 : 1;
  // The field carries the virtual-bass type itself rather than a plain switch. With bass
  // processing disabled it is 0 whatever type the caller asks for.
  info.virtual_bass_process_enable = mBassProcessEnabled ? static_cast<uint32_t>(virtualBassType) : 0;
  info.max_output_channels = mLegacyConfig ? 8 : 12;
  info.processing_variant = 0;
  logAtLevel(kLogVerbose, mLogTag, "%s(): sample rate %lu, mi_process_disable %i, virtual_bass_process_enable %i",
             "open", static_cast<unsigned long>(info.sample_rate), 0, static_cast<int>(info.virtual_bass_process_enable));

  // A size of 0 means the core cannot be laid out for this record.
  const uint64_t persistentBytes = vek_cpdp_query_memory(&info);
  // malloc(0) may return a non-null pointer, so a size of 0 is turned into null here and takes the
  // failure path.
  void* persistent = persistentBytes != 0 ? std::malloc(persistentBytes) : nullptr;
  if (persistent == nullptr) {
    logError(mLogTag, "Fail to allocate persistent memory!");
    return -ENOMEM;
  }
  vek_cpdp_state* state = vek_cpdp_init(&info, persistent);
  if (state == nullptr) {
    logError(mLogTag, "vek_cpdp_init failed for sample rate %lu", static_cast<unsigned long>(info.sample_rate));
    std::free(persistent);
    return -ENOMEM;
  }
  const uint64_t scratchBytes = vek_cpdp_query_scratch(&info);
  void* scratch = scratchBytes != 0 ? std::malloc(scratchBytes) : nullptr;
  if (scratch == nullptr) {
    logError(mLogTag, "Fail to allocate scratch memory!");
    // The state is shut down before the persistent block it was initialized with is freed.
    vek_cpdp_shutdown(state);
    std::free(persistent);
    return -ENOMEM;
  }
  // From here on the caller owns the state and both blocks and has to release them in the order
  // close uses.
  core = {state, persistent, scratch};
  logAtLevel(kLogVerbose, mLogTag, "vek_cpdp initialized with persistent memory size %zu, scratch memory size %zu",
             static_cast<size_t>(persistentBytes), static_cast<size_t>(scratchBytes));
  return 0;
}

// Also works with nothing open, because each pointer may be null. It drops the downmix
// coefficients with the core, so prepare gets null for them until `dmc` is set again; masks, rate,
// device settings and mix matrices survive.
void Vek2Process::close() {
  std::free(mScratchMemory);
  mScratchMemory = nullptr;
  mDownmixConfig.reset();
  // Has to come before the persistent block is freed, since the state was set up in that memory.
  if (mCore != nullptr) vek_cpdp_shutdown(mCore);
  mCore = nullptr;
  std::free(mPersistentMemory);
  mPersistentMemory = nullptr;
}

// What every newly opened core receives: an output mode and the regulator
// settings.
void Vek2Process::startCore() {
  logAtLevel(kLogInfo, mLogTag, "%s() VEK opened", "init");
  logAtLevel(kLogInfo, mLogTag, "VEK library version: %s", vek_cpdp_get_version());
  // Forgets the mode of the previous core. Otherwise updateOutputMode would find, say, 1 equal to
  // 1, return early and leave the new core without a mode.
  mOutputMode = -1;
  updateOutputMode();
  // Starting values only: the `aron` and `arde` parameters reach the same two setters and replace
  // them later.
  vek_cpdp_regulator_enable_set(mCore, 1);
  vek_cpdp_regulator_speaker_distortion_enable_set(mCore, 0);
}

int Vek2Process::init() {
  logAtLevel(kLogInfo, mLogTag, "%s()", "init");
  if (mCore != nullptr) return 0;  // a second init keeps the open core
  Core core;
  // Uses the current mSampleRate and the last type that reset opened successfully. On failure the
  // members stay null, so a later init tries again.
  if (open(core, mVirtualBassType) != 0) return -ENOSYS;
  mCore = core.state;
  mPersistentMemory = core.persistent;
  mScratchMemory = core.scratch;
  startCore();
  return 0;
}

int Vek2Process::reset(int virtualBassType) {
  // The new core is opened beside the old one, so that a failure keeps it.
  Core core;
  if (open(core, virtualBassType) != 0) {
    logError(mLogTag, "%s() Cannot configure VEK with mVirtualBassType = %d", "reset", virtualBassType);
    return -EINVAL;
  }
  // Must run before the new pointers are stored, or it would release the new core. Until here both
  // cores exist, so memory for two is needed for a moment.
  close();
  mCore = core.state;
  mPersistentMemory = core.persistent;
  mScratchMemory = core.scratch;
  // Stored only after a successful open, so that a later configure reopens with a type that has
  // already worked.
  mVirtualBassType = virtualBassType;
  startCore();
  return 0;
}

int Vek2Process::configure(int /*frames*/, int sampleRate, audio_format_t format, audio_channel_mask_t inMask,
                           audio_channel_mask_t outMask) {
  logAtLevel(kLogAudioPath, mLogTag, "%s(sampleRate=%d, inChannels=0x%X, outChannels=0x%X)", "configure", sampleRate,
             inMask, outMask);
  const ChannelLayout* in = findChannelLayout(inMask);
  if (in == nullptr) {
    logError(mLogTag, "Input channel configuration 0x%X is not supported", inMask);
    return -EINVAL;
  }
  // Remembered for the output-mode step below, because the stereo output modes also depend on
  // whether the input is stereo.
  const bool inputChanged = inMask != mInputChannelMask;
  if (inputChanged) {
    mInputChannelMask = inMask;
    mInputFormat = in->inputFormat;
    logAtLevel(kLogDebug, mLogTag, "VEK input format is 0x%X with input channel mask 0x%X", mInputFormat, inMask);
    // The effective `mave` depends on the input channel count, so it is worked out again for the
    // new mask.
    setMave();
  }
  if (findChannelLayout(outMask) == nullptr) {
    logError(mLogTag, "Output channel configuration 0x%X is not supported", outMask);
    return -EINVAL;
  }
  if (outMask != mOutputChannelMask) {
    mOutputChannelMask = outMask;
    updateOutputMode();
  } else if (inputChanged) {
    // The input alone can change the mode: with the speaker virtualizer on, going from stereo to
    // six channels turns mode 10 into 11.
    updateOutputMode();
  }
  // With no core open, any supported rate opens one.
  if (sampleRate == mSampleRate && mCore != nullptr) {
    mFormat = format;
    return 0;
  }
  // Checked before close, so an unsupported rate leaves a running core open.
  if (std::find(std::begin(kSupportedRates), std::end(kSupportedRates), sampleRate) == std::end(kSupportedRates)) {
    logError(mLogTag, "%s: Unsupported sample rate %i", "configure", sampleRate);
    return -EINVAL;
  }
  // init returns at once while a core is open, so the old one has to go first. The new rate is
  // stored before init because open reads it from the member.
  close();
  mSampleRate = sampleRate;
  const int result = init();
  if (result != 0) {
    logError(mLogTag, "%s: Cannot configure VEK with sample rate %d (error %d)", "configure", sampleRate, result);
    return -EINVAL;
  }
  mFormat = format;
  // The core is open and usable, but has received only what startCore sends. Answering 0 here
  // would hide from the caller that the other parameters are still to be sent.
  return -ENODEV;
}

void Vek2Process::updateInputFormat() {
  const ChannelLayout* in = findChannelLayout(mInputChannelMask);
  if (in == nullptr) return;
  mInputFormat = in->inputFormat;
  logAtLevel(kLogDebug, mLogTag, "VEK input format is 0x%X with input channel mask 0x%X", mInputFormat,
             mInputChannelMask);
}

// The kept matrix of the mode when it holds the mode's processing channels x
// the output channels, else the default one after a warning.
const int32_t* Vek2Process::mixMatrixFor(int32_t mode) {
  // The returned pointer may lead into mMixMatrices, so it holds only until setOutputDevice
  // replaces the map; updateOutputMode passes it on at once. A kept matrix of 12 gains would do
  // for six rows of stereo gains, but not for eight, which need 16.
  const auto mask = mOutputChannelMask;
  const uint64_t needed =
      static_cast<uint64_t>(vek_cpdp_get_process_channels(static_cast<uint32_t>(mode))) * channelCountOf(mask);
  const std::vector<int32_t>* kept = getMixMatrix(mode);
  if (kept != nullptr && kept->size() >= needed) return kept->data();
  logWarning(mLogTag, "%s: no mix matrix for output mode %d, use the default one", "updateOutputMode", mode);
  return mode == 0 ? kOneChannelMatrix : kSpeakerVirtualizerMatrix;
}

void Vek2Process::updateOutputMode() {
  if (mCore == nullptr) return;  // the next open sends the mode
  // Mode 1 is the fallback for a stereo output that none of the cases below claims, and for a mask
  // without a layout.
  int32_t mode = 1;
  const int32_t* matrix = nullptr;
  if (const ChannelLayout* out = findChannelLayout(mOutputChannelMask); out != nullptr && !isStereo(out->mask)) {
    mode = out->outputMode;
  } else if (out != nullptr) {
    const bool stereoInput = isStereo(mInputChannelMask);
    // Virtualized speakers: the mode follows the input, 10 for stereo and 11 for anything else,
    // and both need a mix matrix.
    if (mVirtualizerOn != 0 && mHeadphoneOutput == 0 && mSpeakerPair == 1) {
      mode = stereoInput ? 10 : 11;
      matrix = mixMatrixFor(mode);
    } else if (mVirtualizerOn != 0 && mHeadphoneOutput == 1) {
      // Both conditions must hold for mode 8; multichannel input, or a headphone virtualizer mode
      // other than 1, gives 9.
      mode = mHeadphoneVirtualizerMode == 1 && stereoInput ? 8 : 9;
    } else if (!mLegacyConfig && mHeadphoneOutput == 0 && mSpeakerPair == 0) {
      // Also reached with the virtualizer on, because speaker pair 0 fails the first test. A
      // legacy configuration stays in mode 1 here.
      mode = 0;
      matrix = mixMatrixFor(mode);
    }
  }
  // Only a change of mode reaches the core: a new matrix for the current
  // mode waits for the next change.
  if (mode == mOutputMode) return;
  mOutputMode = mode;
  vek_cpdp_output_mode_set(mCore, static_cast<vek_cpdp_output_mode>(mode), channelCountOf(mOutputChannelMask), matrix);
  logAtLevel(kLogDebug, mLogTag, "VEK output mode set to %d with output channel mask 0x%X and %s mix matrix.", mode,
             mOutputChannelMask, matrix != nullptr ? "custom" : "null");
}

void Vek2Process::setOutputDevice(const OutputDevice& device, MixMatrices matrices) {
  mVirtualizerOn = device.virtualizerOn;
  mHeadphoneOutput = device.headphoneOutput;
  mSpeakerPair = device.speakerPair;
  // Replaces the whole set, so an empty map clears earlier matrices. It has to be stored before
  // the update, which looks the matrix up.
  mMixMatrices = std::move(matrices);
  updateOutputMode();
}

void Vek2Process::setHeadphoneVirtualizerMode(int32_t mode) {
  mHeadphoneVirtualizerMode = mode;
  updateOutputMode();
}

int Vek2Process::setMaveRequested(int32_t mave) {
  mMaveRequested = mave;
  return setMave();
}

int Vek2Process::setMave() {
  // Derived afresh from the stored request each time: a request of 1 gives 0 with six input
  // channels and 1 again with two.
  const int32_t effective = channelCountOf(mInputChannelMask) > 2 ? 0 : mMaveRequested;
  if (mCore != nullptr) vek_cpdp_mi2adaptive_virtualizer_steering_enable_set(mCore, effective);
  logAtLevel(kLogDebug, mLogTag, "%s(%s)", "setMave", vekParamNameValue(paramCode("mave"), &effective, 1).c_str());
  return mParamCache.set(paramCode("mave"), &effective, 1);
}

const std::vector<int32_t>* Vek2Process::getMixMatrix(int mode) const {
  const auto found = mMixMatrices.find(mode);
  return found != mMixMatrices.end() ? &found->second : nullptr;
}

int Vek2Process::process(BufferProvider* in, BufferProvider* out) {
  logAtLevel(kLogAudioPath, mLogTag, "%s() start", "process");
  // Counts every call, failed ones too, and shares the counter with processQmf, so the debug line
  // appears once per 500 calls of both together.
  if (mProcessCount % 500 == 0)
    logAtLevel(kLogDebug, mLogTag, "%s() called [%u] times with input channel mask 0x%X (ProcessingMode=%d)", "process",
               mProcessCount, mInputChannelMask, mOutputMode);
  ++mProcessCount;
  if (mCore == nullptr) return -ENOSYS;
  const uint32_t block = static_cast<uint32_t>(coreBlockFrames(mSampleRate));
  const uint32_t frames = in->frames();
  // 0 is a multiple of every block and needs its own test. At 96000 the block is 512, so 768
  // frames are refused and 1024 go in as two blocks.
  if (frames == 0 || frames % block != 0) {
    logError(mLogTag, "%s() Number of samples %d is not multiple of %d", "process", static_cast<int>(frames),
             static_cast<int>(block));
    return -ENOSYS;
  }
  const int32_t* drc = nullptr;
  if (mUseCustomDrc) {
    logAtLevel(kLogAudioPath, mLogTag, "%s() use custom DRC profile", "process");
    drc = mCustomDrc.data();
  }
  // The core reads 32-bit samples as Q31; 8.24 goes in at full scale.
  const bool q824 = mFormat == AUDIO_FORMAT_PCM_8_24_BIT;
  if (q824 && in->format() == ZYL_BUFFER_FORMAT_PCM_32_BIT) rescale(*in, frames, q824ToQ31);
  // The answer is the number of channels the core will write; it has to equal the output's before
  // the core may write into that buffer.
  const uint32_t channels =
      vek_cpdp_prepare(mCore, frames / block, in->pcm(), mInputFormat, nullptr, mDownmixConfig.get(), drc, nullptr);
  // After a prepare that answers 0 the core must not process.
  if (channels == 0 || channels != out->channels()) {
    logError(mLogTag, "%s vek_cpdp_prepare failed! nChannels %i, expected %i", "process", static_cast<int>(channels),
             static_cast<int>(out->channels()));
    return -ENOSYS;
  }
  mMiMetadata = vek_cpdp_process(mCore, out->pcm(), mScratchMemory);
  // Undoes the input scaling, so the caller gets its 8.24 samples back in the format it
  // configured.
  if (q824 && out->format() == ZYL_BUFFER_FORMAT_PCM_32_BIT) rescale(*out, frames, q31ToQ824);
  dumpMIMetadata("process");
  logAtLevel(kLogAudioPath, mLogTag, "%s() end", "process");
  return 0;
}

int Vek2Process::processQmf(clvec_buffer* in, BufferProvider* out, int drcProfile) {
  logAtLevel(kLogAudioPath, mLogTag, "%s() start", "processQmf");
  if (mProcessCount % 500 == 0) logAtLevel(kLogDebug, mLogTag, "%s() called [%u] times", "processQmf", mProcessCount);
  ++mProcessCount;
  if (mCore == nullptr) return -ENOSYS;
  // Fixed for band-domain input: unlike in process, the block does not grow with the sample rate.
  constexpr uint32_t kQmfBlock = 256;
  const uint32_t frames = out->frames();
  if (frames == 0 || frames % kQmfBlock != 0) {
    logError(mLogTag, "%s() Number of samples %d is not multiple of %d", "processQmf", static_cast<int>(frames),
             static_cast<int>(kQmfBlock));
    return -ENOSYS;
  }
  const int32_t* drc = nullptr;
  // An index outside the table, such as -1, is no error: the core gets no profile. The custom
  // profile of `drcm` is not consulted on this path.
  if (drcProfile >= 0 && drcProfile < kDrcProfiles) {
    logAtLevel(kLogAudioPath, mLogTag, "%s() use custom DRC profile", "processQmf");
    drc = kDrcProfileTable[drcProfile].data();
  }
  const uint32_t channels =
      vek_cpdp_prepare_cqmf(mCore, in, mInputFormat, nullptr, mDownmixConfig.get(), drc, nullptr);
  if (channels == 0 || channels != out->channels()) {
    logError(mLogTag, "%s vek_cpdp_prepare_cqmf failed! nChannels %i, expected %i", "processQmf",
             static_cast<int>(channels), static_cast<int>(out->channels()));
    return -EINVAL;
  }
  mMiMetadata = vek_cpdp_process(mCore, out->pcm(), mScratchMemory);
  // Only the output needs scaling here. Four slots make one block, so 8 slots yield 512 frames,
  // and with 1024 frames in the buffer the second half stays untouched.
  if (mFormat == AUDIO_FORMAT_PCM_8_24_BIT && out->format() == ZYL_BUFFER_FORMAT_PCM_32_BIT)
    rescale(*out, std::min(frames, in->slots / 4 * kQmfBlock), q31ToQ824);  // the frames the core wrote
  dumpMIMetadata("processQmf");
  return 0;
}

void Vek2Process::dumpMIMetadata(const char* caller) {
  char value[PROPERTY_VALUE_MAX];
  // Read on every call, so the dump can be switched while audio runs. An unset or non-numeric
  // value parses as 0 and keeps it off.
  property_get("vendor.movra.mi.metadata.log", value, "0");
  if (std::strtol(value, nullptr, 10) == 0 || !logLevelAtLeast(kLogDebug)) return;
  // Q31 to a fraction: 1073741824 times 2^-31 prints as 0.5.
  const auto weight = [](int64_t q31) { return static_cast<double>(static_cast<float>(q31) * 0x1p-31f); };
  logAtLevel(kLogDebug, mLogTag,
             "%s(): MI Metadata - volume_leveler_weight = %f, intelligent_equalizer_weight = %f,               "
             "dialog_enhancer_speech_confidence = %f, surround_compressor_music_confidence = %f,               "
             "adaptive_virtualizer_amount = %f",
             caller, weight(mMiMetadata.leveler_weight), weight(mMiMetadata.ieq_weight),
             weight(mMiMetadata.speech_confidence), weight(mMiMetadata.music_confidence),
             weight(mMiMetadata.virtualizer_amount));
}

}  // namespace movra
