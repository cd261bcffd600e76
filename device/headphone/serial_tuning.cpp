// Serialized headphone tuning: header check, field check and decoding into
// caller memory.
//
// A blob is outside input: its length is checked before a section word is
// read, every field that later serves as an index, a ring length, a divisor
// or an exponent is checked before anything is written, and words are read
// with memcpy, so the blob may sit at any address.
#include <bit>
#include <cstddef>
#include <cstring>

#include "serial_tuning_layout.h"
#include "vek/kestrin_tuning.h"

// Turns a tuning blob into room, model and speaker structures inside one block of caller memory.
// Both entry points run the same check: the header gives the counts and confirms length and
// checksum, the layout turns the counts into word offsets, and the field rules test values at
// those offsets. The query then reports the memory needed; init decodes through a bump allocator
// that has no limit of its own. A caller therefore queries first, provides that many bytes and
// then initialises with the same blob. Decoded values are copies, so the result does not refer to
// the blob.
static_assert(std::endian::native == std::endian::little, "blob words are little-endian");

namespace vek::device::tuning {
namespace {

constexpr uint32_t kMagic = 0x7072;
constexpr uint32_t kChecksumSeed = 0xA569;
// Keeps pow2 within normal floats: 127 - 30 = 97 and 127 + 30 = 157 both fit the exponent field.
constexpr int32_t kMaxExponent = 30;

// Bounded view of the blob, indexed in 32-bit words rather than bytes. It borrows the memory,
// which must outlive it.
class Words {
 public:
  Words(const void* blob, uint64_t count) : bytes_(static_cast<const std::byte*>(blob)), count_(count) {}
  // The word at index i; 0 past the end (the header check keeps every read inside).
  uint32_t word(uint64_t i) const {
    uint32_t w = 0;
    if (i < count_) std::memcpy(&w, bytes_ + 4 * i, 4);
    return w;
  }
  int32_t signed_word(uint64_t i) const { return static_cast<int32_t>(word(i)); }
  // Drops the sign extension, so a stored 0xFFFF9C40 reads as 40000.
  uint32_t u16(uint64_t i) const { return word(i) & 0xFFFFu; }
  // Reads the low half as signed: 0x4000 gives 0.5 and 0xFFFF8000 gives -1. Results lie in [-1,
  // 1).
  float q15(uint64_t i) const { return static_cast<float>(static_cast<int16_t>(word(i) & 0xFFFFu)) * (1.0f / 32768); }
  uint64_t count() const { return count_; }

 private:
  const std::byte* bytes_;
  uint64_t count_;
};

// Blob words carry 16 bits, with the upper half repeating bit 15. 0xFFFF8000 passes and 0x00008000
// fails.
bool sign_extended(uint32_t w) {
  return w == static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w & 0xFFFFu)));
}

bool exponent_ok(int32_t e) { return e >= -kMaxExponent && e <= kMaxExponent; }

// 2^e, built as the float 1.0 with e added to its exponent field.
float pow2(int32_t e) { return std::bit_cast<float>(static_cast<uint32_t>(127 + e) << 23); }

// Field rules of the sections, checked before anything is written.
bool room_fields_ok(const Words& w, const Layout& l, const kestrin_tuning_header& h) {
  if (h.bands > KESTRIN_BAND_SLOTS || h.input_slots == 0 || h.delay_slots == 0) return false;
  if (!exponent_ok(h.room_exponent)) return false;
  for (uint32_t i = 0; i < h.allpass_count; ++i)
    if (w.u16(l.room_allpass_delays + i) == 0) return false;
  for (uint32_t j = 0; j < 4; ++j)
    if (w.u16(l.room_line_delays + j) > h.delay_slots) return false;
  if (w.u16(l.room_output_tap) >= h.delay_slots) return false;
  for (uint32_t t = 0; t < h.tap_count; ++t)
    if (w.u16(l.room_tap_delays + t) >= h.delay_slots) return false;
  return true;
}

