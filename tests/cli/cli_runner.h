#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quill::testing {

// What one run of the program left behind.
struct CliResult {
  int status = -1;  // the exit status; -1 when it ended by a signal or was stopped
  std::string out;
  std::string err;
  std::chrono::milliseconds elapsed{0};
  bool timedOut = false;
  // The program's peak memory, when the launcher measures it; otherwise the larger of
  // its peak and that of the test process, which a spawned program starts with.
  long maxResidentKiB = 0;

  std::vector<std::string> errLines() const;
};

// How to start the program: the binary, and whether to run it as an unprivileged user
// (uid and gid 65534), which only root can switch to.
struct CliLauncher {
  std::filesystem::path binary = QUILLMERE_STATE;
  bool dropped = false;
  std::filesystem::path inputFile = "/dev/null";  // what standard input reads
  // NAME=VALUE pairs for the program, in place of any of the same name in this process's
  // environment.
  std::vector<std::string> environment;
  // Whether maxResidentKiB is the program's own peak: it is then run under GNU time,
  // whose own small memory is what the program starts with.
  bool measureMemory = false;

  // Runs it with standard input reading inputFile, or, with input, a pipe that is fed
  // these bytes and then closed.
  CliResult run(const std::vector<std::string>& args,
                const std::optional<std::string>& input = std::nullopt) const;
};

// Starts the companion with args, its output and errors to /dev/null, without waiting for
// it, so that a test can kill it at a moment of its run; its process id, or -1 when it
// could not be started.
pid_t startCompanion(const std::vector<std::string>& args);

// Whether this process may drop to another user; as any other user a file of mode 0444
// is already one that may only be read.
bool canDropPrivileges();

}  // namespace quill::testing
