// A 48 kHz block of uniform noise through prepare and process, timed
// per iteration, the core set up by the caller's function after init (the
// benchmarks beside it report their shares of this block).
#pragma once

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "vek/vek_cpdp.h"

namespace vek::bench {

// One 48 kHz block of `channels` channels in the given input format, output
// for up to max_output channels (processing variant 1 when variant1).
template <class Setup>
void run_core_block(benchmark::State& state, uint32_t channels, uint32_t format, uint32_t max_output, bool variant1,
                    Setup setup) {
  vek_cpdp_init_info info{};
  info.sample_rate = 48000;
  info.flavour = 1;
  info.max_output_channels = max_output;
  info.processing_variant = variant1 ? 1 : 0;
  std::vector<uint8_t> memory(vek_cpdp_query_memory(&info)), scratch(vek_cpdp_query_scratch(&info));
  vek_cpdp_state* core = vek_cpdp_init(&info, memory.data());
  setup(core);
  std::mt19937 gen(4);
  std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
  std::vector<float> in(channels * 256), out(max_output * 256);
  for (float& v : in) v = noise(gen);
  std::vector<void*> in_channels(channels), out_channels(max_output);
  for (uint32_t c = 0; c < channels; ++c) in_channels[c] = in.data() + c;
  for (uint32_t c = 0; c < max_output; ++c) out_channels[c] = out.data() + c;
  const vek_cpdp_pcm_buffer input{channels, channels, VEK_CPDP_SAMPLE_F32, in_channels.data()};
  const vek_cpdp_pcm_buffer output{max_output, max_output, VEK_CPDP_SAMPLE_F32, out_channels.data()};
  for (auto _ : state) {
    vek_cpdp_prepare(core, 1, &input, format, nullptr, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(vek_cpdp_process(core, &output, scratch.data()));
    benchmark::ClobberMemory();
  }
  vek_cpdp_shutdown(core);
}

template <class Setup>
void run_core_stereo_block(benchmark::State& state, Setup setup) {
  run_core_block(state, 2, 0x22, 2, false, setup);
}

}  // namespace vek::bench
