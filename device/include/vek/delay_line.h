/* Delay line of typed elements: every slot holds one component per element
 * type of a type table, and each type supplies its own size, alignment,
 * initialisation, copy and reset, so the same ring code stores any value.
 * Internal interface of the library, usable from C. */
#ifndef VEK_DELAY_LINE_H
#define VEK_DELAY_LINE_H

#include <stdint.h>

#include "vek/vek_cpdp_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One element type (56 bytes). A table of them ends with a record whose size
 * function is null and whose fixed size is 0. */
typedef struct delay_line_element_type {
  const void* context;                     /* the type's parameters */
  uint64_t (*size)(const void* context);   /* bytes of one component; null: fixed_size */
  uint64_t fixed_size;
  uint64_t alignment;                      /* of a component, a power of two */
  void (*initialize)(const void* context, void* component);
  void (*copy)(const void* context, const void* src, void* dst);            /* null: byte copy */
  void (*reset)(const void* context, const void* fill, void* dst);          /* null: clear or copy fill */
} delay_line_element_type;

/* A ring of slots; element table: one array of component pointers per slot,
 * one pointer per type. */
typedef struct delay_line {
  void*** elements;
  uint32_t length;   /* slots in use */
  uint32_t position; /* the slot the next write fills */
} delay_line;

/* Bytes for a line of `length` slots of the table's types, alignment slack included. */
uint64_t VEK_CPDP_PVT_delay_line_query_memory(const delay_line_element_type* types, uint32_t length);
/* Lays the line out and initialises every component; position 0. */
delay_line* VEK_CPDP_PVT_delay_line_init(const delay_line_element_type* types, uint32_t length, void* memory);

/* The variadic arguments follow the type table, one per type. */
/* Length (at most the built length) and position 0; every component reset
 * from its fill (a null fill clears a type without a reset function). */
void VEK_CPDP_PVT_delay_line_reset(delay_line* line, const delay_line_element_type* types, uint32_t length, ...);
/* Copies one value per type into the slot at the position, then moves on. */
void VEK_CPDP_PVT_delay_line_write(delay_line* line, const delay_line_element_type* types, ...);
/* Stores (void**) the components at the position for the caller to fill, then moves on. */
void VEK_CPDP_PVT_delay_line_write_indirect(delay_line* line, const delay_line_element_type* types, ...);
/* Stores (void**, null skips) the components of the oldest slot. */
void VEK_CPDP_PVT_delay_line_peek_indirect(delay_line* line, const delay_line_element_type* types, ...);
/* The same for the slot written length - offset writes ago. */
void VEK_CPDP_PVT_delay_line_peek_indirect_offset(delay_line* line, const delay_line_element_type* types,
                                                  uint32_t offset, ...);

/* The complex band vector type: `count` of up to `count_max` vectors of
 * `length` complex values. Its component holds the 32-byte aligned array of
 * vector pointers, the count behind it, then the vectors (32-byte aligned). */
typedef struct delay_line_clvec_shape {
  uint32_t count_max;
  uint32_t length;
} delay_line_clvec_shape;

uint64_t VEK_CPDP_PVT_delay_line_clvec_size_query(const void* context);
void VEK_CPDP_PVT_delay_line_clvec_initialize(const void* context, void* component);
void VEK_CPDP_PVT_delay_line_clvec_copy(const void* context, const void* src, void* dst);
/* dst takes the fill's count, and that many vectors are zeroed. */
void VEK_CPDP_PVT_delay_line_clvec_reset(const void* context, const void* fill, void* dst);

/* The vector pointers of a clvec component (or of a fill record). */
static inline zyl_cplx** delay_line_clvec_vectors(const void* component) {
  return (zyl_cplx**)(((uintptr_t)component + 31u) & ~(uintptr_t)31u);
}
static inline uint32_t* delay_line_clvec_count(const void* component, const delay_line_clvec_shape* shape) {
  return (uint32_t*)(delay_line_clvec_vectors(component) + shape->count_max);
}

/* The two tables of one band vector of 80 values: the height virtualizer's
 * all-pass lines and its reverberation lines. */
extern const delay_line_clvec_shape VEK_CPDP_PVT_DELAY_LINE_CLVEC_SHAPE;
extern const delay_line_element_type VEK_CPDP_PVT_A_HP_HEIGHT_ALLPASS_TYPES[2];
extern const delay_line_element_type VEK_CPDP_PVT_A_HP_HEIGHT_REVERB_TYPES[2];

#ifdef __cplusplus
}
#endif

#endif /* VEK_DELAY_LINE_H */
