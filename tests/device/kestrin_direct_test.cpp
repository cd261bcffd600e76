// Headphone renderer direct path: responses and sends against a double-
// precision evaluation of the object model, mirror symmetry, head tracking,
// reuse, slot accumulation, the custom distance groups and the mended cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kestrin_reference.h"
#include "test_buffers.h"
#include "vek/kestrin.h"

namespace {

namespace ref = vek::test::kestrin;
using ref::cd;
using vek::test::GuardedBytes;

constexpr uint32_t kBands = 80;
constexpr uint32_t kSlots = 4;
const int32_t kIdentity[9] = {16384, 0, 0, 0, 16384, 0, 0, 0, 16384};

// A record at (x, y, z) of a group.
kestrin_bed_position object(int32_t x, int32_t y, int32_t z, uint32_t group, int32_t gain = 4096,
                            uint32_t head_tracked = 0) {
  kestrin_bed_position r{};
  r.x = x, r.y = y, r.z = z, r.gain = gain, r.group = group, r.head_tracked = head_tracked;
  return r;
}

kestrin_bed_position bed(uint32_t number, uint32_t group) {
  kestrin_bed_position r;
  EXPECT_EQ(VEK_CPDP_PVT_kestrin_get_bed(number, &r), 0);
  r.group = group;
  return r;
}

// Values in the four-band group layout from per-band complex values.
void put_grouped(std::vector<float>& a, uint32_t elements, uint32_t e, uint32_t b, cd v) {
  float* g = a.data() + (b / 4) * elements * 8 + e * 8;
  g[b % 4] = static_cast<float>(v.real());
  g[4 + b % 4] = static_cast<float>(v.imag());
}

// A PCA tuning with random weights, spectra (real or complex), delay weights,
// head geometry, phase table and distance handling.
struct RandomPca {
  std::vector<float> weights_left, weights_right, delay_left, delay_right, spectra_left, spectra_right, steps;
  std::vector<int32_t> kinds;
  kestrin_pca_tuning t{};
  RandomPca(uint32_t seed, bool real, uint32_t components, bool head) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    t = KESTRIN_HPVIRT_TUNING_PCA_COEF_SR48KHZ;
    t.components = components;
    for (auto* w : {&weights_left, &weights_right}) {
      w->resize(36 * components);
      for (float& v : *w) v = 0.3f * u(gen);
    }
    for (auto* w : {&delay_left, &delay_right}) {
      w->resize(36);
      for (float& v : *w) v = 0.5f * u(gen);
    }
    for (auto* s : {&spectra_left, &spectra_right}) {
      s->assign(20 * components * 8, 0.0f);
      for (uint32_t c = 0; c < components; ++c)
        for (uint32_t b = 0; b < 77; ++b) put_grouped(*s, components, c, b, cd(u(gen), real ? 0.0f : u(gen)));
    }
    t.phase_count = 1 + static_cast<uint32_t>(gen() % 40);
    for (uint32_t j = 0; j < t.phase_count; ++j) {
      kinds.push_back(static_cast<int32_t>(gen() % 3));
      if (kinds.back() == 1) steps.push_back(0.05f * u(gen));
    }
    t.weights_left = weights_left.data(), t.weights_right = weights_right.data();
    t.delay_weights_left = delay_left.data(), t.delay_weights_right = delay_right.data();
    t.spectra_left = spectra_left.data(), t.spectra_right = spectra_right.data();
    t.spectra_are_real = real ? 1 : 0;
    t.phase_kinds = kinds.data(), t.phase_steps = steps.data();
    for (uint32_t k = 1; k < 5; ++k) t.head_geometry[k] = head ? 0.02f + 0.08f * std::fabs(u(gen)) : 0.0f;
    t.distance_attenuation = 0.05f * std::fabs(u(gen));
    t.distance_factor = 0.5f + std::fabs(u(gen));
  }
};

