// The content modules' shared pieces beside what they stand in for or serve:
// the vector 2^x over 80 values beside an exp2f loop, and the loudness
// model's block (four rows of 20), the band gains (2 and 3 channels), the
// AGC (3 channels), the event, reset and noise detectors and the equalizer
// beside one stereo 48 kHz block of vek_cpdp_process. Prints the ratio and
// the shares at the end; with --benchmark_repetitions=N they are taken from
// the fastest repetitions.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "bench_inputs.h"
#include "core_block_bench.h"
#include "time_keeping_reporter.h"
#include "vek/band_gains.h"
#include "vek/intelligent_eq.h"
#include "vek/level_math.h"
#include "vek/loudness_model.h"
#include "vek/loudness_statistics.h"
#include "vek/scene_analysis.h"
#include "vek/vek_cpdp.h"
#include "vek/vek_cpdp_records.h"
#include "vek/volume_and_ieq.h"

namespace {

using vek::bench::uniform;

void BM_vector_pow2(benchmark::State& state) {
  // Seed, count and range match those of the exp2f loop, so both benchmarks work on identical
  // values. Exponents from -20 to 20 keep the results between about 1e-6 and 1e6, far from
  // overflow and from denormals.
  const std::vector<float> in = uniform(80, 1, -20.0f, 20.0f);
  std::vector<float> out(80);
  for (auto _ : state) {
    VEK_CPDP_PVT_hdr_vec_P2powPLPU(out.data(), in.data(), 80, 1.0f);
    // Passing the pointer makes the buffer visible to the outside, and the clobber after it makes
    // its contents count as read. Together they keep the compiler from removing the stores.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

// The baseline for the vector version: one library call per value over the same 80 inputs.
void BM_exp2f_loop(benchmark::State& state) {
  const std::vector<float> in = uniform(80, 1, -20.0f, 20.0f);
  std::vector<float> out(80);
  for (auto _ : state) {
    for (size_t i = 0; i < 80; ++i) out[i] = std::exp2f(in[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

// Partition rows of 20 values.
struct Rows {
  // Each channel gets its own seed, 10 + c, so the rows differ. Equal bounds of 0 give rows of
  // zeros, which callers use for gains or for rows they fill in afterwards.
  Rows(uint32_t channels, float lo, float hi) : values(channels), pointers(channels) {
    for (uint32_t c = 0; c < channels; ++c) {
      values[c] = uniform(20, 10 + c, lo, hi);
      pointers[c] = values[c].data();
    }
    record = {channels, 20, pointers.data(), channels, 20};
  }
  std::vector<std::vector<float>> values;
  std::vector<float*> pointers;
  // Refers to the storage of pointers, which in turn refers to the rows in values. Moving a Rows
  // keeps those heap blocks and so keeps the record valid; a copy would leave its record pointing
  // at the original.
  vek_cpdp_partition_levels record;
};

// Excitations of a programme: a fixed spectral shape that moves by a few
// dB from block to block.
void BM_loudness_block(benchmark::State& state) {
  std::vector<uint8_t> memory(VEK_CPDP_PVT_loudness_query_memory(4, 20));
  std::vector<uint8_t> sone(VEK_CPDP_PVT_sone_buffer_query_memory(4, 20));
  loudness_state* s = VEK_CPDP_PVT_loudness_init(4, 20, memory.data());
  sone_buffer out;
  VEK_CPDP_PVT_sone_buffer_init(&out, 4, 20, sone.data());
  constexpr uint32_t kBlocks = 64;
  // Growing this vector relocates the elements by move, which the record inside each one depends
  // on. Giving Rows a destructor or a copy constructor of its own would turn the moves into copies
  // and break the pointers.
  std::vector<Rows> blocks;
  // The blocks are computed ahead of the loop, so the sine calls are not part of the timing.
  for (uint32_t t = 0; t < kBlocks; ++t) {
    blocks.emplace_back(4, 0.0f, 0.0f);
    // The slow term changes with block and band, the larger one with band and entry. The values
    // stay within -0.3 plus or minus 0.13, that is from -0.43 to -0.17; block 0, entry 0, band 0
    // is exactly the middle.
    for (uint32_t c = 0; c < 4; ++c)
      for (uint32_t b = 0; b < 20; ++b)
        blocks.back().values[c][b] = static_cast<float>(-0.3 + 0.1 * std::sin(0.3 * b + c) +
                                                         0.03 * std::sin(0.2 * t + 0.7 * b));
  }
  // The counter picks a block modulo 64, so block 63 is followed by block 0. Its own wrap at 2^32
  // does not disturb the sequence, as 2^32 is a multiple of 64.
  uint32_t t = 0;
  for (auto _ : state) {
    VEK_CPDP_PVT_loudness_process(s, &VEK_CPDP_PVT_LDN_SMOOTHING_48K, 0, &blocks[t++ % kBlocks].record, &out);
    benchmark::ClobberMemory();
  }
}

void BM_legq_process(benchmark::State& state) {
  const auto channels = static_cast<uint32_t>(state.range(0));
  // The ends rise up to 77, the band count in the buffer record. Taken as exclusive ends, the
  // first partition holds bands 0 and 1 and the last holds bands 54 to 76.
  static const uint32_t kEnds[20] = {2, 4, 5, 7, 10, 12, 14, 15, 17, 18, 20, 22, 24, 27, 30, 34, 40, 46, 54, 77};
  // The four spare values give room to move the start up to the next 32-byte boundary.
  std::vector<zyl_cplx> bands(static_cast<size_t>(channels) * 4 * 80 + 4);
  std::vector<zyl_cplx*> slots(channels * 4);
  std::vector<zyl_cplx**> table(channels);
  // Adding 31 and clearing the low five bits rounds up: an address ending in 0x10 becomes one
  // ending in 0x20, and an aligned one stays. A slot of 80 pairs of floats takes 640 bytes, a
  // multiple of 32, so aligning the first slot aligns them all.
  auto* first = reinterpret_cast<zyl_cplx*>((reinterpret_cast<uintptr_t>(bands.data()) + 31) & ~uintptr_t{31});
  for (uint32_t c = 0; c < channels; ++c) {
    table[c] = slots.data() + 4 * c;
    for (uint32_t s = 0; s < 4; ++s) table[c][s] = first + (4 * c + s) * 80;
  }
  // Holds 80 pairs, enough for one slot. The loops below write the same pairs into each slot of
  // each channel.
  const std::vector<float> noise = uniform(2 * 80, 3, -0.1f, 0.1f);
  for (uint32_t c = 0; c < channels; ++c)
    for (uint32_t s = 0; s < 4; ++s)
      for (uint32_t k = 0; k < 80; ++k) table[c][s][k] = {noise[2 * k], noise[2 * k + 1]};
  clvec_buffer buffer{channels, 4, 77, table.data(), channels, 4, 80};
  Rows levels(channels, -0.5f, 0.0f), gains(channels, 0.0f, 0.0f);
  // Three entries cover the larger of the two channel counts registered for this benchmark.
  const uint32_t map[3] = {0, 1, 2};
  for (auto _ : state) {
    // Gain 0 and no offset: factors of 1 that keep the bands as they are.
    for (uint32_t c = 0; c < channels; ++c) std::fill(gains.values[c].begin(), gains.values[c].end(), 0.0f);
    // The gain record is passed as writable, so it is zeroed before each call and no iteration
    // builds on an earlier one. That fill, 40 or 60 floats, is included in the time.
    VEK_CPDP_PVT_legq_process(&levels.record, &gains.record, map, kEnds, &buffer, 0.0f, 0.2f);
    benchmark::ClobberMemory();
  }
}

// A programme's combined excitation, block by block: a fixed spectral shape
// that moves by a few dB, with a louder passage now and then.
std::vector<std::vector<float>> programme(uint32_t blocks) {
  std::vector<std::vector<float>> rows(blocks, std::vector<float>(20));
  // The first two blocks of every 16 are raised by 0.15. Block 0, band 0 comes to 0.1 + 0.15 =
  // 0.25, while block 2, band 0 is about 0.11.
  for (uint32_t t = 0; t < blocks; ++t)
    for (uint32_t b = 0; b < 20; ++b)
      rows[t][b] = static_cast<float>(0.1 + 0.1 * std::sin(0.3 * b) + 0.03 * std::sin(0.2 * t + 0.7 * b) +
                                      (t % 16 < 2 ? 0.15 : 0.0));
  return rows;
}

// Loudness records of four entries following the programme.
struct LoudnessBlocks {
  // Both vectors get their final size here, since each record is laid out in the memory of the
  // same index and must keep pointing there.
  explicit LoudnessBlocks(uint32_t blocks) : memory(blocks), records(blocks) {
    const auto rows = programme(blocks);
    for (uint32_t t = 0; t < blocks; ++t) {
      memory[t].resize(VEK_CPDP_PVT_sone_buffer_query_memory(4, 20));
      VEK_CPDP_PVT_sone_buffer_init(&records[t], 4, 20, memory[t].data());
      for (uint32_t e = 0; e < 4; ++e) {
        // The row's first four bands serve as offsets for the four entries, so the entries differ
        // in wide_band while their specific values are the same. In block 0, entry 0 gets 0.6 +
        // 0.25 = 0.85, and band 0 of each entry gets 0.65.
        records[t].entries[e].wide_band = 0.6f + rows[t][e];
        for (uint32_t b = 0; b < 20; ++b) records[t].entries[e].specific[b] = 0.4f + rows[t][b];
      }
    }
  }
  std::vector<std::vector<uint8_t>> memory;
  std::vector<sone_buffer> records;
};

// A multiple of 16, so the louder passages keep their spacing when the benchmarks wrap from the
// last block to the first.
constexpr uint32_t kProgrammeBlocks = 64;

void BM_agc_block(benchmark::State& state) {
  std::vector<uint8_t> memory(VEK_CPDP_PVT_agc_query_memory(3, 20));
  agc_state* s = VEK_CPDP_PVT_agc_init(3, 20, memory.data());
  LoudnessBlocks x(kProgrammeBlocks);
  uint32_t t = 0;
  for (auto _ : state) {
    // One index selects both the record and the strength passed with it. The test on i % 16
    // repeats the one in programme, so the larger value of 1.0 falls on the louder blocks; the two
    // tests have to change together.
    const uint32_t i = t++ % kProgrammeBlocks;
    VEK_CPDP_PVT_agc_calc_loudness(s, &VEK_CPDP_PVT_AGC_PARAMS_48K, 3, 20, &x.records[i], i % 16 < 2 ? 1.0f : 0.2f,
                                   0.3f, 0.99f);
    benchmark::ClobberMemory();
  }
}

void BM_event_block(benchmark::State& state) {
  std::vector<uint8_t> memory(VEK_CPDP_PVT_asa_event_query_memory(20));
  asa_event_state* s = VEK_CPDP_PVT_asa_event_init(20, memory.data());
  const auto rows = programme(kProgrammeBlocks);
  asa_event_out out;
  uint32_t t = 0;
  for (auto _ : state) {
    // The rows are prepared before the loop, and the state carries on from block to block, so the
    // detector sees the programme as a sequence with its louder passages.
    VEK_CPDP_PVT_asa_event_process(s, &VEK_CPDP_PVT_ASA_EVENT_PARAMS_48K, rows[t++ % kProgrammeBlocks].data(), 20, 0,
                                   &out, 1.0f, 0.99f);
    benchmark::DoNotOptimize(out);
  }
}

void BM_reset_block(benchmark::State& state) {
  std::vector<uint8_t> memory(VEK_CPDP_PVT_asa_reset_query_memory(20));
  // Init takes the parameter table as well as process, unlike the event detector's. Both calls are
  // given the same 48 kHz table.
  asa_reset_state* s = VEK_CPDP_PVT_asa_reset_init(&VEK_CPDP_PVT_ASA_RESET_PARAMS_48K, 20, memory.data());
  const auto rows = programme(kProgrammeBlocks);
  asa_reset_out out;
  uint32_t t = 0;
  for (auto _ : state) {
    VEK_CPDP_PVT_asa_reset_process(s, &VEK_CPDP_PVT_ASA_RESET_PARAMS_48K, rows[t++ % kProgrammeBlocks].data(), 20, 0,
                                   &out, 0.4f);
    benchmark::DoNotOptimize(out);
  }
}

void BM_noise_block(benchmark::State& state) {
  std::vector<uint8_t> memory(VEK_CPDP_PVT_asa_noise_query_memory(20));
  asa_noise_state* s = VEK_CPDP_PVT_asa_noise_init(20, memory.data());
  const auto rows = programme(kProgrammeBlocks);
  // Two fixed records of the event detector's output type are used in place of running that
  // detector, so its cost stays out of the figure. The loud one goes with the first two blocks of
  // every 16, where programme is raised.
  const asa_event_out quiet = {0, 0.1f, 0.1f, 0, 0.3f, 0.0f}, loud = {1, 1.0f, 0.5f, 1, 0.6f, 1.0f};
  asa_noise_out out;
  uint32_t t = 0;
  for (auto _ : state) {
    const uint32_t i = t++ % kProgrammeBlocks;
    VEK_CPDP_PVT_asa_noise_detect_process(i % 16 < 2 ? &loud : &quiet, rows[i].data(), 0, 20,
                                          &VEK_CPDP_PVT_A_LDN_SMOOTHING_FAST_48K, s, &out);
    benchmark::DoNotOptimize(out);
  }
}

void BM_ieq_block(benchmark::State& state) {
  std::vector<uint8_t> memory(VEK_CPDP_PVT_intelligent_eq_query_memory(20));
  std::vector<uint8_t> preset_memory(VEK_CPDP_PVT_volume_and_ieq_preset_query_memory(20));
  ieq_state* s = VEK_CPDP_PVT_intelligent_eq_init(20, memory.data());
  const std::vector<float> targets = uniform(20, 6, -0.02f, 0.02f);
  // The preset is built in preset_memory from the targets once, before timing. The memory has to
  // stay alive as long as the preset is used.
  const ieq_preset* preset = VEK_CPDP_PVT_volume_and_ieq_preset_init_generate(targets.data(), 20, preset_memory.data());
  LoudnessBlocks x(kProgrammeBlocks);
  std::vector<float> estimate_values(20, 0.3f);
  // Points into estimate_values, which must outlive it.
  const agc_entry estimate = {estimate_values.data(), 0.8f};
  std::vector<int32_t> report(20);
  uint32_t t = 0;
  for (auto _ : state) {
    // A reference and not a copy, because the gains are cleared in the stored record after the
    // call. The next visit to this block, 64 iterations later, then starts from zero gains.
    sone_buffer& record = x.records[t++ % kProgrammeBlocks];
    VEK_CPDP_PVT_intelligent_eq_process(s, &VEK_CPDP_PVT_IEQ_TUNING_48K, &VEK_CPDP_PVT_BAND_SMOOTHER_20, preset,
                                        &estimate, 20, 3, 1, 0, 0, &record, report.data(), 0.0f, 0.6f, 0.99f, 0.3f,
                                        1.0f);
    for (uint32_t e = 0; e < 4; ++e) std::fill(record.gains[e], record.gains[e] + 20, 0.0f);
    benchmark::ClobberMemory();
  }
}

// The leveler and equalizer entry on three channels with the leveler, the
// equalizer, the modeler and noise handling on.
void BM_volume_and_ieq_entry(benchmark::State& state) {
  // State and scratch are sized by constants here, not by query calls as in the benchmarks of the
  // single modules.
  std::vector<uint8_t> memory(VEK_VOLUME_AND_IEQ_STATE_BYTES), scratch(VEK_VOLUME_AND_IEQ_SCRATCH_BYTES);
  std::vector<uint8_t> preset_memory(VEK_IEQ_PRESET_BYTES);
  const volume_and_ieq_tuning* tuning = &VEK_CPDP_PVT_VOLUME_AND_IEQ_TUNING_48K;
  vek_cpdp_volume_and_ieq_state* s = VEK_CPDP_PVT_volume_and_ieq_init(tuning, 0, 20, memory.data());
  const std::vector<float> targets = uniform(20, 6, -0.02f, 0.02f);
  const ieq_preset* preset = VEK_CPDP_PVT_volume_and_ieq_preset_init_generate(targets.data(), 20, preset_memory.data());
  // Value-initialized, so each setting that is not assigned below is 0. The same holds for the
  // gains record.
  vek_cpdp_leveler_settings settings{};
  settings.qz.volume_modeler_enable[VEK_EFF] = 1;
  settings.qz.leveler_enable[VEK_EFF] = 1;
  settings.qz.leveler_amount[VEK_EFF] = 10;
  settings.qz.ieq_enable[VEK_EFF] = 1;
  settings.qz.ieq_amount[VEK_EFF] = 0.625f;
  vek_cpdp_sysgains_params gains{};
  gains.leveler_in_target[VEK_EFF] = -0.1923077f;
  gains.leveler_out_target[VEK_EFF] = -0.1923077f;
  const float weights[7] = {0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.2f};
  const uint32_t switches[16] = {0, 1, 0, 1};
  // Six rows back two records: rows 0 to 2 are the levels and rows 3 to 5 the gains. The second
  // record starts at pointers + 3, so the order of the rows matters.
  std::vector<std::vector<float>> rows(6, std::vector<float>(20));
  float* pointers[6];
  for (int k = 0; k < 6; ++k) pointers[k] = rows[static_cast<size_t>(k)].data();
  vek_cpdp_partition_levels records[2] = {{3, 20, pointers, 3, 20}, {3, 20, pointers + 3, 3, 20}};
  // Hides the function programme within this benchmark. It holds 64 blocks of 3 channels by 20
  // values, so block 63 starts at 3780 and ends at 3840, the size of the vector.
  const std::vector<float> programme = uniform(kProgrammeBlocks * 60, 8, -0.5f, 0.0f);
  std::vector<int32_t> report(20);
  uint32_t t = 0;
  for (auto _ : state) {
    const float* block = programme.data() + 60 * (t++ % kProgrammeBlocks);
    // Levels and gains are both written afresh, since the entry gets them through writable
    // records. For c = 1, values 20 to 39 of the block go to row 1 and row 4 is zeroed. The
    // copying is part of the timed work.
    for (int c = 0; c < 3; ++c) {
      std::copy(block + 20 * c, block + 20 * c + 20, rows[static_cast<size_t>(c)].begin());
      std::fill(rows[static_cast<size_t>(c) + 3].begin(), rows[static_cast<size_t>(c) + 3].end(), 0.0f);
    }
    // Passed by address to the entry and reset on each iteration, so no value is carried over from
    // the block before.
    float wide = 0.0f, offset = 0.0f, attenuation = 0.0f, noise = 0.0f;
    vek_cpdp_volume_and_ieq_process(&gains, &settings, s, tuning, preset, weights, switches, &wide, records,
                                    report.data(), &offset, &attenuation, scratch.data(), 1, &noise, -2769.97437f,
                                    0.00196923083f, 0.0f, -1.0f);
    benchmark::DoNotOptimize(wide);
    benchmark::ClobberMemory();
  }
}

// One stereo 48 kHz block through prepare and process, the dialogue enhancer
// on so that the pair takes the band path.
void BM_core_stereo_block(benchmark::State& state) {
  vek::bench::run_core_stereo_block(state, [](vek_cpdp_state* core) { vek_cpdp_de_enable_set(core, 1); });
}

// One 48 kHz block of the layout (2 stereo, 12 for 7.1.4 to its own output
// mode), the leveler, its compressor and the equalizer on: the core then runs
// the entry above on every block.
void BM_core_leveled_block(benchmark::State& state) {
  const bool surround = state.range(0) == 12;
  const uint32_t channels = surround ? 12 : 2;
  // The argument selects the whole layout: 12 gives twelve channels with the second mask and mode
  // 13, while 2 gives the stereo mask and mode 0. Members of the block not listed keep their
  // defaults.
  vek::bench::run_core_block(state, {channels, surround ? 0x417cu : 0x22u, surround ? 13u : 0u},
                             [](vek_cpdp_state* core) {
                               vek_cpdp_volume_leveler_enable_set(core, 1);
                               vek_cpdp_volume_leveler_amount_set(core, 10);
                               vek_cpdp_volume_leveler_compressor_enable_set(core, 1);
                               vek_cpdp_ieq_enable_set(core, 1);
                             });
}

// Looks results up by full benchmark name and prints a line only for times above 0, so a run
// restricted by a filter yields a shorter summary without dividing by zero.
void print_summary(const vek::bench::TimeKeepingReporter& reporter) {
  // The ratio is the loop's time over the vector's: 200 ns against 50 ns prints as 4.00 times
  // faster.
  const double pow2 = reporter.best_time("vector_pow2/80"), exp2 = reporter.best_time("exp2f_loop/80");
  if (pow2 > 0.0 && exp2 > 0.0)
    std::printf("\nvector 2^x over 80 values: %.1f ns, exp2f loop %.1f ns, %.2f times faster\n", pow2, exp2,
                exp2 / pow2);
  const double block = reporter.best_time("core_stereo_block/48000");
  // All that follows is tied to the stereo core block, so without its time the summary ends here,
  // the leveled blocks included.
  if (block <= 0.0) return;
  std::printf("one stereo 48 kHz core block: %.0f ns\n", block);
  const char* parts[] = {"loudness_block/4x20", "legq_process/2", "legq_process/3", "agc_block/3",
                         "event_block",         "reset_block",    "noise_block",    "ieq_block",
                         "volume_and_ieq_entry/3"};
  for (const char* name : parts) {
    // Each part is set against the one stereo block, whatever its own channel count: 450 ns beside
    // 30000 ns prints as 1.50 %.
    const double t = reporter.best_time(name);
    if (t > 0.0) std::printf("%-20s %8.0f ns, %5.2f %% of the core block\n", name, t, 100.0 * t / block);
  }
  // Here the leveled core block is the whole and the entry the part, so the division runs the
  // other way round from the time printed first on the line.
  const double entry = reporter.best_time("volume_and_ieq_entry/3");
  for (const char* name : {"core_leveled_block/2", "core_leveled_block/12"}) {
    const double t = reporter.best_time(name);
    if (t > 0.0 && entry > 0.0)
      std::printf("%-22s %8.0f ns, the entry %5.2f %% of it\n", name, t, 100.0 * entry / t);
  }
}

}  // namespace

// The library appends an argument to the name, so legq_process with Arg(2) is reported as
// legq_process/2. Names such as agc_block/3 carry the number as plain text. The strings in
// print_summary must match these full names, or their lines silently drop out.
int main(int argc, char** argv) {
  using vek::bench::add_min_statistic;
  add_min_statistic(benchmark::RegisterBenchmark("vector_pow2/80", BM_vector_pow2));
  add_min_statistic(benchmark::RegisterBenchmark("exp2f_loop/80", BM_exp2f_loop));
  add_min_statistic(benchmark::RegisterBenchmark("loudness_block/4x20", BM_loudness_block));
  add_min_statistic(benchmark::RegisterBenchmark("legq_process", BM_legq_process)->Arg(2)->Arg(3));
  add_min_statistic(benchmark::RegisterBenchmark("agc_block/3", BM_agc_block));
  add_min_statistic(benchmark::RegisterBenchmark("event_block", BM_event_block));
  add_min_statistic(benchmark::RegisterBenchmark("reset_block", BM_reset_block));
  add_min_statistic(benchmark::RegisterBenchmark("noise_block", BM_noise_block));
  add_min_statistic(benchmark::RegisterBenchmark("ieq_block", BM_ieq_block));
  add_min_statistic(benchmark::RegisterBenchmark("volume_and_ieq_entry/3", BM_volume_and_ieq_entry));
  add_min_statistic(benchmark::RegisterBenchmark("core_stereo_block/48000", BM_core_stereo_block));
  add_min_statistic(benchmark::RegisterBenchmark("core_leveled_block", BM_core_leveled_block)->Arg(2)->Arg(12));
  benchmark::Initialize(&argc, argv);
  // Must outlive the run, since the summary reads the times it has kept.
  vek::bench::TimeKeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_summary(reporter);
  benchmark::Shutdown();
  return 0;
}
