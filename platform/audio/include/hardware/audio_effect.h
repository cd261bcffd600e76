/* The framework's effect interface: the library record an effect library
 * exports, the effect descriptor, the effect handle and its interface table,
 * the audio buffers and configurations, and the effect commands. The layouts
 * are the framework's binary interface; the assertions at the end hold them. */
#ifndef HARDWARE_AUDIO_EFFECT_H
#define HARDWARE_AUDIO_EFFECT_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "system/audio.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef audio_uuid_t effect_uuid_t;

#define EFFECT_STRING_LEN_MAX 64

/* Versions: major in bits 16-31, minor in bits 0-15. */
#define EFFECT_MAKE_API_VERSION(major, minor) \
  ((((uint32_t)(major) & 0xFFFFu) << 16) | ((uint32_t)(minor) & 0xFFFFu))
#define EFFECT_API_VERSION_MAJOR(v) ((uint32_t)(v) >> 16)
#define EFFECT_API_VERSION_MINOR(v) ((uint32_t)(v) & 0xFFFFu)
#define EFFECT_CONTROL_API_VERSION EFFECT_MAKE_API_VERSION(2, 0)
#define EFFECT_LIBRARY_API_VERSION EFFECT_MAKE_API_VERSION(3, 0)

typedef struct effect_descriptor_s {
  effect_uuid_t type;   /* the kind of effect */
  effect_uuid_t uuid;   /* this implementation */
  uint32_t apiVersion;  /* EFFECT_CONTROL_API_VERSION */
  uint32_t flags;       /* EFFECT_FLAG_* */
  uint16_t cpuLoad;     /* in 0.1 MIPS */
  uint16_t memoryUsage; /* in KB */
  char name[EFFECT_STRING_LEN_MAX];
  char implementor[EFFECT_STRING_LEN_MAX];
} effect_descriptor_t;

/* Descriptor flags: fields of the flags word. */
enum {
  EFFECT_FLAG_TYPE_SHIFT = 0,
  EFFECT_FLAG_TYPE_MASK = 0x7 << EFFECT_FLAG_TYPE_SHIFT,
  EFFECT_FLAG_TYPE_INSERT = 0 << EFFECT_FLAG_TYPE_SHIFT,
  EFFECT_FLAG_TYPE_AUXILIARY = 1 << EFFECT_FLAG_TYPE_SHIFT,
  EFFECT_FLAG_TYPE_REPLACE = 2 << EFFECT_FLAG_TYPE_SHIFT,
  EFFECT_FLAG_TYPE_PRE_PROC = 3 << EFFECT_FLAG_TYPE_SHIFT,
  EFFECT_FLAG_TYPE_POST_PROC = 4 << EFFECT_FLAG_TYPE_SHIFT,

  EFFECT_FLAG_INSERT_SHIFT = 3,
  EFFECT_FLAG_INSERT_MASK = 0x7 << EFFECT_FLAG_INSERT_SHIFT,
  EFFECT_FLAG_INSERT_ANY = 0 << EFFECT_FLAG_INSERT_SHIFT,
  EFFECT_FLAG_INSERT_FIRST = 1 << EFFECT_FLAG_INSERT_SHIFT,
  EFFECT_FLAG_INSERT_LAST = 2 << EFFECT_FLAG_INSERT_SHIFT,
  EFFECT_FLAG_INSERT_EXCLUSIVE = 3 << EFFECT_FLAG_INSERT_SHIFT,

  EFFECT_FLAG_VOLUME_SHIFT = 6,
  EFFECT_FLAG_VOLUME_MASK = 0x7 << EFFECT_FLAG_VOLUME_SHIFT,
  EFFECT_FLAG_VOLUME_CTRL = 1 << EFFECT_FLAG_VOLUME_SHIFT,
  EFFECT_FLAG_VOLUME_IND = 2 << EFFECT_FLAG_VOLUME_SHIFT,
  EFFECT_FLAG_VOLUME_MONITOR = 3 << EFFECT_FLAG_VOLUME_SHIFT,

