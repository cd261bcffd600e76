// Measures the LFE band path's response to each of its 16 gains on its own, for
// the generator of the per-rate LFE tables (tools/gen/kestrin_rate_tables.py).
// The path is the one the LFE test runs: filter-bank analysis, hybrid split,
// one gain, hybrid and filter-bank synthesis. For each rate and each frequency
// of the grid it drives a unit cosine through the analysis and split once and
// through 16 synthesis chains, chain k passing hybrid value k only, and prints
// the complex amplitude of the output at that frequency (Hann-windowed over the
// steady state). The path is linear, so the response of any gain table g at f
// is |sum_k g_k H_k(f)|.
//
// Usage: kestrin_lfe_measure > tools/gen/data/kestrin_lfe_responses.txt
// Output lines: rate frequency k re im.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "vek/vek_cpdp_hybrid.h"
#include "vek/vek_cpdp_mfb.h"
#include "vek/vek_cpdp_rate_config.h"

namespace {

constexpr uint32_t kBands = 64;
constexpr uint32_t kSplitValues = 16;
constexpr int kSlots = 700;
constexpr int kSettle = 200;

void measure(uint32_t rate, double f) {
  // The core keeps no rate record of its own for 46034, 46080 and 51200 Hz; there
  // the path runs on the 48 kHz record, its bands scaled with the rate.
  const vek_cpdp_rate_config* r = VEK_CPDP_PVT_vek_cpdp_coefs_find(rate, 1);
  if (r == nullptr) r = VEK_CPDP_PVT_vek_cpdp_coefs_find(48000, 1);
  std::vector<uint8_t> ana_mem(VEK_CPDP_PVT_mfb_rcp10km_ana_query_mem(1, 0, kBands)),
      split_mem(VEK_CPDP_PVT_nyquist_filters_844_query_memory(1, r->split->taps)),
      scratch(std::max(VEK_CPDP_PVT_mfb_rcp10km_ana_query_scratch(0, 0, kBands),
                       VEK_CPDP_PVT_mfb_rcp10km_syn_query_scratch(0, 0, kBands)));
  const size_t syn_bytes = VEK_CPDP_PVT_mfb_rcp10km_syn_query_mem(1, 0, kBands);
  std::vector<std::vector<uint8_t>> syn_mem(kSplitValues, std::vector<uint8_t>(syn_bytes));
  mfb_rcp10km_ana_state* ana = VEK_CPDP_PVT_mfb_rcp10km_ana_init(1, 0, kBands, ana_mem.data());
  std::vector<mfb_rcp10km_syn_state*> syn(kSplitValues);
  for (uint32_t k = 0; k < kSplitValues; ++k)
    syn[k] = VEK_CPDP_PVT_mfb_rcp10km_syn_init(1, 0, kBands, syn_mem[k].data());
  nyquist_filters_844_state* split =
      VEK_CPDP_PVT_nyquist_filters_844_init(split_mem.data(), 1, r->split->taps);
  std::vector<float> in(kBands), out(kBands);
  std::vector<zyl_cplx> bands(kBands), hybrid(kSplitValues), one(kSplitValues);
  std::vector<std::complex<double>> acc(kSplitValues);
  double wsum = 0;
  const double span = double{kSlots - kSettle} * kBands;
  for (int slot = 0; slot < kSlots; ++slot) {
    for (uint32_t n = 0; n < kBands; ++n)
      in[n] = static_cast<float>(0.5 * std::cos(2 * M_PI * f * (slot * double{kBands} + n) / rate));
    const float* in_ch[1] = {in.data()};
    const float** in_table[1] = {in_ch};
    zyl_cplx* out_ch[1] = {bands.data()};
    zyl_cplx** out_table[1] = {out_ch};
    VEK_CPDP_PVT_mfb_rcp10km_ana_process(ana, r->prototype, r->twiddles, scratch.data(), 1, 1, kBands, out_table,
                                         in_table);
    VEK_CPDP_PVT_nyquist_filters_844_analyse_channel(split, r->split, 0, hybrid.data(), bands.data());
    for (uint32_t k = 0; k < kSplitValues; ++k) {
      std::fill(one.begin(), one.end(), zyl_cplx{0, 0});
      one[k] = hybrid[k];
      std::fill(bands.begin(), bands.end(), zyl_cplx{0, 0});
      VEK_CPDP_PVT_nyquist_filters_844_synthesise_channel(bands.data(), one.data());
      const zyl_cplx* syn_in_ch[1] = {bands.data()};
      const zyl_cplx** syn_in[1] = {syn_in_ch};
      float* syn_out_ch[1] = {out.data()};
      float** syn_out[1] = {syn_out_ch};
      VEK_CPDP_PVT_mfb_rcp10km_syn_process_even_0(syn[k], r->prototype, r->twiddles, scratch.data(), 1, 1, kBands,
                                                  syn_out, syn_in);
      if (slot < kSettle) continue;
      for (uint32_t n = 0; n < kBands; ++n) {
        const double t = (slot - kSettle) * double{kBands} + n;
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * (t + 0.5) / span);
        const double ph = 2 * M_PI * f * (slot * double{kBands} + n) / rate;
        acc[k] += w * double{out[n]} * std::complex<double>(std::cos(ph), -std::sin(ph));
        if (k == 0) wsum += w;
      }
    }
  }
  // A unit-amplitude output cosine gives acc = wsum / 2 * e^{j phase}; the input is 0.5.
  for (uint32_t k = 0; k < kSplitValues; ++k) {
    const std::complex<double> h = acc[k] / (wsum / 2) / 0.5;
    std::printf("%u %.6f %u %.9e %.9e\n", rate, f, k, h.real(), h.imag());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint32_t> rates = {32000, 44100, 46034, 46080, 48000, 51200};
  if (argc > 1) rates = {static_cast<uint32_t>(std::atoi(argv[1]))};
  for (uint32_t rate : rates)
    for (double f = 8; f <= 1600; f *= 1.025) measure(rate, f);
  return 0;
}
