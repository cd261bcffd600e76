/* Buffer and record types shared by the processing core and the modules it
 * drives: PCM descriptions, the band-domain buffer, partition level records and
 * the block record of the end chain. Usable from C and C++. */
#ifndef VEK_CPDP_TYPES_H
#define VEK_CPDP_TYPES_H

#include <stdint.h>

#include "vek/zyl_fft.h" /* zyl_cplx */

#ifdef __cplusplus
extern "C" {
#endif

/* Channel format word: bits 0-3 total channels, 4-7 ear-level channels,
 * 8-11 LFE channels, 12-15 height channels. */
typedef uint32_t vek_cpdp_channel_format;

/* Output mode 0..15 of the core. */
typedef uint32_t vek_cpdp_output_mode;

/* Sample type codes of a PCM buffer. */
enum {
  VEK_CPDP_SAMPLE_U8 = 1,
  VEK_CPDP_SAMPLE_NONE = 2,
  VEK_CPDP_SAMPLE_F32 = 3,
  VEK_CPDP_SAMPLE_S16 = 4,
  VEK_CPDP_SAMPLE_S32 = 5,
  VEK_CPDP_SAMPLE_Q31_IN_64 = 6,
  VEK_CPDP_SAMPLE_F32_ALT = 7,
  VEK_CPDP_SAMPLE_F64 = 8
};

/* Caller-owned description of PCM audio. */
typedef struct vek_cpdp_pcm_buffer {
  uint32_t channels;
  uint64_t stride;      /* elements between consecutive samples of one channel */
  uint32_t sample_type; /* VEK_CPDP_SAMPLE_* */
  void** channel;       /* per channel: its first sample */
} vek_cpdp_pcm_buffer;

/* Multichannel band-domain buffer: channel c, slot s is channel_table[c][s]. */
typedef struct clvec_buffer {
  uint32_t channels;
  uint32_t slots;
  uint32_t bands;            /* complex values in use per slot */
  zyl_cplx*** channel_table; /* per channel: its array of slot pointers */
  uint32_t channel_capacity;
  uint32_t slot_capacity;
  uint32_t vector_length;    /* complex values allocated per slot */
} clvec_buffer;

/* Per-channel values on the partition grid (20 partitions, 19 at 32 kHz). */
typedef struct vek_cpdp_partition_levels {
  uint32_t channels;
  uint32_t partitions;
  float** rows; /* per channel: 20 values of room */
  uint32_t channel_capacity;
  uint32_t value_capacity;
} vek_cpdp_partition_levels;

/* Planar float PCM of one block. */
typedef struct vek_cpdp_planar_buffer {
  uint32_t channels;
  uint32_t samples;
  float** channel;
  uint32_t channel_capacity;
  uint32_t sample_capacity;
} vek_cpdp_planar_buffer;

/* The block record the pipeline hands to the end chain. */
typedef struct vek_cpdp_end_chain_input {
  uint32_t silent_mask; /* bit c: channel c is known to be all zero */
  uint32_t format;      /* vek_cpdp_channel_format of the current layout */
  clvec_buffer main;
  clvec_buffer* upper;  /* filter-bank bands 64 and up above 48 kHz, else NULL */
} vek_cpdp_end_chain_input;

/* Result of a process call: five Q31 weights, sign-extended to 64 bits. */
typedef struct vek_cpdp_process_output {
  int64_t leveler_weight;
  int64_t ieq_weight;
  int64_t speech_confidence;
  int64_t music_confidence;
  int64_t virtualizer_amount;
} vek_cpdp_process_output;

#ifdef __cplusplus
}
#endif

#endif /* VEK_CPDP_TYPES_H */