bool pca_fields_ok(const Words& w, const Layout& l, const kestrin_tuning_header& h) {
  if (h.phase_count > KESTRIN_BAND_SLOTS) return false;
  if (!exponent_ok(w.signed_word(l.pca_exponent))) return false;
  uint32_t kind1 = 0;
  for (uint32_t i = 0; i < h.phase_count; ++i) {
    const int32_t kind = w.signed_word(l.pca_phase_kinds + i);
    if (kind < 0 || kind > 2) return false;
    kind1 += kind == 1 ? 1u : 0u;
  }
  // The step table must hold exactly one entry per band of kind 1, so a reader that takes a step
  // at each such band stays inside it.
  if (kind1 != h.phase_step_count) return false;
  const uint64_t d = l.pca_distance;
  if (w.q15(d + 1) < 0) return false;
  for (uint32_t g = 0; g < 4; ++g) {
    const uint64_t at = d + kDistanceGroupsAt + kDistanceGroupWords * g;
    // Limits come as minimum and maximum pairs per axis. Having 0 inside each pair is what
    // box_scale in the geometry code needs for a factor between 0 and 1.
    for (uint32_t axis = 0; axis < 3; ++axis)
      if (w.q15(at + 2 * axis) > 0 || w.q15(at + 2 * axis + 1) < 0) return false;  // the box holds the centre
    if (!exponent_ok(w.signed_word(at + 7))) return false;
    if (w.q15(at + 12) <= 0) return false;  // minimum distance
  }
  // The last three of the eight custom inputs must not be negative; the first five may have either
  // sign.
  for (uint32_t i = 5; i < 8; ++i)
    if (w.q15(d + kCustomInputsAt + i) < 0) return false;
  return true;
}

// Absent sections are skipped, since their offsets would point into other data or past the end.
// The speaker section has only its exponent to check; bad slot numbers are dropped while decoding.
bool fields_ok(const Words& w, const Layout& l, const kestrin_tuning_header& h) {
  if (h.room_present != 0 && !room_fields_ok(w, l, h)) return false;
  if (h.pca_present != 0 && !pca_fields_ok(w, l, h)) return false;
  if (h.speaker_present != 0 && !exponent_ok(w.signed_word(l.speaker_exponent))) return false;
  return true;
}

// Bump allocator over the caller's memory; every array starts 32-byte aligned.
class Arena {
 public:
  explicit Arena(void* base) : next_(reinterpret_cast<uintptr_t>(base)) {}
  template <class T>
  T* take(uint64_t count) {
    // Alignment can cost up to 31 bytes per call, which decoded_bytes has to include. There is no
    // end check here, so another take call in a decoder also needs a larger total there.
    next_ = (next_ + 31) & ~uintptr_t{31};
    T* p = reinterpret_cast<T*>(next_);
    // Decoders rely on this zeroing for bands they do not fill, speaker slots without an entry and
    // fields they never assign.
    std::memset(p, 0, count * sizeof(T));
    next_ += count * sizeof(T);
    return p;
  }

 private:
  uintptr_t next_;
};

// Writes per-band complex values (per band, `elements` re/im word pairs, for
// `bands` bands in the blob) into the four-band group layout of 80 zeroed bands.
void fill_complex_bands(float* out, const Words& w, uint64_t at, uint32_t elements, uint32_t bands, float scale) {
  for (uint32_t b = 0; b < bands && b < kUsedBands; ++b) {
    // Each element has four real parts followed by four imaginary parts, and a group holds its
    // elements in turn. For b = 5, elements = 4 and e = 2, group starts at 1 * 32 + 1 = 33, so the
    // parts go to 49 and 53, read from at + 44 and at + 45.
    float* group = out + uint64_t{b / 4} * elements * 8 + b % 4;
    for (uint32_t e = 0; e < elements; ++e) {
      const uint64_t src = at + 2 * (uint64_t{b} * elements + e);
      group[8 * e] = w.q15(src) * scale;
      group[8 * e + 4] = w.q15(src + 1) * scale;
    }
  }
}

float* store_complex_bands(Arena& a, const Words& w, uint64_t at, uint32_t elements, uint32_t bands, float scale) {
  // Room for all band slots is taken even when the blob has fewer bands, so group-wise readers
  // find zeros in the rest.
  float* out = a.take<float>(uint64_t{KESTRIN_BAND_SLOTS} * elements * 2);
  fill_complex_bands(out, w, at, elements, bands, scale);
  return out;
}

