// The steering upmixer's block (ngcs_process on 4 slots) for stereo to 7.1.2
// and 7.1 to 7.1.2 keeping the centre, at 48 kHz, beside one block of
// vek_cpdp_process that runs the same plan. Prints each share of its core
// block at the end; with --benchmark_repetitions=N the fastest repetitions
// are taken.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "time_keeping_reporter.h"
#include "vek/ngcs.h"
#include "vek/vek_cpdp.h"
#include "vek/vek_cpdp_rate_config.h"

namespace {

struct Case {
  const char* name;
  const ngcs_upmix_plan* plan;
  uint32_t in_channels, in_format;
  bool keep_centre;  // the dialogue enhancer makes the core pick the _CC twin
};
const Case kCases[] = {{"STEREO_TO_7D1D2", &A_NGCS_UPMIX_PLAN_STEREO_TO_7D1D2, 2, 0x22, false},
                       {"7CH1_TO_7D1D2_CC", &A_NGCS_UPMIX_PLAN_7CH1_TO_7D1D2_CC, 8, 0x178, true}};

std::vector<float> uniform(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-0.1f, 0.1f);
  std::vector<float> v(n);
  for (float& x : v) x = dist(gen);
  return v;
}

void BM_ngcs_block(benchmark::State& state, const Case& c) {
  const ngcs_memory_info& info = VEK_CPDP_PVT_VEK_CPDP_NGCS_MEMORY_INFO;
  std::vector<uint8_t> memory(VEK_CPDP_PVT_ngcs_query_memory(&info)), scratch(VEK_CPDP_PVT_ngcs_query_scratch(&info));
  ngcs_handle* handle = VEK_CPDP_PVT_ngcs_init(0, &info, memory.data());
  const vek_cpdp_rate_config* rate = VEK_CPDP_PVT_vek_cpdp_coefs_find(48000, 1);
  std::vector<zyl_cplx> bands(10 * 4 * 80 + 4);
  std::vector<zyl_cplx*> slots(10 * 4);
  std::vector<zyl_cplx**> table(10);
  auto* first = reinterpret_cast<zyl_cplx*>((reinterpret_cast<uintptr_t>(bands.data()) + 31) & ~uintptr_t{31});
  const std::vector<float> noise = uniform(10 * 4 * 160, 5);
  for (uint32_t ch = 0; ch < 10; ++ch) {
    table[ch] = slots.data() + 4 * ch;
    for (uint32_t s = 0; s < 4; ++s) table[ch][s] = first + (4 * ch + s) * 80;
  }
  clvec_buffer buffer{c.in_channels, 4, 77, table.data(), 10, 4, 80};
  for (size_t i = 0; i < 10 * 4 * 80; ++i) first[i] = {noise[2 * i], noise[2 * i + 1]};
  const std::vector<zyl_cplx> input(first, first + c.in_channels * 4 * 80);
  for (auto _ : state) {
    // A fresh block on the input channels (a copy of a few kilobytes).
    std::copy(input.begin(), input.end(), first);
    buffer.channels = c.in_channels;
    VEK_CPDP_PVT_ngcs_process(handle, &buffer, c.plan, rate->partition_ends, rate->steering_upmixer, &info, 1, 1, 1,
                              0, scratch.data());
    benchmark::ClobberMemory();
  }
}

// One 48 kHz block through prepare and process with the surround decoder on
// and output mode 7 (7.1.2), which runs the case's plan.
void BM_core_block(benchmark::State& state, const Case& c) {
  vek_cpdp_init_info info{};
  info.sample_rate = 48000;
  info.flavour = 1;
  info.max_output_channels = 10;
  std::vector<uint8_t> memory(vek_cpdp_query_memory(&info)), scratch(vek_cpdp_query_scratch(&info));
  vek_cpdp_state* core = vek_cpdp_init(&info, memory.data());
  vek_cpdp_surround_decoder_enable_set(core, 1);
  vek_cpdp_de_enable_set(core, c.keep_centre ? 1 : 0);
  vek_cpdp_output_mode_set(core, 7, 0, nullptr);
  std::vector<float> in = uniform(c.in_channels * 256, 4), out(10 * 256);
  std::vector<void*> in_channels(c.in_channels), out_channels(10);
  for (uint32_t ch = 0; ch < c.in_channels; ++ch) in_channels[ch] = in.data() + ch;
  for (uint32_t ch = 0; ch < 10; ++ch) out_channels[ch] = out.data() + ch;
  const vek_cpdp_pcm_buffer input{c.in_channels, c.in_channels, VEK_CPDP_SAMPLE_F32, in_channels.data()};
  const vek_cpdp_pcm_buffer output{10, 10, VEK_CPDP_SAMPLE_F32, out_channels.data()};
  for (auto _ : state) {
    vek_cpdp_prepare(core, 1, &input, c.in_format, nullptr, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(vek_cpdp_process(core, &output, scratch.data()));
    benchmark::ClobberMemory();
  }
  vek_cpdp_shutdown(core);
}

}  // namespace

int main(int argc, char** argv) {
  using vek::bench::add_min_statistic;
  for (const Case& c : kCases) {
    add_min_statistic(benchmark::RegisterBenchmark((std::string("ngcs_block/") + c.name).c_str(), BM_ngcs_block, c));
    add_min_statistic(benchmark::RegisterBenchmark((std::string("core_block/") + c.name).c_str(), BM_core_block, c));
  }
  benchmark::Initialize(&argc, argv);
  vek::bench::TimeKeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  for (const Case& c : kCases) {
    const double upmix = reporter.best_time(std::string("ngcs_block/") + c.name);
    const double block = reporter.best_time(std::string("core_block/") + c.name);
    if (upmix > 0.0 && block > 0.0)
      std::printf("%-18s upmixer %7.0f ns, core block %7.0f ns, %5.1f %%\n", c.name, upmix, block,
                  100.0 * upmix / block);
  }
  benchmark::Shutdown();
  return 0;
}
