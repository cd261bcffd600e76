/* Headphone renderer geometry: object position records, the bed and ISF
 * speaker positions, the per-rate band tables, the listener-frame mapping and
 * the direction model of the HRTF (basis and interaural delay).
 * Internal interface of the library, usable from C. */
#ifndef VEK_KESTRIN_GEOMETRY_H
#define VEK_KESTRIN_GEOMETRY_H

#include <stdint.h>

#include "vek/kestrin_tuning.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KESTRIN_BEDS 16u
#define KESTRIN_ISF_CONFIGS 6u
#define KESTRIN_LFE_BANDS 16u
#define KESTRIN_BANDS 77u

/* Position record of one renderer object (48 bytes). x: 0 left edge, 0x4000
 * centre, 0x7FFF right edge; y: 0 front, 0x4000 beside, 0x7FFF rear; z: 0 ear
 * height, 0x7FFF top, negative below (all Q15). */
typedef struct kestrin_bed_position {
  uint32_t is_lfe;
  uint32_t is_bed;
  uint32_t bed;         /* 1..16 */
  uint32_t is_isf;
  uint32_t isf_config;  /* 1..6 */
  uint32_t isf_channel; /* from 0 */
  int32_t x, y, z;
  int32_t gain;         /* Q12, 4096 = 1.0 */
  uint32_t group;       /* distance group 0..3 */
  uint32_t head_tracked;
} kestrin_bed_position;

/* Fill a record from the bed table (bed 1..16) or an ISF configuration's
 * channel, with gain 4096, group 3 and no head tracking; 0, or non-zero for
 * an index out of range (the record is then not to be used). */
int32_t VEK_CPDP_PVT_kestrin_get_bed(uint32_t bed, kestrin_bed_position* out);
int32_t VEK_CPDP_PVT_kestrin_get_isf(uint32_t config, uint32_t channel, kestrin_bed_position* out);

/* The 16 LFE band gains of a rate (any unlisted rate: the 48 kHz table). */
const float* VEK_CPDP_PVT_kestrin_lfe_filter_select(int32_t rate);
/* The 77 hybrid band centres in Hz of a rate (any unlisted rate: 48 kHz). */
const float* VEK_CPDP_PVT_kestrin_band_centres_select(int32_t rate);

extern const float VEK_CPDP_PVT_A_KESTRIN_LFE_FILTER_SR32K[16];
extern const float VEK_CPDP_PVT_A_KESTRIN_LFE_FILTER_SR44K1[16];
extern const float VEK_CPDP_PVT_A_KESTRIN_LFE_FILTER_SR46034[16];
extern const float VEK_CPDP_PVT_A_KESTRIN_LFE_FILTER_SR46080[16];
extern const float VEK_CPDP_PVT_A_KESTRIN_LFE_FILTER_SR48K[16];
extern const float VEK_CPDP_PVT_A_KESTRIN_LFE_FILTER_SR51K2[16];
extern const float VEK_CPDP_PVT_A_KESTRIN_BAND_CENTRES_SR32K[77];
extern const float VEK_CPDP_PVT_A_KESTRIN_BAND_CENTRES_SR44K1[77];
extern const float VEK_CPDP_PVT_A_KESTRIN_BAND_CENTRES_SR46034[77];
extern const float VEK_CPDP_PVT_A_KESTRIN_BAND_CENTRES_SR46080[77];
extern const float VEK_CPDP_PVT_A_KESTRIN_BAND_CENTRES_SR48K[77];
extern const float VEK_CPDP_PVT_A_KESTRIN_BAND_CENTRES_SR51K2[77];

/* Listener-frame position of an object: front, side (left positive) and height
 * inside the group's box, and its distance; warp non-zero maps the cube onto
 * the sphere first. */
void VEK_CPDP_PVT_get_kestrin_pos_from_metadata(const kestrin_distance_group* g, const kestrin_bed_position* r,
                                                float* front, float* side, float* height, float* distance,
                                                int32_t warp);

/* The 36-term direction basis of a unit vector (front, side, height). */
void pca_hrtf_local_xyz_to_pan(float out[36], float x, float y, float z);

/* Both ears' direction bases and the interaural delay in samples of an object
 * at (front, side, height), distance away; ratio (<= 1) scales the delay.
 * 1 when the left ear's path is at least as long as the right ear's, else 0. */
uint32_t pca_hrtf_calc_ec_delays_unit(const kestrin_pca_tuning* t, const kestrin_distance_group* g,
                                      float basis_left[36], float basis_right[36], float* delay, float front,
                                      float side, float height, float distance, float ratio);

#ifdef __cplusplus
}
#endif

#endif /* VEK_KESTRIN_GEOMETRY_H */
