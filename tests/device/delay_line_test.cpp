// Typed delay line: a ring of a band vector type and a fixed-size byte type
// checked against a std::deque model, its resets, and its memory layout.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "vek/delay_line.h"

namespace {

// A fixed-size type with neither copy nor reset: the line's byte paths.
struct Bytes {
  // Twenty-four is not a multiple of the 16-byte alignment given in kTypes, so consecutive
  // elements need padding between them; a line that packed them tightly would put the second one
  // at offset 24 and fail the alignment test.
  uint8_t v[24];
};
// The calls take this array without a count of types, so the all-zero record closes the list. The
// order of the first two records fixes the order of the pointer arguments: the band vector first,
// the bytes second.
const delay_line_element_type kTypes[3] = {
    VEK_CPDP_PVT_A_HP_HEIGHT_REVERB_TYPES[0],
    {nullptr, nullptr, sizeof(Bytes), 16, nullptr, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr},
};
const delay_line_clvec_shape& kShape = VEK_CPDP_PVT_DELAY_LINE_CLVEC_SHAPE;

// One element of both types, filled from one seed value.
struct Element {
  std::vector<zyl_cplx> vec;
  Bytes bytes;
  // The same seed gives the same element again. Vector values are drawn before the bytes, so a
  // change to kShape.length also changes the bytes a seed produces.
  explicit Element(uint32_t seed) : vec(kShape.length) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (zyl_cplx& c : vec) c = {u(rng), u(rng)};
    for (uint8_t& b : bytes.v) b = static_cast<uint8_t>(rng());
  }
};

// A clvec record outside a line, of one vector, for writes and fills.
struct alignas(32) ClvecRecord {
  // The pointer array comes first and the count directly after it, the same order the layout test
  // assumes when it checks one pointer plus one uint32_t from the start of the vector array.
  zyl_cplx* vectors[1];
  uint32_t count;
};

// A line of the two types in its own memory, with guard bytes on both sides.
struct Line {
  static constexpr size_t kGuard = 64;
  std::vector<uint8_t> memory;
  uint64_t bytes;
  uint8_t* start;
  // Points into memory, as start does. Copying a Line would duplicate the vector but leave both
  // pointers on the source's buffer, so pass it by reference.
  delay_line* line;
  Line(uint32_t length, uint32_t misalign) {
    bytes = VEK_CPDP_PVT_delay_line_query_memory(kTypes, length);
    // The filler also covers the line's own bytes, so init cannot rely on zeroed memory. The extra
    // 32 bytes absorb the rounding in the next step: padding of at most 31 plus a misalign of at
    // most 31 still leaves 34 guard bytes at the end.
    memory.assign(bytes + 2 * kGuard + 32, 0x5A);
    // Rounds up to a 32-byte boundary after the front guard, then steps misalign bytes past it,
    // which makes the misalignment exact whatever address the vector got.
    start = memory.data() + kGuard + (32 - reinterpret_cast<uintptr_t>(memory.data() + kGuard) % 32) % 32 + misalign;
    line = VEK_CPDP_PVT_delay_line_init(kTypes, length, start);
  }
  // Nothing outside the queried bytes was written.
  bool guards_intact() const {
    for (size_t i = 0; i < memory.size(); ++i)
      if ((memory.data() + i < start || memory.data() + i >= start + bytes) && memory[i] != 0x5A) return false;
    return true;
  }
  // Both ends are checked against the half-open range from start to start + bytes, so an object
  // that ends exactly at the last queried byte still passes.
  bool inside(const void* p, size_t n) const {
    const auto* b = static_cast<const uint8_t*>(p);
    return b >= start && b + n <= start + bytes;
  }
  void write(const Element& e, bool indirect) {
    if (indirect) {
      void* c0 = nullptr;
      void* c1 = nullptr;
      // The call hands out the slot's two addresses and the caller fills them in place. No second
      // call commits the element, so everything, the count included, must be stored before the
      // next peek.
      VEK_CPDP_PVT_delay_line_write_indirect(line, kTypes, &c0, &c1);
      std::memcpy(delay_line_clvec_vectors(c0)[0], e.vec.data(), e.vec.size() * sizeof(zyl_cplx));
      *delay_line_clvec_count(c0, &kShape) = 1;
      std::memcpy(c1, &e.bytes, sizeof e.bytes);
    } else {
      // The record's pointer type is not const, hence the cast, although the vector serves here as
      // the source of the write.
      ClvecRecord rec = {{const_cast<zyl_cplx*>(e.vec.data())}, 1};
      VEK_CPDP_PVT_delay_line_write(line, kTypes, &rec, &e.bytes);
    }
  }
};

