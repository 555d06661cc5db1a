#include "live_command.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "assignment.h"
#include "commands.h"
#include "failure_report.h"
#include "field_output.h"
#include "files/memory_view_state_file.h"
#include "formats/state_codec.h"
#include "json_input.h"
#include "messages.h"
#include "printable_text.h"
#include "record/process.h"
#include "retroarch_link.h"
#include "stored_note.h"

namespace quill::cli {
namespace {

// The stretches of a state that the load and save steps reach, as offsets of a ZSNES
// state: the hero record (4713 to 5121) and the inventory (101395 to 101552). In the
// running game they lie in work RAM, at the offset less 3091 from $7E:0000.
struct RecordStretch {
  std::uint64_t offset;
  std::size_t size;
};
constexpr RecordStretch kRecordStretches[] = {{4713, 409}, {101395, 158}};

// Where work RAM starts on the console's bus.
constexpr std::uint32_t kWramBus = 0x7E0000;

// The system that RetroArch names for a core of the SNES.
constexpr std::string_view kSnesSystem = "super_nes";

std::uint32_t busOf(std::uint64_t offset) {
  return kWramBus + static_cast<std::uint32_t>(offset - kWramFileOffset);
}

int failed(std::string_view message) {
  writeMessage(std::cerr, printable(message));
  return kExitFailedStep;
}

// Holds back the signals that end a program from the outside while it lives, and lets
// any that came meanwhile through when it goes.
class DeferredSignals {
 public:
  DeferredSignals() {
    sigset_t deferred;
    sigemptyset(&deferred);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
      sigaddset(&deferred, signal);
    pthread_sigmask(SIG_BLOCK, &deferred, &m_before);
  }
  DeferredSignals(const DeferredSignals&) = delete;
  DeferredSignals& operator=(const DeferredSignals&) = delete;
  ~DeferredSignals() { pthread_sigmask(SIG_SETMASK, &m_before, nullptr); }

 private:
  sigset_t m_before{};
};

std::string_view runName(RetroArchStatus::Run run) {
  return run == RetroArchStatus::Run::Paused ? "PAUSED" : "PLAYING";
}

// Asks GET_STATUS until RetroArch reports run, for as long as timeout.
Status waitForRun(RetroArchLink& link, RetroArchStatus::Run run, std::chrono::milliseconds timeout,
                  const std::string& what) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    RetroArchStatus now;
    if (Status asked = link.status(now); !asked) return asked;
    if (now.run == run) return {};
    if (now.run == RetroArchStatus::Run::Contentless)
      return Status::failure("RetroArch closed the content on " + link.where());
    if (std::chrono::steady_clock::now() >= deadline)
      return Status::failure("RetroArch did not " + what + " within the timeout");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Reads the record's stretches from the running game, kMaxRead bytes a question.
Status readStretches(RetroArchLink& link, std::vector<MemoryViewStateFile::Stretch>& stretches) {
  stretches.clear();
  for (const RecordStretch& record : kRecordStretches) {
    MemoryViewStateFile::Stretch stretch{record.offset, {}};
    for (std::size_t done = 0; done < record.size;) {
      const std::size_t count = std::min(RetroArchLink::kMaxRead, record.size - done);
      std::vector<std::uint8_t> bytes;
      if (Status read = link.readMemory(busOf(record.offset + done), count, bytes); !read)
        return read;
      stretch.bytes.insert(stretch.bytes.end(), bytes.begin(), bytes.end());
      done += count;
    }
    stretches.push_back(std::move(stretch));
  }
  return {};
}

// Writes the changed bytes, each run of neighbours in one request; written counts them.
Status writeChanges(RetroArchLink& link, const std::vector<MemoryViewStateFile::Change>& changes,
                    std::size_t& written) {
  written = 0;
  for (std::size_t first = 0; first < changes.size();) {
    std::vector<std::uint8_t> run{changes[first].after};
    std::size_t next = first + 1;
    while (next < changes.size() && changes[next].offset == changes[next - 1].offset + 1 &&
           run.size() < RetroArchLink::kMaxWrite) {
      run.push_back(changes[next].after);
      ++next;
    }
    if (Status wrote = link.writeMemory(busOf(changes[first].offset), run); !wrote) return wrote;
    written += run.size();
    first = next;
  }
  return {};
}

// Reads the stretches again and compares them with what the view holds now.
Status readBack(RetroArchLink& link, const MemoryViewStateFile& view) {
  std::vector<MemoryViewStateFile::Stretch> now;
  if (Status read = readStretches(link, now); !read) return read;
  const auto& expected = view.stretches();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    for (std::size_t at = 0; at < expected[i].bytes.size(); ++at) {
      if (now[i].bytes[at] == expected[i].bytes[at]) continue;
      return Status::failure("read back, " + busAddress(busOf(expected[i].offset + at)) +
                             " holds " + std::to_string(now[i].bytes[at]) + ", not " +
                             std::to_string(expected[i].bytes[at]) +
                             ": the running game does not hold the edit");
    }
  }
  return {};
}

nlohmann::ordered_json statusJson(const RetroArchStatus& status) {
  return {{"status", runName(status.run)},
          {"system", status.system},
          {"content", status.content},
          {"crc32", status.crc32}};
}

std::string liveFooter(bool set) {
  std::string text =
      "Talks to RetroArch on this machine (127.0.0.1) over its network commands,\n"
      "which must be on: network_cmd_enable = \"true\" in retroarch.cfg, or Settings >\n"
      "Network > Network Commands. RetroArch must run a SNES core with the game loaded.\n";
  if (set) {
    text +=
        "ASSIGNMENT and --from JSON are those of set ('quillmere-state set --help').\n"
        "Without --dry-run, a game that plays is paused while its bytes are read,\n"
        "written and read back, and plays again after. A state saved afterwards holds\n"
        "the edit.\n";
  }
  return text +
         "\nExit status: 0 when every step succeeded; 1 when RetroArch did not answer, runs\n"
         "no SNES game, refused a read or a write, or the game does not hold what was\n"
         "written, or when a step of the load or save failed; 2 for a usage error.";
}

}  // namespace

