// Speaker virtualizer: the pair filter per block, the interpolating driver,
// set generation with and without exponents and the crosstalk stage, beside
// the whole core's block in output mode 10 (speaker virtualizer modes 1 and 2).
// The lines at the end give the four-band speed-up, the worst driver block as
// a share of real time and the pair filter's share of a mode-1 core block.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "core_block_bench.h"
#include "speaker_virtualizer_forms.h"
#include "time_keeping_reporter.h"
#include "vek/speaker_virtualizer.h"
#include "vek/vek_cpdp_rate_config.h"

namespace {

const vek_cpdp_rate_config* rate48() { return VEK_CPDP_PVT_vek_cpdp_coefs_find(48000, 0); }

struct Pair {
  std::vector<zyl_cplx> x = std::vector<zyl_cplx>(4 * 80), y = std::vector<zyl_cplx>(4 * 80);
  zyl_cplx* xs[4];
  zyl_cplx* ys[4];
  Pair() {
    std::mt19937 rng(1);
    std::normal_distribution<float> n(0.0f, 1e-3f);
    for (int s = 0; s < 4; ++s) {
      xs[s] = &x[static_cast<size_t>(s) * 80];
      ys[s] = &y[static_cast<size_t>(s) * 80];
    }
    for (size_t i = 0; i < x.size(); ++i) {
      x[i] = {n(rng), n(rng)};
      y[i] = {n(rng), n(rng)};
    }
  }
};

sv_coefs* gen(void* memory, int32_t v, int32_t sp, const float* e) {
  const vek_cpdp_rate_config* r = rate48();
  const int32_t angles[2] = {-v, -sp};
  return VEK_CPDP_PVT_sv_coefs_gen(77, 20, VEK_CPDP_PVT_A_VEK_CPDP_HCQMF_NORMALIZED_FREQUENCIES, r->band_frequencies,
                                   r->partition_ends, 48000, angles, 0, e, memory);
}

// One block of the pair filter with a set that filters every band (speaker
// angle 1 degree: cutoff band 77), in the four-band or the single-band form.
template <bool Vector>
void BM_PairFilterBlock(benchmark::State& state) {
  alignas(32) static unsigned char set[1484], pair[269], scratch[920];
  const sv_coefs* c = gen(set, 60, 1, nullptr);
  sv_state* st = VEK_CPDP_PVT_sv_init(20, pair);
  Pair p;
  for (auto _ : state) {
    if constexpr (Vector) {
      VEK_CPDP_PVT_sv_process(st, p.xs, p.ys, c, rate48()->partition_ends, 0, 4, 0, scratch);
    } else {
      vek::device::sv_process_single_band(st, p.xs, p.ys, c, rate48()->partition_ends, 0, 4, scratch);
    }
    benchmark::ClobberMemory();
  }
}

void BM_Generate(benchmark::State& state) {
  alignas(32) static unsigned char set[1484];
  const float* e = state.range(0) != 0 ? rate48()->speaker_virtualizer : nullptr;
  for (auto _ : state) benchmark::DoNotOptimize(gen(set, 60, 10, e));
}


// The worst block: all five groups change angle and interpolate (amount below
// 1), so each builds two sets before filtering.
void BM_DriverWorstBlock(benchmark::State& state) {
  std::vector<unsigned char> sets(5 * 14 * 1484);
  alignas(32) static unsigned char pairs[5][269], scratch[920];
  sv_channel_group_state groups[5] = {};
  for (int g = 0; g < 5; ++g) {
    for (int i = 0; i < 14; ++i) {
      void* m = &sets[(static_cast<size_t>(g) * 14 + static_cast<size_t>(i)) * 1484];
      if (i < 13) groups[g].set_memory[i] = m;
      else groups[g].interpolated_memory = m;
    }
    groups[g].handle = reinterpret_cast<uintptr_t>(VEK_CPDP_PVT_sv_init(20, pairs[g]));
  }
  Pair p;
  const vek_cpdp_rate_config* r = rate48();
  int32_t angle = 5;
  for (auto _ : state) {
    angle = angle == 5 ? 6 : 5;
    for (auto& g : groups)
      vek_speaker_virtualizer_process_channel(&g, p.xs, p.ys, 4, r->band_frequencies, r->partition_ends, 48000, 90,
                                              angle, 0, r->speaker_virtualizer, scratch, 0.7f);
    benchmark::ClobberMemory();
  }
}


void BM_CrosstalkStage(benchmark::State& state) {
  alignas(32) static unsigned char memory[563];
  asv_state* st = VEK_CPDP_PVT_asv_init(20, 48000, 10, memory);
  std::vector<zyl_cplx> data(7 * 4 * 80, zyl_cplx{1e-3f, -1e-3f});
  std::vector<zyl_cplx*> slots(7 * 4);
  for (size_t i = 0; i < slots.size(); ++i) slots[i] = &data[i * 80];
  zyl_cplx** table[7];
  for (size_t c = 0; c < 7; ++c) table[c] = &slots[c * 4];
  clvec_buffer main{6, 4, 77, table, 6, 4, 80}, side{1, 4, 77, table + 6, 1, 4, 80};
  for (auto _ : state) {
    VEK_CPDP_PVT_asv_direction_eq(st, &main, &side);
    VEK_CPDP_PVT_asv_process(st, &main, &side, 0, rate48()->partition_ends);
    benchmark::ClobberMemory();
  }
}


// The whole core's block in output mode 10: 5.1 in, the 5.1 speaker layout
// out, speaker virtualizer mode 1 (every channel group) or 2 (the pair).
void BM_CoreBlockMode10(benchmark::State& state, int32_t mode) {
  vek::bench::run_core_block(state, {6, 0x156, 10}, [mode](vek_cpdp_state* s) {
    vek_cpdp_speaker_virtualizer_mode_set(s, mode);
  });
}

}  // namespace