float* store_q15(Arena& a, const Words& w, uint64_t at, uint64_t count, float scale) {
  float* out = a.take<float>(count);
  for (uint64_t i = 0; i < count; ++i) out[i] = w.q15(at + i) * scale;
  return out;
}

uint32_t* store_u16(Arena& a, const Words& w, uint64_t at, uint64_t count) {
  uint32_t* out = a.take<uint32_t>(count);
  for (uint64_t i = 0; i < count; ++i) out[i] = w.u16(at + i);
  return out;
}

const kestrin_room_tuning* decode_room(Arena& a, const Words& w, const Layout& l, const kestrin_tuning_header& h) {
  auto* r = a.take<kestrin_room_tuning>(1);
  const uint32_t bands = h.bands;
  r->allpass_count = h.allpass_count;
  r->allpass_delays = store_u16(a, w, l.room_allpass_delays, h.allpass_count);
  r->allpass_gains = store_q15(a, w, l.room_allpass_gains, h.allpass_count, 1.0f);
  r->allpass_total = h.allpass_total;
  // The renderer compares this with 0.5, so a stored 0x4000 is the lowest value that selects four
  // input lines.
  r->input_mode = w.q15(l.room_input_mode);
  r->output_coefs = store_complex_bands(a, w, l.room_output_coefs, 8, bands, 1.0f);
  r->delay_slots = h.delay_slots;
  r->line_delays = store_u16(a, w, l.room_line_delays, 4);
  r->output_tap = w.u16(l.room_output_tap);
  r->line_gains = store_complex_bands(a, w, l.room_line_gains, 4, bands, 1.0f);
  r->feedback = store_q15(a, w, l.room_feedback, 16, 1.0f);
  float* out_gains = a.take<float>(uint64_t{KESTRIN_BAND_SLOTS} * 4);
  for (uint32_t b = 0; b < bands && b < kUsedBands; ++b)
    for (uint32_t j = 0; j < 4; ++j)
      out_gains[(b / 4) * 16 + j * 4 + b % 4] = w.q15(l.room_line_output_gains + 4 * b + j);
  r->line_output_gains = out_gains;
  r->input_slots = h.input_slots;
  r->tap_count = h.tap_count;
  r->tap_delays = store_u16(a, w, l.room_tap_delays, h.tap_count);
  // Each tap gets a full set of band slots. Its source always has kUsedBands bands, whatever
  // h.bands says, unlike the other per-band room tables.
  float* tap_gains = a.take<float>(uint64_t{h.tap_count} * KESTRIN_BAND_SLOTS * 2);
  for (uint32_t t = 0; t < h.tap_count; ++t)
    fill_complex_bands(tap_gains + uint64_t{t} * KESTRIN_BAND_SLOTS * 2, w,
                       l.room_tap_gains + uint64_t{t} * kUsedBands * 2, 1, kUsedBands, 1.0f);
  r->tap_gains = tap_gains;
  r->tap_mixes = store_q15(a, w, l.room_tap_mixes, uint64_t{h.tap_count} * 16, 1.0f);
  // Keeps the low 16 bits only, so an exponent of -3 is stored as 65533.
  r->exponent = static_cast<uint32_t>(h.room_exponent) & 0xFFFFu;
  r->bands = bands;
  return r;
}

