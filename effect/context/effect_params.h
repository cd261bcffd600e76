// The context parameter identifiers: the parameter word of
// EFFECT_CMD_SET_PARAM and EFFECT_CMD_GET_PARAM. For reads only the lowest
// byte selects the parameter; the upper bits carry an argument (an index in
// bits 16-31, and for EFFECT_PARAM_CPDP_VALUES a request in bits 8-31).
#pragma once

#include <cstdint>

namespace movra {

enum EffectParamId : int32_t {
  EFFECT_PARAM_SET_VALUES = 0,              // set: a block of product parameters
  EFFECT_PARAM_TUNING = 1,                  // get: tuning list bytes
  EFFECT_PARAM_TUNING_LEN = 2,              // get: one i32
  EFFECT_PARAM_VERSION = 3,                 // get: version text
  EFFECT_PARAM_SELECTED_TUNING = 4,         // set: i32 port + bytes; get: bytes
  EFFECT_PARAM_CPDP_VALUES = 5,             // set: raw bytes to the service; get: bytes from it
  EFFECT_PARAM_PROFILE_NAME = 6,            // get: text
  EFFECT_PARAM_TUNING_VERSION = 7,          // get: one i32
  EFFECT_PARAM_IEQ_PRESET_NAME = 8,         // get: text
  EFFECT_PARAM_VQE_VALUES = 10,             // set: i32 words; get: one i32
  EFFECT_PARAM_SET_BYPASS = 18,             // set: one i32
  EFFECT_PARAM_SKIP_HARD_BYPASS = 19,       // set: anything
  EFFECT_PARAM_RESET_NOISE_ESTIMATION = 256,  // set: one i32
};

// The parameter a read selects.
inline constexpr int32_t effectParamSelector(int32_t id) { return id & 0xFF; }

}  // namespace movra
