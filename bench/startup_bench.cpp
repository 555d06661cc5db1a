// Start-up as a user meets it: a whole process, from its start until its window is
// exposed on the offscreen platform, and its peak resident memory; the editor's window
// beside a bare QMainWindow with a one-item menu bar, started by the same probe.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace quill::bench {
namespace {

#ifdef QUILL_STARTUP_PROBE
constexpr const char* kProbe = QUILL_STARTUP_PROBE;

// The environment of the run with the offscreen platform and a fixed locale.
std::vector<std::string> probeEnvironment() {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable(*entry);
    if (variable.rfind("QT_QPA_PLATFORM=", 0) != 0 && variable.rfind("LANG=", 0) != 0)
      variables.push_back(variable);
  }
  variables.push_back("QT_QPA_PLATFORM=offscreen");
  variables.push_back("LANG=C.UTF-8");
  return variables;
}

void startWindow(benchmark::State& state, const char* window) {
  std::vector<std::string> variables = probeEnvironment();
  std::vector<char*> envp;
  for (std::string& variable : variables)
    envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string program(kProbe);
  std::string which(window);
  char* argv[] = {program.data(), which.data(), nullptr};

  double peakKib = 0;
  double cpuSeconds = 0;
  for (auto _ : state) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
      state.SkipWithError("pipe failed");
      break;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    // The offscreen platform's notes would drown the report.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    const auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    // The probe writes one line the moment its window is exposed, then ends.
    char line[16] = {};
    const ssize_t got = spawned == 0 ? ::read(pipeFds[0], line, sizeof line) : -1;
    const auto exposed = std::chrono::steady_clock::now();
    ::close(pipeFds[0]);

    int status = 0;
    rusage usage{};
    if (spawned == 0) ::wait4(pid, &status, 0, &usage);
    if (spawned != 0 || got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the start-up probe did not show its window");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(exposed - started).count());
    peakKib += static_cast<double>(usage.ru_maxrss);
    const auto seconds = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    cpuSeconds += seconds(usage.ru_utime) + seconds(usage.ru_stime);
  }
  state.counters["peak_rss_kib"] = benchmark::Counter(peakKib, benchmark::Counter::kAvgIterations);
  // The processor time of the whole process, exit included: steadier than the wall time
  // on a busy machine, so a guide to where a change of the wall time comes from.
  state.counters["cpu_ms"] =
      benchmark::Counter(cpuSeconds * 1e3, benchmark::Counter::kAvgIterations);
}
#endif

}  // namespace

void registerStartupBenchmarks() {
#ifdef QUILL_STARTUP_PROBE
  for (const char* window : {"frmEditor", "BareWindow"}) {
    benchmark::RegisterBenchmark((std::string("Startup/") + window).c_str(),
                                 [window](benchmark::State& state) { startWindow(state, window); })
        ->UseManualTime()
        ->MinTime(1.0)  // a start-up varies by more than the others: more of them per figure
        ->Unit(benchmark::kMillisecond);
  }
#endif
}

}  // namespace quill::bench
