// The ways a state could be damaged from outside the program: how it is started (closed
// standard streams, a file size limit, Qt's own options), other programs editing the same
// file at once, and output or messages that cannot be written as one line. Each test runs
// the real binaries as separate processes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "container_fixtures.h"
#include "files/posix_state_file.h"
#include "files/regular_file.h"
#include "files/state_lock.h"
#include "fixtures.h"
#include "state_offsets.h"

extern char** environ;

namespace quill::testing {
namespace {

using namespace offsets;

using namespace std::chrono_literals;
using Args = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Long enough for a slow machine, short enough that a process that blocks fails the test.
constexpr auto kTimeout = 30s;

// What a child's standard stream 0, 1 or 2 is: closed, a file (read for 0, written and
// truncated for 1 and 2), or a descriptor of this process.
struct Stream {
  bool closed = false;
  std::string path;
  int fd = -1;
};

struct Launch {
  std::string binary = QUILLMERE_STATE;
  Args args;
  std::array<Stream, 3> streams;
  std::optional<rlim_t> fileSizeLimit;
  bool ignoreSizeSignal = false;
  std::vector<std::string> environment;  // added to this process's environment
  std::vector<std::string> unset;        // names left out of this process's environment
};

// Starts the child. Only async-signal-safe calls run between fork and exec.
pid_t start(const Launch& launch) {
  std::vector<std::string> words{launch.binary};
  words.insert(words.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables(launch.environment);
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view entry(*variable);
    const auto named = [&](const std::string& name) { return entry.starts_with(name + "="); };
    if (std::none_of(launch.unset.begin(), launch.unset.end(), named))
      variables.emplace_back(*variable);
  }
  std::vector<char*> envp;
  for (std::string& variable : variables)
    envp.push_back(variable.data());
  envp.push_back(nullptr);

  // Every stream's source is opened here, above 2, and moved into place in the child.
  std::array<int, 3> sources{-1, -1, -1};
  for (int n = 0; n < 3; ++n) {
    const Stream& stream = launch.streams[static_cast<std::size_t>(n)];
    if (stream.closed) continue;
    if (stream.fd >= 0) {
      sources[static_cast<std::size_t>(n)] = ::fcntl(stream.fd, F_DUPFD_CLOEXEC, 3);
    } else {
      const std::string path = stream.path.empty() ? "/dev/null" : stream.path;
      const int flags = n == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
      const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
      sources[static_cast<std::size_t>(n)] = fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
      ::close(fd);
    }
    if (sources[static_cast<std::size_t>(n)] < 0) throw std::runtime_error("cannot open a stream");
  }

  const pid_t pid = ::fork();
  if (pid == 0) {
    for (int n = 0; n < 3; ++n) {
      const int source = sources[static_cast<std::size_t>(n)];
      if (source < 0) {
        ::close(n);
      } else if (::dup2(source, n) != n) {
        ::_exit(126);
      }
    }
    if (launch.fileSizeLimit) {
      const rlimit limit{*launch.fileSizeLimit, *launch.fileSizeLimit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    ::signal(SIGXFSZ, launch.ignoreSizeSignal ? SIG_IGN : SIG_DFL);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  for (const int source : sources) {
    if (source >= 0) ::close(source);
  }
  if (pid < 0) throw std::runtime_error("cannot fork");
  return pid;
}

// The exit status, or -1 for a child that a signal ended or that did not end in time.
int finish(pid_t pid) {
  const auto deadline = Clock::now() + kTimeout;
  int wait = 0;
  while (::waitpid(pid, &wait, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wait, 0);
      return -1;
    }
    std::this_thread::sleep_for(1ms);
  }
  return WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the companion with stdout and stderr read through pipes, unless the launch sets
// them: a file size limit on the child holds for files it writes, not for pipes.
Ran run(Launch launch) {
  std::array<std::array<int, 2>, 3> pipes{};
  for (int n : {1, 2}) {
    Stream& stream = launch.streams[static_cast<std::size_t>(n)];
    if (!stream.path.empty() || stream.fd >= 0 || stream.closed) continue;
    if (::pipe2(pipes[static_cast<std::size_t>(n)].data(), O_CLOEXEC) != 0)
      throw std::runtime_error("cannot make a pipe");
    stream.fd = pipes[static_cast<std::size_t>(n)][1];
  }
  const pid_t pid = start(launch);
  std::vector<pollfd> open;
  for (int n : {1, 2}) {
    const auto& ends = pipes[static_cast<std::size_t>(n)];
    if (ends[1] == 0) continue;
    ::close(ends[1]);
    open.push_back({ends[0], POLLIN, 0});
  }
  Ran ran;
  const auto deadline = Clock::now() + kTimeout;
  while (!open.empty() && Clock::now() < deadline) {
    if (::poll(open.data(), open.size(), 100) <= 0) continue;
    for (auto at = open.begin(); at != open.end();) {
      std::array<char, 4096> chunk{};
      const ssize_t got = at->revents != 0 ? ::read(at->fd, chunk.data(), chunk.size()) : 1;
      if (at->revents != 0 && got > 0) {
        std::string& text = at->fd == pipes[1][0] ? ran.out : ran.err;
        text.append(chunk.data(), static_cast<std::size_t>(got));
      }
      if (got <= 0) {
        ::close(at->fd);
        at = open.erase(at);
      } else {
        ++at;
      }
    }
  }
  for (const pollfd& left : open)
    ::close(left.fd);
  ran.status = finish(pid);
  return ran;
}

Ran run(const Args& args) {
  Launch launch;
  launch.args = args;
  return run(launch);
}

// Makes the stored values that these tests look at ones that a save without edits writes
// back unchanged, so that any of them that changes was changed by an assignment.
void settle(StateOnDisk& state) {
  state.put(kLevel, {37});
  state.put(kHpLeft, {0x10, 0x27});
  state.put(kLuck, {20});
  state.put(kLuckCopy, {20});
  state.put(kGold, {0x21, 0x43, 0x05, 0x00});
}

TEST(ClosedStandardStreams, NeverBecomeTheStateFile) {
  struct Case {
    const char* name;
    std::vector<int> closed;
    Args args;
    int status;
  };
  const Case cases[] = {
      {"set with stderr closed", {2}, {"set", "{FILE}", "txtLevel=-1"}, 1},
      {"show with stderr closed", {2}, {"show", "{FILE}"}, 0},
      {"set with stdout closed", {1}, {"set", "{FILE}", "txtLevel=-1"}, 1},
      {"show with stdout closed", {1}, {"show", "{FILE}"}, 0},
      {"set with all three closed", {0, 1, 2}, {"set", "{FILE}", "txtLevel=-1"}, 1},
      {"show with all three closed", {0, 1, 2}, {"show", "--json", "{FILE}"}, 0},
      {"a usage error with stderr closed", {2}, {"set", "{FILE}", "txtFoo=1"}, 2},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // The same command on a copy of the same state with every stream open writes what
    // the save writes; the closed streams must not add a byte to it.
    const StateOnDisk state;
    const StateOnDisk reference;
    ASSERT_EQ(state.original(), reference.original());
    Launch launch;
    Launch open;
    for (const std::string& arg : row.args) {
      launch.args.push_back(arg == "{FILE}" ? state.pathText() : arg);
      open.args.push_back(arg == "{FILE}" ? reference.pathText() : arg);
    }
    for (int fd : row.closed)
      launch.streams[static_cast<std::size_t>(fd)].closed = true;
    EXPECT_EQ(run(launch).status, row.status);
    EXPECT_EQ(run(open).status, row.status);
    EXPECT_EQ(state.current(), reference.current()) << "the program wrote into the state file";
    if (row.args.front() == "show") {
      EXPECT_EQ(state.current(), state.original());
    }
  }
}

// A write that a file size limit stops part way: the value is put back whole, the report
// says so, and every value that fits below the limit still lands.
TEST(FileSizeLimit, LeavesEveryValueWholeOrUntouchedAndSaysWhich) {
  struct Case {
    const char* name;
    std::string assignment;
    rlim_t limit;
    std::uint64_t offset;
    std::vector<std::uint8_t> written;
    std::string message;  // the line that names the value, empty when it lands
  };
  const std::string kKept = "File too large; the stored bytes were kept";
  const Case cases[] = {
      {"gold, two of four bytes below the limit",
       "txtGold=12345",
       kGold + 2,
       kGold,
       {0x45, 0x23, 0x01, 0x00},
       "txtGold: cannot write bytes 4775 to 4778: " + kKept},
      {"gold, one byte below",
       "txtGold=12345",
       kGold + 1,
       kGold,
       {0x45, 0x23, 0x01, 0x00},
       "txtGold: cannot write bytes 4775 to 4778: " + kKept},
      {"gold, three bytes below",
       "txtGold=12345",
       kGold + 3,
       kGold,
       {0x45, 0x23, 0x01, 0x00},
       "txtGold: cannot write bytes 4775 to 4778: " + kKept},
      {"gold, just fits", "txtGold=12345", kGold + 4, kGold, {0x45, 0x23, 0x01, 0x00}, ""},
      {"HP, low byte below the limit",
       "txtHPL=12345",
       kHpLeft + 1,
       kHpLeft,
       {0x39, 0x30},
       "txtHPL: cannot write bytes 4714 to 4715: " + kKept},
      {"HP, at the limit",
       "txtHPL=12345",
       kHpLeft,
       kHpLeft,
       {0x39, 0x30},
       "txtHPL: cannot write bytes 4714 to 4715: " + kKept},
  };
  for (const Case& row : cases) {
    for (const bool ignored : {true, false}) {
      // The window's whole save also writes the fields past the limit, which fail.
      for (const bool allFields : {true, false}) {
        SCOPED_TRACE(::testing::Message() << row.name << (ignored ? ", SIGXFSZ ignored" : "")
                                          << (allFields ? ", all fields" : ""));
        StateOnDisk state;
        settle(state);
        Launch launch;
        launch.args = {"set", state.pathText(), row.assignment, "txtLevel=42"};
        if (allFields) launch.args.insert(launch.args.begin() + 1, "--all-fields");
        launch.fileSizeLimit = row.limit;
        launch.ignoreSizeSignal = ignored;
        const Ran ran = run(launch);
        EXPECT_EQ(ran.status, allFields || !row.message.empty() ? 1 : 0)
            << "only the values past the limit cannot be written";

        const auto stored = state.at(row.offset, row.written.size());
        const auto old = std::vector<std::uint8_t>(
            state.original().begin() + static_cast<std::ptrdiff_t>(row.offset),
            state.original().begin() +
                static_cast<std::ptrdiff_t>(row.offset + row.written.size()));
        EXPECT_EQ(stored, row.message.empty() ? row.written : old);
        EXPECT_EQ(state.at(kLevel, 1), std::vector<std::uint8_t>{42}) << "a value below the limit";
        for (const std::uint64_t offset : state.changed())
          EXPECT_LT(offset, row.limit) << "a byte at or past the limit changed";
        const auto lines = linesOf(ran.err);
        if (!row.message.empty()) {
          EXPECT_NE(std::find(lines.begin(), lines.end(), "quillmere-state: " + row.message),
                    lines.end())
              << ran.err;
        }
        for (const std::string& line : lines) {
          EXPECT_TRUE(line.ends_with("; the stored bytes were kept") ||
                      line.ends_with("; the stored byte was kept"))
              << line;
        }
      }
    }
  }
}

// The editor is started with Qt's own options on the offscreen platform; it is up once
// Qt reports that it drew the main window.
TEST(EditorCommandLine, QtOptionsAreNotRead) {
  const TempDir dir;
  const auto fifo = dir.file("style.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<Args> cases = {
      {"-platform", "bogus"},
      {"-stylesheet", "/dev/zero"},
      {"-stylesheet", fifo.string()},
      {"-platform", "bogus", "-stylesheet", "/dev/zero", "-platformpluginpath", dir.path()},
  };
  for (const Args& args : cases) {
    SCOPED_TRACE(args.front() + " " + args.back());
    std::array<int, 2> pipe{};
    ASSERT_EQ(::pipe2(pipe.data(), O_CLOEXEC), 0);
    Launch launch;
    launch.binary = QUILLMERE_EDITOR;
    launch.args = args;
    launch.streams[2].fd = pipe[1];
    launch.environment = {"QT_QPA_PLATFORM=offscreen", "LANG=C.UTF-8",
                          "QT_LOGGING_RULES=qt.widgets.painting=true"};
    const pid_t pid = start(launch);
    ::close(pipe[1]);

    const std::string drawn = "name=\"frmEditor\") at QPoint(0,0)";
    std::string log;
    bool up = false;
    const auto deadline = Clock::now() + kTimeout;
    while (!up && Clock::now() < deadline) {
      pollfd watch{pipe[0], POLLIN, 0};
      if (::poll(&watch, 1, 100) <= 0) continue;
      std::array<char, 4096> chunk{};
      const ssize_t got = ::read(pipe[0], chunk.data(), chunk.size());
      if (got <= 0) break;  // the editor ended
      log.append(chunk.data(), static_cast<std::size_t>(got));
      up = log.find(drawn) != std::string::npos;
    }
    int wait = 0;
    const bool running = ::waitpid(pid, &wait, WNOHANG) == 0;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &wait, 0);
    ::close(pipe[0]);
    EXPECT_TRUE(up && running) << "the window did not come up; it said:\n" << log.substr(0, 2000);
  }
}

// Both edits survive two companions saving one file at once, round after round: the
// second's load waits for the first's reload.
struct DisplayRow {
  const char* name;
  std::vector<std::string> environment;  // beside no DISPLAY, WAYLAND_DISPLAY or platform
  std::string message;                   // the one line on standard error, its start
};

// Started outside a desktop session, or with a display that does not answer, the window
// says why in one line and exits 1, where Qt would abort with a message about plugins.
TEST(EditorWithoutADisplay, SaysSoInOneLineAndExitsOne) {
  const std::vector<DisplayRow> rows{
      {"NoDisplay",
       {},
       "quillmere-editor: no display to show the window on: DISPLAY and WAYLAND_DISPLAY are "
       "not set"},
      {"EmptyDisplay",
       {"DISPLAY="},
       "quillmere-editor: no display to show the window on: DISPLAY and WAYLAND_DISPLAY are "
       "not set"},
      {"DisplayThatDoesNotAnswer",
       {"DISPLAY=:97", "XAUTHORITY=/nonexistent"},
       "quillmere-editor: cannot open the display: "},
  };
  for (const DisplayRow& row : rows) {
    SCOPED_TRACE(row.name);
    Launch launch;
    launch.binary = QUILLMERE_EDITOR;
    launch.unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    launch.environment = row.environment;
    launch.environment.push_back("LANG=C.UTF-8");
    const Ran ran = run(launch);
    EXPECT_EQ(ran.status, 1) << ran.err;
    EXPECT_EQ(ran.out, "");
    const auto lines = linesOf(ran.err);
    ASSERT_EQ(lines.size(), 1U) << ran.err;
    EXPECT_TRUE(lines[0].starts_with(row.message)) << lines[0];
  }
}

TEST(ConcurrentSets, KeepBothEdits) {
  constexpr int kRounds = 200;
  int lost = 0;
  for (int round = 0; round < kRounds; ++round) {
    StateOnDisk state;
    settle(state);
    Launch gold;
    gold.args = {"set", state.pathText(), "txtGold=12345"};
    Launch luck;
    luck.args = {"set", state.pathText(), "txtLuck=77"};
    const pid_t first = start(gold);
    const pid_t second = start(luck);
    const int goldStatus = finish(first);
    const int luckStatus = finish(second);
    ASSERT_EQ(goldStatus, 0);
    ASSERT_EQ(luckStatus, 0);
    const bool both = state.at(kGold, 4) == std::vector<std::uint8_t>{0x45, 0x23, 0x01, 0x00} &&
                      state.at(kLuck, 1) == std::vector<std::uint8_t>{77} &&
                      state.at(kLuckCopy, 1) == std::vector<std::uint8_t>{77};
    if (!both) ++lost;
  }
  EXPECT_EQ(lost, 0) << "an edit was lost in " << lost << " of " << kRounds << " rounds";
}

// Whether the process runs the companion and has the file open: it has started to wait
// for the file's lock. Between fork and exec the child still holds this test's own
// descriptors, the held lock's among them, so the program it runs is checked first.
bool hasOpen(pid_t pid, const std::filesystem::path& file) {
  std::error_code error;
  const std::filesystem::path process = "/proc/" + std::to_string(pid);
  if (!std::filesystem::equivalent(process / "exe", QUILLMERE_STATE, error)) return false;
  const std::filesystem::path fds = process / "fd";
  for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
    if (std::filesystem::equivalent(entry.path(), file, error)) return true;
  }
  return false;
}

TEST(HeldLock, MakesTheCompanionWaitAndTimeOutWithTheCause) {
  StateOnDisk state;
  settle(state);
  StateLock held;
  ASSERT_EQ(held.acquire(state.pathText(), StateLock::Mode::Exclusive).outcome,
            StateLock::Outcome::Held);

  const std::string timedOut = "quillmere-state: '" + state.pathText() +
                               "' is in use by another program, which did not let go of it "
                               "within 0.2 seconds\n";
  for (const Args& args :
       {Args{"set", "--wait", "0.2", state.pathText(), "txtLevel=5"},
        Args{"set", "--dry-run", "--wait", "0.2", state.pathText(), "txtLevel=5"},
        Args{"show", "--wait", "0.2", "--json", state.pathText()}}) {
    SCOPED_TRACE(args.front() + " " + args[1]);
    const auto started = Clock::now();
    const Ran ran = run(args);
    EXPECT_GE(Clock::now() - started, 200ms);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, timedOut);
    EXPECT_EQ(ran.out, "") << "nothing was loaded, so no fields are printed";
    EXPECT_EQ(state.current(), state.original());
  }

  for (const char* wait : {"nan", "-1", "3601", "x"}) {
    SCOPED_TRACE(wait);
    const Ran ran = run({"set", "--wait", wait, state.pathText(), "txtLevel=5"});
    EXPECT_EQ(ran.status, 2) << "a wait that is no number of seconds is a usage error";
    EXPECT_NE(ran.err.find("--wait"), std::string::npos) << ran.err;
  }

  // A shared lock lets other readers in, but no writer.
  held.release();
  ASSERT_EQ(held.acquire(state.pathText(), StateLock::Mode::Shared).outcome,
            StateLock::Outcome::Held);
  EXPECT_EQ(run({"show", "--wait", "0", state.pathText()}).status, 0);
  EXPECT_EQ(run({"set", "--dry-run", "--wait", "0", state.pathText(), "txtLevel=5"}).status, 0);
  EXPECT_EQ(run({"set", "--wait", "0", state.pathText(), "txtLevel=5"}).err,
            "quillmere-state: '" + state.pathText() +
                "' is in use by another program, which did not let go of it within 0 seconds\n");

  // With the default wait the companion waits for the lock, then does its work.
  Launch waiting;
  waiting.args = {"set", state.pathText(), "txtLevel=5"};
  waiting.streams[1].path = "/dev/null";
  waiting.streams[2].path = "/dev/null";
  const pid_t pid = start(waiting);
  const auto deadline = Clock::now() + kTimeout;
  while (!hasOpen(pid, state.path()) && Clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_TRUE(hasOpen(pid, state.path())) << "the companion never opened the file";
  int wait = 0;
  EXPECT_EQ(::waitpid(pid, &wait, WNOHANG), 0) << "the companion did not wait";
  EXPECT_EQ(state.current(), state.original());
  held.release();
  EXPECT_EQ(finish(pid), 0);
  EXPECT_EQ(state.at(kLevel, 1), std::vector<std::uint8_t>{5});
}

// A script that guards the state with flock(1) keeps the companion out as another editor
// does: it waits, gives up with its one line, and the file stays as it was.
TEST(HeldLock, AFlockOfAScriptKeepsTheCompanionOut) {
  const std::string flockTool = "/usr/bin/flock";
  if (::access(flockTool.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << flockTool;
  const StateOnDisk state;
  Launch script;
  script.binary = flockTool;
  script.args = {"-x", state.pathText(), "sleep", "3"};
  const pid_t pid = start(script);
  // Held once a flock of this process's own can no longer be taken.
  const FileDescriptor probe(::open(state.pathText().c_str(), O_RDONLY | O_CLOEXEC));
  const auto deadline = Clock::now() + kTimeout;
  while (::flock(probe.get(), LOCK_SH | LOCK_NB) == 0 && Clock::now() < deadline) {
    ::flock(probe.get(), LOCK_UN);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_LT(Clock::now(), deadline) << "flock(1) never took its lock";

  const auto started = Clock::now();
  const Ran ran = run({"set", "--wait", "0.5", state.pathText(), "txtGold=1"});
  EXPECT_GE(Clock::now() - started, 500ms);
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "quillmere-state: '" + state.pathText() +
                         "' is in use by another program, which did not let go of it within "
                         "0.5 seconds\n");
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(state.current(), state.original());
  EXPECT_EQ(finish(pid), 0);
}

// Runs the companion with its address space limited by the shell (ulimit -v, in KiB), as
// a user would limit it.
Ran runWithin(std::size_t kib, const Args& args, const std::string& input = "/dev/null") {
  Launch launch;
  launch.binary = "/bin/sh";
  launch.args = {"-c", "ulimit -v " + std::to_string(kib) + " && exec \"$0\" \"$@\"",
                 QUILLMERE_STATE};
  launch.args.insert(launch.args.end(), args.begin(), args.end());
  launch.streams[0].path = input;
  return run(launch);
}

std::size_t filesIn(const std::filesystem::path& folder) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                std::filesystem::directory_iterator()));
}

TEST(MemoryLimit, RunningOutEndsWithOneLineAndLeavesTheStateWhole) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any ulimit -v lets start";
#endif
  // The least address space in which the program starts at all (its libraries), found
  // here, since it differs from one system to the next.
  std::size_t startup = 0;
  for (std::size_t kib = 2048; kib <= 256 * 1024 && startup == 0; kib += 512) {
    if (runWithin(kib, {"list", "weapons"}).status == 0) startup = kib;
  }
  ASSERT_NE(startup, 0U) << "the companion never started";

