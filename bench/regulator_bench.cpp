// Per block: the audio regulator with one and four groups (tuned mode, every
// detector), the post-virtualizer chain on 2 and 12 channels through its fast
// and its full path (with its own end chain), and the bass multiband DRC,
// beside one 48 kHz stereo block of vek_cpdp_process in processing variant 0.
// Prints each share of the core block at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_inputs.h"
#include "core_block_bench.h"
#include "core_state.h"
#include "time_keeping_reporter.h"
#include "vek/arle.h"
#include "vek/virt_chain.h"

namespace {

using vek::bench::PartitionRecords;
using vek::bench::uniform;

// The regulator's state carries over from one iteration to the next; only the levels are put back.
void BM_regulator(benchmark::State& state, uint32_t groups) {
  const arle_tuning* t = VEK_CPDP_PVT_vek_cpdp_coefs_find(48000, 1)->regulator;
  std::vector<uint8_t> memory(VEK_CPDP_PVT_arle_query_memory());
  arle_state* s = VEK_CPDP_PVT_arle_init(t, t->band_frequencies, memory.data());
  VEK_CPDP_PVT_arle_set_mode(s, 1);
  PartitionRecords r(groups, -0.5f, 0.0f);
  const std::vector<float> levels = r.levels;
  const std::vector<float> a(20, -0.1f), b(20, 0.0f), stress(4, 0.05f), set(6, -0.1f);
  const std::vector<uint32_t> flags(20, 0);
  // The groups can share one set because it is passed as const. The arrays are sized for four
  // groups, so they serve the one-group run as well.
  const float* sets[4] = {set.data(), set.data(), set.data(), set.data()};
  const float inputs[5] = {1.0f, 0.0f, 0.05f, 0.0f, 0.154f};
  int32_t excitations[20], gains[4][20];
  int32_t* out[4] = {gains[0], gains[1], gains[2], gains[3]};
  uint32_t count = 0;
  for (auto _ : state) {
    // r.l is passed as both the first and the third record, so the levels are restored to give
    // each call the same input. The copy is part of the measured time.
    std::copy(levels.begin(), levels.end(), r.levels.begin());
    VEK_CPDP_PVT_arle_process(s, a.data(), b.data(), flags.data(), inputs, &r.l, &r.g, &r.l, -0.01f, 0.004f, groups,
                              stress.data(), 0, 1, groups, sets, excitations, out, &count);
    benchmark::ClobberMemory();
  }
}

void BM_bass_drc(benchmark::State& state) {
  std::vector<uint8_t> memory(VEK_CPDP_PVT_bass_mbdrc_query_memory());
  bass_mbdrc_state* s = VEK_CPDP_PVT_bass_mbdrc_init(memory.data());
  vek_cpdp_bass_mbdrc_band_params band{1, {-0.5f, 0.02f, -0.4f, -0.2f}, {-0.1f, -0.1f}, 0.9f, 0.99f, 0.0f};
  // All eight bands read the same parameters through const pointers.
  const vek_cpdp_bass_mbdrc_band_params* bands[8] = {&band, &band, &band, &band, &band, &band, &band, &band};
  PartitionRecords r(2, -0.5f, 0.0f);
  const std::vector<float> levels = r.levels;
  for (auto _ : state) {
    std::copy(levels.begin(), levels.end(), r.levels.begin());
    VEK_CPDP_PVT_bass_mbdrc_process(&r.l, &r.g, bands, s, -0.2f);
    benchmark::ClobberMemory();
  }
}

// The chain of a 48 kHz core of 12 output channels on a band buffer of
// n channels of noise; full: the regulator on in speaker-distortion mode,
// else no band stage.
void BM_chain(benchmark::State& state, uint32_t n, bool full) {
  // A whole core is set up although vek_cpdp_process is not called, because the chain is given the
  // core's own rate, leveler, steering and gain records. Core and scratch are sized for 12
  // channels even when n is 2.
  vek_cpdp_init_info info{};
  info.sample_rate = 48000;
  info.flavour = 1;
  info.max_output_channels = 12;
  std::vector<uint8_t> memory(vek_cpdp_query_memory(&info));
  vek_cpdp_state* s = vek_cpdp_init(&info, memory.data());
  std::vector<uint8_t> scratch(VEK_CPDP_PVT_vek_cpdp_virt_chain_query_scratch(s->rate, 12, 1));
  const std::vector<float> noise = uniform(2 * n * 4 * 80, 5, -0.05f, 0.05f);
  std::vector<zyl_cplx> bands(n * 4 * 80);
  std::vector<zyl_cplx*> slots(n * 4);
  std::vector<zyl_cplx**> table(n);
  // Channel c, slot k is row 4c + k of 80 values. With n = 12 the last row, 47, starts at 3760 and
  // ends at the buffer's 3840.
  for (uint32_t c = 0; c < n; ++c) {
    table[c] = slots.data() + 4 * c;
    for (uint32_t k = 0; k < 4; ++k) table[c][k] = bands.data() + (4 * c + k) * 80;
  }
  std::vector<float> rows(2 * 12 * 20);
  float* row_pointers[2][12];
  vek_cpdp_partition_levels records[2];
  // Both records lie in rows, 12 channels of 20 values each: record 1, channel 0 starts at 12 * 20
  // = 240.
  for (uint32_t r = 0; r < 2; ++r) {
    for (uint32_t c = 0; c < 12; ++c) row_pointers[r][c] = rows.data() + (12 * r + c) * 20;
    records[r] = {12, 20, row_pointers[r], 12, 20};
  }
  std::vector<float> planar_samples(12 * 256);
  float* planar_rows[12];
  for (uint32_t c = 0; c < 12; ++c) planar_rows[c] = planar_samples.data() + 256 * c;
  vek_cpdp_planar_buffer planar{12, 256, planar_rows, 12, 256};
  const float values[5] = {1.0f, 0.0f, 0.04615384f, 0.0f, 0.15400462f};
  // Zeroed first, so just the fields that differ are set below. values and group_count are held by
  // pointer and must outlive the loop.
  vek_cpdp_virt_chain_params params{};
  params.values = values;
  params.stress_count = params.sibilance_count = 1;
  params.stress[0] = 0.05f;
  params.woofer_channel = 3;
  uint32_t group_count = 0;
  params.regulator_count = &group_count;
  int32_t main_gains[4][20], main_extra[20], woofer_gains[20], woofer_extra[20];
  int32_t* main_arrays[4] = {main_gains[0], main_gains[1], main_gains[2], main_gains[3]};
  float scale = 1.0f;
  for (auto _ : state) {
    // The chain gets the bands through non-const pointers, so fresh noise goes in before each
    // call. This refill counts in the time: 640 complex values for 2 channels, 3840 for 12.
    for (size_t i = 0; i < bands.size(); ++i) bands[i] = {noise[2 * i], noise[2 * i + 1]};
    vek_cpdp_end_chain_input block{0, 0x22, {n, 4, 77, table.data(), n, 4, 80}, nullptr};
    VEK_CPDP_PVT_vek_cpdp_virt_chain_process(
        s->virt_chain, &params, s->rate, &block, records, &planar, nullptr, nullptr, 0.0f, 0.0f, -0.20015846f, 0.0f,
        0.0f, 0.0f, 1.0f, full ? 1u : 0u, full ? 1u : 0u, 0, main_extra, main_arrays, woofer_extra, woofer_gains, 0,
        0, &s->sysgains, s->leveler_memory, &s->leveler, &s->leveler_state, s->ieq_preset_record, &s->steering,
        reinterpret_cast<const uint32_t*>(&s->mi), &s->leveler_gain, nullptr, 0, nullptr, nullptr, &s->bass_mbdrc,
        nullptr, scratch.data(), 0, &s->hearing.effective, &scale);
    benchmark::ClobberMemory();
  }
  // Must run while memory still exists, since the core was initialised in that storage.
  vek_cpdp_shutdown(s);
}

}  // namespace