const kestrin_pca_tuning* decode_pca(Arena& a, const Words& w, const Layout& l, const kestrin_tuning_header& h) {
  auto* p = a.take<kestrin_pca_tuning>(1);
  const uint32_t c = h.components;
  const int32_t e = w.signed_word(l.pca_exponent);
  // Two scales apply: the model's own exponent for the weights and the room's exponent for the
  // spectra. The second is why a model without a room section is refused.
  const float scale_e = pow2(e), scale_r = pow2(h.room_exponent);
  const uint64_t d = l.pca_distance;
  p->distance_factor = w.q15(d);
  // The factor 16 extends the stored fraction to values just below 16.
  p->distance_attenuation = w.q15(d + 1) * 16;
  p->warp = w.signed_word(d + 2);
  p->hangover_slots = w.u16(d + 3);
  for (uint32_t g = 0; g < 4; ++g) {
    const uint64_t at = d + kDistanceGroupsAt + kDistanceGroupWords * g;
    kestrin_distance_group& out = p->groups[g];
    // Writes six limits through one pointer, so the struct must keep them adjacent and in blob
    // order: front, side, height, with the minimum before the maximum.
    float* box = &out.front_min;
    for (uint32_t i = 0; i < 6; ++i) box[i] = w.q15(at + i);
    // Fraction times power of two, for scales of 1 or more: 0x4000 with exponent 3 gives 0.5 * 8 =
    // 4.
    out.distance_scale = w.q15(at + 6) * pow2(w.signed_word(at + 7));
    out.inverse_distance_scale = w.q15(at + 8);
    out.side_scale = w.q15(at + 9);
    out.height_scale = w.q15(at + 10);
    out.front_scale = w.q15(at + 11);
    out.min_distance = w.q15(at + 12);
  }
  for (uint32_t i = 0; i < 8; ++i) p->custom_group_inputs[i] = w.q15(d + kCustomInputsAt + i);
  p->weights_left = store_q15(a, w, l.pca_weights_left, uint64_t{KESTRIN_BASIS_TERMS} * c, scale_e);
  p->weights_right = store_q15(a, w, l.pca_weights_right, uint64_t{KESTRIN_BASIS_TERMS} * c, scale_e);
  p->delay_weights_left = store_q15(a, w, l.pca_delay_left, KESTRIN_BASIS_TERMS, scale_e);
  p->delay_weights_right = store_q15(a, w, l.pca_delay_right, KESTRIN_BASIS_TERMS, scale_e);
  p->spectra_left = store_complex_bands(a, w, l.pca_spectra_left, c, kUsedBands, scale_r);
  p->spectra_right = store_complex_bands(a, w, l.pca_spectra_right, c, kUsedBands, scale_r);
  p->spectra_are_real = 1;
  for (uint64_t i = 0; i < uint64_t{kUsedBands} * c; ++i) {
    const float im = w.q15(l.pca_spectra_left + 2 * i + 1) * scale_r;
    // The tolerance applies after scaling. One Q15 step is about 3.05e-5, so at exponent 0 it
    // already clears the flag, while at exponent -5 it shrinks to 9.5e-7 and still counts as real.
    if (im > 1e-6f || im < -1e-6f) {
      p->spectra_are_real = 0;
      break;
    }
  }
  p->phase_count = h.phase_count;
  auto* kinds = a.take<int32_t>(h.phase_count);
  for (uint32_t i = 0; i < h.phase_count; ++i) kinds[i] = w.signed_word(l.pca_phase_kinds + i);
  p->phase_kinds = kinds;
  p->phase_steps = store_q15(a, w, l.pca_phase_steps, h.phase_step_count, 1.0f);
  p->exponent = static_cast<uint32_t>(e);
  for (uint32_t i = 0; i < 5; ++i) p->head_geometry[i] = w.q15(l.pca_head_geometry + i);
  p->room_exponent = h.room_exponent;
  p->components = c;
  // The blob stores half the rate, so that it fits 16 bits: 24000 stands for 48000.
  p->sample_rate = 2 * w.u16(l.pca_rate);
  p->crossfeed_bypass = w.word(l.pca_defaults);
  p->near_is_anechoic = w.word(l.pca_defaults + 1);
  p->head_tracking = w.word(l.pca_defaults + 2);
  return p;
}

