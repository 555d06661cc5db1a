#include "failure_report.h"

#include <map>
#include <string_view>

#include "assignment.h"
#include "messages.h"
#include "printable_text.h"

namespace quill::cli {

FailureReport::FailureReport(std::ostream& out, std::string path, bool verbose)
    : m_out(out), m_path(std::move(path)), m_verbose(verbose) {}

bool FailureReport::ofTheFile(FailureKind kind) {
  // A value that does not convert and an offset outside the file belong to one step.
  return kind != FailureKind::Value && kind != FailureKind::OutOfRange;
}

void FailureReport::stepFailed(const StepFailure& failure) {
  ++m_failures;
  if (failure.routine != m_skippedIn) flushSkipped();
  if (failure.kind == FailureKind::NotOpen) {
    if (!m_saving) m_loadNotOpened = true;
    m_skippedIn = failure.routine;
    ++m_skipped;
    return;
  }
  flushSkipped();
  const bool refused = failure.kind == FailureKind::ReadOnly;
  m_readOnly = m_readOnly || refused;
  // A path or a value inside the cause may hold any byte; one failure stays one line.
  const std::string cause = printable(failure.cause);
  m_lines.push_back(
      {failure.member.empty() ? cause : memberSubject(failure.member, failure.index) + ": " + cause,
       refused, !refused && ofTheFile(failure.kind) ? cause : std::string()});
}

void FailureReport::beginSave() {
  flushSkipped();
  m_saving = true;
}

void FailureReport::finish() {
  flushSkipped();
  if (m_readOnly) writeMessage(m_out, readOnlySummary(m_path));
  std::map<std::string_view, std::size_t> steps;  // of each cause of the file
  if (!m_verbose) {
    for (const Line& line : m_lines) {
      if (!line.sharedCause.empty()) ++steps[line.sharedCause];
    }
  }
  for (const Line& line : m_lines) {
    if (!m_verbose && line.detail) continue;
    const auto shared = steps.find(line.sharedCause);
    if (shared == steps.end() || shared->second == 1) {
      writeMessage(m_out, line.text);
    } else if (shared->second > 1) {
      writeMessage(m_out, line.sharedCause + " (" + std::to_string(shared->second) + " steps)");
      shared->second = 0;  // written: the later steps of the cause have no line
    }
  }
  m_lines.clear();
  m_readOnly = false;
}

void FailureReport::flushSkipped() {
  if (m_skipped == 0) return;
  // A load inside a save is the reload that ends it.
  const char* routine = m_skippedIn == Routine::SaveState ? "save" : m_saving ? "reload" : "load";
  m_lines.push_back({std::to_string(m_skipped) +
                         (m_skipped == 1 ? " further step of the " : " further steps of the ") +
                         routine + (m_skipped == 1 ? " was" : " were") +
                         " skipped because the file is not open",
                     true,
                     {}});
  m_skipped = 0;
}

}  // namespace quill::cli
