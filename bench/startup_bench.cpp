// Start-up as a user meets it: the real quillmere-editor binary, from its spawn until its
// first frame is painted on the offscreen platform, and the resident memory of the
// running window then; beside a bare QMainWindow with a one-item menu bar, measured the
// same way. The first-frame probe, preloaded into each process, reports the frame.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace quill::bench {
namespace {

// The environment of the run: the offscreen platform (or the one QUILL_BENCH_PLATFORM
// names, such as xcb under xvfb-run, so that a real X server's share shows too), a fixed
// locale and the probe. A sanitizer build loads its runtime first by itself; the
// preloaded probe may come first.
std::vector<std::string> probeEnvironment() {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable(*entry);
    if (variable.rfind("QT_QPA_PLATFORM=", 0) != 0 && variable.rfind("LANG=", 0) != 0 &&
        variable.rfind("LD_PRELOAD=", 0) != 0 && variable.rfind("ASAN_OPTIONS=", 0) != 0)
      variables.push_back(variable);
  }
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  variables.push_back("ASAN_OPTIONS=" + std::string(sanitizer != nullptr ? sanitizer : "") +
                      (sanitizer != nullptr && *sanitizer != '\0' ? ":" : "") +
                      "verify_asan_link_order=0");
  const char* platform = std::getenv("QUILL_BENCH_PLATFORM");
  variables.push_back(std::string("QT_QPA_PLATFORM=") +
                      (platform != nullptr && *platform != '\0' ? platform : "offscreen"));
  variables.push_back("LANG=C.UTF-8");
  variables.push_back(std::string("LD_PRELOAD=") + QUILL_FIRST_FRAME_PROBE);
  return variables;
}

// Reads the probe's line, "painted RSS_KIB", to its end or to the end of the output.
std::string readLine(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n')
    line.push_back(c);
  return line;
}

void startWindow(benchmark::State& state, const char* program) {
  std::vector<std::string> variables = probeEnvironment();
  std::vector<char*> envp;
  envp.reserve(variables.size() + 1);
  for (std::string& variable : variables)
    envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string path(program);
  char* argv[] = {path.data(), nullptr};

  double residentKib = 0;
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
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    const std::string line = spawned == 0 ? readLine(pipeFds[0]) : std::string();
    const auto painted = std::chrono::steady_clock::now();
    ::close(pipeFds[0]);

    int status = 0;
    rusage usage{};
    if (spawned == 0) ::wait4(pid, &status, 0, &usage);
    const std::string prefix = "painted ";
    if (spawned != 0 || line.rfind(prefix, 0) != 0 || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      state.SkipWithError("the program did not paint its window and end");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(painted - started).count());
    residentKib += std::strtod(line.c_str() + prefix.size(), nullptr);
    const auto seconds = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    cpuSeconds += seconds(usage.ru_utime) + seconds(usage.ru_stime);
  }
  state.counters["rss_kib"] = benchmark::Counter(residentKib, benchmark::Counter::kAvgIterations);
  // The processor time of the whole process, exit included: steadier than the wall time
  // on a busy machine, so a guide to where a change of the wall time comes from.
  state.counters["cpu_ms"] =
      benchmark::Counter(cpuSeconds * 1e3, benchmark::Counter::kAvgIterations);
}

}  // namespace

void registerStartupBenchmarks() {
  const std::pair<const char*, const char*> programs[] = {
      {"Startup/frmEditor", QUILL_EDITOR}, {"Startup/BareWindow", QUILL_BARE_WINDOW}};
  for (const auto& [name, program] : programs) {
    benchmark::RegisterBenchmark(
        name, [program = program](benchmark::State& state) { startWindow(state, program); })
        ->UseManualTime()
        // One start per repetition and many repetitions: interleaved at random with the
        // other side's, a drift of the machine's speed meets both sides alike, and a
        // start-up varies by more than the others, so its figure takes more of them.
        ->Iterations(1)
        ->Repetitions(31)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace quill::bench