int main(int argc, char** argv) {
  using vek::bench::add_min_statistic;
  std::vector<std::string> names;
  // Remembers each name in order of registration, so the loop at the end can print one share per
  // benchmark.
  const auto add = [&](const std::string& name, auto&& run) {
    names.push_back(name);
    add_min_statistic(benchmark::RegisterBenchmark(names.back().c_str(), run));
  };
  // The loop variables are captured by value, here and for the chain, because the benchmarks run
  // after these loops have ended.
  for (const uint32_t groups : {1u, 4u})
    add("regulator/" + std::to_string(groups) + "_groups",
        [groups](benchmark::State& st) { BM_regulator(st, groups); });
  for (const uint32_t n : {2u, 12u})
    for (const bool full : {false, true})
      add("chain/" + std::to_string(n) + "_channels_" + (full ? "full" : "fast"),
          [n, full](benchmark::State& st) { BM_chain(st, n, full); });
  add("bass_drc", BM_bass_drc);
  // Registered without add, so it stays out of names: it is the divisor of the shares and gets no
  // line of its own. The empty callback changes nothing on the core.
  add_min_statistic(benchmark::RegisterBenchmark("core_block/variant_0_stereo", [](benchmark::State& st) {
    vek::bench::run_core_stereo_block(st, [](vek_cpdp_state*) {});
  }));
  benchmark::Initialize(&argc, argv);
  vek::bench::TimeKeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  // best_time() gives 0 for a benchmark that did not run. Without the core block no share is
  // printed; otherwise just the missing entries are skipped. For example, 500 ns beside a block of
  // 20000 ns prints 2.5 %.
  const double block = reporter.best_time("core_block/variant_0_stereo");
  for (const std::string& n : names) {
    const double t = reporter.best_time(n);
    if (t > 0.0 && block > 0.0)
      std::printf("%-26s %7.0f ns, core block %7.0f ns, %5.1f %%\n", n.c_str(), t, block, 100.0 * t / block);
  }
  benchmark::Shutdown();
  return 0;
}
