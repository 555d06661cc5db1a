// diff: loads two states, sharing each with other readers, and prints the fields that
// differ between them.

#include <iostream>

#include "commands.h"
#include "failure_report.h"
#include "field_output.h"
#include "messages.h"
#include "record/state_in_use.h"

namespace quill::cli {
namespace {

// Loads the state at path (side A or B); false, after its failures are reported, when it
// could not be read whole.
bool loadForDiff(const Options& options, const std::string& path, std::string_view side,
                 EditorFields& fields) {
  StateInUse state(path, lockWait(options));
  FailureReport report(std::cerr, path, options.verbose);
  state.observe(&report);
  if (options.slot) state.chooseMember(*options.slot);
  if (lockTimedOut(state.underLock(StateLock::Mode::Shared, [&] { state.load(fields); })))
    return false;
  // A file that opened but is no state (a ROM named by mistake) is named, since its
  // fields are no game's.
  if (!report.loadNotOpened() && state.format() == StateFormat::Raw)
    writeMessage(std::cerr,
                 std::string(side) + " " + quotedPath(path) + ": " + notRecognisedNote());
  report.finish();
  return !report.anyFailed();
}

}  // namespace

// Exits as diff(1) does: 0 when the two states show the same fields, 1 when they do not,
// 2 when either cannot be read.
int runDiff(const Options& options) {
  // The core treats the empty path as no file at all and would report nothing.
  if (options.file.empty()) return usageError("FILE must not be empty");
  EditorFields a;
  EditorFields b;
  if (!loadForDiff(options, options.file, "A", a) || !loadForDiff(options, options.second, "B", b))
    return kExitUsage;
  const nlohmann::ordered_json differences = differencesJson(a, b);
  if (options.json) {
    std::cout << differences.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
              << '\n';
  } else {
    std::cout << differencesTable(differences, nameStyle(options));
  }
  return finishOutput(differences.empty() ? 0 : kExitFailedStep);
}

}  // namespace quill::cli
