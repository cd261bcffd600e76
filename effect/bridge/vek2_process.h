// The core bridge: the last node of the process chain and the only code of
// the effect layer that calls the processing core. It owns one core (the
// state with its persistent and scratch memory), chooses the core's output
// mode from the channel masks and the device settings, and hands whole core
// blocks of PCM to prepare and process.
//
// The node takes no lock: configure, reset and the parameter operations run
// under the caller's serialization and must not overlap process.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "chain/process_node.h"
#include "vek/vek_cpdp.h"

namespace movra {

class Vek2Process : public IZylProcess {
 public:
  // Orders the mix matrices by mode. Being the library's own (hidden) type,
  // it keeps the map's out-of-line code out of the library's exports, where
  // instances over standard types alone would land.
  struct ModeOrder {
    bool operator()(int32_t a, int32_t b) const { return a < b; }
  };
  // Q14 mix matrices by output mode: one row per processing channel of the
  // mode, one gain per output channel in each row.
  using MixMatrices = std::map<int32_t, std::vector<int32_t>, ModeOrder>;

  // The output-device settings of the `dom` parameter.
  struct OutputDevice {
    int32_t virtualizerOn = 0;
    int32_t headphoneOutput = 0;
    int32_t speakerPair = 1;
  };

  static constexpr int kDrcProfileWords = 17;
  static constexpr int kDrcProfiles = 6;
  using DrcProfile = std::array<int32_t, kDrcProfileWords>;
  static const DrcProfile kDrcProfileTable[kDrcProfiles];

  Vek2Process(bool bassProcessEnabled, bool legacyConfig, const char* logTag);
  ~Vek2Process() override;

  // Opens the core; with a core open it answers 0 and changes nothing.
  // -ENOSYS when the core cannot be opened.
  int init() override;
  void setEnabled(bool) override {}
  // Checks the masks and the rate and re-creates the core for a new rate (or
  // opens one when none is open), then answers -ENODEV: every cached
  // parameter must be sent again. -EINVAL for an unsupported mask or rate
  // or a core that cannot be opened.
  int configure(int frames, int sampleRate, audio_format_t format, audio_channel_mask_t inMask,
                audio_channel_mask_t outMask) override;
  int getParam(int id, int* values, int* count) override;
  int setParam(int id, const int* values, int count) override;
  // A non-zero multiple of the core block of frames; -ENOSYS for any other
  // count, with no core open, or when the core's output channels are not
  // the output's. 8.24 input is rescaled in place.
  int process(BufferProvider* in, BufferProvider* out) override;
  // Re-creates the core for another virtual-bass type; the old core stays
  // when the new one cannot be opened (-EINVAL).
  int reset(int virtualBassType) override;
  virtual const char* logTag() const { return mLogTag; }

  // As process, for input in the core's band domain: the output's frames a
  // non-zero multiple of 256; drcProfile 0..5 picks a built-in DRC profile.
  int processQmf(clvec_buffer* in, BufferProvider* out, int drcProfile);

  // The operations of the `dom`, `hvm` and `mave` parameters.
  OutputDevice outputDevice() const { return {mVirtualizerOn, mHeadphoneOutput, mSpeakerPair}; }
  void setOutputDevice(const OutputDevice& device, MixMatrices matrices);
  void setHeadphoneVirtualizerMode(int32_t mode);
  int setMaveRequested(int32_t mave);
  // The mix-matrix records {output mode, length L, L Q14 values} of `dom`;
  // reading stops at the first record that does not fit in the count values.
  MixMatrices parseMixMatrix(int count, const int* values) const;

  // Sends the output mode when it changed; no call with no core open.
  void updateOutputMode();
  void updateInputFormat();
  // Sends the effective `mave` (0 for more than two input channels) and
  // records it; answers the cache's result.
  int setMave();
  const std::vector<int32_t>* getMixMatrix(int mode) const;
  void dumpMIMetadata(const char* caller);

  bool isOpen() const { return mCore != nullptr; }
  int32_t sampleRate() const { return mSampleRate; }
  int32_t outputMode() const { return mOutputMode; }
  uint32_t inputFormat() const { return mInputFormat; }
  const vek_cpdp_process_output& miMetadata() const { return mMiMetadata; }

 private:
  struct Core {
    vek_cpdp_state* state = nullptr;
    void* persistent = nullptr;
    void* scratch = nullptr;
  };

  int open(Core& core, int32_t virtualBassType);
  void close();
  void startCore();
  const int32_t* mixMatrixFor(int32_t mode);

  vek_cpdp_state* mCore = nullptr;
  int32_t mSampleRate = 48000;
  void* mPersistentMemory = nullptr;
  void* mScratchMemory = nullptr;
  vek_cpdp_process_output mMiMetadata{};
  std::unique_ptr<int32_t[]> mDownmixConfig;  // four Q15 coefficients, or none
  bool mUseCustomDrc = false;
  DrcProfile mCustomDrc = kDrcProfileTable[0];
  int32_t mOutputMode = -1;
  int32_t mVirtualizerOn = 0;
  int32_t mHeadphoneOutput = 0;
  int32_t mSpeakerPair = 1;
  int32_t mHeadphoneVirtualizerMode = 1;
  audio_channel_mask_t mOutputChannelMask = AUDIO_CHANNEL_OUT_STEREO;
  int32_t mVirtualBassType = 1;
  bool mBassProcessEnabled;
  bool mLegacyConfig;
  int32_t mMaveRequested = 0;
  audio_channel_mask_t mInputChannelMask = AUDIO_CHANNEL_OUT_STEREO;
  uint32_t mInputFormat = 0x22;
  audio_format_t mFormat = AUDIO_FORMAT_DEFAULT;  // of the last accepted configure
  const char* mLogTag;
  uint32_t mProcessCount = 0;
  MixMatrices mMixMatrices;
};

// Core frames per block at a sample rate (256 for a rate outside the table).
int coreBlockFrames(int sampleRate);

}  // namespace movra