// Random distance groups: boxes inside the unit cube, scales of both signs
// kept positive, minimum distances small.
void random_groups(std::mt19937& gen, kestrin_distance_group out[4]) {
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int g = 0; g < 4; ++g) {
    kestrin_distance_group& k = out[g];
    float* box = &k.front_min;
    for (int a = 0; a < 3; ++a) box[2 * a] = -0.3f - 0.7f * u(gen), box[2 * a + 1] = 0.3f + 0.7f * u(gen);
    k.distance_scale = 0.5f + 10.0f * u(gen);
    k.inverse_distance_scale = 1.0f / k.distance_scale;
    k.side_scale = 0.3f + 0.7f * u(gen), k.height_scale = 0.3f + 0.7f * u(gen), k.front_scale = 0.3f + 0.7f * u(gen);
    k.min_distance = 0.01f + 0.2f * u(gen);
  }
}

// A speaker tuning with random pairs and sends in some slots.
struct RandomSpeaker {
  std::vector<std::vector<float>> hrtfs, sends;
  std::vector<kestrin_speaker_hrtf> records;
  kestrin_speaker_tuning t{};
  RandomSpeaker(uint32_t seed, const std::vector<uint32_t>& slots) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    records.reserve(2 * slots.size());
    for (uint32_t slot : slots) {
      for (int ear = 0; ear < 2; ++ear) {
        hrtfs.emplace_back(160, 0.0f);
        for (uint32_t b = 0; b < 77; ++b) put_grouped(hrtfs.back(), 1, 0, b, cd(u(gen), u(gen)));
        records.push_back({0, hrtfs.back().data()});
        (ear == 0 ? t.left : t.right)[slot] = &records.back();
      }
      sends.emplace_back(4);
      for (float& v : sends.back()) v = u(gen);
      t.sends[slot] = sends.back().data();
    }
    t.entry_count = static_cast<uint32_t>(slots.size());
  }
};

// Band channels of n objects, every slot 80 complex values.
struct Channels {
  std::vector<std::vector<zyl_cplx>> data;
  std::vector<std::vector<zyl_cplx*>> slots;
  std::vector<zyl_cplx**> table;
  explicit Channels(uint32_t n) : data(n * kSlots, std::vector<zyl_cplx>(kBands)), slots(n), table(n) {
    for (uint32_t c = 0; c < n; ++c) {
      for (uint32_t s = 0; s < kSlots; ++s) slots[c].push_back(data[c * kSlots + s].data());
      table[c] = slots[c].data();
    }
  }
  zyl_cplx* at(uint32_t c, uint32_t s) { return slots[c][s]; }
  void fill(zyl_cplx v) {
    for (auto& d : data) std::fill(d.begin(), d.end(), v);
  }
};

// A direct path in guarded memory of exactly its queried size.
class Direct {
 public:
  explicit Direct(uint32_t capacity, size_t offset = 3)
      : memory_(VEK_CPDP_PVT_kestrin_direct_query_memory(capacity), offset),
        scratch_(VEK_CPDP_PVT_kestrin_direct_query_scratch(capacity), offset),
        channels_(capacity) {
    s_ = VEK_CPDP_PVT_kestrin_direct_init(capacity, 0, memory_.data());
  }
  kestrin_direct_state* operator->() { return s_; }
  kestrin_direct_state* get() { return s_; }
  bool intact() const { return memory_.intact() && scratch_.intact(); }

  void update(const kestrin_pca_tuning& pca, const kestrin_speaker_tuning* speaker,
              const std::vector<kestrin_bed_position>& records, const int32_t* orientation = nullptr) {
    const auto n = static_cast<uint32_t>(records.size());
    if (n != s_->object_count) VEK_CPDP_PVT_kestrin_direct_process_reset(s_, n);
    VEK_CPDP_PVT_kestrin_direct_update_metadata(s_, &pca, speaker, records.data(), n, orientation, scratch_.data(),
                                                1.0f);
  }

  // One slot with the given inputs: the two ears per band and the four send
  // lines per band.
  struct Slot {
    cd left[kBands], right[kBands];
    cd sends[4][kBands];
  };
  Slot run(const kestrin_pca_tuning& pca, uint32_t slot = 0, uint32_t room = 1, uint32_t bands = 77) {
    alignas(32) float acc_left[160] = {}, acc_right[160] = {}, input[640] = {};
    VEK_CPDP_PVT_kestrin_direct_process_block(s_, &pca, channels_.table.data(), slot, input, acc_left, acc_right, 1,
                                              room, bands);
    Slot out;
    for (uint32_t b = 0; b < kBands; ++b) {
      out.left[b] = ref::grouped(acc_left, 1, 0, b);
      out.right[b] = ref::grouped(acc_right, 1, 0, b);
      for (uint32_t j = 0; j < 4; ++j) out.sends[j][b] = ref::grouped(input, 4, j, b);
    }
    return out;
  }
  // Object i's responses: a unit input in its channel alone.
  Slot unit(const kestrin_pca_tuning& pca, uint32_t i) {
    channels_.fill({0.0f, 0.0f});
    for (uint32_t s = 0; s < kSlots; ++s) std::fill(channels_.at(i, s), channels_.at(i, s) + kBands, zyl_cplx{1, 0});
    return run(pca);
  }
  Channels& channels() { return channels_; }

