// The classifier library: its configuration rules, sizes, open, reset, close
// and switches, and the loop that runs the spectrum stage, the feature
// framework and the boosted classifier once per slot of band-domain input.
#include "vek/milib.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "boosted_classifier.h"
#include "feature_framework.h"
#include "input_buffer.h"
#include "placement.h"
#include "spectrum.h"

using vek::classifier::advance;
using vek::classifier::align_up;

namespace {

// The domain decides which stages do work: band input runs all three stages, while PCM input only
// takes part in set-up and the flush countdown.
constexpr uint32_t kPcmDomain = 1;
constexpr uint32_t kBandDomain = 2;
constexpr uint32_t kHybridBands = 77;
constexpr uint32_t kViewChannels = 3;      // the library reads at most three channels
constexpr uint32_t kSlotSamples = 64;      // samples one slot stands for
constexpr uint32_t kPcmFifoSamples = 1280;

// The silent slot a flush feeds the stages: read-only, so a flush needs no
// scratch beyond the view.
alignas(32) const zyl_cplx kSilentSlot[80] = {};

// Rate indices start at 1 so that 0 can stand for an unsupported rate, which the configuration
// check then refuses with code 1.
uint32_t rate_index(uint64_t sample_rate) {
  return sample_rate == 48000 ? 1u : (sample_rate == 44100 ? 2u : (sample_rate == 32000 ? 3u : 0u));
}

// The rate row of the band tables and model variants: index - 1 for band
// input, 0 for PCM input, -1 for an unknown index.
int32_t rate_row(const zyl_milib_init_configuration& c) {
  // Band input at 32000 Hz has index 3 and so row 2; PCM input gets row 0 for each valid index.
  if (c.sample_rate_index < 1 || c.sample_rate_index > 3) return -1;
  return c.input_domain == kBandDomain ? static_cast<int32_t>(c.sample_rate_index) - 1 : 0;
}

// The memory query and the init both take the FIFO length from here, so the bytes counted match
// the bytes laid out.
uint32_t fifo_samples(const zyl_milib_init_configuration& c) {
  return c.input_domain == kPcmDomain ? kPcmFifoSamples : 0u;
}

// The braces fill the record by position, so this order must follow the field order of
// mi_pre_params; two swapped words would still compile, since its fields are all uint32_t.
mi_pre_params spectrum_params(const zyl_milib_init_configuration& c) {
  return {c.band_count, 3, c.downmix_mode, c.sample_rate_index, c.pcm_channels, c.input_domain, c.block_size};
}

// Query, scratch query and init all build the feature parameters here, which keeps the queried
// sizes and the later layout in step. The values are matched to the fields by position.
feature_init_params feature_params(const zyl_milib_init_configuration& c) {
  return {rate_row(c),        c.frame_skip,         c.clip_length,      c.update_interval,
          c.first_clip_frame, c.input_domain,       c.pcm_channels,     c.reserved_enable,
          c.sben_enable,      c.sbpp_enable,        c.sbsc_enable,      c.mfcc_enable,
          c.spec_flux_enable, c.resi_enable,        c.zcr_enable,       c.acorr_enable,
          c.chroma_enable,    c.reserved_word,      c.long_rhythm_enable, c.clip_weights_enable,
          c.lfra_enable,      c.hfra_enable,        c.icsc_enable,      c.rap_enable};
}

// Filled by position like the other two records; the five model switches form one nested list in
// the order 0 to 4.
classifier_init_params classifier_params(const zyl_milib_init_configuration& c) {
  return {rate_row(c),
          c.input_domain,
          c.classifier_decimation,
          0,
          {c.model0_enable, c.model1_enable, c.model2_enable, c.model3_enable, c.model4_enable},
          c.music_refine_enable,
          c.binaural_enable,
          c.extra_scratch_enable,
          c.clip_length,
          c.classifier_flag,
          c.gate_level};
}

bool any_set(std::initializer_list<uint32_t> words) {
  return std::any_of(words.begin(), words.end(), [](uint32_t w) { return w != 0; });
}

// Rules of the PCM mode (1) and the band mode with 48-frame clips (2).
uint32_t check_mode_rules(const zyl_milib_init_configuration& c) {
  // Modes 1 and 2 accept index 1 alone, which is 48000 Hz; the other two rates can pass only in
  // mode 3.
  if (c.sample_rate_index != 1) return 2;
  if (c.mode == 2) {
    if (c.input_domain != kBandDomain) return 8;
    if (c.band_count != kHybridBands) return 9;
    // The first clip falls at half the clip length, so a 48-frame clip needs 24 here.
    if (c.first_clip_frame != c.clip_length / 2) return 10;
    // One nonzero word in this list is enough to refuse the configuration; the mode 2 defaults
    // leave all eight at 0.
    if (any_set({c.acorr_enable, c.zcr_enable, c.chroma_enable, c.reserved_enable, c.clip_weights_enable,
                 c.lfra_enable, c.hfra_enable, c.icsc_enable}))
      return 11;
    if (c.classifier_flag == 0) return 13;
    if (c.extra_scratch_enable != 0 && c.clip_length != 48) return 15;
    return 0;
  }
  if (c.input_domain != kPcmDomain) return 8;
  if (c.pcm_channels != 1 && c.pcm_channels != 2) return 6;
  if (c.band_count != 512) return 9;
  if (c.first_clip_frame != c.clip_length / 2) return 10;
  // Chroma, clip weights, lfra and hfra are absent from this list, and the mode 1 defaults turn
  // them on.
  if (any_set({c.acorr_enable, c.zcr_enable, c.reserved_enable, c.icsc_enable})) return 11;
  if (c.classifier_flag == 0) return 13;
  // Models 2 and 3 are not tested here, so PCM mode accepts either setting for them.
  if (any_set({c.model0_enable, c.model1_enable, c.model4_enable})) return 14;
  if (c.extra_scratch_enable != 0 && c.clip_length != 24) return 15;
  return 0;
}

// One slot's input as the stages see it: at most three channels of one slot.
struct SlotView {
  clvec_buffer buffer;
  zyl_cplx** channel_slots;  // one slot pointer per channel
};

// Lays the view out at the start of the scratch; returns where the internal
// scratch begins.
void* carve_view(void* scratch, uint32_t channels, uint32_t bands, uint32_t vector_length, SlotView* v) {
  // The scratch holds three table entries, then three slot pointers: 48 bytes with 8-byte
  // pointers, plus up to 7 bytes to reach the first boundary. Both arrays have room for three
  // channels whatever the count, so the internal scratch starts at the same offset on each call.
  auto* table = align_up<zyl_cplx**>(scratch, 8);
  auto* slots = align_up<zyl_cplx*>(table + kViewChannels, 8);
  // Each table entry points at its own slot pointer, so moving the view to another slot means
  // rewriting channel_slots only; entries past the channel count stay unset and must not be read.
  for (uint32_t k = 0; k < channels; ++k) table[k] = slots + k;
  v->buffer = {channels, 1, bands, table, channels, 1, vector_length};
  v->channel_slots = slots;
  return slots + kViewChannels;
}

void slot_steps(mi_internal_state* s, SlotView& view, const clvec_buffer* source, zyl_milib_confidences* out,
                void* internal_scratch) {
  // The stages run once per slot and each run overwrites out, so the caller sees the confidences
  // of the last slot. With no slots, out keeps what it held.
  for (uint32_t slot = 0; slot < source->slots; ++slot) {
    // Only pointers are copied; the stages read the caller's band samples in place, so these must
    // stay valid during the call.
    for (uint32_t k = 0; k < view.buffer.channels; ++k) view.channel_slots[k] = source->channel_table[k][slot];
    VEK_CPDP_PVT_mi_internal_process(s, &view.buffer, out, internal_scratch);
  }
}

}  // namespace

