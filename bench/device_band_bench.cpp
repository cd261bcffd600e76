// Per block: the simple downmixer (7.1.4 to stereo, 5.1.4 to 7.1.2 on 4 slots
// of 77 bands), the rs band processor and the surround compressor (20
// partitions), beside one 48 kHz 7.1.4-to-stereo block of vek_cpdp_process.
// Prints each share of the core block at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_inputs.h"
#include "time_keeping_reporter.h"
#include "vek/downmix.h"
#include "vek/rs.h"
#include "vek/surround_compressor.h"
#include "vek/vek_cpdp.h"
#include "vek/vek_cpdp_rate_config.h"

namespace {

using vek::bench::PartitionRecords;
using vek::bench::uniform;

// Times three band-domain modules, one call per iteration, and relates each to a full core block.
// The module benchmarks build their state and noise once, then copy the untouched input back
// inside the timed loop, since a call may change the data it is given; that copy is part of the
// reported time. The core benchmark needs none, as it reads one buffer and writes another. main
// keeps the module names in a list and, after the run, uses them as keys to the reporter's times.
struct DownmixCase {
  const char* name;
  uint32_t from, from_heights, to, to_heights;
};
// The channel counts include the heights, so 12 with 4 heights is 7.1.4. The second case stays at
// 10 channels and only trades two heights for two more floor channels.
const DownmixCase kDownmixes[] = {{"7.1.4_to_stereo", 12, 4, 2, 0}, {"5.1.4_to_7.1.2", 10, 4, 10, 2}};

void BM_downmix(benchmark::State& state, const DownmixCase& c) {
  std::vector<zyl_cplx> bands(12 * 4 * 80 + 4);
  std::vector<zyl_cplx*> slots(12 * 4);
  std::vector<zyl_cplx**> table(12);
  // Rounds up to the next 32-byte boundary, e.g. an address ending in 0x10 gives 0x2f after the
  // addition and 0x20 after the mask. The four spare elements of bands take up the shift.
  auto* first = reinterpret_cast<zyl_cplx*>((reinterpret_cast<uintptr_t>(bands.data()) + 31) & ~uintptr_t{31});
  for (uint32_t ch = 0; ch < 12; ++ch) {
    table[ch] = slots.data() + 4 * ch;
    // Rows are 80 apart though 77 bands are processed; channel 2, slot 3 starts at element 11 * 80
    // = 880.
    for (uint32_t s = 0; s < 4; ++s) table[ch][s] = first + (4 * ch + s) * 80;
  }
  const std::vector<float> noise = uniform(2 * 12 * 4 * 80, 5, -0.1f, 0.1f);
  for (size_t i = 0; i < 12 * 4 * 80; ++i) first[i] = {noise[2 * i], noise[2 * i + 1]};
  const std::vector<zyl_cplx> input(first, first + 12 * 4 * 80);
  std::vector<uint8_t> scratch(VEK_CPDP_PVT_simple_downmixer_query_scratch(77));
  clvec_buffer buffer{c.from, 4, 77, table.data(), 12, 4, 80};
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), first);
    // The call gets the buffer by pointer, so the channel count is set again and each iteration
    // starts from the same layout.
    buffer.channels = c.from;
    VEK_CPDP_PVT_simple_downmixer_process(&buffer, c.to, 1, c.from_heights, c.to_heights, scratch.data(), 0.3535f,
                                          0.5f, 0.25f, 0.0f);
    benchmark::ClobberMemory();
  }
}

void BM_rs(benchmark::State& state) {
  std::vector<uint8_t> memory(VEK_CPDP_PVT_rs_query_memory());
  const vek_cpdp_rate_config* rate = VEK_CPDP_PVT_vek_cpdp_coefs_find(48000, 1);
  rs_state* s = VEK_CPDP_PVT_rs_init(rate->rs, rate->band_rate, memory.data());
  VEK_CPDP_PVT_rs_set_amount(s, 16);
  PartitionRecords r(3, -0.6f, -0.2f);
  const std::vector<float> levels = r.levels;
  for (auto _ : state) {
    std::copy(levels.begin(), levels.end(), r.levels.begin());
    VEK_CPDP_PVT_rs_process(s, &r.l, &r.g);
    benchmark::ClobberMemory();
  }
}

