// The headphone renderer at 48 kHz: its late-reverberation network for one
// block (four slots) with the built-in room and with the largest room the core
// accepts (80 bands, four inputs, 80 extra taps); the whole renderer for 12
// objects with static records and with every record changing each block; the
// direct path's slot processing beside a scalar reference on interleaved
// complex responses; and stereo and 7.1.4 headphone core blocks. Prints the
// shares at the end; with --benchmark_repetitions=N they are taken from the
// fastest repetitions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "core_block_bench.h"
#include "time_keeping_reporter.h"
#include "vek/kestrin.h"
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

// Headphone output (mode 8, processing variant 1) through the object
// renderer, every other module as the defaults leave it.
void headphone_setup(vek_cpdp_state* core) { vek_cpdp_headphone_virtualizer_mode_set(core, 2); }

void BM_core_headphone_block(benchmark::State& state) {
  vek::bench::run_core_block(state, {2, 0x22, 8, 2, 1}, headphone_setup);
}

void BM_core_headphone_block_714(benchmark::State& state) {
  vek::bench::run_core_block(state, {12, 0x417c, 8, 2, 1}, headphone_setup);
}

// Twelve objects at the 7.1.4 beds, as the core places them.
std::vector<kestrin_bed_position> objects_714() {
  const uint32_t beds[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 14};
  std::vector<kestrin_bed_position> out(12);
  for (uint32_t i = 0; i < 12; ++i) {
    VEK_CPDP_PVT_kestrin_get_bed(beds[i], &out[i]);
    out[i].group = i == 3 ? 0 : 3;
    out[i].head_tracked = 1;
  }
  return out;
}

// A 12-channel band buffer of noise.
struct Bands {
  std::vector<zyl_cplx> data = std::vector<zyl_cplx>(12 * kSlots * kSlotBands);
  std::vector<zyl_cplx*> slots = std::vector<zyl_cplx*>(12 * kSlots);
  std::vector<zyl_cplx**> table = std::vector<zyl_cplx**>(12);
  Bands() {
    const std::vector<float> v = uniform(2 * data.size(), -0.1f, 0.1f, 7);
    std::memcpy(data.data(), v.data(), v.size() * sizeof(float));
    for (uint32_t i = 0; i < 12 * kSlots; ++i) slots[i] = data.data() + i * kSlotBands;
    for (uint32_t c = 0; c < 12; ++c) table[c] = slots.data() + c * kSlots;
  }
};

void run_renderer(benchmark::State& state, bool changing) {
  const kestrin_tuning_refs tuning = {&KESTRIN_HPVIRT_TUNING_ROOM_COEF_SR48KHZ, &KESTRIN_HPVIRT_TUNING_PCA_COEF_SR48KHZ,
                                      nullptr};
  const kestrin_fdn_dims dims = {6, 1, 25, 1, 64};
  std::vector<uint8_t> memory(VEK_CPDP_PVT_kestrin_query_memory(12, &dims)),
      scratch(VEK_CPDP_PVT_kestrin_query_scratch(12));
  kestrin_state* renderer = VEK_CPDP_PVT_kestrin_init(12, memory.data());
  const int32_t distances[5] = {13184, 8192, 1272, 8142, 2791};
  VEK_CPDP_PVT_kestrin_source_dist_set(renderer, distances);
  const int32_t orientation[9] = {16384, 0, 0, 0, 16384, 0, 0, 0, 16384};
  std::vector<kestrin_bed_position> objects = objects_714();
  Bands bands;
  clvec_buffer buf = {12, kSlots, 77, bands.table.data(), 12, kSlots, kSlotBands};
  int32_t gain = 4096;
  for (auto _ : state) {
    if (changing) {
      gain = gain == 4096 ? 4095 : 4096;
      for (kestrin_bed_position& o : objects) o.gain = gain;
    }
    buf.channels = 12;  // the renderer leaves two; the objects' channels stay as they are
    VEK_CPDP_PVT_kestrin_process(renderer, &tuning, &buf, 12, objects.data(), orientation, scratch.data());
    benchmark::DoNotOptimize(bands.data.data());
    benchmark::ClobberMemory();
  }
}

void BM_renderer_static(benchmark::State& state) { run_renderer(state, false); }
void BM_renderer_changing(benchmark::State& state) { run_renderer(state, true); }

