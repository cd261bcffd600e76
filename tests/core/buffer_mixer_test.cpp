// The band-buffer mixer against a dense matrix product, its silent mask, its
// memory and scratch bounds, and the fixed upmix matrices of the upper bands.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "band_buffer.h"
#include "core_test_support.h"
#include "layout.h"
#include "vek/vek_cpdp_band.h"

namespace {

using vek::test::BandBuffer;
using vek::test::same_bits;

// Memory (or scratch) of exactly size bytes at a chosen offset from a 32-byte
// boundary, with canary bytes all around.
class Canaried {
 public:
  static constexpr uint8_t kCanary = 0xA5;
  Canaried(uint64_t size, uint32_t offset) : size_(size), block_(size + 128, kCanary) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(block_.data());
    start_ = block_.data() + (((base + 63) & ~uintptr_t{31}) - base) + offset;
  }
  void* data() { return start_; }
  long written_outside() const { return vek::test::written_outside(block_, start_, size_, kCanary); }

 private:
  uint64_t size_;
  std::vector<uint8_t> block_;
  uint8_t* start_;
};

// out[o] = sum_i gains[o][i] in[i] in double, with the sum of magnitudes that
// bounds the float result's rounding error.
struct Reference {
  double re, im, magnitude;
};
Reference dense_product(const float* gains, uint32_t n_in, uint32_t o, const BandBuffer& buf,
                        const std::vector<zyl_cplx>& snap, uint32_t s, uint32_t b) {
  Reference r{0.0, 0.0, 0.0};
  for (uint32_t i = 0; i < n_in; ++i) {
    const double g = gains[o * n_in + i];
    const double re = buf.in(snap, i, s, b).re, im = buf.in(snap, i, s, b).im;
    r.re += g * re;
    r.im += g * im;
    r.magnitude += std::fabs(g) * (std::fabs(re) + std::fabs(im));
  }
  return r;
}

// Applies the dense matrix through a mixer built in exactly its queried memory
// and scratch (both at odd offsets) and checks every value of the buffer.
void check_against_dense(const std::vector<float>& gains, uint32_t n_in, uint32_t n_out, uint32_t bands,
                         uint32_t misalign, uint32_t buffer_channels, const std::string& name) {
  SCOPED_TRACE(name);
  const uint32_t channels = std::max(n_in, n_out) + 1;  // one more that nothing may touch
  BandBuffer buf(channels, 4, bands, bands + 3, misalign);
  buf.fill_random(n_in * 131 + n_out * 7 + bands);
  buf.buffer.channels = buffer_channels;
  const std::vector<zyl_cplx> snap = buf.snapshot();

  Canaried memory(VEK_CPDP_PVT_clvec_buffer_mixer_coefs_query_memory(n_in, n_out), 5);
  const clvec_buffer_mixer_coefs* mixer =
      VEK_CPDP_PVT_clvec_buffer_mixer_coefs_gen_init(n_in, n_out, gains.data(), memory.data());
  EXPECT_EQ(memory.written_outside(), -1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(mixer) & 31u, 0u);
  Canaried scratch(VEK_CPDP_PVT_clvec_buffer_mixer_coefs_query_scratch(n_in, n_out, bands), 3);
  const uint32_t mask = VEK_CPDP_PVT_clvec_buffer_mixer_process(&buf.buffer, mixer, scratch.data());
  EXPECT_EQ(scratch.written_outside(), -1);
  EXPECT_EQ(buf.buffer.channels, n_out);

  uint32_t silent = 0;
  for (uint32_t o = 0; o < n_out; ++o) {
    bool empty = true;
    for (uint32_t i = 0; i < n_in; ++i) empty = empty && gains[o * n_in + i] == 0.0f;
    if (empty) silent |= 1u << o;
  }
  EXPECT_EQ(mask, silent);

  for (uint32_t c = 0; c < channels; ++c) {
    for (uint32_t s = 0; s < 4; ++s) {
      for (uint32_t b = 0; b < bands + 3; ++b) {
        const zyl_cplx& got = buf.at(c, s)[b];
        if (c >= n_out || b >= bands) {
          ASSERT_TRUE(same_bits(got, buf.in(snap, c, s, b))) << "untouched c " << c << " s " << s << " b " << b;
          continue;
        }
        const Reference want = dense_product(gains.data(), n_in, c, buf, snap, s, b);
        const double tolerance = 1e-6 * want.magnitude;
        ASSERT_NEAR(got.re, want.re, tolerance) << "c " << c << " s " << s << " b " << b;
        ASSERT_NEAR(got.im, want.im, tolerance) << "c " << c << " s " << s << " b " << b;
      }
    }
  }
}

