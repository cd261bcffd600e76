// The headphone height virtualizer: one block (four slots) of 12 channels
// with the built-in 48 kHz 7.1.4 record, beside one block of the headphone
// renderer for 12 objects and one 12-channel 48 kHz headphone core block that
// runs the height virtualizer. Prints the shares at the end; with
// --benchmark_repetitions=N they are taken from the fastest repetitions.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "time_keeping_reporter.h"
#include "vek/hp_height.h"
#include "vek/kestrin.h"
#include "vek/kestrin_geometry.h"
#include "vek/vek_cpdp.h"

namespace {

// Times three workloads on the same footing and reports two of them as shares of the third. The
// two module benchmarks take their input from one noise block, which is copied back into place
// before each call because processing works inside that buffer; the core benchmark instead feeds
// interleaved float samples through prepare and process. Setup, memory sizing and noise generation
// stay outside the timed loops, while the restoring copy is inside them. The reporter gathers the
// times during the run, so the summary can only be printed afterwards.
constexpr uint32_t kChannels = 12, kSlots = 4, kSlotBands = 80;

// A 12-channel block of band vectors of uniform noise, and a fresh copy of it.
struct Bands {
  // Samples lie channel by channel, then slot by slot: channel 2, slot 1 starts at (2 * 4 + 1) *
  // 80 = 720 of the 3840 values. The pointers in slots and table refer to this object's own
  // storage, so a copied Bands would still point into the original.
  std::vector<zyl_cplx> values, pristine;
  std::vector<zyl_cplx*> slots;
  std::vector<zyl_cplx**> table;
  clvec_buffer buffer{};
  Bands() : values(kChannels * kSlots * kSlotBands), slots(kChannels * kSlots), table(kChannels) {
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> dist(-0.1f, 0.1f);
    for (zyl_cplx& v : values) v = {dist(gen), dist(gen)};
    pristine = values;
    for (uint32_t c = 0; c < kChannels; ++c) {
      table[c] = slots.data() + c * kSlots;
      for (uint32_t s = 0; s < kSlots; ++s) table[c][s] = values.data() + (c * kSlots + s) * kSlotBands;
    }
  }
  clvec_buffer* fresh() {
    // Both vectors have the same size, so the assignment reuses the storage and the slot pointers
    // remain valid.
    values = pristine;
    // The header is rebuilt each time as well, since the renderer leaves a channel count of two in
    // the buffer it is given.
    buffer = {kChannels, kSlots, 77, table.data(), kChannels, kSlots, kSlotBands};
    return &buffer;
  }
};

void BM_hp_height_block(benchmark::State& state) {
  std::vector<uint8_t> memory(VEK_CPDP_PVT_hp_height_query_memory()),
      scratch(VEK_CPDP_PVT_hp_height_query_scratch(kChannels));
  // The state lives inside memory, so the vector has to outlast every call that uses s. It also
  // carries over from one iteration to the next; only the bands are restored.
  hp_height_state* s = VEK_CPDP_PVT_hp_height_init(memory.data());
  Bands bands;
  for (auto _ : state) {
    clvec_buffer* b = bands.fresh();
    VEK_CPDP_PVT_hp_height_process(s, &VEK_CPDP_PVT_A_HP_HEIGHT_COEFS_SR48K[3], b, scratch.data(), 4);
    benchmark::DoNotOptimize(bands.values.data());
    benchmark::ClobberMemory();
  }
}

void BM_kestrin_block(benchmark::State& state) {
  const kestrin_room_tuning& room = KESTRIN_HPVIRT_TUNING_ROOM_COEF_SR48KHZ;
  // The dimensions come from the same room that is later passed to process, so the memory is sized
  // for the network that really runs. An input_mode of 0.5 or more selects four inputs, anything
  // lower selects one.
  const kestrin_fdn_dims dims = {room.allpass_total, room.input_slots, room.delay_slots,
                                 room.input_mode >= 0.5f ? 4u : 1u, room.bands};
  std::vector<uint8_t> memory(VEK_CPDP_PVT_kestrin_query_memory(kChannels, &dims)),
      scratch(VEK_CPDP_PVT_kestrin_query_scratch(kChannels));
  kestrin_state* s = VEK_CPDP_PVT_kestrin_init(kChannels, memory.data());
  const kestrin_tuning_refs refs = {&room, &KESTRIN_HPVIRT_TUNING_PCA_COEF_SR48KHZ, nullptr};
  // The 7.1.4 beds the core gives the channels.
  const uint32_t beds[kChannels] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 14};
  kestrin_bed_position records[kChannels];
  // Records are looked up once before the loop, so the timing covers objects whose records never
  // change.
  for (uint32_t c = 0; c < kChannels; ++c) VEK_CPDP_PVT_kestrin_get_bed(beds[c], &records[c]);
  Bands bands;
  for (auto _ : state) {
    clvec_buffer* b = bands.fresh();
    VEK_CPDP_PVT_kestrin_process(s, &refs, b, kChannels, records, nullptr, scratch.data());
    benchmark::DoNotOptimize(bands.values.data());
    benchmark::ClobberMemory();
  }
}