  EFFECT_FLAG_DEVICE_SHIFT = 9,
  EFFECT_FLAG_DEVICE_MASK = 0x7 << EFFECT_FLAG_DEVICE_SHIFT,
  EFFECT_FLAG_DEVICE_IND = 1 << EFFECT_FLAG_DEVICE_SHIFT,

  EFFECT_FLAG_INPUT_SHIFT = 12,
  EFFECT_FLAG_INPUT_MASK = 0x3 << EFFECT_FLAG_INPUT_SHIFT,
  EFFECT_FLAG_INPUT_DIRECT = 1 << EFFECT_FLAG_INPUT_SHIFT,
  EFFECT_FLAG_INPUT_PROVIDER = 2 << EFFECT_FLAG_INPUT_SHIFT,
  EFFECT_FLAG_INPUT_BOTH = 3 << EFFECT_FLAG_INPUT_SHIFT,

  EFFECT_FLAG_OUTPUT_SHIFT = 14,
  EFFECT_FLAG_OUTPUT_MASK = 0x3 << EFFECT_FLAG_OUTPUT_SHIFT,
  EFFECT_FLAG_OUTPUT_DIRECT = 1 << EFFECT_FLAG_OUTPUT_SHIFT,
  EFFECT_FLAG_OUTPUT_PROVIDER = 2 << EFFECT_FLAG_OUTPUT_SHIFT,
  EFFECT_FLAG_OUTPUT_BOTH = 3 << EFFECT_FLAG_OUTPUT_SHIFT,

  EFFECT_FLAG_HW_ACC_SHIFT = 16,
  EFFECT_FLAG_HW_ACC_MASK = 0x3 << EFFECT_FLAG_HW_ACC_SHIFT,
  EFFECT_FLAG_HW_ACC_SIMPLE = 1 << EFFECT_FLAG_HW_ACC_SHIFT,
  EFFECT_FLAG_HW_ACC_TUNNEL = 2 << EFFECT_FLAG_HW_ACC_SHIFT,

  EFFECT_FLAG_AUDIO_MODE_SHIFT = 18,
  EFFECT_FLAG_AUDIO_MODE_MASK = 0x3 << EFFECT_FLAG_AUDIO_MODE_SHIFT,
  EFFECT_FLAG_AUDIO_MODE_IND = 1 << EFFECT_FLAG_AUDIO_MODE_SHIFT,

  EFFECT_FLAG_AUDIO_SOURCE_SHIFT = 20,
  EFFECT_FLAG_AUDIO_SOURCE_MASK = 0x3 << EFFECT_FLAG_AUDIO_SOURCE_SHIFT,
  EFFECT_FLAG_AUDIO_SOURCE_IND = 1 << EFFECT_FLAG_AUDIO_SOURCE_SHIFT,

  EFFECT_FLAG_OFFLOAD_SHIFT = 22,
  EFFECT_FLAG_OFFLOAD_MASK = 0x1 << EFFECT_FLAG_OFFLOAD_SHIFT,
  EFFECT_FLAG_OFFLOAD_SUPPORTED = 1 << EFFECT_FLAG_OFFLOAD_SHIFT,

  EFFECT_FLAG_NO_PROCESS_SHIFT = 23,
  EFFECT_FLAG_NO_PROCESS_MASK = 0x1 << EFFECT_FLAG_NO_PROCESS_SHIFT,
  EFFECT_FLAG_NO_PROCESS = 1 << EFFECT_FLAG_NO_PROCESS_SHIFT
};

/* A block of interleaved PCM. */
typedef struct audio_buffer_s {
  size_t frameCount;
  union {
    void* raw;
    float* f32;
    int32_t* s32;
    int16_t* s16;
    uint8_t* u8;
  };
} audio_buffer_t;

/* The effect handle: a pointer to the effect's pointer to its interface table. */
struct effect_interface_s;
typedef struct effect_interface_s** effect_handle_t;