static_assert(sizeof(zyl_milib_init_configuration) == 39 * 4, "the configuration is 39 words");
// The 7 added bytes are the most that rounding up to an 8-byte boundary can use, so an unaligned
// caller block still holds the whole record.
static_assert(sizeof(zyl_milib_handle) + 7 <= VEK_MILIB_HANDLE_BYTES, "the handle fits its reserve");
static_assert(sizeof(mi_internal_state) + 7 <= VEK_MILIB_INTERNAL_STATE_BYTES, "the record fits its reserve");
static_assert(2 * sizeof(void*) * kViewChannels + 7 <= VEK_MILIB_VIEW_SCRATCH_BYTES, "the view fits its reserve");

extern "C" {

// A null argument is passed straight back, and nothing is written.
zyl_milib_version_info* VEK_CPDP_PVT_zyl_milib_get_version_info(zyl_milib_version_info* info) {
  if (info != nullptr) *info = {2, 0, 0, 0};
  return info;
}

// The result is a starting point that the caller may edit before open, which checks it again. The
// pointer c must not be null, as it is written at once.
void VEK_CPDP_PVT_zyl_milib_get_default_init(uint32_t mode, uint64_t sample_rate, uint32_t binaural,
                                             zyl_milib_init_configuration* c) {
  // Clearing first means that a switch not named below is off, so each mode lists only what it
  // turns on.
  std::memset(c, 0, sizeof *c);
  c->sample_rate_index = rate_index(sample_rate);
  c->mode = mode;
  // An unknown mode leaves only the mode and rate index set, and the configuration check later
  // answers with code 4.
  if (mode < 1 || mode > 3) return;
  c->downmix_mode = 1;
  c->sben_enable = c->sbpp_enable = c->sbsc_enable = c->mfcc_enable = c->resi_enable = 1;
  c->spec_flux_enable = 1;
  c->reserved_word = 1;
  c->long_rhythm_enable = 1;
  if (mode == 1) {
    c->block_size = 2048;
    c->clip_length = 24;
    c->first_clip_frame = 12;
    c->update_interval = 1;
    c->input_domain = kPcmDomain;
    c->pcm_channels = 1;
    c->band_count = 512;
    c->chroma_enable = c->lfra_enable = c->hfra_enable = 1;
    c->clip_weights_enable = 1;
    c->extra_scratch_enable = 1;
    c->classifier_flag = 1;
    return;
  }
  c->input_domain = kBandDomain;
  c->band_count = kHybridBands;
  c->block_size = 1024;
  if (mode == 2) {
    c->clip_length = 48;
    c->first_clip_frame = 24;
    c->update_interval = 1;
    c->model1_enable = 1;
    c->extra_scratch_enable = 1;
    c->classifier_flag = 1;
    return;
  }
  // These values meet the mode 3 rules: 30 is below the clip length of 32, and the interval of 2
  // is below half of it, 16.
  c->clip_length = 32;
  c->first_clip_frame = 30;
  c->update_interval = 2;
  c->clip_weights_enable = 1;
  // The one binaural argument sets both this switch and binaural_enable below, because open turns
  // binaural on only when both are nonzero.
  c->icsc_enable = binaural;
  c->rap_enable = 1;
  c->model0_enable = c->model1_enable = c->model2_enable = c->model3_enable = c->model4_enable = 1;
  c->binaural_enable = binaural;
  c->music_refine_enable = 1;
  c->gate_level = 0.1f;
}

// The delays are whole numbers of default blocks: 34816 is 17 times 2048 and 35840 is 35 times
// 1024. Mode 3 has no delay, so its first flush already finishes.
uint32_t VEK_CPDP_PVT_zyl_milib_get_delay_samples(int32_t mode) {
  return mode == 1 ? 34816u : (mode == 2 ? 35840u : 0u);
}

// Returns the code of the first rule broken, or 0 when all hold, so the order of the tests decides
// which code a configuration with several errors gets. The pointer is not tested here; the public
// callers do that first.
uint32_t mi_check_init_configuration(const zyl_milib_init_configuration* config) {
  const zyl_milib_init_configuration& c = *config;
  if (c.mode < 1 || c.mode > 3) return 4;
  if (c.sample_rate_index < 1 || c.sample_rate_index > 3) return 1;
  if (c.downmix_mode != 1 && c.downmix_mode != 2) return 5;
  if (c.clip_length > 48) return 3;
  if (c.input_domain != kPcmDomain && c.input_domain != kBandDomain) return 8;
  // Modes 1 and 2 have their own stricter rules; mode 3 needs only the limits that keep band and
  // frame indices inside the buffers.
  if (c.mode != 3) {
    if (const uint32_t code = check_mode_rules(c); code != 0) return code;
  } else {
    // The spectrum holds 77 band accumulators and the features' band tables
    // reach band 76; the frame rings hold clip_length rows.
    if (c.input_domain == kBandDomain && c.band_count != kHybridBands) return 9;
    if (c.first_clip_frame >= c.clip_length) return 10;
  }
  // The half is an integer division, so a 24-frame clip allows intervals 1 to 11. A clip of fewer
  // than 4 frames allows none, which also rules out a clip length of 0.
  if (c.update_interval == 0 || c.update_interval >= c.clip_length / 2) return 12;
  return 0;
}

// The terms stand in the order in which the internal init lays out its blocks. A block added there
// must be added here too, or the last one would run past the caller's memory.
uint64_t VEK_CPDP_PVT_mi_internal_query_memory(const zyl_milib_init_configuration* c) {
  const mi_pre_params spectrum = spectrum_params(*c);
  const feature_init_params features = feature_params(*c);
  return VEK_MILIB_INTERNAL_STATE_BYTES +
         VEK_CPDP_PVT_mi_buffer_query_memory(fifo_samples(*c), c->band_count, c->binaural_enable) +
         VEK_CPDP_PVT_mi_pre_query_memory(&spectrum) + VEK_CPDP_PVT_feature_query_memory(&features) +
         VEK_CPDP_PVT_classifier_query_memory();
}

uint64_t VEK_CPDP_PVT_mi_internal_query_scratch(const zyl_milib_init_configuration* c) {
  const mi_pre_params spectrum = spectrum_params(*c);
  const feature_init_params features = feature_params(*c);
  const classifier_init_params classifier = classifier_params(*c);
  // The stages run one after another and can share one scratch area, so the largest need counts,
  // not the sum; 31 more bytes allow a start at a 32-byte boundary.
  return std::max({VEK_CPDP_PVT_mi_pre_query_scratch(&spectrum), VEK_CPDP_PVT_feature_query_scratch(&features),
                   VEK_CPDP_PVT_classifier_query_scratch(&classifier)}) +
         31;
}

uint32_t VEK_CPDP_PVT_zyl_milib_query_memory(const zyl_milib_init_configuration* c, uint64_t* memory,
                                             uint64_t* scratch) {
  if (c == nullptr) return ZYL_MILIB_NULL_ARGUMENT;
  if (const uint32_t code = mi_check_init_configuration(c); code != 0) return code;
  // Either output may be null when the caller wants only the other size.
  if (memory != nullptr) *memory = VEK_CPDP_PVT_mi_internal_query_memory(c) + VEK_MILIB_HANDLE_BYTES;
  if (scratch != nullptr) *scratch = VEK_CPDP_PVT_mi_internal_query_scratch(c) + VEK_MILIB_VIEW_SCRATCH_BYTES;
  return ZYL_MILIB_OK;
}

mi_internal_state* VEK_CPDP_PVT_mi_internal_init(void* memory, const zyl_milib_init_configuration* c) {
  auto* s = align_up<mi_internal_state>(memory, 8);
  std::memset(s, 0, sizeof *s);
  // The next block starts at a fixed distance from the raw pointer, not from the aligned record,
  // since the reserve already includes the alignment slack. The same holds for each later step of
  // at.
  std::byte* at = advance(memory, VEK_MILIB_INTERNAL_STATE_BYTES);
  const uint32_t fifo = fifo_samples(*c);
  s->input = VEK_CPDP_PVT_mi_buffer_init(at, fifo, c->band_count, c->binaural_enable);
  // This must use the same three arguments as the init above and the total query, or the blocks
  // that follow would shift.
  at += VEK_CPDP_PVT_mi_buffer_query_memory(fifo, c->band_count, c->binaural_enable);
  const mi_pre_params spectrum = spectrum_params(*c);
  s->spectrum = VEK_CPDP_PVT_mi_pre_init(at, &spectrum);
  at += VEK_CPDP_PVT_mi_pre_query_memory(&spectrum);
  const feature_init_params features = feature_params(*c);
  s->features = VEK_CPDP_PVT_feature_init(at, &features);
  at += VEK_CPDP_PVT_feature_query_memory(&features);
  const classifier_init_params classifier = classifier_params(*c);
  s->classifier = VEK_CPDP_PVT_classifier_init(at, &classifier);
  // The classifier reads its clip vector through this pointer, so the feature framework has to be
  // set up first; fetching it once spares a call per slot.
  s->clip_input = VEK_CPDP_PVT_feature_get_clip_fea_vec(s->features);
  return s;
}

uint32_t VEK_CPDP_PVT_zyl_milib_open(const zyl_milib_init_configuration* c, void* memory,
                                     zyl_milib_handle** handle_out) {
  if (c == nullptr || memory == nullptr || handle_out == nullptr) return ZYL_MILIB_NULL_ARGUMENT;
  // The check comes before the first write, so a refused configuration leaves the memory and
  // handle_out untouched.
  if (const uint32_t code = mi_check_init_configuration(c); code != 0) return code;
  auto* h = align_up<zyl_milib_handle>(memory, 8);
  std::memset(h, 0, sizeof *h);
  h->sample_rate_index = c->sample_rate_index;
  h->fixed_three = 3;
  h->block_size = c->block_size;
  h->input_domain = c->input_domain;
  h->internal = VEK_CPDP_PVT_mi_internal_init(advance(memory, VEK_MILIB_HANDLE_BYTES), c);
  // The handle keeps its own copy because each reset reads the first clip frame from it; it must
  // be in place before the reset below.
  h->config = *c;
  *handle_out = h;
  // A flush call stands for block_size samples; a block size of 0 has no
  // latency to flush.
  const uint32_t delay = VEK_CPDP_PVT_zyl_milib_get_delay_samples(static_cast<int32_t>(c->mode));
  // Rounds up so that a partly filled last block still gets a flush: mode 1 with 2048 samples
  // gives 17 calls, mode 2 with 1024 gives 35.
  h->flush_countdown = c->block_size == 0 ? 0u : (delay + c->block_size - 1) / c->block_size;
  const uint32_t binaural = c->icsc_enable != 0 && c->binaural_enable != 0 ? 1u : 0u;
  // The switches are set before the reset, which gets the same two values, so the stages and the
  // input buffer start in agreement.
  VEK_CPDP_PVT_zyl_milib_set_legacy_enable(h, 1);
  VEK_CPDP_PVT_zyl_milib_set_binaural_enable(h, binaural);
  VEK_CPDP_PVT_zyl_milib_reset(h, 1, binaural);
  return ZYL_MILIB_OK;
}

void VEK_CPDP_PVT_mi_internal_reset(mi_internal_state* s, const zyl_milib_init_configuration* c, uint32_t legacy,
                                    uint32_t binaural) {
  if (s == nullptr) return;
  // With legacy at 0 the spectrum and the classifier keep their running state, while the input
  // buffer, features and last result below are still reset.
  if (legacy != 0) {
    VEK_CPDP_PVT_mi_pre_reset(s->spectrum);
    VEK_CPDP_PVT_classifier_reset(s->classifier);
  }
  VEK_CPDP_PVT_mi_buffer_reset(s->input, legacy, binaural);
  VEK_CPDP_PVT_feature_reset(s->features, c->first_clip_frame, legacy, binaural);
  s->result = {};
}

// Uses the configuration stored at open. The flush countdown belongs to the handle and is not
// restored here.
void VEK_CPDP_PVT_zyl_milib_reset(zyl_milib_handle* h, uint32_t legacy, uint32_t binaural) {
  if (h != nullptr) VEK_CPDP_PVT_mi_internal_reset(h->internal, &h->config, legacy, binaural);
}

// The spectrum stage has no legacy switch, so only the features and the classifier are told.
void VEK_CPDP_PVT_mi_internal_set_legacy_enable(mi_internal_state* s, uint32_t enable) {
  if (s == nullptr) return;
  VEK_CPDP_PVT_feature_set_legacy_enable(s->features, enable);
  VEK_CPDP_PVT_classifier_set_legacy_enable(s->classifier, enable);
}

// All three stages hold their own copy of this switch; the input buffer instead receives it at
// init and reset.
void VEK_CPDP_PVT_mi_internal_set_binaural_enable(mi_internal_state* s, uint32_t enable) {
  if (s == nullptr) return;
  VEK_CPDP_PVT_mi_pre_set_binaural_enable(s->spectrum, enable);
  VEK_CPDP_PVT_feature_set_binaural_enable(s->features, enable);
  VEK_CPDP_PVT_classifier_set_binaural_enable(s->classifier, enable);
}

void VEK_CPDP_PVT_zyl_milib_set_legacy_enable(zyl_milib_handle* h, uint32_t enable) {
  if (h != nullptr) VEK_CPDP_PVT_mi_internal_set_legacy_enable(h->internal, enable);
}

void VEK_CPDP_PVT_zyl_milib_set_binaural_enable(zyl_milib_handle* h, uint32_t enable) {
  if (h != nullptr) VEK_CPDP_PVT_mi_internal_set_binaural_enable(h->internal, enable);
}

void VEK_CPDP_PVT_mi_internal_process(mi_internal_state* s, const clvec_buffer* view, zyl_milib_confidences* out,
                                      void* scratch) {
  // The order is fixed: the spectrum stage fills s->input, the features read that and update the
  // clip vector, and the classifier turns the vector into s->result.
  VEK_CPDP_PVT_mi_pre_process(s->spectrum, view, s->input);
  VEK_CPDP_PVT_feature_process(s->features, s->input, scratch);
  VEK_CPDP_PVT_classifier_process(s->classifier, s->clip_input, &s->result);
  static constexpr int kConfidenceWords[7] = {3, 5, 7, 9, 18, 13, 20};
  // Copies seven chosen result words, for example w[18] into c[4]. The result lives in the state,
  // so a slot that brings no new decision can still report the last one.
  for (int k = 0; k < 7; ++k) out->c[k] = s->result.w[kConfidenceWords[k]];
}

// A null input pointer for the handle's own domain means flush. The other domain's pointer is
// ignored.
uint32_t VEK_CPDP_PVT_zyl_milib_process(zyl_milib_handle* h, const vek_cpdp_pcm_buffer* pcm,
                                        const clvec_buffer* bands, zyl_milib_confidences* out, void* scratch) {
  if (h == nullptr || out == nullptr || scratch == nullptr) return ZYL_MILIB_NULL_ARGUMENT;
  if (h->input_domain == kPcmDomain) {
    // The spectrum stage makes no frames of PCM input, so PCM is not
    // converted; only a flush (no input) counts the latency down.
    if (pcm != nullptr || h->flush_countdown == 0) return ZYL_MILIB_OK;
    // With a countdown of 17, the 17th flush reports the end and later ones return OK again. The
    // PCM path does not write out.
    return --h->flush_countdown == 0 ? ZYL_MILIB_FLUSH_FINISHED : ZYL_MILIB_OK;
  }
  // A closed handle has domain 0 and stops here, before its cleared internal pointer is used.
  if (h->input_domain != kBandDomain) return ZYL_MILIB_OK;
  SlotView view;
  if (bands != nullptr) {
    // Channels past the third are dropped, because the view has room for three pointers only.
    const uint32_t channels = std::min(bands->channels, kViewChannels);
    void* internal_scratch = carve_view(scratch, channels, bands->bands, bands->vector_length, &view);
    slot_steps(h->internal, view, bands, out, internal_scratch);
    return ZYL_MILIB_OK;
  }
  // Flush: block_size / 64 silent slots of one channel.
  void* internal_scratch = carve_view(scratch, 1, h->config.band_count, 80, &view);
  // One assignment serves the whole loop, since each silent slot is the same 80 zero values,
  // enough for the 77 bands.
  view.channel_slots[0] = const_cast<zyl_cplx*>(kSilentSlot);  // the stages only read their input
  // A block of 1024 samples gives 16 silent slots, exactly one spectrum frame.
  for (uint32_t slot = 0; slot < h->block_size / kSlotSamples; ++slot)
    VEK_CPDP_PVT_mi_internal_process(h->internal, &view.buffer, out, internal_scratch);
  const uint32_t before = h->flush_countdown;
  // The test keeps the unsigned countdown from wrapping at 0. From 35, the 35th flush reports the
  // end, and unlike the PCM path each later flush does so again.
  if (before > 0) --h->flush_countdown;
  return before <= 1 ? ZYL_MILIB_FLUSH_FINISHED : ZYL_MILIB_OK;
}

void VEK_CPDP_PVT_mi_internal_close(mi_internal_state* s) {
  if (s == nullptr) return;
  // The stages are closed while the record still holds their pointers; clearing it first would
  // lose them. The memory belongs to the caller, so nothing is freed.
  VEK_CPDP_PVT_mi_pre_close(s->spectrum);
  VEK_CPDP_PVT_feature_close(s->features);
  VEK_CPDP_PVT_classifier_close(s->classifier);
  std::memset(s, 0, sizeof *s);
}

void VEK_CPDP_PVT_zyl_milib_close(zyl_milib_handle* h) {
  if (h == nullptr) return;
  VEK_CPDP_PVT_mi_internal_close(h->internal);
  // The cleared handle has a null internal pointer, so a second close finds nothing left to close.
  std::memset(h, 0, sizeof *h);
}

}  // extern "C"