// A random matrix with about one gain in three zero (of either sign) and one
// row, chosen by the seed, all zero.
std::vector<float> sparse_matrix(uint32_t n_in, uint32_t n_out, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> value(-1.5f, 1.5f);
  std::vector<float> g(static_cast<size_t>(n_in) * n_out);
  for (float& x : g) {
    const auto kind = gen() % 3;
    x = kind == 0 ? ((gen() & 1) != 0 ? 0.0f : -0.0f) : value(gen);
  }
  const uint32_t empty = seed % n_out;
  for (uint32_t i = 0; i < n_in; ++i) g[empty * n_in + i] = (i & 1) != 0 ? -0.0f : 0.0f;
  return g;
}

TEST(BufferMixer, MatchesTheDenseProduct) {
  struct Case {
    uint32_t n_in, n_out, bands, misalign;
  };
  // Fewer, as many and more outputs than inputs (the last write straight into
  // their channels, the others go through scratch); even and odd band counts;
  // aligned and unaligned vectors.
  const Case cases[] = {{2, 8, 77, 0},  {8, 2, 77, 0},  {6, 6, 77, 1},  {12, 12, 80, 0}, {6, 10, 64, 0},
                        {3, 5, 1, 1},   {5, 3, 2, 0},   {12, 2, 192, 1}, {2, 12, 77, 1}, {1, 1, 77, 0},
                        {10, 10, 3, 0}, {12, 11, 76, 0}};
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.n_in) + " to " + std::to_string(c.n_out) + ", " +
                             std::to_string(c.bands) + " bands, offset " + std::to_string(c.misalign);
    check_against_dense(sparse_matrix(c.n_in, c.n_out, c.n_in * 17 + c.n_out), c.n_in, c.n_out, c.bands,
                        c.misalign, c.n_in, name);
  }
}

TEST(BufferMixer, IdentityLeavesTheBufferBitIdentical) {
  BandBuffer buf(2, 4, 77, 80);
  buf.fill_random(9);
  const std::vector<zyl_cplx> snap = buf.snapshot();
  const float identity[4] = {1.0f, 0.0f, 0.0f, 1.0f};
  std::vector<uint8_t> memory(VEK_CPDP_PVT_clvec_buffer_mixer_coefs_query_memory(2, 2));
  std::vector<uint8_t> scratch(VEK_CPDP_PVT_clvec_buffer_mixer_coefs_query_scratch(2, 2, 77));
  const auto* mixer = VEK_CPDP_PVT_clvec_buffer_mixer_coefs_gen_init(2, 2, identity, memory.data());
  EXPECT_EQ(VEK_CPDP_PVT_clvec_buffer_mixer_process(&buf.buffer, mixer, scratch.data()), 0u);
  EXPECT_EQ(std::memcmp(buf.snapshot().data(), snap.data(), snap.size() * sizeof(zyl_cplx)), 0);
}

