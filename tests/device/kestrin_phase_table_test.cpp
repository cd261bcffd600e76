// The built-in phase table through the core's own analysis and synthesis: a
// tone analysed into the hybrid bands, bands 0 to 19 of a copy multiplied by
// the table's entries at a delay of 8 samples, and both synthesised.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "analysis_bank.h"
#include "core_state.h"
#include "core_test_support.h"
#include "vek/kestrin_tuning.h"
#include "vek/vek_cpdp_end_chain.h"

namespace {

using cd = std::complex<double>;
constexpr uint32_t kSlots = 4;
constexpr double kDelay = 8.0;

// The table's entries for a delay of tau samples, as the renderer forms them.
std::vector<cd> phases(const kestrin_pca_tuning& t, double tau) {
  std::vector<cd> out;
  cd phi = 1.0, rho = 1.0;
  for (uint32_t j = 0, k = 0; j < t.phase_count; ++j) {
    if (t.phase_kinds[j] == 1) rho = std::polar(1.0, tau * static_cast<double>(t.phase_steps[k++]));
    if (t.phase_kinds[j] != 2) phi *= rho;
    out.push_back(phi);
  }
  return out;
}

// The phase (radians) and amplitude of a tone of frequency hz in y.
cd tone_of(const std::vector<float>& y, double hz, double rate, size_t from) {
  cd sum = 0.0;
  for (size_t j = from; j < y.size(); ++j) sum += static_cast<double>(y[j]) * std::polar(1.0, -2.0 * M_PI * hz * static_cast<double>(j) / rate);
  return sum * (2.0 / static_cast<double>(y.size() - from));
}

struct Rate {
  uint64_t rate;
  const kestrin_pca_tuning* pca;
};

// Two channels of a tone through the analysis side the core opened; channel 1
// gets the phase table in bands 0..19; then the core's end chain.
std::vector<std::vector<float>> run(const Rate& r, double hz, uint32_t blocks) {
  vek::test::Core core(vek::test::make_info(r.rate, 1, 1, 0, false, 12));
  vek::core::AnalysisSide& a = core->analysis;
  const vek_cpdp_rate_config* rate = core->rate;
  const uint32_t m = rate->samples_per_block / 4;
  const std::vector<cd> table = phases(*r.pca, kDelay);
  std::vector<uint8_t> scratch(std::max<uint64_t>(16 * m + 31, VEK_CPDP_PVT_vek_cpdp_end_chain_query_scratch(rate)) + 8);
  std::vector<zyl_cplx> hybrid(2 * kSlots * 80);
  zyl_cplx* slots[2][kSlots];
  zyl_cplx** table_of[2] = {slots[0], slots[1]};
  for (uint32_t c = 0; c < 2; ++c)
    for (uint32_t s = 0; s < kSlots; ++s) slots[c][s] = hybrid.data() + (c * kSlots + s) * 80;
  std::vector<std::vector<float>> y(2);
  std::vector<float> x(m), out0(rate->samples_per_block), out1(rate->samples_per_block);
  const vek_cpdp_hearing_protection_settings hearing = {0, 30, 0.0f, 1000, 2500};
  for (uint32_t block = 0; block < blocks; ++block) {
    for (uint32_t s = 0; s < kSlots; ++s) {
      for (uint32_t j = 0; j < m; ++j) {
        const double t = static_cast<double>((block * kSlots + s) * m + j) / static_cast<double>(r.rate);
        x[j] = static_cast<float>(0.05 * std::sin(2.0 * M_PI * hz * t));
      }
      zyl_cplx** entry = a.ring[a.ring_position];
      const float* in[2] = {x.data(), x.data()};
      const float** in_table[1] = {in};
      zyl_cplx** out_table[1] = {entry};
      std::memcpy(slots[0][s] + 16, entry[0] + 3, (m - 3) * sizeof(zyl_cplx));
      VEK_CPDP_PVT_mfb_rcp10km_ana_process(a.bank, rate->prototype, rate->twiddles, scratch.data(), 1, 1, m, out_table,
                                           in_table);
      VEK_CPDP_PVT_nyquist_filters_844_analyse_channel(a.split, rate->split, 0, slots[0][s], entry[0]);
      a.ring_position = (a.ring_position + 1) % a.ring_length;
      for (uint32_t b = 0; b < 80; ++b) {
        const cd v(slots[0][s][b].re, slots[0][s][b].im);
        const cd w = b < table.size() ? v * table[b] : v;
        slots[1][s][b] = {static_cast<float>(w.real()), static_cast<float>(w.imag())};
      }
    }
    vek_cpdp_end_chain_input in{};
    in.format = 0x22;
    in.main = {2, kSlots, 77, table_of, 2, kSlots, 80};
    float* pcm[2] = {out0.data(), out1.data()};
    vek_cpdp_planar_buffer out = {0, 0, pcm, 2, rate->samples_per_block};
    VEK_CPDP_PVT_vek_cpdp_end_chain_process(core->end_chain, rate, &in, &out, 0, 0, 0, &hearing, scratch.data(), 0.0f,
                                            1.0f);
    y[0].insert(y[0].end(), out0.begin(), out0.end());
    y[1].insert(y[1].end(), out1.begin(), out1.end());
  }
  return y;
}

// Tones at the centres of filter-bank bands 0 to 3 (hybrid bands up to 16)
// come out exactly 8 samples later, tones between them within 2.5 samples;
// above the table (band 20 on) nothing changes, so the return to zero phase
// leaves no notch at band 20. The three steps back to zero phase between
// bands 16 and 19 dip at the filter-bank crossovers they span (1.5, 1.875
// and 2.25 kHz at 48 kHz): by less than 6 dB at this delay.
TEST(KestrinPhaseTable, DelaysAToneThroughTheCoresAnalysisAndSynthesis) {
  const Rate rates[] = {{32000, &KESTRIN_HPVIRT_TUNING_PCA_COEF_SR32KHZ},
                        {44100, &KESTRIN_HPVIRT_TUNING_PCA_COEF_SR44K1HZ},
                        {48000, &KESTRIN_HPVIRT_TUNING_PCA_COEF_SR48KHZ}};
  for (const Rate& r : rates) {
    const double rate = static_cast<double>(r.rate);
    for (double m = 1.0; m <= 64.0; m += 1.0) {  // tones at m rate / 1024
      const double hz = m * rate / 1024.0;
      SCOPED_TRACE(std::to_string(r.rate) + " Hz, tone " + std::to_string(hz));
      const auto y = run(r, hz, 30);
      const cd a = tone_of(y[0], hz, rate, 10 * 4 * 64), b = tone_of(y[1], hz, rate, 10 * 4 * 64);
      const double level = 20.0 * std::log10(std::abs(b) / std::abs(a));
      const double lag = std::arg(a / b) * rate / (2.0 * M_PI * hz);
      const bool crossover = m == 32.0 || m == 40.0 || m == 48.0;
      if (m <= 30.0) {
        EXPECT_NEAR(lag, kDelay, std::fmod(m, 8.0) == 4.0 ? 0.01 : 2.5);
        EXPECT_NEAR(level, 0.0, 2.0);
      } else if (m >= 52.0) {
        EXPECT_NEAR(lag, 0.0, 0.05);
        EXPECT_NEAR(level, 0.0, 0.05);
      } else {
        EXPECT_GT(level, crossover ? -6.0 : -2.0);
      }
    }
  }
}

}  // namespace
