// One block of the processing core (prepare and process, every module a
// stand-in) beside the d10ad bank's analysis and synthesis of the same
// channels, at 48 kHz, stereo and 7.1.4, interleaved float or 16-bit PCM in and
// out, in both filter-bank flavours: flavour 0 runs the bank's legacy analysis
// and extra-latency synthesis, flavour 1 its current analysis and even_0
// synthesis. The core runs that bank once per channel and block, so the ratio
// core / bank says what the rest of the block costs. "tiny" feeds 1e-36 noise,
// whose subnormal intermediates are slow unless they are flushed. The table at
// the end gives the ratios and the time per frame and channel, from the
// medians and, with repetitions, from the fastest runs (steadier on a busy
// machine), e.g. --benchmark_repetitions=15 --benchmark_report_aggregates_only.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "time_keeping_reporter.h"
#include "vek/vek_cpdp.h"
#include "vek/zyl_mfb_d10ad.h"

namespace {

constexpr uint64_t kRate = 48000;
constexpr uint32_t kBlock = 256;  // frames of one block at 48 kHz
constexpr uint32_t kBands = 64;
constexpr uint32_t kSlots = 4;

struct Layout {
  const char* name;
  uint32_t channels;
  uint32_t format;
  uint32_t mode;  // the output mode of the same layout
};
const Layout kLayouts[] = {{"stereo", 2, 0x22, 1}, {"7.1.4", 12, 0x417c, 13}};

struct Input {
  const char* name;
  uint32_t flavour;
  uint32_t type;
  uint32_t bytes;
  float level;
};
const Input kInputs[] = {{"f32", 0, VEK_CPDP_SAMPLE_F32, 4, 0.25f},
                         {"s16", 0, VEK_CPDP_SAMPLE_S16, 2, 0.25f},
                         {"f32_tiny", 0, VEK_CPDP_SAMPLE_F32, 4, 1e-36f},
                         {"f32", 1, VEK_CPDP_SAMPLE_F32, 4, 0.25f}};

std::vector<float> noise(size_t count, float level) {
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> dist(-level, level);
  std::vector<float> v(count);
  for (float& x : v) x = dist(gen);
  return v;
}

// Interleaved PCM of one block, with its description.
struct Pcm {
  Pcm(const Input& type, uint32_t channels, float level) : bytes(static_cast<size_t>(type.bytes) * channels * kBlock) {
    const std::vector<float> x = noise(static_cast<size_t>(channels) * kBlock, level);
    for (size_t i = 0; i < x.size(); ++i) {
      if (type.type == VEK_CPDP_SAMPLE_S16) {
        const auto v = static_cast<int16_t>(x[i] * 32767.0f);
        std::memcpy(bytes.data() + 2 * i, &v, 2);
      } else {
        std::memcpy(bytes.data() + 4 * i, &x[i], 4);
      }
    }
    for (uint32_t c = 0; c < channels; ++c) pointers.push_back(bytes.data() + static_cast<size_t>(c) * type.bytes);
    desc = {channels, channels, type.type, pointers.data()};
  }
  std::vector<uint8_t> bytes;
  std::vector<void*> pointers;
  vek_cpdp_pcm_buffer desc;
};

void BM_core(benchmark::State& state, Layout layout, Input input) {
  vek_cpdp_init_info info{};
  info.sample_rate = kRate;
  info.flavour = input.flavour;
  info.max_output_channels = 12;
  std::vector<uint8_t> memory(vek_cpdp_query_memory(&info) + 32);
  vek_cpdp_state* core = vek_cpdp_init(&info, memory.data());
  std::vector<uint8_t> scratch(vek_cpdp_query_scratch(&info) + 32);
  vek_cpdp_output_mode_set(core, layout.mode, 0, nullptr);
  Pcm in(input, layout.channels, input.level), out(input, layout.channels, 0.0f);
  for (auto _ : state) {
    if (vek_cpdp_prepare(core, 1, &in.desc, layout.format, nullptr, nullptr, nullptr, nullptr) != layout.channels) {
      state.SkipWithError("prepare refused the layout");
      break;
    }
    benchmark::DoNotOptimize(vek_cpdp_process(core, &out.desc, scratch.data()));
    benchmark::ClobberMemory();
  }
  vek_cpdp_shutdown(core);
}

// Four slots of analysis (one call per slot, as the core runs it) and one
// four-slot synthesis of every channel.
void BM_bank(benchmark::State& state, Layout layout, uint32_t flavour) {
  const uint32_t n = layout.channels;
  std::vector<uint8_t> ana_mem(ZYL_mfb_d10ad_analysisL_query_mem(n, 0, kBands));
  std::vector<uint8_t> syn_mem(ZYL_mfb_d10ad_synthesisCL_query_mem(n, 0, kBands));
  std::vector<uint8_t> scratch(ZYL_mfb_d10ad_analysisL_query_scratch(0, 0, kBands) +
                               ZYL_mfb_d10ad_synthesisCL_query_scratch(0, 0, kBands));
  mfb_rcp10km_ana_state* ana = ZYL_CLmfb_d10ad_analysisL_init(n, 0, kBands, ana_mem.data());
  mfb_rcp10km_syn_state* syn = ZYL_Lmfb_d10ad_synthesisCL_init(n, 0, kBands, syn_mem.data());
  const std::vector<float> x = noise(static_cast<size_t>(n) * kBlock, 0.25f);
  std::vector<float> y(static_cast<size_t>(n) * kBlock);
  std::vector<zyl_cplx> bands(static_cast<size_t>(n) * kSlots * kBands);
  // Channel c, slot s: input x + (c * 4 + s) * M, bands at (c * 4 + s) * M.
  const float* in[kSlots][12];
  zyl_cplx* X[kSlots][12];
  float* out[kSlots][12];
  for (uint32_t s = 0; s < kSlots; ++s)
    for (uint32_t c = 0; c < n; ++c) {
      const size_t at = (static_cast<size_t>(c) * kSlots + s) * kBands;
      in[s][c] = x.data() + at;
      X[s][c] = bands.data() + at;
      out[s][c] = y.data() + at;
    }
  const zyl_cplx** syn_in[kSlots];
  float** syn_out[kSlots];
  for (uint32_t s = 0; s < kSlots; ++s) {
    syn_in[s] = const_cast<const zyl_cplx**>(X[s]);
    syn_out[s] = out[s];
  }
  for (auto _ : state) {
    for (uint32_t s = 0; s < kSlots; ++s) {
      const float** ana_in[1] = {in[s]};
      zyl_cplx** ana_out[1] = {X[s]};
      (flavour == 0 ? ZYL_CLmfb_d10ad_analysisL_legacy : ZYL_CLmfb_d10ad_analysisL)(
          ana, ZYL_MFB_D10AD_P4_319SC, ZYL_MFB_TWID64E, scratch.data(), n, 1, kBands, ana_out, ana_in);
    }
    (flavour == 0 ? ZYL_Lmfb_d10ad_synthesisCL_legacy_extra_latency : ZYL_Lmfb_d10ad_synthesisCL_even_0)(
        syn, ZYL_MFB_D10AD_P4_319SC, ZYL_MFB_TWID64E, scratch.data(), n, kSlots, kBands, syn_out, syn_in);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
}

std::string flavour_tag(uint32_t flavour) { return "/flavour" + std::to_string(flavour); }
std::string core_name(const Layout& l, const Input& i) {
  return std::string("core/") + l.name + flavour_tag(i.flavour) + "/" + i.name;
}
std::string bank_name(const Layout& l, uint32_t flavour) { return std::string("bank/") + l.name + flavour_tag(flavour); }

void print_ratios(const vek::bench::TimeKeepingReporter& reporter) {
  std::printf("\n%-8s %-8s %-9s %12s %12s %10s %10s %18s\n", "layout", "flavour", "input", "core (ns)", "bank (ns)",
              "core/bank", "(fastest)", "ns/frame/channel");
  for (const Layout& l : kLayouts) {
    for (const Input& i : kInputs) {
      double core = 0.0, bank = 0.0, core_min = 0.0, bank_min = 0.0;
      if (!reporter.time(core_name(l, i), &core) || !reporter.time(bank_name(l, i.flavour), &bank)) continue;
      const bool fastest =
          reporter.min_time(core_name(l, i), &core_min) && reporter.min_time(bank_name(l, i.flavour), &bank_min);
      std::printf("%-8s %-8u %-9s %12.0f %12.0f %10.2f %10.2f %18.2f\n", l.name, i.flavour, i.name, core, bank,
                  core / bank, fastest ? core_min / bank_min : 0.0, core / (kBlock * l.channels));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (const Layout& l : kLayouts) {
    for (uint32_t flavour = 0; flavour < 2; ++flavour)
      vek::bench::add_min_statistic(benchmark::RegisterBenchmark(bank_name(l, flavour).c_str(), BM_bank, l, flavour));
    for (const Input& i : kInputs)
      vek::bench::add_min_statistic(benchmark::RegisterBenchmark(core_name(l, i).c_str(), BM_core, l, i));
  }
  benchmark::Initialize(&argc, argv);
  vek::bench::TimeKeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  benchmark::Shutdown();
  return 0;
}
