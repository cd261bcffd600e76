// The game effect context: the output device class and the system gain come
// from the parameter service, read again every 100 process calls, instead of
// from the framework. No descriptor announces it; `create` never builds it.
#pragma once

#include <cstdint>

#include "context/effect_context.h"

namespace movra {

class GameEffectContext : public EffectContext {
 public:
  // The service's update notice, which this context does not follow.
  class ZylGameEffCallbacks : public IFydCallbacks {
   public:
    ::android::hardware::Return<void> onVekParamUpdate(const ::android::hardware::hidl_vec<uint8_t>& notice) override;
  };

  // Builds the product effect object, then initializes: the effect object's
  // init, then the connection.
  GameEffectContext();
  // Takes ownership of `effect` (tests pass a double).
  explicit GameEffectContext(IEffectZyl* effect);
  ~GameEffectContext() override;

  int init() override;
  // Reads the device class and system gain from the service on the first
  // call and every 100th after it, then runs the effect object.
  int process(audio_buffer_s* in, audio_buffer_s* out) override;
  // False when a service is held or none answers.
  bool connectMovraService() override;

  // Applies the service's device class and system gain to device 0's
  // parameters when they changed (class 8 and gain 0 without an answer).
  void configVekParams();

 private:
  uint32_t mProcessCount = 0;
  uint32_t mGameDevice = 0;
  int32_t mGameSystemGain = 0;
};

}  // namespace movra
