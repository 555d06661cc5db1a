#include "failure_report.h"

#include "assignment.h"
#include "messages.h"
#include "printable_text.h"
#include "state_file.h"

namespace quill::cli {

void FailureReport::stepFailed(const StepFailure& failure) {
  ++m_failures;
  if (failure.routine != m_skippedIn) flushSkipped();
  if (failure.fileNotOpen) {
    if (!m_saving) m_loadNotOpened = true;
    m_skippedIn = failure.routine;
    ++m_skipped;
    return;
  }
  flushSkipped();
  const bool refused = failure.cause == quill::readOnlyCause(m_path);
  m_readOnly = m_readOnly || refused;
  // A path or a value inside the cause may hold any byte; one failure stays one line.
  m_lines.push_back({failure.member.empty() ? printable(failure.cause)
                                            : memberSubject(failure.member, failure.index) + ": " +
                                                  printable(failure.cause),
                     refused});
}

void FailureReport::beginSave() {
  flushSkipped();
  m_saving = true;
}

void FailureReport::finish() {
  flushSkipped();
  if (m_readOnly) writeMessage(m_out, readOnlySummary(m_path));
  for (const Line& line : m_lines) {
    if (m_verbose || !line.detail) writeMessage(m_out, line.text);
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
                     true});
  m_skipped = 0;
}

}  // namespace quill::cli
