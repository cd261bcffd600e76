// Serialized headphone tunings: header and field checks, decoding, the speaker
// mapping and the built-in records, through blobs made by an encoder written
// from the format's word tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tuning_blob.h"
#include "vek/kestrin_geometry.h"
#include "vek/kestrin_tuning.h"

namespace {

using vek::test::encode;
using vek::test::PcaWords;
using vek::test::RoomWords;
using vek::test::SpeakerEntry;
using vek::test::SpeakerWords;
using vek::test::TuningWords;
using vek::test::Words;

// Bands that carry data. The decoded arrays are padded to 80, which is 20 groups of four.
constexpr uint32_t kBands = 77;

// Takes the low 16 bits as a signed fraction: 16384 gives 0.5, -32768 gives -1 and 32767 gives
// 0.99997, so 1.0 itself has no word.
float q15(int32_t w) { return static_cast<float>(static_cast<int16_t>(w)) / 32768.0f; }
float pow2(int32_t e) { return std::ldexp(1.0f, e); }

// Band b, element e of a grouped array with `elements` complex values per band.
float grouped_re(const float* a, uint32_t elements, uint32_t b, uint32_t e) {
  // Four neighbouring bands share a group, and within it each element has four real parts followed
  // by four imaginary parts. With 4 elements, band 6 and element 1 lie at 1 * 32 + 8 + 2 = 42, the
  // imaginary part at 46.
  return a[(b / 4) * elements * 8 + e * 8 + b % 4];
}
float grouped_im(const float* a, uint32_t elements, uint32_t b, uint32_t e) {
  return a[(b / 4) * elements * 8 + e * 8 + b % 4 + 4];
}

// Checks a grouped complex array against blob words (per band, `elements`
// re/im pairs for `bands` bands); everything else must be zero.
void expect_grouped(const float* a, const Words& w, uint32_t elements, uint32_t bands, float scale,
                    const std::string& what) {
  // Runs over the padded 80 bands, not just the blob's, so that values left behind in the padding
  // are noticed.
  for (uint32_t b = 0; b < 80; ++b)
    for (uint32_t e = 0; e < elements; ++e) {
      // A blob may carry up to 80 bands, but those from 77 on are dropped in decoding and must
      // read zero. The words are looked up only for used bands, so a short w is not read past its
      // end.
      const bool used = b < bands && b < kBands;
      const size_t at = 2 * (size_t{b} * elements + e);
      EXPECT_EQ(grouped_re(a, elements, b, e), used ? q15(w[at]) * scale : 0.0f) << what << " band " << b;
      EXPECT_EQ(grouped_im(a, elements, b, e), used ? q15(w[at + 1]) * scale : 0.0f) << what << " band " << b;
    }
}

// Exact equality holds because the scales passed here are powers of two, which leave the 15-bit
// fraction unrounded. The length comes from the blob words, so an array with no words passes
// without a being read.
void expect_q15(const float* a, const Words& w, float scale, const std::string& what) {
  for (size_t i = 0; i < w.size(); ++i) EXPECT_EQ(a[i], q15(w[i]) * scale) << what << " " << i;
}

// Compares a decoded room record with the words it was encoded from. The counts are asserted
// before the loops that index by them, so a wrong count ends the check instead of reading outside
// an array.
void expect_room(const kestrin_room_tuning& r, const RoomWords& w) {
  const uint32_t a = static_cast<uint32_t>(w.allpass_delays.size());
  ASSERT_EQ(r.allpass_count, a);
  uint32_t total = 0;
  for (uint32_t i = 0; i < a; ++i) {
    EXPECT_EQ(r.allpass_delays[i], static_cast<uint32_t>(w.allpass_delays[i]) & 0xFFFFu);
    total += r.allpass_delays[i];
  }
  EXPECT_EQ(r.allpass_total, total);
  expect_q15(r.allpass_gains, w.allpass_gains, 1, "all-pass gain");
  EXPECT_EQ(r.input_mode, q15(w.input_mode));
  expect_grouped(r.output_coefs, w.output_coefs, 8, w.bands, 1, "output coefficient");
  EXPECT_EQ(r.delay_slots, w.delay_slots);
  for (uint32_t j = 0; j < 4; ++j) EXPECT_EQ(r.line_delays[j], static_cast<uint32_t>(w.line_delays[j]));
  EXPECT_EQ(r.output_tap, static_cast<uint32_t>(w.output_tap));
  expect_grouped(r.line_gains, w.line_gains, 4, w.bands, 1, "line gain");
  expect_q15(r.feedback, w.feedback, 1, "feedback");
  for (uint32_t b = 0; b < 80; ++b)
    for (uint32_t j = 0; j < 4; ++j)
      EXPECT_EQ(r.line_output_gains[(b / 4) * 16 + j * 4 + b % 4],
                b < w.bands && b < kBands ? q15(w.line_output_gains[4 * b + j]) : 0.0f)
          << "line output gain band " << b;
  EXPECT_EQ(r.input_slots, w.input_slots);
  const uint32_t t = static_cast<uint32_t>(w.tap_delays.size());
  ASSERT_EQ(r.tap_count, t);
  for (uint32_t i = 0; i < t; ++i) {
    EXPECT_EQ(r.tap_delays[i], static_cast<uint32_t>(w.tap_delays[i]));
    // Tap gains cover 77 bands whatever the room's band count: 154 words per tap in the blob, 160
    // floats per tap once padded to 80 bands.
    const Words gains(w.tap_gains.begin() + 154 * i, w.tap_gains.begin() + 154 * (i + 1));
    expect_grouped(r.tap_gains + 160 * i, gains, 1, kBands, 1, "tap gain");
  }
  expect_q15(r.tap_mixes, w.tap_mixes, 1, "tap mix");
  // The room record keeps the exponent as its low 16 bits, so -1 is stored as 65535, unlike the
  // signed room_exponent in the HRTF record.
  EXPECT_EQ(r.exponent, static_cast<uint32_t>(w.exponent) & 0xFFFFu);
  EXPECT_EQ(r.bands, w.bands);
}

// Two exponents are at work: the section's own scales the weights and delay weights, while the
// spectra are scaled by the exponent of the room section. That is why the caller has to pass it
// in.
void expect_pca(const kestrin_pca_tuning& p, const PcaWords& w, int32_t room_exponent) {
  const float e = pow2(w.exponent), r = pow2(room_exponent);
  const Words& d = w.distance;
  // The 64 distance words are four scalars, four groups of 13 words from word 4, and eight custom
  // inputs from word 56 (4 + 4 * 13).
  EXPECT_EQ(p.distance_factor, q15(d[0]));
  EXPECT_EQ(p.distance_attenuation, q15(d[1]) * 16);
  EXPECT_EQ(p.warp, d[2]);
  EXPECT_EQ(p.hangover_slots, static_cast<uint32_t>(d[3]) & 0xFFFFu);
  for (uint32_t g = 0; g < 4; ++g) {
    const int32_t* gw = &d[4 + 13 * g];
    const kestrin_distance_group& o = p.groups[g];
    // The fields in the order of their words. Word 7 of a group is not a field but the power of
    // two for the distance scale in word 6, so from field 7 on the word index is one ahead: the
    // inverse scale comes from word 8.
    const float got[12] = {o.front_min,  o.front_max,    o.side_min,   o.side_max,  o.height_min, o.height_max,
                           o.distance_scale, o.inverse_distance_scale, o.side_scale, o.height_scale,
                           o.front_scale, o.min_distance};
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(got[i], q15(gw[i])) << "group " << g << " box " << i;
    EXPECT_EQ(got[6], q15(gw[6]) * pow2(gw[7])) << "group " << g;
    for (uint32_t i = 7; i < 12; ++i) EXPECT_EQ(got[i], q15(gw[i + 1])) << "group " << g << " value " << i;
  }
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(p.custom_group_inputs[i], q15(d[56 + i]));
  expect_q15(p.weights_left, w.weights_left, e, "left weights");
  expect_q15(p.weights_right, w.weights_right, e, "right weights");
  expect_q15(p.delay_weights_left, w.delay_left, e, "left delay weights");
  expect_q15(p.delay_weights_right, w.delay_right, e, "right delay weights");
  expect_grouped(p.spectra_left, w.spectra_left, w.components, kBands, r, "left spectra");
  expect_grouped(p.spectra_right, w.spectra_right, w.components, kBands, r, "right spectra");
  // Only the left spectra decide, and the limit applies after scaling. An imaginary word of 1 is
  // about 3.1e-5: with a room exponent of -5 it falls to 9.5e-7 and counts as real, with -4 it
  // does not.
  bool real = true;
  for (size_t i = 1; i < w.spectra_left.size(); i += 2) real = real && std::fabs(q15(w.spectra_left[i]) * r) <= 1e-6f;
  EXPECT_EQ(p.spectra_are_real, real ? 1u : 0u);
  ASSERT_EQ(p.phase_count, w.kinds.size());
  for (size_t i = 0; i < w.kinds.size(); ++i) EXPECT_EQ(p.phase_kinds[i], w.kinds[i]);
  expect_q15(p.phase_steps, w.steps, 1, "phase step");
  EXPECT_EQ(p.exponent, static_cast<uint32_t>(w.exponent));
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(p.head_geometry[i], q15(w.head[i]));
  EXPECT_EQ(p.room_exponent, room_exponent);
  EXPECT_EQ(p.components, w.components);
  // The blob carries half the rate so that it fits a 16-bit word: 24000 stands for 48 kHz. The
  // mask undoes the sign extension for values above 32767.
  EXPECT_EQ(p.sample_rate, 2u * static_cast<uint32_t>(w.half_rate & 0xFFFF));
  EXPECT_EQ(p.crossfeed_bypass, static_cast<uint32_t>(w.defaults[0]));
  EXPECT_EQ(p.near_is_anechoic, static_cast<uint32_t>(w.defaults[1]));
  EXPECT_EQ(p.head_tracking, static_cast<uint32_t>(w.defaults[2]));
}

// Where an entry lands, written out from the format's slot and ring tables.
struct Place {
  int32_t kind, index;
  uint32_t slot, hrtf;  // slot 97: skipped
};
// Literal expectations that also check expected_place below. The edge rows are bed index 0 and
// index 99 (skipped), bed index 17 (slot 16, which it shares with the first entry of kind 1), kind
// 1 index 4 (runs on into the slots of kind 2 with HRTF 0), kind 6 index 30 (67 + 30 = 97,
// skipped) and the unknown kind 7, which lands in slot 0.
const Place kPlaces[] = {
    {0, 1, 0, 0},   {0, 2, 1, 0},   {0, 3, 2, 1},   {0, 4, 3, 0},   {0, 5, 4, 3},   {0, 6, 5, 3},
    {0, 7, 6, 4},   {0, 10, 9, 5},  {0, 12, 11, 6}, {0, 13, 12, 7}, {0, 16, 15, 8}, {0, 0, 97, 0},
    {0, 17, 16, 0}, {0, 99, 97, 0}, {1, 0, 16, 9},  {1, 1, 17, 10}, {1, 2, 18, 10}, {1, 3, 19, 11},
    {1, 4, 20, 0},  {2, 0, 20, 12}, {2, 2, 22, 14}, {2, 3, 23, 14}, {2, 4, 24, 13}, {2, 5, 25, 15},
    {2, 7, 27, 16}, {3, 7, 35, 21}, {4, 9, 47, 28}, {5, 7, 59, 35}, {5, 14, 66, 39}, {6, 0, 67, 40},
    {6, 8, 75, 47}, {6, 15, 82, 48}, {6, 24, 91, 53}, {6, 29, 96, 56}, {6, 30, 97, 0}, {7, 3, 0, 0},
};

// The pointers are read as well as written by init: a non-null HRTF record on entry fixes the rate
// a blob must have. Starting from null accepts a blob of either rate used here.
struct Decoded {
  const kestrin_room_tuning* room = nullptr;
  const kestrin_pca_tuning* pca = nullptr;
  const kestrin_speaker_tuning* speaker = nullptr;
};

// The outputs start from odd values so that a query which leaves them alone does not pass for one
// that wrote zero. The length is in bytes, four per word.
uint64_t query_bytes(const std::vector<uint32_t>& blob, uint32_t* result = nullptr) {
  uint32_t a = 7, i = 7, d = 7, n = 7;
  uint64_t bytes = 99;
  const uint32_t r = VEK_CPDP_PVT_kestrin_serial_tuning_query_memory(blob.data(), 4 * blob.size(), &a, &i, &d, &n,
                                                                     &bytes);
  if (result != nullptr) *result = r;
  return bytes;
}

// The expected size, worked out apart from the decoder. A tap's 708 bytes are 160 gain floats, 16
// mix floats and a four-byte delay, and a component's 1568 are 72 weight and 320 spectrum floats.
// A room with two all-passes and one tap needs 16 + 708 + 9509 = 10233 bytes.
uint64_t formula_bytes(const TuningWords& t) {
  uint64_t bytes = 0;
  if (t.room) bytes += 8 * t.room->allpass_delays.size() + 708 * t.room->tap_delays.size() + 9509;
  if (t.pca) bytes += 1568ull * t.pca->components + 4 * (t.pca->kinds.size() + t.pca->steps.size()) + 927;
  if (t.speaker) bytes += 2375 + 1483 * t.speaker->entries.size();
  return bytes;
}

// Decodes into a buffer at the given offset with guard bytes around the
// queried size; returns the records, failing when a guard byte changed.
struct GuardedDecode {
  // Backs the records in out, which point into it, so the GuardedDecode has to outlive their use.
  std::vector<unsigned char> memory;
  Decoded out;
  uint32_t result = 1;
  // The offset shifts the buffer's alignment, and the 64 bytes behind the queried size catch a
  // write past the end. The queried size itself has to cover whatever padding the decoder needs
  // for the given offset.
  GuardedDecode(const std::vector<uint32_t>& blob, uint64_t bytes, uint32_t offset)
      : memory(bytes + 64 + offset, 0xA5) {
    result = VEK_CPDP_PVT_kestrin_serial_tuning_init(blob.data(), 4 * blob.size(), &out.room, &out.pca, &out.speaker,
                                                    memory.data() + offset);
    for (size_t k = 0; k < memory.size(); ++k)
      if (k < offset || k >= offset + bytes) {
        EXPECT_EQ(memory[k], 0xA5) << "byte " << k << " offset " << offset;
      }
  }
};

// Both bounds are included.
int32_t rnd(std::mt19937& g, int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(g); }
Words rnd_words(std::mt19937& g, size_t n) {
  Words w(n);
  for (int32_t& v : w) v = rnd(g, -32768, 32767);
  return w;
}

// Random words within the limits the decoder enforces; RejectedBlobsWriteNothing steps over many
// of these limits one at a time. A limit changed in the decoder has to be changed here too.
PcaWords valid_pca(std::mt19937& g, uint32_t components, uint32_t phases) {
  PcaWords p;
  p.half_rate = 24000;
  p.exponent = rnd(g, -30, 30);
  p.components = components;
  p.weights_left = rnd_words(g, 36 * components);
  p.weights_right = rnd_words(g, 36 * components);
  p.delay_left = rnd_words(g, 36);
  p.delay_right = rnd_words(g, 36);
  p.spectra_left = rnd_words(g, 154 * components);
  p.spectra_right = rnd_words(g, 154 * components);
  for (uint32_t i = 0; i < phases; ++i) {
    p.kinds.push_back(rnd(g, 0, 2));
    // Only kind 1 carries a step, and the decoder rejects a step count that differs from the
    // number of kind-1 entries.
    if (p.kinds.back() == 1) p.steps.push_back(rnd(g, -32768, 32767));
  }
  p.head = rnd_words(g, 5);
  p.distance = rnd_words(g, 64);
  // The attenuation may not be negative.
  p.distance[1] = rnd(g, 0, 32767);
  for (uint32_t k = 0; k < 4; ++k) {
    int32_t* gw = &p.distance[4 + 13 * k];
    for (uint32_t axis = 0; axis < 3; ++axis) {
      // A box has to contain the centre: on each axis the minimum is at most 0 and the maximum at
      // least 0.
      gw[2 * axis] = rnd(g, -32768, 0);
      gw[2 * axis + 1] = rnd(g, 0, 32767);
    }
    gw[7] = rnd(g, -30, 30);
    // The minimum distance has to be above 0, so the draw starts at 1.
    gw[12] = rnd(g, 1, 32767);
  }
  // Custom inputs 5 to 7 may not be negative; the first five may take either sign.
  for (uint32_t i = 5; i < 8; ++i) p.distance[56 + i] = rnd(g, 0, 32767);
  p.defaults = {rnd(g, -32768, 32767), rnd(g, 0, 1), rnd(g, 0, 1)};
  return p;
}

RoomWords valid_room(std::mt19937& g, uint32_t bands, uint32_t allpass, uint32_t taps) {
  RoomWords r;
  r.exponent = rnd(g, -30, 30);
  for (uint32_t i = 0; i < allpass; ++i) r.allpass_delays.push_back(rnd(g, 1, 6));
  r.allpass_gains = rnd_words(g, allpass);
  // Draws from either side of 0.5 (word 16384) with equal chance, so that both halves of the range
  // turn up often.
  r.input_mode = rnd(g, 0, 1) != 0 ? rnd(g, 16384, 32767) : rnd(g, -32768, 16383);
  r.bands = bands;
  r.output_coefs = rnd_words(g, 16 * bands);
  r.delay_slots = static_cast<uint32_t>(rnd(g, 1, 30));
  r.input_slots = static_cast<uint32_t>(rnd(g, 1, 4));
  // A line delay may equal the number of delay slots, whereas the output tap and the tap delays
  // have to stay one below it.
  for (int32_t& d : r.line_delays) d = rnd(g, 0, static_cast<int32_t>(r.delay_slots));
  r.output_tap = rnd(g, 0, static_cast<int32_t>(r.delay_slots) - 1);
  r.line_gains = rnd_words(g, 8 * bands);
  r.feedback = rnd_words(g, 16);
  r.line_output_gains = rnd_words(g, 4 * bands);
  for (uint32_t t = 0; t < taps; ++t) r.tap_delays.push_back(rnd(g, 0, static_cast<int32_t>(r.delay_slots) - 1));
  r.tap_gains = rnd_words(g, 154 * taps);
  r.tap_mixes = rnd_words(g, 16 * taps);
  return r;
}

// Indices are kept to ones that have a slot, but entries may repeat: two of the same kind and
// index share a slot, and expect_speaker then counts on the later one.
SpeakerWords valid_speaker(std::mt19937& g, uint32_t entries) {
  SpeakerWords s;
  s.exponent = rnd(g, -30, 30);
  for (uint32_t i = 0; i < entries; ++i) {
    SpeakerEntry e;
    e.kind = rnd(g, 0, 6);
    e.index = e.kind == 0 ? rnd(g, 1, 16) : rnd(g, 0, 3);
    e.left = rnd_words(g, 154);
    e.right = rnd_words(g, 154);
    e.sends = rnd_words(g, 4);
    s.entries.push_back(e);
  }
  return s;
}

TuningWords random_tuning(std::mt19937& g) {
  TuningWords t;
  // Shape 0 is room and HRTF, 1 all three sections, 2 room and speakers, 3 speakers alone. An HRTF
  // section never comes without a room, since its spectra need the room's exponent and the decoder
  // rejects it.
  const int shape = rnd(g, 0, 3);
  if (shape != 3) t.room = valid_room(g, static_cast<uint32_t>(rnd(g, 0, 80)), static_cast<uint32_t>(rnd(g, 0, 4)),
                                      static_cast<uint32_t>(rnd(g, 0, 2)));
  if (shape == 0 || shape == 1)
    t.pca = valid_pca(g, static_cast<uint32_t>(rnd(g, 0, 3)), static_cast<uint32_t>(rnd(g, 0, 80)));
  if (shape != 0) t.speaker = valid_speaker(g, static_cast<uint32_t>(rnd(g, 0, 3)));
  return t;
}

// Slot (97: none) and HRTF index of an entry, from the slot bases and ring
// sizes of the ISF configurations.
Place expected_place(int32_t kind, int32_t index) {
  static const uint32_t bed_hrtf[16] = {0, 0, 1, 0, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8};
  static const std::vector<uint32_t> rings[6] = {{3, 1}, {5, 3}, {7, 3}, {9, 5}, {7, 5, 3}, {15, 9, 5, 1}};
  static const uint32_t base[6] = {16, 20, 28, 38, 52, 67}, first[6] = {9, 12, 17, 23, 31, 40};
  const uint32_t i = static_cast<uint32_t>(index);
  // Bed indices count from 1: index 5 goes to slot 4 with HRTF 3. Indices 17 to 97 still have a
  // slot but take HRTF 0, and index 0 is skipped.
  if (kind == 0) return {kind, index, i >= 1 && i <= 97 ? i - 1 : 97, i >= 1 && i <= 16 ? bed_hrtf[i - 1] : 0};
  if (kind > 6) return {kind, index, 0, 0};
  // HRTF indices in the order of a configuration's speakers, ring after ring. Speakers mirrored
  // about the front share one, through min(p, m - p). For kind 2, the ring of 5 gives 12, 13, 14,
  // 14, 13, so it uses (5 + 1) / 2 = 3 indices, and the ring of 3 goes on with 15, 16, 16.
  std::vector<uint32_t> hrtf;
  uint32_t next = first[kind - 1];
  for (uint32_t m : rings[kind - 1]) {
    for (uint32_t p = 0; p < m; ++p) hrtf.push_back(next + std::min(p, m - p));
    next += (m + 1) / 2;
  }
  // An index beyond its configuration is not refused: it runs on into the next one's slots with
  // HRTF 0, until slot 97 ends the range.
  const uint32_t slot = base[kind - 1] + i;
  return {kind, index, slot < 97 ? slot : 97, i < hrtf.size() ? hrtf[i] : 0};
}

// The slot and HRTF index of the entries a decoded speaker record holds.
void expect_speaker(const kestrin_speaker_tuning& s, const SpeakerWords& w) {
  // Entries that were skipped or replaced still count here, so the count may exceed the number of
  // filled slots.
  EXPECT_EQ(s.entry_count, w.entries.size());
  EXPECT_EQ(s.exponent, static_cast<uint32_t>(w.exponent));
  // The last entry for a slot wins, as the loop below overwrites earlier ones.
  std::vector<const SpeakerEntry*> last(KESTRIN_SPEAKER_SLOTS, nullptr);
  std::vector<uint32_t> hrtf(KESTRIN_SPEAKER_SLOTS, 0);
  for (const SpeakerEntry& e : w.entries) {
    const Place p = expected_place(e.kind, e.index);
    if (p.slot >= KESTRIN_SPEAKER_SLOTS) continue;
    last[p.slot] = &e;
    hrtf[p.slot] = p.hrtf;
  }
  const float scale = pow2(w.exponent);
  for (uint32_t slot = 0; slot < KESTRIN_SPEAKER_SLOTS; ++slot) {
    // A slot without an entry has to be null in all three arrays.
    if (last[slot] == nullptr) {
      EXPECT_EQ(s.left[slot], nullptr) << slot;
      EXPECT_EQ(s.right[slot], nullptr) << slot;
      EXPECT_EQ(s.sends[slot], nullptr) << slot;
      continue;
    }
    ASSERT_NE(s.left[slot], nullptr) << slot;
    EXPECT_EQ(s.left[slot]->hrtf_index, hrtf[slot]) << slot;
    expect_grouped(s.left[slot]->hrtf, last[slot]->left, 1, kBands, scale, "left HRTF");
    expect_grouped(s.right[slot]->hrtf, last[slot]->right, 1, kBands, scale, "right HRTF");
    expect_q15(s.sends[slot], last[slot]->sends, scale, "sends");
  }
}

TEST(SerialTuning, RandomValidTuningsRoundTripWithinTheirQueriedBytes) {
  std::mt19937 g(36);
  for (uint32_t i = 0; i < 160; ++i) {
    const TuningWords t = random_tuning(g);
    const std::vector<uint32_t> blob = encode(t);
    uint32_t result = 1;
    const uint64_t bytes = query_bytes(blob, &result);
    ASSERT_EQ(result, 0u) << i;
    EXPECT_EQ(bytes, formula_bytes(t)) << i;
    // The offsets 0 to 31 each come up five times in 160 tunings, so alignment is tried together
    // with many section sizes.
    GuardedDecode d(blob, bytes, i % 32);
    ASSERT_EQ(d.result, 0u) << i;
    EXPECT_EQ(d.out.room != nullptr, t.room.has_value());
    EXPECT_EQ(d.out.pca != nullptr, t.pca.has_value());
    EXPECT_EQ(d.out.speaker != nullptr, t.speaker.has_value());
    if (t.room) expect_room(*d.out.room, *t.room);
    // t.room can be dereferenced here because random_tuning never gives an HRTF section without a
    // room.
    if (t.pca) expect_pca(*d.out.pca, *t.pca, t.room->exponent);
    if (t.speaker) expect_speaker(*d.out.speaker, *t.speaker);
    // Stops at the first bad tuning, since one decoding error would otherwise repeat for hundreds
    // of values.
    if (::testing::Test::HasFailure()) FAIL() << "tuning " << i;
  }
}

TEST(SerialTuning, SpeakerEntriesLandInTheirSlotsAndOutOfRangeSlotsAreSkipped) {
  std::mt19937 g(3);
  for (const Place& p : kPlaces) {
    // The table is held against expected_place first, because the random round trips rely on that
    // function alone.
    const Place e = expected_place(p.kind, p.index);
    EXPECT_EQ(e.slot, p.slot) << p.kind << "/" << p.index;
    EXPECT_EQ(e.hrtf, p.hrtf) << p.kind << "/" << p.index;
    TuningWords t;
    t.speaker = valid_speaker(g, 0);
    SpeakerEntry entry;
    entry.kind = p.kind;
    entry.index = p.index;
    entry.left = rnd_words(g, 154);
    entry.right = rnd_words(g, 154);
    entry.sends = rnd_words(g, 4);
    t.speaker->entries = {entry};
    const std::vector<uint32_t> blob = encode(t);
    GuardedDecode d(blob, query_bytes(blob), 0);
    ASSERT_EQ(d.result, 0u);
    ASSERT_NE(d.out.speaker, nullptr);
    for (uint32_t slot = 0; slot < KESTRIN_SPEAKER_SLOTS; ++slot) {
      // For a skipped place no slot matches, so the whole array has to be null even though the
      // blob holds an entry.
      const bool here = slot == p.slot;
      ASSERT_EQ(d.out.speaker->left[slot] != nullptr, here) << p.kind << "/" << p.index << " slot " << slot;
      if (here) {
        EXPECT_EQ(d.out.speaker->left[slot]->hrtf_index, p.hrtf) << p.kind << "/" << p.index;
      }
    }
  }
}

// One valid tuning with every section, small enough for many mutations.
TuningWords full_tuning() {
  std::mt19937 g(7);
  TuningWords t;
  t.room = valid_room(g, 12, 2, 1);
  // The delays are then set to the largest values allowed for 10 slots: a line delay of 10 and
  // taps at 9. Raising one of them by a single step is enough to make the tuning invalid.
  t.room->delay_slots = 10;
  t.room->line_delays = {10, 3, 2, 1};
  t.room->output_tap = 9;
  t.room->tap_delays = {9};
  t.pca = valid_pca(g, 1, 4);
  // Two kind-1 entries go with exactly two steps; the random kinds and steps drawn before are
  // replaced together to keep them in agreement.
  t.pca->kinds = {1, 2, 0, 1};
  t.pca->steps = {100, -100};
  t.pca->half_rate = 22050;
  t.speaker = valid_speaker(g, 2);
  return t;
}

TEST(SerialTuning, RejectedBlobsWriteNothing) {
  // A row changes the tuning, the encoded words or only the length passed. Changes to the tuning
  // are made before encoding, so the checksum fits and it is the field check that has to reject
  // them. Changes to the words leave the checksum stale unless the row seals the blob again.
  struct Case {
    const char* name;
    std::function<void(TuningWords&)> edit_tuning;        // before encoding
    std::function<void(std::vector<uint32_t>&)> edit_blob;  // after encoding
    int64_t bytes_delta = 0;                                // the length passed, relative to the blob's
  };
  const auto words = [](std::function<void(std::vector<uint32_t>&)> f) { return f; };
  const TuningWords base = full_tuning();
  // The words behind the magic and the checksum, which is the span seal works on. A length cut by
  // 4 * (1 + n) bytes leaves the magic alone, one cut by 4 * (2 + n) leaves nothing, and one cut
  // by 4 * (n - 3) leaves five words.
  const uint64_t n = encode(base).size() - 2;
  const Case cases[] = {
      {"wrong magic", nullptr, words([](auto& b) { b[0] = 0x7073; })},
      {"magic in the low half only", nullptr, words([](auto& b) { b[0] = 0x17072; })},
      {"word not sign-extended", nullptr, words([&](auto& b) { b[40] = 0x00008000; vek::test::seal(b, n); })},
      {"header word not sign-extended", nullptr, words([&](auto& b) { b[5] = 0x00010000 | b[5]; })},
      {"flipped bit", nullptr, words([](auto& b) { b[100] ^= 4; })},
      {"flipped bit in a trailing word", [](TuningWords& t) { t.pca.reset(); },
       words([](auto& b) { b[b.size() - 1] ^= 1; })},
      {"checksum off by one", nullptr, words([](auto& b) { b[1] ^= 1; })},
      {"HRTF section without room", [](TuningWords& t) { t.room.reset(); t.speaker.reset(); }, nullptr},
      {"one word short", nullptr, nullptr, -4},
      {"three bytes short", nullptr, nullptr, -3},
      {"only the magic", nullptr, nullptr, -static_cast<int64_t>(4 * (1 + n))},
      {"empty", nullptr, nullptr, -static_cast<int64_t>(4 * (2 + n))},
      {"header cut after the flags", nullptr, nullptr, -static_cast<int64_t>(4 * (n - 3))},
      {"81 bands", [](TuningWords& t) {
         // The per-band arrays grow along with the count, so the blob stays consistent in length
         // and only the limit of 80 bands is exceeded.
         t.room->bands = 81;
         t.room->output_coefs.resize(16 * 81);
         t.room->line_gains.resize(8 * 81);
         t.room->line_output_gains.resize(4 * 81);
       }, nullptr},
      {"81 phase entries", [](TuningWords& t) { t.pca->kinds.resize(81, 0); }, nullptr},
      {"phase kind 3", [](TuningWords& t) { t.pca->kinds[2] = 3; }, nullptr},
      {"phase kind -1", [](TuningWords& t) { t.pca->kinds[2] = -1; }, nullptr},
      {"steps not the kind-1 count", [](TuningWords& t) { t.pca->steps.push_back(5); }, nullptr},
      {"all-pass delay 0", [](TuningWords& t) { t.room->allpass_delays[1] = 0; }, nullptr},
      {"input slots 0", [](TuningWords& t) { t.room->input_slots = 0; }, nullptr},
      {"delay slots 0", [](TuningWords& t) {
         // The line delays go to 0 as well, because the old ones would exceed the new number of
         // slots by themselves.
         t.room->delay_slots = 0;
         t.room->line_delays = {0, 0, 0, 0};
         t.room->output_tap = 0;
         t.room->tap_delays = {0};
       }, nullptr},
      {"line delay above the delay slots", [](TuningWords& t) { t.room->line_delays[2] = 11; }, nullptr},
      {"output tap at the delay slots", [](TuningWords& t) { t.room->output_tap = 10; }, nullptr},
      {"tap delay at the delay slots", [](TuningWords& t) { t.room->tap_delays[0] = 10; }, nullptr},
      {"room exponent 31", [](TuningWords& t) { t.room->exponent = 31; }, nullptr},
      {"room exponent -31", [](TuningWords& t) { t.room->exponent = -31; }, nullptr},
      {"weight exponent 31", [](TuningWords& t) { t.pca->exponent = 31; }, nullptr},
      {"speaker exponent -31", [](TuningWords& t) { t.speaker->exponent = -31; }, nullptr},
      {"distance scale exponent 31", [](TuningWords& t) { t.pca->distance[4 + 13 * 2 + 7] = 31; }, nullptr},
      {"negative attenuation", [](TuningWords& t) { t.pca->distance[1] = -1; }, nullptr},
      {"box above the centre", [](TuningWords& t) { t.pca->distance[4 + 13 * 1 + 2] = 1; }, nullptr},
      {"box below the centre", [](TuningWords& t) { t.pca->distance[4 + 13 * 3 + 5] = -1; }, nullptr},
      {"minimum distance 0", [](TuningWords& t) { t.pca->distance[4 + 12] = 0; }, nullptr},
      {"negative minimum distance", [](TuningWords& t) { t.pca->distance[4 + 13 * 3 + 12] = -5; }, nullptr},
      {"negative custom input 5", [](TuningWords& t) { t.pca->distance[61] = -1; }, nullptr},
      {"negative custom input 7", [](TuningWords& t) { t.pca->distance[63] = -1; }, nullptr},
  };
  for (const Case& c : cases) {
    if (c.edit_tuning == nullptr && c.edit_blob == nullptr && c.bytes_delta == 0) continue;
    // A fresh copy for each row, so that edits do not add up.
    TuningWords t = base;
    if (c.edit_tuning) c.edit_tuning(t);
    std::vector<uint32_t> blob = encode(t);
    if (c.edit_blob) c.edit_blob(blob);
    // Signed arithmetic, since the delta is negative for the rows that shorten the blob. The
    // buffer itself keeps its full size; only the length passed to the decoder changes.
    const uint64_t length = static_cast<uint64_t>(static_cast<int64_t>(4 * blob.size()) + c.bytes_delta);
    uint32_t a = 7, i = 7, d = 7, s = 7;
    uint64_t bytes = 99;
    EXPECT_EQ(VEK_CPDP_PVT_kestrin_serial_tuning_query_memory(blob.data(), length, &a, &i, &d, &s, &bytes), 1u)
        << c.name;
    // A failed query reports 0 bytes rather than leaving the 99, so a caller that ignores the
    // result does not allocate for a size left over from before.
    EXPECT_EQ(bytes, 0u) << c.name;
    // Roomier than the 18093 bytes the base tuning needs, so a blob accepted by mistake is
    // reported by the checks below instead of overrunning the buffer.
    std::vector<unsigned char> memory(80000, 0x5A);
    // Addresses of unrelated locals serve as marks for the installed records. They are compared
    // and never read through, so their real type does not matter.
    const auto* canary_room = reinterpret_cast<const kestrin_room_tuning*>(&a);
    const auto* canary_pca = reinterpret_cast<const kestrin_pca_tuning*>(&i);
    const auto* canary_speaker = reinterpret_cast<const kestrin_speaker_tuning*>(&d);
    Decoded out{canary_room, canary_pca, canary_speaker};
    out.pca = nullptr;  // no installed record: only the blob's own checks reject it
    EXPECT_EQ(VEK_CPDP_PVT_kestrin_serial_tuning_init(blob.data(), length, &out.room, &out.pca, &out.speaker,
                                                      memory.data()),
              1u)
        << c.name;
    EXPECT_EQ(out.room, canary_room) << c.name;
    EXPECT_EQ(out.pca, nullptr) << c.name;
    EXPECT_EQ(out.speaker, canary_speaker) << c.name;
    // A single byte that differs from the fill shows that decoding began before the checks were
    // done.
    EXPECT_EQ(std::count(memory.begin(), memory.end(), 0x5A), static_cast<long>(memory.size())) << c.name;
  }
  // The unedited tuning is accepted, so each row fails by its own edit.
  const std::vector<uint32_t> blob = encode(base);
  // Set to 1 beforehand, so a query that wrote no result would not pass as accepted.
  uint32_t result = 1;
  query_bytes(blob, &result);
  EXPECT_EQ(result, 0u);
}

// Every length short of the blob is rejected, and none is read past: each
// copy sits in an allocation of exactly its length.
TEST(SerialTuning, EveryShortLengthIsRejectedWithoutReadingPastIt) {
  TuningWords t;
  t.room = vek::test::plain_room(2);
  // Delays in plain_room have to fit these two slots for the full-length blob to be accepted.
  t.room->delay_slots = 2;
  t.pca = vek::test::plain_pca(48000);
  t.pca->kinds = {1, 0};
  t.pca->steps = {7};
  t.speaker = SpeakerWords{1, std::vector<SpeakerEntry>(1)};
  const std::vector<uint32_t> blob = encode(t);
  const auto* bytes = reinterpret_cast<const unsigned char*>(blob.data());
  // Goes byte by byte, so lengths that are no multiple of four are tried too. The last round
  // passes the whole blob and is the only one expected to succeed.
  for (uint64_t length = 0; length <= 4 * blob.size(); ++length) {
    const std::vector<unsigned char> copy(bytes, bytes + length);
    uint32_t a = 0, i = 0, d = 0, n = 0;
    uint64_t size = 0;
    const uint32_t expected = length == 4 * blob.size() ? 0u : 1u;
    ASSERT_EQ(VEK_CPDP_PVT_kestrin_serial_tuning_query_memory(copy.data(), length, &a, &i, &d, &n, &size), expected)
        << length;
    kestrin_tuning_header h;
    // The header reader and the memory query have to agree on what is rejected: the reader returns
    // null exactly where the query returns 1.
    ASSERT_EQ(deserialize_tuning_header(copy.data(), length, &h) == nullptr, expected == 1u) << length;
  }
}

TEST(SerialTuning, ABlobForAnotherRateThanTheInstalledRecordIsRejected) {
  TuningWords t = full_tuning();
  // Half of 48000, while the record installed below is for 44.1 kHz.
  t.pca->half_rate = 24000;
  const std::vector<uint32_t> blob = encode(t);
  std::vector<unsigned char> memory(query_bytes(blob) + 32, 0x5A);
  const kestrin_room_tuning* room = &KESTRIN_HPVIRT_TUNING_ROOM_COEF_SR44K1HZ;
  const kestrin_pca_tuning* pca = &KESTRIN_HPVIRT_TUNING_PCA_COEF_SR44K1HZ;
  const kestrin_speaker_tuning* speaker = nullptr;
  // Rejection has to leave the installed records in place, so a caller can go on with them after a
  // failed update.
  EXPECT_EQ(VEK_CPDP_PVT_kestrin_serial_tuning_init(blob.data(), 4 * blob.size(), &room, &pca, &speaker,
                                                    memory.data()),
            1u);
  EXPECT_EQ(room, &KESTRIN_HPVIRT_TUNING_ROOM_COEF_SR44K1HZ);
  EXPECT_EQ(pca, &KESTRIN_HPVIRT_TUNING_PCA_COEF_SR44K1HZ);
  EXPECT_EQ(std::count(memory.begin(), memory.end(), 0x5A), static_cast<long>(memory.size()));
  // At the installed record's rate it decodes; without an HRTF section the
  // blob's rate is 48 kHz.
  pca = &KESTRIN_HPVIRT_TUNING_PCA_COEF_SR48KHZ;
  // The room pointer still refers to the 44.1 kHz record here, which does not matter: the rate is
  // taken from the HRTF record alone. On success the pointers move to the records in memory.
  EXPECT_EQ(VEK_CPDP_PVT_kestrin_serial_tuning_init(blob.data(), 4 * blob.size(), &room, &pca, &speaker,
                                                    memory.data()),
            0u);
  EXPECT_EQ(pca->sample_rate, 48000u);
  t.pca.reset();
  const std::vector<uint32_t> room_only = encode(t);
  pca = &KESTRIN_HPVIRT_TUNING_PCA_COEF_SR32KHZ;
  // The room-only blob carries no rate and counts as 48 kHz, so it does not fit an installed 32
  // kHz record. The buffer is large enough for it, having been sized for the same room plus two
  // more sections.
  EXPECT_EQ(VEK_CPDP_PVT_kestrin_serial_tuning_init(room_only.data(), 4 * room_only.size(), &room, &pca, &speaker,
                                                    memory.data()),
            1u);
  pca = &KESTRIN_HPVIRT_TUNING_PCA_COEF_SR48KHZ;
  EXPECT_EQ(VEK_CPDP_PVT_kestrin_serial_tuning_init(room_only.data(), 4 * room_only.size(), &room, &pca, &speaker,
                                                    memory.data()),
            0u);
  EXPECT_EQ(pca, nullptr);  // an absent section gives a null record
}

TEST(SerialTuning, HeaderReportsDimensionsAndTheFirstSectionWord) {
  TuningWords t = full_tuning();
  const std::vector<uint32_t> blob = encode(t);
  kestrin_tuning_header h;
  const uint32_t* first = deserialize_tuning_header(blob.data(), 4 * blob.size(), &h);
  // The magic and the checksum take two words and the header twelve, so the sections start at word
  // 14.
  ASSERT_EQ(first, blob.data() + 14);
  EXPECT_EQ(h.bands, 12u);
  EXPECT_EQ(h.allpass_count, 2u);
  EXPECT_EQ(h.allpass_total, static_cast<uint32_t>(t.room->allpass_delays[0] + t.room->allpass_delays[1]));
  EXPECT_EQ(h.tap_count, 1u);
  EXPECT_EQ(h.delay_slots, 10u);
  EXPECT_EQ(h.phase_count, 4u);
  EXPECT_EQ(h.phase_step_count, 2u);
  EXPECT_EQ(h.components, 1u);
  EXPECT_EQ(h.speaker_count, 2u);
  EXPECT_EQ(h.room_exponent, t.room->exponent);
  // The count leaves out the magic and the checksum.
  EXPECT_EQ(h.words, blob.size() - 2);
}

// The built-in records as blob words (their values are exact words).
int32_t word_of(float v, int32_t exponent = 0) {
  // The reverse of q15 with its power of two. A value that is not a whole word, or out of range,
  // fails the test instead of being rounded. So 0.75 gives 24576, while 1.0 needs an exponent of
  // at least 1, where it gives 16384.
  const float w = v / pow2(exponent) * 32768.0f;
  EXPECT_EQ(w, std::nearbyint(w)) << v;
  EXPECT_GE(w, -32768.0f);
  EXPECT_LE(w, 32767.0f);
  return static_cast<int32_t>(w);
}

// Goes back from groups of four to the blob's order: band by band, and within a band one re/im
// pair per element. Padding bands are left out.
Words words_of_grouped(const float* a, uint32_t elements, uint32_t bands, int32_t exponent = 0) {
  Words w;
  for (uint32_t b = 0; b < bands; ++b)
    for (uint32_t e = 0; e < elements; ++e) {
      w.push_back(word_of(grouped_re(a, elements, b, e), exponent));
      w.push_back(word_of(grouped_im(a, elements, b, e), exponent));
    }
  return w;
}

Words words_of(const float* a, size_t n, int32_t exponent = 0) {
  Words w;
  for (size_t i = 0; i < n; ++i) w.push_back(word_of(a[i], exponent));
  return w;
}

RoomWords room_words(const kestrin_room_tuning& r) {
  RoomWords w;
  // The record holds only the low 16 bits, so the cast brings the sign back: 65535 becomes -1.
  w.exponent = static_cast<int16_t>(r.exponent);
  for (uint32_t i = 0; i < r.allpass_count; ++i) w.allpass_delays.push_back(static_cast<int32_t>(r.allpass_delays[i]));
  w.allpass_gains = words_of(r.allpass_gains, r.allpass_count);
  w.input_mode = word_of(r.input_mode);
  w.bands = r.bands;
  w.output_coefs = words_of_grouped(r.output_coefs, 8, r.bands);
  for (uint32_t j = 0; j < 4; ++j) w.line_delays[j] = static_cast<int32_t>(r.line_delays[j]);
  w.output_tap = static_cast<int32_t>(r.output_tap);
  w.line_gains = words_of_grouped(r.line_gains, 4, r.bands);
  w.feedback = words_of(r.feedback, 16);
  for (uint32_t b = 0; b < r.bands; ++b)
    for (uint32_t j = 0; j < 4; ++j)
      w.line_output_gains.push_back(word_of(r.line_output_gains[(b / 4) * 16 + j * 4 + b % 4]));
  w.input_slots = r.input_slots;
  w.delay_slots = r.delay_slots;
  for (uint32_t t = 0; t < r.tap_count; ++t) {
    w.tap_delays.push_back(static_cast<int32_t>(r.tap_delays[t]));
    // Reads 77 bands from a stride of 160 floats, the counterpart of the tap loop in expect_room.
    const Words g = words_of_grouped(r.tap_gains + 160 * t, 1, kBands);
    w.tap_gains.insert(w.tap_gains.end(), g.begin(), g.end());
  }
  w.tap_mixes = words_of(r.tap_mixes, 16ull * r.tap_count);
  return w;
}

PcaWords pca_words(const kestrin_pca_tuning& p) {
  PcaWords w;
  // As in expect_pca, e goes with the weights and r with the spectra. Swapping them would show up
  // as values that are not whole words or are out of range, or as wrong values after decoding.
  const int32_t e = static_cast<int32_t>(p.exponent), r = p.room_exponent;
  w.half_rate = static_cast<int32_t>(p.sample_rate / 2);
  w.exponent = e;
  w.components = p.components;
  w.weights_left = words_of(p.weights_left, 36ull * p.components, e);
  w.weights_right = words_of(p.weights_right, 36ull * p.components, e);
  w.delay_left = words_of(p.delay_weights_left, 36, e);
  w.delay_right = words_of(p.delay_weights_right, 36, e);
  w.spectra_left = words_of_grouped(p.spectra_left, p.components, kBands, r);
  w.spectra_right = words_of_grouped(p.spectra_right, p.components, kBands, r);
  // The record has no step count of its own, so it is derived from the kinds before the steps are
  // read.
  uint32_t steps = 0;
  for (uint32_t i = 0; i < p.phase_count; ++i) {
    w.kinds.push_back(p.phase_kinds[i]);
    steps += p.phase_kinds[i] == 1 ? 1u : 0u;
  }
  w.steps = words_of(p.phase_steps, steps);
  w.head = words_of(p.head_geometry, 5);
  // The decoder multiplies the attenuation word by 16, so it is divided out here.
  w.distance = {word_of(p.distance_factor), word_of(p.distance_attenuation / 16), p.warp,
                static_cast<int32_t>(p.hangover_slots)};
  for (const kestrin_distance_group& g : p.groups) {
    const float box[6] = {g.front_min, g.front_max, g.side_min, g.side_max, g.height_min, g.height_max};
    for (float v : box) w.distance.push_back(word_of(v));
    // Looks for the smallest exponent from 0 up at which the scale is below the largest word. A
    // scale of 1.0 takes exponent 1 and word 16384, and 11.09912 takes exponent 4, because 8 is
    // too small, and word 22731.
    int32_t scale_exponent = 0;
    while (std::fabs(g.distance_scale) >= pow2(scale_exponent) * 32767.0f / 32768.0f) ++scale_exponent;
    w.distance.push_back(word_of(g.distance_scale, scale_exponent));
    w.distance.push_back(scale_exponent);
    // The order of the words, not of convenience: these five follow the scale's exponent as words
    // 8 to 12 of the group.
    for (float v : {g.inverse_distance_scale, g.side_scale, g.height_scale, g.front_scale, g.min_distance})
      w.distance.push_back(word_of(v));
  }
  for (float v : p.custom_group_inputs) w.distance.push_back(word_of(v));
  w.defaults = {static_cast<int32_t>(p.crossfeed_bypass), static_cast<int32_t>(p.near_is_anechoic),
                static_cast<int32_t>(p.head_tracking)};
  return w;
}

struct BuiltIn {
  const kestrin_room_tuning* room;
  const kestrin_pca_tuning* pca;
  uint32_t rate;
};
// The order matters: ScalarsAreTheRenderersDefaults pairs these entries by index with its own
// rows.
const BuiltIn kBuiltIns[] = {
    {&KESTRIN_HPVIRT_TUNING_ROOM_COEF_SR32KHZ, &KESTRIN_HPVIRT_TUNING_PCA_COEF_SR32KHZ, 32000},
    {&KESTRIN_HPVIRT_TUNING_ROOM_COEF_SR44K1HZ, &KESTRIN_HPVIRT_TUNING_PCA_COEF_SR44K1HZ, 44100},
    {&KESTRIN_HPVIRT_TUNING_ROOM_COEF_SR48KHZ, &KESTRIN_HPVIRT_TUNING_PCA_COEF_SR48KHZ, 48000},
};

TEST(BuiltInTunings, EncodedBuiltInsDecodeToThemselves) {
  for (const BuiltIn& b : kBuiltIns) {
    TuningWords t;
    t.room = room_words(*b.room);
    t.pca = pca_words(*b.pca);
    const std::vector<uint32_t> blob = encode(t);
    // An odd offset, so the decoder has to align the records itself.
    GuardedDecode d(blob, query_bytes(blob), 5);
    ASSERT_EQ(d.result, 0u) << b.rate;
    expect_room(*d.out.room, *t.room);
    expect_pca(*d.out.pca, *t.pca, t.room->exponent);
    // The words were read from the built-in record: equal words give equal records.
    const kestrin_pca_tuning& p = *d.out.pca;
    EXPECT_EQ(p.spectra_are_real, b.pca->spectra_are_real) << b.rate;
    EXPECT_EQ(p.sample_rate, b.pca->sample_rate) << b.rate;
    // A bitwise comparison, stricter than the float checks above. It also shows that splitting the
    // distance scale into word and exponent loses nothing.
    EXPECT_EQ(std::memcmp(p.groups, b.pca->groups, sizeof p.groups), 0) << b.rate;
  }
}

TEST(BuiltInTunings, ScalarsAreTheRenderersDefaults) {
  struct Row {
    uint32_t line_delays[4], delay_slots, output_tap, bands, hangover;
    float attenuation;
  };
  // One row per rate, in the order of kBuiltIns. The figures are in slots of 64 samples, so they
  // grow with the rate while the times stay close: the longest line is 17 * 64 / 32000 = 34 ms and
  // 25 * 64 / 48000 = 33 ms, and the hangover is about 0.35 s at each rate.
  const Row rows[] = {{{17, 15, 11, 5}, 17, 5, 77, 175, 0.01416016f},
                      {{23, 21, 16, 7}, 23, 6, 68, 242, 0.01367188f},
                      {{25, 23, 17, 8}, 25, 7, 64, 263, 0.01318359f}};
  for (size_t i = 0; i < 3; ++i) {
    const kestrin_room_tuning& r = *kBuiltIns[i].room;
    const kestrin_pca_tuning& p = *kBuiltIns[i].pca;
    const Row& row = rows[i];
    EXPECT_EQ(r.allpass_count, 3u);
    for (uint32_t k = 0; k < 3; ++k) {
      EXPECT_EQ(r.allpass_delays[k], k + 1);
      EXPECT_EQ(r.allpass_gains[k], 0.75f);
    }
    EXPECT_EQ(r.allpass_total, 6u);
    EXPECT_EQ(r.input_mode, 0.0f);
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(r.line_delays[k], row.line_delays[k]);
    EXPECT_EQ(r.delay_slots, row.delay_slots);
    EXPECT_EQ(r.input_slots, 1u);
    EXPECT_EQ(r.output_tap, row.output_tap);
    EXPECT_EQ(r.bands, row.bands);
    EXPECT_EQ(r.tap_count, 0u);
    EXPECT_EQ(r.exponent, 3u);
    // The rows are orthogonal with squared length 4, so the factor 0.5 makes the matrix
    // orthonormal. The feedback then keeps the energy of the four lines, and the decay is left to
    // the line gains.
    const int h[4][4] = {{1, 1, 1, 1}, {1, -1, 1, -1}, {1, 1, -1, -1}, {1, -1, -1, 1}};
    for (uint32_t k = 0; k < 16; ++k) EXPECT_EQ(r.feedback[k], 0.5f * static_cast<float>(h[k / 4][k % 4]));

    EXPECT_EQ(p.components, 36u);
    EXPECT_EQ(p.phase_count, 20u);
    EXPECT_NEAR(p.distance_factor, 0.9999695f, 1e-7f);
    EXPECT_EQ(p.warp, 0);
    EXPECT_EQ(p.hangover_slots, row.hangover);
    EXPECT_NEAR(p.distance_attenuation, row.attenuation, 1e-8f);
    EXPECT_EQ(p.sample_rate, kBuiltIns[i].rate);
    EXPECT_EQ(p.near_is_anechoic, 1u);
    EXPECT_EQ(p.crossfeed_bypass, 0u);
    EXPECT_EQ(p.head_tracking, 1u);
    EXPECT_EQ(p.head_geometry[0], 0.0f);
    for (uint32_t k = 1; k < 5; ++k) EXPECT_NEAR(p.head_geometry[k], 0.0770874f, 1e-7f);
    EXPECT_EQ(p.exponent, 1u);
    EXPECT_EQ(p.room_exponent, 3);
    // In the order of the record's fields. Within a row the distance scale and the inverse scale
    // are reciprocal up to word rounding (1.733765 * 0.5767822 = 1.0), and the minimum distance is
    // about a tenth of the inverse scale.
    const float groups[4][12] = {
        {-1, 0.9999695f, -1, 0.9999695f, -1, 0.9999695f, 1.0f, 0.9999695f, 0.9999695f, 0.9999695f, 0.9999695f,
         0.1000061f},
        {-1, 0.9999695f, -1, 0.9999695f, -1, 0.9999695f, 1.733765f, 0.5767822f, 0.5767822f, 0.5767822f, 0.5767822f,
         0.05767822f},
        {-0.5767822f, 0.5767822f, -0.5767822f, 0.5767822f, -0.5767822f, 0.5767822f, 11.09912f, 0.09008789f,
         0.5767822f, 0.5767822f, 0.5767822f, 0.009002686f},
        {-1, 0.9999695f, -1, 0.9999695f, -1, 0.9999695f, 3.802612f, 0.26297f, 0.5767822f, 0.5767822f, 0.5767822f,
         0.02630615f}};
    for (uint32_t g = 0; g < 4; ++g) {
      // Reads the group as twelve consecutive floats from its first field, so the order of the
      // fields has to stay that of the table above.
      const float* got = &p.groups[g].front_min;
      for (uint32_t k = 0; k < 12; ++k)
        EXPECT_NEAR(got[k], groups[g][k], 2e-6f * std::fabs(groups[g][k])) << g << " " << k;
    }
    const float inputs[8] = {0.25f, 0.25f, 0, 0, 0, 0.400116f, 0.400116f, 0.400116f};
    for (uint32_t k = 0; k < 8; ++k) EXPECT_NEAR(p.custom_group_inputs[k], inputs[k], 1e-6f);
    for (uint32_t row_i = 0; row_i < 36; ++row_i)
      for (uint32_t col = 0; col < 36; ++col) {
        // With identity weights each of the 36 inputs picks out one component unchanged.
        EXPECT_EQ(p.weights_left[36 * row_i + col], row_i == col ? 1.0f : 0.0f);
        EXPECT_EQ(p.weights_right[36 * row_i + col], row_i == col ? 1.0f : 0.0f);
      }
    // The ears get opposite delays, so the sum of the two is zero for any direction.
    for (uint32_t k = 0; k < 36; ++k) EXPECT_EQ(p.delay_weights_right[k], -p.delay_weights_left[k]);
    // The phase table delays the far ear: at a delay of tau samples its entry
    // for band b is exp(-2 pi i f_b tau / rate) up to band 16, with f_b the
    // band centre, and it is back at zero phase by its last entry.
    const float* centres = VEK_CPDP_PVT_kestrin_band_centres_select(static_cast<int32_t>(p.sample_rate));
    for (double tau : {1.0, 8.0, 31.0}) {
      // phi is the phase reached so far and rho the rotation per entry. Kind 1 loads a new rho
      // from the next step and applies it, kind 0 applies the last rho again, and kind 2 leaves
      // phi as it is.
      std::complex<double> phi = 1.0, rho = 1.0;
      uint32_t step = 0;
      for (uint32_t k = 0; k < p.phase_count; ++k) {
        ASSERT_GE(p.phase_kinds[k], 0);
        ASSERT_LE(p.phase_kinds[k], 2);
        if (p.phase_kinds[k] == 1) rho = std::polar(1.0, tau * static_cast<double>(p.phase_steps[step++]));
        if (p.phase_kinds[k] != 2) phi *= rho;
        // Entries after 16 are on their way back to zero and are not compared, apart from the last
        // one.
        const double expected = k <= 16 ? -2.0 * M_PI * static_cast<double>(centres[k]) * tau / p.sample_rate : 0.0;
        if (k <= 16 || k + 1 == p.phase_count) {
          // The tolerance grows with tau because the rounding of a step is multiplied by it.
          EXPECT_NEAR(std::abs(phi - std::polar(1.0, expected)), 0.0, 2e-4 * tau) << tau << " band " << k;
        }
      }
    }
  }
}

// The room decays by 60 dB in 0.3 s at its lowest band and 0.15 s at its top
// band, never faster downwards: every line's gain per round trip gives the
// same decay rate in a band.
TEST(BuiltInTunings, LineGainsDecayAtTheDesignedRate) {
  for (const BuiltIn& b : kBuiltIns) {
    const kestrin_room_tuning& r = *b.room;
    // The length of one slot in seconds: 64 samples, 2 ms at 32 kHz.
    const double slot = 64.0 / b.rate;
    // Starts high enough for the first band to pass the comparison with the band before it.
    double previous = 1e9;
    for (uint32_t band = 0; band < 80; ++band) {
      double t60[4];
      for (uint32_t j = 0; j < 4; ++j) {
        const float re = grouped_re(r.line_gains, 4, band, j), im = grouped_im(r.line_gains, 4, band, j);
        const double g = std::hypot(re, im);
        // Bands above the room's own have no gain, and a decay time cannot be worked out from a
        // logarithm of zero.
        if (band >= r.bands) {
          EXPECT_EQ(g, 0.0) << b.rate << " band " << band;
          continue;
        }
        ASSERT_GT(g, 0.0);
        // A gain of 1 or more would keep a line ringing forever and make the decay time below
        // infinite or negative.
        ASSERT_LT(g, 1.0) << b.rate << " band " << band;
        // One trip through the line changes the level by 20 log10(g) dB, so 60 dB take -3 /
        // log10(g) trips of line_delays slots each. At 32 kHz the 17-slot line lasts 34 ms, and a
        // decay time of 0.3 s means g = 10^(-0.34), about 0.46.
        t60[j] = -3.0 * r.line_delays[j] * slot / std::log10(g);
      }
      if (band >= r.bands) continue;
      // Lines of different length have to agree within 0.2 percent, otherwise the longest-ringing
      // line would come to dominate the tail of a band.
      for (uint32_t j = 1; j < 4; ++j) EXPECT_NEAR(t60[j], t60[0], 0.002 * t60[0]) << b.rate << " band " << band;
      // The decay time may not rise from one band to the next; the 0.2 percent leave room for the
      // rounding of the gains.
      EXPECT_LE(t60[0], previous * 1.002) << b.rate << " band " << band;
      previous = t60[0];
      if (band == 0) {
        EXPECT_NEAR(t60[0], 0.3, 0.003) << b.rate;
      }
      if (band + 1 == r.bands) {
        EXPECT_NEAR(t60[0], 0.15, 0.0015) << b.rate;
      }
    }
  }
}

}  // namespace
