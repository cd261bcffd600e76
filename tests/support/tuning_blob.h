// An encoder of serialized headphone tunings, written from the format's word
// tables: each section as its items of 16-bit values in blob order, the header,
// the trailing words the checksum covers and the checksum.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vek::test {

using Words = std::vector<int32_t>;

struct RoomWords {
  int32_t exponent = 3;
  Words allpass_delays, allpass_gains;
  int32_t input_mode = 0;
  uint32_t bands = 77;
  Words output_coefs;  // 16 per band
  Words line_delays = Words(4, 1);
  int32_t output_tap = 0;
  Words line_gains;      // 8 per band
  Words feedback = Words(16, 0);
  Words line_output_gains;  // 4 per band
  uint32_t input_slots = 1, delay_slots = 1;
  Words tap_delays, tap_gains /* 154 per tap */, tap_mixes /* 16 per tap */;
};

struct PcaWords {
  int32_t half_rate = 24000, exponent = 1;
  uint32_t components = 0;
  Words weights_left, weights_right;  // 36 per component
  Words delay_left = Words(36, 0), delay_right = Words(36, 0);
  Words spectra_left, spectra_right;  // 154 per component
  Words kinds, steps;
  Words head = Words(5, 0);
  Words distance = Words(64, 0);  // factor, attenuation, warp, hang-over, 4 x 13 group words, 8 inputs
  Words defaults = Words(3, 0);   // crossfeed bypass, near-is-anechoic, head tracking
};

struct SpeakerEntry {
  int32_t kind = 0, index = 1;
  Words left = Words(154, 0), right = Words(154, 0), sends = Words(4, 0);
};

struct SpeakerWords {
  int32_t exponent = 0;
  std::vector<SpeakerEntry> entries;
};

struct TuningWords {
  std::optional<RoomWords> room;
  std::optional<PcaWords> pca;
  std::optional<SpeakerWords> speaker;
};

// A room of the given band count with zero coefficients.
inline RoomWords plain_room(uint32_t bands) {
  RoomWords r;
  r.bands = bands;
  r.output_coefs.assign(16 * bands, 0);
  r.line_gains.assign(8 * bands, 0);
  r.line_output_gains.assign(4 * bands, 0);
  return r;
}

// An HRTF record of the given rate with zero data and minimum distances of 0.1.
inline PcaWords plain_pca(int32_t rate) {
  PcaWords p;
  p.half_rate = rate / 2;
  for (size_t g = 0; g < 4; ++g) p.distance[4 + 13 * g + 12] = 3277;
  return p;
}

inline void append(std::vector<uint32_t>& out, const Words& w) {
  for (int32_t v : w) out.push_back(static_cast<uint32_t>(v));
}
inline void append(std::vector<uint32_t>& out, int32_t v) { out.push_back(static_cast<uint32_t>(v)); }

// Recomputes word 1 from the covered words 2 .. 2 + covered - 1.
inline void seal(std::vector<uint32_t>& blob, uint64_t covered) {
  uint32_t x = 0xA569;
  for (uint64_t i = 2; i < 2 + covered && i < blob.size(); ++i) x ^= blob[i] & 0xFFFFu;
  blob[1] = x;
}

// Words after word 1 that the checksum covers, from the counts of a header
// whose flag and dimension words are all present (count low 16 bits).
inline uint64_t covered_words(const uint32_t* b, uint64_t size) {
  auto at = [&](uint64_t i) -> uint64_t { return i < size ? (b[i] & 0xFFFFu) : 0; };
  const uint64_t room = at(2) != 0, pca = at(3) != 0, speaker = at(4) != 0;
  uint64_t i = 5;
  uint64_t bands = 0, allpass = 0, taps = 0, phases = 0, steps = 0, components = 0, speakers = 0;
  if (room != 0) {
    bands = at(i), allpass = at(i + 1), taps = at(i + 2);
    i += 5;
  }
  if (pca != 0) {
    phases = at(i), steps = at(i + 1), components = at(i + 2);
    i += 3;
  }
  if (speaker != 0) speakers = at(i++);
  return (i - 2) + (phases + steps + 380 * components + 79) * pca + (314 * speakers + 1) * speaker +
         (171 * taps + 2 * allpass + 28 * bands + 79) * room + 11;
}

inline std::vector<uint32_t> encode(const TuningWords& t) {
  std::vector<uint32_t> b = {0x7072, 0};
  append(b, t.room ? 1 : 0);
  append(b, t.pca ? 1 : 0);
  append(b, t.speaker ? 1 : 0);
  if (t.room) {
    const RoomWords& r = *t.room;
    for (uint64_t v : {uint64_t{r.bands}, uint64_t{r.allpass_delays.size()}, uint64_t{r.tap_delays.size()},
                       uint64_t{r.input_slots}, uint64_t{r.delay_slots}})
      append(b, static_cast<int32_t>(v));
  }
  if (t.pca) {
    append(b, static_cast<int32_t>(t.pca->kinds.size()));
    append(b, static_cast<int32_t>(t.pca->steps.size()));
    append(b, static_cast<int32_t>(t.pca->components));
  }
  if (t.speaker) append(b, static_cast<int32_t>(t.speaker->entries.size()));
  if (t.room) {
    const RoomWords& r = *t.room;
    append(b, r.exponent);
    append(b, r.allpass_delays);
    append(b, r.allpass_gains);
    append(b, r.input_mode);
    append(b, r.output_coefs);
    append(b, r.line_delays);
    append(b, r.output_tap);
    append(b, r.line_gains);
    append(b, r.feedback);
    append(b, r.line_output_gains);
    append(b, r.tap_delays);
    append(b, r.tap_gains);
    append(b, r.tap_mixes);
  }
  if (t.pca) {
    const PcaWords& p = *t.pca;
    append(b, p.half_rate);
    append(b, p.exponent);
    for (const Words* w : {&p.weights_left, &p.weights_right, &p.delay_left, &p.delay_right, &p.spectra_left,
                           &p.spectra_right, &p.kinds, &p.steps, &p.head, &p.distance, &p.defaults})
      append(b, *w);
  }
  if (t.speaker) {
    append(b, t.speaker->exponent);
    for (const SpeakerEntry& e : t.speaker->entries) {
      append(b, e.kind);
      append(b, e.index);
      append(b, e.left);
      append(b, e.right);
      append(b, e.sends);
    }
  }
  const uint64_t covered = covered_words(b.data(), b.size());
  if (b.size() < 2 + covered) b.resize(2 + covered, 0);
  seal(b, covered);
  return b;
}

}  // namespace vek::test
