// One 48 kHz block of uniform noise through prepare and process, timed per
// iteration, the core set up by the caller's function after init (the
// benchmarks beside it report their shares of this block).
#pragma once

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "vek/vek_cpdp.h"

namespace vek::bench {

// The block's layout: input channels and format word, the output mode (0
// keeps the core's default), the channels the output mode gives (0: as many
// as the input), the processing variant and bass process of the init record.
struct CoreBlock {
  uint32_t channels, format, output_mode = 0, output_channels = 0, variant = 0, bass_process = 0;
};

// One 48 kHz block of the given interleaved layout through prepare and
// process.
template <class Setup>
void run_core_block(benchmark::State& state, const CoreBlock& block, Setup setup) {
  const uint32_t channels = block.channels;
  const uint32_t out_channels = block.output_channels != 0 ? block.output_channels : channels;
  vek_cpdp_init_info info{};
  info.sample_rate = 48000;
  info.flavour = 1;
  info.max_output_channels = out_channels;
  info.processing_variant = block.variant;
  info.virtual_bass_process_enable = block.bass_process;
  std::vector<uint8_t> memory(vek_cpdp_query_memory(&info)), scratch(vek_cpdp_query_scratch(&info));
  vek_cpdp_state* core = vek_cpdp_init(&info, memory.data());
  if (block.output_mode != 0) vek_cpdp_output_mode_set(core, block.output_mode, 0, nullptr);
  setup(core);
  std::mt19937 gen(4);
  std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
  std::vector<float> in(channels * 256), out(out_channels * 256);
  for (float& v : in) v = noise(gen);
  std::vector<void*> in_channels(channels), out_pointers(out_channels);
  for (uint32_t c = 0; c < channels; ++c) in_channels[c] = in.data() + c;
  for (uint32_t c = 0; c < out_channels; ++c) out_pointers[c] = out.data() + c;
  const vek_cpdp_pcm_buffer input{channels, channels, VEK_CPDP_SAMPLE_F32, in_channels.data()};
  const vek_cpdp_pcm_buffer output{out_channels, out_channels, VEK_CPDP_SAMPLE_F32, out_pointers.data()};
  for (auto _ : state) {
    if (vek_cpdp_prepare(core, 1, &input, block.format, nullptr, nullptr, nullptr, nullptr) == 0) {
      state.SkipWithError("prepare refused the layout");
      break;
    }
    benchmark::DoNotOptimize(vek_cpdp_process(core, &output, scratch.data()));
    benchmark::ClobberMemory();
  }
  vek_cpdp_shutdown(core);
}

// The same, to as many output channels as the input has.
template <class Setup>
void run_core_block(benchmark::State& state, uint32_t channels, uint32_t format, uint32_t output_mode, Setup setup) {
  run_core_block(state, CoreBlock{channels, format, output_mode}, setup);
}

template <class Setup>
void run_core_stereo_block(benchmark::State& state, Setup setup) {
  run_core_block(state, 2, 0x22, 0, setup);
}

}  // namespace vek::bench