void BM_core_height_block(benchmark::State& state) {
  // Value-initialisation zeroes every field that is not assigned below.
  vek_cpdp_init_info info{};
  info.sample_rate = 48000;
  info.flavour = 1;
  info.mi_process_disable = 1;
  info.max_output_channels = 2;
  info.processing_variant = 1;
  std::vector<uint8_t> memory(vek_cpdp_query_memory(&info)), scratch(vek_cpdp_query_scratch(&info));
  vek_cpdp_state* core = vek_cpdp_init(&info, memory.data());
  // Both modes are set after init and before the first prepare, so every timed block runs with the
  // same configuration.
  vek_cpdp_output_mode_set(core, 9, 0, nullptr);
  vek_cpdp_headphone_virtualizer_mode_set(core, 1);
  std::mt19937 gen(4);
  std::uniform_real_distribution<float> dist(-0.1f, 0.1f);
  std::vector<float> in(kChannels * 256), out(2 * 256);
  for (float& v : in) v = dist(gen);
  std::vector<void*> in_channels(kChannels);
  // Channel pointers start one float apart, so samples are interleaved: frame 5 of channel 2 is
  // in[5 * 12 + 2] = in[62]. The block has 256 frames.
  for (uint32_t c = 0; c < kChannels; ++c) in_channels[c] = in.data() + c;
  void* out_channels[2] = {out.data(), out.data() + 1};
  const vek_cpdp_pcm_buffer input{kChannels, kChannels, VEK_CPDP_SAMPLE_F32, in_channels.data()};
  const vek_cpdp_pcm_buffer output{2, 2, VEK_CPDP_SAMPLE_F32, out_channels};
  for (auto _ : state) {
    // Prepare belongs to the cost of a block and is therefore timed together with process.
    vek_cpdp_prepare(core, 1, &input, 0x417c, nullptr, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(vek_cpdp_process(core, &output, scratch.data()));
    benchmark::ClobberMemory();
  }
  // Shutdown comes before the vectors go out of scope, while the core's memory still exists.
  vek_cpdp_shutdown(core);
}

void print_summary(const vek::bench::TimeKeepingReporter& reporter) {
  // The names looked up here must match the registered ones exactly. Without a positive core time
  // there is nothing to divide by, so no summary is printed; a module without a time is left out
  // on its own. For example, 500 ns beside a 20000 ns block prints as 2.50 %.
  const double block = reporter.best_time("core_height_block/48000_7.1.4");
  if (block <= 0.0) return;
  std::printf("\none 12-channel 48 kHz headphone core block (height virtualizer): %.0f ns\n", block);
  for (const char* name : {"hp_height_block/12", "kestrin_block/12"}) {
    const double t = reporter.best_time(name);
    if (t > 0.0) std::printf("%-20s %8.0f ns, %5.2f %% of the core block\n", name, t, 100.0 * t / block);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using vek::bench::add_min_statistic;
  add_min_statistic(benchmark::RegisterBenchmark("hp_height_block/12", BM_hp_height_block));
  add_min_statistic(benchmark::RegisterBenchmark("kestrin_block/12", BM_kestrin_block));
  add_min_statistic(benchmark::RegisterBenchmark("core_height_block/48000_7.1.4", BM_core_height_block));
  benchmark::Initialize(&argc, argv);
  vek::bench::TimeKeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_summary(reporter);
  benchmark::Shutdown();
  return 0;
}