  StateOnDisk state;
  const std::filesystem::path json = state.path().parent_path() / "fields.json";
  {
    std::ofstream out(json, std::ios::binary);
    out << "{\"txtGold\": \"" << std::string(15 << 20, '1') << "\"}";
  }
  for (const bool piped : {false, true}) {
    SCOPED_TRACE(piped ? "--from -" : "--from FILE");
    const Ran ran =
        runWithin(startup + 4096, {"set", state.pathText(), "--from", piped ? "-" : json.string()},
                  piped ? json.string() : "/dev/null");
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, "quillmere-state: out of memory\n");
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(state.current(), state.original());
    EXPECT_EQ(filesIn(state.path().parent_path()), 2U);
  }

  // A save of a container state with ever more room: wherever memory runs out, in the
  // load, the save or the close that a destructor makes as the exception passes, the run
  // ends with the one line, and the path holds a whole state and nothing beside it.
  const TempDir dir;
  const std::filesystem::path path = dir.file("quillmere.000");
  const ByteVector original =
      containerOf(StateFormat::Snes9xGzip, wramOf(zsnesState(kStateSize, 77)), 77, 100);
  writeFile(path, original);
  bool saved = false;
  for (std::size_t kib = startup; kib < startup + 64 * 1024 && !saved; kib += 128) {
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    const Ran ran = runWithin(kib, {"set", path.string(), "txtLevel=42"});
    saved = ran.status == 0;
    if (!saved) {
      // Out of memory anywhere, or the codec's own refusal to compress without memory:
      // one line either way.
      EXPECT_EQ(ran.status, 1);
      EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
      EXPECT_NE(ran.err.find("memory"), std::string::npos) << ran.err;
    }
    DecodedState decoded;
    EXPECT_TRUE(decodeState(readFile(path), decoded));
    // A replace cut short may leave its temporary file (the next save removes it), but
    // nothing else.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "quillmere.000" || name.starts_with(".quillmere.000.quillmere-")) << name;
    }
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_TRUE(saved) << "not even 64 MiB more than the start-up took were enough";
  EXPECT_EQ(filesIn(dir.path()), 1U);
  const Ran shown = run({"show", path.string()});
  EXPECT_NE(shown.out.find("txtLevel\t42\n"), std::string::npos) << shown.out;
}

