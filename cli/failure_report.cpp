#include "failure_report.h"

#include "assignment.h"
#include "printable_text.h"

namespace quill::cli {

void FailureReport::stepFailed(const StepFailure& failure) {
  ++m_failures;
  if (failure.routine != m_skippedIn) flushSkipped();
  if (failure.fileNotOpen) {
    m_skippedIn = failure.routine;
    ++m_skipped;
    return;
  }
  flushSkipped();
  // A path or a value inside the cause may hold any byte; one failure stays one line.
  if (failure.member.empty()) {
    m_out << printable(failure.cause) << '\n';
  } else {
    m_out << memberSubject(failure.member, failure.index) << ": " << printable(failure.cause)
          << '\n';
  }
}

void FailureReport::beginSave() {
  flushSkipped();
  m_saving = true;
}

void FailureReport::finish() {
  flushSkipped();
}

void FailureReport::flushSkipped() {
  if (m_skipped == 0) return;
  // A load inside a save is the reload that ends it.
  const char* routine = m_skippedIn == Routine::SaveState ? "save" : m_saving ? "reload" : "load";
  m_out << m_skipped << (m_skipped == 1 ? " further step of the " : " further steps of the ")
        << routine << (m_skipped == 1 ? " was" : " were")
        << " skipped because the file is not open\n";
  m_skipped = 0;
}

}  // namespace quill::cli
