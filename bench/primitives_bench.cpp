// The largest-magnitude searches on the vector layer beside the scalar passes
// that define their results, on noise of the lengths the core's limiter and
// the hybrid bank search (a window of 32 to 256 samples, a history of a few
// hundred values). The table at the end gives the speed-up (scalar / vector).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "largest_magnitude.h"
#include "time_keeping_reporter.h"
#include "vek/zyl_dsp.h"

namespace {

const uint32_t kCounts[] = {32, 64, 256, 1024};

struct Search {
  const char* name;
  float (*run)(const float*, uint32_t);
};
const Search kSearches[] = {
    {"strict_scalar", vek::dsp::abs_max_strict_scalar},
    {"strict_vector", ZYL_vec_Labs_maxLU_strict},
    {"flex_scalar", vek::dsp::abs_max_flex_scalar},
    {"flex_vector", zyl_vec_Labs_maxLU_flex},
};

std::string label(const Search& s, uint32_t n) { return std::string(s.name) + "/" + std::to_string(n); }

void BM_search(benchmark::State& state, Search search, uint32_t n) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  // 32-byte aligned, as the strict contract asks.
  std::vector<float> store(n + 8);
  float* x = store.data() + (8 - (reinterpret_cast<uintptr_t>(store.data()) % 32) / 4) % 8;
  for (uint32_t i = 0; i < n; ++i) x[i] = dist(gen);
  for (auto _ : state) {
    benchmark::DoNotOptimize(x);
    float r = search.run(x, n);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}

void print_speedups(const vek::bench::TimeKeepingReporter& reporter) {
  std::printf("\n%-6s %16s %16s\n", "n", "strict speed-up", "flex speed-up");
  for (uint32_t n : kCounts) {
    double t[4] = {};
    bool all = true;
    for (int k = 0; k < 4; ++k) all = reporter.time(label(kSearches[k], n), &t[k]) && all;
    if (all) std::printf("%-6u %16.2f %16.2f\n", n, t[0] / t[1], t[2] / t[3]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (uint32_t n : kCounts)
    for (const Search& s : kSearches) benchmark::RegisterBenchmark(label(s, n).c_str(), BM_search, s, n);
  benchmark::Initialize(&argc, argv);
  vek::bench::TimeKeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_speedups(reporter);
  benchmark::Shutdown();
  return 0;
}