// Compares bits, not values, since an element must come back exactly as written.
bool holds(void* clvec, void* bytes, const Element& e) {
  return *delay_line_clvec_count(clvec, &kShape) == 1 &&
         std::memcmp(delay_line_clvec_vectors(clvec)[0], e.vec.data(), e.vec.size() * sizeof(zyl_cplx)) == 0 &&
         std::memcmp(bytes, &e.bytes, sizeof e.bytes) == 0;
}

bool is_zero(void* clvec, void* bytes) {
  const zyl_cplx* v = delay_line_clvec_vectors(clvec)[0];
  for (uint32_t i = 0; i < kShape.length; ++i)
    if (v[i].re != 0.0f || v[i].im != 0.0f) return false;
  const Bytes zero{};
  return std::memcmp(bytes, &zero, sizeof zero) == 0;
}

// Writes random elements into a line of `length` slots and checks every peek
// against the model of the last `length` writes.
void check_against_model(Line& l, uint32_t length, uint32_t seed) {
  std::deque<Element> model;
  std::mt19937 rng(seed);
  // Enough writes to go round the ring three times and stop partway: a length of 9 gives 32
  // writes.
  for (uint32_t w = 0; w < 3 * length + 5; ++w) {
    Element e(static_cast<uint32_t>(rng()));
    // Direct and indirect writes are mixed at random within one run, so both must advance the ring
    // in the same way.
    l.write(e, rng() % 2 == 0);
    model.push_back(e);
    if (model.size() > length) model.pop_front();
    // Until the model is full, the oldest slots hold whatever init or a reset left there, which
    // the model does not know.
    if (model.size() < length) continue;
    void* c0 = nullptr;
    void* c1 = nullptr;
    VEK_CPDP_PVT_delay_line_peek_indirect(l.line, kTypes, &c0, &c1);
    // The oldest element is the next one a write replaces: written L writes ago.
    ASSERT_TRUE(holds(c0, c1, model.front())) << "write " << w;
    // Offset k counts from the oldest element towards the newest. With length 9, offset 0 was
    // written 9 writes ago and offset 8 is the latest write.
    const uint32_t k = static_cast<uint32_t>(rng() % length);
    VEK_CPDP_PVT_delay_line_peek_indirect_offset(l.line, kTypes, k, &c0, &c1);
    ASSERT_TRUE(holds(c0, c1, model[k])) << "write " << w << " offset " << k;
  }
}

TEST(DelayLine, PeeksGiveTheElementsWrittenLengthAndLengthMinusOffsetWritesAgo) {
  for (uint32_t length = 1; length <= 40; ++length) {
    SCOPED_TRACE("length " + std::to_string(length));
    Line l(length, length % 8);
    check_against_model(l, length, 1000 + length);
    EXPECT_TRUE(l.guards_intact());
  }
}

TEST(DelayLine, OffsetZeroAndLengthOneAreTheOldestElement) {
  Line l(1, 0);
  const Element a(7), b(8);
  l.write(a, false);
  void* c0 = nullptr;
  void* c1 = nullptr;
  // Each of these two peeks asks for one type and passes null for the other, so a caller may fetch
  // a single component.
  VEK_CPDP_PVT_delay_line_peek_indirect(l.line, kTypes, &c0, nullptr);
  VEK_CPDP_PVT_delay_line_peek_indirect_offset(l.line, kTypes, 0, nullptr, &c1);
  EXPECT_TRUE(holds(c0, c1, a));
  l.write(b, true);
  VEK_CPDP_PVT_delay_line_peek_indirect(l.line, kTypes, &c0, &c1);
  EXPECT_TRUE(holds(c0, c1, b));
}

