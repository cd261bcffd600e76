/* The look-ahead peak limiter.
 *
 * The limiter delays its input by one window of W samples, measures the peak of
 * the window ahead and moves its gain from the previous window's value to the
 * new one along a raised-cosine ramp, so that no delayed sample leaves above the
 * threshold T times the output boost B * 256. A slow gain stage lowers the
 * threshold's reference while limiting persists and recovers it afterwards. The
 * hard-clip mode replaces all of it by a clamp without delay.
 *
 * The state lives in caller memory; the caller sets channel count, sample rate
 * and block size and enables it before processing. Internal interface of the
 * library, usable from C. */
#ifndef VEK_QZLIM_H
#define VEK_QZLIM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qzlim_state {
  uint32_t enable;           /* 0: process does nothing */
  float peak;                /* threshold T, linear */
  float boost;               /* B; the output is multiplied by B * 256 */
  uint32_t hard_clip;        /* non-zero: clamp mode */
  uint32_t channels;         /* channels processed */
  uint32_t max_channels;     /* size of the delay memory */
  uint32_t sample_rate;      /* rate of the coefficient record; 0xFFFFFFFF = none */
  uint32_t block_size;       /* samples per process call, a multiple of W */
  float* gain_history;       /* the required gains of the last n windows */
  const float* coefficients; /* a, 1 - a, b, 1 - b, c of the (W, rate) pair */
  const float* window;       /* ramp table of W values */
  uint32_t window_length;    /* W */
  float previous_peak;       /* detector peak of the previous window */
  float previous_gain;       /* gain at the end of the previous window */
  uint32_t history_index;
  uint32_t history_length;   /* n: 3 for W = 32, 2 for W = 40, else 1 */
  float slow_gain;           /* S, in (0, 1] */
  float gain;                /* G, reached at the end of the current window */
  float smoothed_gain;       /* F, the smoothed required gain */
  float* delay;              /* max_channels * W samples, channel c at c * W */
  uint32_t windows_per_block;
  float previous_boost;      /* B in force during the previous window */
} qzlim_state;

typedef struct qzlim_version {
  uint32_t major, minor, patch;
  uint32_t reserved[3];
} qzlim_version;

extern const qzlim_version VEK_CPDP_PVT_qzlim_version;
/* The unit boost 1/256. */
extern const float VEK_CPDP_PVT_QZLIM_ONE_OVER_256_L;
extern const float VEK_CPDP_PVT_QZLIM_ONE_OVER_256_S;

/* Ramp tables, rising from near 0 to near 1. */
extern const float VEK_CPDP_PVT_a_qzlim_win_32[32];
extern const float VEK_CPDP_PVT_a_qzlim_win_40[40];
extern const float VEK_CPDP_PVT_a_qzlim_win_64[64];
extern const float VEK_CPDP_PVT_a_qzlim_win_128[128];
extern const float VEK_CPDP_PVT_a_qzlim_win_256[256];

/* Coefficient records {a, 1 - a, b, 1 - b, c} per W, indexed by rate: 192000,
 * 176400, 96000, 88200, 64000, 48000, 44100, 32000, 24000 Hz; NULL where the
 * pair has none. */
extern const float* const VEK_CPDP_PVT_ap_qzlim_coefs_32[9];
extern const float* const VEK_CPDP_PVT_ap_qzlim_coefs_40[9];
extern const float* const VEK_CPDP_PVT_ap_qzlim_coefs_64[9];
extern const float* const VEK_CPDP_PVT_ap_qzlim_coefs_128[9];
extern const float* const VEK_CPDP_PVT_ap_qzlim_coefs_256[9];

const qzlim_version* VEK_CPDP_PVT_qzlim_get_version(void);

/* Bytes for a limiter of window W: the fixed part (record and gain history)
 * plus the delay memory, alignment slack included. Both parts are written only
 * when both pointers are non-null. */
uint64_t VEK_CPDP_PVT_qzlim_query_memory(uint32_t max_channels, uint64_t* fixed_bytes, uint64_t* delay_bytes,
                                         uint32_t window);
/* Lays the limiter out in memory (the delay memory in delay_memory when it is
 * given, else behind the history); NULL for a W other than 32, 40, 64, 128 and
 * 256. The limiter starts disabled with T = 1, B = 1/256 and no coefficients. */
qzlim_state* VEK_CPDP_PVT_qzlim_init(uint32_t max_channels, uint32_t window, void* memory, void* delay_memory);

/* Switching the look-ahead path on zeroes the delay memory. */
void VEK_CPDP_PVT_qzlim_set_enable(qzlim_state* state, uint32_t enable);
uint32_t VEK_CPDP_PVT_qzlim_get_enable(const qzlim_state* state);
void VEK_CPDP_PVT_qzlim_set_peak(qzlim_state* state, float peak);
float VEK_CPDP_PVT_qzlim_get_peak(const qzlim_state* state);
/* The output boost moves from previous to boost across the next window. */
void VEK_CPDP_PVT_qzlim_set_boost(qzlim_state* state, float previous, float boost);
float VEK_CPDP_PVT_qzlim_get_boost(const qzlim_state* state);
float VEK_CPDP_PVT_qzlim_get_limiter_gain(const qzlim_state* state);
void VEK_CPDP_PVT_qzlim_set_hard_clip(qzlim_state* state, uint32_t hard_clip);
uint32_t VEK_CPDP_PVT_qzlim_get_hard_clip(const qzlim_state* state);
/* 0 on success or when the rate is already set; -1 (state unchanged) for a rate
 * or (W, rate) pair without a coefficient record. A new rate resets S and F. */
int32_t VEK_CPDP_PVT_qzlim_set_sample_rate(qzlim_state* state, int32_t rate);
uint32_t VEK_CPDP_PVT_qzlim_get_sample_rate(const qzlim_state* state);
/* -1 unless size is a multiple of W. */
int32_t VEK_CPDP_PVT_qzlim_set_block_size(qzlim_state* state, uint32_t size);
uint32_t VEK_CPDP_PVT_qzlim_get_block_size(const qzlim_state* state);
/* -1 above the maximum channel count. */
int32_t VEK_CPDP_PVT_qzlim_set_num_channels(qzlim_state* state, uint32_t channels);
uint32_t VEK_CPDP_PVT_qzlim_get_num_channels(const qzlim_state* state);
/* W while the look-ahead path runs, else 0. */
uint32_t VEK_CPDP_PVT_qzlim_get_latency(const qzlim_state* state);
/* Silence and unity gain: detector, gains, history index and delay memory. */
void VEK_CPDP_PVT_qzlim_reset_state(qzlim_state* state);

/* One block of block_size samples per channel. key (key_channels channels)
 * drives the detector, in (the state's channel count) is limited into out; the
 * samples of in and key lie in_stride floats apart, those of out out_stride.
 * Null channel pointers are skipped. out may equal in. */
void VEK_CPDP_PVT_qzlim_process_indirect(qzlim_state* state, float* const* out, const float* const* key,
                                         const float* const* in, uint32_t in_stride, uint32_t out_stride,
                                         uint32_t key_channels);
/* The input is its own key. */
void VEK_CPDP_PVT_qzlim_process(qzlim_state* state, float* const* out, const float* const* in,
                                uint32_t in_stride, uint32_t out_stride);

#ifdef __cplusplus
}
#endif

#endif /* VEK_QZLIM_H */