const kestrin_speaker_tuning* decode_speaker(Arena& a, const Words& w, const Layout& l,
                                             const kestrin_tuning_header& h) {
  auto* s = a.take<kestrin_speaker_tuning>(1);
  const int32_t e3 = w.signed_word(l.speaker_exponent);
  const float scale = pow2(e3);
  s->entry_count = h.speaker_count;
  s->exponent = static_cast<uint32_t>(e3);
  for (uint32_t k = 0; k < h.speaker_count; ++k) {
    // An entry is a kind, an index, the left and right responses of kUsedBands complex values
    // each, and four sends.
    const uint64_t at = l.speaker_entries + uint64_t{kSpeakerEntryWords} * k;
    const SpeakerPlace place = speaker_place(w.u16(at), w.u16(at + 1));
    // Skipping before any take call leaves the pointers of unnamed slots null. If two entries name
    // the same slot, the later one replaces the earlier.
    if (place.slot >= KESTRIN_SPEAKER_SLOTS) continue;  // no such slot: the entry is skipped
    auto* left = a.take<kestrin_speaker_hrtf>(1);
    left->hrtf_index = place.hrtf_index;
    left->hrtf = store_complex_bands(a, w, at + 2, 1, kUsedBands, scale);
    auto* right = a.take<kestrin_speaker_hrtf>(1);
    right->hrtf = store_complex_bands(a, w, at + 2 + 2 * kUsedBands, 1, kUsedBands, scale);
    s->left[place.slot] = left;
    s->right[place.slot] = right;
    s->sends[place.slot] = store_q15(a, w, at + 2 + 4 * kUsedBands, 4, scale);
  }
  return s;
}

// The whole check of a blob: header, then fields. Null when rejected.
const uint32_t* check_blob(const void* blob, uint64_t blob_bytes, kestrin_tuning_header* h, Layout* l) {
  const uint32_t* sections = deserialize_tuning_header(blob, blob_bytes, h);
  if (sections == nullptr) return nullptr;
  *l = layout_of(*h);
  if (!fields_ok(Words(blob, blob_bytes / 4), *l, *h)) return nullptr;
  return sections;
}

}  // namespace

// Gives a speaker its slot and response index. Slots 0 to 15 are beds; the ISF configurations
// follow, each base being the previous one plus that configuration's channel count, as in 16 + 4 =
// 20 and 20 + 8 = 28.
SpeakerPlace speaker_place(uint32_t kind, uint32_t index) {
  static constexpr uint32_t kBedHrtf[16] = {0, 0, 1, 0, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8};
  static constexpr uint32_t kIsfBase[6] = {16, 20, 28, 38, 52, 67};
  static constexpr uint32_t kIsfFirst[6] = {9, 12, 17, 23, 31, 40};
  static constexpr uint32_t kRings[6][4] = {{3, 1}, {5, 3}, {7, 3}, {9, 5}, {7, 5, 3}, {15, 9, 5, 1}};
  if (kind == 0) {
    const uint32_t hrtf = index >= 1 && index <= 16 ? kBedHrtf[index - 1] : 0;
    return {index - 1, hrtf};  // bed 0 wraps to a slot that does not exist
  }
  if (kind > 6) return {0, 0};
  uint32_t hrtf = 0, first_channel = 0, first_index = kIsfFirst[kind - 1];
  for (uint32_t m : kRings[kind - 1]) {
    if (m == 0) break;
    if (index < first_channel + m) {
      const uint32_t p = index - first_channel;
      // Mirrored channels share an index, so a ring of m uses (m + 1) / 2 of them. In kind 2,
      // channels 1 and 4 both get 12 + 1 = 13. Channel 6 is p = 1 in the second ring, which starts
      // at 12 + 3 = 15, so it gets 16 and slot 26.
      hrtf = first_index + (p < m - p ? p : m - p);
      break;
    }
    first_channel += m;
    first_index += (m + 1) / 2;
  }
  return {kIsfBase[kind - 1] + index, hrtf};
}

