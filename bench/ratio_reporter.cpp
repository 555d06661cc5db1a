#include "ratio_reporter.h"

#include <algorithm>
#include <cstdio>

namespace quill::bench {

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    m_failed = m_failed || run.error_occurred;
    if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
    auto& values = m_values[run.run_name.function_name];
    // Seconds, whatever unit the console shows.
    values[""].push_back(run.GetAdjustedRealTime() /
                         benchmark::GetTimeUnitMultiplier(run.time_unit));
    for (const auto& [name, counter] : run.counters)
      values[name].push_back(counter.value);
  }
}

double RatioReporter::median(std::string_view benchmark, std::string_view counter) const {
  const auto found = m_values.find(benchmark);
  if (found == m_values.end()) return 0;
  const auto values = found->second.find(std::string(counter));
  if (values == found->second.end() || values->second.empty()) return 0;
  std::vector<double> sorted = values->second;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t middle = sorted.size() / 2;
  return sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

void RatioReporter::printRatios(const std::vector<Ratio>& ratios) const {
  std::fflush(stdout);
  for (const Ratio& ratio : ratios) {
    const double measured = median(ratio.measured, ratio.counter);
    const double baseline = median(ratio.baseline, ratio.counter);
    const std::string name(ratio.name);
    if (measured > 0 && baseline > 0) {
      std::printf("ratio %s %.3f\n", name.c_str(), measured / baseline);
    } else {
      std::printf("ratio %s n/a\n", name.c_str());
    }
  }
  std::fflush(stdout);
}

}  // namespace quill::bench
