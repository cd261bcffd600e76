// The effect object: what a context sees of the audio processing. It owns
// the process chain, keeps the parameters per output device, turns enable
// and bypass into the chain's enable state, follows device changes and
// configurations, re-creates the core for another virtual-bass type and
// registers itself with the pregain synchronizer.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "chain/buffer_provider.h"
#include "chain/process_node.h"
#include "endpoint_param_cache.h"
#include "hardware/audio_effect.h"
#include "system/audio.h"
#include "zylpreg/PregainSynchronizer.h"

namespace movra {

// How the effect is to be switched off; the effect layer names no value.
enum JixOffType : int32_t {};

class IEffectZyl {
 public:
  // The whole object over the product chain: crossfade, block adapter and
  // core bridge, each node owning the next.
  static IEffectZyl* EffectZylFactory();

  virtual ~IEffectZyl() = default;
  virtual int init() = 0;
  virtual bool isOffload() const = 0;
  virtual int process(audio_buffer_s* in, audio_buffer_s* out) = 0;
  virtual int setBypass(bool bypass) = 0;
  virtual int setEnabled(bool enabled) = 0;
  virtual int setAudioMode(audio_mode_t mode) = 0;
  virtual int setDevice(audio_devices_t device) = 0;
  virtual int setConfig(const buffer_config_s& in, const buffer_config_s& out) = 0;
  virtual int setParam(audio_devices_t device, int32_t id, const int32_t* values, int32_t count) = 0;
  virtual int getParam(audio_devices_t device, int32_t id, int32_t* values, int32_t* count) = 0;
  virtual int commitChangedParams(audio_devices_t device) = 0;
  virtual int commitAllParams(audio_devices_t device) = 0;
  virtual bool isSharedParamSetter() = 0;
  virtual int setIoHandle(int32_t ioHandle) = 0;
  virtual void setMonoSpeaker(bool /*mono*/) {}
  virtual void setPreferredOffType(JixOffType /*type*/) {}
};

// Every operation but setIoHandle runs whole under one mutex, so that the
// audio thread's process never overlaps a service thread re-creating the
// core or rewriting what process reads. The pregain synchronizer is called
// outside it, since it may call the effect back.
class EffectVek : public IEffectZyl {
 public:
  // Takes ownership of the chain head.
  explicit EffectVek(IZylProcess* chain);
  ~EffectVek() override;
  EffectVek(const EffectVek&) = delete;
  EffectVek& operator=(const EffectVek&) = delete;

  int init() override;
  bool isOffload() const override { return false; }
  // Runs the chain while it is enabled or the channel masks differ; a chain
  // error stops it until the next enable. Idle: 0 when bypassed, else
  // -ENOSYS with the buffers untouched.
  int process(audio_buffer_s* in, audio_buffer_s* out) override;
  int setBypass(bool bypass) override;
  int setEnabled(bool enabled) override;
  int setAudioMode(audio_mode_t mode) override;
  int setDevice(audio_devices_t device) override;
  // -EINVAL for a rate or format conversion; a re-created core (-ENODEV)
  // gets every cached parameter again.
  int setConfig(const buffer_config_s& in, const buffer_config_s& out) override;
  // `vbon` (0..2) re-creates the core for that virtual-bass type and commits
  // every parameter again; other ids go to the device's cache.
  int setParam(audio_devices_t device, int32_t id, const int32_t* values, int32_t count) override;
  int getParam(audio_devices_t device, int32_t id, int32_t* values, int32_t* count) override;
  int commitChangedParams(audio_devices_t device) override;
  int commitAllParams(audio_devices_t device) override;
  bool isSharedParamSetter() override { return true; }
  // Registers this effect with the synchronizer under the handle,
  // unregistering the effect type first.
  int setIoHandle(int32_t ioHandle) override;

 private:
  // Helpers for callers that hold mLock.
  void updateProcessEnabled();
  int setVirtualBassType(const int32_t* values, int32_t count);
  void ensureItfCtx();

  std::mutex mLock;
  bool mEnabled = false;
  bool mBypassed = false;
  bool mProcessEnabled = false;
  bool mChannelConversion = false;
  int32_t mVirtualBassType = 1;
  std::shared_ptr<android::EffectItfCtx> mItfCtx;
  audio_mode_t mAudioMode = static_cast<audio_mode_t>(0);
  IZylProcess* mChain;
  EndpointParamCache mParamCache;
  AudioBufferProvider mInProvider;
  AudioBufferProvider mOutProvider;
};

}  // namespace movra
