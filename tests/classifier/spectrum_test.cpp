// The input buffer and the band spectrum: frame magnitudes against a
// double-precision RMS of the mixed channel, the frame schedule, the capture
// history and the buffer's layout in caller memory.
#include "spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "classifier_test_support.h"
#include "input_buffer.h"

namespace {

constexpr uint32_t kBands = 77;

// A one-slot view of up to three channels, filled by the test.
struct View {
  // All three channels get storage whatever the channel count, so the pointer table is complete
  // and only the count in the buffer limits what is read. The table points into this object's own
  // arrays, so a copied View would still refer to the original.
  explicit View(uint32_t channels) : values(3, std::vector<zyl_cplx>(80)) {
    for (uint32_t c = 0; c < 3; ++c) {
      slot[c] = values[c].data();
      table[c] = &slot[c];
    }
    // Each slot stores 80 values, of which the first 77 are bands in use.
    buffer = {channels, 1, kBands, table, 3, 1, 80};
  }
  std::vector<std::vector<zyl_cplx>> values;
  zyl_cplx* slot[3];
  zyl_cplx** table[3];
  clvec_buffer buffer;
};

// An input buffer and a spectrum state of band input.
struct Stage {
  // The binaural switch belongs to the spectrum state and capture_history to the buffer's layout,
  // so a test can turn on one without the other. Both states live in the two vectors, which
  // therefore have to stay unmoved and unresized as long as the stage is used.
  Stage(uint32_t downmix_mode, uint32_t binaural, uint32_t capture_history = 1)
      : buffer_memory(VEK_CPDP_PVT_mi_buffer_query_memory(0, kBands, capture_history)),
        state_memory(VEK_CPDP_PVT_spec_calc_query_memory()) {
    input = VEK_CPDP_PVT_mi_buffer_init(buffer_memory.data(), 0, kBands, capture_history);
    const spec_calc_params p{kBands, 3, downmix_mode, 2, binaural};
    state = VEK_CPDP_PVT_spec_calc_init(state_memory.data(), &p);
  }
  void process(const View& v) { VEK_CPDP_PVT_spec_calc_process(state, &v.buffer, input); }
  // Points into the input buffer, so the values last only until a later frame replaces them; a
  // test that compares frames has to copy them first.
  const float* v() const { return input->frame->magnitudes[0]; }
  std::vector<std::byte> buffer_memory, state_memory;
  mi_input_buffer* input;
  spec_calc_state* state;
};

// The mixed channel of a slot, in double precision.
std::complex<double> mix(const View& v, uint32_t mode, uint32_t b) {
  // Reference downmix. Two channels are averaged in either mode; the mode matters only for three,
  // where mode 1 blends and any other mode takes the third channel alone. With all three channels
  // at 1, mode 1 gives 0.25 * 2 + 0.707 = 1.207.
  const auto x = [&](uint32_t c) { return std::complex<double>(v.values[c][b].re, v.values[c][b].im); };
  switch (v.buffer.channels) {
    case 1: return x(0);
    case 2: return (x(0) + x(1)) / 2.0;
    default: return mode == 1 ? 0.25 * (x(0) + x(1)) + 0.707 * x(2) : x(2);
  }
}

// Fills all three channels even when the view announces fewer. The noise in the surplus channels
// would upset the results if they were read, and the generator advances equally for every channel
// count.
void fill(View& v, std::mt19937& rng, float scale) {
  std::normal_distribution<float> d(0.0f, scale);
  for (auto& channel : v.values)
    for (zyl_cplx& z : channel) z = {d(rng), d(rng)};
}

TEST(Spectrum, MagnitudesAre128TimesTheRmsOfTheMixedChannel) {
  struct Case {
    uint32_t channels, mode;
    float scale;
  };
  const Case cases[] = {{1, 1, 0.3f}, {2, 1, 0.3f}, {3, 1, 0.3f}, {3, 2, 0.3f}, {2, 2, 1e-3f}, {1, 2, 4.0f}};
  for (const Case& c : cases) {
    Stage stage(c.mode, 0);
    View view(c.channels);
    std::mt19937 rng(c.channels * 10 + c.mode);
    std::vector<double> power(kBands, 0.0);
    for (uint32_t t = 0; t < 16; ++t) {
      fill(view, rng, c.scale);
      // The power is summed after mixing, so phase differences between the channels count, as they
      // would not if the channel powers were added.
      for (uint32_t b = 0; b < kBands; ++b) power[b] += std::norm(mix(view, c.mode, b));
      stage.process(view);
      EXPECT_EQ(stage.input->frame_ready, t == 15 ? 1u : 0u) << t;
    }
    const mi_spectrum_frame& f = *stage.input->frame;
    EXPECT_EQ(f.band_count, kBands);
    // Stored magnitudes are scaled; multiplying by two to the level exponent minus the magnitude
    // exponent returns them to the absolute scale on which the reference is computed.
    const double scale = std::ldexp(1.0, static_cast<int>(f.level_exponent) - f.magnitude_exponent);
    double sum = 0;
    for (uint32_t b = 0; b < kBands; ++b) {
      const double rms = std::sqrt(power[b] / 16);
      // The tolerance is relative because the cases span scales from 1e-3 to 4. The tiny constant
      // keeps it above zero for a band without power.
      EXPECT_NEAR(double(stage.v()[b]) * scale, 128 * rms, 1e-4 * 128 * rms + 1e-30)
          << c.channels << " channels, mode " << c.mode << ", band " << b;
      sum += double(stage.v()[b]);
    }
    // The sum has an exponent of its own: the stored value is the sum of the stored magnitudes
    // divided by two to that exponent.
    EXPECT_NEAR(double(f.magnitude_sum), sum * std::ldexp(1.0, -static_cast<int>(f.sum_exponent)), 1e-5 * sum);
  }
}

TEST(Spectrum, FrameReadyOnEverySixteenthSlotOnly) {
  Stage stage(1, 0);
  View view(2);
  std::mt19937 rng(3);
  // 100 slots stop inside a frame: slots 96 to 99 are the first four of the seventh. The reset
  // that follows must drop them, or the next frame would be ready four slots early.
  for (uint32_t t = 0; t < 100; ++t) {
    fill(view, rng, 0.1f);
    stage.process(view);
    EXPECT_EQ(stage.input->frame_ready, t % 16 == 15 ? 1u : 0u) << t;
  }
  // A reset restarts the frame at the next slot.
  VEK_CPDP_PVT_spec_calc_reset(stage.state);
  for (uint32_t t = 0; t < 16; ++t) {
    stage.process(view);
    EXPECT_EQ(stage.input->frame_ready, t == 15 ? 1u : 0u) << t;
  }
}

TEST(Spectrum, SilenceGivesZeroSumAndExponent12) {
  // Zero channels must behave like silent ones, and a view's values start at zero, so nothing
  // needs filling here.
  for (uint32_t channels : {0u, 1u, 2u, 3u}) {
    Stage stage(channels == 3 ? 2 : 1, 0);
    View view(channels);
    for (uint32_t t = 0; t < 16; ++t) stage.process(view);
    const mi_spectrum_frame& f = *stage.input->frame;
    EXPECT_EQ(stage.input->frame_ready, 1u) << channels;
    EXPECT_EQ(f.magnitude_sum, 0.0f);
    EXPECT_EQ(f.magnitude_exponent, 12) << channels;
    for (uint32_t b = 0; b < kBands; ++b) EXPECT_EQ(stage.v()[b], 0.0f);
  }
}

TEST(Spectrum, ScalingTheInputByAPowerOfTwoLeavesTheMagnitudesUntilTheCap) {
  for (uint32_t channels : {1u, 2u}) {
    // The cap is 14 for one channel and 13 for two. It applies to the shift computed below and not
    // to the exponent itself.
    const int32_t cap = 14 - static_cast<int32_t>(channels - 1);
    std::vector<float> reference;
    int32_t reference_exponent = 0;
    for (int32_t k = 0; k <= 24; ++k) {
      // A new stage and the same seed for every k make the input identical except for the factor
      // 2^-k.
      Stage stage(1, 0);
      View view(channels);
      std::mt19937 rng(11);
      for (uint32_t t = 0; t < 16; ++t) {
        fill(view, rng, 0.5f);
        for (auto& ch : view.values)
          for (zyl_cplx& z : ch) z = {std::ldexp(z.re, -k), std::ldexp(z.im, -k)};
        stage.process(view);
      }
      const mi_spectrum_frame& f = *stage.input->frame;
      if (k == 0) {
        // The values are copied because this stage, and the buffer that v() points into, ends with
        // the iteration.
        reference.assign(stage.v(), stage.v() + kBands);
        reference_exponent = f.magnitude_exponent;
        // If the reference were already at the cap, the branch below that compares magnitudes
        // would never run.
        ASSERT_LT(reference_exponent + 2 - static_cast<int32_t>(channels - 1), cap);  // room below the cap
        continue;
      }
      // The silent exponent 12 fits this relation: 12 + 2 = 14 for one channel and 12 + 2 - 1 = 13
      // for two, the caps above.
      const int32_t shift = f.magnitude_exponent + 2 - static_cast<int32_t>(channels - 1);
      if (shift < cap) {
        EXPECT_EQ(f.magnitude_exponent, reference_exponent + k) << channels << " " << k;
        // Scaling by a power of two changes only the exponents of these floats, so each halving
        // should raise the frame's exponent by one and leave the stored magnitudes bit for bit the
        // same.
        for (uint32_t b = 0; b < kBands; ++b) ASSERT_EQ(stage.v()[b], reference[b]) << k << " " << b;
      } else {
        EXPECT_EQ(shift, cap) << channels << " " << k;  // stops at the cap
      }
    }
  }
}

TEST(Spectrum, CaptureHoldsTheCrossSpectrumAndMagnitudes) {
  Stage stage(1, 1);
  View view(2);
  std::mt19937 rng(5);
  for (uint32_t t = 0; t < 16; ++t) {
    fill(view, rng, 0.7f);
    stage.process(view);
    // The history is inspected after every slot, so slot t has to be filled at once and not only
    // when the frame completes.
    const binaural_capture& h = *stage.input->frame->capture;
    for (uint32_t b = 0; b < kBands; ++b) {
      const std::complex<double> x(view.values[0][b].re, view.values[0][b].im);
      const std::complex<double> y(view.values[1][b].re, view.values[1][b].im);
      const std::complex<double> cross = x * std::conj(y);
      // The cross spectrum is indexed by band and then slot, the magnitudes by slot and then band,
      // with the second channel's 77 bands behind the first's.
      EXPECT_NEAR(double(h.cross_re[b][t]), cross.real(), 1e-6);
      EXPECT_NEAR(double(h.cross_im[b][t]), cross.imag(), 1e-6);
      EXPECT_NEAR(double(h.magnitude[t][b]), std::abs(x), 1e-6);
      EXPECT_NEAR(double(h.magnitude[t][kBands + b]), std::abs(y), 1e-6);
      EXPECT_EQ(h.cross_mask[b][t], 0xffffffffu);
      EXPECT_EQ(h.magnitude_mask[t][b], 0xffffffffu);
      EXPECT_EQ(h.magnitude_mask[t][kBands + b], 0xffffffffu);
    }
  }
  // A binaural reset zeroes the history.
  VEK_CPDP_PVT_mi_buffer_reset(stage.input, 0, 1);
  const auto* words = reinterpret_cast<const uint32_t*>(stage.input->frame->capture);
  // 8624 words are three arrays of 77 * 16 for the cross spectrum and its mask, 3696, plus two of
  // 16 * 154 for the magnitudes and their mask, 4928.
  for (uint32_t i = 0; i < 8624; ++i) ASSERT_EQ(words[i], 0u) << i;
}

TEST(Spectrum, NoCaptureForThreeChannelsTheSwitchOffOrNoHistory) {
  struct Case {
    uint32_t channels, binaural, history;
  };
  // Each case removes one condition for capturing: two channels (tried with three and with one),
  // the switch, and memory for the history.
  for (const Case& c : {Case{3, 1, 1}, Case{2, 0, 1}, Case{1, 1, 1}, Case{2, 1, 0}}) {
    Stage stage(1, c.binaural, c.history);
    View view(c.channels);
    std::mt19937 rng(6);
    for (uint32_t t = 0; t < 20; ++t) {
      fill(view, rng, 0.7f);
      stage.process(view);
    }
    if (c.history == 0) {
      EXPECT_EQ(stage.input->frame->capture, nullptr);
      continue;
    }
    const auto* words = reinterpret_cast<const uint32_t*>(stage.input->frame->capture);
    // The buffer memory starts zeroed, so zeros after 20 slots of noise show that nothing was
    // captured, neither in the full frame nor in the started one.
    for (uint32_t i = 0; i < 8624; ++i) ASSERT_EQ(words[i], 0u) << c.channels << " " << c.binaural << " " << i;
  }
}

TEST(Spectrum, ANonFiniteSlotSpoilsOnlyItsOwnFrame) {
  for (float bad : {NAN, INFINITY}) {
    Stage stage(1, 1);
    View view(2);
    std::mt19937 rng(8);
    for (uint32_t t = 0; t < 48; ++t) {
      fill(view, rng, 0.2f);
      // Slot 20 belongs to the frame of slots 16 to 31. The frames ending at 15 and 47 must stay
      // finite, so no bad value may remain in the running sums when the next frame starts.
      if (t == 20) view.values[1][7].re = bad;
      stage.process(view);
      if (stage.input->frame_ready == 0) continue;
      bool finite = std::isfinite(stage.input->frame->magnitude_sum);
      for (uint32_t b = 0; b < kBands; ++b) finite = finite && std::isfinite(stage.v()[b]);
      EXPECT_EQ(finite, t != 31) << bad << " frame ending at slot " << t;
    }
  }
}

TEST(InputBuffer, RecordsLieInsideTheReportedMemoryAtEveryOffset) {
  EXPECT_EQ(VEK_CPDP_PVT_mi_buffer_query_memory(0, 77, 0), 571u);
  EXPECT_EQ(VEK_CPDP_PVT_mi_buffer_query_memory(0, 77, 1), 35074u);
  struct Case {
    uint32_t fifo, bands, binaural;
  };
  // Together the cases cover a buffer with and without a FIFO, with and without the capture
  // history, and the 512-band layout that adds a second array.
  for (const Case& c : {Case{0, 77, 0}, Case{0, 77, 1}, Case{1280, 77, 0}, Case{1280, 512, 1}}) {
    const uint64_t size = VEK_CPDP_PVT_mi_buffer_query_memory(c.fifo, c.bands, c.binaural);
    // All 32 offsets are tried because the arrays need 32-byte alignment, so the padding in front
    // of them changes with the start address.
    for (uint32_t offset = 0; offset < 32; ++offset) {
      vek::test::CanaryBlock block(size, offset);
      mi_input_buffer* b = VEK_CPDP_PVT_mi_buffer_init(block.data(), c.fifo, c.bands, c.binaural);
      mi_spectrum_frame* f = b->frame;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(f->magnitudes[0]) % 32, 0u);
      EXPECT_EQ(f->band_count, c.bands);
      // Write every region fully; the canaries must stay.
      std::memset(f->magnitudes[0], 0x11, 4 * c.bands);
      if (f->second != nullptr) std::memset(f->second, 0x22, 4 * 512);
      EXPECT_EQ(f->second != nullptr, c.bands == 512);
      EXPECT_EQ(f->capture != nullptr, c.binaural != 0);
      if (f->capture != nullptr) std::memset(f->capture, 0x33, sizeof(binaural_capture));
      EXPECT_EQ(b->fifo != nullptr, c.fifo != 0);
      if (b->fifo != nullptr) {
        EXPECT_EQ(b->fifo->capacity, c.fifo);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b->fifo->samples[0]) % 32, 0u);
        std::memset(b->fifo->samples[0], 0x44, 4 * c.fifo);
      }
      EXPECT_TRUE(block.intact()) << c.fifo << " " << c.bands << " " << c.binaural << " " << offset;
    }
  }
}

