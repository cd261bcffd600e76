// The headphone renderer's late-reverberation network: one block (four slots)
// with the built-in 48 kHz room and with the largest room the core accepts
// (80 bands, four inputs, 80 extra taps), beside one stereo 48 kHz core block
// with headphone output. Prints the shares at the end; with
// --benchmark_repetitions=N they are taken from the fastest repetitions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "time_keeping_reporter.h"
#include "vek/kestrin_fdn.h"
#include "vek/vek_cpdp.h"

namespace {

constexpr uint32_t kSlots = 4;
constexpr uint32_t kSlotBands = 80;

std::vector<float> uniform(size_t n, float lo, float hi, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  std::vector<float> v(n);
  for (float& x : v) x = dist(gen);
  return v;
}

// The largest room: the ring lengths and all-pass delays the core's memory
// limit admits, and about as many taps as a room-only tuning can carry.
struct LargestRoom {
  static constexpr uint32_t kTaps = 80;
  const uint32_t allpass_delays[3] = {1, 2, 3};
  const float allpass_gains[3] = {0.75f, 0.7f, 0.65f};
  const uint32_t line_delays[4] = {24, 21, 17, 11};
  std::vector<uint32_t> tap_delays = std::vector<uint32_t>(kTaps);
  std::vector<float> output_coefs = uniform(20 * 64, -0.3f, 0.3f, 1), line_gains = uniform(20 * 32, -0.4f, 0.4f, 2),
                     output_gains = uniform(20 * 16, 0.0f, 1.0f, 3), tap_gains = uniform(kTaps * 160, -0.2f, 0.2f, 4),
                     tap_mixes = uniform(kTaps * 16, -0.5f, 0.5f, 5);
  const float feedback[16] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, -0.5f, 0.5f, -0.5f,
                              0.5f, 0.5f, -0.5f, -0.5f, 0.5f, -0.5f, -0.5f, 0.5f};
  kestrin_room_tuning room;
  LargestRoom() {
    for (uint32_t t = 0; t < kTaps; ++t) tap_delays[t] = t % 24;
    room = {3, allpass_delays, allpass_gains, 6, 1.0f, output_coefs.data(), 24, line_delays, 7, line_gains.data(),
            feedback, output_gains.data(), 4, kTaps, tap_delays.data(), tap_gains.data(), tap_mixes.data(), 0, 80};
  }
};

void run_network(benchmark::State& state, const kestrin_room_tuning& room) {
  const kestrin_fdn_dims dims = {room.allpass_total, room.input_slots, room.delay_slots,
                                 room.input_mode >= 0.5f ? 4u : 1u, room.bands};
  std::vector<uint8_t> memory(VEK_CPDP_PVT_bf1_fdn_query_memory(&dims));
  bf1_fdn_state* fdn = VEK_CPDP_PVT_bf1_fdn_init(&dims, memory.data());
  const std::vector<float> sends = uniform(640, -0.1f, 0.1f, 6);
  std::vector<zyl_cplx> left(kSlots * kSlotBands), right(kSlots * kSlotBands);
  for (auto _ : state) {
    for (uint32_t slot = 0; slot < kSlots; ++slot) {
      // The sends of the direct path (its cost is not the network's).
      float* in = VEK_CPDP_PVT_bf1_fdn_get_write_pointer(fdn);
      std::memcpy(in, sends.data(), std::min<uint64_t>(fdn->input->stride, 640 * sizeof(float)));
      VEK_CPDP_PVT_bf1_fdn_process_block(fdn, &room, left.data() + slot * kSlotBands,
                                         right.data() + slot * kSlotBands);
    }
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    benchmark::ClobberMemory();
  }
}

void BM_fdn_builtin_48k(benchmark::State& state) { run_network(state, KESTRIN_HPVIRT_TUNING_ROOM_COEF_SR48KHZ); }

void BM_fdn_largest(benchmark::State& state) {
  const LargestRoom largest;
  run_network(state, largest.room);
}

void BM_core_headphone_block(benchmark::State& state) {
  vek_cpdp_init_info info{};
  info.sample_rate = 48000;
  info.flavour = 1;
  info.max_output_channels = 2;
  info.processing_variant = 1;
  std::vector<uint8_t> memory(vek_cpdp_query_memory(&info)), scratch(vek_cpdp_query_scratch(&info));
  vek_cpdp_state* core = vek_cpdp_init(&info, memory.data());
  vek_cpdp_output_mode_set(core, 8, 0, nullptr);
  vek_cpdp_headphone_virtualizer_mode_set(core, 2);
  std::vector<float> in = uniform(2 * 256, -0.1f, 0.1f, 4), out(2 * 256);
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

void print_summary(const vek::bench::TimeKeepingReporter& reporter) {
  const double block = reporter.best_time("core_headphone_block/48000");
  if (block <= 0.0) return;
  std::printf("\none stereo 48 kHz headphone core block: %.0f ns\n", block);
  for (const char* name : {"fdn_block/builtin_48k", "fdn_block/largest"}) {
    const double t = reporter.best_time(name);
    if (t > 0.0) std::printf("%-22s %8.0f ns, %5.2f %% of the core block\n", name, t, 100.0 * t / block);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using vek::bench::add_min_statistic;
  add_min_statistic(benchmark::RegisterBenchmark("fdn_block/builtin_48k", BM_fdn_builtin_48k));
  add_min_statistic(benchmark::RegisterBenchmark("fdn_block/largest", BM_fdn_largest));
  add_min_statistic(benchmark::RegisterBenchmark("core_headphone_block/48000", BM_core_headphone_block));
  benchmark::Initialize(&argc, argv);
  vek::bench::TimeKeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_summary(reporter);
  benchmark::Shutdown();
  return 0;
}
