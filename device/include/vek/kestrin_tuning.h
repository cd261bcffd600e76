/* Tuning records of the headphone renderer and their serialized form.
 *
 * Every per-band array holds 80 bands (bands 77..79 and any band at or above
 * the record's band count are 0) in groups of four bands: a group holds, per
 * element, the real parts of its four bands followed by their imaginary parts
 * (real-valued arrays: the four band values). Array sizes below are in floats.
 * Internal interface of the library, usable from C. */
#ifndef VEK_KESTRIN_TUNING_H
#define VEK_KESTRIN_TUNING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KESTRIN_BAND_SLOTS 80u  /* bands stored per array */
#define KESTRIN_BAND_GROUPS 20u /* groups of four bands */
#define KESTRIN_BASIS_TERMS 36u /* terms of the direction basis */
#define KESTRIN_SPEAKER_SLOTS 97u /* 16 beds, then the ISF channels */

/* Listener box and axis scales of one distance group. */
typedef struct kestrin_distance_group {
  float front_min, front_max, side_min, side_max, height_min, height_max;
  float distance_scale, inverse_distance_scale;
  float side_scale, height_scale, front_scale;
  float min_distance;
} kestrin_distance_group;

/* Late-reverberation network. */
typedef struct kestrin_room_tuning {
  uint32_t allpass_count;
  const uint32_t* allpass_delays; /* [allpass_count] slots, each >= 1 */
  const float* allpass_gains;     /* [allpass_count] */
  uint32_t allpass_total;         /* sum of the all-pass delays */
  float input_mode;               /* >= 0.5: four network inputs, else one */
  const float* output_coefs;      /* [20 groups][8: line 0 L, 0 R .. 3 L, 3 R][4 re, 4 im] */
  uint32_t delay_slots;           /* delay buffer length, >= 1 */
  const uint32_t* line_delays;    /* [4], each <= delay_slots */
  uint32_t output_tap;            /* < delay_slots */
  const float* line_gains;        /* [20][4 lines][4 re, 4 im] */
  const float* feedback;          /* [16]: 4k + j weights line k into line j */
  const float* line_output_gains; /* [20][4 lines][4 bands] */
  uint32_t input_slots;           /* input ring length, >= 1 */
  uint32_t tap_count;
  const uint32_t* tap_delays;     /* [tap_count], each < delay_slots */
  const float* tap_gains;         /* [tap_count][20][4 re, 4 im] */
  const float* tap_mixes;         /* [tap_count][16] */
  uint32_t exponent;              /* low 16 bits of the serialized exponent */
  uint32_t bands;                 /* 0..80 */
} kestrin_room_tuning;

/* HRTF model: distance handling, direction weights, component spectra, timing. */
typedef struct kestrin_pca_tuning {
  float distance_factor;       /* multiplies object distances */
  float distance_attenuation;  /* >= 0 */
  int32_t warp;                /* non-zero: cube-to-sphere position warp */
  uint32_t hangover_slots;     /* room hang-over without an active object */
  kestrin_distance_group groups[4];
  float custom_group_inputs[8];
  const float* weights_left;   /* [components][36] */
  const float* weights_right;  /* [components][36] */
  const float* delay_weights_left;  /* [36] */
  const float* delay_weights_right; /* [36] */
  const float* spectra_left;   /* [20 groups][components][4 re, 4 im] */
  const float* spectra_right;
  uint32_t spectra_are_real;
  uint32_t phase_count;        /* 0..80 */
  const int32_t* phase_kinds;  /* [phase_count], each 0, 1 or 2 */
  const float* phase_steps;    /* one per kind-1 entry */
  uint32_t exponent;           /* e of the weights */
  float head_geometry[5];
  int32_t room_exponent;       /* r of the spectra */
  uint32_t components;
  uint32_t sample_rate;
  uint32_t near_is_anechoic;
  uint32_t crossfeed_bypass;
  uint32_t head_tracking;
} kestrin_pca_tuning;

/* One ear's precomputed response for a speaker slot. */
typedef struct kestrin_speaker_hrtf {
  uint32_t hrtf_index; /* written in the left record only */
  const float* hrtf;   /* [20][4 re, 4 im] */
} kestrin_speaker_hrtf;

/* Precomputed responses of fixed speaker positions; empty slots are null. */
typedef struct kestrin_speaker_tuning {
  uint32_t entry_count;
  const kestrin_speaker_hrtf* left[KESTRIN_SPEAKER_SLOTS];
  const kestrin_speaker_hrtf* right[KESTRIN_SPEAKER_SLOTS];
  const float* sends[KESTRIN_SPEAKER_SLOTS]; /* [4] reverb-send gains */
  uint32_t exponent;
} kestrin_speaker_tuning;

/* Built-in records by rate family. */
extern const kestrin_room_tuning KESTRIN_HPVIRT_TUNING_ROOM_COEF_SR32KHZ;
extern const kestrin_room_tuning KESTRIN_HPVIRT_TUNING_ROOM_COEF_SR44K1HZ;
extern const kestrin_room_tuning KESTRIN_HPVIRT_TUNING_ROOM_COEF_SR48KHZ;
extern const kestrin_pca_tuning KESTRIN_HPVIRT_TUNING_PCA_COEF_SR32KHZ;
extern const kestrin_pca_tuning KESTRIN_HPVIRT_TUNING_PCA_COEF_SR44K1HZ;
extern const kestrin_pca_tuning KESTRIN_HPVIRT_TUNING_PCA_COEF_SR48KHZ;

/* Dimensions of a serialized tuning, as its header states them. */
typedef struct kestrin_tuning_header {
  uint32_t room_present, pca_present, speaker_present;
  uint32_t bands, allpass_count, tap_count, input_slots, delay_slots;
  uint32_t phase_count, phase_step_count, components;
  uint32_t speaker_count;
  int32_t room_exponent; /* the room section's first word, 0 without one */
  uint32_t allpass_total;
  uint64_t words;        /* words after word 1 that the checksum covers */
} kestrin_tuning_header;

/* Parses and checks the header (magic, flags, length, checksum) of a blob of
 * blob_bytes bytes; the pointer to its first section word, or null. */
const uint32_t* deserialize_tuning_header(const void* blob, uint64_t blob_bytes, kestrin_tuning_header* header);

/* Checks the whole blob; 0 with the decoded size and the network's ring
 * lengths, or 1 when it is rejected (then bytes is 0). */
uint32_t VEK_CPDP_PVT_kestrin_serial_tuning_query_memory(const void* blob, uint64_t blob_bytes,
                                                          uint32_t* allpass_total, uint32_t* input_slots,
                                                          uint32_t* delay_slots, uint32_t* speaker_count,
                                                          uint64_t* bytes);

/* Decodes a blob into memory (at least the query's bytes, any alignment);
 * 0, or 1 when it is rejected or its rate differs from the installed PCA
 * record's (*pca when not null), in which case nothing is written. An absent
 * section yields a null record. */
uint32_t VEK_CPDP_PVT_kestrin_serial_tuning_init(const void* blob, uint64_t blob_bytes,
                                                 const kestrin_room_tuning** room, const kestrin_pca_tuning** pca,
                                                 const kestrin_speaker_tuning** speaker, void* memory);

#ifdef __cplusplus
}
#endif

#endif /* VEK_KESTRIN_TUNING_H */
