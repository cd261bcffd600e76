/*
 * Carves one caller-supplied block into the framework state, the clip record, the 688-value clip
 * vector and a run of feature states, then drives them by frame counters. Init copies the
 * switches, places the enabled features and ends in a reset; both run switches start at zero, so
 * no feature step runs until a setter turns one on. Process hands a ready frame to the frame steps
 * and advances the counters; a counter reaching its length triggers clip steps that write through
 * the slot pointers, then raises a ready flag. The steps share one scratch buffer, so they must
 * run one after another and leave nothing in it for later.
 */
#include "feature_framework.h"

#include <algorithm>
#include <cstring>

#include "feature_tables.h"
#include "features/binaural_cues.h"
#include "features/cepstrum.h"
#include "features/flux_residual.h"
#include "features/idle.h"
#include "features/spectral_shape.h"
#include "features/sub_band_energy.h"
#include "placement.h"

using vek::classifier::advance;
using vek::classifier::align_up;

namespace {

// The offsets below count from the raw memory pointer, not from the aligned state, and the record
// and vector are then aligned up by at most 7 bytes. Changing one means rechecking the assertions
// at the end and the size in feature_query_clip_mem.
constexpr uint64_t kClipRecordOffset = 215;  // the clip memory's place behind the base
constexpr uint64_t kClipValuesOffset = 374;
constexpr uint64_t kFeaturesOffset = 3140;  // framework record, clip record and clip vector
constexpr uint32_t kClipValues = 688;
constexpr uint32_t kBinauralOffset = 484;
constexpr uint32_t kBinauralClipFrames = 48;
constexpr uint32_t kBandDomain = 2;
constexpr uint32_t kWeightedClipFrames = 32;

// First entry of each output slot in the clip vector.
constexpr uint32_t kSlotEntry[15] = {0, 241, 217, 278, 265, 323, 326, 329, 332, 336, 372, 444, 420, 484, 456};
// Indexes into kSlotEntry and the record's slot array. Slot numbers do not follow vector order:
// kSbsc is slot 1 but starts at entry 241, behind kSbpp, slot 2, at 217.
enum Slot : uint32_t {
  kSben = 0, kSbsc = 1, kSbpp = 2, kMfcc = 3, kResi = 4, kMfccFlux = 5, kSpecFlux = 6, kDeltaMfcc = 10,
  kIcsc = 13, kSbenRhythm = 14,
};

// Ties a feature's switch, as a pointer to member, to its size queries, so both query functions
// can walk one table. A feature placed by lay_out_features needs its entry here, or the queried
// block comes out too small.
struct FeatureSize {
  uint32_t feature_init_params::*enable;
  uint64_t (*memory)();
  uint64_t (*scratch)();  // null: not counted
};

// One switch governs two states, so their sizes are added here and the layout advances by the same
// sum.
uint64_t mfcc_with_flux_memory() { return VEK_CPDP_PVT_mfcc_query_memory() + VEK_CPDP_PVT_mfcc_flux_query_memory(); }

// In memory order.
constexpr FeatureSize kFeatures[] = {
    {&feature_init_params::sben_enable, VEK_CPDP_PVT_sben_query_memory, VEK_CPDP_PVT_sben_query_scratch},
    {&feature_init_params::sbpp_enable, VEK_CPDP_PVT_sbpp_query_memory, VEK_CPDP_PVT_sbpp_query_scratch},
    {&feature_init_params::sbsc_enable, VEK_CPDP_PVT_sbsc_query_memory, VEK_CPDP_PVT_sbsc_query_scratch},
    {&feature_init_params::mfcc_enable, mfcc_with_flux_memory, VEK_CPDP_PVT_mfcc_query_scratch},
    {&feature_init_params::spec_flux_enable, VEK_CPDP_PVT_spec_flux_query_memory,
     VEK_CPDP_PVT_spec_flux_query_scratch},
    {&feature_init_params::resi_enable, VEK_CPDP_PVT_resi_query_memory, VEK_CPDP_PVT_resi_query_scratch},
    {&feature_init_params::zcr_enable, VEK_CPDP_PVT_zcr_query_memory, nullptr},
    {&feature_init_params::acorr_enable, VEK_CPDP_PVT_acorr_query_memory, VEK_CPDP_PVT_acorr_query_scratch},
    {&feature_init_params::chroma_enable, VEK_CPDP_PVT_chroma_query_memory, VEK_CPDP_PVT_chroma_query_scratch},
    {&feature_init_params::lfra_enable, VEK_CPDP_PVT_lfra_query_memory, VEK_CPDP_PVT_lfra_query_scratch},
    {&feature_init_params::hfra_enable, VEK_CPDP_PVT_hfra_query_memory, VEK_CPDP_PVT_hfra_query_scratch},
    {&feature_init_params::icsc_enable, VEK_CPDP_PVT_icsc_query_memory, VEK_CPDP_PVT_icsc_query_scratch},
};

// Band input always carries the rate's band tables; the clip weights come
// only with the 32-frame clips they are made for.
feature_setup_record setup_record(const feature_init_params& p) {
  feature_setup_record r{};
  // An unknown rate of -1 becomes row 0 in this unsigned field; the test below uses the signed
  // original, so the tables still stay null for it.
  r.rate_row = static_cast<uint32_t>(std::max(p.rate_row, 0));
  r.input_domain = p.input_domain;
  r.first_clip_frame = p.first_clip_frame;
  r.update_interval = p.update_interval;
  r.clip_length = p.clip_length;
  r.long_rhythm_enable = p.long_rhythm_enable;
  r.clip_weights_enable = p.clip_weights_enable;
  r.rap_enable = p.rap_enable;
  r.hamming_inv_sum = 1.0f;
  r.step_inv_sum = -1.0f;
  // Leaving here keeps the table pointers null and the band count zero, and the rate never indexes
  // a table outside rows 0 to 2.
  if (p.input_domain != kBandDomain || p.rate_row < 0 || p.rate_row > 2) return r;
  r.guard_shift = 3;
  r.bass_band_count = VEK_CPDP_PVT_spec_bassband_bins_hcqmf_tab[r.rate_row];
  r.subband_edges = VEK_CPDP_PVT_spec_subband_bins_hcqmf_tab[r.rate_row];
  r.subband_reciprocals = VEK_CPDP_PVT_spec_subband_reciprocal_hcqmf_tab[r.rate_row];
  // The switch must be exactly 1, not merely nonzero. Init later tests hamming_weights for null to
  // choose the clip's value count, so the pointer also serves as the sign that weighting is on.
  if (p.clip_length == kWeightedClipFrames && p.clip_weights_enable == 1) {
    r.hamming_weights = VEK_CPDP_PVT_hamming_weight_frm32_tab;
    r.step_weights = VEK_CPDP_PVT_step_weight_frm32_tab;
    r.hamming_inv_sum = VEK_CPDP_PVT_hamming_weight_frm32_inv_sum;
    r.step_inv_sum = VEK_CPDP_PVT_step_weight_frm32_inv_sum;
  }
  return r;
}

// Each feature at the first 8-byte boundary at or after the running position.
template <class State, class Init>
State* place(std::byte*& at, bool enabled, uint64_t bytes, Init init) {
  // A disabled feature takes no bytes and gets a null state, which reset and close then pass on.
  if (!enabled) return nullptr;
  State* s = init(at);
  // Advances by the queried size from the unaligned position, not from the returned pointer, so
  // that the total matches what feature_query_memory reported.
  at += bytes;
  return s;
}

// Reads the enable words from the state, so init must have copied them first. The setup record
// lives on init's stack: the pointer handed to the features is good only until feature_init
// returns.
void lay_out_features(feature_state* s, std::byte* at, const feature_setup_record* r) {
  s->sben = place<sben_state>(at, s->sben_enable != 0, VEK_CPDP_PVT_sben_query_memory(),
                              [r](void* m) { return VEK_CPDP_PVT_sben_init(m, r); });
  s->sbpp = place<sbpp_state>(at, s->sbpp_enable != 0, VEK_CPDP_PVT_sbpp_query_memory(),
                              [r](void* m) { return VEK_CPDP_PVT_sbpp_init(m, r); });
  s->sbsc = place<sbsc_state>(at, s->sbsc_enable != 0, VEK_CPDP_PVT_sbsc_query_memory(),
                              [r](void* m) { return VEK_CPDP_PVT_sbsc_init(m, r); });
  if (s->mfcc_enable != 0) {
    s->mfcc = VEK_CPDP_PVT_mfcc_init(at, r);
    // The flux state starts one full mfcc size further on, so the two regions do not overlap.
    s->mfcc_flux = VEK_CPDP_PVT_mfcc_flux_init(at + VEK_CPDP_PVT_mfcc_query_memory(), r);
    at += mfcc_with_flux_memory();
  }
  s->spec_flux = place<spec_flux_state>(at, s->spec_flux_enable != 0, VEK_CPDP_PVT_spec_flux_query_memory(),
                                        [r](void* m) { return VEK_CPDP_PVT_spec_flux_init(m, r); });
  s->resi = place<resi_state>(at, s->resi_enable != 0, VEK_CPDP_PVT_resi_query_memory(),
                              [r](void* m) { return VEK_CPDP_PVT_resi_init(m, r); });
  s->zcr = place<zcr_state>(at, s->zcr_enable != 0, VEK_CPDP_PVT_zcr_query_memory(),
                            [r](void* m) { return VEK_CPDP_PVT_zcr_init(m, r); });
  s->acorr = place<acorr_state>(at, s->acorr_enable != 0, VEK_CPDP_PVT_acorr_query_memory(),
                                [](void* m) { return VEK_CPDP_PVT_acorr_init(m); });
  s->chroma = place<chroma_state>(at, s->chroma_enable != 0, VEK_CPDP_PVT_chroma_query_memory(),
                                  [r](void* m) { return VEK_CPDP_PVT_chroma_init(m, r); });
  s->lfra = place<lfra_state>(at, s->lfra_enable != 0, VEK_CPDP_PVT_lfra_query_memory(),
                              [r](void* m) { return VEK_CPDP_PVT_lfra_init(m, r); });
  s->hfra = place<hfra_state>(at, s->hfra_enable != 0, VEK_CPDP_PVT_hfra_query_memory(),
                              [r](void* m) { return VEK_CPDP_PVT_hfra_init(m, r); });
  s->icsc = place<icsc_state>(at, s->icsc_enable != 0, VEK_CPDP_PVT_icsc_query_memory(),
                              [r](void* m) { return VEK_CPDP_PVT_icsc_init(m, r); });
}

// Runs the per-frame work for whichever of the two paths is switched on; with both off it does
// nothing, though the caller still consumes the frame.
void frame_steps(feature_state* s, const mi_input_buffer* input, void* scratch) {
  const mi_spectrum_frame* frame = input->frame;
  if (s->legacy_enable != 0) {
    if (s->sben_enable != 0) VEK_CPDP_PVT_sben_frame_process(s->sben, frame);
    if (s->resi_enable != 0) VEK_CPDP_PVT_resi_frame_process(s->resi, frame, scratch);
    if (s->spec_flux_enable != 0) VEK_CPDP_PVT_spec_flux_frame_process(s->spec_flux, frame);
    if (s->sbsc_enable != 0) VEK_CPDP_PVT_sbsc_frame_process(s->sbsc, frame);
    if (s->sbpp_enable != 0) VEK_CPDP_PVT_sbpp_frame_process(s->sbpp, frame);
    if (s->mfcc_enable != 0) {
      VEK_CPDP_PVT_mfcc_frame_process(s->mfcc, frame, scratch);
      // Needs the mfcc frame step just before it, since it takes that state's current coefficients
      // as input; swapped, it would be handed those from before this frame.
      VEK_CPDP_PVT_mfcc_flux_frame_process(s->mfcc_flux, VEK_CPDP_PVT_mfcc_get_current_mfcc(s->mfcc), scratch);
    }
  }
  // A library opened without the binaural switch has no capture history to read.
  if (s->binaural_enable != 0 && s->icsc_enable != 0 && frame->capture != nullptr)
    VEK_CPDP_PVT_icsc_frame_process(s->icsc, frame, scratch);
}

// Turns what the frame steps gathered into clip values, written directly into the vector through
// the slots. A disabled feature's range is left as it was: zero since init.
void clip_steps(feature_state* s, void* scratch) {
  float* const* slot = s->clip->slot;
  if (s->sben_enable != 0) VEK_CPDP_PVT_sben_clip_process(s->sben, slot[kSben], slot[kSbenRhythm], scratch);
  if (s->sbsc_enable != 0) VEK_CPDP_PVT_sbsc_clip_process(s->sbsc, slot[kSbsc], scratch);
  if (s->sbpp_enable != 0) VEK_CPDP_PVT_sbpp_clip_process(s->sbpp, slot[kSbpp], scratch);
  if (s->spec_flux_enable != 0) VEK_CPDP_PVT_spec_flux_clip_process(s->spec_flux, slot[kSpecFlux], scratch);
  if (s->mfcc_enable != 0) {
    VEK_CPDP_PVT_mfcc_clip_process(s->mfcc, slot[kMfcc], slot[kDeltaMfcc], scratch);
    VEK_CPDP_PVT_mfcc_flux_clip_process(s->mfcc_flux, slot[kMfccFlux], scratch);
  }
  if (s->resi_enable != 0) {
    // Without the sub-band energy state the floor is that of an empty clip.
    const float floor = s->sben != nullptr ? VEK_CPDP_PVT_sben_get_norm_en(s->sben) : 0x1p-32f;
    // Comes after the sub-band energy clip step, so the floor is read once that step has handled
    // the same clip.
    VEK_CPDP_PVT_resi_clip_process(s->resi, slot[kResi], scratch, floor);
  }
}

}  // namespace

