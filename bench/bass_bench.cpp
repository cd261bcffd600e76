// Per block: the data bass and the virtual bass on 4 slots of 80 bands (2 and
// 6 channels, mode 3), beside one stereo 48 kHz block of vek_cpdp_process with
// the same bass process. Prints each share of its core block at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core_block_bench.h"
#include "time_keeping_reporter.h"
#include "vek/bass.h"
#include "vek/vek_cpdp.h"
#include "vek/vek_cpdp_rate_config.h"

namespace {

constexpr uint32_t kSlots = 4;
constexpr uint32_t kLength = 80;

// A band buffer of uniform noise, every slot 32-byte aligned.
struct Bands {
  std::vector<zyl_cplx> values;
  std::vector<zyl_cplx*> slots;
  std::vector<zyl_cplx**> table;
  clvec_buffer buffer{};
  explicit Bands(uint32_t channels)
      : values(static_cast<size_t>(channels) * kSlots * kLength + 4), slots(channels * kSlots), table(channels) {
    auto* first = reinterpret_cast<zyl_cplx*>((reinterpret_cast<uintptr_t>(values.data()) + 31) & ~uintptr_t{31});
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> dist(-0.1f, 0.1f);
    for (uint32_t c = 0; c < channels; ++c) {
      table[c] = slots.data() + kSlots * c;
      for (uint32_t s = 0; s < kSlots; ++s) {
        table[c][s] = first + (kSlots * c + s) * kLength;
        for (uint32_t k = 0; k < kLength; ++k) table[c][s][k] = {dist(gen), dist(gen)};
      }
    }
    buffer = clvec_buffer{channels, kSlots, 77, table.data(), channels, kSlots, kLength};
  }
};

void BM_data_bass(benchmark::State& state) {
  const auto channels = static_cast<uint32_t>(state.range(0));
  const vek_cpdp_rate_config* rate = VEK_CPDP_PVT_vek_cpdp_coefs_find(48000, 1);
  std::vector<uint8_t> memory(VEK_CPDP_PVT_data_bass_query_memory(channels));
  std::vector<uint8_t> scratch(VEK_CPDP_PVT_data_bass_query_scratch(channels));
  data_bass_state* s = VEK_CPDP_PVT_data_bass_init(rate->data_bass, channels, memory.data());
  // Every source band, every harmonic order and the compressor: the heaviest block.
  data_bass_params params{};
  params.source_count = 6;
  for (auto& row : params.source_gains) row[1] = row[2] = row[3] = 0.01f;
  std::fill(std::begin(params.mix_gains), std::end(params.mix_gains), 1.0f);
  params.mix_limit = 30;
  params.compressor_enable = 1;
  params.threshold = -0.3f;
  params.ratio = 2.0f;
  params.knee = 2.0f;
  params.attack = 0.99f;
  params.release = 0.95f;
  params.level_smoothing = 0.85f;
  Bands bands(channels);
  for (auto _ : state) {
    VEK_CPDP_PVT_data_bass_process(s, &params, 3, &bands.buffer, scratch.data());
    benchmark::ClobberMemory();
  }
}

void BM_virtual_bass(benchmark::State& state) {
  const auto channels = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> memory(VEK_CPDP_PVT_virtual_bass_query_memory());
  std::vector<uint8_t> scratch(VEK_CPDP_PVT_virtual_bass_query_scratch());
  virtual_bass_state* s = VEK_CPDP_PVT_virtual_bass_init(&VEK_CPDP_PVT_A_VIRTUAL_BASS_COEFS, memory.data());
  // The core's defaults at 48 kHz: source 35 to 160 Hz, mixing steps 1 to 4.
  virtual_bass_control control{3, 35.0f * 64.0f / 48000.0f, 160.0f * 64.0f / 48000.0f, 0.7947407f, 0.35481417f,
                               0.25117323f, nullptr, 1, 4};
  Bands bands(channels);
  for (auto _ : state) {
    VEK_CPDP_PVT_virtual_bass_process(s, &control, &bands.buffer, scratch.data());
    benchmark::ClobberMemory();
  }
}

// One stereo 48 kHz block through prepare and process with the bass process
// given (1 data bass, 2 virtual bass) in mode 3 (the data bass keeps mode 3
// only with a fourth-harmonic gain above -14 dB).
void BM_core_block(benchmark::State& state) {
  const vek::bench::CoreBlock block{2, 0x22, 0, 0, 1, static_cast<uint32_t>(state.range(0))};
  vek::bench::run_core_block(state, block, [](vek_cpdp_state* core) {
    const int32_t harmonics[4] = {-2080, -48, -528, 0};
    vek_cpdp_virtual_bass_harmgains_set(core, 4, harmonics);
    vek_cpdp_virtual_bass_mode_set(core, 3);
  });
}

}  // namespace

int main(int argc, char** argv) {
  using vek::bench::add_min_statistic;
  add_min_statistic(benchmark::RegisterBenchmark("data_bass", BM_data_bass)->Arg(2)->Arg(6));
  add_min_statistic(benchmark::RegisterBenchmark("virtual_bass", BM_virtual_bass)->Arg(2)->Arg(6));
  add_min_statistic(benchmark::RegisterBenchmark("core_block_stereo/bass", BM_core_block)->Arg(1)->Arg(2));
  benchmark::Initialize(&argc, argv);
  vek::bench::TimeKeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  struct Share {
    const char* module;
    const char* block;
  };
  const Share shares[] = {{"data_bass/2", "core_block_stereo/bass/1"},
                          {"data_bass/6", "core_block_stereo/bass/1"},
                          {"virtual_bass/2", "core_block_stereo/bass/2"},
                          {"virtual_bass/6", "core_block_stereo/bass/2"}};
  for (const Share& s : shares) {
    const double t = reporter.best_time(s.module);
    const double block = reporter.best_time(s.block);
    if (t > 0.0 && block > 0.0)
      std::printf("%-16s %7.0f ns, stereo core block %7.0f ns, %5.1f %%\n", s.module, t, block, 100.0 * t / block);
  }
  benchmark::Shutdown();
  return 0;
}