struct effect_interface_s {
  int32_t (*process)(effect_handle_t self, audio_buffer_t* inBuffer, audio_buffer_t* outBuffer);
  int32_t (*command)(effect_handle_t self, uint32_t cmdCode, uint32_t cmdSize, void* pCmdData,
                     uint32_t* replySize, void* pReplyData);
  int32_t (*get_descriptor)(effect_handle_t self, effect_descriptor_t* pDescriptor);
  int32_t (*process_reverse)(effect_handle_t self, audio_buffer_t* inBuffer,
                             audio_buffer_t* outBuffer);
};

/* Pulls or returns a buffer of a provider (for effects that do not take their
 * buffers in process()). */
typedef int32_t (*buffer_function_t)(void* cookie, audio_buffer_t* buffer);

typedef struct buffer_provider_s {
  buffer_function_t getBuffer;
  buffer_function_t releaseBuffer;
  void* cookie;
} buffer_provider_t;

/* One direction of an effect configuration; `mask` says which fields are valid. */
typedef struct buffer_config_s {
  audio_buffer_t buffer;
  uint32_t samplingRate;             /* Hz */
  uint32_t channels;                 /* audio_channel_mask_t */
  buffer_provider_t bufferProvider;
  uint8_t format;                    /* audio_format_t */
  uint8_t accessMode;                /* EFFECT_BUFFER_ACCESS_* */
  uint16_t mask;                     /* EFFECT_CONFIG_* */
} buffer_config_t;

typedef struct effect_config_s {
  buffer_config_t inputCfg;
  buffer_config_t outputCfg;
} effect_config_t;

enum {
  EFFECT_BUFFER_ACCESS_WRITE = 0,
  EFFECT_BUFFER_ACCESS_READ = 1,
  EFFECT_BUFFER_ACCESS_ACCUMULATE = 2
};

enum {
  EFFECT_CONFIG_BUFFER = 0x1,
  EFFECT_CONFIG_SMP_RATE = 0x2,
  EFFECT_CONFIG_CHANNELS = 0x4,
  EFFECT_CONFIG_FORMAT = 0x8,
  EFFECT_CONFIG_ACC_MODE = 0x10,
  EFFECT_CONFIG_PROVIDER = 0x20,
  EFFECT_CONFIG_ALL = 0x3F
};

/* The parameter record of EFFECT_CMD_SET_PARAM and EFFECT_CMD_GET_PARAM: the
 * header, then psize bytes of parameter and vsize bytes of value. */
#if defined(__clang__) && defined(__cplusplus)
/* A flexible array member is an extension in C++ that clang names apart. */
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wc99-extensions"
#endif
typedef struct effect_param_s {
  int32_t status;
  uint32_t psize;
  uint32_t vsize;
  __extension__ char data[];
} effect_param_t;
#if defined(__clang__) && defined(__cplusplus)
#pragma clang diagnostic pop
#endif

/* The command data of EFFECT_CMD_OFFLOAD. */
typedef struct effect_offload_param_s {
  bool isOffload;
  audio_io_handle_t ioHandle;
} effect_offload_param_t;

enum effect_command_e {
  EFFECT_CMD_INIT = 0,
  EFFECT_CMD_SET_CONFIG = 1,
  EFFECT_CMD_RESET = 2,
  EFFECT_CMD_ENABLE = 3,
  EFFECT_CMD_DISABLE = 4,
  EFFECT_CMD_SET_PARAM = 5,
  EFFECT_CMD_SET_PARAM_DEFERRED = 6,
  EFFECT_CMD_SET_PARAM_COMMIT = 7,
  EFFECT_CMD_GET_PARAM = 8,
  EFFECT_CMD_SET_DEVICE = 9,
  EFFECT_CMD_SET_VOLUME = 10,
  EFFECT_CMD_SET_AUDIO_MODE = 11,
  EFFECT_CMD_SET_CONFIG_REVERSE = 12,
  EFFECT_CMD_SET_INPUT_DEVICE = 13,
  EFFECT_CMD_GET_CONFIG = 14,
  EFFECT_CMD_GET_CONFIG_REVERSE = 15,
  EFFECT_CMD_GET_FEATURE_SUPPORTED_CONFIGS = 16,
  EFFECT_CMD_GET_FEATURE_CONFIG = 17,
  EFFECT_CMD_SET_FEATURE_CONFIG = 18,
  EFFECT_CMD_SET_AUDIO_SOURCE = 19,
  EFFECT_CMD_OFFLOAD = 20,
  EFFECT_CMD_DUMP = 21,
  EFFECT_CMD_FIRST_PROPRIETARY = 0x10000
};

