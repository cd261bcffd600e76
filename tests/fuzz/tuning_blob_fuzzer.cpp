// libFuzzer target of the serialized headphone-tuning loader's steps: the
// query with the input's length, the core's size limits, and decoding into a
// guarded region of the core's tuning size, with and without an installed
// HRTF record. Input: one selector byte (bits 0-4: the region's misalignment,
// bits 5-6: the installed record: none, 32, 44.1 or 48 kHz), then the blob.
// Each input runs twice: as the raw blob, and read as sign-extended 16-bit
// words with the checksum recomputed, so that mutations reach the fields.
//   - nothing outside the region, nor past the queried bytes, changes;
//   - the decoder accepts exactly what the query accepts at a matching rate,
//     and a rejection writes nothing;
//   - accepted records lie in the region, hold finite values and keep the
//     rules the renderer relies on;
//   - the renderer renders two blocks of 12 objects with the accepted records
//     inside its queried memory and scratch.
#include <sanitizer/asan_interface.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tuning_blob.h"
#include "tuning_limits.h"
#include "vek/kestrin.h"

namespace {

constexpr uint64_t kRegion = vek::core::kTuningMemoryBytes;
constexpr uint64_t kGuard = 64;
constexpr unsigned char kPattern = 0xC3;

void require(bool condition) {
  if (!condition) std::abort();
}

struct Region {
  std::vector<unsigned char> storage;
  unsigned char* base;
  explicit Region(uint32_t misalign) : storage(kRegion + 2 * kGuard + 32, kPattern) {
    base = storage.data() + kGuard + misalign;
  }
  // Nothing before the region and nothing from `used` bytes into it on changed.
  bool untouched_outside(uint64_t used) const {
    for (const unsigned char* p = storage.data(); p < base; ++p)
      if (*p != kPattern) return false;
    for (const unsigned char* p = base + used; p < storage.data() + storage.size(); ++p)
      if (*p != kPattern) return false;
    return true;
  }
  bool holds(const void* p, uint64_t bytes) const {
    const auto* q = static_cast<const unsigned char*>(p);
    return q >= base && q + bytes <= base + kRegion;
  }
};

void require_finite(const Region& r, const float* a, uint64_t n) {
  require(n == 0 || r.holds(a, 4 * n));
  for (uint64_t i = 0; i < n; ++i) require(std::isfinite(a[i]));
}

void check_room(const Region& region, const kestrin_room_tuning& r) {
  require(region.holds(&r, sizeof r));
  require(r.bands <= KESTRIN_BAND_SLOTS && r.input_slots >= 1 && r.delay_slots >= 1);
  uint64_t total = 0;
  for (uint32_t i = 0; i < r.allpass_count; ++i) {
    require(r.allpass_delays[i] >= 1);
    total += r.allpass_delays[i];
  }
  require(total == r.allpass_total);
  for (uint32_t j = 0; j < 4; ++j) require(r.line_delays[j] <= r.delay_slots);
  require(r.output_tap < r.delay_slots);
  for (uint32_t t = 0; t < r.tap_count; ++t) require(r.tap_delays[t] < r.delay_slots);
  require(std::isfinite(r.input_mode));
  require_finite(region, r.allpass_gains, r.allpass_count);
  require_finite(region, r.output_coefs, 80 * 16);
  require_finite(region, r.line_gains, 80 * 8);
  require_finite(region, r.feedback, 16);
  require_finite(region, r.line_output_gains, 80 * 4);
  require_finite(region, r.tap_gains, 160ull * r.tap_count);
  require_finite(region, r.tap_mixes, 16ull * r.tap_count);
}

void check_pca(const Region& region, const kestrin_pca_tuning& p) {
  require(region.holds(&p, sizeof p));
  require(p.phase_count <= KESTRIN_BAND_SLOTS && p.distance_attenuation >= 0);
  uint32_t steps = 0;
  for (uint32_t i = 0; i < p.phase_count; ++i) {
    require(p.phase_kinds[i] >= 0 && p.phase_kinds[i] <= 2);
    steps += p.phase_kinds[i] == 1 ? 1u : 0u;
  }
  for (const kestrin_distance_group& g : p.groups) {
    require(g.front_min <= 0 && g.front_max >= 0 && g.side_min <= 0 && g.side_max >= 0 && g.height_min <= 0 &&
            g.height_max >= 0 && g.min_distance > 0);
    const float* v = &g.front_min;
    for (uint32_t i = 0; i < 12; ++i) require(std::isfinite(v[i]));
  }
  for (uint32_t i = 5; i < 8; ++i) require(p.custom_group_inputs[i] >= 0);
  const uint64_t c = p.components;
  require_finite(region, p.weights_left, 36 * c);
  require_finite(region, p.weights_right, 36 * c);
  require_finite(region, p.delay_weights_left, 36);
  require_finite(region, p.delay_weights_right, 36);
  require_finite(region, p.spectra_left, 160 * c);
  require_finite(region, p.spectra_right, 160 * c);
  require_finite(region, p.phase_steps, steps);
  for (float v : p.head_geometry) require(std::isfinite(v));
}

void check_speaker(const Region& region, const kestrin_speaker_tuning& s) {
  require(region.holds(&s, sizeof s));
  for (uint32_t slot = 0; slot < KESTRIN_SPEAKER_SLOTS; ++slot) {
    if (s.left[slot] == nullptr) {
      require(s.right[slot] == nullptr && s.sends[slot] == nullptr);
      continue;
    }
    require(s.left[slot]->hrtf_index <= 56);
    require_finite(region, s.left[slot]->hrtf, 160);
    require_finite(region, s.right[slot]->hrtf, 160);
    require_finite(region, s.sends[slot], 4);
  }
}

// Two blocks of 12 objects (the 7.1.4 beds, head-tracked, under a turn in
// the second) through the renderer with the decoded records, in guarded
// memory of exactly the queried size for their network.
void render(const kestrin_room_tuning* room, const kestrin_pca_tuning* pca, const kestrin_speaker_tuning* speaker) {
  kestrin_fdn_dims dims = {0, 1, 1, 1, 0};
  if (room != nullptr)
    dims = {room->allpass_total, room->input_slots, room->delay_slots, room->input_mode >= 0.5f ? 4u : 1u,
            room->bands < 77 ? room->bands : 77};
  const uint64_t bytes = VEK_CPDP_PVT_kestrin_query_memory(12, &dims), scratch_bytes = VEK_CPDP_PVT_kestrin_query_scratch(12);
  std::vector<unsigned char> memory(bytes + 2 * kGuard, kPattern), scratch(scratch_bytes + 2 * kGuard, kPattern);
  kestrin_state* renderer = VEK_CPDP_PVT_kestrin_init(12, memory.data() + kGuard);
  const uint32_t beds[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 14};
  kestrin_bed_position objects[12];
  for (uint32_t i = 0; i < 12; ++i) {
    VEK_CPDP_PVT_kestrin_get_bed(beds[i], &objects[i]);
    objects[i].group = i % 4;
    objects[i].head_tracked = 1;
  }
  std::vector<zyl_cplx> data(12 * 4 * 80, zyl_cplx{0.01f, -0.01f});
  zyl_cplx* slots[12][4];
  zyl_cplx** table[12];
  for (uint32_t c = 0; c < 12; ++c) {
    for (uint32_t s = 0; s < 4; ++s) slots[c][s] = data.data() + (c * 4 + s) * 80;
    table[c] = slots[c];
  }
  const kestrin_tuning_refs refs = {room, pca, speaker};
  const int32_t turn[9] = {0, 16384, 0, -16384, 0, 0, 0, 0, 16384};
  for (int block = 0; block < 2; ++block) {
    clvec_buffer buf = {12, 4, 77, table, 12, 4, 80};
    VEK_CPDP_PVT_kestrin_process(renderer, &refs, &buf, 12, objects, block == 0 ? nullptr : turn,
                                 scratch.data() + kGuard);
    require(buf.channels == 2);
  }
  for (uint64_t i = 0; i < kGuard; ++i)
    require(memory[i] == kPattern && memory[kGuard + bytes + i] == kPattern && scratch[i] == kPattern &&
            scratch[kGuard + scratch_bytes + i] == kPattern);
}

const kestrin_pca_tuning* const kInstalled[4] = {nullptr, &KESTRIN_HPVIRT_TUNING_PCA_COEF_SR32KHZ,
                                                 &KESTRIN_HPVIRT_TUNING_PCA_COEF_SR44K1HZ,
                                                 &KESTRIN_HPVIRT_TUNING_PCA_COEF_SR48KHZ};

void run(const void* blob, uint64_t length, uint32_t misalign, const kestrin_pca_tuning* installed) {
  uint32_t allpass = 0, input = 0, delay = 0, speakers = 0;
  uint64_t bytes = 1;
  const uint32_t query = VEK_CPDP_PVT_kestrin_serial_tuning_query_memory(blob, length, &allpass, &input, &delay,
                                                                         &speakers, &bytes);
  require(query == 0 || bytes == 0);
  if (query != 0 || !vek::core::tuning_fits(bytes, allpass, input, delay)) return;

  // The rate the blob carries, from a decode with nothing installed.
  Region free_region(misalign);
  const kestrin_room_tuning* room = nullptr;
  const kestrin_pca_tuning* pca = nullptr;
  const kestrin_speaker_tuning* speaker = nullptr;
  require(VEK_CPDP_PVT_kestrin_serial_tuning_init(blob, length, &room, &pca, &speaker, free_region.base) == 0);
  require(free_region.untouched_outside(bytes));
  if (room != nullptr) check_room(free_region, *room);
  if (pca != nullptr) check_pca(free_region, *pca);
  if (speaker != nullptr) check_speaker(free_region, *speaker);
  render(room, pca, speaker);
  const uint32_t rate = pca != nullptr ? pca->sample_rate : 48000;
  if (installed == nullptr) return;

  Region region(misalign);
  room = &KESTRIN_HPVIRT_TUNING_ROOM_COEF_SR48KHZ;
  pca = installed;
  speaker = nullptr;
  const uint32_t result = VEK_CPDP_PVT_kestrin_serial_tuning_init(blob, length, &room, &pca, &speaker, region.base);
  require(result == (rate == installed->sample_rate ? 0u : 1u));
  if (result != 0) {
    require(region.untouched_outside(0) && room == &KESTRIN_HPVIRT_TUNING_ROOM_COEF_SR48KHZ && pca == installed);
    return;
  }
  require(region.untouched_outside(bytes));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size == 0) return 0;
  const uint32_t misalign = input[0] & 31u;
  const kestrin_pca_tuning* installed = kInstalled[(input[0] >> 5) & 3u];
  const uint64_t length = size - 1;

  // Raw: the blob in an allocation of exactly its size.
  std::vector<uint8_t> raw(input + 1, input + size);
  run(raw.data(), length, misalign, installed);

  // As 16-bit words, sign-extended, with the checksum of the covered words.
  std::vector<uint32_t> words(length / 2);
  for (size_t i = 0; i < words.size(); ++i) {
    int16_t v;
    std::memcpy(&v, input + 1 + 2 * i, 2);
    words[i] = static_cast<uint32_t>(static_cast<int32_t>(v));
  }
  if (words.size() >= 2) vek::test::seal(words, vek::test::covered_words(words.data(), words.size()));
  run(words.data(), 4 * words.size(), misalign, installed);
  return 0;
}
