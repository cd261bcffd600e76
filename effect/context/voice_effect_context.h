// The voice-quality effect context: its own VQE switch and noise-estimation
// reset, the framework's volume as the pregain, and mono or stereo delivery.
// It never connects to the parameter service. No descriptor announces it;
// `create` never builds it.
#pragma once

#include <atomic>
#include <cstdint>

#include "context/effect_context.h"

namespace movra {

class VoiceEffectContext : public EffectContext {
 public:
  VoiceEffectContext();
  // Takes ownership of `effect` (tests pass a double).
  explicit VoiceEffectContext(IEffectZyl* effect);
  ~VoiceEffectContext() override;

  int setParam(int32_t id, uint32_t size, void* data) override;
  // The VQE switch and the version; -ENOSYS while not active.
  int getParam(int32_t id, uint32_t* size, void* data) override;
  // The first volume (the larger of two) as the pregain of device 0.
  int setVolume(int32_t count, const uint32_t* volumes) override;
  // Runs the chain in place and delivers one (mono output) or two channels.
  int process(audio_buffer_s* in, audio_buffer_s* out) override;
  bool connectMovraService() override { return false; }

  bool vqeEnabled() const { return mVqeEnabled.load(); }

 private:
  std::atomic<bool> mVqeEnabled{false};
};

}  // namespace movra
