// The console reporter of the benchmark programs, which also keeps one time
// per benchmark for the tables they print at the end: the median when the run
// has repetitions (also with --benchmark_report_aggregates_only), else the time
// of the single run. A program that registers the "min" statistic (see
// add_min_statistic) also gets the fastest repetition: on a shared machine the
// least disturbed run, a steadier figure than the median when other work runs.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vek::bench {

// Adds the minimum over the repetitions to the aggregates of b.
inline benchmark::internal::Benchmark* add_min_statistic(benchmark::internal::Benchmark* b) {
  return b->ComputeStatistics("min", [](const std::vector<double>& v) -> double {
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
  });
}

class TimeKeepingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const std::string name = r.run_name.str();
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        times_[name] = r.GetAdjustedRealTime();
        medians_.insert(name);
      } else if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "min") {
        minima_[name] = r.GetAdjustedRealTime();
      } else if (r.run_type == Run::RT_Iteration && medians_.count(name) == 0) {
        times_[name] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The kept time of a benchmark in its time unit; false when it did not run.
  bool time(const std::string& name, double* out) const { return find(times_, name, out); }

  // The fastest repetition; false without repetitions or without the statistic.
  bool min_time(const std::string& name, double* out) const { return find(minima_, name, out); }

  // The fastest repetition where there is one (steadier on a shared machine),
  // else the kept time; 0 when the benchmark did not run.
  double best_time(const std::string& name) const {
    double t = 0.0;
    if (min_time(name, &t) || time(name, &t)) return t;
    return 0.0;
  }

 private:
  static bool find(const std::map<std::string, double>& times, const std::string& name, double* out) {
    const auto it = times.find(name);
    if (it == times.end()) return false;
    *out = it->second;
    return true;
  }

  std::map<std::string, double> times_;
  std::map<std::string, double> minima_;
  std::set<std::string> medians_;
};

}  // namespace vek::bench
