// One 48 kHz block of uniform noise through prepare and process, timed per
// iteration, the core set up by the caller's function after init (the
// benchmarks beside it report their shares of this block).
#pragma once

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "vek/vek_cpdp.h"

namespace vek::bench {

// One 48 kHz block of uniform noise on every input channel, given in the
// channel format `format`, through prepare and process into `out_channels`,
// to the output mode given (0 keeps the core's default).
template <class Setup>
void run_core_block(benchmark::State& state, Setup setup, uint32_t in_channels, uint32_t format,
                    uint32_t out_channels, uint32_t output_mode = 0) {
  vek_cpdp_init_info info{};
  info.sample_rate = 48000;
  info.flavour = 1;
  info.max_output_channels = out_channels;
  std::vector<uint8_t> memory(vek_cpdp_query_memory(&info)), scratch(vek_cpdp_query_scratch(&info));
  vek_cpdp_state* core = vek_cpdp_init(&info, memory.data());
  if (output_mode != 0) vek_cpdp_output_mode_set(core, output_mode, 0, nullptr);
  setup(core);
  std::mt19937 gen(4);
  std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
  std::vector<float> in(in_channels * 256), out(out_channels * 256);
  for (float& v : in) v = noise(gen);
  std::vector<void*> in_pointers(in_channels), out_pointers(out_channels);
  for (uint32_t c = 0; c < in_channels; ++c) in_pointers[c] = in.data() + c;
  for (uint32_t c = 0; c < out_channels; ++c) out_pointers[c] = out.data() + c;
  const vek_cpdp_pcm_buffer input{in_channels, in_channels, VEK_CPDP_SAMPLE_F32, in_pointers.data()};
  const vek_cpdp_pcm_buffer output{out_channels, out_channels, VEK_CPDP_SAMPLE_F32, out_pointers.data()};
  for (auto _ : state) {
    if (vek_cpdp_prepare(core, 1, &input, format, nullptr, nullptr, nullptr, nullptr) == 0) {
      state.SkipWithError("prepare refused the layout");
      break;
    }
    benchmark::DoNotOptimize(vek_cpdp_process(core, &output, scratch.data()));
    benchmark::ClobberMemory();
  }
  vek_cpdp_shutdown(core);
}

template <class Setup>
void run_core_stereo_block(benchmark::State& state, Setup setup) {
  run_core_block(state, setup, 2, 0x22, 2);
}

}  // namespace vek::bench