TEST(BufferMixer, KeepsOnlyNonzeroGainsAndNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float gains[3 * 3] = {0.0f, -0.0f, 0.0f,   // empty: silent
                              nan, 0.0f, 0.5f,     // NaN is a gain
                              -0.0f, 2.0f, 0.0f};
  std::vector<uint8_t> memory(VEK_CPDP_PVT_clvec_buffer_mixer_coefs_query_memory(3, 3));
  const auto* mixer = VEK_CPDP_PVT_clvec_buffer_mixer_coefs_gen_init(3, 3, gains, memory.data());
  ASSERT_EQ(mixer->n_in, 3u);
  ASSERT_EQ(mixer->n_out, 3u);
  EXPECT_EQ(mixer->rows[0].count, 0u);
  ASSERT_EQ(mixer->rows[1].count, 2u);
  EXPECT_EQ(mixer->rows[1].indices[0], 0u);
  EXPECT_TRUE(std::isnan(mixer->rows[1].gains[0]));
  EXPECT_EQ(mixer->rows[1].indices[1], 2u);
  EXPECT_EQ(mixer->rows[1].gains[1], 0.5f);
  ASSERT_EQ(mixer->rows[2].count, 1u);
  EXPECT_EQ(mixer->rows[2].indices[0], 1u);

  BandBuffer buf(3, 4, 77, 80);
  buf.fill_random(4);
  std::vector<uint8_t> scratch(VEK_CPDP_PVT_clvec_buffer_mixer_coefs_query_scratch(3, 3, 77));
  EXPECT_EQ(VEK_CPDP_PVT_clvec_buffer_mixer_process(&buf.buffer, mixer, scratch.data()), 1u);
  for (uint32_t s = 0; s < 4; ++s) {
    for (uint32_t b = 0; b < 77; ++b) {
      EXPECT_EQ(buf.at(0, s)[b].re, 0.0f);
      EXPECT_EQ(buf.at(0, s)[b].im, 0.0f);
      EXPECT_TRUE(std::isnan(buf.at(1, s)[b].re));
    }
  }
}

TEST(BufferMixer, SumsTermsInStoredOrderWithFusedMultiplyAdds) {
  // destination = fma(x0, g0, x1 g1), then every further term fused in order.
  BandBuffer buf(4, 1, 5, 8, 1);
  buf.fill_random(21);
  const float g[3] = {0.3f, -0.7f, 1.1f};
  const uint32_t indices[3] = {0, 2, 3};
  std::vector<zyl_cplx> out(5, zyl_cplx{7.0f, 7.0f});
  const clvec_buffer_mixer_row two{indices, g, 2}, three{indices, g, 3};
  for (const clvec_buffer_mixer_row* row : {&two, &three}) {
    EXPECT_EQ(mix_clvecs(out.data(), buf.buffer.channel_table, row, 0, 5), 0u);
    for (uint32_t b = 0; b < 5; ++b) {
      for (int part = 0; part < 2; ++part) {
        auto x = [&](uint32_t c) { return part == 0 ? buf.at(c, 0)[b].re : buf.at(c, 0)[b].im; };
        float want = std::fma(x(0), g[0], x(2) * g[1]);
        if (row->count == 3) want = std::fma(x(3), g[2], want);
        EXPECT_EQ(part == 0 ? out[b].re : out[b].im, want) << row->count << " terms, band " << b;
      }
    }
  }
  // An empty row zeroes the destination and reports it.
  const clvec_buffer_mixer_row empty{indices, g, 0};
  EXPECT_EQ(mix_clvecs(out.data(), buf.buffer.channel_table, &empty, 0, 5), 1u);
  for (const zyl_cplx& v : out) EXPECT_TRUE(v.re == 0.0f && v.im == 0.0f);
}

TEST(BufferMixer, NoSlotsOnlySetsTheChannelCount) {
  for (const auto& [n_in, n_out] : {std::pair{2u, 6u}, std::pair{6u, 2u}}) {
    const std::vector<float> gains = sparse_matrix(n_in, n_out, 1);
    std::vector<uint8_t> memory(VEK_CPDP_PVT_clvec_buffer_mixer_coefs_query_memory(n_in, n_out));
    const auto* mixer = VEK_CPDP_PVT_clvec_buffer_mixer_coefs_gen_init(n_in, n_out, gains.data(), memory.data());
    BandBuffer buf(6, 4, 77, 80);
    buf.fill_random(2);
    buf.buffer.slots = 0;
    const std::vector<zyl_cplx> snap = buf.snapshot();
    EXPECT_EQ(VEK_CPDP_PVT_clvec_buffer_mixer_process(&buf.buffer, mixer, nullptr), 0u) << n_in << " to " << n_out;
    EXPECT_EQ(buf.buffer.channels, n_out);
    EXPECT_EQ(std::memcmp(buf.snapshot().data(), snap.data(), snap.size() * sizeof(zyl_cplx)), 0);
  }
}