 private:
  GuardedBytes memory_, scratch_;
  Channels channels_;
  kestrin_direct_state* s_;
};

double peak(const cd* a, uint32_t n) {
  double m = 0.0;
  for (uint32_t b = 0; b < n; ++b) m = std::max(m, std::abs(a[b]));
  return m;
}

void expect_close(const cd* got, const cd* want, double tolerance, const std::string& what) {
  for (uint32_t b = 0; b < kBands; ++b)
    ASSERT_LE(std::abs(got[b] - want[b]), tolerance) << what << " band " << b << " got " << got[b] << " want "
                                                     << want[b];
}

// Random orthonormal orientation in Q14 (a rotation about a random axis).
void random_rotation(std::mt19937& gen, int32_t m[9]) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  ref::Vec a = {u(gen), u(gen), u(gen)};
  const double n = ref::norm(a), angle = 3.0 * u(gen);
  a = {a.x / n, a.y / n, a.z / n};
  const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
  const double r[9] = {t * a.x * a.x + c,       t * a.x * a.y - s * a.z, t * a.x * a.z + s * a.y,
                       t * a.x * a.y + s * a.z, t * a.y * a.y + c,       t * a.y * a.z - s * a.x,
                       t * a.x * a.z - s * a.y, t * a.y * a.z + s * a.x, t * a.z * a.z + c};
  for (int i = 0; i < 9; ++i) m[i] = static_cast<int32_t>(std::lround(16384 * r[i]));
}

// Responses and sends of random HRTF objects (model and speaker pairs, far and
// near, tracked and not) equal the double-precision evaluation, for random
// tunings with real and complex spectra and random distance groups.
TEST(KestrinDirect, ResponsesAndSendsMatchTheDoublePrecisionModel) {
  struct Case {
    bool real, head, speaker, anechoic;
    uint32_t components;
  };
  const Case cases[] = {{true, true, false, true, 36}, {false, true, true, false, 36}, {false, false, false, true, 7},
                        {true, false, true, false, 20}, {false, true, false, false, 1}};
  uint32_t seed = 1;
  for (const Case& k : cases) {
    for (int round = 0; round < 8; ++round, ++seed) {
      SCOPED_TRACE("seed " + std::to_string(seed));
      RandomPca pca(seed, k.real, k.components, k.head);
      std::mt19937 gen(seed);
      std::uniform_int_distribution<int32_t> coord(0, 0x7FFF), height(-0x7FFF, 0x7FFF);
      RandomSpeaker speaker(seed, {0, 2, 4, 16, 40, 96});
      Direct d(12);
      d->near_is_anechoic = k.anechoic ? 1 : 0;
      random_groups(gen, d->custom_groups);
      const bool custom = round % 2 == 0;
      d->custom_distances_present = custom ? 1 : 0;
      int32_t m[9];
      random_rotation(gen, m);
      const bool identity = round % 3 == 0;
      std::vector<kestrin_bed_position> records;
      for (uint32_t i = 0; i < 12; ++i) {
        kestrin_bed_position r;
        if (i < 4) {
          r = bed(i == 3 ? 5 : i + 1, 1 + i % 3);  // beds 1, 2, 3, 5 (slots 0, 1, 2, 4)
        } else if (i < 6) {
          VEK_CPDP_PVT_kestrin_get_isf(i == 4 ? 1 : 6, i == 4 ? 0 : 29, &r);  // slots 16 and 96
          r.group = 2;
        } else if (i < 8) {  // near the centre: inside the minimum distance
          r = object(0x4000 + static_cast<int32_t>(gen() % 200), static_cast<int32_t>(0x4000 - gen() % 200), 10,
                     1 + i % 3);
        } else {
          r = object(coord(gen), coord(gen), height(gen), 1 + static_cast<uint32_t>(gen() % 3));
        }
        r.gain = 1000 + static_cast<int32_t>(gen() % 8000);
        r.head_tracked = gen() % 2;
        records.push_back(r);
      }
      d.update(pca.t, k.speaker ? &speaker.t : nullptr, records, identity ? kIdentity : m);
      const ref::Context c = {&pca.t,  k.speaker ? &speaker.t : nullptr, custom ? d->custom_groups : pca.t.groups,
                              identity ? kIdentity : m, identity, k.anechoic, pca.t.distance_attenuation};
      const int32_t slots[12] = {0, 1, 2, 4, 16, 96, -1, -1, -1, -1, -1, -1};
      for (uint32_t i = 0; i < 12; ++i) {
        const ref::Object want = ref::hrtf_object(c, records[i], slots[i]);
        const Direct::Slot got = d.unit(pca.t, i);
        const double scale = std::max({peak(want.left, kBands), peak(want.right, kBands), 1e-3});
        expect_close(got.left, want.left, 1e-4 * scale, "left object " + std::to_string(i));
        expect_close(got.right, want.right, 1e-4 * scale, "right object " + std::to_string(i));
        for (uint32_t j = 0; j < 4; ++j) {
          const double s = want.sends[j];
          for (uint32_t b = 0; b < kBands; ++b) {
            const cd expected = b < 80 ? cd(s, 0.0) : cd(0.0);
            ASSERT_NEAR(std::abs(got.sends[j][b] - expected), 0.0, 1e-4 * (std::fabs(s) + 1e-3))
                << "send " << j << " object " << i << " band " << b;
          }
        }
      }
      EXPECT_TRUE(d.intact());
    }
  }
}

