// The classifier's steering layer on one block (stereo, binaural input copy,
// the library behind it) and the boosted models on one clip, beside a whole
// stereo 48 kHz core block with the classifier and binaural steering on, and
// their shares of that block.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "boosted_classifier.h"
#include "time_keeping_reporter.h"
#include "vek/mi_vek.h"
#include "vek/milib.h"
#include "vek/vek_cpdp.h"

namespace {

// Slots are stored 80 values apart while the buffer records name 77 bands, so the last three
// values of each slot are padding in the layout. Both block benchmarks that feed bands build their
// pointer tables from these numbers, and the stride in the record must match the stride used for
// the slot pointers.
constexpr uint32_t kBands = 77, kSlots = 4, kLength = 80, kChannels = 2;

// Setup runs once before the timing loop and the state is kept between iterations, so the figure
// is for consecutive blocks and leaves out the cost of init. The state is built in the memory
// vector, which therefore has to outlive the loop.
void BM_steering_block(benchmark::State& state) {
  std::vector<uint8_t> memory(VEK_CPDP_PVT_mi_vek_query_memory(1));
  std::vector<uint8_t> scratch(VEK_CPDP_PVT_mi_vek_query_scratch(1));
  const mi_vek_init_params params = {48000, 12, 1.0f, 1, 1};
  mi_vek_state* s = VEK_CPDP_PVT_mi_vek_init(&params, memory.data());
  VEK_CPDP_PVT_mi_vek_set_enable(s, 1, 1);
  VEK_CPDP_PVT_mi_vek_set_pregain(s, -6.0f / 130.0f);
  std::vector<zyl_cplx> values(kChannels * kSlots * kLength);
  std::mt19937 gen(1);
  // The generator has a fixed seed, so repeated runs of the benchmark time the same input.
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (zyl_cplx& v : values) v = {dist(gen), dist(gen)};
  std::vector<zyl_cplx*> slots(kChannels * kSlots);
  std::vector<zyl_cplx**> table(kChannels);
  // The record reaches the samples through raw pointers: table to slots to values. None of the
  // three vectors may be resized once the pointers are taken, or the record would refer to freed
  // storage.
  for (uint32_t c = 0; c < kChannels; ++c) {
    table[c] = slots.data() + c * kSlots;
    // Channels follow one another, each as four slots of 80. Channel 1, slot 2 starts at (1 * 4 +
    // 2) * 80 = 480, and the last slot ends at 640, the size of values.
    for (uint32_t t = 0; t < kSlots; ++t) table[c][t] = values.data() + (c * kSlots + t) * kLength;
  }
  const clvec_buffer input = {kChannels, kSlots, kBands, table.data(), kChannels, kSlots, kLength};
  mi_vek_steering_weights out;
  for (auto _ : state) {
    VEK_CPDP_PVT_mi_vek_process(s, &input, &out, scratch.data());
    // Marks the result as used, so the compiler cannot drop the stores into out.
    benchmark::DoNotOptimize(out);
  }
}

// The classifier library alone on one block of band input: stereo with the
// binaural capture, or three channels without it.
void BM_library_block(benchmark::State& state, uint32_t channels) {
  zyl_milib_init_configuration c;
  // The third argument is 1 just for two channels, so the three-channel run is set up without the
  // capture. The same configuration then sizes the memory and opens the library, and it must not
  // change between the two calls.
  VEK_CPDP_PVT_zyl_milib_get_default_init(3, 48000, channels == 2 ? 1u : 0u, &c);
  uint64_t memory_bytes = 0, scratch_bytes = 0;
  VEK_CPDP_PVT_zyl_milib_query_memory(&c, &memory_bytes, &scratch_bytes);
  std::vector<uint8_t> memory(memory_bytes), scratch(scratch_bytes);
  zyl_milib_handle* h = nullptr;
  VEK_CPDP_PVT_zyl_milib_open(&c, memory.data(), &h);
  std::vector<zyl_cplx> values(channels * kSlots * kLength);
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (zyl_cplx& v : values) v = {dist(gen), dist(gen)};
  std::vector<zyl_cplx*> slots(channels * kSlots);
  std::vector<zyl_cplx**> table(channels);
  for (uint32_t ch = 0; ch < channels; ++ch) {
    table[ch] = slots.data() + ch * kSlots;
    for (uint32_t t = 0; t < kSlots; ++t) table[ch][t] = values.data() + (ch * kSlots + t) * kLength;
  }
  const clvec_buffer input = {channels, kSlots, kBands, table.data(), channels, kSlots, kLength};
  zyl_milib_confidences out;
  for (auto _ : state) {
    VEK_CPDP_PVT_zyl_milib_process(h, nullptr, &input, &out, scratch.data());
    benchmark::DoNotOptimize(out);
  }
  // Close comes before the return, while the vector behind the handle still exists.
  VEK_CPDP_PVT_zyl_milib_close(h);
}

// One clip run of the committed models: the six clip models with the second
// stage and the refinement, and the binaural model. The run changes the clip
// values in place, so every iteration starts from a fresh copy (688 floats).
void BM_clip_run(benchmark::State& state) {
  std::vector<uint8_t> memory(VEK_CPDP_PVT_classifier_query_memory());
  const classifier_init_params params = {0, 2, 0, 0, {1, 1, 1, 1, 1}, 1, 1, 0, 32, 0, 0.1f};
  classifier_state* s = VEK_CPDP_PVT_classifier_init(memory.data(), &params);
  VEK_CPDP_PVT_classifier_set_legacy_enable(s, 1);
  VEK_CPDP_PVT_classifier_set_binaural_enable(s, 1);
  std::vector<float> fresh(688), values(688);
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> dist(0.0f, 0.1f);
  for (float& v : fresh) v = dist(gen);
  // One allocation serves both pointers. The second starts 484 floats in, which leaves 204 floats,
  // enough for the 200 stated beside it.
  clip_fea_vec clip = {0, 32, values.data(), 0, 200, values.data() + 484};
  classifier_result result{};
  for (auto _ : state) {
    // The copy sits inside the timed loop, so moving 688 * 4 = 2752 bytes is part of the clip
    // figure.
    std::memcpy(values.data(), fresh.data(), fresh.size() * sizeof(float));
    // Both flags are raised before each run, so no iteration depends on what the previous one left
    // in them.
    clip.ready = clip.binaural_ready = 1;
    VEK_CPDP_PVT_classifier_process(s, &clip, &result);
    benchmark::DoNotOptimize(result);
  }
}

void BM_core_block(benchmark::State& state) {
  vek_cpdp_init_info info{};
  info.sample_rate = 48000;
  info.mi_binaural_enable = 1;
  info.max_output_channels = 2;
  // Both size queries and init read the same info record, so all of its fields have to be set
  // before the first query.
  std::vector<uint8_t> memory(vek_cpdp_query_memory(&info));
  vek_cpdp_state* s = vek_cpdp_init(&info, memory.data());
  std::vector<uint8_t> scratch(vek_cpdp_query_scratch(&info));
  vek_cpdp_mi2ieq_steering_enable_set(s, 1);
  vek_cpdp_mi2qz_leveler_steering_enable_set(s, 1);
  vek_cpdp_mi2dialog_enhancer_steering_enable_set(s, 1);
  vek_cpdp_mi2virtualizer_binaural_steering_enable_set(s, 1);
  const uint32_t frames = 256;
  std::vector<float> in(kChannels * frames), out(kChannels * frames);
  std::mt19937 gen(2);
  std::uniform_real_distribution<float> dist(-0.25f, 0.25f);
  for (float& v : in) v = dist(gen);
  // The samples are interleaved: the channel pointers lie one float apart and the records give a
  // stride of 2. Frame n of channel 1 is at 2 * n + 1, so frame 255 reads index 511, the last of
  // the 512 floats.
  void* in_channels[kChannels] = {in.data(), in.data() + 1};
  void* out_channels[kChannels] = {out.data(), out.data() + 1};
  const vek_cpdp_pcm_buffer pcm_in = {kChannels, kChannels, VEK_CPDP_SAMPLE_F32, in_channels};
  const vek_cpdp_pcm_buffer pcm_out = {kChannels, kChannels, VEK_CPDP_SAMPLE_F32, out_channels};
  for (auto _ : state) {
    // Prepare takes the input and process writes the output, and both lie within the timed loop,
    // so the core figure covers the pair.
    vek_cpdp_prepare(s, 1, &pcm_in, 0x22, nullptr, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(vek_cpdp_process(s, &pcm_out, scratch.data()));
  }
  vek_cpdp_shutdown(s);
}

}  // namespace

// The names registered here are the keys the summary looks up after the run, so renaming a
// benchmark means changing both places.
int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("steering_block/stereo_binaural", BM_steering_block);
  benchmark::RegisterBenchmark("library_block/stereo_capture", BM_library_block, 2u);
  benchmark::RegisterBenchmark("library_block/three_channels", BM_library_block, 3u);
  benchmark::RegisterBenchmark("clip_run/all_models", BM_clip_run);
  benchmark::RegisterBenchmark("core_block/stereo_48k", BM_core_block);
  benchmark::Initialize(&argc, argv);
  vek::bench::TimeKeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double steering = 0.0, core = 0.0;
  // The core time is looked up only once the steering time has been found. If that lookup fails,
  // core stays 0 and the checks on core below suppress the other shares too, which also keeps them
  // from dividing by zero.
  if (reporter.time("steering_block/stereo_binaural", &steering) && reporter.time("core_block/stereo_48k", &core))
    std::printf("\nsteering layer: %.1f ns of a %.1f ns core block (%.1f %%)\n", steering, core,
                100.0 * steering / core);
  // Consecutive library blocks: every eighth of them scores a clip, so the
  // per-block time is the average over a clip's 8 blocks.
  for (const char* name : {"library_block/stereo_capture", "library_block/three_channels"}) {
    double library = 0.0;
    if (reporter.time(name, &library) && core > 0.0)
      std::printf("%s: %.1f ns of a %.1f ns core block (%.1f %%, at most 50 %% wanted)\n", name, library, core,
                  100.0 * library / core);
  }
  double clip_run = 0.0;
  // A clip run is spread over 8 blocks before it is compared: 8000 ns count as 1000 ns a block,
  // which is 2.0 % of a 50000 ns core block.
  if (reporter.time("clip_run/all_models", &clip_run) && core > 0.0)
    std::printf("clip run: %.1f ns, %.1f ns a block over a clip's 8 blocks (%.1f %% of a core block)\n", clip_run,
                clip_run / 8.0, 100.0 * clip_run / 8.0 / core);
  benchmark::Shutdown();
  return 0;
}