CLI::App* addLiveCommand(CLI::App& app, LiveOptions& options) {
  CLI::App* live = app.add_subcommand("live", "Show or edit the game running in RetroArch.");
  live->require_subcommand(1, 1);
  const auto addCommon = [&](CLI::App* command) {
    command->add_flag("--json", options.json, "Print one JSON object instead of a table");
    command->add_option("--port", options.port, "RetroArch's network command port (default 55355)")
        ->type_name("PORT")
        ->check(CLI::Range(1, 65535));
    command
        ->add_option("--timeout", options.timeoutSeconds,
                     "Seconds to wait for each answer (default 3)")
        ->type_name("SECONDS")
        ->check(CLI::Range(0.1, 3600.0));
  };
  CLI::App* show = live->add_subcommand("show", "Print the fields of the game RetroArch runs.");
  addCommon(show);
  CLI::App* set =
      live->add_subcommand("set", "Edit the game RetroArch runs and print its fields after.");
  addCommon(set);
  set->add_flag("--dry-run", options.dryRun, "Print the bytes the edit would write; write nothing");
  set->add_option("--from", options.from, "Assign a JSON object's members (- reads standard input)")
      ->type_name("JSON");
  set->add_option("ASSIGNMENT", options.assignments, "NAME=VALUE or NAME[INDEX]=VALUE")
      ->type_name("");
  set->parse_complete_callback([&options] { options.set = true; });
  return live;
}

void addLiveFooters(CLI::App& live) {
  live.get_subcommand("show")->footer(liveFooter(false));
  live.get_subcommand("set")->footer(liveFooter(true));
}

namespace {

// The assignments of live set, each checked, with the note of what a field would store
// otherwise, before RetroArch is asked anything. Throws UsageError.
std::vector<Assignment> checkedAssignments(const LiveOptions& options) {
  if (options.from.empty() && options.assignments.empty())
    throw UsageError("live set needs an ASSIGNMENT or --from JSON");
  std::vector<Assignment> assignments = assignmentsOf(options.from, options.assignments);
  for (const Assignment& assignment : assignments) {
    if (const auto note = storedNote(assignment)) writeMessage(std::cerr, printable(*note));
  }
  return assignments;
}

// Why the game that RetroArch reports is none to read; none when a SNES game runs.
std::optional<std::string> notASnesGame(const RetroArchLink& link, const RetroArchStatus& status) {
  if (status.run == RetroArchStatus::Run::Contentless)
    return "RetroArch on " + link.where() + " runs no content: load the game first";
  if (status.system != kSnesSystem) {
    return "RetroArch runs '" + status.content + "' on a core of " + status.system +
           ", not of the SNES (" + std::string(kSnesSystem) + "); nothing was read";
  }
  return std::nullopt;
}

// A game that plays is paused while it is edited, so that the bytes the steps start from
// are still the game's when the edit is written; it plays again after, whatever happened
// in between. Ctrl+C, a hangup or a kill between the pause and the resume would leave the
// game paused and the edit half written: such a signal waits until the game plays again
// (each answer has its timeout, so not for long) and then ends the program as always.
class GamePause {
 public:
  GamePause(RetroArchLink& link, std::chrono::milliseconds timeout, bool pausing)
      : m_link(link), m_timeout(timeout), m_pausing(pausing) {}

  Status pause() {
    if (!m_pausing) return {};
    m_deferred.emplace();
    if (Status paused = m_link.pauseToggle(); !paused) return paused;
    if (Status paused =
            waitForRun(m_link, RetroArchStatus::Run::Paused, m_timeout, "pause the game");
        !paused) {
      return Status::failure(paused.cause() + "; nothing was written");
    }
    return {};
  }

