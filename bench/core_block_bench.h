// One stereo 48 kHz block of uniform noise through prepare and process, timed
// per iteration, the core set up by the caller's function after init (the
// benchmarks beside it report their shares of this block).
#pragma once

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "vek/vek_cpdp.h"

namespace vek::bench {

template <class Setup>
void run_core_stereo_block(benchmark::State& state, Setup setup) {
  vek_cpdp_init_info info{};
  info.sample_rate = 48000;
  info.flavour = 1;
  info.max_output_channels = 2;
  std::vector<uint8_t> memory(vek_cpdp_query_memory(&info)), scratch(vek_cpdp_query_scratch(&info));
  vek_cpdp_state* core = vek_cpdp_init(&info, memory.data());
  setup(core);
  std::mt19937 gen(4);
  std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
  std::vector<float> in(2 * 256), out(2 * 256);
  for (float& v : in) v = noise(gen);
  void* in_channels[2] = {in.data(), in.data() + 1};
  void* out_channels[2] = {out.data(), out.data() + 1};
  const vek_cpdp_pcm_buffer input{2, 2, VEK_CPDP_SAMPLE_F32, in_channels};
  const vek_cpdp_pcm_buffer output{2, 2, VEK_CPDP_SAMPLE_F32, out_channels};
  for (auto _ : state) {
    vek_cpdp_prepare(core, 1, &input, 0x22, nullptr, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(vek_cpdp_process(core, &output, scratch.data()));
    benchmark::ClobberMemory();
  }
  vek_cpdp_shutdown(core);
}

}  // namespace vek::bench
