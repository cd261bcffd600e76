// The library's face to the audio framework: the effect descriptor, the
// effect handle and the entry points that the library record and the effect
// interface table point to. Every command is decoded and size-checked here
// and handed to the instance's context; nothing is read or written before its
// bytes have been reserved in the command or reply buffer.
#pragma once

#include <cstdint>

#include "hardware/audio_effect.h"

namespace movra {

class EffectContext;

// Static members only; log tag "ZylZylEffect".
class ZylEffect {
 public:
  ZylEffect() = delete;

  // What the framework holds: a pointer to the first field.
  struct Handle {
    const effect_interface_s* itf;  // always &kInterface
    EffectContext* context;         // owned
    int32_t ioId;
  };

  static const effect_descriptor_s kDescriptor;
  static const effect_interface_s kInterface;

  // The library record's entries.
  static int32_t create(const audio_uuid_s* uuid, int32_t sessionId, int32_t ioId, effect_handle_t* pHandle);
  static int32_t release(effect_handle_t handle);
  static int32_t getDescriptor(const audio_uuid_s* uuid, effect_descriptor_s* out);

  // The interface table's entries.
  static int32_t effectProcess(effect_handle_t handle, audio_buffer_s* in, audio_buffer_s* out);
  static int32_t effectCommand(effect_handle_t handle, uint32_t cmdCode, uint32_t cmdSize, void* pCmdData,
                               uint32_t* replySize, void* pReplyData);
  static int32_t effectGetDescriptor(effect_handle_t handle, effect_descriptor_s* out);
};

}  // namespace movra