TEST(InputBuffer, FifoAppendsBelowItsCapacityAndDropsTheOldest) {
  std::vector<std::byte> memory(VEK_CPDP_PVT_mi_buffer_query_memory(1280, 77, 0));
  mi_sample_fifo* fifo = VEK_CPDP_PVT_mi_buffer_init(memory.data(), 1280, 77, 0)->fifo;
  std::vector<float> samples(1280);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i);
  VEK_CPDP_PVT_mi_buffer_write_samples(fifo, samples.data(), 1000);
  EXPECT_EQ(VEK_CPDP_PVT_mi_buffer_samples_available(fifo), 1000u);
  // 1000 + 280 equals the capacity of 1280, and the fill has to stay below it, so the whole write
  // is refused and not shortened.
  VEK_CPDP_PVT_mi_buffer_write_samples(fifo, samples.data(), 280);  // would reach the capacity
  EXPECT_EQ(VEK_CPDP_PVT_mi_buffer_samples_available(fifo), 1000u);
  // A request to drop more than is held is ignored and does not empty the FIFO.
  VEK_CPDP_PVT_mi_buffer_update_samples(fifo, 1001);  // more than held
  EXPECT_EQ(VEK_CPDP_PVT_mi_buffer_samples_available(fifo), 1000u);
  VEK_CPDP_PVT_mi_buffer_update_samples(fifo, 300);
  EXPECT_EQ(VEK_CPDP_PVT_mi_buffer_samples_available(fifo), 700u);
  // Dropping 300 moves the remaining 700 samples to the front, so reading always starts at index
  // 0: sample 300 comes first and sample 999 is at index 699.
  EXPECT_EQ(fifo->samples[0][0], 300.0f);
  EXPECT_EQ(fifo->samples[0][699], 999.0f);
}

