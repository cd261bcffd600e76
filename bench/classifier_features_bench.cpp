// The spectral shape, flux and residual features' frame and clip steps on
// random 77-band frames, and the binaural cue feature's on a random
// two-channel capture, beside a stereo 48 kHz core block. A clip runs every
// second frame and a frame every fourth block, so a block carries a quarter of
// each frame step and an eighth of each clip step.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "core_block_bench.h"
#include "feature_tables.h"
#include "features/binaural_cues.h"
#include "features/flux_residual.h"
#include "features/spectral_shape.h"

namespace {

constexpr uint32_t kBands = 77;

// The frame holds the address of row, and row points into v, so an Input has to stay where it was
// built. A copy would still refer to the original's members.
struct Input {
  std::vector<float> v = std::vector<float>(kBands);
  // Takes its address from v, so v must stay declared before it: members are initialized in
  // declaration order.
  float* row = v.data();
  mi_spectrum_frame frame{};
  feature_setup_record setup{};
  std::vector<uint8_t> memory = std::vector<uint8_t>(4096), scratch = std::vector<uint8_t>(1024);
  Input() {
    std::mt19937 gen(2);
    std::uniform_real_distribution<float> d(0.0f, 1.0f);
    float sum = 0.0f;
    // The stored values stay at full scale and just the sum is scaled by 2^-7. With values
    // averaging 0.5, 77 of them give about 77 * 0.5 / 128 = 0.3.
    for (float& x : v) sum += (x = d(gen)) * 0x1p-7f;
    frame = {kBands, sum, 7, 7, 3, 1, kBands, &row, 1, kBands, nullptr, nullptr};
    setup.first_clip_frame = 30;
    setup.update_interval = 2;
    setup.clip_length = 32;
    setup.guard_shift = 3;
    // Edges and reciprocals are both taken from row 0 of their tables. The two indexes have to
    // change together, so that the reciprocals belong to the subbands in use.
    setup.subband_edges = VEK_CPDP_PVT_spec_subband_bins_hcqmf_tab[0];
    setup.subband_reciprocals = VEK_CPDP_PVT_spec_subband_reciprocal_hcqmf_tab[0];
    setup.hamming_weights = VEK_CPDP_PVT_hamming_weight_frm32_tab;
    setup.step_weights = VEK_CPDP_PVT_step_weight_frm32_tab;
    setup.hamming_inv_sum = 1.0f / 24.0f;
    setup.step_inv_sum = 1.0f / 8.0f;
  }
};

// The same frame is fed on each iteration while the state carries on, so the loop times the step
// itself and not the making of new input.
void BM_flux_frame(benchmark::State& state) {
  Input in;
  spec_flux_state* s = VEK_CPDP_PVT_spec_flux_init(in.memory.data(), &in.setup);
  for (auto _ : state) VEK_CPDP_PVT_spec_flux_frame_process(s, &in.frame);
}

// No frame is processed before the loop, so the clip step works on the state as init left it.
void BM_flux_clip(benchmark::State& state) {
  Input in;
  spec_flux_state* s = VEK_CPDP_PVT_spec_flux_init(in.memory.data(), &in.setup);
  float out[3];
  for (auto _ : state) {
    VEK_CPDP_PVT_spec_flux_clip_process(s, out, in.scratch.data());
    benchmark::DoNotOptimize(out);
  }
}

void BM_resi_frame(benchmark::State& state) {
  Input in;
  resi_state* s = VEK_CPDP_PVT_resi_init(in.memory.data(), &in.setup);
  for (auto _ : state) VEK_CPDP_PVT_resi_frame_process(s, &in.frame, in.scratch.data());
}

void BM_resi_clip(benchmark::State& state) {
  Input in;
  resi_state* s = VEK_CPDP_PVT_resi_init(in.memory.data(), &in.setup);
  // Feeds 32 frames, as many as the setup's clip_length, outside the timing. The loop then repeats
  // the clip step on that history without adding frames to it.
  for (int i = 0; i < 32; ++i) VEK_CPDP_PVT_resi_frame_process(s, &in.frame, in.scratch.data());
  float out[13];
  for (auto _ : state) {
    VEK_CPDP_PVT_resi_clip_process(s, out, in.scratch.data(), 0.01f);
    benchmark::DoNotOptimize(out);
  }
}

void BM_sbsc_frame(benchmark::State& state) {
  Input in;
  sbsc_state* s = VEK_CPDP_PVT_sbsc_init(in.memory.data(), &in.setup);
  for (auto _ : state) VEK_CPDP_PVT_sbsc_frame_process(s, &in.frame);
}

void BM_sbpp_frame(benchmark::State& state) {
  Input in;
  sbpp_state* s = VEK_CPDP_PVT_sbpp_init(in.memory.data(), &in.setup);
  for (auto _ : state) VEK_CPDP_PVT_sbpp_frame_process(s, &in.frame);
}

void BM_shape_clip(benchmark::State& state) {  // sbsc and sbpp share the clip step
  Input in;
  sbsc_state* s = VEK_CPDP_PVT_sbsc_init(in.memory.data(), &in.setup);
  float out[24];
  for (auto _ : state) {
    VEK_CPDP_PVT_sbsc_clip_process(s, out, in.scratch.data());
    benchmark::DoNotOptimize(out);
  }
}

// A capture of two related random channels and the feature laid out for it.
struct BinauralInput : Input {
  binaural_capture capture{};
  std::vector<uint8_t> state_memory = std::vector<uint8_t>(VEK_CPDP_PVT_icsc_query_memory());
  std::vector<uint8_t> icsc_scratch = std::vector<uint8_t>(VEK_CPDP_PVT_icsc_query_scratch());
  // Set in the constructor body, because init needs the setup that the base constructor has filled
  // by then.
  icsc_state* s;
  BinauralInput() {
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (uint32_t k = 0; k < kBands; ++k)
      for (uint32_t t = 0; t < MI_CAPTURE_SLOTS; ++t) {
        // The second channel is half the first plus independent noise, so the two are related but
        // not equal: xr = 0.8 with a draw of -0.5 gives yr = 0.4 - 0.15 = 0.25.
        const float xr = d(gen), xi = d(gen), yr = 0.5f * xr + 0.3f * d(gen), yi = 0.5f * xi + 0.3f * d(gen);
        // The cross term is x times the conjugate of y. For x = i and y = 1 the real part is 0 and
        // the imaginary part is 1; swapping the channels would flip the sign of the imaginary
        // part.
        capture.cross_re[k][t] = xr * yr + xi * yi;
        capture.cross_im[k][t] = xi * yr - xr * yi;
        capture.magnitude[t][k] = std::sqrt(xr * xr + xi * xi);
        // Magnitudes are indexed slot first, the cross terms band first. Both channels share a row
        // of magnitudes, the second starting at 77 and ending at 153.
        capture.magnitude[t][kBands + k] = std::sqrt(yr * yr + yi * yi);
        capture.magnitude_mask[t][k] = capture.magnitude_mask[t][kBands + k] = ~0u;
      }
    // Points at this object's own member, one more reason not to copy or move a BinauralInput
    // after construction.
    frame.capture = &capture;
    s = VEK_CPDP_PVT_icsc_init(state_memory.data(), &setup);
  }
};

void BM_icsc_frame(benchmark::State& state) {
  BinauralInput in;
  for (auto _ : state) VEK_CPDP_PVT_icsc_frame_process(in.s, &in.frame, in.icsc_scratch.data());
}

void BM_icsc_clip(benchmark::State& state) {
  BinauralInput in;
  // The history is filled with 48 frames before timing starts, so their cost stays out of the clip
  // figure.
  for (int i = 0; i < 48; ++i) VEK_CPDP_PVT_icsc_frame_process(in.s, &in.frame, in.icsc_scratch.data());
  float out[200];
  for (auto _ : state) {
    VEK_CPDP_PVT_icsc_clip_process(in.s, out, in.icsc_scratch.data());
    benchmark::DoNotOptimize(out);
  }
}

void BM_core_stereo_block(benchmark::State& state) {
  // The callback is empty, so the core runs with the settings the shared helper gives it.
  vek::bench::run_core_stereo_block(state, [](vek_cpdp_state*) {});
}

BENCHMARK(BM_flux_frame);
BENCHMARK(BM_flux_clip);
BENCHMARK(BM_resi_frame);
BENCHMARK(BM_resi_clip);
BENCHMARK(BM_sbsc_frame);
BENCHMARK(BM_sbpp_frame);
BENCHMARK(BM_shape_clip);
BENCHMARK(BM_icsc_frame);
BENCHMARK(BM_icsc_clip);
BENCHMARK(BM_core_stereo_block);

}  // namespace

// The generated main prints the plain timings and no shares. To get a share, divide a frame step
// by 4 and a clip step by 8 first: 400 ns a frame and 800 ns a clip each come to 100 ns a block.
BENCHMARK_MAIN();
