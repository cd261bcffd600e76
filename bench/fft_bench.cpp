// Complex FFT kernels beside FFTW's single-precision plans of the same size.
// Every pair runs in the same process; the ratio table at the end divides our
// time by FFTW's (below 1.0 means faster). With repetitions it shows the ratio
// of the medians and, beside it, the ratio of the fastest repetitions: on a
// shared machine other work slows some repetitions down, and the fastest one of
// each side is the least disturbed. Both sides get the same statistics. There,
// pin the program to one processor and shuffle the repetitions of all
// benchmarks, so that a slow spell of the machine does not fall on one side:
//   taskset -c 3 fft_bench --benchmark_repetitions=20
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
// FFTW_MEASURE chooses its plan by timing, so FFTW's time also varies from one
// run of the program to the next; compare several runs.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "time_keeping_reporter.h"
#include "vek/zyl_fft.h"

namespace {

std::vector<float> random_signal(std::size_t floats) {
  std::mt19937 gen(42);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(floats);
  for (auto& x : v) x = dist(gen);
  return v;
}

// The input is the kernel's work area, so every call needs fresh input. Each
// iteration refills the buffer of the next call, not of this one: the kernel
// then reads data whose stores have long retired, as it does in the filter
// banks, and no store-to-load forwarding stall of the refill is timed. FFTW
// gets the same refills and alternates between the same two buffers.
void BM_kernel(benchmark::State& state, zyl_fft_kernel kernel, uint32_t n) {
  const auto signal = random_signal(2 * n);
  std::vector<float> in[2] = {signal, signal};
  std::vector<float> out(2 * n);
  int next = 0;
  for (auto _ : state) {
    kernel(out.data(), in[next].data(), n);
    next ^= 1;
    std::copy(signal.begin(), signal.end(), in[next ^ 1].begin());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

void BM_fftw(benchmark::State& state, int n) {
  const auto count = static_cast<std::size_t>(n);
  const auto signal = random_signal(2 * count);
  fftwf_complex* in[2];
  for (auto& buffer : in) {
    buffer = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * count));
  }
  auto* out = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * count));
  fftwf_plan plan = fftwf_plan_dft_1d(n, in[0], out, FFTW_FORWARD, FFTW_MEASURE);
  for (auto* buffer : in) std::copy(signal.begin(), signal.end(), reinterpret_cast<float*>(buffer));
  int next = 0;
  for (auto _ : state) {
    fftwf_execute_dft(plan, in[next], out);
    next ^= 1;
    std::copy(signal.begin(), signal.end(), reinterpret_cast<float*>(in[next ^ 1]));
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(plan);
  for (auto* buffer : in) fftwf_free(buffer);
  fftwf_free(out);
}

struct Case {
  const char* name;
  zyl_fft_kernel kernel;
  uint32_t n;
};

const Case kCases[] = {
    {"r4_fft_4", ZYL_r4_fft_4, 4},        {"r4_fft_8", ZYL_r4_fft_8, 8},
    {"r4_fft_32", ZYL_r4_fft_32, 32},     {"r8_fft_64", ZYL_r8_fft_64, 64},
    {"r8_fft_128", ZYL_r8_fft_128, 128},  {"r8_fft_256", ZYL_r8_fft_256, 256},
    {"r8_fft_1024", ZYL_r8_fft_1024, 1024},
    {"r4_fft_15", ZYL_r4_fft_15, 15},     {"r4_fft_180", ZYL_r4_fft_180, 180},
    {"r8_fft_240", ZYL_r8_fft_240, 240},  {"r8_fft_960", ZYL_r8_fft_960, 960},
};

void print_ratios(const vek::bench::TimeKeepingReporter& reporter) {
  std::printf("\n%-14s %12s %12s %8s %12s %12s %8s\n", "kernel", "ours (ns)", "fftw (ns)", "ratio", "ours min",
              "fftw min", "ratio");
  for (const Case& c : kCases) {
    const std::string ours_name = std::string("ours/") + c.name, fftw_name = std::string("fftw/") + c.name;
    double ours = 0.0, fftw = 0.0;
    if (!reporter.time(ours_name, &ours) || !reporter.time(fftw_name, &fftw)) continue;
    std::printf("%-14s %12.1f %12.1f %8.2f", c.name, ours, fftw, ours / fftw);
    double ours_min = 0.0, fftw_min = 0.0;
    if (reporter.min_time(ours_name, &ours_min) && reporter.min_time(fftw_name, &fftw_min))
      std::printf(" %12.1f %12.1f %8.2f", ours_min, fftw_min, ours_min / fftw_min);
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (const Case& c : kCases) {
    vek::bench::add_min_statistic(
        benchmark::RegisterBenchmark((std::string("ours/") + c.name).c_str(), BM_kernel, c.kernel, c.n));
    vek::bench::add_min_statistic(
        benchmark::RegisterBenchmark((std::string("fftw/") + c.name).c_str(), BM_fftw, static_cast<int>(c.n)));
  }
  benchmark::Initialize(&argc, argv);
  vek::bench::TimeKeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  benchmark::Shutdown();
  return 0;
}
