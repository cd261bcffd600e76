/* Band-domain pieces of the processing core that the block pipeline and the
 * post-virtualizer chain share: the band-buffer mixer with its fixed upmix
 * matrices, the partition levels and linear high-frequency gains, and the bass
 * extraction into the LFE channel with its weight rule.
 *
 * Internal interface of the library, usable from C. */
#ifndef VEK_CPDP_BAND_H
#define VEK_CPDP_BAND_H

#include <stdint.h>

#include "vek/vek_cpdp_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Band-buffer mixer ------------------------------------------------------
 * Replaces the channels of a clvec_buffer, slot by slot and in place, by real
 * weighted sums of its channels: n_out outputs from n_in inputs through an
 * n_out x n_in matrix kept as sparse rows (only gains unequal to 0.0; a NaN is
 * kept). */

/* One output channel: count input channel numbers, ascending, with their gains. */
typedef struct clvec_buffer_mixer_row {
  const uint32_t* indices;
  const float* gains;
  uint32_t count;
} clvec_buffer_mixer_row;

/* The mixer handle. */
typedef struct clvec_buffer_mixer_coefs {
  const clvec_buffer_mixer_row* rows; /* n_out rows, in output order */
  uint32_t n_in;
  uint32_t n_out;
} clvec_buffer_mixer_coefs;

/* Bytes for a mixer of n_in inputs and n_out outputs, every row full and any
 * alignment of the block: (8 n_in + 86) n_out + 78. */
uint64_t VEK_CPDP_PVT_clvec_buffer_mixer_coefs_query_memory(uint32_t n_in, uint32_t n_out);

/* Builds the mixer of the dense matrix gains[o * n_in + i] in memory (at least
 * the queried size) and returns its handle at the first 32-byte boundary. The
 * matrix is read with n_in as its row length. */
clvec_buffer_mixer_coefs* VEK_CPDP_PVT_clvec_buffer_mixer_coefs_gen_init(uint32_t n_in, uint32_t n_out,
                                                                         const float* gains, void* memory);

/* Scratch of one mixer application: min(n_in, n_out) vectors of the band count
 * rounded up to a multiple of 4, plus the alignment slack. */
uint64_t VEK_CPDP_PVT_clvec_buffer_mixer_coefs_query_scratch(uint32_t n_in, uint32_t n_out, uint32_t bands);

/* Mixes every slot of buffer in place: reads input channels 0 .. n_in - 1 of the
 * handle (whatever the buffer's channel count), writes outputs 0 .. n_out - 1,
 * sets the buffer's channel count to n_out and returns a mask with bit o set for
 * every output o whose row is empty (it came out zero). Channels at and above
 * n_out keep their contents. The buffer needs slot arrays for max(n_in, n_out)
 * channels; scratch needs no alignment. */
uint32_t VEK_CPDP_PVT_clvec_buffer_mixer_process(clvec_buffer* buffer, const clvec_buffer_mixer_coefs* mixer,
                                                 void* scratch);

/* One output vector of one slot: destination = the row's weighted sum of the
 * slot vectors of channels (a buffer's channel table) over bands complex
 * values. Returns 1 when the row is empty (destination zeroed), else 0. The
 * destination must not be one of the row's inputs. */
uint32_t mix_clvecs(zyl_cplx* destination, zyl_cplx** const* channels, const clvec_buffer_mixer_row* row,
                    uint32_t slot, uint32_t bands);

/* Fixed upmix matrices of the upper filter-bank bands, rows = output channels
 * in layout order, columns = the input layout's channels: a mixer built from
 * one takes n_in = its column count, the total channel count of the input
 * format. The DX tables serve the target layout without heights (first rows
 * only) and with two heights. */
extern const float VEK_CPDP_PVT_A_VEK_CPDP_HF_UPMIX_STEREO_TO_5D1DX[8 * 2];
extern const float VEK_CPDP_PVT_A_VEK_CPDP_HF_UPMIX_STEREO_TO_7D1DX[10 * 2];
extern const float VEK_CPDP_PVT_A_VEK_CPDP_HF_UPMIX_5D1_TO_5D1D2[8 * 6];
extern const float VEK_CPDP_PVT_A_VEK_CPDP_HF_UPMIX_5D1_TO_7D1DX[10 * 6];
extern const float VEK_CPDP_PVT_A_VEK_CPDP_HF_UPMIX_7D1_TO_5D1D2[8 * 8];
extern const float VEK_CPDP_PVT_A_VEK_CPDP_HF_UPMIX_7D1_TO_7D1D2[10 * 8];

/* ---- Partition levels and linear high-frequency gains ---------------------- */

/* Measures one block (4 slots of at least 80 values) on the partition grid:
 * the power of every buffer channel c goes to level channel channel_map[c] (an
 * entry not below levels->channels leaves the channel out); level channel o,
 * partition p becomes its power in norm_log minus (offset_a + offset_b),
 * clamped to -1.0 .. 0.23076923 (+30 dB); partitions from levels->partitions
 * to 19 are -1.0. The first levels->channels rows of gains are cleared (20
 * values each). partition_end: 20 non-decreasing exclusive end bands, at most
 * 80. The second argument is not read. Any number of channels may share a
 * level channel. */
void VEK_CPDP_PVT_q2le_process(const clvec_buffer* in, uint64_t unused, const uint32_t* partition_end,
                               const uint32_t* channel_map, vek_cpdp_partition_levels* levels,
                               vek_cpdp_partition_levels* gains, float offset_a, float offset_b);

/* One linear gain per level channel from the top partition: the fast power of
 * two of gains[c][top] + offset, lowered by the excess of the loudest channel's
 * top-partition level over threshold (clamped to -1 .. 1 before the offset)
 * when that level exceeds it. Writes levels->channels values into out. */
void VEK_CPDP_PVT_vek_cpdp_get_lin_hf_gains(const vek_cpdp_partition_levels* levels,
                                            const vek_cpdp_partition_levels* gains, float* out, float threshold,
                                            float offset);

/* ---- Bass extraction ---------------------------------------------------------- */

/* Moves the weighted low bands 0 .. 15 of every source channel (bit i of
 * source_mask, i below the channel count) into channel destination, slot by
 * slot: e = w[k] x, destination += e, x -= e. The destination must not be a
 * source. Returns buffer. */
clvec_buffer* VEK_CPDP_PVT_bass_extraction_process(clvec_buffer* buffer, const float* weights, uint32_t source_mask,
                                                   uint32_t destination);

/* The low-pass weight of hybrid bands 0 .. 15, c^8 / (c^8 + f^8) for cutoff c
 * and centre frequency f (Hz), in single precision; returns out. */
float* VEK_CPDP_PVT_bass_extraction_coefs_gen(float out[16], int32_t cutoff, const uint32_t band_freqs[16]);

/* The commit step of the record (when dirty): effective enable, the weights
 * while enabled and the first hybrid band above the cutoff. band_freqs: the
 * rate record's 77 band centres (the first 16 are read); band_rate: its
 * band-table rate. */
struct vek_cpdp_bass_extraction_params; /* vek/vek_cpdp_records.h */
void vek_cpdp_pvt_bass_extraction_update_control(struct vek_cpdp_bass_extraction_params* record,
                                                 const uint32_t* band_freqs, uint32_t band_rate);

#ifdef __cplusplus
}
#endif

#endif /* VEK_CPDP_BAND_H */
