// set: checks the assignments, then loads the state, applies them and saves it (or
// previews the save), and prints the fields as the reload finds them.

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iostream>

#include "assignment.h"
#include "commands.h"
#include "failure_report.h"
#include "json_input.h"
#include "messages.h"
#include "printable_text.h"
#include "record/member_filter.h"
#include "record/state_in_use.h"
#include "state_copy.h"
#include "state_output.h"
#include "stored_note.h"

namespace quill::cli {
namespace {

// Passes every failed step on to the report, and notes the members whose save steps
// failed: a check or the toggle, which no load reads, then holds what was assigned but
// not what the file holds.
class SaveWatch final : public StepObserver {
 public:
  explicit SaveWatch(FailureReport& report) : m_report(report) {}
  void stepFailed(const StepFailure& failure) override {
    if (failure.routine == Routine::SaveState && !failure.member.empty())
      m_unwritten.add(failure.member, failure.index);
    m_report.stepFailed(failure);
  }
  // The fields as the table shows them: a check or the toggle that the save did not
  // write shows what the load found, since the file holds that still.
  EditorFields shown(const EditorFields& loaded, const EditorFields& fields) const {
    EditorFields shown = fields;
    forEachMemberOf(
        loaded, shown,
        [&](std::string_view name, std::optional<std::size_t> index, const auto& before,
            auto& after) {
          using Member = std::decay_t<decltype(after)>;
          if constexpr (std::is_same_v<Member, bool> || std::is_same_v<Member, MedallionToggle>) {
            if (m_unwritten.contains(name, index)) after = before;
          }
        });
    return shown;
  }

 private:
  FailureReport& m_report;
  MemberFilter m_unwritten = MemberFilter::none();
};

// What one set does under its lock: the load, the assignments, the backup and the save
// (or its preview). A failed backup stops it before the save, with its cause.
class Edit {
 public:
  Edit(const Options& options, StateInUse& state, FailureReport& report,
       const std::vector<Assignment>& assignments)
      : m_options(options), m_state(state), m_report(report), m_assignments(assignments) {}

  Status run(EditorFields& fields) {
    m_state.load(fields);
    // Without the file there are no fields to show and nothing to save them into.
    if (m_report.loadNotOpened()) return {};
    m_loaded = fields;
    const EditorFields& loaded = m_loaded;
    // The members the user set count as set whatever the load found in them, also
    // those the load could not read.
    MemberFilter set = MemberFilter::none();
    for (const Assignment& assignment : m_assignments) {
      applyAssignment(fields, assignment);
      set.add(assignment.name, assignment.index);
    }
    // A script that sets the gold expects the gold to change and nothing else: only the
    // members that the assignments left with another value than the load gave them run
    // their steps. The window's whole save, which also writes what nobody changed, is
    // there for those who ask for it.
    const MemberFilter members =
        m_options.allFields ? MemberFilter::every() : changedMembers(loaded, fields);
    // The copy is made under the same lock as the save, so that it holds exactly the
    // state the save starts from; a set that writes nothing leaves no copy.
    if (m_options.backup && !m_options.dryRun && !members.isEmpty()) {
      if (Status backedUp =
              keepBackup(m_state.path(), m_state.path() + *m_options.backup, m_state.loaded());
          !backedUp)
        return backedUp;
      m_backup = m_state.path() + *m_options.backup;
    }
    m_report.beginSave();
    if (m_options.dryRun) {
      m_state.preview(fields, members, set);
    } else {
      m_state.save(fields, members, set);
    }
    return {};
  }

  // The fields as the load found them, before any assignment.
  const EditorFields& loaded() const { return m_loaded; }
  // The copy that --backup made, if it made one.
  const std::optional<std::string>& backup() const { return m_backup; }

