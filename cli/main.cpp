// quillmere-state: the editor's core without its window, to inspect a state file, script
// edits and preview exactly which bytes a save would change.

#include <CLI/CLI.hpp>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "assignment.h"
#include "failure_report.h"
#include "field_output.h"
#include "preview_state_file.h"
#include "printable_text.h"
#include "process.h"
#include "startup.h"
#include "state_lock.h"

namespace {

constexpr int kExitFailedStep = 1;
constexpr int kExitUsage = 2;

// The members that set takes, written from the record itself: NAME, or NAME[0..N] for an
// array member.
std::string memberSummary() {
  const quill::EditorFields fields;
  std::string summary;
  std::string lastName;
  std::size_t lastCount = 0;
  const auto flush = [&] {
    if (lastName.empty()) return;
    if (!summary.empty()) summary += ", ";
    summary += lastName;
    if (lastCount > 0) summary += "[0.." + std::to_string(lastCount - 1) + "]";
  };
  quill::forEachMember(fields,
                       [&](std::string_view name, std::optional<std::size_t> index, const auto&) {
                         if (name != lastName) {
                           flush();
                           lastName = std::string(name);
                           lastCount = 0;
                         }
                         if (index) lastCount = *index + 1;
                       });
  flush();
  return summary;
}

std::string helpFooter() {
  return "  quillmere-state show [--json] [--wait SECONDS] FILE\n"
         "  quillmere-state set [--json] [--dry-run] [--wait SECONDS] FILE ASSIGNMENT...\n"
         "  quillmere-state --help | --version\n\n"
         "ASSIGNMENT is NAME=VALUE or NAME[INDEX]=VALUE, INDEX counted from 0:\n"
         "  a text (txt...) takes VALUE as if typed into the window, with its length and limit;\n"
         "  a list (cbo...) takes the code of one of its entries (139 or 139-SlvrPike), or\n"
         "  nothing to clear it; a check (chk...) takes 0 or 1; cmdMed takes OFF or ON.\n"
         "Checks and cmdMed start unchecked and OFF, as in a new window, unless assigned.\n"
         "Members: " +
         memberSummary() +
         "\n\nExit status: 0 when every step succeeded, 1 when a step of the load or save failed\n"
         "(each one is named on standard error), when another program kept FILE locked for the\n"
         "whole wait (nothing is read or written) or when the output could not be written,\n"
         "2 for a usage error (no file is opened).";
}

int usageError(std::string_view message) {
  std::cerr << "quillmere-state: " << quill::cli::printable(message)
            << "\nRun with --help for more information.\n";
  return kExitUsage;
}

// Output that could not be written (a full disk, a closed pipe) fails the command.
int finishOutput(int status) {
  errno = 0;
  std::cout.flush();
  if (std::cout) return status;
  const int error = errno;
  std::cerr << "quillmere-state: cannot write the output"
            << (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) << '\n';
  return kExitFailedStep;
}

struct Options {
  std::string file;
  std::vector<std::string> assignments;
  bool json = false;
  bool dryRun = false;
  double waitSeconds = std::chrono::duration<double>(quill::StateLock::kDefaultWait).count();
};

int run(const Options& options, bool save, const std::vector<quill::cli::Assignment>& assignments) {
  quill::EditorFields fields;
  quill::cli::FailureReport report(std::cerr);
  quill::PreviewStateFile preview;
  const quill::Platform platform{nullptr, nullptr, &report};

  // The lock keeps every other editor of the file (the window, another run of this
  // program) out from before the load until after the save's reload, so that neither
  // loses the other's edit. A show or a dry run writes nothing and shares the file with
  // other readers. The output is printed after the lock is let go of, so that a slow
  // reader of it never holds up another program.
  const auto mode =
      save && !options.dryRun ? quill::StateLock::Mode::Exclusive : quill::StateLock::Mode::Shared;
  const auto wait = std::chrono::milliseconds(std::llround(options.waitSeconds * 1000));
  const quill::StateLock::Result locked = quill::withStateLock(options.file, mode, wait, [&] {
    quill::Process::LoadState(fields, options.file, platform);
    if (save) {
      for (const auto& assignment : assignments)
        quill::cli::applyAssignment(fields, assignment);
      report.beginSave();
      quill::Platform savePlatform = platform;
      if (options.dryRun) savePlatform.file = &preview;
      quill::Process::SaveState(fields, options.file, savePlatform);
    }
  });
  if (locked.outcome == quill::StateLock::Outcome::TimedOut) {
    std::cerr << "quillmere-state: " << quill::cli::printable(locked.cause) << '\n';
    return kExitFailedStep;
  }
  report.finish();

  if (options.json) {
    auto object = quill::cli::fieldsJson(fields);
    if (options.dryRun) object["changes"] = quill::cli::changesJson(preview.changes());
    // A text set from the command line may hold bytes that are not UTF-8.
    std::cout << object.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
              << '\n';
  } else {
    std::cout << quill::cli::fieldsTable(fields);
    if (options.dryRun) {
      const auto changes = preview.changes();
      std::cout << "\nThe save would change " << changes.size()
                << (changes.size() == 1 ? " byte" : " bytes")
                << " (offset, old value, new value):\n"
                << quill::cli::changesTable(changes)
                << "\nFree disk space is not checked: where these bytes lie in holes of a sparse "
                   "file,\nthe save needs new blocks there and fails on a full disk.\n";
    }
  }
  return finishOutput(report.anyFailed() ? kExitFailedStep : 0);
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing can be reported when this fails: standard error is one of the closed ones.
  if (!quill::prepareProcess()) return kExitFailedStep;

  CLI::App app{"Inspect a Quillmere saved state (as ZSNES writes it), edit it, or preview an edit.",
               "quillmere-state"};
  app.set_version_flag("--version", std::string("quillmere-state ") + QUILL_VERSION);
  app.require_subcommand(0, 1);
  app.footer(helpFooter());

  Options options;
  CLI::App* show =
      app.add_subcommand("show", "Print the fields of FILE as the editor would show them.");
  show->add_flag("--json", options.json, "Print one JSON object instead of a table");
  show->add_option("FILE", options.file, "The state file")->required();
  const std::string waitHelp =
      "How long to wait for another program that is loading or saving FILE (default " +
      std::to_string(quill::StateLock::kDefaultWait.count() / 1000) + "; 0 does not wait)";
  show->add_option("--wait", options.waitSeconds, waitHelp)
      ->type_name("SECONDS")
      ->check(CLI::Range(0.0, 3600.0));

  CLI::App* set = app.add_subcommand(
      "set",
      "Load FILE, apply the assignments in order, save, and print the fields after the reload.");
  set->add_flag("--json", options.json, "Print one JSON object instead of a table");
  set->add_flag(
      "--dry-run", options.dryRun,
      "Run the save against a copy held in memory, print the bytes it would change, leave "
      "FILE untouched");
  set->add_option("--wait", options.waitSeconds, waitHelp)
      ->type_name("SECONDS")
      ->check(CLI::Range(0.0, 3600.0));
  set->add_option("FILE", options.file, "The state file")->required();
  set->add_option("ASSIGNMENT", options.assignments, "NAME=VALUE or NAME[INDEX]=VALUE")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return finishOutput(app.exit(error));
    return usageError(error.what());
  }

  if (app.get_subcommands().empty()) return usageError("a command is required: show or set");
  // The range check lets "nan" through.
  if (!std::isfinite(options.waitSeconds)) return usageError("--wait: SECONDS must be a number");

  // Every assignment is checked against a record of its own before any file is opened,
  // so a usage error touches nothing.
  std::vector<quill::cli::Assignment> assignments;
  try {
    quill::EditorFields scratch;
    for (const std::string& argument : options.assignments) {
      assignments.push_back(quill::cli::parseAssignment(argument));
      quill::cli::applyAssignment(scratch, assignments.back());
    }
  } catch (const quill::cli::UsageError& error) {
    return usageError(error.what());
  }
  // The core treats the empty path as no file at all and would report nothing.
  if (options.file.empty()) return usageError("FILE must not be empty");

  return run(options, set->parsed(), assignments);
}