TEST(DelayLine, ResetZeroesOrFillsAndAShorterResetActsAsAShorterLine) {
  constexpr uint32_t kBuilt = 23;
  Line l(kBuilt, 3);
  std::mt19937 rng(5);
  // Since 31 is not a multiple of 23, the ring stops partway round, and the later check for
  // position 0 proves that the reset moved it.
  for (uint32_t w = 0; w < 31; ++w) l.write(Element(static_cast<uint32_t>(rng())), w % 2 == 0);
  // A null vector with a count of 1 asks for zeroed bands while the count itself is still stored
  // as 1, as the loop below confirms.
  const ClvecRecord one = {{nullptr}, 1};
  VEK_CPDP_PVT_delay_line_reset(l.line, kTypes, kBuilt, &one, nullptr);
  EXPECT_EQ(l.line->length, kBuilt);
  EXPECT_EQ(l.line->position, 0u);
  for (uint32_t k = 0; k < kBuilt; ++k) {
    void* c0 = nullptr;
    void* c1 = nullptr;
    VEK_CPDP_PVT_delay_line_peek_indirect_offset(l.line, kTypes, k, &c0, &c1);
    EXPECT_TRUE(is_zero(c0, c1)) << "slot " << k;
    EXPECT_EQ(*delay_line_clvec_count(c0, &kShape), 1u);
  }
  // A non-null fill of the byte type is copied into every slot.
  const Element fill(99);
  // The previous reset zeroed the byte slots, so the fill found here can come from this call
  // alone. The length may shrink to 9 because the memory was sized for 23.
  VEK_CPDP_PVT_delay_line_reset(l.line, kTypes, 9, &one, &fill.bytes);
  for (uint32_t k = 0; k < 9; ++k) {
    void* c1 = nullptr;
    VEK_CPDP_PVT_delay_line_peek_indirect_offset(l.line, kTypes, k, nullptr, &c1);
    EXPECT_EQ(std::memcmp(c1, &fill.bytes, sizeof fill.bytes), 0) << "slot " << k;
  }
  // A line that still wrapped at 23 slots would return the wrong oldest element here.
  check_against_model(l, 9, 77);
  EXPECT_TRUE(l.guards_intact());
}

TEST(DelayLine, ComponentsAreAlignedAndInsideTheQueriedBytes) {
  EXPECT_EQ(VEK_CPDP_PVT_delay_line_clvec_size_query(&kShape), 726u);
  for (uint32_t length : {1u, 2u, 3u, 18u, 32u})
    EXPECT_EQ(VEK_CPDP_PVT_delay_line_query_memory(VEK_CPDP_PVT_A_HP_HEIGHT_ALLPASS_TYPES, length),
              756u * length + 54u);
  // Steps of five give 0, 5, 10 and so on to 30, so odd start addresses are covered as well as
  // even ones.
  for (uint32_t misalign = 0; misalign < 32; misalign += 5) {
    Line l(17, misalign);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(l.line) % 32, 0u);
    EXPECT_TRUE(l.inside(l.line, sizeof *l.line));
    // Nothing has been written yet, so init alone must have set up the vector pointers of each
    // slot.
    for (uint32_t k = 0; k < 17; ++k) {
      void* c0 = nullptr;
      void* c1 = nullptr;
      VEK_CPDP_PVT_delay_line_peek_indirect_offset(l.line, kTypes, k, &c0, &c1);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(c0) % 8, 0u);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(c1) % 16, 0u);
      zyl_cplx** vectors = delay_line_clvec_vectors(c0);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(vectors[0]) % 32, 0u);
      EXPECT_TRUE(l.inside(vectors, sizeof(zyl_cplx*) + sizeof(uint32_t)));
      EXPECT_TRUE(l.inside(vectors[0], kShape.length * sizeof(zyl_cplx)));
      EXPECT_TRUE(l.inside(c1, sizeof(Bytes)));
      EXPECT_TRUE(l.inside(l.line->elements + k, sizeof(void*)));
    }
    check_against_model(l, 17, misalign);
    EXPECT_TRUE(l.guards_intact());
  }
}

}  // namespace