// A mirrored object (left and right swapped) has the ears swapped, with the
// built-in tunings whose right data mirror the left.
TEST(KestrinDirect, MirrorObjectsSwapEars) {
  std::mt19937 gen(7);
  for (const kestrin_pca_tuning* pca : {&KESTRIN_HPVIRT_TUNING_PCA_COEF_SR32KHZ, &KESTRIN_HPVIRT_TUNING_PCA_COEF_SR44K1HZ,
                                        &KESTRIN_HPVIRT_TUNING_PCA_COEF_SR48KHZ}) {
    std::vector<kestrin_bed_position> records;
    for (uint32_t i = 0; i < 6; ++i) {
      const int32_t x = 1 + static_cast<int32_t>(gen() % 0x7FFF), y = static_cast<int32_t>(gen() % 0x8000),
                    z = static_cast<int32_t>(gen() % 0x10000) - 0x8000;
      records.push_back(object(x, y, z, 1 + i % 3));
      records.push_back(object(0x8000 - x, y, z, 1 + i % 3));
    }
    Direct d(12);
    d.update(*pca, nullptr, records);
    for (uint32_t i = 0; i < 12; i += 2) {
      const Direct::Slot a = d.unit(*pca, i), b = d.unit(*pca, i + 1);
      const double scale = peak(a.left, kBands);
      expect_close(a.left, b.right, 1e-5 * scale, "object " + std::to_string(i));
      expect_close(a.right, b.left, 1e-5 * scale, "object " + std::to_string(i));
    }
  }
}

// A head-tracked front-centre object under a quarter turn to the left renders
// exactly as the untracked object beside the listener on the left.
TEST(KestrinDirect, HeadTrackedCentreUnderAQuarterTurnRendersAsTheLeftSide) {
  const int32_t turn[9] = {0, 16384, 0, -16384, 0, 0, 0, 0, 16384};
  for (uint32_t group = 1; group <= 3; ++group) {
    kestrin_bed_position centre = bed(3, group), side = bed(5, group);
    centre.head_tracked = 1;
    Direct d(2);
    d.update(KESTRIN_HPVIRT_TUNING_PCA_COEF_SR48KHZ, nullptr, {centre, side}, turn);
    const Direct::Slot a = d.unit(KESTRIN_HPVIRT_TUNING_PCA_COEF_SR48KHZ, 0);
    const Direct::Slot b = d.unit(KESTRIN_HPVIRT_TUNING_PCA_COEF_SR48KHZ, 1);
    const double scale = peak(b.left, kBands);
    expect_close(a.left, b.left, 1e-6 * scale, "left");
    expect_close(a.right, b.right, 1e-6 * scale, "right");
    // Without tracking the centre stays in front: balanced ears.
    centre.head_tracked = 0;
    d.update(KESTRIN_HPVIRT_TUNING_PCA_COEF_SR48KHZ, nullptr, {centre, side}, turn);
    const Direct::Slot c = d.unit(KESTRIN_HPVIRT_TUNING_PCA_COEF_SR48KHZ, 0);
    expect_close(c.left, c.right, 1e-5 * scale, "front");
  }
}