 private:
  EditorFields m_loaded;
  std::optional<std::string> m_backup;
  const Options& m_options;
  StateInUse& m_state;
  FailureReport& m_report;
  const std::vector<Assignment>& m_assignments;
};

// Loads the state at path, applies the assignments, saves, then prints what changed.
// settle, if given, runs after a save without a failed step and before anything is
// printed; its failure fails the command with its one line. target is the file that the
// output names (--output's, where path is its copy).
int editState(const Options& options, const std::string& path,
              const std::vector<Assignment>& assignments,
              const std::function<Status()>& settle = {}, const std::string& target = {}) {
  StateInUse state(path, lockWait(options));
  FailureReport report(std::cerr, path, options.verbose);
  SaveWatch watch(report);
  state.observe(&watch);
  // A file that is no state (a ROM, a program) named by mistake is not written, unless
  // the user says that it is meant.
  state.writeUnrecognised(options.raw);
  if (options.slot) state.chooseMember(*options.slot);

  // The lock keeps every other editor of the file (the window, another run of this
  // program) out from before the load until after the save's reload, so that neither
  // loses the other's edit. A dry run writes nothing and shares the file with other
  // readers. The output is printed after the lock is let go of.
  const auto mode = options.dryRun ? StateLock::Mode::Shared : StateLock::Mode::Exclusive;
  EditorFields fields;
  Status backedUp;
  Edit edit(options, state, report, assignments);
  if (lockTimedOut(state.underLock(mode, [&] { backedUp = edit.run(fields); })))
    return kExitFailedStep;
  if (!backedUp) {
    writeMessage(std::cerr, printable(backedUp.cause()) + "; nothing was written");
    return kExitFailedStep;
  }
  report.finish();
  if (report.loadNotOpened()) return kExitFailedStep;
  if (settle && !report.anyFailed()) {
    if (const Status settled = settle(); !settled) {
      writeMessage(std::cerr, printable(settled.cause()));
      return kExitFailedStep;
    }
  }
  const std::vector<PreviewStateFile::Change> changes = state.changes();
  const std::optional<std::string> untouched =
      target.empty() ? std::nullopt : std::optional<std::string>(options.file);
  const EditorFields shown = watch.shown(edit.loaded(), fields);
  const SetOutcome outcome{state.format(),
                           state.member(),
                           edit.loaded(),
                           options.json ? fields : shown,
                           target.empty() ? path : target,
                           edit.backup(),
                           untouched,
                           report.failedSteps()};
  printSetOutcome(options, outcome, path, changes);
  return finishOutput(report.anyFailed() ? kExitFailedStep : 0);
}

// Why --output cannot be carried out before anything is copied; none when it can.
std::optional<int> refuseOutput(const Options& options) {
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
    writeMessage(std::cerr, quotedPath(options.output) + " exists; --force replaces it");
    return kExitFailedStep;
  }
  return std::nullopt;
}

// set --output: the state is copied to a new file beside OUTPUT, under a shared lock so
// that the copy is one state; the set runs on that copy, whose name only this run knows;
// and only a copy whose save had no failed step is renamed to OUTPUT. FILE is only read.
int editIntoOutput(const Options& options, const std::vector<Assignment>& assignments) {
  if (const auto refused = refuseOutput(options)) return *refused;
  StateCopy copy;  // removed on every way out until it is OUTPUT
  Status copied;
  StateInUse source(options.file, lockWait(options));
  if (lockTimedOut(source.underLock(StateLock::Mode::Shared, [&] {
        copied = copyBeside(options.file, options.output, copy);
      })))
    return kExitFailedStep;
  if (!copied) {
    writeMessage(std::cerr, printable(copied.cause()));
    return kExitFailedStep;
  }
  return editState(
      options, copy.path(), assignments,
      [&] { return moveIntoPlace(copy, options.output, options.force); }, options.output);
}

}  // namespace

// Every assignment is checked, and what a field would store otherwise is said, before
// any file is opened, so that a usage error touches nothing.
int runSet(const Options& options) {
  if (options.file == kStandardInput) {
    return usageError(
        "set cannot save into standard input; name the state file (./- for a file named -)");
  }
  if (options.from.empty() && options.assignments.empty())
    return usageError("set needs an ASSIGNMENT or --from JSON");
  std::vector<Assignment> assignments;
  try {
    assignments = assignmentsOf(options.from, options.assignments);
  } catch (const UsageError& error) {
    return usageError(error.message());
  }
  // The core treats the empty path as no file at all and would report nothing.
  if (options.file.empty()) return usageError("FILE must not be empty");

  // A script that typed 4O or 99999999 learns what the field keeps instead, before the
  // file is touched; --strict refuses the whole run rather than store it.
  bool noted = false;
  for (const Assignment& assignment : assignments) {
    if (const auto note = storedNote(assignment)) {
      writeMessage(std::cerr, printable(*note));
      noted = true;
    }
  }
  if (noted && options.strict)
    return usageError("--strict: nothing is written while a value would be stored otherwise");

  if (!options.output.empty()) return editIntoOutput(options, assignments);
  return editState(options, options.file, assignments);
}

}  // namespace quill::cli
