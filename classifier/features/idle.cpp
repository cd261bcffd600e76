/*
 * Places the state records of five features in memory from the caller, fills in their clip
 * settings and wipes them on close. The query functions come first: they tell the caller how many
 * bytes to provide for state, scratch and clip values. Init then returns the aligned record, which
 * may start up to 7 bytes into that memory, and close takes that pointer. Nothing is allocated or
 * freed here.
 */
#include "features/idle.h"

#include <cstring>

#include "placement.h"

using vek::classifier::align_up;

namespace {

// The memory must hold sizeof(State) + 7 bytes, as the query functions report. Clearing by bytes
// requires State to stay a plain record without constructors or virtual functions.
template <class State>
State* cleared(void* memory) {
  auto* s = align_up<State>(memory, 8);
  std::memset(s, 0, sizeof *s);
  return s;
}

template <class State>
void zero(State* s) {
  // A null pointer is accepted, so closing a feature that was never set up does nothing. The bytes
  // stay with the caller.
  if (s != nullptr) std::memset(s, 0, sizeof *s);
}

}  // namespace

extern "C" {

uint64_t VEK_CPDP_PVT_zcr_query_memory(void) { return sizeof(zcr_state) + 7; }
uint64_t VEK_CPDP_PVT_zcr_query_scratch(void) { return 192; }
uint64_t VEK_CPDP_PVT_zcr_query_clip_mem(void) { return 12; }

zcr_state* VEK_CPDP_PVT_zcr_init(void* memory, const feature_setup_record* setup) {
  zcr_state* s = cleared<zcr_state>(memory);
  // The other fields of the set-up record are not kept for this feature.
  s->write_index = setup->first_clip_frame;
  return s;
}

void VEK_CPDP_PVT_zcr_close(zcr_state* s) { zero(s); }

uint64_t VEK_CPDP_PVT_acorr_query_memory(void) { return sizeof(acorr_state) + 7; }
uint64_t VEK_CPDP_PVT_acorr_query_scratch(void) { return 192; }
uint64_t VEK_CPDP_PVT_acorr_query_clip_mem(void) { return 16; }
acorr_state* VEK_CPDP_PVT_acorr_init(void* memory) { return cleared<acorr_state>(memory); }
void VEK_CPDP_PVT_acorr_close(acorr_state* s) { zero(s); }

uint64_t VEK_CPDP_PVT_chroma_query_memory(void) { return sizeof(chroma_state) + 7; }
uint64_t VEK_CPDP_PVT_chroma_query_scratch(void) { return 223; }
uint64_t VEK_CPDP_PVT_chroma_query_clip_mem(void) { return 144; }

chroma_state* VEK_CPDP_PVT_chroma_init(void* memory, const feature_setup_record* setup) {
  chroma_state* s = cleared<chroma_state>(memory);
  s->update_interval = setup->update_interval;
  s->clip_frames = setup->clip_length;
  // Only the pointers are copied, so the weight tables must outlive the state; the set-up record
  // itself need not.
  s->hamming_weights = setup->hamming_weights;
  s->step_weights = setup->step_weights;
  s->hamming_inv_sum = setup->hamming_inv_sum;
  s->step_inv_sum = setup->step_inv_sum;
  s->pitch_classes = 12;
  s->two = 2;
  s->two_and_a_half = 2.5f;
  // Reset must come after clip_frames is set, because it compares the first clip frame with half
  // of it.
  VEK_CPDP_PVT_chroma_reset(s, setup->first_clip_frame);
  return s;
}

void VEK_CPDP_PVT_chroma_reset(chroma_state* s, uint32_t first_clip_frame) {
  s->write_index = first_clip_frame;
  s->clip_start = 0;
  // With 48 clip frames, a first clip at frame 24 sets the flag and one at frame 25 does not.
  // Settings and constants survive a reset.
  s->half_filled = first_clip_frame <= s->clip_frames / 2 ? 1u : 0u;
  std::memset(s->ring, 0, sizeof s->ring);
}

void VEK_CPDP_PVT_chroma_close(chroma_state* s) { zero(s); }

uint64_t VEK_CPDP_PVT_lfra_query_memory(void) { return sizeof(lfra_state) + 7; }
uint64_t VEK_CPDP_PVT_lfra_query_scratch(void) { return 7380; }
uint64_t VEK_CPDP_PVT_lfra_query_clip_mem(void) { return 96; }

lfra_state* VEK_CPDP_PVT_lfra_init(void* memory, const feature_setup_record* setup) {
  // Only the alignment is done here, as the helper that clears the whole record would also
  // overwrite the reserved bytes. Each field after them is therefore set one by one, and a new
  // field needs its own line.
  auto* s = align_up<lfra_state>(memory, 8);
  // The reserved areas are left as they are.
  std::memset(s->ring, 0, sizeof s->ring);
  std::memset(s->area, 0, sizeof s->area);
  const uint32_t constants[5] = {5, 13, 21, 32, 43};
  std::memcpy(s->constants, constants, sizeof constants);
  s->first_clip_frame = setup->first_clip_frame;
  s->update_interval = setup->update_interval;
  s->clip_start = 0;
  s->clip_frames = setup->clip_length;
  s->hamming_weights = setup->hamming_weights;
  s->unused_weights = nullptr;
  return s;
}

// Unlike init, this wipes the reserved areas as well.
void VEK_CPDP_PVT_lfra_close(lfra_state* s) { zero(s); }

uint64_t VEK_CPDP_PVT_hfra_query_memory(void) { return sizeof(hfra_state) + 7; }
uint64_t VEK_CPDP_PVT_hfra_query_scratch(void) { return 7087; }
uint64_t VEK_CPDP_PVT_hfra_query_clip_mem(void) { return 48; }

hfra_state* VEK_CPDP_PVT_hfra_init(void* memory, const feature_setup_record* setup) {
  hfra_state* s = cleared<hfra_state>(memory);
  // clip_start is not set here and keeps the 0 from clearing.
  s->first_clip_frame = setup->first_clip_frame;
  s->update_interval = setup->update_interval;
  s->clip_frames = setup->clip_length;
  return s;
}

void VEK_CPDP_PVT_hfra_close(hfra_state* s) { zero(s); }

}  // extern "C"