// Unchanged records and orientation keep last block's responses and sends bit
// for bit, even when the tuning's spectra change underneath; a changed record
// or orientation is computed afresh.
TEST(KestrinDirect, UnchangedObjectsReuseTheirResponsesBitForBit) {
  RandomPca pca(3, false, 36, true);
  std::vector<kestrin_bed_position> records = {object(100, 2000, 3000, 1, 4096, 1), object(30000, 9000, 0, 2),
                                               object(7000, 20000, -5000, 3, 4096, 1), object(9000, 100, 0, 0, 3000, 1)};
  int32_t m[9];
  std::mt19937 gen(11);
  random_rotation(gen, m);
  Direct d(4);
  d.update(pca.t, nullptr, records, m);
  std::vector<Direct::Slot> before;
  for (uint32_t i = 0; i < 4; ++i) before.push_back(d.unit(pca.t, i));
  for (float& v : pca.spectra_left) v *= 2.0f;
  d.update(pca.t, nullptr, records, m);
  for (uint32_t i = 0; i < 4; ++i) {
    const Direct::Slot again = d.unit(pca.t, i);
    EXPECT_EQ(std::memcmp(&again, &before[i], sizeof again), 0) << "object " << i;
  }
  // A new orientation moves the tracked objects only (the panned one tracks
  // with the head-tracking default 1).
  m[1] += 3000;  // moves the side coordinate, which the pan follows
  d.update(pca.t, nullptr, records, m);
  for (uint32_t i = 0; i < 4; ++i) {
    const Direct::Slot again = d.unit(pca.t, i);
    const bool same = std::memcmp(&again, &before[i], sizeof again) == 0;
    EXPECT_EQ(same, records[i].head_tracked == 0) << "object " << i;
  }
  // A changed record is computed with the doubled spectra.
  records[1].gain = 4095;
  d.update(pca.t, nullptr, records, m);
  const Direct::Slot changed = d.unit(pca.t, 1);
  EXPECT_NEAR(std::abs(changed.left[10]) / std::abs(before[1].left[10]), 2.0 * 4095 / 4096, 1e-4);
}

// Slot accumulation of many objects of every kind, LFE included, equals the
// sum over objects of input times response, computed band by band on the
// interleaved values in double precision; the LFE reaches both ears in bands
// 0 to 15 only, through its band filter.
TEST(KestrinDirect, SlotAccumulationAndLfeMatchAnInterleavedReference) {
  RandomPca complex_pca(5, false, 36, true), real_pca(6, true, 36, true);
  const kestrin_pca_tuning* tunings[] = {&complex_pca.t, &real_pca.t, &KESTRIN_HPVIRT_TUNING_PCA_COEF_SR48KHZ};
  for (const kestrin_pca_tuning* pca : tunings) {
    std::vector<kestrin_bed_position> records;
    for (uint32_t i = 0; i < 10; ++i) records.push_back(object(static_cast<int32_t>(i * 3000), 5000, 0, i % 4));
    records[3] = bed(4, 0);  // the LFE
    records[3].gain = 3000;
    Direct d(10);
    d.update(*pca, nullptr, records);
    std::vector<Direct::Slot> unit;
    for (uint32_t i = 0; i < 10; ++i) unit.push_back(d.unit(*pca, i));
    for (uint32_t b = 16; b < kBands; ++b) {
      ASSERT_EQ(unit[3].left[b], cd(0.0)) << b;
      ASSERT_EQ(unit[3].right[b], cd(0.0)) << b;
    }
    const float* lfe = VEK_CPDP_PVT_kestrin_lfe_filter_select(48000);
    for (uint32_t b = 0; b < 16; ++b) {
      EXPECT_NEAR(unit[3].left[b].real(), static_cast<double>(lfe[b]) * 3000.0 / 4096.0, 1e-6) << b;
      EXPECT_EQ(unit[3].left[b], unit[3].right[b]) << b;
    }
    std::mt19937 gen(9);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (uint32_t slot = 0; slot < kSlots; ++slot) {
      for (uint32_t c = 0; c < 10; ++c)
        for (uint32_t b = 0; b < kBands; ++b) d.channels().at(c, slot)[b] = {u(gen), u(gen)};
      const Direct::Slot got = d.run(*pca, slot);
      cd want_left[kBands] = {}, want_right[kBands] = {};
      for (uint32_t c = 0; c < 10; ++c)
        for (uint32_t b = 0; b < kBands; ++b) {
          const cd x(d.channels().at(c, slot)[b].re, d.channels().at(c, slot)[b].im);
          want_left[b] += x * unit[c].left[b];
          want_right[b] += x * unit[c].right[b];
        }
      expect_close(got.left, want_left, 1e-5 * peak(want_left, kBands), "left slot " + std::to_string(slot));
      expect_close(got.right, want_right, 1e-5 * peak(want_right, kBands), "right slot " + std::to_string(slot));
    }
  }
}

