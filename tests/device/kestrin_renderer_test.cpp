// Headphone renderer block driver: the room's hang-over, re-initialisation on
// a count change, the direct path alone without a room, the cases rendered
// with no objects, the source distances, the uncalled premix, and memory and
// finiteness under random records and orientations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "test_buffers.h"
#include "vek/kestrin.h"

namespace {

using vek::test::GuardedBytes;

constexpr uint32_t kBands = 80;
constexpr uint32_t kSlots = 4;
constexpr uint32_t kMaxObjects = 12;

const kestrin_tuning_refs kBuiltIn48 = {&KESTRIN_HPVIRT_TUNING_ROOM_COEF_SR48KHZ,
                                        &KESTRIN_HPVIRT_TUNING_PCA_COEF_SR48KHZ, nullptr};

kestrin_fdn_dims dims_of(const kestrin_room_tuning& r) {
  return {r.allpass_total, r.input_slots, r.delay_slots, r.input_mode >= 0.5f ? 4u : 1u, std::min(r.bands, 77u)};
}

// A band buffer of up to 12 channels of 4 slots.
struct Buffer {
  std::vector<zyl_cplx> data = std::vector<zyl_cplx>(kMaxObjects * kSlots * kBands);
  std::vector<zyl_cplx*> slots = std::vector<zyl_cplx*>(kMaxObjects * kSlots);
  std::vector<zyl_cplx**> table = std::vector<zyl_cplx**>(kMaxObjects);
  clvec_buffer buf{};
  explicit Buffer(uint32_t channels) {
    for (uint32_t c = 0; c < kMaxObjects; ++c) {
      for (uint32_t s = 0; s < kSlots; ++s) slots[c * kSlots + s] = data.data() + (c * kSlots + s) * kBands;
      table[c] = slots.data() + c * kSlots;
    }
    buf = {channels, kSlots, 77, table.data(), kMaxObjects, kSlots, kBands};
  }
  // Noise in the first `channels` channels.
  void fill(std::mt19937& gen, uint32_t channels, float level = 0.1f) {
    std::uniform_real_distribution<float> u(-level, level);
    std::fill(data.begin(), data.end(), zyl_cplx{0, 0});
    for (uint32_t c = 0; c < channels; ++c)
      for (uint32_t s = 0; s < kSlots; ++s)
        for (uint32_t b = 0; b < 77; ++b) slots[c * kSlots + s][b] = {u(gen), u(gen)};
    buf.channels = channels;
  }
  std::vector<zyl_cplx> output() const {
    std::vector<zyl_cplx> out;
    for (uint32_t c = 0; c < 2; ++c)
      for (uint32_t s = 0; s < kSlots; ++s) out.insert(out.end(), slots[c * kSlots + s], slots[c * kSlots + s] + kBands);
    return out;
  }
};

// A renderer for 12 objects in guarded memory of exactly its queried size
// (for the network of the given room), with guarded scratch.
class Renderer {
 public:
  explicit Renderer(const kestrin_room_tuning& room = KESTRIN_HPVIRT_TUNING_ROOM_COEF_SR48KHZ, size_t offset = 5)
      : dims_(dims_of(room)),
        memory_(VEK_CPDP_PVT_kestrin_query_memory(kMaxObjects, &dims_), offset),
        scratch_(VEK_CPDP_PVT_kestrin_query_scratch(kMaxObjects), offset) {
    s_ = VEK_CPDP_PVT_kestrin_init(kMaxObjects, memory_.data());
  }
  kestrin_state* get() { return s_; }
  kestrin_state* operator->() { return s_; }
  void process(const kestrin_tuning_refs& t, Buffer& b, const std::vector<kestrin_bed_position>& records,
               const int32_t* orientation = nullptr, uint32_t n = 0) {
    VEK_CPDP_PVT_kestrin_process(s_, &t, &b.buf, n != 0 ? n : static_cast<uint32_t>(records.size()),
                                 records.data(), orientation, scratch_.data());
  }
  bool intact() const { return memory_.intact() && scratch_.intact(); }