// Computes word offsets from the start of the blob by adding up section sizes in blob order. A
// missing section takes no words, and its offsets must not be used.
Layout layout_of(const kestrin_tuning_header& h) {
  Layout l{};
  const uint64_t a = h.allpass_count, b = h.bands, t = h.tap_count;
  const uint64_t c = h.components, p = h.phase_count, s = h.phase_step_count;
  // Length of the header: magic and checksum, three presence flags, then the counts of the
  // sections present. It must equal the position the header reader stops at, which is 14 with all
  // three sections.
  const uint64_t room = 2 + 3 + (h.room_present != 0 ? 5 : 0) + (h.pca_present != 0 ? 3 : 0) +
                        (h.speaker_present != 0 ? 1 : 0);
  l.room_allpass_delays = room + 1;
  l.room_allpass_gains = room + 1 + a;
  l.room_input_mode = room + 1 + 2 * a;
  l.room_output_coefs = room + 2 + 2 * a;
  l.room_line_delays = l.room_output_coefs + 16 * b;
  l.room_output_tap = l.room_line_delays + 4;
  l.room_line_gains = l.room_output_tap + 1;
  l.room_feedback = l.room_line_gains + 8 * b;
  l.room_line_output_gains = l.room_feedback + 16;
  l.room_tap_delays = l.room_line_output_gains + 4 * b;
  l.room_tap_gains = l.room_tap_delays + t;
  // 154 words are 77 complex values.
  l.room_tap_mixes = l.room_tap_gains + 154 * t;
  const uint64_t pca = h.room_present != 0 ? l.room_tap_mixes + 16 * t : room;
  l.pca_rate = pca;
  l.pca_exponent = pca + 1;
  l.pca_weights_left = pca + 2;
  l.pca_weights_right = l.pca_weights_left + 36 * c;
  l.pca_delay_left = l.pca_weights_right + 36 * c;
  l.pca_delay_right = l.pca_delay_left + 36;
  l.pca_spectra_left = l.pca_delay_right + 36;
  l.pca_spectra_right = l.pca_spectra_left + 154 * c;
  l.pca_phase_kinds = l.pca_spectra_right + 154 * c;
  l.pca_phase_steps = l.pca_phase_kinds + p;
  l.pca_head_geometry = l.pca_phase_steps + s;
  l.pca_distance = l.pca_head_geometry + 5;
  l.pca_defaults = l.pca_distance + 64;
  const uint64_t speaker = h.pca_present != 0 ? l.pca_defaults + 3 : pca;
  l.speaker_exponent = speaker;
  l.speaker_entries = speaker + 1;
  return l;
}

// Upper bound for what the decoders take, padding included, so it must change along with them. A
// tap costs 4 bytes for its delay, 640 for 80 complex gains and 64 for its mixes, 708 in total.
// Each speaker entry makes five take calls, whose padding alone can reach 155 bytes.
uint64_t decoded_bytes(const kestrin_tuning_header& h) {
  uint64_t bytes = 0;
  if (h.room_present != 0) bytes += 8ull * h.allpass_count + 708ull * h.tap_count + 9509;
  if (h.pca_present != 0) bytes += 1568ull * h.components + 4ull * (uint64_t{h.phase_count} + h.phase_step_count) + 927;
  if (h.speaker_present != 0) bytes += 2375 + 1483ull * h.speaker_count;
  return bytes;
}

}  // namespace vek::device::tuning

using namespace vek::device::tuning;