// Panned objects against the reference: simple panning (crossfeed switch 0)
// puts a far-left object in the left ear alone with its gain; the crossfeed
// filter gives unit power per band; a silent object gets gains 0, not NaN.
TEST(KestrinDirect, PannedObjectsFollowThePanAndTheCrossfeedFilter) {
  const kestrin_pca_tuning& pca = KESTRIN_HPVIRT_TUNING_PCA_COEF_SR48KHZ;
  const std::vector<kestrin_bed_position> records = {object(0, 0, 0, 0, 2048), object(9000, 12000, 8000, 0, 4096),
                                                     object(25000, 30000, -3000, 0, 1000), object(0, 0, 0, 0, 0),
                                                     object(0, 0, 0, 0, -4096)};
  for (int32_t crossfeed : {0, 1}) {
    Direct d(5);
    d->crossfeed_bypass = crossfeed;
    d.update(pca, nullptr, records);
    const ref::Context c = {&pca, nullptr, pca.groups, kIdentity, true, true, 0.0};
    for (uint32_t i = 0; i < records.size(); ++i) {
      const ref::Object want = ref::panned_object(c, records[i], true, crossfeed != 0,
                                                  VEK_CPDP_PVT_A_KESTRIN_BAND_CENTRES_SR48K, 48000.0);
      const Direct::Slot got = d.unit(pca, i);
      for (uint32_t b = 0; b < kBands; ++b) ASSERT_TRUE(std::isfinite(got.left[b].real())) << i;
      expect_close(got.left, want.left, 1e-5, "left object " + std::to_string(i));
      expect_close(got.right, want.right, 1e-5, "right object " + std::to_string(i));
      if (crossfeed == 0 && i == 0) {
        EXPECT_NEAR(got.left[5].real(), 0.5, 1e-4);
        EXPECT_NEAR(got.right[5].real(), 0.0, 1e-4);
      }
      if (crossfeed == 1 && records[i].gain > 0) {
        double power = 0.0;
        for (uint32_t b = 0; b < 77; ++b) power += std::norm(got.left[b]) + std::norm(got.right[b]);
        EXPECT_NEAR(power / 77.0, 1.0, 1e-4) << i;
      }
      if (records[i].gain <= 0) {
        EXPECT_EQ(peak(got.left, kBands) + peak(got.right, kBands), 0.0) << i;
      }
    }
  }
}

