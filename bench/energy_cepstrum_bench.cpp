// The sub-band energy feature (frame step, clip step with its modulation,
// rhythm and pause work, and those parts alone) and the cepstral features'
// frame and clip steps on random 77-band frames, beside a stereo 48 kHz core
// block. A frame completes every fourth block and a clip every eighth, so a
// block carries a quarter of each frame step and an eighth of each clip step;
// the program prints these shares of the core block at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "core_block_bench.h"
#include "feature_tables.h"
#include "features/cepstrum.h"
#include "features/rhythm_pause.h"
#include "features/sub_band_energy.h"
#include "time_keeping_reporter.h"

namespace {

// Times feature steps on synthetic input and weighs them by how often a block needs them. Each
// feature benchmark builds its own Input, which supplies the setup record, state memory, scratch
// and random generator. The clip benchmarks first push varied frames or rows through the frame
// step, then time the clip step alone on that history. main adds up the weighted times and sets
// them against the core block, leaving out rhythm and pause, whose work is already inside the clip
// step.
constexpr uint32_t kBands = 77;

// row points into v and the frame points to row, so a copy of an Input would still refer to the
// original's data. v has to stay declared before row, since members are initialised in declaration
// order.
struct Input {
  std::vector<float> v = std::vector<float>(80);
  float* row = v.data();
  mi_spectrum_frame frame{};
  feature_setup_record setup{};
  // Fixed sizes shared by the feature benchmarks, not asked from the modules, so a state or
  // scratch that grows has to fit in them.
  std::vector<uint8_t> memory = std::vector<uint8_t>(65536), scratch = std::vector<uint8_t>(8192);
  std::mt19937 gen{2};
  Input() {
    next_frame();
    setup.input_domain = 2;
    setup.first_clip_frame = 30;
    setup.update_interval = 2;
    // The length has to agree with the frm32 weight tables below. With an update every second
    // frame and a frame every fourth block, a clip falls on every eighth.
    setup.clip_length = 32;
    setup.guard_shift = 3;
    setup.bass_band_count = VEK_CPDP_PVT_spec_bassband_bins_hcqmf_tab[0];
    setup.subband_edges = VEK_CPDP_PVT_spec_subband_bins_hcqmf_tab[0];
    setup.subband_reciprocals = VEK_CPDP_PVT_spec_subband_reciprocal_hcqmf_tab[0];
    setup.hamming_weights = VEK_CPDP_PVT_hamming_weight_frm32_tab;
    setup.step_weights = VEK_CPDP_PVT_step_weight_frm32_tab;
    setup.hamming_inv_sum = VEK_CPDP_PVT_hamming_weight_frm32_inv_sum;
    setup.step_inv_sum = VEK_CPDP_PVT_step_weight_frm32_inv_sum;
    setup.long_rhythm_enable = setup.clip_weights_enable = setup.rap_enable = 1;
  }
  // New random magnitudes, so that the rings and histories hold varied frames.
  void next_frame() {
    std::uniform_real_distribution<float> d(0.0f, 1.0f);
    float sum = 0.0f;
    // The band keeps the raw value and only the sum is scaled by 1/128: 77 bands averaging 0.5
    // give about 0.3. The frame is rebuilt afterwards because it holds the sum by value.
    for (uint32_t j = 0; j < kBands; ++j) sum += (v[j] = d(gen)) * 0x1p-7f;
    frame = {kBands, sum, 7, 7, 3, 1, kBands, &row, 1, kBands, nullptr, nullptr};
  }
};

void BM_sben_frame(benchmark::State& state) {
  Input in;
  sben_state* s = VEK_CPDP_PVT_sben_init(in.memory.data(), &in.setup);
  for (auto _ : state) VEK_CPDP_PVT_sben_frame_process(s, &in.frame);
}

void BM_sben_clip(benchmark::State& state) {
  Input in;
  sben_state* s = VEK_CPDP_PVT_sben_init(in.memory.data(), &in.setup);
  // 300 frames are far more than the clip length of 32, so the timed step does not start on an
  // empty history.
  for (int i = 0; i < 300; ++i) {
    in.next_frame();
    VEK_CPDP_PVT_sben_frame_process(s, &in.frame);
  }
  float out[217], second[28];
  for (auto _ : state) {
    VEK_CPDP_PVT_sben_clip_process(s, out, second, in.scratch.data());
    benchmark::DoNotOptimize(out);
    benchmark::DoNotOptimize(second);
  }
}

void BM_sben_rhythm(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  Input in;
  std::vector<float> a(256), b(256);
  std::uniform_real_distribution<float> d(0.0f, 1.0f);
  for (uint32_t i = 0; i < 256; ++i) {
    // Every fifth value reaches up to 4 instead of 1, which gives the row a period of 5. Both
    // vectors hold 256 values, the largest length main registers.
    a[i] = d(in.gen) * (i % 5 == 0 ? 4.0f : 1.0f);
    b[i] = d(in.gen);
  }
  float out[4];
  for (auto _ : state) {
    VEK_CPDP_PVT_sben_rhythm_calc(a.data(), b.data(), n, out, in.scratch.data());
    benchmark::DoNotOptimize(out);
  }
}

void BM_sben_pause(benchmark::State& state) {
  Input in;
  sben_rap_state* s = VEK_CPDP_PVT_sben_rap_init(in.memory.data());
  std::uniform_real_distribution<float> d(0.0f, 1.0f);
  std::vector<float> a(256), b(256);
  for (uint32_t i = 0; i < 256; ++i) {
    // Eight of every 40 values are a hundred times weaker, e.g. 40 to 47, so the input has quiet
    // stretches.
    a[i] = d(in.gen) * (i % 40 < 8 ? 0.01f : 1.0f);
    b[i] = d(in.gen);
  }
  float out[28];
  for (uint32_t i = 0; i < 128; ++i) VEK_CPDP_PVT_sben_rap_process(s, &a[2 * i], &b[2 * i], 2, out, in.scratch.data());
  uint32_t at = 0;
  for (auto _ : state) {
    VEK_CPDP_PVT_sben_rap_process(s, &a[at], &b[at], 2, out, in.scratch.data());
    // Wraps from 252 to 0, so the last pair read is 252 and 253 and stays inside the 256 values.
    at = (at + 2) % 254;
    benchmark::DoNotOptimize(out);
  }
}

void BM_mfcc_frame(benchmark::State& state) {
  Input in;
  mfcc_state* s = VEK_CPDP_PVT_mfcc_init(in.memory.data(), &in.setup);
  for (auto _ : state) VEK_CPDP_PVT_mfcc_frame_process(s, &in.frame, in.scratch.data());
}

void BM_mfcc_clip(benchmark::State& state) {
  Input in;
  mfcc_state* s = VEK_CPDP_PVT_mfcc_init(in.memory.data(), &in.setup);
  for (int i = 0; i < 40; ++i) {
    in.next_frame();
    VEK_CPDP_PVT_mfcc_frame_process(s, &in.frame, in.scratch.data());
  }
  float cepstral[48], delta[48];
  for (auto _ : state) {
    VEK_CPDP_PVT_mfcc_clip_process(s, cepstral, delta, in.scratch.data());
    benchmark::DoNotOptimize(cepstral);
    benchmark::DoNotOptimize(delta);
  }
}

void BM_mfcc_flux_frame(benchmark::State& state) {
  Input in;
  mfcc_flux_state* s = VEK_CPDP_PVT_mfcc_flux_init(in.memory.data(), &in.setup);
  float row[8] = {0.1f, -0.2f, 0.3f, 0.05f, -0.1f, 0.2f, 0.0f, 0.15f};
  for (auto _ : state) {
    // The sign flip makes each row differ from the one before at almost no cost; the first call
    // sees -0.1.
    row[0] = -row[0];
    VEK_CPDP_PVT_mfcc_flux_frame_process(s, row, in.scratch.data());
  }
}

void BM_mfcc_flux_clip(benchmark::State& state) {
  Input in;
  mfcc_flux_state* s = VEK_CPDP_PVT_mfcc_flux_init(in.memory.data(), &in.setup);
  float row[8] = {0.1f, -0.2f, 0.3f, 0.05f, -0.1f, 0.2f, 0.0f, 0.15f};
  for (int i = 0; i < 40; ++i) {
    // Each of the eight values is raised five times in the 40 rows, so row[0] ends near 0.15 and
    // neighbouring rows differ in one value.
    row[i % 8] += 0.01f;
    VEK_CPDP_PVT_mfcc_flux_frame_process(s, row, in.scratch.data());
  }
  float out[4];
  for (auto _ : state) {
    VEK_CPDP_PVT_mfcc_flux_clip_process(s, out, in.scratch.data());
    benchmark::DoNotOptimize(out);
  }
}

void BM_core_stereo_block(benchmark::State& state) {
  vek::bench::run_core_stereo_block(state, [](vek_cpdp_state*) {});
}

}  // namespace

