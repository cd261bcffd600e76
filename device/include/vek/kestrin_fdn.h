/* Late reverberation of the headphone renderer: a four-line feedback delay
 * network in the band domain, one step per time slot, and its two building
 * blocks, a ring of whole slots and a bank of complex all-pass stages.
 *
 * Band data is held in groups of four bands: per group, per line, the four
 * real parts then the four imaginary parts (32 bytes per line and group).
 * Internal interface of the library, usable from C. */
#ifndef VEK_KESTRIN_FDN_H
#define VEK_KESTRIN_FDN_H

#include <stdint.h>

#include "vek/kestrin_tuning.h"
#include "vek/vek_cpdp_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Shape of the network, from its room record. */
typedef struct kestrin_fdn_dims {
  uint32_t allpass_total; /* sum of the all-pass delays */
  uint32_t input_slots;
  uint32_t delay_slots;
  uint32_t lines_in;      /* 1 or 4 */
  uint32_t bands;
} kestrin_fdn_dims;

/* Ring of length slots of stride bytes (four lines per group of bands). */
typedef struct delay {
  uint32_t length;
  uint32_t position;
  uint8_t* buffer;
  uint64_t stride;
} delay;

/* Complex all-pass stages; stage i owns the slot buffers that start at the sum
 * of the delays of the stages before it, one per slot of its own delay. */
typedef struct cx_allpass {
  uint32_t* positions;
  uint8_t** slot_buffers;
} cx_allpass;

typedef struct bf1_fdn_state {
  cx_allpass* allpass;
  delay* input;        /* the direct path's sends, input-slots long */
  delay* lines;        /* the four lines, delay-slots long */
  uint32_t allpass_total;
  uint32_t input_slots;
  uint32_t delay_slots;
  uint32_t bands;
  uint32_t taps_enabled;
} bf1_fdn_state;

const char* VEK_CPDP_PVT_bf1_fdn_get_version(void);
uint64_t VEK_CPDP_PVT_bf1_fdn_query_memory(const kestrin_fdn_dims* d);
/* Lays the network out in memory (the query's bytes, any alignment) with every
 * buffer cleared. */
bf1_fdn_state* VEK_CPDP_PVT_bf1_fdn_init(const kestrin_fdn_dims* d, void* memory);
/* The input slot of the next step, where the direct path adds its sends. */
float* VEK_CPDP_PVT_bf1_fdn_get_write_pointer(bf1_fdn_state* s);
/* One step: adds the late field to two 80-band slots, bands below
 * min(room bands, 77) only. */
void VEK_CPDP_PVT_bf1_fdn_process_block(bf1_fdn_state* s, const kestrin_room_tuning* room, zyl_cplx* out_left,
                                        zyl_cplx* out_right);
/* Runs every slot of buf: channels 2..5 feed input lines 0..3, the late field
 * is added to channels 0 and 1. Three channels disable the extra taps. */
void VEK_CPDP_PVT_bf1_fdn_process(bf1_fdn_state* s, const kestrin_room_tuning* room, clvec_buffer* buf);

uint64_t VEK_CPDP_PVT_delay_query_memory(uint64_t stride, uint32_t n);
delay* VEK_CPDP_PVT_delay_init(int32_t stride, uint32_t n, void* memory);
/* The slot at the position; the position then moves on. */
uint8_t* VEK_CPDP_PVT_delay_write(delay* ring);
uint8_t* VEK_CPDP_PVT_delay_get_write_ptr(delay* ring);
/* The slot d positions back (d <= length). */
uint8_t* VEK_CPDP_PVT_delay_read(delay* ring, uint32_t d);

uint64_t VEK_CPDP_PVT_cx_allpass_query_memory(uint32_t slots, uint32_t bands, int32_t lines);
cx_allpass* VEK_CPDP_PVT_cx_allpass_init(uint32_t slots, uint32_t bands, uint32_t lines, void* memory);
/* The room's stages over one line of data, in place. */
void VEK_CPDP_PVT_cx_allpass_process(cx_allpass* bank, const kestrin_room_tuning* room, uint32_t bands,
                                     float* data);
/* The room's stages over four lines, from in to out. */
void VEK_CPDP_PVT_cx_allpass_process_4(cx_allpass* bank, const kestrin_room_tuning* room, uint32_t bands,
                                       const float* in, float* out);

#ifdef __cplusplus
}
#endif

#endif /* VEK_KESTRIN_FDN_H */
