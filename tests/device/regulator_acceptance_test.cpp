// The regulator through the core: stereo in and out (output mode 1),
// processing variant 0, speaker distortion on and no timbre preservation,
// with the upper threshold curve (level set 2) at -12 dB in partitions 0 to 7
// and 0 dB above. Band energy is measured on the output with the rate's own
// filter bank and hybrid split, each partition over its hybrid bands; a quiet
// sine, which the regulator leaves alone, maps the regulator's excitation
// read-out onto that measure. For a steady sine any linear measure gives the
// same figures once calibrated this way: the output's level against the
// quiet sine's is what is measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "core_state.h"
#include "driver_test_support.h"
#include "vek/vek_cpdp_hybrid.h"
#include "vek/vek_cpdp_mfb.h"

namespace {

using vek::test::Driver;
using vek::test::FloatOutput;
using vek::test::make_info;

constexpr uint32_t kPartitions = 20;
constexpr double kQuietDb = -50.0;

double limit_db(uint32_t p) { return p < 8 ? -12.0 : 0.0; }

// Partition edges in Hz, midway between the outer bands of neighbouring
// partitions: where the sweep is.
std::vector<double> partition_edges(const vek_cpdp_rate_config* r) {
  std::vector<double> edges{0.0};
  for (uint32_t p = 0; p + 1 < kPartitions; ++p) {
    const uint32_t e = r->partition_ends[p];
    edges.push_back(0.5 * (r->band_frequencies[e - 1] + r->band_frequencies[e]));
  }
  edges.push_back(static_cast<double>(r->band_rate) / 2.0);
  return edges;
}

uint32_t partition_of(const std::vector<double>& edges, double f) {
  uint32_t p = 0;
  while (p + 1 < kPartitions && f >= edges[p + 1]) ++p;
  return p;
}

// Per block of the output the energy (dB) of every partition, from the
// rate's own filter bank and hybrid split: the bands the regulator measures
// in, applied to the output.
std::vector<std::vector<double>> band_energies(const vek_cpdp_rate_config* r, const std::vector<float>& x) {
  const uint32_t m = r->samples_per_block / 4;
  std::vector<uint8_t> bank_memory(VEK_CPDP_PVT_mfb_rcp10km_ana_query_mem(1, 0, m)),
      split_memory(VEK_CPDP_PVT_nyquist_filters_844_query_memory(1, r->split->taps)),
      scratch(VEK_CPDP_PVT_mfb_rcp10km_ana_query_scratch(0, 0, m));
  mfb_rcp10km_ana_state* bank = VEK_CPDP_PVT_mfb_rcp10km_ana_init(1, 0, m, bank_memory.data());
  nyquist_filters_844_state* split = VEK_CPDP_PVT_nyquist_filters_844_init(split_memory.data(), 1, r->split->taps);
  std::vector<zyl_cplx> bands(m), hybrid(16);
  std::vector<std::vector<double>> blocks;
  std::vector<double> e(kPartitions, 1e-30);
  for (size_t slot = 0; (slot + 1) * m <= x.size(); ++slot) {
    const float* in[1] = {x.data() + slot * m};
    const float** in_table[1] = {in};
    zyl_cplx* out[1] = {bands.data()};
    zyl_cplx** out_table[1] = {out};
    VEK_CPDP_PVT_mfb_rcp10km_ana_process(bank, r->prototype, r->twiddles, scratch.data(), 1, 1, m, out_table,
                                         in_table);
    VEK_CPDP_PVT_nyquist_filters_844_analyse_channel(split, r->split, 0, hybrid.data(), bands.data());
    uint32_t p = 0;
    for (uint32_t k = 0; k < VEK_CPDP_HYBRID_BANDS; ++k) {
      while (p + 1 < kPartitions && k >= r->partition_ends[p]) ++p;
      const zyl_cplx& v = k < 16 ? hybrid[k] : bands[k - 13];
      e[p] += std::norm(std::complex<double>(static_cast<double>(v.re), static_cast<double>(v.im)));
    }
    if (slot % 4 == 3) {
      for (double& d : e) d = 10.0 * std::log10(d);
      blocks.push_back(e);
      e.assign(kPartitions, 1e-30);
    }
  }
  return blocks;
}

// The mean energy of partition p over blocks [from, to).
double mean_db(const std::vector<std::vector<double>>& blocks, size_t from, size_t to, uint32_t p) {
  double sum = 0.0;
  for (size_t k = from; k < to; ++k) sum += std::pow(10.0, blocks[k][p] / 10.0);
  return 10.0 * std::log10(sum / static_cast<double>(to - from));
}

// A core at the rate, the regulator set up as the test needs.
struct RegulatedCore {
  RegulatedCore(uint64_t rate, bool regulator, uint32_t flavour = 0) : d(make_info(rate, flavour)) {
    vek_cpdp_state* s = d.get();
    vek_cpdp_output_mode_set(s, 1, 0, nullptr);
    vek_cpdp_regulator_enable_set(s, regulator ? 1 : 0);
    vek_cpdp_regulator_speaker_distortion_enable_set(s, 1);
    vek_cpdp_regulator_timbre_preservation_set(s, 0);
    const vek_cpdp_rate_config* r = s->rate;
    uint32_t freqs[kPartitions], flags[kPartitions] = {};
    int32_t level1[kPartitions], level2[kPartitions];
    for (uint32_t p = 0; p < r->partition_count; ++p) {
      freqs[p] = r->partition_frequencies[p];
      level1[p] = -192;
      level2[p] = static_cast<int32_t>(limit_db(p) * 16);
    }
    vek_cpdp_regulator_tuning_set(s, r->partition_count, freqs, level1, level2, flags);
  }

