// quillmere-state: the editor's core without its window, to inspect a state file, script
// edits and preview exactly which bytes a save would change.

#include <CLI/CLI.hpp>

#include <iostream>
#include <string>
#include <vector>

#include "assignment.h"
#include "container_state_file.h"
#include "failure_report.h"
#include "field_output.h"
#include "preview_state_file.h"
#include "process.h"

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
  return "  quillmere-state show [--json] FILE\n"
         "  quillmere-state set [--json] [--dry-run] FILE ASSIGNMENT...\n"
         "  quillmere-state --help | --version\n\n"
         "ASSIGNMENT is NAME=VALUE or NAME[INDEX]=VALUE, INDEX counted from 0:\n"
         "  a text (txt...) takes VALUE as if typed into the window, with its length and limit;\n"
         "  a list (cbo...) takes the code of one of its entries (139 or 139-SlvrPike), or\n"
         "  nothing to clear it; a check (chk...) takes 0 or 1; cmdMed takes OFF or ON.\n"
         "Checks and cmdMed start unchecked and OFF, as in a new window, unless assigned.\n"
         "FILE is a ZSNES state, a snes9x state (plain or gzip) or a RetroArch state of the\n"
         "snes9x core (RZIP or not); show prints which on its format line.\n"
         "Members: " +
         memberSummary() +
         "\n\nExit status: 0 when every step succeeded, 1 when a step of the load or save failed\n"
         "(each one is named on standard error), 2 for a usage error (no file is opened).";
}

int usageError(std::string_view message) {
  std::cerr << "quillmere-state: " << message << "\nRun with --help for more information.\n";
  return kExitUsage;
}

struct Options {
  std::string file;
  std::vector<std::string> assignments;
  bool json = false;
  bool dryRun = false;
};

int run(const Options& options, bool save, const std::vector<quill::cli::Assignment>& assignments) {
  // A file that claims a snes9x or RetroArch container but does not decode is never
  // touched; one line says why, instead of a failure for every step.
  const quill::StateProbe probe = quill::probeState(options.file);
  if (probe.undecodable) {
    std::cerr << "quillmere-state: " << *probe.undecodable << '\n';
    return kExitFailedStep;
  }
  const std::string_view format = probe.readable ? quill::formatName(probe.format) : "";
  const auto place = quill::isContainer(probe.format) ? quill::cli::ChangePlace::WramAddress
                                                      : quill::cli::ChangePlace::FileOffset;

  quill::EditorFields fields;
  quill::cli::FailureReport report(std::cerr);
  quill::PreviewStateFile preview;
  const quill::Platform platform{nullptr, nullptr, &report};

  quill::Process::LoadState(fields, options.file, platform);
  if (save) {
    for (const auto& assignment : assignments)
      quill::cli::applyAssignment(fields, assignment);
    report.beginSave();
    quill::Platform savePlatform = platform;
    if (options.dryRun) savePlatform.file = &preview;
    quill::Process::SaveState(fields, options.file, savePlatform);
  }
  report.finish();

  if (options.json) {
    nlohmann::ordered_json object = {{"format", nullptr}};
    if (!format.empty()) object["format"] = format;
    object.update(quill::cli::fieldsJson(fields));
    if (options.dryRun) object["changes"] = quill::cli::changesJson(preview.changes(), place);
    // A text set from the command line may hold bytes that are not UTF-8.
    std::cout << object.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
              << '\n';
  } else {
    std::cout << quill::cli::fieldsTable(fields, format);
    if (options.dryRun) {
      const auto changes = preview.changes();
      const bool wram = place == quill::cli::ChangePlace::WramAddress;
      std::cout << "\nThe save would change " << changes.size()
                << (changes.size() == 1 ? " byte" : " bytes") << (wram ? " of WRAM" : "")
                << (wram ? " (address, old value, new value):\n"
                         : " (offset, old value, new value):\n")
                << quill::cli::changesTable(changes, place);
    }
  }
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "quillmere-state: cannot write the output\n";
    return kExitFailedStep;
  }
  return report.anyFailed() ? kExitFailedStep : 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Inspect a Quillmere saved state (of ZSNES, snes9x or RetroArch), edit it, or "
      "preview an edit.",
      "quillmere-state"};
  app.set_version_flag("--version", std::string("quillmere-state ") + QUILL_VERSION);
  app.require_subcommand(0, 1);
  app.footer(helpFooter());

  Options options;
  CLI::App* show =
      app.add_subcommand("show", "Print the fields of FILE as the editor would show them.");
  show->add_flag("--json", options.json, "Print one JSON object instead of a table");
  show->add_option("FILE", options.file, "The state file")->required();

  CLI::App* set = app.add_subcommand(
      "set",
      "Load FILE, apply the assignments in order, save, and print the fields after the reload.");
  set->add_flag("--json", options.json, "Print one JSON object instead of a table");
  set->add_flag(
      "--dry-run", options.dryRun,
      "Run the save against a copy held in memory, print the bytes it would change, leave "
      "FILE untouched");
  set->add_option("FILE", options.file, "The state file")->required();
  set->add_option("ASSIGNMENT", options.assignments, "NAME=VALUE or NAME[INDEX]=VALUE")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);
    return usageError(error.what());
  }

  if (app.get_subcommands().empty()) return usageError("a command is required: show or set");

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