TEST(BufferMixer, QueriesGiveTheirStatedSizes) {
  EXPECT_EQ(VEK_CPDP_PVT_clvec_buffer_mixer_coefs_query_memory(12, 2), 442u);
  EXPECT_EQ(VEK_CPDP_PVT_clvec_buffer_mixer_coefs_query_scratch(8, 2, 77), 1311u);
  EXPECT_EQ(VEK_CPDP_PVT_clvec_buffer_mixer_coefs_query_scratch(2, 8, 77), 1311u);
  EXPECT_EQ(VEK_CPDP_PVT_clvec_buffer_mixer_coefs_query_scratch(8, 10, 192), 12319u);
  // The custom-matrix mixer's reserve holds 12 inputs on every output count up
  // to the limit.
  for (uint32_t n = 2; n <= 12; ++n)
    EXPECT_EQ(VEK_CPDP_PVT_clvec_buffer_mixer_coefs_query_memory(12, n), vek::core::mixer_reserve_custom(n)) << n;
}

// The fixed matrices with their shapes, and the output counts the upmix stage
// builds them for.
struct FixedMatrix {
  const char* name;
  const float* gains;
  uint32_t rows, columns;
  std::vector<uint32_t> outputs;
};
const std::vector<FixedMatrix>& fixed_matrices() {
  static const std::vector<FixedMatrix> m = {
      {"stereo to 5.1.x", VEK_CPDP_PVT_A_VEK_CPDP_HF_UPMIX_STEREO_TO_5D1DX, 8, 2, {6, 8}},
      {"stereo to 7.1.x", VEK_CPDP_PVT_A_VEK_CPDP_HF_UPMIX_STEREO_TO_7D1DX, 10, 2, {8, 10}},
      {"5.1 to 5.1.2", VEK_CPDP_PVT_A_VEK_CPDP_HF_UPMIX_5D1_TO_5D1D2, 8, 6, {8}},
      {"5.1 to 7.1.x", VEK_CPDP_PVT_A_VEK_CPDP_HF_UPMIX_5D1_TO_7D1DX, 10, 6, {8, 10}},
      {"7.1 to 5.1.2", VEK_CPDP_PVT_A_VEK_CPDP_HF_UPMIX_7D1_TO_5D1D2, 8, 8, {8}},
      {"7.1 to 7.1.2", VEK_CPDP_PVT_A_VEK_CPDP_HF_UPMIX_7D1_TO_7D1D2, 10, 8, {10}},
  };
  return m;
}

TEST(BufferMixer, FixedUpmixMatricesFitTheUpmixReserve) {
  for (const FixedMatrix& m : fixed_matrices())
    for (uint32_t n_out : m.outputs)
      for (uint32_t n = 2; n <= 12; ++n)
        EXPECT_LE(VEK_CPDP_PVT_clvec_buffer_mixer_coefs_query_memory(m.columns, n_out),
                  vek::core::mixer_reserve_upmix(n))
            << m.name << " to " << n_out << " channels, limit " << n;
}

TEST(BufferMixer, UpmixStageMixesTheInputLayoutsChannels) {
  // The upper-band buffer of the upmix stage may say more channels than the
  // input layout has (here as many as the main buffer after the LFE was
  // added); the mixer reads the matrix's columns only.
  for (const FixedMatrix& m : fixed_matrices()) {
    for (uint32_t n_out : m.outputs) {
      const std::vector<float> gains(m.gains, m.gains + n_out * m.columns);
      for (uint32_t bands : {64u, 192u})
        check_against_dense(gains, m.columns, n_out, bands, 1, std::max(m.columns, 4u),
                            std::string(m.name) + " to " + std::to_string(n_out) + ", " + std::to_string(bands));
    }
  }
}

}  // namespace