  // Lets a game that was paused here play again; false, after its line, when it did not.
  bool resume() {
    if (!m_pausing) return true;
    m_pausing = false;
    Status resumed = m_link.pauseToggle();
    if (resumed) resumed = waitForRun(m_link, RetroArchStatus::Run::Playing, m_timeout, "resume");
    if (!resumed) {
      writeMessage(std::cerr, printable(resumed.cause()) +
                                  "; the game stays paused (PAUSE_TOGGLE or the pause key "
                                  "resumes it)");
    }
    m_deferred.reset();
    return resumed.ok();
  }

  // A failure while the game is paused: its line, then the game plays again.
  int failedWhilePaused(std::string_view message) {
    writeMessage(std::cerr, printable(message));
    resume();
    return kExitFailedStep;
  }

 private:
  RetroArchLink& m_link;
  std::chrono::milliseconds m_timeout;
  bool m_pausing;
  std::optional<DeferredSignals> m_deferred;
};

// Writes the bytes the save changed into the running game and reads them back; the
// failure says how many had been written.
Status writeIntoGame(RetroArchLink& link, const MemoryViewStateFile& view,
                     const std::vector<MemoryViewStateFile::Change>& changes) {
  std::size_t written = 0;
  if (Status wrote = writeChanges(link, changes, written); !wrote) {
    return Status::failure(wrote.cause() +
                           (written == 0
                                ? std::string("; nothing was written")
                                : "; " + std::to_string(written) + " of the " +
                                      std::to_string(changes.size()) + " bytes had been written"));
  }
  return readBack(link, view);
}

void printLive(const LiveOptions& options, const RetroArchStatus& status,
               const EditorFields& fields, const std::vector<PreviewStateFile::Change>& shown) {
  if (options.json) {
    nlohmann::ordered_json object = {{kRetroArchKey, statusJson(status)}};
    object.update(fieldsJson(fields));
    if (options.dryRun) object[kChangesKey] = changesJson(shown, ChangePlace::WramAddress);
    std::cout << object.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
              << '\n';
    return;
  }
  std::cout << tableRow("status", runName(status.run))
            << tableRow("system", printable(status.system))
            << tableRow("content", printable(status.content)) << tableRow("crc32", status.crc32)
            << fieldsTable(fields);
  if (options.dryRun) {
    std::cout << "\nThe edit would write " << shown.size()
              << (shown.size() == 1 ? " byte" : " bytes")
              << " of the running game's WRAM (address, old value, new value):\n"
              << changesTable(shown, ChangePlace::WramAddress);
  }
}

}  // namespace

int runLive(const LiveOptions& options) {
  std::vector<Assignment> assignments;
  if (options.set) {
    try {
      assignments = checkedAssignments(options);
    } catch (const UsageError& error) {
      return usageError(error.message());
    }
  }
  if (!std::isfinite(options.timeoutSeconds))
    return usageError("--timeout: SECONDS must be a number");
  const auto timeout = std::chrono::milliseconds(std::llround(options.timeoutSeconds * 1000));

  RetroArchLink link("127.0.0.1", options.port, timeout);
  RetroArchStatus status;
  if (Status asked = link.status(status); !asked) return failed(asked.cause());
  if (const auto why = notASnesGame(link, status)) return failed(*why);

  // A show, or a dry run, writes nothing and reads each stretch in one answer, which
  // RetroArch gives between two frames.
  const bool writes = options.set && !options.dryRun;
  GamePause pause(link, timeout, writes && status.run == RetroArchStatus::Run::Playing);
  // A pause that did not take is not undone: the game may not be paused.
  if (Status paused = pause.pause(); !paused) return failed(paused.cause());
  std::vector<MemoryViewStateFile::Stretch> stretches;
  if (Status read = readStretches(link, stretches); !read)
    return pause.failedWhilePaused(read.cause() + "; nothing was written");

  // The same load and save as for a file, over the bytes read.
  const std::string path = "RetroArch on " + link.where();
  MemoryViewStateFile view(path, std::move(stretches));
  FailureReport report(std::cerr, path, false);
  const Platform platform{&view, nullptr, &report};
  EditorFields fields;
  Process::LoadState(fields, path, platform);
  if (options.set) {
    const EditorFields loaded = fields;
    for (const Assignment& assignment : assignments)
      applyAssignment(fields, assignment);
    report.beginSave();
    // As set does: only the members that the assignments left with another value run
    // their steps, with the save's rules.
    Process::SaveState(fields, path, platform, changedMembers(loaded, fields));
  }
  report.finish();

  const std::vector<MemoryViewStateFile::Change> changes = view.changes();
  if (writes && !changes.empty()) {
    if (Status wrote = writeIntoGame(link, view, changes); !wrote)
      return pause.failedWhilePaused(wrote.cause());
  }
  if (!pause.resume()) return kExitFailedStep;

  printLive(options, status, fields, changes);
  return finishOutput(report.anyFailed() ? kExitFailedStep : 0);
}

}  // namespace quill::cli
