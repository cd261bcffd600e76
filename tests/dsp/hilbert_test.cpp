// The 90-degree phase shifter: its sizes and refusals, silence after init and
// reset, and the Hilbert transform it computes, measured on tones and on an
// impulse against the ideal response.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "test_buffers.h"
#include "vek/zyl_hilbert.h"

namespace {

// Drives the shifter through its C-style calls and checks the samples it returns. Shifter sizes
// its buffers with the query, initialises a handle on them and feeds a signal through block by
// block, in place; the tests judge the result against closed-form values. State carries over from
// block to block, so the tone and impulse tests build a new Shifter for each signal.
const double kPi = 3.14159265358979323846;
// Delay in samples at all three sizes; as floats it is also the 5120-byte history.
const uint32_t kLookAhead = 1280;

class Shifter {
 public:
  explicit Shifter(int32_t n) : n_(n) {
    uint32_t state, scratch, history;
    EXPECT_EQ(getRequiredBufferSize_Phase90Hilbert(static_cast<uint32_t>(n), &state, &scratch, &history), 0u);
    // Sizes are in bytes: 104 / 8 + 1 gives 14 words, aligned for 8-byte access. The float buffers
    // start at 1.0, so stale contents would break the silence test.
    state_.resize(state / 8 + 1);
    scratch_.assign(scratch / 4, 1.0f);
    history_.assign(history / 4, 1.0f);
    EXPECT_EQ(init_Phase90Hilbert(&h_, n, state_.data(), scratch_.data(), history_.data()), 0u);
  }
  Phase90Hilbert* handle() { return h_; }
  // Runs x through in blocks (its length a multiple of N).
  std::vector<float> run(std::vector<float> x) {
    // A length off the multiple would let the last call run past the end of x.
    for (std::size_t at = 0; at < x.size(); at += static_cast<std::size_t>(n_)) {
      EXPECT_EQ(process_Phase90Hilbert(h_, x.data() + at), 0u);
    }
    return x;
  }

 private:
  int32_t n_;
  std::vector<uint64_t> state_;
  std::vector<float> scratch_, history_;
  Phase90Hilbert* h_ = nullptr;
};

TEST(Hilbert, SizesAndRefusals) {
  for (uint32_t n : {512u, 1024u, 2048u}) {
    uint32_t state = 1, scratch = 1, history = 1;
    EXPECT_EQ(getRequiredBufferSize_Phase90Hilbert(n, &state, &scratch, &history), 0u);
    EXPECT_EQ(state, 104u);
    EXPECT_EQ(scratch, 4 * n + 5120);
    EXPECT_EQ(history, 5120u);
  }
  // 256 and 4096 are the neighbouring powers of two, and -512 becomes 4294966784 in the unsigned
  // query.
  for (int32_t n : {256, 4096, 0, -512, 513}) {
    uint32_t state = 1, scratch = 1, history = 1;
    EXPECT_EQ(getRequiredBufferSize_Phase90Hilbert(static_cast<uint32_t>(n), &state, &scratch, &history), 2u) << n;
    EXPECT_EQ(state + scratch + history, 0u);
    uint64_t record[13] = {};
    std::vector<float> scratch_block(8192), history_block(kLookAhead, 3.0f);
    // A marker that is never dereferenced: a refused init must leave the caller's handle and
    // history alone.
    Phase90Hilbert* h = reinterpret_cast<Phase90Hilbert*>(0x1);
    EXPECT_EQ(init_Phase90Hilbert(&h, n, record, scratch_block.data(), history_block.data()), 2u) << n;
    EXPECT_EQ(h, reinterpret_cast<Phase90Hilbert*>(0x1));
    EXPECT_EQ(history_block[0], 3.0f);
  }
}

TEST(Hilbert, SilenceAfterInitAndReset) {
  Shifter s(1024);
  EXPECT_EQ(s.run(std::vector<float>(4096, 0.0f)), std::vector<float>(4096, 0.0f));
  // Fills the history with signal, so that the zeros below depend on reset.
  s.run(vek::test::random_floats(4096, 1));
  EXPECT_EQ(reset_Phase90Hilbert(s.handle()), 0u);
  EXPECT_EQ(s.run(std::vector<float>(4096, 0.0f)), std::vector<float>(4096, 0.0f));
}

TEST(Hilbert, TonesComeOutAsTheirHilbertTransform1280SamplesLater) {
  for (int32_t n : {512, 1024, 2048}) {
    for (double f = 0.005; f < 0.4951; f += 0.01) {
      const std::size_t total = 16 * 2048;
      std::vector<float> x(total);
      const double w = 2 * kPi * f;
      for (std::size_t t = 0; t < total; ++t) x[t] = static_cast<float>(std::cos(w * static_cast<double>(t)));
      Shifter s(n);
      const std::vector<float> y = s.run(x);
      // Least squares y(t) = a cos(w (t - 1280)) + b sin(w (t - 1280)) over the second half.
      double cc = 0, ss = 0, cs = 0, yc = 0, ys = 0;
      for (std::size_t t = total / 2; t < total; ++t) {
        const double phase = w * (static_cast<double>(t) - kLookAhead);
        const double c = std::cos(phase), sn = std::sin(phase);
        cc += c * c, ss += sn * sn, cs += c * sn, yc += double(y[t]) * c, ys += double(y[t]) * sn;
      }
      const double det = cc * ss - cs * cs;
      const double a = (yc * ss - ys * cs) / det, b = (ys * cc - yc * cs) / det;
      // a cos + b sin equals A cos(phase + d) with a = A cos d and b = -A sin d; the ideal a = 0,
      // b = 1 gives -90.
      const double degrees = std::atan2(-b, a) * 180 / kPi;
      EXPECT_NEAR(degrees, -90.0, 3.0) << "N = " << n << ", f = " << f;
      EXPECT_NEAR(std::hypot(a, b), 1.0, 0.01) << "N = " << n << ", f = " << f;
    }
  }
}

TEST(Hilbert, AnImpulseGivesTheOddHilbertKernel) {
  for (int32_t n : {512, 2048}) {
    const std::size_t at = 300, centre = at + kLookAhead;
    std::vector<float> x(8192, 0.0f);
    x[at] = 1.0f;
    Shifter s(n);
    const std::vector<float> y = s.run(x);
    // The ideal kernel is 2 / (pi k) at odd offsets k and 0 at even ones.
    for (int k = -15; k <= 15; k += 2) {
      EXPECT_NEAR(y[centre + k], 2.0 / (kPi * k), 0.02) << "N = " << n << ", offset " << k;
    }
    for (int k = -16; k <= 16; k += 2) EXPECT_NEAR(y[centre + k], 0.0, 1e-3) << "N = " << n << ", offset " << k;
    EXPECT_NEAR(y[centre + 1], 2.0 / kPi, 0.02);
    EXPECT_NEAR(y[centre - 1], -2.0 / kPi, 0.02);
  }
}

TEST(Hilbert, RecoversFromNonFiniteInput) {
  Shifter s(512);
  std::vector<float> x = vek::test::random_floats(512 * 20, 2);
  // NaN falls in block 0 and infinity in block 1; output must be finite again from block 8, sample
  // 4096.
  x[100] = NAN;
  x[600] = INFINITY;
  const std::vector<float> y = s.run(x);
  for (std::size_t t = 512 * 8; t < y.size(); ++t) ASSERT_TRUE(std::isfinite(y[t])) << t;
}

}  // namespace