 private:
  kestrin_fdn_dims dims_;
  GuardedBytes memory_, scratch_;
  kestrin_state* s_;
};

std::vector<kestrin_bed_position> beds(const std::vector<uint32_t>& numbers, uint32_t group) {
  std::vector<kestrin_bed_position> out;
  for (uint32_t n : numbers) {
    kestrin_bed_position r;
    EXPECT_EQ(VEK_CPDP_PVT_kestrin_get_bed(n, &r), 0);
    r.group = n == 4 ? 0 : group;
    r.head_tracked = 1;
    out.push_back(r);
  }
  return out;
}

// Network steps of the last block: the line ring's position moves on once per
// step.
uint32_t steps(kestrin_state* s, uint32_t before) {
  const uint32_t length = s->fdn->lines->length;
  return (s->fdn->lines->position + length - before) % length;
}

// The room runs for 263 slots after the last active object (group 2 or 3),
// stops from the 264th when near objects are anechoic, starts again at once
// with an active object, and never stops when the switch is cleared.
TEST(KestrinRenderer, RoomHangsOverFor263SlotsWithoutAnActiveObject) {
  for (int32_t anechoic : {-1, 0}) {
    Renderer r;
    VEK_CPDP_PVT_kestrin_near_is_anechoic_set(r.get(), anechoic);
    Buffer b(6);
    std::mt19937 gen(1);
    const auto near = beds({1, 2, 3, 4, 5, 6}, 1), far = beds({1, 2, 3, 4, 5, 6}, 2);
    uint32_t ran = 0, first_off = 0;
    for (uint32_t block = 0; block < 80; ++block) {
      b.fill(gen, 6);
      const uint32_t before = r->fdn != nullptr ? r->fdn->lines->position : 0;
      r.process(kBuiltIn48, b, near);
      const uint32_t n = steps(r.get(), before);
      if (n < kSlots && first_off == 0) first_off = ran + n + 1;
      ran += n;
    }
    if (anechoic != 0) {
      EXPECT_EQ(ran, 263u);
      EXPECT_EQ(first_off, 264u);
    } else {
      EXPECT_EQ(ran, 80u * kSlots);
    }
    const uint32_t before = r->fdn->lines->position;
    b.fill(gen, 6);
    r.process(kBuiltIn48, b, far);
    EXPECT_EQ(steps(r.get(), before), kSlots) << "an active object turns the room on at once";
    EXPECT_TRUE(r.intact());
  }
}

// After a change of the object count the renderer renders as a fresh one
// (network, hang-over and objects all restart); kestrin_render_mode_set
// changes nothing.
TEST(KestrinRenderer, ACountChangeRendersAsAFreshRenderer) {
  Renderer used, fresh;
  Buffer a(6), b(8);
  std::mt19937 gen(2);
  const auto six = beds({1, 2, 3, 4, 5, 6}, 3), eight = beds({1, 2, 3, 4, 5, 6, 7, 8}, 3);
  for (int block = 0; block < 10; ++block) {
    a.fill(gen, 6);
    used.process(kBuiltIn48, a, six);
  }
  for (int block = 0; block < 10; ++block) {
    a.fill(gen, 8);
    b.data = a.data;
    b.buf.channels = 8;
    used.process(kBuiltIn48, a, eight);
    kestrin_render_mode_set();
    fresh.process(kBuiltIn48, b, eight);
    const auto x = a.output(), y = b.output();
    ASSERT_EQ(std::memcmp(x.data(), y.data(), x.size() * sizeof(zyl_cplx)), 0) << "block " << block;
    EXPECT_EQ(a.buf.channels, 2u);
  }
}

// The first block builds the network; a room of band count 0 never runs it,
// and the outputs are those without a room record at all.
TEST(KestrinRenderer, RoomWithoutBandsLeavesTheDirectPathAlone) {
  kestrin_room_tuning silent_room = KESTRIN_HPVIRT_TUNING_ROOM_COEF_SR48KHZ;
  silent_room.bands = 0;
  const kestrin_tuning_refs no_bands = {&silent_room, kBuiltIn48.pca, nullptr};
  const kestrin_tuning_refs no_room = {nullptr, kBuiltIn48.pca, nullptr};
  Renderer r(silent_room), bare;
  EXPECT_EQ(r->fdn, nullptr);
  EXPECT_EQ(r->requires_init, 1u);
  Buffer a(6), b(6);
  std::mt19937 gen(3);
  const auto records = beds({1, 2, 3, 4, 5, 6}, 3);
  for (int block = 0; block < 5; ++block) {
    a.fill(gen, 6);
    b.data = a.data;
    b.buf.channels = 6;
    r.process(no_bands, a, records);
    bare.process(no_room, b, records);
    ASSERT_NE(r->fdn, nullptr);
    EXPECT_EQ(r->requires_init, 0u);
    EXPECT_EQ(r->room_enabled, 0u);
    EXPECT_EQ(r->fdn->lines->position, 0u);
    const auto x = a.output(), y = b.output();
    ASSERT_EQ(std::memcmp(x.data(), y.data(), x.size() * sizeof(zyl_cplx)), 0) << "block " << block;
  }
}

// Fewer channels than objects, more objects than the capacity, and no PCA
// tuning: both ears silent, two channels left, nothing written outside.
TEST(KestrinRenderer, UnrenderableBlocksGiveSilence) {
  struct Case {
    const char* what;
    uint32_t channels, n;
    bool pca;
  };
  for (const Case& k : {Case{"fewer channels", 5, 6, true}, Case{"above capacity", 12, 13, true},
                        Case{"no tuning", 6, 6, false}}) {
    SCOPED_TRACE(k.what);
    Renderer r;
    Buffer b(12);
    std::mt19937 gen(4);
    std::vector<kestrin_bed_position> records = beds({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 3);
    records.push_back(records[0]);
    const kestrin_tuning_refs t = {kBuiltIn48.room, k.pca ? kBuiltIn48.pca : nullptr, nullptr};
    b.fill(gen, k.channels);
    r.process(t, b, records, nullptr, k.n);
    EXPECT_EQ(b.buf.channels, 2u);
    for (const zyl_cplx& v : b.output()) ASSERT_TRUE(v.re == 0.0f && v.im == 0.0f);
    EXPECT_TRUE(r.intact());
  }
}

// The source distances reach the distance groups at the next block; null
// distances bring the tuning's groups back.
TEST(KestrinRenderer, SourceDistancesSetTheGroupsAtTheNextBlock) {
  Renderer r;
  Buffer b(6);
  std::mt19937 gen(5);
  const int32_t q[5] = {20480, 8192, 3000, 9000, 1000};
  VEK_CPDP_PVT_kestrin_source_dist_set(r.get(), q);
  EXPECT_EQ(r->requires_init, 1u);
  b.fill(gen, 6);
  r.process(kBuiltIn48, b, beds({1, 2, 3, 4, 5, 6}, 3));
  kestrin_distance_group want[4];
  const kestrin_pca_tuning& pca = *kBuiltIn48.pca;
  auto f = [&](int k) { return static_cast<float>(q[k]) / 32768.0f; };
  compute_group_scale_coeffs(pca.custom_group_inputs, want, f(0), f(1), f(2), f(3), f(4));
  EXPECT_EQ(std::memcmp(r->direct->custom_groups, want, sizeof want), 0);
  EXPECT_EQ(r->direct->custom_distances_present, 1u);
  VEK_CPDP_PVT_kestrin_source_dist_set(r.get(), nullptr);
  EXPECT_EQ(r->direct->custom_distances_present, 0u);
  EXPECT_EQ(r->requires_init, 1u);
}

// The premix: both ears as the renderer without a room renders them, and each
// send line the objects' signals times their sends, times 2^-5.
TEST(KestrinRenderer, PremixWritesTheEarsAndTheSendLines) {
  const kestrin_pca_tuning& pca = *kBuiltIn48.pca;
  GuardedBytes memory(VEK_CPDP_PVT_kestrin_direct_query_memory(6), 1), scratch(VEK_CPDP_PVT_kestrin_direct_query_scratch(6), 1);
  kestrin_direct_state* d = VEK_CPDP_PVT_kestrin_direct_init(6, 0, memory.data());
  Buffer in(6), sends(4), out(2), reference(6);
  std::mt19937 gen(6);
  in.fill(gen, 6);
  reference.data = in.data;
  const auto records = beds({1, 2, 3, 4, 5, 6}, 3);
  VEK_CPDP_PVT_kestrin_direct_process_bf1_premix_mexo_output(d, &pca, nullptr, &in.buf, 6, records.data(), &sends.buf,
                                                            &out.buf, scratch.data());
  Renderer r;
  r.process({nullptr, &pca, nullptr}, reference, records);
  const auto x = out.output(), y = reference.output();
  EXPECT_EQ(std::memcmp(x.data(), y.data(), x.size() * sizeof(zyl_cplx)), 0);
  for (uint32_t line = 0; line < 4; ++line)
    for (uint32_t s = 0; s < kSlots; ++s)
      for (uint32_t band = 0; band < 77; ++band) {
        double re = 0.0, im = 0.0;
        for (uint32_t i = 0; i < 6; ++i) {
          if (records[i].is_lfe != 0) continue;
          const double send = static_cast<double>(d->objects->sends[4 * i + line]);
          re += send * static_cast<double>(in.slots[i * kSlots + s][band].re);
          im += send * static_cast<double>(in.slots[i * kSlots + s][band].im);
        }
        const zyl_cplx got = sends.slots[line * kSlots + s][band];
        ASSERT_NEAR(got.re, re / 32.0, 1e-6) << line << " " << s << " " << band;
        ASSERT_NEAR(got.im, im / 32.0, 1e-6) << line << " " << s << " " << band;
      }
  EXPECT_TRUE(memory.intact() && scratch.intact());
}

// Random records (every field, extreme values included), orientations and
// source distances: outputs stay finite and nothing is written outside the
// memory and scratch; after a block of NaN the output is finite again within
// a second.
TEST(KestrinRenderer, RandomRecordsAndOrientationsStayFiniteAndInsideTheirMemory) {
  std::mt19937 gen(8);
  std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX), q15(-0x8000, 0x7FFF), q14(-32768, 32767);
  for (uint32_t offset : {0u, 3u, 17u}) {
    Renderer r(KESTRIN_HPVIRT_TUNING_ROOM_COEF_SR48KHZ, offset);
    Buffer b(12);
    for (int block = 0; block < 60; ++block) {
      std::vector<kestrin_bed_position> records(12);
      for (kestrin_bed_position& k : records) {
        k.is_lfe = gen() % 8 == 0, k.is_bed = gen() % 2, k.bed = static_cast<uint32_t>(gen() % 20);
        k.is_isf = gen() % 2, k.isf_config = static_cast<uint32_t>(gen() % 8), k.isf_channel = static_cast<uint32_t>(gen() % 32);
        const bool wild = gen() % 5 == 0;
        k.x = wild ? any(gen) : q15(gen), k.y = wild ? any(gen) : q15(gen), k.z = wild ? any(gen) : q15(gen);
        k.gain = wild ? any(gen) : q15(gen);
        k.group = static_cast<uint32_t>(gen() % 6), k.head_tracked = gen() % 2;
      }
      int32_t m[9];
      for (int32_t& v : m) v = q14(gen);
      if (block % 10 == 0) {
        // Distances as the core forms them: positive, from its clamped words.
        std::uniform_int_distribution<int32_t> size(512, 20480), span(205, 8191);
        const int32_t q[5] = {size(gen), 8192, span(gen), span(gen), span(gen)};
        VEK_CPDP_PVT_kestrin_source_dist_set(r.get(), q);
      }
      VEK_CPDP_PVT_kestrin_crossfeed_bypass_set(r.get(), static_cast<int32_t>(gen() % 3) - 1);
      VEK_CPDP_PVT_kestrin_bypass_head_tracking_set(r.get(), static_cast<int32_t>(gen() % 3) - 1);
      b.fill(gen, 12);
      r.process(kBuiltIn48, b, records, block % 3 == 0 ? nullptr : m);
      for (const zyl_cplx& v : b.output()) ASSERT_TRUE(std::isfinite(v.re) && std::isfinite(v.im)) << block;
    }
    EXPECT_TRUE(r.intact());
  }
  // NaN in, finite again within a second (750 slots at 48 kHz).
  Renderer r;
  Buffer b(6);
  const auto records = beds({1, 2, 3, 4, 5, 6}, 3);
  b.fill(gen, 6);
  b.slots[0][3] = {NAN, INFINITY};
  r.process(kBuiltIn48, b, records);
  bool finite = false;
  for (int block = 0; block < 188 && !finite; ++block) {
    b.fill(gen, 6);
    r.process(kBuiltIn48, b, records);
    finite = true;
    for (const zyl_cplx& v : b.output()) finite = finite && std::isfinite(v.re) && std::isfinite(v.im);
  }
  EXPECT_TRUE(finite);
}

}  // namespace
