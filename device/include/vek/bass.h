/* Data bass and virtual bass: the interfaces the processing core drives.
 * Internal interface of the library, usable from C. */
#ifndef VEK_BASS_H
#define VEK_BASS_H

#include <stdint.h>

#include "vek/vek_cpdp_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Data bass filter bank record, shared by every rate. */
typedef struct data_bass_filter_record {
  const float* prototype;        /* 8-band analysis prototype, 80 values */
  const float* twiddles;         /* its twiddles, 16 floats in the grouped layout */
  const zyl_cplx* interpolation; /* 80 interpolation coefficients */
} data_bass_filter_record;

typedef struct data_bass_state data_bass_state;

/* The core's derived data bass record, 53 32-bit words. */
typedef struct data_bass_params {
  uint32_t mode;                /* not read by the module: the core passes the mode apart */
  float source_gains[6][4];     /* per source band: dry gain, harmonic gains of orders 2, 3, 4 */
  int32_t shift;                /* the harmonic path runs scaled by 2^shift */
  float mix_gains[16];          /* source bands 1..5, then the other bands */
  uint32_t mix_start;           /* S */
  uint32_t mix_limit;           /* L */
  uint32_t source_count;        /* K, at most 6 */
  uint32_t compressor_enable;
  float makeup_gain;            /* norm_log */
  float threshold;              /* norm_log */
  float ratio;
  float knee;
  float attack;
  float release;
  float level_smoothing;
} data_bass_params;

uint64_t VEK_CPDP_PVT_data_bass_query_memory(uint32_t channels);
uint64_t VEK_CPDP_PVT_data_bass_query_scratch(uint32_t channels);
data_bass_state* VEK_CPDP_PVT_data_bass_init(const data_bass_filter_record* filters, uint32_t channels, void* memory);
/* Processing memories, delay lines and filter histories back to start. */
void VEK_CPDP_PVT_data_bass_clear_buffer(data_bass_state* state);
/* Processing memories back to start; the delay lines stay. */
void VEK_CPDP_PVT_data_bass_clear_db_processing_buf(data_bass_state* state);
/* Delay-line slots of channels from .. to (inclusive) to zero; nothing when from > to. */
void VEK_CPDP_PVT_data_bass_clear_delayline_buf(data_bass_state* state, uint32_t from, uint32_t to);
/* 7 slots, in samples when given the samples per slot. */
uint32_t VEK_CPDP_PVT_data_bass_get_latency(uint32_t samples_per_slot);
void VEK_CPDP_PVT_data_bass_close(void);
/* Delay-line slots of channels from .. to-1 times gain. */
void VEK_CPDP_PVT_data_bass_delayline_buf_attenuate(data_bass_state* state, uint32_t from, uint32_t to, float gain);
/* One block in place on bands (channels x 4 slots): the dry path 7 slots late
 * and, in modes 1 to 3 (faded in and out over blocks), the harmonics of the
 * source bands mixed into it. scratch: query_scratch bytes, any alignment. */
void VEK_CPDP_PVT_data_bass_process(data_bass_state* state, const data_bass_params* params, int32_t mode,
                                    clvec_buffer* bands, void* scratch);

/* The steps of the harmonic path, in the order process runs them. The
 * harmonic signal is held in two records (real parts re, imaginary parts im)
 * of 6 x channels buffers of 32 samples, buffer 6c + j for channel c and
 * source band j (hybrid bands 0, 2, 4, 6, 7, 9). */
/* Source bands 0 .. source_count-1 of the block's 4 input slots, scaled by
 * their envelope followers and interpolated 8-fold. */
void VEK_CPDP_PVT_data_bass_subqmf_synthesis(data_bass_state* state, const clvec_buffer* input,
                                             uint32_t source_count, float* re, float* im);
/* Harmonics of orders 2 .. mode + 1 (nothing outside modes 1 to 3), times the
 * envelopes, summed into buffer 6c + 0. */
void VEK_CPDP_PVT_data_bass_harmonic_generate(data_bass_state* state, const data_bass_params* params, int32_t mode,
                                              uint32_t channels, float* re, float* im);
