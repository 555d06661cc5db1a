// quillmere-state: the editor's core without its window, to inspect a state file, script
// edits and preview exactly which bytes a save would change.

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "assignment.h"
#include "base/startup.h"
#include "failure_report.h"
#include "field_names.h"
#include "field_output.h"
#include "files/container_state_file.h"
#include "files/memory_state_file.h"
#include "files/state_lock.h"
#include "format_help.h"
#include "json_input.h"
#include "list_command.h"
#include "live_command.h"
#include "messages.h"
#include "preview_state_file.h"
#include "printable_text.h"
#include "record/process.h"
#include "standard_input.h"
#include "state_copy.h"
#include "stored_note.h"

namespace {

constexpr int kExitFailedStep = 1;
constexpr int kExitUsage = 2;

// Help text is kept within 80 columns, the width of a terminal that nobody resized.
constexpr std::size_t kHelpWidth = 80;

// The words, wrapped to lines of the help's width, each line after indent.
std::string wrapped(const std::vector<std::string>& words, const std::string& indent) {
  std::string text;
  std::string line = indent;
  for (const std::string& word : words) {
    if (line.size() > indent.size() && line.size() + 1 + word.size() > kHelpWidth) {
      text += line + "\n";
      line = indent;
    }
    line += (line.size() > indent.size() ? " " : "") + word;
  }
  return text + line;
}

// The members that set takes, written from the record itself: NAME, or NAME[0..N] for an
// array member.
std::string memberSummary() {
  std::vector<std::string> words{"Members:"};
  const std::vector<std::string> ranges = quill::cli::memberRanges();
  for (std::size_t i = 0; i < ranges.size(); ++i)
    words.push_back(ranges[i] + (i + 1 < ranges.size() ? "," : ""));
  return wrapped(words, "") + "\n'quillmere-state list fields' gives their readable names.";
}

constexpr std::string_view kUsage =
    "  quillmere-state show [--json] [--verbose] [--wait SECONDS] FILE|-\n"
    "  quillmere-state set [--json] [--dry-run] [--all-fields] [--strict] [--verbose]\n"
    "      [--wait SECONDS] [--backup[=SUFFIX] | --output OUTPUT [--force]]\n"
    "      [--raw] [--from JSON] FILE [ASSIGNMENT...]\n"
    "  quillmere-state diff [--json] [--wait SECONDS] A B\n"
    "  quillmere-state list [--json] [items|scenario-items|weapons|armors|fields]\n"
    "  quillmere-state live show [--json] [--port PORT] [--timeout SECONDS]\n"
    "  quillmere-state live set [--json] [--dry-run] [--port PORT]\n"
    "      [--timeout SECONDS] [--from JSON] [ASSIGNMENT...]\n"
    "  quillmere-state --help | --version\n";

constexpr std::string_view kLoadStatus =
    "Exit status: 0 when every step succeeded; 1 when a step of the load or save\n"
    "failed (each is named on standard error), when another program kept FILE locked\n"
    "for the whole wait, or when the output could not be written; 2 for a usage error\n"
    "(no file is opened).";

std::string helpFooter() {
  return std::string(kUsage) + "\n" + quill::cli::formatHelp() +
         "\n'quillmere-state COMMAND --help' describes a command; 'man quillmere-state'\n"
         "describes them all.";
}

std::string setFooter() {
  return "ASSIGNMENT is NAME=VALUE or NAME[INDEX]=VALUE, INDEX counted from 0, NAME a\n"
         "member's name in any case:\n"
         "  a text (txt...) takes VALUE as if typed into the window, with its length and\n"
         "  limit; set says so on standard error when a value is stored otherwise;\n"
         "  a list (cbo...) takes one of its entries by code, whole text or name (139,\n"
         "  139-SlvrPike or slvrpike; 'quillmere-state list' shows them), or nothing to\n"
         "  clear it; a check (chk...) takes 0 or 1; cmdMed takes OFF or ON.\n"
         "--from JSON (a file, or - for standard input) takes an object as show --json\n"
         "prints it, every key optional; its assignments come first.\n"
         "set writes the members whose value the assignments change, nothing else;\n"
         "--all-fields writes every field, as the window's Save does.\n" +
         memberSummary() + "\n\n" + std::string(kLoadStatus);
}

std::string showFooter() {
  return "FILE - reads the state from standard input.\n\n" + std::string(kLoadStatus);
}

constexpr std::string_view kDiffFooter =
    "Exit status: 0 when A and B show the same fields, 1 when they do not, 2 for a\n"
    "usage error or a state that cannot be read.";

// The file name that stands for standard input.
constexpr std::string_view kStandardInput = "-";

int usageError(std::string_view message) {
  // What was typed may hold any byte; escaped, the message stays one line.
  quill::cli::writeMessage(
      std::cerr, quill::cli::printable(message) + "\nRun with --help for more information.");
  return kExitUsage;
}

// Ends a command's output: output that could not all be written (a full disk) fails the
// command. A reader that closed its pipe ends the program by SIGPIPE, as it ends other
// tools, after any save has finished.
int finishOutput(int status) {
  errno = 0;
  std::cout.flush();
  if (std::cout) return status;
  const int error = errno;
  quill::cli::writeMessage(
      std::cerr, std::string("cannot write the output") +
                     (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
  return kExitFailedStep;
}

struct Options {
  std::string file;
  std::vector<std::string> assignments;
  std::string from;
  std::string list;
  bool json = false;
  bool dryRun = false;
  bool allFields = false;
  bool raw = false;
  bool strict = false;
  std::optional<std::string> backup;  // the suffix of the backup's name
  std::string output;
  bool force = false;
  std::string second;  // the other state of diff
  bool verbose = false;
  bool members = false;
  double waitSeconds = std::chrono::duration<double>(quill::StateLock::kDefaultWait).count();
};

// What list takes beside the four lists: the fields under their two names.
constexpr std::string_view kFieldsList = "fields";

int runList(const Options& options) {
  std::optional<std::string_view> named;
  if (!options.list.empty()) named = options.list;
  if (options.members) {
    for (const std::string& member : quill::cli::memberRanges())
      std::cout << member << '\n';
  } else if (options.list == kFieldsList) {
    std::cout << (options.json ? quill::cli::fieldNamesJson().dump(2) + "\n"
                               : quill::cli::fieldNamesTable());
  } else if (options.json) {
    std::cout << quill::cli::listJson(named).dump(2) << '\n';
  } else {
    std::cout << quill::cli::listTable(named);
  }
  return finishOutput(0);
}

// Whether the file at path has fewer blocks than its length needs: holes, which a write
// must fill with new blocks.
bool hasHoles(const std::string& path) {
  struct stat info {};
  constexpr off_t kBlockUnit = 512;  // the unit of st_blocks, whatever the file system's
  return ::stat(path.c_str(), &info) == 0 && info.st_blocks * kBlockUnit < info.st_size;
}

// Whether any member holds another value than the load gave it, so that a save writes.
bool anyChanged(const quill::EditorFields& loaded, const quill::EditorFields& fields) {
  bool changed = false;
  quill::forEachMemberOf(loaded, fields,
                         [&](std::string_view, std::optional<std::size_t>, const auto& before,
                             const auto& after) { changed = changed || !(before == after); });
  return changed;
}

// Loads the state at path, applies the assignments and, for set, saves, then prints the
// fields. settle, if given, runs after a save without a failed step and before anything
// is printed; its failure fails the command with its one line.
int run(const Options& options, const std::string& path, bool save,
        const std::vector<quill::cli::Assignment>& assignments,
        const std::function<quill::Status()>& settle = {}) {
  quill::EditorFields fields;
  quill::cli::FailureReport report(std::cerr, path, options.verbose);
  quill::Platform platform{nullptr, nullptr, &report};

  // A state on standard input is read whole into memory first; nothing is opened for it.
  // A container's WRAM is laid out as in a ZSNES state, so the steps' offsets reach it.
  // A file is loaded and saved through a state file of this program's own, which also
  // tells what the file turned out to be; a file that claims a snes9x or RetroArch
  // container but does not decode fails its open, and that one line says why.
  quill::ContainerStateFile stateFile;
  // A dry run's save goes through the file that served the load, so that it compares the
  // file with what the load read, as the save would.
  quill::PreviewStateFile preview(stateFile);
  std::optional<quill::MemoryStateFile> input;
  quill::StateFormat found = quill::StateFormat::Raw;  // what the load found
  if (path == kStandardInput) {
    std::vector<std::uint8_t> bytes;
    if (const quill::Status read = quill::cli::readStandardInput(STDIN_FILENO, bytes); !read) {
      quill::cli::writeMessage(std::cerr, read.cause());
      return kExitFailedStep;
    }
    const quill::StateProbe probe = quill::probeBytes("standard input", bytes);
    if (probe.undecodable) {
      quill::cli::writeMessage(std::cerr, quill::cli::printable(*probe.undecodable));
      return kExitFailedStep;
    }
    found = probe.format;
    if (quill::isContainer(found)) bytes = quill::wramAsZsnesLayout(bytes);
    input.emplace(path, std::move(bytes), true);
    platform.file = &*input;
  } else {
    platform.file = &stateFile;
    // A file that is no state (a ROM, a program) named by mistake is not written, unless
    // the user says that it is meant.
    stateFile.writeUnrecognised(options.raw);
  }

  // The lock keeps every other editor of the file (the window, another run of this
  // program) out from before the load until after the save's reload, so that neither
  // loses the other's edit. A show or a dry run writes nothing and shares the file with
  // other readers. The output is printed after the lock is let go of, so that a slow
  // reader of it never holds up another program. A state read from standard input is no
  // file another program could edit, and takes no lock.
  const auto mode =
      save && !options.dryRun ? quill::StateLock::Mode::Exclusive : quill::StateLock::Mode::Shared;
  const auto wait = std::chrono::milliseconds(std::llround(options.waitSeconds * 1000));
  quill::Status backedUp;
  const auto loadAndSave = [&] {
    quill::Process::LoadState(fields, path, platform);
    if (!input) found = stateFile.format();
    // Without the file there are no fields to show and nothing to save them into.
    if (!save || report.loadNotOpened()) return;
    const quill::EditorFields loaded = fields;
    for (const auto& assignment : assignments)
      quill::cli::applyAssignment(fields, assignment);
    // The copy is made under the same lock as the save, so that it holds exactly the
    // state the save starts from; a set that writes nothing leaves no copy.
    if (options.backup && !options.dryRun && (options.allFields || anyChanged(loaded, fields))) {
      backedUp = quill::cli::keepBackup(path, path + *options.backup);
      if (!backedUp) return;
    }
    report.beginSave();
    quill::Platform savePlatform = platform;
    if (options.dryRun) savePlatform.file = &preview;
    // A script that sets the gold expects the gold to change and nothing else: only the
    // members that the assignments left with another value than the load gave them run
    // their steps. The window's whole save, which also writes what nobody changed, is
    // there for those who ask for it.
    if (options.allFields) {
      quill::Process::SaveState(fields, path, savePlatform);
    } else {
      quill::Process::SaveState(fields, path, savePlatform, quill::changedMembers(loaded, fields));
    }
  };
  if (input) {
    loadAndSave();
  } else if (const quill::StateLock::Result locked =
                 quill::withStateLock(path, mode, wait, loadAndSave);
             locked.outcome == quill::StateLock::Outcome::TimedOut) {
    quill::cli::writeMessage(std::cerr, quill::cli::printable(locked.cause));
    return kExitFailedStep;
  }
  if (!backedUp) {
    quill::cli::writeMessage(std::cerr,
                             quill::cli::printable(backedUp.cause()) + "; nothing was written");
    return kExitFailedStep;
  }
  if (report.loadNotOpened()) {
    report.finish();
    return kExitFailedStep;
  }
  // A set into such a file says so in its one failure line; a show says it here.
  if (found == quill::StateFormat::Raw && !save) {
    quill::cli::writeMessage(std::cerr,
                             "not recognised as a state (no ZSNES header, no emulator's "
                             "container); the fields are read where a ZSNES state holds them");
  }
  report.finish();
  if (settle && !report.anyFailed()) {
    if (const quill::Status settled = settle(); !settled) {
      quill::cli::writeMessage(std::cerr, quill::cli::printable(settled.cause()));
      return kExitFailedStep;
    }
  }

  const std::string_view format = quill::formatName(found);
  const auto place = quill::isContainer(found) ? quill::cli::ChangePlace::WramAddress
                                               : quill::cli::ChangePlace::FileOffset;
  if (options.json) {
    nlohmann::ordered_json object = {{"format", format}};
    object.update(quill::cli::fieldsJson(fields));
    if (options.dryRun) object["changes"] = quill::cli::changesJson(preview.changes(), place);
    // A text set from the command line may hold bytes that are not UTF-8.
    std::cout << object.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
              << '\n';
  } else {
    std::cout << quill::cli::tableRow("format", format);
    std::cout << quill::cli::fieldsTable(fields);
    if (options.dryRun) {
      const auto changes = preview.changes();
      const bool wram = place == quill::cli::ChangePlace::WramAddress;
      std::cout << "\nThe save would change " << changes.size()
                << (changes.size() == 1 ? " byte" : " bytes") << (wram ? " of WRAM" : "")
                << (wram ? " (address, old value, new value):\n"
                         : " (offset, old value, new value):\n")
                << quill::cli::changesTable(changes, place);
      // Overwriting bytes a file has needs no space, so the note is there only where the
      // save needs some: a container's new copy, or a file with holes.
      if (wram) {
        std::cout << "\nFree disk space is not checked: the save writes a whole new copy of "
                     "the state\nbeside it and fails on a full disk, leaving the state as it "
                     "was.\n";
      } else if (hasHoles(path)) {
        std::cout << "\nFree disk space is not checked: where these bytes lie in holes of this "
                     "sparse file,\nthe save needs new blocks there and fails on a full disk.\n";
      }
    }
  }
  return finishOutput(report.anyFailed() ? kExitFailedStep : 0);
}

// set --output: the state is copied to a new file beside OUTPUT, under a shared lock so
// that the copy is one state; the set runs on that copy, whose name only this run knows;
// and only a copy whose save had no failed step is renamed to OUTPUT. FILE is only read.
int runOutput(const Options& options, const std::vector<quill::cli::Assignment>& assignments) {
  if (options.output == kStandardInput)
    return usageError("--output cannot write standard output; name a file");
  struct stat existing {};
  struct stat source {};
  // Replacing FILE itself through a copy would pass by the lock that keeps other editors'
  // saves from being lost; editing FILE is what set without --output does.
  if (::stat(options.output.c_str(), &existing) == 0 &&
      ::stat(options.file.c_str(), &source) == 0 && existing.st_dev == source.st_dev &&
      existing.st_ino == source.st_ino) {
    return usageError("--output names FILE itself; leave --output out to edit FILE");
  }
  if (!options.force && ::lstat(options.output.c_str(), &existing) == 0) {
    quill::cli::writeMessage(
        std::cerr, quill::cli::quotedPath(options.output) + " exists; --force replaces it");
    return kExitFailedStep;
  }
  std::string temporary;
  quill::Status copied;
  const auto wait = std::chrono::milliseconds(std::llround(options.waitSeconds * 1000));
  const quill::StateLock::Result locked = quill::withStateLock(
      options.file, quill::StateLock::Mode::Shared, wait,
      [&] { copied = quill::cli::copyBeside(options.file, options.output, temporary); });
  if (locked.outcome == quill::StateLock::Outcome::TimedOut) {
    if (!temporary.empty()) ::unlink(temporary.c_str());
    quill::cli::writeMessage(std::cerr, quill::cli::printable(locked.cause));
    return kExitFailedStep;
  }
  if (!copied) {
    quill::cli::writeMessage(std::cerr, quill::cli::printable(copied.cause()));
    return kExitFailedStep;
  }
  bool moved = false;
  const int status = run(options, temporary, true, assignments, [&] {
    const quill::Status done = quill::cli::moveIntoPlace(temporary, options.output, options.force);
    moved = done.ok();
    return done;
  });
  if (!moved) ::unlink(temporary.c_str());
  return status;
}

// Loads the state at path for diff, sharing it with other readers; false, after its
// failures are reported, when it could not be read whole.
bool loadForDiff(const Options& options, const std::string& path, quill::EditorFields& fields) {
  quill::cli::FailureReport report(std::cerr, path, options.verbose);
  quill::ContainerStateFile stateFile;
  quill::Platform platform{&stateFile, nullptr, &report};
  const auto wait = std::chrono::milliseconds(std::llround(options.waitSeconds * 1000));
  const quill::StateLock::Result locked =
      quill::withStateLock(path, quill::StateLock::Mode::Shared, wait,
                           [&] { quill::Process::LoadState(fields, path, platform); });
  if (locked.outcome == quill::StateLock::Outcome::TimedOut) {
    quill::cli::writeMessage(std::cerr, quill::cli::printable(locked.cause));
    return false;
  }
  report.finish();
  return !report.anyFailed();
}

// Exits as diff(1) does: 0 when the two states show the same fields, 1 when they do not,
// 2 when either cannot be read.
int runDiff(const Options& options) {
  quill::EditorFields a;
  quill::EditorFields b;
  if (!loadForDiff(options, options.file, a) || !loadForDiff(options, options.second, b))
    return kExitUsage;
  const nlohmann::ordered_json differences = quill::cli::differencesJson(a, b);
  if (options.json) {
    std::cout << differences.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
              << '\n';
  } else {
    std::cout << quill::cli::differencesTable(differences);
  }
  return finishOutput(differences.empty() ? 0 : kExitFailedStep);
}

// set: every assignment is checked against a record of its own, and what a field would
// store otherwise is said, before any file is opened, so that a usage error touches
// nothing.
int runSet(const Options& options) {
  if (options.file == kStandardInput) {
    return usageError(
        "set cannot save into standard input; name the state file (./- for a file named -)");
  }
  if (options.from.empty() && options.assignments.empty())
    return usageError("set needs an ASSIGNMENT or --from JSON");
  std::vector<quill::cli::Assignment> assignments;
  try {
    if (!options.from.empty()) assignments = quill::cli::assignmentsFromJson(options.from);
    quill::EditorFields scratch;
    for (const std::string& argument : options.assignments) {
      assignments.push_back(quill::cli::parseAssignment(argument));
      quill::cli::applyAssignment(scratch, assignments.back());
    }
  } catch (const quill::cli::UsageError& error) {
    return usageError(error.message());
  }
  // The core treats the empty path as no file at all and would report nothing.
  if (options.file.empty()) return usageError("FILE must not be empty");

  // A script that typed 4O or 99999999 learns what the field keeps instead, before the
  // file is touched; --strict refuses the whole run rather than store it.
  bool noted = false;
  for (const quill::cli::Assignment& assignment : assignments) {
    if (const auto note = quill::cli::storedNote(assignment)) {
      quill::cli::writeMessage(std::cerr, quill::cli::printable(*note));
      noted = true;
    }
  }
  if (noted && options.strict)
    return usageError("--strict: nothing is written while a value would be stored otherwise");

  if (!options.output.empty()) return runOutput(options, assignments);
  return run(options, options.file, true, assignments);
}

int runCommand(int argc, char** argv) {
  CLI::App app{"Show, edit and preview edits of Quillmere saved states.", "quillmere-state"};
  app.set_version_flag("--version", std::string("quillmere-state ") + QUILL_VERSION +
                                        "\nCopyright (C) 2026 Quillmere Editor developers"
                                        "\nLicense " QUILL_LICENSE
                                        ": GNU GPL version 3 or later, with NO WARRANTY.");
  app.require_subcommand(0, 1);

  Options options;
  // The options that show and set share: they both load a state file.
  const std::string waitHelp = "Seconds to wait for another's lock (default " +
                               std::to_string(quill::StateLock::kDefaultWait.count() / 1000) +
                               "; 0: none)";
  const auto addLoadOptions = [&](CLI::App* command) {
    command->add_flag("--json", options.json, "Print one JSON object instead of a table");
    command->add_flag("--verbose", options.verbose, "Name every failed step");
    command->add_option("--wait", options.waitSeconds, waitHelp)
        ->type_name("SECONDS")
        ->check(CLI::Range(0.0, 3600.0));
  };

  CLI::App* show = app.add_subcommand("show", "Print the fields of FILE as the window shows them.");
  addLoadOptions(show);
  show->add_option("FILE", options.file, "The state file, or - for standard input")
      ->type_name("")
      ->required();
  show->footer(showFooter());

  CLI::App* set =
      app.add_subcommand("set", "Edit FILE and print its fields as the reload finds them.");
  addLoadOptions(set);
  set->add_flag("--dry-run", options.dryRun,
                "Print the bytes the save would change; write nothing");
  set->add_flag("--all-fields", options.allFields, "Write every field, as the window's Save does");
  set->add_flag("--raw", options.raw, "Write FILE even when it is not recognised as a state");
  set->add_flag("--strict", options.strict, "Refuse a value that a field would store otherwise");
  CLI::Option* dryRun = set->get_option("--dry-run");
  CLI::Option* backup = set->add_option("--backup", options.backup,
                                        "Keep FILE as it was in FILE~ (or FILE and SUFFIX)")
                            ->type_name("[=SUFFIX]")
                            ->excludes(dryRun);
  CLI::Option* output =
      set->add_option("--output", options.output, "Write the edited state to the new file OUTPUT")
          ->type_name("OUTPUT")
          ->excludes(dryRun)
          ->excludes(backup);
  set->add_flag("--force", options.force, "With --output, replace an OUTPUT that exists")
      ->needs(output);
  set->add_option("--from", options.from, "Assign a JSON object's members (- reads standard input)")
      ->type_name("JSON");
  set->add_option("FILE", options.file, "The state file")->type_name("")->required();
  set->add_option("ASSIGNMENT", options.assignments, "NAME=VALUE or NAME[INDEX]=VALUE")
      ->type_name("");
  set->footer(setFooter());

  CLI::App* list = app.add_subcommand("list", "Print the entries of a list, or the fields' names.");
  list->add_flag("--json", options.json, "Print one JSON array instead of a table");
  std::vector<std::string> listNames;
  for (const auto& named : quill::cli::kNamedLists)
    listNames.emplace_back(named.command);
  listNames.emplace_back(kFieldsList);
  list->add_option("LIST", options.list, "items, scenario-items, weapons, armors or fields")
      ->type_name("")
      ->check(CLI::IsMember(listNames));
  // The members as completion reads them, one NAME or NAME[0..N] a line.
  list->add_flag("--members", options.members)->group("");

  CLI::App* diff =
      app.add_subcommand("diff", "Print the fields that differ between states A and B.");
  diff->add_flag("--json", options.json, "Print one JSON array instead of a table");
  diff->add_option("--wait", options.waitSeconds, waitHelp)
      ->type_name("SECONDS")
      ->check(CLI::Range(0.0, 3600.0));
  diff->add_option("A", options.file, "A state file")->type_name("")->required();
  diff->add_option("B", options.second, "The other state file")->type_name("")->required();
  diff->footer(std::string(kDiffFooter));
  quill::cli::LiveOptions liveOptions;
  CLI::App* live = quill::cli::addLiveCommand(app, liveOptions);
  // Set after the commands, which would each take it over: it describes them all.
  app.footer(helpFooter());
  app.get_formatter()->column_width(24);

  // --backup takes its SUFFIX only as --backup=SUFFIX, as GNU's tools do, so that the word
  // after a bare --backup stays FILE.
  std::vector<std::string> arguments(argv, argv + argc);
  for (std::size_t i = 1; i < arguments.size() && arguments[i] != "--"; ++i) {
    if (arguments[i] == "--backup") arguments[i] = "--backup=~";
    // A copy under FILE's own name would be renamed over FILE itself (and the parser
    // would take the next word for an empty value).
    if (arguments[i] == "--backup=") return usageError("--backup=SUFFIX: SUFFIX must not be empty");
  }
  std::vector<char*> pointers;
  for (std::string& argument : arguments)
    pointers.push_back(argument.data());
  try {
    app.parse(static_cast<int>(pointers.size()), pointers.data());
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return finishOutput(app.exit(error));
    return usageError(error.what());
  }

  if (app.get_subcommands().empty())
    return usageError(
        "a command is required: show, set, diff or list (or live, for the game running in "
        "RetroArch)");
  // The range check lets "nan" through.
  if (!std::isfinite(options.waitSeconds)) return usageError("--wait: SECONDS must be a number");
  if (list->parsed()) return runList(options);
  if (live->parsed()) return quill::cli::runLive(liveOptions);
  if (set->parsed()) return runSet(options);
  // The core treats the empty path as no file at all and would report nothing.
  if (options.file.empty()) return usageError("FILE must not be empty");
  if (diff->parsed()) return runDiff(options);
  return run(options, options.file, false, {});
}

constexpr std::string_view kOutOfMemory = "out of memory";

std::terminate_handler defaultTerminate = nullptr;

// A state file left open by a routine that ran out of memory is closed by its destructor
// as the exception passes, and that close can run out of memory too; a destructor lets no
// exception out, so that ends in std::terminate. Out of memory ends there with the same
// one line as anywhere else; any other exception is left to the default handler.
[[noreturn]] void terminateOutOfMemory() {
  try {
    if (const std::exception_ptr pending = std::current_exception())
      std::rethrow_exception(pending);
  } catch (const std::bad_alloc&) {
    quill::cli::writeMessage(std::cerr, kOutOfMemory);
    std::_Exit(kExitFailedStep);
  } catch (...) {
  }
  if (defaultTerminate != nullptr) defaultTerminate();
  std::abort();
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing can be reported when this fails: standard error is one of the closed ones.
  if (!quill::prepareProcess()) return kExitFailedStep;
  // Memory can run out anywhere (a limit the shell set, a huge input): the command then
  // ends with one line instead of an abort.
  defaultTerminate = std::set_terminate(terminateOutOfMemory);
  try {
    return runCommand(argc, argv);
  } catch (const std::bad_alloc&) {
    quill::cli::writeMessage(std::cerr, kOutOfMemory);
    return kExitFailedStep;
  }
}
