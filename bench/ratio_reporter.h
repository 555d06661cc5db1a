#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quill::bench {

// One figure of the run: a benchmark's median beside its baseline's median.
struct Ratio {
  std::string name;
  std::string measured;
  std::string baseline;
  std::string counter;  // empty for the time per iteration, else a counter's name
  // The baseline's counter, where it is another of the same benchmark's: a benchmark that
  // runs both sides in turn reports each as a counter of its own.
  std::string baselineCounter = counter;
};

// The console report, plus the median of every benchmark's repetitions (or its one run,
// without repetitions), from which the ratios are taken at the end of the run.
class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override;

  // "ratio NAME VALUE" for each figure, "ratio NAME n/a" where a side did not run.
  void printRatios(const std::vector<Ratio>& ratios) const;
  // Whether any benchmark stopped with an error.
  bool failed() const { return m_failed; }

 private:
  double median(std::string_view benchmark, std::string_view counter) const;

  // Benchmark name, then "" for the time per iteration in seconds or a counter's name.
  using Values = std::map<std::string, std::map<std::string, double, std::less<>>, std::less<>>;
  Values m_medians;
  Values m_singleRuns;
  bool m_failed = false;
};

}  // namespace quill::bench