/* The compressor over buffers 6c + 0 with one gain shared by the channels. */
void VEK_CPDP_PVT_data_bass_dynamic_compressor(data_bass_state* state, const data_bass_params* params,
                                               uint32_t channels, float* re, float* im);
/* Buffers 6c + 0 (real parts) 32 samples late through the 8-band filter bank
 * into the analysis ring. scratch: the bank's scratch, any alignment. */
void VEK_CPDP_PVT_data_bass_subqmf_analysis(data_bass_state* state, uint32_t channels, const float* re,
                                            void* scratch);
/* The analysis ring through the hybrid split, mixed into the delay-line slots
 * that leave in this block. */
void VEK_CPDP_PVT_data_bass_hybrid_ana(data_bass_state* state, const data_bass_params* params, uint32_t channels);

/* Virtual bass coefficient record, one per filter-bank flavour. */
typedef struct virtual_bass_coefs {
  const float* analysis_window;        /* 64 */
  const float* subgain_compensation;   /* 3 */
  const float* synthesis_window;       /* 8 */
  const zyl_cplx* mod_shift_pos;       /* 40 */
  const zyl_cplx* mod_shift_neg;       /* 8 */
  const float* band0_compensation;     /* 16 */
  const float* band1_compensation;     /* 16 */
  zyl_cplx pre_phase;
  zyl_cplx post_phase_band0;
  zyl_cplx post_phase_band1;
} virtual_bass_coefs;

extern const virtual_bass_coefs VEK_CPDP_PVT_A_VIRTUAL_BASS_COEFS;
extern const virtual_bass_coefs VEK_CPDP_PVT_A_VIRTUAL_BASS_COEFS_LL;

typedef struct virtual_bass_state virtual_bass_state;
typedef struct slope_gain_tab_info slope_gain_tab_info;

/* The core's effective virtual bass record, 40 bytes. */
typedef struct virtual_bass_control {
  uint32_t vb_mode;  /* 1..3: harmonics up to order vb_mode + 1; else delay only */
  float src_low;     /* source frequencies x 64 / band-domain rate */
  float src_high;
  float gain_2nd;
  float gain_3rd;
  float gain_4th;
  const slope_gain_tab_info* vb_slope; /* orders 2, 3, 4, or NULL */
  uint32_t mix_low_index;
  uint32_t mix_high_index;
} virtual_bass_control;

/* 156567 bytes and 8286 bytes. */
uint64_t VEK_CPDP_PVT_virtual_bass_query_memory(void);
uint64_t VEK_CPDP_PVT_virtual_bass_query_scratch(void);
virtual_bass_state* VEK_CPDP_PVT_virtual_bass_init(const virtual_bass_coefs* coefs, void* memory);
/* Ring positions back to 262 and 64; FIFOs, delay lines, delay position and ring zeroed. */
void VEK_CPDP_PVT_virtual_bass_clear_buffer(virtual_bass_state* state);
/* Ring positions back to 262 and 64; ring and FIFOs zeroed; the delay lines stay. */
void VEK_CPDP_PVT_virtual_bass_clear_vb_processing_buf(virtual_bass_state* state);
/* Delay lines of channels ch_from .. ch_to (inclusive) to zero; nothing when ch_from > ch_to. */
void VEK_CPDP_PVT_virtual_bass_clear_delayline_buf(virtual_bass_state* state, uint32_t ch_from, uint32_t ch_to);
/* 16 slots, in samples when given the samples per slot. */
uint32_t VEK_CPDP_PVT_virtual_bass_get_latency(uint32_t samples_per_slot);
void VEK_CPDP_PVT_virtual_bass_close(void);
/* Delay lines of channels ch_from .. ch_to (inclusive) times gain. */
void VEK_CPDP_PVT_virtual_bass_delayline_buf_attenuate(virtual_bass_state* state, uint32_t ch_from, uint32_t ch_to,
                                                       float gain);
void VEK_CPDP_PVT_virtual_bass_process(virtual_bass_state* state, const virtual_bass_control* control,
                                       clvec_buffer* bands, void* scratch);

/* The steps of the harmonic path, in the order process runs them. */