/* The record an effect library exports under AUDIO_EFFECT_LIBRARY_INFO_SYM. */
typedef struct audio_effect_library_s {
  uint32_t tag;      /* AUDIO_EFFECT_LIBRARY_TAG */
  uint32_t version;  /* EFFECT_LIBRARY_API_VERSION */
  const char* name;
  const char* implementor;
  int32_t (*create_effect)(const effect_uuid_t* uuid, int32_t sessionId, int32_t ioId,
                           effect_handle_t* pHandle);
  int32_t (*release_effect)(effect_handle_t handle);
  int32_t (*get_descriptor)(const effect_uuid_t* uuid, effect_descriptor_t* pDescriptor);
} audio_effect_library_t;

#define AUDIO_EFFECT_LIBRARY_TAG 0x41454C54u /* 'AELT' */
#define AUDIO_EFFECT_LIBRARY_INFO_SYM AELI
#define AUDIO_EFFECT_LIBRARY_INFO_SYM_AS_STR "AELI"

/* The binary layout the framework expects. */
#ifdef __cplusplus
#define AUDIO_EFFECT_ABI_ASSERT(condition) static_assert(condition, #condition)
#else
#define AUDIO_EFFECT_ABI_ASSERT(condition) _Static_assert(condition, #condition)
#endif

AUDIO_EFFECT_ABI_ASSERT(sizeof(audio_uuid_t) == 16);
AUDIO_EFFECT_ABI_ASSERT(sizeof(effect_descriptor_t) == 172);
AUDIO_EFFECT_ABI_ASSERT(offsetof(effect_descriptor_t, name) == 44);
AUDIO_EFFECT_ABI_ASSERT(offsetof(effect_descriptor_t, implementor) == 108);
AUDIO_EFFECT_ABI_ASSERT(sizeof(effect_param_t) == 12);
AUDIO_EFFECT_ABI_ASSERT(offsetof(effect_param_t, data) == 12);
AUDIO_EFFECT_ABI_ASSERT(sizeof(effect_offload_param_t) == 8);
AUDIO_EFFECT_ABI_ASSERT(offsetof(effect_offload_param_t, ioHandle) == 4);
#if defined(__LP64__)
AUDIO_EFFECT_ABI_ASSERT(sizeof(audio_buffer_t) == 16);
AUDIO_EFFECT_ABI_ASSERT(sizeof(buffer_provider_t) == 24);
AUDIO_EFFECT_ABI_ASSERT(sizeof(buffer_config_t) == 56);
AUDIO_EFFECT_ABI_ASSERT(offsetof(buffer_config_t, samplingRate) == 16);
AUDIO_EFFECT_ABI_ASSERT(offsetof(buffer_config_t, bufferProvider) == 24);
AUDIO_EFFECT_ABI_ASSERT(offsetof(buffer_config_t, format) == 48);
AUDIO_EFFECT_ABI_ASSERT(offsetof(buffer_config_t, mask) == 50);
AUDIO_EFFECT_ABI_ASSERT(sizeof(effect_config_t) == 112);
AUDIO_EFFECT_ABI_ASSERT(offsetof(effect_config_t, outputCfg) == 56);
#endif

#undef AUDIO_EFFECT_ABI_ASSERT

#ifdef __cplusplus
}
#endif

#endif /* HARDWARE_AUDIO_EFFECT_H */
