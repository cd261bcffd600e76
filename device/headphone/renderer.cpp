// Headphone renderer: every input channel is an object that the direct path
// renders to both ears slot by slot; while the room is on, the objects' sends
// run through the late-reverberation network, whose output is added to the
// two ears. Works in place: reads the object channels, writes channels 0 and
// 1, leaves a two-channel buffer.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "align.h"
#include "vek/kestrin.h"
#include "vek/simd.h"

namespace {

namespace simd = vek::simd;

// Renders a buffer of objects to two ears. Setup only reserves memory and raises requires_init;
// the objects, custom distance groups and reverberation network are built by the first process
// call, and again when that flag is raised or the object count changes. Each process call updates
// the object metadata once, then for each slot lets the direct path fill two ear accumulators and
// the network's input, stores the ears, and lets the network add its output. The setters write
// into the state that the next call reads.
constexpr uint32_t kBands = KESTRIN_BAND_SLOTS;
constexpr uint32_t kGroups = KESTRIN_BAND_GROUPS;
// Four lines of four complex bands, two floats each: 4 * 4 * 8 = 128.
constexpr uint32_t kGroupBytes = 128;  // four network lines of one group
// The 7 extra bytes cover what init may skip when it aligns the caller's memory to 8.
constexpr uint32_t kStateReserve = sizeof(kestrin_state) + 7;

// Writes an accumulator (groups of four bands) into an interleaved slot.
void store_slot(const float* acc, zyl_cplx* out) {
  auto* p = reinterpret_cast<float*>(out);
  // A group holds four real parts followed by four imaginary parts. Band 5 lies at acc[9] and
  // acc[13] and ends up in out[5].
  for (uint32_t g = 0; g < kGroups; ++g) simd::store_interleave(p + 8 * g, simd::load(acc + 8 * g), simd::load(acc + 8 * g + 4));
}

// An input_mode of 0.5 or more selects four input lines, a lower one a single line. Bands are
// capped at KESTRIN_BANDS.
kestrin_fdn_dims dims_of(const kestrin_room_tuning& room) {
  return {room.allpass_total, room.input_slots, room.delay_slots, room.input_mode >= 0.5f ? 4u : 1u,
          std::min(room.bands, KESTRIN_BANDS)};
}

// Back to a fresh start for c objects: objects, groups and the network.
void reinitialise(kestrin_state* s, const kestrin_pca_tuning* pca, const kestrin_room_tuning* room, uint32_t c) {
  kestrin_direct_state* d = s->direct;
  VEK_CPDP_PVT_kestrin_direct_process_reset(d, c);
  // Custom groups need both the caller's distances and the model's inputs. Without a model they
  // stay uncomputed, so requires_init must be raised again when one is installed.
  if (d->custom_distances_present != 0 && pca != nullptr) {
    const float* k = d->custom_distances;
    compute_group_scale_coeffs(pca->custom_group_inputs, d->custom_groups, k[0], k[1], k[2], k[3], k[4]);
  }
  if (room != nullptr) {
    const kestrin_fdn_dims dims = dims_of(*room);
    // The network is rebuilt in the same reserved memory each time, so the room's dimensions must
    // fit those given to query_memory.
    s->fdn = VEK_CPDP_PVT_bf1_fdn_init(&dims, s->fdn_memory);
  } else {
    s->fdn = nullptr;
  }
  s->direct_enabled = 1;
  s->requires_init = 0;
  s->room_enabled = room != nullptr && room->bands != 0 ? 1 : 0;
}

void silence(clvec_buffer* buf) {
  for (uint32_t c = 0; c < 2; ++c)
    for (uint32_t slot = 0; slot < buf->slots; ++slot)
      std::memset(buf->channel_table[c][slot], 0, kBands * sizeof(zyl_cplx));
}

}  // namespace

