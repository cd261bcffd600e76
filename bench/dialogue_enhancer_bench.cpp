// The dialogue enhancer's block (2 and 3 channels, legacy and current form)
// beside one stereo 48 kHz block of vek_cpdp_process with the enhancer on, in
// the same run; prints each block's share of the core block at the end (with
// --benchmark_repetitions=N from the fastest repetitions).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core_block_bench.h"
#include "time_keeping_reporter.h"
#include "vek/dialogue_enhancer.h"
#include "vek/vek_cpdp.h"

namespace {

constexpr uint32_t kRow = 20;
constexpr uint32_t kBlocks = 64;  // a cycle of changing level rows

// Arguments: channels, form (0 legacy, 1 current).
void BM_de_process(benchmark::State& state) {
  const uint32_t channels = static_cast<uint32_t>(state.range(0));
  const bool current = state.range(1) != 0;
  std::vector<uint8_t> memory(VEK_CPDP_PVT_de_query_memory());
  vek_cpdp_de_state* de = VEK_CPDP_PVT_de_init(48000, memory.data());
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> level(-0.6f, -0.1f);
  std::vector<float> cycle(kBlocks * 3 * kRow);
  for (float& v : cycle) v = level(gen);
  float rows[2][3][kRow] = {};
  float* pointers[2][3];
  vek_cpdp_partition_levels records[2];
  for (uint32_t r = 0; r < 2; ++r) {
    for (uint32_t c = 0; c < 3; ++c) pointers[r][c] = rows[r][c];
    records[r] = {channels, kRow, pointers[r], 3, kRow};
  }
  const float speech = 0.9f, second = 0.1f;
  float dialogue[kRow];
  int32_t report[kRow] = {};
  uint32_t block = 0;
  for (auto _ : state) {
    const float* source = cycle.data() + static_cast<size_t>(block) * 3 * kRow;
    for (uint32_t c = 0; c < channels; ++c) {
      std::copy(source + c * kRow, source + (c + 1) * kRow, rows[0][c]);
      std::fill(rows[1][c], rows[1][c] + kRow, 0.0f);
    }
    VEK_CPDP_PVT_de_process(de, 10, current ? &speech : nullptr, current ? &second : nullptr, &records[0],
                            &records[1], dialogue, report, 0.5f, 0.0f);
    benchmark::DoNotOptimize(dialogue);
    benchmark::ClobberMemory();
    block = block + 1 < kBlocks ? block + 1 : 0;
  }
}

// One stereo 48 kHz block through prepare and process with the enhancer on.
void BM_core_stereo_block(benchmark::State& state) {
  vek::bench::run_core_stereo_block(state, [](vek_cpdp_state* core) {
    vek_cpdp_de_enable_set(core, 1);
    vek_cpdp_de_amount_set(core, 10);
    vek_cpdp_de_ducking_set(core, 8);
  });
}

void print_summary(const vek::bench::TimeKeepingReporter& reporter) {
  const double block = reporter.best_time("core_stereo_block/48000");
  if (block <= 0.0) return;
  std::printf("\none stereo 48 kHz core block, enhancer on: %.0f ns\n", block);
  for (const char* channels : {"2", "3"})
    for (const char* form : {"0", "1"}) {
      const std::string name = std::string("de_process/") + channels + "/" + form;
      const double t = reporter.best_time(name);
      if (t > 0.0)
        std::printf("de_process, %s channels, %s form: %6.0f ns, %5.1f %% of the core block\n", channels,
                    form[0] == '0' ? "legacy " : "current", t, 100.0 * t / block);
    }
}

}  // namespace

int main(int argc, char** argv) {
  using vek::bench::add_min_statistic;
  add_min_statistic(
      benchmark::RegisterBenchmark("de_process", BM_de_process)->ArgsProduct({{2, 3}, {0, 1}}));
  add_min_statistic(benchmark::RegisterBenchmark("core_stereo_block/48000", BM_core_stereo_block));
  benchmark::Initialize(&argc, argv);
  vek::bench::TimeKeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_summary(reporter);
  benchmark::Shutdown();
  return 0;
}