TEST(SpectrumStage, StateLiesInsideTheStageMemoryAndCloseZeroesIt) {
  for (uint32_t domain : {1u, 2u}) {
    const mi_pre_params p{77, 3, 1, 1, 1, domain, 256};
    const uint64_t size = VEK_CPDP_PVT_mi_pre_query_memory(&p);
    for (uint32_t offset = 0; offset < 32; offset += 3) {
      vek::test::CanaryBlock block(size, offset);
      mi_pre_state* s = VEK_CPDP_PVT_mi_pre_init(block.data(), &p);
      ASSERT_NE(s->spectrum, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(s->spectrum) % 8, 0u);
      // Domain 1 brings a resampler and a spectrum of 341 bands, while domain 2 keeps the 77 of
      // the parameters and has no resampler.
      EXPECT_EQ(s->spectrum->band_count, domain == 1 ? 341u : 77u);
      EXPECT_EQ(s->resampler != nullptr, domain == 1);
      // Overwriting each record in full proves that its whole size fits inside the block, not just
      // the fields init touched. The state is unusable afterwards, so no library call may follow.
      std::memset(s->spectrum, 0x5a, sizeof(spec_calc_state));
      if (s->resampler != nullptr) std::memset(s->resampler, 0x5a, sizeof(mi_resample_state));
      if (s->downmix != nullptr) std::memset(s->downmix, 0x5a, sizeof(mi_down_mix_state));
      EXPECT_TRUE(block.intact()) << domain << " " << offset;
    }
  }
}

}  // namespace
