/* Hearing protection: limits the long-term loudness of stereo output.
 *
 * The mean power of the two channels is collected in slots of a little over
 * 100 ms, the slots of the last 1 to 30 seconds are kept in a ring, and when the
 * RMS over that window exceeds the target a broadband gain moves towards
 * target / RMS with the attack time constant (level rising) or the release time
 * constant (level falling or below the target). The state lives in caller
 * memory. Internal interface of the library, usable from C. */
#ifndef VEK_HEARING_PROTECTION_H
#define VEK_HEARING_PROTECTION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct hearing_protection_state {
  uint32_t enable;
  uint32_t sample_rate;     /* Hz */
  uint32_t block_length;    /* L, samples per process call */
  uint32_t attack_time;     /* ms */
  uint32_t release_time;    /* ms */
  uint32_t window;          /* seconds */
  float* ring;              /* slot powers, room for the slots of 30 seconds */
  uint32_t slot_count;      /* N, slots in the window */
  uint32_t ring_index;      /* next slot to write */
  float slot_accumulator;   /* power of the running slot */
  uint32_t block_counter;   /* blocks in the running slot */
  uint32_t blocks_per_slot; /* B */
  int32_t first_slot;       /* -1 until the first slot after a reset completes, then 0 */
  float linear_target;      /* T */
  float rms;                /* last window RMS */
  float previous_rms;       /* RMS before the last slot completion */
  float gain;               /* gain at the end of the last block */
  float hold_gain;          /* gain at the last slot completion */
  float desired_gain;
  float gain_step;          /* per-sample increment of the running ramp */
  float gain_target;        /* gain at the end of the running block */
  float attack_coefficient; /* per-block smoothing factors */
  float release_coefficient;
  float chosen_coefficient; /* coefficient of the last gain update */
  uint32_t log2_twice_block;  /* floor(log2(2 L)) */
  uint32_t log2_block;        /* floor(log2(L)) */
  float slot_scale;           /* 2^k_B / B */
  uint32_t log2_slot_blocks;  /* k_B = floor(log2(B)) */
  float window_scale;         /* 2^k_N / N */
  uint32_t log2_slot_count;   /* k_N = floor(log2(N)) */
  float target;               /* attenuation target in norm_log as last set */
} hearing_protection_state;

/* Bytes for the rate and block length: 190 + 4 x the slots of 30 seconds. */
uint64_t VEK_CPDP_PVT_hearing_protection_query_memory(int32_t rate, int32_t block_length);
/* Lays the module out, disabled, with 40 ms attack, 160 ms release, a 30 s
 * window and linear target 1.0. */
hearing_protection_state* VEK_CPDP_PVT_hearing_protection_init(void* memory, int32_t rate, int32_t block_length);
/* Empty window, unity gain; time constants, target and enable stay. */
void VEK_CPDP_PVT_hearing_protection_reset_state(hearing_protection_state* state);
/* A change to 1 resets the state; a change to 0 keeps the history. */
void VEK_CPDP_PVT_hearing_protection_set_enable(hearing_protection_state* state, uint32_t enable);
uint32_t VEK_CPDP_PVT_hearing_protection_get_enable(const hearing_protection_state* state);
/* Takes effect at the next reset. */
void VEK_CPDP_PVT_hearing_protection_set_rms_avg_time_win_len(hearing_protection_state* state, uint32_t seconds);
uint32_t VEK_CPDP_PVT_hearing_protection_get_rms_avg_time_win_len(const hearing_protection_state* state);
/* Linear target 2^(21.592533 target) x 2^-shift for a norm_log target. */
void VEK_CPDP_PVT_hearing_protection_set_rms_attenuation_target(hearing_protection_state* state, uint32_t shift,
                                                                float target);
float VEK_CPDP_PVT_hearing_protection_get_rms_attenuation_target(const hearing_protection_state* state);
void VEK_CPDP_PVT_hearing_protection_set_rms_attenuation_attack_time(hearing_protection_state* state, uint32_t ms);
uint32_t VEK_CPDP_PVT_hearing_protection_get_rms_attenuation_attack_time(const hearing_protection_state* state);
void VEK_CPDP_PVT_hearing_protection_set_rms_attenuation_release_time(hearing_protection_state* state, uint32_t ms);
uint32_t VEK_CPDP_PVT_hearing_protection_get_rms_attenuation_release_time(const hearing_protection_state* state);

/* Measures one block of two channels into the running slot and completes the
 * slot when it is full. The signal is taken at (2^shift x scale) times its
 * value. */
void VEK_CPDP_PVT_hearing_protection_rms_calculation(hearing_protection_state* state, uint32_t shift,
                                                     float* const in[2], float scale);
/* The gain update of one block, once the first slot has completed. */
void VEK_CPDP_PVT_hearing_protection_rms_gain_calculation(hearing_protection_state* state);
/* One block of L samples of two channels: measure, update, apply the ramped
 * gain. in and out may be the same buffers. */
void VEK_CPDP_PVT_hearing_protection_process(hearing_protection_state* state, uint32_t shift, float* const in[2],
                                             float* const out[2], float scale);

#ifdef __cplusplus
}
#endif

#endif /* VEK_HEARING_PROTECTION_H */