int main(int argc, char** argv) {
  struct Step {
    const char* name;
    double per_block;  // share of the step in one block
  };
  // The names have to equal the registered ones, as they are the lookup keys. A clip step of 800
  // ns counts as 100 ns per block.
  const Step steps[] = {{"sben_frame", 0.25},         {"sben_clip", 0.125},       {"mfcc_frame", 0.25},
                        {"mfcc_clip", 0.125},         {"mfcc_flux_frame", 0.25},  {"mfcc_flux_clip", 0.125}};
  vek::bench::add_min_statistic(benchmark::RegisterBenchmark("sben_frame", BM_sben_frame));
  vek::bench::add_min_statistic(benchmark::RegisterBenchmark("sben_clip", BM_sben_clip));
  vek::bench::add_min_statistic(benchmark::RegisterBenchmark("sben_rhythm", BM_sben_rhythm)->Arg(32)->Arg(96)->Arg(256));
  vek::bench::add_min_statistic(benchmark::RegisterBenchmark("sben_pause", BM_sben_pause));
  vek::bench::add_min_statistic(benchmark::RegisterBenchmark("mfcc_frame", BM_mfcc_frame));
  vek::bench::add_min_statistic(benchmark::RegisterBenchmark("mfcc_clip", BM_mfcc_clip));
  vek::bench::add_min_statistic(benchmark::RegisterBenchmark("mfcc_flux_frame", BM_mfcc_flux_frame));
  vek::bench::add_min_statistic(benchmark::RegisterBenchmark("mfcc_flux_clip", BM_mfcc_flux_clip));
  vek::bench::add_min_statistic(benchmark::RegisterBenchmark("core_block/stereo_48k", BM_core_stereo_block));
  benchmark::Initialize(&argc, argv);
  vek::bench::TimeKeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double core = reporter.best_time("core_block/stereo_48k");
  if (core > 0.0) {
    std::printf("\nper 48 kHz stereo block of %.1f ns:\n", core);
    double total = 0.0;
    for (const Step& s : steps) {
      const double t = reporter.best_time(s.name) * s.per_block;
      total += t;
      std::printf("  %-16s %8.1f ns per block (%.2f %%)\n", s.name, t, 100.0 * t / core);
    }
    std::printf("  %-16s %8.1f ns per block (%.2f %%)\n", "all", total, 100.0 * total / core);
  }
  benchmark::Shutdown();
  return 0;
}