/* Band 0 of each of the buffer's slots, rebuilt from its eight hybrid
 * sub-bands, mixed to mono from channels 0 and 1 and turned by pre_phase,
 * appended to the 264-value ring (with its 64-value mirror); both positions
 * move on by the slot count. */
void VEK_CPDP_PVT_virtual_bass_hybrid_syn(const clvec_buffer* bands, zyl_cplx* ring, uint32_t* ring_read_pos,
                                          uint32_t* ring_write_pos, const zyl_cplx* pre_phase);
/* X = scaled 256-point DFT of the 64 windowed frame values, the window's peak
 * at time 0; the scratch holds the 256-value transform input. */
void VEK_CPDP_PVT_virtual_bass_transpose_analysis(const virtual_bass_coefs* coefs, const zyl_cplx* frame,
                                                  const zyl_fft_pair* fft_fwd_256, zyl_cplx* spectrum,
                                                  void* scratch);
/* Harmonic spectrum Z (256 values at work + 256) of the orders the mode asks
 * for; the phasors of the source bins go to work[0 .. 255]. */
void VEK_CPDP_PVT_virtual_bass_transpose(const virtual_bass_coefs* coefs, const virtual_bass_control* control,
                                         const zyl_cplx* spectrum, zyl_cplx* work);
/* Order-n transposers: analysis bins k_lo .. k_hi to harmonic bins n k / 8,
 * added into harmonics with gain g (the 3rd order times 2^exponent). */
void VEK_CPDP_PVT_transposer_2nd_order(const zyl_cplx* phasors, const zyl_cplx* spectrum, uint32_t k_lo,
                                       uint32_t k_hi, const slope_gain_tab_info* slope, zyl_cplx* harmonics,
                                       float g);
void VEK_CPDP_PVT_transposer_3rd_order(const zyl_cplx* phasors, const zyl_cplx* spectrum, uint32_t k_lo,
                                       uint32_t k_hi, int32_t exponent, const slope_gain_tab_info* slope,
                                       zyl_cplx* harmonics, float g);
void VEK_CPDP_PVT_transposer_4th_order(const zyl_cplx* phasors, const zyl_cplx* spectrum, uint32_t k_lo,
                                       uint32_t k_hi, const slope_gain_tab_info* slope, zyl_cplx* harmonics,
                                       float g);
/* Two windowed 8-value grains of filter-bank bands 0 and 1 from the harmonic
 * spectrum (modified), overlap-added into both FIFOs at offset (0 or 2) + 6;
 * the scratch holds two 32-value buffers. */
void VEK_CPDP_PVT_virtual_bass_transpose_synthesis(const virtual_bass_coefs* coefs, zyl_cplx* harmonics,
                                                   uint32_t offset, const zyl_fft_pair* fft_inv_32,
                                                   float* harmonics_qmf0, float* harmonics_qmf1, void* scratch);
/* Both FIFOs split into 8 and 4 hybrid sub-bands again; those of the mixing
 * range added into delay-line slots delay_pos + s of channels 0 .. channels-1
 * (1 or 2). The scratch is aligned by the callee. */
void VEK_CPDP_PVT_virtual_bass_hybrid_ana(const float* harmonics_qmf0, const float* harmonics_qmf1,
                                          virtual_bass_state* state, void* scratch, const zyl_fft_pair* fft_inv_8,
                                          const zyl_fft_pair* fft_inv_4, uint32_t channels, uint32_t slots,
                                          uint32_t mix_low_index, uint32_t mix_high_index);
/* Phase adjustments of the standard (0) or low-latency (non-zero) record. */
void VEK_CPDP_PVT_virtual_bass_coefs_get_pre_phase_adjust(uint32_t low_latency, float* re, float* im);
void VEK_CPDP_PVT_virtual_bass_coefs_get_post_qmf0_phase_adjust(uint32_t low_latency, float* re, float* im);
void VEK_CPDP_PVT_virtual_bass_coefs_get_post_qmf1_phase_adjust(uint32_t low_latency, float* re, float* im);

#ifdef __cplusplus
}
#endif

#endif /* VEK_BASS_H */
