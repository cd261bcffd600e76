// The console reporter of the benchmark programs, which also keeps one time
// per benchmark for the tables they print at the end: the median when the run
// has repetitions (also with --benchmark_report_aggregates_only), else the time
// of the single run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace vek::bench {

class TimeKeepingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const std::string name = r.run_name.str();
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        times_[name] = r.GetAdjustedRealTime();
        medians_.insert(name);
      } else if (r.run_type == Run::RT_Iteration && medians_.count(name) == 0) {
        times_[name] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The kept time of a benchmark in its time unit; false when it did not run.
  bool time(const std::string& name, double* out) const {
    const auto it = times_.find(name);
    if (it == times_.end()) return false;
    *out = it->second;
    return true;
  }

 private:
  std::map<std::string, double> times_;
  std::set<std::string> medians_;
};

}  // namespace vek::bench