extern "C" {

// Starts from the fixed part of 3140 bytes and adds the enabled features. The parameters must be
// the ones later given to init, since a switch turned on in between would place a feature past the
// end.
uint64_t VEK_CPDP_PVT_feature_query_memory(const feature_init_params* p) {
  uint64_t bytes = kFeaturesOffset;
  for (const FeatureSize& f : kFeatures)
    if (p->*f.enable != 0) bytes += f.memory();
  return bytes;
}

uint64_t VEK_CPDP_PVT_feature_query_scratch(const feature_init_params* p) {
  // The largest need, not the sum, because the steps reuse one buffer in turn: needs of 100 and
  // 300 bytes give 300.
  uint64_t bytes = 0;
  for (const FeatureSize& f : kFeatures)
    if (p->*f.enable != 0 && f.scratch != nullptr) bytes = std::max(bytes, f.scratch());
  return bytes;
}

// With 8-byte pointers this is 7 + 152 for the record and 7 + 2752 for the vector, the 7s being
// alignment slack. Init clears this many bytes from offset 215, ending at 3133, short of the
// features at 3140.
uint64_t VEK_CPDP_PVT_feature_query_clip_mem(void) { return 2918; }
uint64_t VEK_CPDP_PVT_feature_query_clip_fea_mem(void) { return 4 * kClipValues; }

// Neither pointer may be null, and the memory must hold at least feature_query_memory bytes for
// the same parameters; it stays the caller's.
feature_state* VEK_CPDP_PVT_feature_init(void* memory, const feature_init_params* p) {
  auto* s = align_up<feature_state>(memory, 8);
  std::memset(s, 0, sizeof *s);
  s->frame_skip = p->frame_skip;
  s->frame_counter = p->first_clip_frame;
  s->clip_length = p->clip_length;
  // Restarting here makes clips overlap: with a length of 32 and an interval of 8 the counter
  // resumes at 24, so the next clip is due 8 frames later and shares 24 frames with the last. An
  // interval of 0 would leave the counter at its target and run the clip steps on every call.
  s->frame_counter_restart = p->clip_length - p->update_interval;
  s->sben_enable = p->sben_enable;
  s->sbpp_enable = p->sbpp_enable;
  s->sbsc_enable = p->sbsc_enable;
  s->mfcc_enable = p->mfcc_enable;
  s->spec_flux_enable = p->spec_flux_enable;
  s->resi_enable = p->resi_enable;
  s->zcr_enable = p->zcr_enable;
  s->acorr_enable = p->acorr_enable;
  s->chroma_enable = p->chroma_enable;
  s->hfra_enable = p->hfra_enable;
  s->lfra_enable = p->lfra_enable;
  s->icsc_enable = p->icsc_enable;
  s->binaural_counter = kBinauralClipFrames - p->update_interval;
  s->binaural_counter_restart = s->binaural_counter;

  // Must precede the slot and view setup, which lies in the cleared range.
  std::memset(advance(memory, kClipRecordOffset), 0, VEK_CPDP_PVT_feature_query_clip_mem());
  s->clip = align_up<feature_clip_record>(advance(memory, kClipRecordOffset), 8);
  float* values = align_up<float>(advance(memory, kClipValuesOffset), 8);
  for (uint32_t k = 0; k < 15; ++k) s->clip->slot[k] = values + kSlotEntry[k];
  const feature_setup_record setup = setup_record(*p);
  // Both flags start clear. The count is 420 with clip weights, otherwise 684, which is where the
  // 200 binaural values from entry 484 end.
  s->clip->clip = {0, setup.hamming_weights != nullptr ? 420u : 684u, values, 0, 200, values + kBinauralOffset};

  lay_out_features(s, advance(memory, kFeaturesOffset), &setup);
  // Has to come last, as it passes the placed feature states to their resets and sets the starting
  // counters.
  VEK_CPDP_PVT_feature_reset(s, p->first_clip_frame, 1, 1);
  return s;
}

// Restarts either path without touching the other's counter; the skip counter is shared and
// restarts regardless. The clip record is left alone, so a clip already marked ready stays ready.
void VEK_CPDP_PVT_feature_reset(feature_state* s, uint32_t first_clip_frame, uint32_t legacy, uint32_t binaural) {
  if (s == nullptr) return;
  s->skip_counter = 0;
  if (legacy != 0) {
    s->frame_counter = first_clip_frame;
    // These calls are not guarded by the enable words, so a disabled feature's reset receives null
    // and must accept it.
    VEK_CPDP_PVT_sben_reset(s->sben, first_clip_frame);
    VEK_CPDP_PVT_sbpp_reset(s->sbpp, first_clip_frame);
    VEK_CPDP_PVT_sbsc_reset(s->sbsc, first_clip_frame);
    VEK_CPDP_PVT_mfcc_reset(s->mfcc, first_clip_frame);
    VEK_CPDP_PVT_mfcc_flux_reset(s->mfcc_flux, first_clip_frame);
    VEK_CPDP_PVT_spec_flux_reset(s->spec_flux, first_clip_frame);
    VEK_CPDP_PVT_resi_reset(s->resi, first_clip_frame);
  }
  if (binaural != 0 && s->icsc_enable != 0) {
    // Lines the first binaural clip up with the first ordinary one: starting at frame 0 with a
    // clip length of 32 gives 0 - 32 + 48 = 16, and 32 more frames reach 48. The unsigned
    // subtraction may wrap, but the addition brings it back.
    s->binaural_counter = first_clip_frame - s->clip_length + kBinauralClipFrames;
    VEK_CPDP_PVT_icsc_reset(s->icsc, s->binaural_counter);
  }
}

// Switching off only freezes the counter; switching on again resumes from there unless a reset
// comes between.
void VEK_CPDP_PVT_feature_set_legacy_enable(feature_state* s, uint32_t enable) {
  if (s != nullptr) s->legacy_enable = enable;
}

void VEK_CPDP_PVT_feature_set_binaural_enable(feature_state* s, uint32_t enable) {
  if (s != nullptr) s->binaural_enable = enable;
}

// Points into the framework's own memory, so the classifier clears the ready flags in place. Fetch
// it before close, which zeroes the record pointer.
clip_fea_vec* VEK_CPDP_PVT_feature_get_clip_fea_vec(feature_state* s) { return &s->clip->clip; }

void VEK_CPDP_PVT_feature_process(feature_state* s, mi_input_buffer* input, void* scratch) {
  // With frame_skip 1, the first ready frame finds the counter at 0 and is passed over, raising it
  // to 1; the second matches and is processed.
  if (input->frame_ready != 0 && s->skip_counter == s->frame_skip) {
    frame_steps(s, input, scratch);
    s->skip_counter = 0;
    if (s->legacy_enable != 0) ++s->frame_counter;
    // Counts processed frames even if frame_steps left out the binaural step for want of a capture
    // history.
    if (s->binaural_enable != 0) ++s->binaural_counter;
    // Marks the frame as consumed, and also keeps the last test of this method from counting it as
    // skipped.
    input->frame_ready = 0;
  }
  // Tests for equality, so the counter must start no higher than the clip length. It stands
  // outside the frame block but fires in the same call as the clip's last frame, because the
  // counter has just been advanced.
  if (s->legacy_enable != 0 && s->frame_counter == s->clip_length) {
    clip_steps(s, scratch);
    // Raised only once the values are written. The classifier scales them in place, so the next
    // clip's steps must write their ranges afresh; a clip not yet consumed is simply overwritten
    // by the newer one.
    s->clip->clip.ready = 1;
    s->frame_counter = s->frame_counter_restart;
  }
  if (s->binaural_enable != 0 && s->binaural_counter == kBinauralClipFrames) {
    if (s->icsc_enable != 0) VEK_CPDP_PVT_icsc_clip_process(s->icsc, s->clip->slot[kIcsc], scratch);
    // Raised on schedule even with icsc disabled; the binaural range then still holds the zeros
    // from init.
    s->clip->clip.binaural_ready = 1;
    s->binaural_counter = s->binaural_counter_restart;
  }
  // A frame the skip counter passed over.
  if (input->frame_ready != 0) ++s->skip_counter;
}

// Feature states are closed first because the final clear wipes the pointers to them. Only the
// framework state is zeroed here, not the clip record or vector, and the block is not freed.
void VEK_CPDP_PVT_feature_close(feature_state* s) {
  if (s == nullptr) return;
  VEK_CPDP_PVT_sben_close(s->sben);
  VEK_CPDP_PVT_sbpp_close(s->sbpp);
  VEK_CPDP_PVT_sbsc_close(s->sbsc);
  VEK_CPDP_PVT_mfcc_close(s->mfcc);
  VEK_CPDP_PVT_mfcc_flux_close(s->mfcc_flux);
  VEK_CPDP_PVT_spec_flux_close(s->spec_flux);
  VEK_CPDP_PVT_resi_close(s->resi);
  VEK_CPDP_PVT_zcr_close(s->zcr);
  VEK_CPDP_PVT_acorr_close(s->acorr);
  VEK_CPDP_PVT_chroma_close(s->chroma);
  VEK_CPDP_PVT_lfra_close(s->lfra);
  VEK_CPDP_PVT_hfra_close(s->hfra);
  VEK_CPDP_PVT_icsc_close(s->icsc);
  std::memset(s, 0, sizeof *s);
}

}  // extern "C"

static_assert(sizeof(feature_state) <= kClipRecordOffset, "the record lies ahead of the clip memory");
// The 7 is the most that aligning to 8 bytes can add. With 8-byte pointers the record takes 152
// bytes, so 215 + 7 + 152 = 374 fits exactly: one more field means moving the later offsets.
static_assert(kClipRecordOffset + 7 + sizeof(feature_clip_record) <= kClipValuesOffset,
              "the clip record lies ahead of the clip vector");
// Here 374 + 7 + 2752 = 3133, leaving 7 bytes before the features.
static_assert(kClipValuesOffset + 7 + 4 * kClipValues <= kFeaturesOffset, "the clip vector fits the framework");