extern "C" {

const char* VEK_CPDP_PVT_kestrin_get_version(void) { return "1.1.1"; }

// Sizes in the order in which init lays the parts out: state, direct path, network. Init must get
// the same n, because it finds the network's start from the direct path's size.
uint64_t VEK_CPDP_PVT_kestrin_query_memory(uint32_t n, const kestrin_fdn_dims* d) {
  return kStateReserve + VEK_CPDP_PVT_kestrin_direct_query_memory(n) + VEK_CPDP_PVT_bf1_fdn_query_memory(d);
}

// Alignment may use 7 bytes and the channel table 8 per object with 64-bit pointers. The remaining
// 16 per object plus 702 go to the metadata update.
uint64_t VEK_CPDP_PVT_kestrin_query_scratch(uint32_t n) { return 24ull * n + 709; }

kestrin_state* VEK_CPDP_PVT_kestrin_init(uint32_t n, void* memory) {
  auto* s = vek::device::align_up<kestrin_state>(memory, 8);
  // Leaves the network pointer null and the room off until the first process call builds them.
  std::memset(s, 0, sizeof *s);
  auto* direct_memory = reinterpret_cast<std::byte*>(s + 1);
  s->direct = VEK_CPDP_PVT_kestrin_direct_init(n, 0, direct_memory);
  s->fdn_memory = reinterpret_cast<uint8_t*>(direct_memory + VEK_CPDP_PVT_kestrin_direct_query_memory(n));
  s->direct_enabled = 1;
  s->requires_init = 1;
  return s;
}

void VEK_CPDP_PVT_kestrin_crossfeed_bypass_set(kestrin_state* s, int32_t value) { s->direct->crossfeed_bypass = value; }
void VEK_CPDP_PVT_kestrin_bypass_head_tracking_set(kestrin_state* s, int32_t value) {
  s->direct->head_tracking = value;
}
void VEK_CPDP_PVT_kestrin_near_is_anechoic_set(kestrin_state* s, int32_t value) {
  s->direct->near_is_anechoic = value;
}

// Takes five Q15 numbers, so 16384 becomes 0.5. Null switches the custom distances off but keeps
// the old numbers. The groups derived from them are recomputed in the next process call, which
// also restarts the objects and the network.
void VEK_CPDP_PVT_kestrin_source_dist_set(kestrin_state* s, const int32_t* distances) {
  kestrin_direct_state* d = s->direct;
  d->custom_distances_present = distances != nullptr ? 1 : 0;
  if (distances != nullptr)
    for (int k = 0; k < 5; ++k) d->custom_distances[k] = static_cast<float>(distances[k]) * (1.0f / 32768.0f);
  s->requires_init = 1;
}

// Process does not compare tunings between calls. A caller that swaps one must raise this flag, or
// groups and network stay as built from the old one.
void kestrin_requires_init_set(kestrin_state* s, uint32_t value) { s->requires_init = value; }

// Rates other than 32000 and 44100 get the 48 kHz set, as in the lookup below.
const kestrin_room_tuning* kestrin_get_default_room_tuning_coef(uint64_t rate) {
  if (rate == 32000) return &KESTRIN_HPVIRT_TUNING_ROOM_COEF_SR32KHZ;
  if (rate == 44100) return &KESTRIN_HPVIRT_TUNING_ROOM_COEF_SR44K1HZ;
  return &KESTRIN_HPVIRT_TUNING_ROOM_COEF_SR48KHZ;
}

const kestrin_pca_tuning* kestrin_get_default_pca_tuning_coef(uint64_t rate) {
  if (rate == 32000) return &KESTRIN_HPVIRT_TUNING_PCA_COEF_SR32KHZ;
  if (rate == 44100) return &KESTRIN_HPVIRT_TUNING_PCA_COEF_SR44K1HZ;
  return &KESTRIN_HPVIRT_TUNING_PCA_COEF_SR48KHZ;
}

void kestrin_render_mode_set(void) {}

void VEK_CPDP_PVT_kestrin_process(kestrin_state* s, const kestrin_tuning_refs* tuning, clvec_buffer* buf,
                                  uint32_t n, const kestrin_bed_position* records, const int32_t* orientation,
                                  void* scratch) {
  // Two ears are written even for a single object, so a buffer without room for two channels is
  // left as it is.
  if (buf->channel_capacity < 2) return;
  kestrin_direct_state* direct = s->direct;
  const kestrin_pca_tuning* pca = tuning != nullptr ? tuning->pca : nullptr;
  const kestrin_room_tuning* room = tuning != nullptr ? tuning->room : nullptr;
  const kestrin_speaker_tuning* speaker = tuning != nullptr ? tuning->speaker : nullptr;
  // More objects than the memory holds, or than the buffer carries: none.
  const uint32_t c = n <= direct->capacity && buf->channels >= n ? n : 0;
  if (c != direct->object_count || s->requires_init != 0) reinitialise(s, pca, room, c);
  if (pca == nullptr) {  // no model to render with until a tuning is installed
    silence(buf);
    buf->channels = 2;
    return;
  }

  auto** channels = vek::device::align_up<zyl_cplx**>(scratch, 8);
  for (uint32_t i = 0; i < c; ++i) channels[i] = buf->channel_table[i];
  VEK_CPDP_PVT_kestrin_direct_update_metadata(direct, pca, speaker, records, c, orientation, channels + c, 1.0f);

  const uint32_t room_bands = s->fdn != nullptr ? room->bands : 0;
  // Rounds up to whole groups, because the network works on four bands at a time: 10 bands take 3
  // groups, or 384 bytes.
  const uint32_t input_bytes = std::min((room_bands + 3) / 4, kGroups) * kGroupBytes;
  for (uint32_t slot = 0; slot < buf->slots; ++slot) {
    const uint32_t r = VEK_CPDP_PVT_kestrin_is_room_on_block(direct, pca, s->room_enabled);
    float* input = nullptr;
    if (s->fdn != nullptr) {
      input = VEK_CPDP_PVT_bf1_fdn_get_write_pointer(s->fdn);
      // Cleared before the direct path gets it, so that older contents of this memory cannot mix
      // with the current slot's sends.
      std::memset(input, 0, input_bytes);
    }
    // The ears are gathered in local arrays because channels 0 and 1 are also inputs. Writing to
    // them directly would destroy objects that are still to be read for this slot.
    alignas(32) float left[2 * kBands] = {}, right[2 * kBands] = {};
    VEK_CPDP_PVT_kestrin_direct_process_block(direct, pca, channels, slot, input, left, right, s->direct_enabled,
                                              r, room_bands);
    zyl_cplx* out_left = buf->channel_table[0][slot];
    zyl_cplx* out_right = buf->channel_table[1][slot];
    store_slot(left, out_left);
    store_slot(right, out_right);
    // Must follow the two stores: the network adds to the ear slots, and a later store would
    // overwrite its share.
    if (r != 0 && s->fdn != nullptr) VEK_CPDP_PVT_bf1_fdn_process_block(s->fdn, room, out_left, out_right);
  }
  // A caller that reuses the buffer must set its channel count again, since a count below n makes
  // the next call render no objects.
  buf->channels = 2;
}

}  // extern "C"