  // Channel 0 of the output for x on both input channels, blocks at a time;
  // with readouts, the regulator's excitation read-out (dB) after every block.
  std::vector<float> process(const std::vector<float>& x, uint32_t blocks = 8,
                             std::vector<std::vector<double>>* readouts = nullptr,
                             std::vector<std::vector<double>>* gains = nullptr) {
    const uint32_t chunk = blocks * d.block_samples();
    std::vector<float> out;
    for (size_t at = 0; at + chunk <= x.size(); at += chunk) {
      const auto from = x.begin() + static_cast<std::ptrdiff_t>(at);
      const std::vector<std::vector<float>> in(2, std::vector<float>(from, from + chunk));
      vek::test::Pcm pcm = vek::test::float_pcm(in);
      FloatOutput o(2, chunk);
      EXPECT_EQ(d.prepare(blocks, pcm.desc(), 0x22), 2u);
      d.process(o.desc());
      for (uint32_t j = 0; j < chunk; ++j) out.push_back(o.at(0, j));
      if (readouts != nullptr) {
        int32_t e[kPartitions] = {}, g[kPartitions] = {};
        int32_t* arrays[4] = {g, nullptr, nullptr, nullptr};
        vek_cpdp_regulator_tuning_info_get(d.get(), nullptr, nullptr, arrays, e);
        readouts->emplace_back(kPartitions);
        for (uint32_t p = 0; p < kPartitions; ++p) readouts->back()[p] = e[p] / 16.0;
        if (gains != nullptr) {
          gains->emplace_back(kPartitions);
          for (uint32_t p = 0; p < kPartitions; ++p) gains->back()[p] = g[p] / 16.0;
        }
      }
    }
    return out;
  }
  Driver d;
};

std::vector<float> sine(double rate, double frequency, double db, size_t n) {
  std::vector<float> x(n);
  const double a = std::pow(10.0, db / 20.0);
  for (size_t j = 0; j < n; ++j)
    x[j] = static_cast<float>(a * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(j) / rate));
  return x;
}

// A logarithmic sweep from f0 to f1 over n samples at 48 kHz.
struct Sweep {
  double f0, f1;
  size_t n;
  double frequency(double j) const { return f0 * std::pow(f1 / f0, j / static_cast<double>(n)); }
  std::vector<float> samples(double db) const {
    std::vector<float> x(n + 8 * 256);  // and a tail that flushes the core's delay
    const double a = std::pow(10.0, db / 20.0), k = std::log(f1 / f0);
    for (size_t j = 0; j < n; ++j) {
      const double t = static_cast<double>(j) / static_cast<double>(n);
      x[j] = static_cast<float>(a * std::sin(2.0 * std::numbers::pi * f0 * static_cast<double>(n) / 48000.0 / k *
                                             (std::exp(k * t) - 1.0)));
    }
    return x;
  }
};

// Blocks from a block's regulation to the meter's reading of its output at
// 48 kHz: the core's delay of 512 frames and the meter's own.
constexpr size_t kMeterDelay = 4;
constexpr size_t kSpan = 4;  // blocks averaged on either side

