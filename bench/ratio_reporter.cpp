/*
 * Collects each benchmark's figures while the console report prints, then divides pairs of them
 * into ratios. Medians win over single runs, so printing must wait until the runs are reported.
 */
#include "ratio_reporter.h"

#include <cstdio>

namespace quill::bench {

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    m_failed = m_failed || run.error_occurred;
    if (run.error_occurred) continue;
    // With repetitions, each run overwrites the last here; the median aggregate is kept apart.
    Values* values = nullptr;
    if (run.run_type == Run::RT_Iteration) values = &m_singleRuns;
    if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") values = &m_medians;
    if (values == nullptr) continue;
    // The function name leaves out suffixes such as the repetition count, so lookups use the
    // registered name.
    auto& figures = (*values)[run.run_name.function_name];
    // Back to seconds whatever the unit: 2.5 ms / 1000 = 0.0025.
    figures[""] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    for (const auto& [name, counter] : run.counters)
      figures[name] = counter.value;
  }
}

double RatioReporter::median(std::string_view benchmark, std::string_view counter) const {
  for (const Values* values : {&m_medians, &m_singleRuns}) {
    const auto figures = values->find(benchmark);
    if (figures == values->end()) continue;
    const auto figure = figures->second.find(counter);
    // A counter absent from the medians gives 0, without trying the single runs.
    return figure == figures->second.end() ? 0 : figure->second;
  }
  return 0;
}

void RatioReporter::printRatios(const std::vector<Ratio>& ratios) const {
  std::fflush(stdout);
  for (const Ratio& ratio : ratios) {
    const double measured = median(ratio.measured, ratio.counter);
    const double baseline = median(ratio.baseline, ratio.baselineCounter);
    // Zero means no figure, and this also prevents division by it.
    if (measured > 0 && baseline > 0) {
      std::printf("ratio %s %.3f\n", ratio.name.c_str(), measured / baseline);
    } else {
      std::printf("ratio %s n/a\n", ratio.name.c_str());
    }
  }
  std::fflush(stdout);
}

}  // namespace quill::bench
