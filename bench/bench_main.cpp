// Runs every benchmark, then prints one "ratio NAME VALUE" line per figure, each the
// median of a benchmark's repetitions over the median of its baseline's.
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

namespace quill::bench {
void registerStateBenchmarks();
void registerStartupBenchmarks();
void registerContainerBenchmarks();
void registerProcessBenchmarks();
// Its rows take their benchmark names from the helper that also names the registered benchmarks,
// so the two cannot drift apart.
std::vector<Ratio> containerFloorRatios();
}  // namespace quill::bench

int main(int argc, char** argv) {
  using quill::bench::Ratio;
  // Registration comes before RunSpecifiedBenchmarks, which runs only what is registered by then.
  quill::bench::registerStateBenchmarks();
  quill::bench::registerStartupBenchmarks();
  quill::bench::registerContainerBenchmarks();
  quill::bench::registerProcessBenchmarks();
  // Initialize takes the library's own flags out of argv, so whatever is left is unknown and ends
  // the run with status 1 before anything is measured.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  quill::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A row holds the figure's name, the benchmark, its baseline and a counter; a fifth entry names
  // a different counter for the baseline. The rows with one benchmark on both sides compare two of
  // its counters: a median save_ms of 50 over a median floor_ms of 10 gives 5.
  std::vector<Ratio> ratios{
      {"show_process_vs_floor", "Process/show", "Process/show", "process_ms", "floor_ms"},
      {"set_process_vs_floor", "Process/set", "Process/set", "process_ms", "floor_ms"},
      {"load_vs_safe_floor", "LoadState/272KiB", "SafeFloorLoad/272KiB", ""},
      {"save_vs_safe_floor", "SaveState/272KiB", "SafeFloorSave/272KiB", ""},
      {"load_vs_minimal", "LoadState/272KiB", "MinimalRead/272KiB", ""},
      {"save_vs_minimal", "SaveState/272KiB", "MinimalWrite/272KiB", ""},
      {"load_5GiB_vs_272KiB", "LoadState/5GiB", "LoadState/272KiB", ""},
      {"save_5GiB_vs_272KiB", "SaveState/5GiB", "SaveState/272KiB", ""},
      {"startup_vs_bare_window", "Startup/frmEditor", "Startup/BareWindow", ""},
      {"memory_vs_bare_window", "Startup/frmEditor", "Startup/BareWindow", "rss_kib"},
      {"container_save_vs_one_rewrite", "ContainerSave/gzip", "ContainerSave/gzip", "save_ms",
       "floor_ms"},
      {"container_save_vs_one_rewrite_plain", "ContainerSave/plain", "ContainerSave/plain",
       "save_ms", "floor_ms"},
      {"container_save_vs_one_rewrite_rzip", "ContainerSave/rzip", "ContainerSave/rzip", "save_ms",
       "floor_ms"},
      {"container_save_vs_zlib_rewrite", "ContainerSave/gzip", "ContainerSave/gzip", "save_ms",
       "zlib_floor_ms"},
      {"container_save_vs_zlib_rewrite_rzip", "ContainerSave/rzip", "ContainerSave/rzip", "save_ms",
       "zlib_floor_ms"},
  };
  // A save row and a load row for each container family, so a new family needs no change here.
  for (const Ratio& ratio : quill::bench::containerFloorRatios())
    ratios.push_back(ratio);
  reporter.printRatios(ratios);
  benchmark::Shutdown();
  return reporter.failed() ? 1 : 0;
}