// The regulator's own view of the output, its excitation read-out plus its
// gain, stays within 1 dB of each partition's limit from 50 ms after the
// sweep entered the partition, with either filter bank. On the output itself
// the partitions of the hybrid region (0 to 7) come out higher than the
// regulator sees them. A sine there is carried by its own partition's hybrid
// bands and, with a sixth or so of its amplitude, by its neighbours'; the
// neighbours, less loud, are attenuated about 5 dB less, and the hybrid
// synthesis (a plain sum of the sub-bands) adds their share back in
// amplitude. The reported gains applied as fixed gains with the regulator
// off give the same output, a fixed step of that size the same excess, and
// one gain over the region passes as it is (the tests below), so the excess
// is that of the gain steps between neighbouring partitions, not of the
// regulator's measure or gains: up to 2.2 dB with the standard filter
// bank and 4.2 dB with the low-latency one (whose shorter split leaks more).
// The output is held to 2.5 and 4.5 dB above the limit there and to 1 dB
// above the hybrid region (where the full-scale sweep stays 3 dB or more
// under its 0 dB limit).
TEST(RegulatorAcceptance, AFullScaleSweepStaysWithinEachPartitionsLimitFrom50MsAfterEnteringIt) {
  const Sweep sweep{30.0, 20000.0, 8 * 48000};
  for (const uint32_t flavour : {0u, 1u}) {
    RegulatedCore quiet(48000, true, flavour), loud(48000, true, flavour);
    const vek_cpdp_rate_config* r = quiet.d->rate;
    std::vector<std::vector<double>> readouts, excitation, gain;
    const auto calibration = band_energies(r, quiet.process(sweep.samples(kQuietDb), 1, &readouts));
    const auto blocks = band_energies(r, loud.process(sweep.samples(0.0), 1, &excitation, &gain));
    const std::vector<double> edges = partition_edges(r);
    std::vector<double> entry(kPartitions, -1.0);
    uint32_t checked = 0;
    for (size_t k = kSpan; k + kSpan + kMeterDelay < std::min(blocks.size(), readouts.size()); ++k) {
      const double t = (static_cast<double>(k) + 0.5) * 256;  // input time of block k
      if (t >= static_cast<double>(sweep.n)) break;
      const uint32_t p = partition_of(edges, sweep.frequency(t));
      if (entry[p] < 0) entry[p] = t;
      if (t - 0.5 * 256 < entry[p] + 0.05 * 48000) continue;
      const std::string where = "flavour " + std::to_string(flavour) + ", partition " + std::to_string(p) + " at " +
                                std::to_string(t / 48000) + " s";
      EXPECT_LE(excitation[k][p] + gain[k][p], limit_db(p) + 1.0) << where;
      if (t - kSpan * 256 < entry[p] + 0.05 * 48000) continue;
      // The quiet sweep's output against its read-outs places the
      // regulator's 0 dB on the output, over the same blocks.
      double readout = 0.0;
      for (size_t j = k - kSpan; j < k + kSpan; ++j) readout += readouts[j][p] / (2 * kSpan);
      const size_t from = k - kSpan + kMeterDelay, to = k + kSpan + kMeterDelay;
      const double zero = mean_db(calibration, from, to, p) - readout;
      const double allowance = p >= 8 ? 1.0 : flavour == 0 ? 2.5 : 4.5;
      EXPECT_LE(mean_db(blocks, from, to, p), zero + limit_db(p) + allowance) << where << " on the output";
      ++checked;
    }
    EXPECT_GT(checked, blocks.size() / 2);
  }
}