extern "C" {

const uint32_t* deserialize_tuning_header(const void* blob, uint64_t blob_bytes, kestrin_tuning_header* h) {
  *h = {};
  // Default for a blob without a room section, which has no band count to read.
  h->bands = kUsedBands;
  if (blob == nullptr) return nullptr;
  const Words w(blob, blob_bytes / 4);
  // Header words, each checked as it is read.
  uint64_t next = 0;
  auto read = [&](uint32_t* out) {
    // Tests the bound before the value and moves on only after success, so next counts the words
    // accepted so far.
    if (next >= w.count() || !sign_extended(w.word(next))) return false;
    *out = w.word(next++);
    return true;
  };
  uint32_t magic = 0, checksum = 0;
  if (w.count() < 2) return nullptr;
  magic = w.word(next++);
  checksum = w.word(next++);
  if (magic != kMagic) return nullptr;
  if (!read(&h->room_present) || !read(&h->pca_present) || !read(&h->speaker_present)) return nullptr;
  // The model's spectra are scaled by the room's exponent, so a model needs a room section.
  if (h->pca_present != 0 && h->room_present == 0) return nullptr;
  uint32_t* room_dims[] = {&h->bands, &h->allpass_count, &h->tap_count, &h->input_slots, &h->delay_slots};
  uint32_t* pca_dims[] = {&h->phase_count, &h->phase_step_count, &h->components};
  if (h->room_present != 0)
    for (uint32_t* d : room_dims)
      if (!read(d)) return nullptr;
  if (h->pca_present != 0)
    for (uint32_t* d : pca_dims)
      if (!read(d)) return nullptr;
  if (h->speaker_present != 0 && !read(&h->speaker_count)) return nullptr;
  // Counts above 32767 arrive sign-extended; the mask restores them, turning 0xFFFF9C40 into
  // 40000.
  for (uint32_t* d : room_dims) *d &= 0xFFFFu;
  for (uint32_t* d : pca_dims) *d &= 0xFFFFu;
  h->speaker_count &= 0xFFFFu;
  const uint64_t room = h->room_present != 0, pca = h->pca_present != 0, speaker = h->speaker_present != 0;
  // Word count after magic and checksum. The flags, being 0 or 1, switch each section's share on
  // or off. With room and model both present the fixed part is 79 + 79 + 11 = 169, which matches
  // the 23 and 146 fixed words that layout_of gives them.
  h->words = (next - 2) + (uint64_t{h->phase_count} + h->phase_step_count + 380ull * h->components + 79) * pca +
             (314ull * h->speaker_count + 1) * speaker +
             (171ull * h->tap_count + 2ull * h->allpass_count + 28ull * h->bands + 79) * room + 11;
  // Must come before the checksum loop and any use of the layout, as both rely on these words
  // being there. Extra words at the end are accepted and not summed.
  if (w.count() < 2 + h->words) return nullptr;
  uint32_t x = kChecksumSeed;
  for (uint64_t i = 2; i < 2 + h->words; ++i) {
    const uint32_t word = w.word(i);
    if (!sign_extended(word)) return nullptr;
    // XOR over the low halves, starting after the checksum word itself; the upper halves need no
    // share because the test above fixes them.
    x ^= word & 0xFFFFu;
  }
  if (x != (checksum & 0xFFFFu)) return nullptr;
  if (room != 0) {
    h->room_exponent = w.signed_word(next);
    // The sum fits 32 bits even at the limits: 65535 delays of 65535 make 4294836225.
    for (uint32_t i = 0; i < h->allpass_count; ++i) h->allpass_total += w.u16(next + 1 + i);
  }
  return static_cast<const uint32_t*>(blob) + next;
}

// Returns 0 on success and 1 for a rejected blob, where bytes is 0 and the other outputs keep
// their old values.
uint32_t VEK_CPDP_PVT_kestrin_serial_tuning_query_memory(const void* blob, uint64_t blob_bytes,
                                                          uint32_t* allpass_total, uint32_t* input_slots,
                                                          uint32_t* delay_slots, uint32_t* speaker_count,
                                                          uint64_t* bytes) {
  *bytes = 0;
  kestrin_tuning_header h;
  Layout l;
  if (check_blob(blob, blob_bytes, &h, &l) == nullptr) return 1;
  *allpass_total = h.allpass_total;
  *input_slots = h.input_slots;
  *delay_slots = h.delay_slots;
  *speaker_count = h.speaker_count;
  *bytes = decoded_bytes(h);
  return 0;
}

// Memory must have at least the size the query reported for this blob. On failure neither the
// memory nor the three pointers are changed.
uint32_t VEK_CPDP_PVT_kestrin_serial_tuning_init(const void* blob, uint64_t blob_bytes,
                                                 const kestrin_room_tuning** room, const kestrin_pca_tuning** pca,
                                                 const kestrin_speaker_tuning** speaker, void* memory) {
  kestrin_tuning_header h;
  Layout l;
  if (check_blob(blob, blob_bytes, &h, &l) == nullptr) return 1;
  const Words w(blob, blob_bytes / 4);
  const uint32_t rate = h.pca_present != 0 ? 2 * w.u16(l.pca_rate) : 48000;
  // The model pointer is an input as well: it must be null or point to a live tuning, whose rate
  // the new blob has to match. A blob without a model counts as 48000. The test comes before the
  // arena writes, so a refused blob leaves the current tuning usable.
  if (*pca != nullptr && (*pca)->sample_rate != rate) return 1;
  Arena arena(memory);
  *room = h.room_present != 0 ? decode_room(arena, w, l, h) : nullptr;
  *pca = h.pca_present != 0 ? decode_pca(arena, w, l, h) : nullptr;
  *speaker = h.speaker_present != 0 ? decode_speaker(arena, w, l, h) : nullptr;
  return 0;
}

}  // extern "C"
