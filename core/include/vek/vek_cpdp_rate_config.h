/* Per-rate configuration records of the processing core.
 *
 * One static read-only record per supported (sample rate, flavour) pair. The
 * band-domain modules read their grids and tunings through it; the tuning
 * sub-records are typed by the modules that consume them. Internal interface of
 * the library (not exported), usable from C. */
#ifndef VEK_CPDP_RATE_CONFIG_H
#define VEK_CPDP_RATE_CONFIG_H

#include <stdint.h>

#include "vek/vek_cpdp_mfb.h" /* the filter-bank tables */
#include "vek/zyl_fft.h"      /* zyl_cplx */

#ifdef __cplusplus
extern "C" {
#endif

/* Sub-records typed by their consumers. */
struct arle_tuning;            /* regulator tuning (device processing) */
struct rs_config;              /* rs band processor (device processing) */
struct volume_and_ieq_tuning;  /* leveler and intelligent equalizer (content processing) */
struct ngcs_tuning;            /* steering upmixer (device processing) */
struct virtual_bass_coefs;     /* virtual bass (device processing) */
struct data_bass_filter_record;/* data bass filter bank (device processing) */
struct hp_height_coefs;        /* headphone height virtualizer (device processing) */

/* Filter set of the hybrid split of the three lowest filter-bank bands. */
typedef struct nyquist_filters_844_set {
  const zyl_cplx* filt8; /* taps coefficients of the 8-band split */
  const zyl_cplx* filt4; /* taps coefficients of the 4-band splits */
  uint32_t taps;         /* T */
  uint32_t delay;        /* D, in slots */
} nyquist_filters_844_set;

#define VEK_CPDP_HYBRID_BANDS 77u
#define VEK_CPDP_MAX_PARTITIONS 20u
#define VEK_CPDP_LFE_BANDS 16u
#define VEK_CPDP_HEIGHT_RECORDS 4u
#define VEK_CPDP_HEIGHT_CURVES 2u

typedef struct vek_cpdp_rate_config {
  uint64_t sample_rate;
  uint64_t band_rate;          /* 32000, 44100 or 48000: the rate of the grids */
  uint32_t samples_per_block;  /* 256, 512 or 1024 = 4 slots x M bands */
  uint32_t partition_count;    /* 19 at 32 kHz, else 20 */
  const float* prototype;                /* filter-bank prototype, 10 M floats, grouped layout */
  const float* twiddles;                 /* filter-bank twiddles, 2 M floats, grouped layout */
  const nyquist_filters_844_set* split;
  const uint32_t* band_frequencies;      /* [77] integer Hz of the hybrid bands */
  const uint32_t* partition_frequencies; /* [partition_count] integer Hz */
  const uint32_t* partition_ends;        /* [20] exclusive end band per partition */
  float level_reference;                 /* 0.046312306 */
  const struct arle_tuning* regulator;
  const struct rs_config* rs;
  const float* lfe_band_gains;           /* [16] */
  const struct volume_and_ieq_tuning* leveler;
  const struct ngcs_tuning* steering_upmixer;
  float leveler_constant_a;              /* -(band rate) / (25 ln 2) */
  float leveler_constant_b;              /* 94.52308 / band rate */
  const float* speaker_virtualizer;      /* [77] per-band exponents */
  const struct virtual_bass_coefs* virtual_bass;
  const struct data_bass_filter_record* data_bass;
  /* Headphone height virtualizer records by layout (5.1 or 5.1.2; 7.1 or
   * 7.1.2; 5.1.4; any other) and the 77-value height filter curves of height
   * filter modes 1 and 2. */
  const struct hp_height_coefs* height[VEK_CPDP_HEIGHT_RECORDS];
  const float* height_curves[VEK_CPDP_HEIGHT_CURVES];
} vek_cpdp_rate_config;

/* The record for (sample rate, flavour): flavour 0 or 1 at 32, 44.1 and 48 kHz,
 * any flavour at 88.2, 96, 176.4 and 192 kHz; NULL otherwise. */
const vek_cpdp_rate_config* VEK_CPDP_PVT_vek_cpdp_coefs_find(uint64_t sample_rate, uint32_t flavour);

/* The ten records, in table order (32/0, 32/1, 44.1/0, 44.1/1, 48/0, 48/1,
 * 88.2, 96, 176.4, 192 kHz). */
extern const vek_cpdp_rate_config VEK_CPDP_PVT_RATE_CONFIGS[10];

/* Hybrid band centre frequencies divided by the band-table rate (77 values). */
extern const float VEK_CPDP_PVT_A_VEK_CPDP_HCQMF_NORMALIZED_FREQUENCIES[77];

/* The data bass's interpolation prototype (its values come with the data bass). */
extern const zyl_cplx VEK_CPDP_PVT_PROTO_COEF[80];

/* Hybrid split filter sets and their coefficient tables. */
extern const nyquist_filters_844_set VEK_CPDP_PVT_NYQUIST_FILTERS_844_STANDARD;
extern const nyquist_filters_844_set VEK_CPDP_PVT_NYQUIST_FILTERS_844_LOW_LATENCY;
extern const zyl_cplx VEK_CPDP_PVT_NYQUIST_FILTERS_844_STANDARD_FILT8[13];
extern const zyl_cplx VEK_CPDP_PVT_NYQUIST_FILTERS_844_STANDARD_FILT4[13];
extern const zyl_cplx VEK_CPDP_PVT_NYQUIST_FILTERS_844_LOW_LATENCY_FILT8[11];
extern const zyl_cplx VEK_CPDP_PVT_NYQUIST_FILTERS_844_LOW_LATENCY_FILT4[11];

#ifdef __cplusplus
}
#endif

#endif /* VEK_CPDP_RATE_CONFIG_H */