TEST(RegulatorAcceptance, ASweep30DbBelowTheLowestLimitEqualsTheRegulatorOffRun) {
  const Sweep sweep{30.0, 20000.0, 6 * 48000};
  // Where a full-scale sine lies on the regulator's scale, from a quiet one.
  RegulatedCore probe(48000, true);
  std::vector<std::vector<double>> readouts;
  probe.process(sine(48000, 1000, kQuietDb, 48000), 8, &readouts);
  const uint32_t p = partition_of(partition_edges(probe.d->rate), 1000);
  const double full_scale = readouts.back()[p] - kQuietDb;
  const double db = -12.0 - 30.0 - full_scale;
  RegulatedCore on(48000, true), off(48000, false);
  const vek_cpdp_rate_config* r = on.d->rate;
  const auto a = band_energies(r, on.process(sweep.samples(db)));
  const auto b = band_energies(r, off.process(sweep.samples(db)));
  const std::vector<double> edges = partition_edges(r);
  for (size_t k = kSpan; k + kSpan + kMeterDelay < a.size(); ++k) {
    const double t = (static_cast<double>(k) + 0.5) * 256;
    if (t >= static_cast<double>(sweep.n)) break;
    const uint32_t q = partition_of(edges, sweep.frequency(t));
    const size_t from = k - kSpan + kMeterDelay, to = k + kSpan + kMeterDelay;
    EXPECT_NEAR(mean_db(a, from, to, q), mean_db(b, from, to, q), 0.2) << "partition " << q << " at " << t / 48000
                                                                         << " s";
  }
}

// At every rate a full-scale sine in partition 3 settles at its -12 dB limit
// in the regulator's view, and on the output within the hybrid region's
// allowance above it (its energy against a quiet sine's, beside their
// read-outs).
TEST(RegulatorAcceptance, ALoudSineSettlesAtItsPartitionsLimitAtEveryRate) {
  for (const uint64_t rate : {32000ull, 44100ull, 48000ull, 88200ull, 96000ull, 176400ull, 192000ull}) {
    const uint32_t p = 3;
    double out[2], excitation[2], gain = 0.0;
    for (int loud = 0; loud < 2; ++loud) {
      RegulatedCore c(rate, true);
      const vek_cpdp_rate_config* r = c.d->rate;
      std::vector<std::vector<double>> readouts, gains;
      const std::vector<float> y = c.process(
          sine(static_cast<double>(rate), r->partition_frequencies[p], loud != 0 ? 0.0 : kQuietDb, 2 * rate), 8,
          &readouts, &gains);
      excitation[loud] = readouts.back()[p];
      if (loud != 0) gain = gains.back()[p];
      const auto blocks = band_energies(r, y);
      out[loud] = mean_db(blocks, blocks.size() / 2, blocks.size(), p);
    }
    EXPECT_NEAR(excitation[1] - excitation[0], -kQuietDb, 0.2) << rate << " Hz: the excitation follows the level";
    EXPECT_LE(excitation[1] + gain, limit_db(p) + 1.0) << rate << " Hz";
    EXPECT_GE(excitation[1] + gain, limit_db(p) - 1.0) << rate << " Hz: limited, not silenced";
    const double zero = out[0] - excitation[0];
    EXPECT_LE(out[1], zero + limit_db(p) + 2.5) << rate << " Hz on the output";
  }
}

// The regulated output is the regulator's reported gains and nothing else:
// a loud sine's steady output equals that of the regulator-off core with
// the reported gains as fixed graphic-equalizer gains, in the sine's
// partition of the hybrid region, with either filter bank; so what the
// output shows beyond the regulator's own view comes from applying
// partition gains in the band domain, not from the regulator.
TEST(RegulatorAcceptance, TheRegulatedOutputEqualsTheReportedGainsAppliedAsFixedGains) {
  for (const uint32_t flavour : {0u, 1u})
    for (const double frequency : {70.5, 345.6, 709.0, 1078.1}) {
      double out[2];
      std::vector<double> reported;
      for (int fixed = 0; fixed < 2; ++fixed) {
        RegulatedCore core(48000, fixed == 0, flavour);
        vek_cpdp_state* s = core.d.get();
        const vek_cpdp_rate_config* r = s->rate;
        if (fixed != 0) {
          uint32_t freqs[kPartitions];
          int32_t steps[kPartitions];
          for (uint32_t p = 0; p < kPartitions; ++p) {
            freqs[p] = r->partition_frequencies[p];
            steps[p] = static_cast<int32_t>(std::lround(reported[p] * 16.0));
          }
          vek_cpdp_graphic_equalizer_enable_set(s, 1);
          vek_cpdp_graphic_equalizer_bands_set(s, kPartitions, freqs, steps);
        }
        std::vector<std::vector<double>> readouts, gains;
        const auto blocks = band_energies(r, core.process(sine(48000, frequency, 0.0, 48000), 8, &readouts, &gains));
        if (fixed == 0) reported = gains.back();
        out[fixed] = mean_db(blocks, blocks.size() / 2, blocks.size(), partition_of(partition_edges(r), frequency));
      }
      EXPECT_LT(*std::min_element(reported.begin(), reported.end()), -3.0) << frequency << " Hz: limited";
      // The read-outs are floored to 1/16 dB, so the fixed gains may lie that
      // much lower.
      EXPECT_NEAR(out[0], out[1], 0.2) << "flavour " << flavour << ", " << frequency << " Hz";
    }
}

