// A whole `quillmere-state show` and `set` process on a 272 KB ZSNES state, from its
// spawn to its exit, beside the C++ program that makes the same safe system calls
// (process_floor.cpp). Each repetition spawns both once, in an order that turns with
// every repetition; the figures are the medians.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "fixtures.h"

extern char** environ;

namespace quill::bench {
namespace {

const std::string& processState() {
  static const testing::TempDir dir;
  static const std::string path = [] {
    const std::string made = dir.file("process.zs1").string();
    testing::writeFile(made, testing::zsnesState(testing::kStateSize, 272));
    return made;
  }();
  return path;
}

// Spawns the program with its output to /dev/null; the seconds to its exit, or a
// negative number when it did not end with 0.
double spawnTimed(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const auto started = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned == 0) ::waitpid(pid, &status, 0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

void processBesideFloor(benchmark::State& state, bool set) {
  static std::array<unsigned, 2> turns{};
  unsigned& turn = turns[set ? 1 : 0];
  const std::string& path = processState();
  std::array<double, 2> seconds{};
  for (auto _ : state) {
    ++turn;
    for (unsigned i = 0; i < 2; ++i) {
      const unsigned side = (turn + i) % 2;
      std::vector<std::string> arguments;
      if (side == 0) {
        arguments = {QUILL_STATE_CLI, set ? "set" : "show", path};
        if (set) arguments.push_back(turn % 4 < 2 ? "level=12" : "level=34");
      } else {
        arguments = {QUILL_PROCESS_FLOOR, set ? "set" : "show", path};
      }
      seconds[side] = spawnTimed(arguments);
      if (seconds[side] < 0) {
        state.SkipWithError(side == 0 ? "quillmere-state failed" : "the process floor failed");
        return;
      }
    }
    state.SetIterationTime(seconds[0]);
  }
  state.counters["process_ms"] = seconds[0] * 1e3;
  state.counters["floor_ms"] = seconds[1] * 1e3;
}

}  // namespace

void registerProcessBenchmarks() {
  for (const bool set : {false, true}) {
    benchmark::RegisterBenchmark(set ? "Process/set" : "Process/show",
                                 [set](benchmark::State& state) { processBesideFloor(state, set); })
        ->Iterations(1)
        ->UseManualTime()
        ->Repetitions(31)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace quill::bench
