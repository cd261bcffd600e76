// The Lt/Rt 3D upmixer's block (ltrt3d_cqmf_process on 4 slots) to 5.1.2 and
// 7.1.4 at 48 kHz, beside one block of vek_cpdp_process that runs the same
// decoder mode. Prints each share of its core block at the end; with
// --benchmark_repetitions=N the fastest repetitions are taken.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "time_keeping_reporter.h"
#include "vek/ltrt3d.h"
#include "vek/simd.h"
#include "vek/vek_cpdp.h"
#include "vek/vek_cpdp_rate_config.h"

namespace {

// Each entry ties together what the two benchmarks of one layout need: the plan for calling the
// upmixer directly, and the decoder and output modes that make the core run the matching
// configuration. The direct benchmark restores two channels of noise and upmixes them in place,
// while the core benchmark sends interleaved stereo through prepare and process. The entry's name
// ends both benchmark names, and main uses it again after the run to pair the two times. Plan and
// modes must therefore be changed together, or the printed share compares different work.
struct Case {
  const char* name;
  const ltrt3d_upmix_plan* plan;
  int32_t decoder_mode;
  uint32_t output_mode;
};
const Case kCases[] = {{"5D1D2", &VEK_CPDP_PVT_A_LTRT3D_UPMIX_PLAN_512, 1, 6},
                       {"7D1D4", &VEK_CPDP_PVT_A_LTRT3D_UPMIX_PLAN_714, 2, 13}};

std::vector<float> uniform(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-0.1f, 0.1f);
  std::vector<float> v(n);
  for (float& x : v) x = dist(gen);
  return v;
}

void BM_ltrt3d_block(benchmark::State& state, const Case& c) {
  std::vector<uint8_t> memory(VEK_CPDP_PVT_ltrt3d_cqmf_query_memory()),
      scratch(VEK_CPDP_PVT_ltrt3d_cqmf_query_scratch());
  ltrt3d_cqmf_state* s = VEK_CPDP_PVT_ltrt3d_cqmf_init(48000, memory.data());
  const vek_cpdp_rate_config* rate = VEK_CPDP_PVT_vek_cpdp_coefs_find(48000, 1);
  // The four extra elements leave room for alignment: at two floats each they add 32 bytes, and
  // rounding up moves the start by at most 31.
  std::vector<zyl_cplx> bands(12 * 4 * 80 + 4);
  std::vector<zyl_cplx*> slots(12 * 4);
  std::vector<zyl_cplx**> table(12);
  // Rounds up to a multiple of 32 bytes. An address ending in 0x10 moves to the next one ending in
  // 0x20, which skips two elements.
  auto* first = reinterpret_cast<zyl_cplx*>((reinterpret_cast<uintptr_t>(bands.data()) + 31) & ~uintptr_t{31});
  const std::vector<float> noise = uniform(2 * 4 * 160, 5);
  for (uint32_t ch = 0; ch < 12; ++ch) {
    table[ch] = slots.data() + 4 * ch;
    // All 12 channels get storage although only two hold input, because the upmixer writes its
    // additional outputs into the same buffer.
    for (uint32_t t = 0; t < 4; ++t) table[ch][t] = first + (4 * ch + t) * 80;
  }
  clvec_buffer buffer{2, 4, 77, table.data(), 12, 4, 80};
  for (size_t i = 0; i < 2 * 4 * 80; ++i) first[i] = {noise[2 * i], noise[2 * i + 1]};
  // Keeps the two input channels, 640 values, so that every iteration can start from the same
  // signal.
  const std::vector<zyl_cplx> input(first, first + 2 * 4 * 80);
  // As inside the core's process call.
  const vek::simd::FlushSubnormals flush;
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), first);
    // The count is set back to the stereo input, whatever the previous upmix left there.
    buffer.channels = 2;
    VEK_CPDP_PVT_ltrt3d_cqmf_process(s, &buffer, c.plan, rate->partition_ends, c.plan->out_count, scratch.data());
    benchmark::ClobberMemory();
  }
}

// One 48 kHz stereo block through prepare and process with the decoder on.
void BM_core_block(benchmark::State& state, const Case& c) {
  // The output width is taken from the plan, so the core's channel limit, the output buffer and
  // the direct benchmark agree.
  const uint32_t n = c.plan->out_count;
  vek_cpdp_init_info info{};
  info.sample_rate = 48000;
  info.flavour = 1;
  info.max_output_channels = n;
  std::vector<uint8_t> memory(vek_cpdp_query_memory(&info)), scratch(vek_cpdp_query_scratch(&info));
  vek_cpdp_state* core = vek_cpdp_init(&info, memory.data());
  vek_cpdp_ltrt3d_decoder_enable_set(core, 1);
  vek_cpdp_ltrt3d_decoder_mode_set(core, c.decoder_mode);
  vek_cpdp_output_mode_set(core, c.output_mode, 0, nullptr);
  std::vector<float> in = uniform(2 * 256, 4), out(n * 256);
  std::vector<void*> in_channels(2), out_channels(n);
  for (uint32_t ch = 0; ch < 2; ++ch) in_channels[ch] = in.data() + ch;
  // Interleaved output: channel ch of frame t is at out[t * n + ch].
  for (uint32_t ch = 0; ch < n; ++ch) out_channels[ch] = out.data() + ch;
  const vek_cpdp_pcm_buffer input{2, 2, VEK_CPDP_SAMPLE_F32, in_channels.data()};
  const vek_cpdp_pcm_buffer output{n, n, VEK_CPDP_SAMPLE_F32, out_channels.data()};
  for (auto _ : state) {
    vek_cpdp_prepare(core, 1, &input, 0x22, nullptr, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(vek_cpdp_process(core, &output, scratch.data()));
    benchmark::ClobberMemory();
  }
  // The core is shut down while the vector holding its state is still alive.
  vek_cpdp_shutdown(core);
}

}  // namespace

int main(int argc, char** argv) {
  using vek::bench::add_min_statistic;
  for (const Case& c : kCases) {
    add_min_statistic(
        benchmark::RegisterBenchmark((std::string("ltrt3d_block/") + c.name).c_str(), BM_ltrt3d_block, c));
    add_min_statistic(benchmark::RegisterBenchmark((std::string("core_block/") + c.name).c_str(), BM_core_block, c));
  }
  benchmark::Initialize(&argc, argv);
  vek::bench::TimeKeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  for (const Case& c : kCases) {
    const double upmix = reporter.best_time(std::string("ltrt3d_block/") + c.name);
    const double block = reporter.best_time(std::string("core_block/") + c.name);
    // A layout is printed only when both of its benchmarks gave a time, which also keeps the
    // division valid.
    if (upmix > 0.0 && block > 0.0)
      std::printf("%-6s upmixer %7.0f ns, core block %7.0f ns, %5.1f %%\n", c.name, upmix, block,
                  100.0 * upmix / block);
  }
  benchmark::Shutdown();
  return 0;
}