// Records whose speaker slot does not exist (bed 0, bed 17, an ISF channel
// beyond its configuration) use the model, never another slot's pair.
TEST(KestrinDirect, RecordsWithoutASpeakerSlotUseTheModel) {
  const kestrin_pca_tuning& pca = KESTRIN_HPVIRT_TUNING_PCA_COEF_SR48KHZ;
  std::vector<uint32_t> all(97);
  for (uint32_t k = 0; k < 97; ++k) all[k] = k;
  RandomSpeaker speaker(4, all);
  kestrin_bed_position bad[4];
  for (auto& r : bad) r = object(5000, 9000, 1000, 3);
  bad[0].is_bed = 1, bad[0].bed = 0;
  bad[1].is_bed = 1, bad[1].bed = 17;
  bad[2].is_isf = 1, bad[2].isf_config = 1, bad[2].isf_channel = 4;
  bad[3].is_isf = 1, bad[3].isf_config = 7, bad[3].isf_channel = 0;
  Direct d(4);
  d.update(pca, &speaker.t, {bad[0], bad[1], bad[2], bad[3]});
  const ref::Context c = {&pca, &speaker.t, pca.groups, kIdentity, true, true, pca.distance_attenuation};
  for (uint32_t i = 0; i < 4; ++i) {
    const ref::Object want = ref::hrtf_object(c, bad[i], -1);
    const Direct::Slot got = d.unit(pca, i);
    expect_close(got.left, want.left, 2e-5 * peak(want.left, kBands), "object " + std::to_string(i));
  }
}

// The default rendering configuration's source distances give the built-in
// distance groups.
TEST(KestrinDirect, DefaultSourceDistancesGiveTheBuiltInGroups) {
  const kestrin_pca_tuning& pca = KESTRIN_HPVIRT_TUNING_PCA_COEF_SR48KHZ;
  kestrin_distance_group groups[4];
  const int32_t q[5] = {13184, 8192, 1272, 8142, 2791};
  auto f = [&](int k) { return static_cast<float>(q[k]) / 32768.0f; };
  compute_group_scale_coeffs(pca.custom_group_inputs, groups, f(0), f(1), f(2), f(3), f(4));
  for (uint32_t g = 0; g < 4; ++g) {
    const float* got = &groups[g].front_min;
    const float* want = &pca.groups[g].front_min;
    for (uint32_t k = 0; k < 12; ++k)
      EXPECT_NEAR(got[k], want[k], 1.5e-3f * std::max(1.0f, std::fabs(want[k]))) << "group " << g << " value " << k;
  }
}

// The built-in spectra, through the model's left-ear basis and factor of an
// object 1.4 m away, keep every direction of the sphere (the unmeasured cap
// below -40 degrees included) above -20 dB of the RMS 1/sqrt(2) they were
// fitted to, and hold that RMS over the measured directions within 2.5 dB
// (the penalty and the floor cost up to 2 dB in a few bands).
TEST(KestrinDirect, BuiltInSpectraKeepEveryDirectionAboveTheFloor) {
  for (const kestrin_pca_tuning* pca : {&KESTRIN_HPVIRT_TUNING_PCA_COEF_SR32KHZ, &KESTRIN_HPVIRT_TUNING_PCA_COEF_SR44K1HZ,
                                        &KESTRIN_HPVIRT_TUNING_PCA_COEF_SR48KHZ}) {
    const double e3 = ref::D(pca->head_geometry[3]), shadow = ref::D(pca->head_geometry[4]);
    std::vector<double> power(77, 0.0);
    double weight = 0.0, lowest = 1e9;
    for (double el = -90.0; el <= 90.0; el += 5.0) {
      for (double az = 0.0; az < 360.0; az += 5.0) {
        const double a = az * M_PI / 180.0, e = el * M_PI / 180.0;
        const ref::Vec u = {std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e)};
        const ref::Ears ears = ref::ears(*pca, u, e3 / 1.4, 1.4, shadow);
        const double f = ears.pr / std::hypot(ears.pl, ears.pr), w = std::cos(e);
        if (el >= -40.0) weight += w;
        for (uint32_t b = 0; b < 77; ++b) {
          double g = 0.0;
          for (uint32_t c = 0; c < 36; ++c) g += ears.left[c] * ref::grouped(pca->spectra_left, 36, c, b).real();
          g *= f;
          lowest = std::min(lowest, g);
          if (el >= -40.0) power[b] += w * g * g;
        }
      }
    }
    EXPECT_GE(lowest, 0.1 / std::sqrt(2.0) * 0.99) << pca->sample_rate;
    for (uint32_t b = 0; b < 77; ++b)
      EXPECT_NEAR(10.0 * std::log10(power[b] / weight * 2.0), 0.0, 2.5) << pca->sample_rate << " band " << b;
  }
}

}  // namespace