TEST(UnwritableOutput, FailsWithOneLine) {
  const StateOnDisk state;
  for (const Args& args :
       {Args{"--help"}, Args{"--version"}, Args{"set", "--help"}, Args{"show", state.pathText()}}) {
    SCOPED_TRACE(args.front());
    Launch launch;
    launch.args = args;
    launch.streams[1].path = "/dev/full";
    const Ran ran = run(launch);
    EXPECT_EQ(ran.status, 1);
    // The cause is named where the failed write left it known.
    EXPECT_TRUE(ran.err == "quillmere-state: cannot write the output\n" ||
                ran.err == "quillmere-state: cannot write the output: No space left on device\n")
        << ran.err;
  }
  EXPECT_EQ(state.current(), state.original());
}

// The note is there where the save needs new blocks, once, and only there: a file whose
// bytes all have blocks needs none.
TEST(DryRun, SaysThatFreeSpaceIsNotCheckedWhereTheSaveNeedsSpace) {
  for (const bool sparse : {false, true}) {
    SCOPED_TRACE(sparse ? "sparse" : "every block written");
    const StateOnDisk state;
    if (sparse) std::filesystem::resize_file(state.path(), 64U << 20);
    const Ran ran = run({"set", "--dry-run", state.pathText(), "txtLevel=5"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    const auto note = ran.out.find("Free disk space is not checked");
    EXPECT_EQ(note != std::string::npos, sparse) << ran.out;
    if (sparse) {
      EXPECT_EQ(ran.out.find("Free disk space", note + 1), std::string::npos) << "once";
    }
  }
}

// Paths and values may hold any byte; each failure is still one line, and shows the
// bytes that could break a line or drive a terminal as escapes.
TEST(Messages, OneFailureOneLineWithControlsEscaped) {
  const TempDir dir;
  const std::string name = "a\nb\x1b[31m\t\\c.zs1";
  const std::string shown = (dir.path() / "a\\nb\\x1b[31m\\t\\\\c.zs1").string();
  const StateOnDisk state;
  struct Case {
    Args args;
    std::string line;
  };
  const Case cases[] = {
      {{"show", dir.file(name).string()},
       "quillmere-state: cannot open '" + shown + "': No such file or directory"},
      {{"set", state.pathText(), "txtGold=1\n2"},
       "quillmere-state: txtGold=1\\n2: gold takes up to 5 decimal digits; '\\n' is no digit"},
      {{"set", state.pathText(), "cboWeapons[0]=13\r9\x9b"},
       "quillmere-state: cboWeapons[0]: '13\\r9\\x9b' names no entry of the weapons list; "
       "'quillmere-state list weapons' shows them all"},
      {{"set", state.pathText(),
        "cboWeapons[0]=\xc2\x9b"
        "139"},
       "quillmere-state: cboWeapons[0]: '\\u009b139' names no entry of the weapons list; "
       "'quillmere-state list weapons' shows them all"},
      {{"set", state.pathText(), "cboItems[99999999999999999999999]=16"},
       "quillmere-state: cboItems[99999999999999999999999]: the index is out of range; there "
       "are cboItems[0] to cboItems[22]"},
      {{"set", state.pathText(), "txt\nLevel=1"},
       "quillmere-state: 'txt\\nLevel' is not a member NAME or NAME[INDEX]"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.line);
    const Ran ran = run(row.args);
    const auto lines = linesOf(ran.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), row.line) << ran.err;
  }
  // The table prints a text as one line too; JSON escapes it as JSON does.
  const Ran table = run({"set", "--dry-run", state.pathText(), "txtGold=1\n2"});
  EXPECT_EQ(table.out.find("1\n2"), std::string::npos);
}

// Another program cuts the file short while a save holds its writes: the file keeps the
// shorter length and the writes past it are named.
TEST(CutShort, TheFileNeverGrowsBack) {
  const StateOnDisk state;
  PosixStateFile file;
  ASSERT_TRUE(file.open(state.pathText()));
  ASSERT_TRUE(file.write(kLevel, 1, 42));
  ASSERT_TRUE(file.write(kNormalCodes, 2, 0x0910));
  std::filesystem::resize_file(state.path(), 5000);
  const Status closed = file.close();
  EXPECT_FALSE(closed);
  EXPECT_EQ(closed.cause(),
            "cannot write bytes 101395 to 101396: the file was cut to 5000 bytes by another "
            "program");
  EXPECT_EQ(std::filesystem::file_size(state.path()), 5000U);
  EXPECT_EQ(state.at(kLevel, 1), std::vector<std::uint8_t>{42});
}

}  // namespace
}  // namespace quill::testing