void BM_surround_compressor(benchmark::State& state) {
  std::vector<uint8_t> memory(VEK_CPDP_PVT_surround_compressor_query_memory());
  surround_compressor_state* s = VEK_CPDP_PVT_surround_compressor_init(48000, memory.data());
  PartitionRecords r(3, -0.6f, -0.2f);
  const std::vector<float> levels = r.levels;
  // Zeroed once, not per iteration: what the call leaves here goes into the next one.
  int32_t acc[20] = {};
  for (auto _ : state) {
    std::copy(levels.begin(), levels.end(), r.levels.begin());
    VEK_CPDP_PVT_surround_compressor_process(s, 1, &r.l, &r.g, acc, 0.0f, 96.0f / 2080.0f);
    benchmark::ClobberMemory();
  }
}

// One 48 kHz 7.1.4 block through prepare and process to the stereo output mode.
void BM_core_block(benchmark::State& state) {
  vek_cpdp_init_info info{};
  info.sample_rate = 48000;
  info.flavour = 1;
  info.max_output_channels = 12;
  info.processing_variant = 1;
  // Both sizes are computed from the filled record, so its fields have to be set before this line.
  std::vector<uint8_t> memory(vek_cpdp_query_memory(&info)), scratch(vek_cpdp_query_scratch(&info));
  vek_cpdp_state* core = vek_cpdp_init(&info, memory.data());
  vek_cpdp_output_mode_set(core, 1, 0, nullptr);
  std::vector<float> in = uniform(12 * 256, 4, -0.1f, 0.1f), out(12 * 256);
  std::vector<void*> in_channels(12), out_channels(12);
  for (uint32_t ch = 0; ch < 12; ++ch) {
    // Interleaved: channel ch starts at sample ch and steps by 12, so frame 1 of channel 3 is
    // sample 15.
    in_channels[ch] = in.data() + ch;
    out_channels[ch] = out.data() + ch;
  }
  const vek_cpdp_pcm_buffer input{12, 12, VEK_CPDP_SAMPLE_F32, in_channels.data()};
  const vek_cpdp_pcm_buffer output{12, 12, VEK_CPDP_SAMPLE_F32, out_channels.data()};
  for (auto _ : state) {
    vek_cpdp_prepare(core, 1, &input, 0x417c, nullptr, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(vek_cpdp_process(core, &output, scratch.data()));
    benchmark::ClobberMemory();
  }
  vek_cpdp_shutdown(core);
}

}  // namespace

int main(int argc, char** argv) {
  using vek::bench::add_min_statistic;
  std::vector<std::string> names;
  for (const DownmixCase& c : kDownmixes) {
    names.push_back(std::string("downmix/") + c.name);
    add_min_statistic(benchmark::RegisterBenchmark(names.back().c_str(), BM_downmix, c));
  }
  names.push_back("rs");
  add_min_statistic(benchmark::RegisterBenchmark("rs", BM_rs));
  names.push_back("surround_compressor");
  add_min_statistic(benchmark::RegisterBenchmark("surround_compressor", BM_surround_compressor));
  add_min_statistic(benchmark::RegisterBenchmark("core_block/7.1.4_to_stereo", BM_core_block));
  benchmark::Initialize(&argc, argv);
  vek::bench::TimeKeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  const double block = reporter.best_time("core_block/7.1.4_to_stereo");
  for (const std::string& n : names) {
    const double t = reporter.best_time(n);
    // Prints only with two positive times, so the division never meets a zero core time; 500 ns
    // beside 20000 ns gives 2.5 %.
    if (t > 0.0 && block > 0.0)
      std::printf("%-24s %7.0f ns, core block %7.0f ns, %5.1f %%\n", n.c_str(), t, block, 100.0 * t / block);
  }
  benchmark::Shutdown();
  return 0;
}
