#include "cli_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "fixtures.h"

extern char** environ;

namespace quill::testing {
namespace {

// Long enough for a slow machine, short enough that a run that blocks fails the test.
constexpr auto kTimeout = std::chrono::seconds(30);

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::vector<std::string> CliResult::errLines() const {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

pid_t startCompanion(const std::vector<std::string>& args) {
  std::vector<std::string> words{QUILLMERE_STATE};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

bool canDropPrivileges() {
  return ::geteuid() == 0;
}

CliResult CliLauncher::run(const std::vector<std::string>& args,
                           const std::optional<std::string>& input) const {
  // The outputs go to files, so that neither stream can fill a pipe and stall the run.
  const TempDir outputs;
  const std::string outPath = outputs.file("out").string();
  const std::string errPath = outputs.file("err").string();
  const std::string memoryPath = outputs.file("memory").string();

  std::vector<std::string> command;
  if (measureMemory) command = {"time", "--format=%M", "--output=" + memoryPath};
  if (dropped) {
    for (const char* word : {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"})
      command.emplace_back(word);
  }
  command.push_back(binary.string());
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : command)
    argv.push_back(word.data());
  argv.push_back(nullptr);

  // A variable of the launcher's takes the place of this process's of the same name: the
  // C library reads the first of a name, the dynamic loader the last.
  std::vector<std::string> variables(environment);
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view entry(*variable);
    const bool replaced = std::any_of(
        variables.begin(), variables.begin() + static_cast<std::ptrdiff_t>(environment.size()),
        [&](const std::string& set) {
          return set.substr(0, set.find('=') + 1) == entry.substr(0, entry.find('=') + 1);
        });
    if (!replaced) variables.emplace_back(entry);
  }
  std::vector<char*> envp;
  for (std::string& variable : variables)
    envp.push_back(variable.data());
  envp.push_back(nullptr);

  // A program that ends before it has read all of its input must not end this one.
  ::signal(SIGPIPE, SIG_IGN);
  std::array<int, 2> pipeFds{-1, -1};
  if (input && ::pipe2(pipeFds.data(), O_CLOEXEC) != 0)
    throw std::runtime_error("cannot make a pipe");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input) {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, inputFile.c_str(), O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = 0;
  const auto started = std::chrono::steady_clock::now();
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  std::thread feeder;
  if (input) {
    ::close(pipeFds[0]);
    // Fed from a thread, so that input larger than the pipe holds cannot stall the wait.
    feeder = std::thread([fd = pipeFds[1], &input] {
      std::size_t done = 0;
      while (done < input->size()) {
        const ssize_t put = ::write(fd, input->data() + done, input->size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += static_cast<std::size_t>(put);
      }
      ::close(fd);
    });
  }
  if (spawned != 0) {
    if (feeder.joinable()) feeder.join();
    throw std::runtime_error("cannot start " + command.front());
  }

  CliResult result;
  int wait = 0;
  struct rusage usage {};
  while (::wait4(pid, &wait, WNOHANG, &usage) == 0) {
    if (std::chrono::steady_clock::now() - started > kTimeout) {
      ::kill(pid, SIGKILL);
      ::wait4(pid, &wait, 0, &usage);
      result.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (feeder.joinable()) feeder.join();
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  if (!result.timedOut && WIFEXITED(wait)) result.status = WEXITSTATUS(wait);
  result.maxResidentKiB = usage.ru_maxrss;
  if (measureMemory) {
    // Its last line; one before it says when the program ended by a signal.
    std::istringstream report(readText(memoryPath));
    for (std::string line; std::getline(report, line);)
      if (!line.empty()) result.maxResidentKiB = std::stol(line.substr(line.find_last_of(' ') + 1));
  }
  result.out = readText(outPath);
  result.err = readText(errPath);
  return result;
}

}  // namespace quill::testing