// What the hybrid region's allowance on the output stems from, with the
// regulator off and fixed partition gains from the graphic equalizer: one
// gain over every partition reaches a sine as it is, while a partition 8 dB
// down between neighbours 2.75 dB down (the step the regulator's smoothing
// leaves around a limited partition) lets the sine through about 1 dB louder
// than 8 dB down where its neighbours carry part of it (the hybrid region's
// narrow partitions), and not above it, where a partition spans several bands.
TEST(RegulatorAcceptance, GainStepsBetweenNeighbouringPartitionsRaiseASineOnlyInTheHybridRegion) {
  const struct {
    uint32_t partition;
    double frequency;
    double least_excess, most_excess;  // dB above the partition's own gain
  } cases[] = {{1, 141, 0.7, 1.5}, {3, 328, 0.7, 1.5}, {5, 709, 0.7, 1.5}, {13, 4688, -0.1, 0.1}};
  for (const auto& c : cases) {
    double out[3], applied[3];
    for (int curve = 0; curve < 3; ++curve) {  // none, uniform, a step
      RegulatedCore core(48000, false);
      vek_cpdp_state* s = core.d.get();
      const vek_cpdp_rate_config* r = s->rate;
      uint32_t freqs[kPartitions];
      int32_t steps[kPartitions];
      for (uint32_t p = 0; p < kPartitions; ++p) {
        freqs[p] = r->partition_frequencies[p];
        const uint32_t distance = p > c.partition ? p - c.partition : c.partition - p;
        steps[p] = curve == 0 ? 0 : curve == 1 || distance == 0 ? -128 : distance == 1 ? -44 : 0;
      }
      vek_cpdp_graphic_equalizer_enable_set(s, 1);
      vek_cpdp_graphic_equalizer_bands_set(s, kPartitions, freqs, steps);
      const auto blocks = band_energies(r, core.process(sine(48000, c.frequency, -20.0, 48000)));
      out[curve] = mean_db(blocks, blocks.size() / 2, blocks.size(), c.partition);
      applied[curve] = 130.0 * static_cast<double>(s->graphic_eq.gains[c.partition]);
    }
    EXPECT_NEAR(applied[1], -8.0, 0.01) << c.partition;
    EXPECT_NEAR(applied[2], -8.0, 0.01) << c.partition;
    EXPECT_NEAR(out[1] - out[0], -8.0, 0.1) << "partition " << c.partition << ": one gain everywhere";
    const double excess = out[2] - out[0] + 8.0;
    EXPECT_GE(excess, c.least_excess) << "partition " << c.partition;
    EXPECT_LE(excess, c.most_excess) << "partition " << c.partition;
  }
}

// The read-outs are copied under the core's mutex while the audio thread
// runs blocks without it (ThreadSanitizer checks the words are shared safely).
TEST(RegulatorAcceptance, ReadOutsCanBeCopiedWhileBlocksRun) {
  RegulatedCore c(48000, true);
  const std::vector<float> x = sine(48000, 300, 0.0, 48000);
  std::atomic<bool> done{false};
  std::thread audio([&] {
    c.process(x);
    done = true;
  });
  int reads = 0;
  while (!done || reads < 50) {
    uint32_t count = 0;
    int32_t e[kPartitions], g[kPartitions], w[kPartitions];
    int32_t* arrays[4] = {g, nullptr, nullptr, nullptr};
    int32_t* woofer[1] = {w};
    vek_cpdp_regulator_tuning_info_get(c.d.get(), &count, nullptr, arrays, e);
    vek_cpdp_woofer_regulator_tuning_info_get(c.d.get(), nullptr, nullptr, woofer, e);
    ASSERT_GE(count, 1u);
    ASSERT_LE(count, 4u);
    for (uint32_t p = 0; p < kPartitions; ++p) {
      ASSERT_LE(g[p], 0);
      ASSERT_GE(g[p], -2080);
    }
    ++reads;
  }
  audio.join();
}

}  // namespace