// The direct path's slot processing for 12 HRTF objects (four slots),
// sending into a 64-band network.
void BM_direct_slots(benchmark::State& state) {
  std::vector<uint8_t> memory(VEK_CPDP_PVT_kestrin_direct_query_memory(12)),
      scratch(VEK_CPDP_PVT_kestrin_direct_query_scratch(12));
  kestrin_direct_state* direct = VEK_CPDP_PVT_kestrin_direct_init(12, 0, memory.data());
  VEK_CPDP_PVT_kestrin_direct_process_reset(direct, 12);
  std::vector<kestrin_bed_position> objects = objects_714();
  objects[3].group = 3;
  objects[3].is_lfe = 0;
  // Complex responses for both ears, the work the scalar reference does.
  kestrin_pca_tuning pca = KESTRIN_HPVIRT_TUNING_PCA_COEF_SR48KHZ;
  pca.spectra_are_real = 0;
  VEK_CPDP_PVT_kestrin_direct_update_metadata(direct, &pca, nullptr, objects.data(), 12, nullptr, scratch.data(), 1.0f);
  Bands bands;
  alignas(32) float left[160], right[160], input[640];
  for (auto _ : state) {
    for (uint32_t slot = 0; slot < kSlots; ++slot) {
      std::memset(left, 0, sizeof left);
      std::memset(right, 0, sizeof right);
      std::memset(input, 0, 512 * sizeof(float));
      VEK_CPDP_PVT_kestrin_direct_process_block(direct, &pca, bands.table.data(), slot, input, left, right, 1, 1, 64);
      benchmark::DoNotOptimize(left);
      benchmark::DoNotOptimize(right);
    }
    benchmark::ClobberMemory();
  }
}

// The same work written plainly: complex responses per band, interleaved
// like the band signals, one band at a time.
void BM_direct_slots_scalar(benchmark::State& state) {
  Bands bands;
  const std::vector<float> responses = uniform(12 * 2 * 2 * kSlotBands, -0.5f, 0.5f, 8),
                           sends = uniform(12 * 4, 0.0f, 0.1f, 9);
  std::vector<zyl_cplx> left(kSlotBands), right(kSlotBands), input(4 * kSlotBands);
  for (auto _ : state) {
    for (uint32_t slot = 0; slot < kSlots; ++slot) {
      std::fill(left.begin(), left.end(), zyl_cplx{0, 0});
      std::fill(right.begin(), right.end(), zyl_cplx{0, 0});
      std::fill(input.begin(), input.end(), zyl_cplx{0, 0});
      for (uint32_t i = 0; i < 12; ++i) {
        const zyl_cplx* x = bands.table[i][slot];
        const auto* h = reinterpret_cast<const zyl_cplx*>(responses.data()) + i * 2 * kSlotBands;
        for (uint32_t j = 0; j < 4; ++j)
          for (uint32_t b = 0; b < 64; ++b) {
            input[j * kSlotBands + b].re += x[b].re * sends[4 * i + j];
            input[j * kSlotBands + b].im += x[b].im * sends[4 * i + j];
          }
        for (uint32_t b = 0; b < kSlotBands; ++b) {
          const zyl_cplx l = h[b], r = h[kSlotBands + b];
          left[b].re += x[b].re * l.re - x[b].im * l.im;
          left[b].im += x[b].re * l.im + x[b].im * l.re;
          right[b].re += x[b].re * r.re - x[b].im * r.im;
          right[b].im += x[b].re * r.im + x[b].im * r.re;
        }
      }
      benchmark::DoNotOptimize(left.data());
      benchmark::DoNotOptimize(right.data());
      benchmark::DoNotOptimize(input.data());
    }
    benchmark::ClobberMemory();
  }
}

void print_summary(const vek::bench::TimeKeepingReporter& reporter) {
  auto share = [&](const char* name, const char* of) {
    const double t = reporter.best_time(name), block = reporter.best_time(of);
    if (t > 0.0 && block > 0.0) std::printf("%-26s %8.0f ns, %5.1f %% of %s\n", name, t, 100.0 * t / block, of);
  };
  std::printf("\n");
  for (const char* name : {"fdn_block/builtin_48k", "fdn_block/largest"}) {
    share(name, "core_headphone_block/stereo");
    share(name, "core_headphone_block/7.1.4");
  }
  share("renderer/static", "core_headphone_block/7.1.4");
  share("renderer/changing", "core_headphone_block/7.1.4");
  const double vector = reporter.best_time("direct_slots/vector"), scalar = reporter.best_time("direct_slots/scalar");
  if (vector > 0.0 && scalar > 0.0)
    std::printf("slot processing: %.0f ns, scalar reference %.0f ns (%.2f times as fast)\n", vector, scalar,
                scalar / vector);
}

}  // namespace

int main(int argc, char** argv) {
  using vek::bench::add_min_statistic;
  add_min_statistic(benchmark::RegisterBenchmark("fdn_block/builtin_48k", BM_fdn_builtin_48k));
  add_min_statistic(benchmark::RegisterBenchmark("fdn_block/largest", BM_fdn_largest));
  add_min_statistic(benchmark::RegisterBenchmark("renderer/static", BM_renderer_static));
  add_min_statistic(benchmark::RegisterBenchmark("renderer/changing", BM_renderer_changing));
  add_min_statistic(benchmark::RegisterBenchmark("direct_slots/vector", BM_direct_slots));
  add_min_statistic(benchmark::RegisterBenchmark("direct_slots/scalar", BM_direct_slots_scalar));
  add_min_statistic(benchmark::RegisterBenchmark("core_headphone_block/stereo", BM_core_headphone_block));
  add_min_statistic(benchmark::RegisterBenchmark("core_headphone_block/7.1.4", BM_core_headphone_block_714));
  benchmark::Initialize(&argc, argv);
  vek::bench::TimeKeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_summary(reporter);
  benchmark::Shutdown();
  return 0;
}
