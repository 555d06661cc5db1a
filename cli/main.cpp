// quillmere-state: the editor's core without its window, to inspect a state file, script
// edits and preview exactly which bytes a save would change.

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/startup.h"
#include "commands.h"
#include "files/state_lock.h"
#include "format_help.h"
#include "list_command.h"
#include "live_command.h"
#include "messages.h"

namespace {

using quill::cli::finishOutput;
using quill::cli::kExitFailedStep;
using quill::cli::Options;
using quill::cli::usageError;

// The members that set takes, written from the record itself: NAME, or NAME[0..N] for an
// array member.
std::string memberSummary() {
  std::string members = "Members:";
  const std::vector<std::string> ranges = quill::cli::memberRanges();
  for (std::size_t i = 0; i < ranges.size(); ++i)
    members += " " + ranges[i] + (i + 1 < ranges.size() ? "," : "");
  return quill::cli::wrapped(members) +
         "\n'quillmere-state list fields' gives their readable names.";
}

constexpr std::string_view kUsage =
    "  quillmere-state show [--json] [--verbose] [--wait SECONDS] [--slot N|NAME]\n"
    "      FILE|-\n"
    "  quillmere-state set [--json] [--dry-run] [--all-fields] [--strict] [--verbose]\n"
    "      [--wait SECONDS] [--slot N|NAME] [--backup[=SUFFIX] | --output OUTPUT\n"
    "      [--force]] [--raw] [--from JSON] FILE [ASSIGNMENT...]\n"
    "  quillmere-state diff [--json] [--wait SECONDS] [--slot N|NAME] A B\n"
    "  quillmere-state list [--json] [items|scenario-items|weapons|armors|fields]\n"
    "  quillmere-state find [--json] [--verbose] [FOLDER...]\n"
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

// The help of --wait, which show, set and diff share.
std::string waitHelp() {
  return "Seconds to wait for another's lock (default " +
         std::to_string(quill::StateLock::kDefaultWait.count() / 1000) + "; 0: none)";
}

void addWaitOption(CLI::App* command, Options& options) {
  command->add_option("--wait", options.waitSeconds, waitHelp())
      ->type_name("SECONDS")
      ->check(CLI::Range(0.0, 3600.0));
}

// --slot, which show, set and diff share: the state of an archive of several.
void addSlotOption(CLI::App* command, Options& options) {
  command
      ->add_option("--slot", options.slot,
                   "The .bsz state: slot N or member NAME (default: newest)")
      ->type_name("N|NAME");
}

// --names, which show, set and diff share: the names their tables print.
void addNamesOption(CLI::App* command, Options& options) {
  command
      ->add_option("--names", options.names,
                   "Names: control, readable or both (both at a terminal)")
      ->type_name("WHICH")
      ->check(CLI::IsMember({std::string(quill::cli::kControlNames),
                             std::string(quill::cli::kReadableNames),
                             std::string(quill::cli::kBothNames)}));
}

// The options that show and set share: they both load a state file.
void addLoadOptions(CLI::App* command, Options& options) {
  command->add_flag("--json", options.json, "Print one JSON object instead of a table");
  addNamesOption(command, options);
  command->add_flag("--verbose", options.verbose, "Name every failed step");
  addWaitOption(command, options);
  addSlotOption(command, options);
}

CLI::App* addShow(CLI::App& app, Options& options) {
  CLI::App* show = app.add_subcommand("show", "Print the fields of FILE as the window shows them.");
  addLoadOptions(show, options);
  show->add_option("FILE", options.file, "The state file, or - for standard input")
      ->type_name("")
      ->required();
  return show;
}

CLI::App* addSet(CLI::App& app, Options& options) {
  CLI::App* set = app.add_subcommand("set", "Edit FILE and print what changed, before and after.");
  addLoadOptions(set, options);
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
  return set;
}

CLI::App* addList(CLI::App& app, Options& options) {
  CLI::App* list = app.add_subcommand("list", "Print the entries of a list, or the fields' names.");
  list->add_flag("--json", options.json, "Print one JSON array instead of a table");
  std::vector<std::string> listNames;
  listNames.reserve(std::size(quill::cli::kNamedLists));
  for (const auto& named : quill::cli::kNamedLists)
    listNames.emplace_back(named.command);
  listNames.emplace_back(quill::cli::kFieldsList);
  list->add_option("LIST", options.list, "items, scenario-items, weapons, armors or fields")
      ->type_name("")
      ->check(CLI::IsMember(listNames));
  // The members as completion reads them, one NAME or NAME[0..N] a line.
  list->add_flag("--members", options.members)->group("");
  return list;
}

CLI::App* addDiff(CLI::App& app, Options& options) {
  CLI::App* diff =
      app.add_subcommand("diff", "Print the fields that differ between states A and B.");
  diff->add_flag("--json", options.json, "Print one JSON array instead of a table");
  addNamesOption(diff, options);
  addWaitOption(diff, options);
  addSlotOption(diff, options);
  diff->add_option("A", options.file, "A state file")->type_name("")->required();
  diff->add_option("B", options.second, "The other state file")->type_name("")->required();
  return diff;
}

constexpr std::string_view kFindFooter =
    "Without FOLDER, find looks in the folders where the emulators keep their states;\n"
    "it looks two levels of folders down, opens only the files named as an emulator\n"
    "names its states, and only reads them.\n"
    "Exit status: 0 when every folder and state could be read, 1 when one could not\n"
    "(each is named on standard error), 2 for a usage error.";

CLI::App* addFind(CLI::App& app, Options& options) {
  CLI::App* find =
      app.add_subcommand("find", "List the states in the emulators' folders, newest first.");
  find->add_flag("--json", options.json, "Print one JSON array instead of a table");
  find->add_flag("--verbose", options.verbose, "Also name the files passed over");
  find->add_option("FOLDER", options.folders, "A folder to look in")->type_name("");
  return find;
}

// The arguments as the parser takes them: --backup takes its SUFFIX only as
// --backup=SUFFIX, as GNU's tools do, so that the word after a bare --backup stays FILE.
// None for an empty SUFFIX: a copy under FILE's own name would be renamed over FILE
// itself (and the parser would take the next word for an empty value).
std::optional<std::vector<std::string>> parserArguments(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  for (std::size_t i = 1; i < arguments.size() && arguments[i] != "--"; ++i) {
    if (arguments[i] == "--backup") arguments[i] = "--backup=~";
    if (arguments[i] == "--backup=") return std::nullopt;
  }
  return arguments;
}

// The commands as the parser holds them; none for a command that was not built.
struct Commands {
  CLI::App* show = nullptr;
  CLI::App* set = nullptr;
  CLI::App* list = nullptr;
  CLI::App* diff = nullptr;
  CLI::App* find = nullptr;
  CLI::App* live = nullptr;
};

bool parsed(const CLI::App* command) {
  return command != nullptr && command->parsed();
}

// The parser of the command that the first argument names, alone: once the parser has taken
// a command, it takes no other (require_subcommand(0, 1)) and reads no later word as a
// command's name, so the commands left out cannot change the parse. Any other first
// argument (none, --help, --version, a word that names no command) gets every command:
// the program's help lists them and an unknown word is checked against them.
Commands addCommands(CLI::App& app, std::string_view first, Options& options,
                     quill::cli::LiveOptions& liveOptions) {
  constexpr std::string_view kNames[] = {"show", "set", "diff", "list", "find", "live"};
  const bool all = std::find(std::begin(kNames), std::end(kNames), first) == std::end(kNames);
  const auto wanted = [&](std::string_view name) { return all || first == name; };
  Commands commands;
  if (wanted("show")) commands.show = addShow(app, options);
  if (wanted("set")) commands.set = addSet(app, options);
  if (wanted("list")) commands.list = addList(app, options);
  if (wanted("diff")) commands.diff = addDiff(app, options);
  if (wanted("find")) commands.find = addFind(app, options);
  if (wanted("live")) commands.live = quill::cli::addLiveCommand(app, liveOptions);
  return commands;
}

// The footers, which only a help prints: made when one is about to be, since the member
// summary and the format table's paragraph cost more to make than the rest of the parser.
// The commands exist by then, so none takes over the program's own as it is added.
void addFooters(CLI::App& app, const Commands& commands) {
  if (commands.show != nullptr) commands.show->footer(showFooter());
  if (commands.set != nullptr) commands.set->footer(setFooter());
  if (commands.diff != nullptr) commands.diff->footer(std::string(kDiffFooter));
  if (commands.find != nullptr) commands.find->footer(std::string(kFindFooter));
  if (commands.live != nullptr) quill::cli::addLiveFooters(*commands.live);
  app.footer(helpFooter());
}

int runCommand(int argc, char** argv) {
  CLI::App app{"Show, edit and preview edits of Quillmere saved states.", "quillmere-state"};
  app.set_version_flag("--version", std::string("quillmere-state ") + QUILL_VERSION +
                                        "\nCopyright (C) 2026 Quillmere Editor developers"
                                        "\nLicense " QUILL_LICENSE
                                        ": GNU GPL version 3 or later, with NO WARRANTY.");
  app.require_subcommand(0, 1);

  Options options;
  quill::cli::LiveOptions liveOptions;
  const Commands commands = addCommands(
      app, argc > 1 ? std::string_view(argv[1]) : std::string_view(), options, liveOptions);
  app.get_formatter()->column_width(24);

  std::optional<std::vector<std::string>> arguments = parserArguments(argc, argv);
  if (!arguments) return usageError("--backup=SUFFIX: SUFFIX must not be empty");
  std::vector<char*> pointers;
  for (std::string& argument : *arguments)
    pointers.push_back(argument.data());
  try {
    app.parse(static_cast<int>(pointers.size()), pointers.data());
  } catch (const CLI::ParseError& error) {
    // A help or the version, to standard output.
    if (error.get_exit_code() == 0) {
      addFooters(app, commands);
      return finishOutput(app.exit(error));
    }
    return usageError(error.what());
  }

  if (app.get_subcommands().empty())
    return usageError(
        "a command is required: show, set, diff, list or find (or live, for the game running "
        "in RetroArch)");
  // The range check lets "nan" through.
  if (!std::isfinite(options.waitSeconds)) return usageError("--wait: SECONDS must be a number");
  // An empty member would be taken for none: the newest quick slot, not what was asked.
  if (options.slot && options.slot->empty())
    return usageError("--slot: N or NAME must not be empty");
  if (parsed(commands.list)) return quill::cli::runList(options);
  if (parsed(commands.live)) return quill::cli::runLive(liveOptions);
  if (parsed(commands.set)) return quill::cli::runSet(options);
  if (parsed(commands.diff)) return quill::cli::runDiff(options);
  if (parsed(commands.find)) return quill::cli::runFind(options);
  return quill::cli::runShow(options);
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

// Any exception but running out of memory that gets this far is a fault of the program,
// which the default terminate handler reports, as it should.
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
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