int main(int argc, char** argv) {
  using vek::bench::add_min_statistic;
  add_min_statistic(benchmark::RegisterBenchmark("pair_filter/vector", BM_PairFilterBlock<true>));
  add_min_statistic(benchmark::RegisterBenchmark("pair_filter/single_band", BM_PairFilterBlock<false>));
  add_min_statistic(benchmark::RegisterBenchmark("generate/plain", BM_Generate)->Arg(0));
  add_min_statistic(benchmark::RegisterBenchmark("generate/exponents", BM_Generate)->Arg(1));
  add_min_statistic(benchmark::RegisterBenchmark("driver_worst_block", BM_DriverWorstBlock));
  add_min_statistic(benchmark::RegisterBenchmark("crosstalk_stage", BM_CrosstalkStage));
  add_min_statistic(benchmark::RegisterBenchmark("core_block_mode10/sv_mode_1", BM_CoreBlockMode10, 1));
  add_min_statistic(benchmark::RegisterBenchmark("core_block_mode10/sv_mode_2", BM_CoreBlockMode10, 2));
  benchmark::Initialize(&argc, argv);
  vek::bench::TimeKeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double vector = reporter.best_time("pair_filter/vector");
  const double single = reporter.best_time("pair_filter/single_band");
  const double worst = reporter.best_time("driver_worst_block");
  const double block_ns = 256.0 / 48000.0 * 1e9;  // one 48 kHz block of real time
  std::printf("\n");
  if (vector > 0.0 && single > 0.0)
    std::printf("pair filter: four-band form %.2fx the single-band form\n", single / vector);
  if (worst > 0.0)
    std::printf("worst driver block: %.4f of real time (%.0f ns per 5.33 ms block)\n", worst / block_ns, worst);
  const double core = reporter.best_time("core_block_mode10/sv_mode_1");
  if (vector > 0.0 && core > 0.0)
    std::printf("pair filter: %.1f %% of a mode-10 core block (%.0f ns)\n", 100.0 * vector / core, core);
  benchmark::Shutdown();
  return 0;
}
