#pragma once

#include <cstddef>
#include <ostream>
#include <string>

#include "process.h"

namespace quill::cli {

// Writes one line for every failed step of a run as it happens. The steps that fail only
// because the file did not open are summed up in one line after the open's own message:
// each would say the same, and sixty such lines would bury the one that matters.
class FailureReport final : public StepObserver {
 public:
  explicit FailureReport(std::ostream& out) : m_out(out) {}

  void stepFailed(const StepFailure& failure) override;

  // Call before SaveState, so that the load it ends with is told apart as the reload.
  void beginSave();
  // Ends a run of skipped steps; call after the last routine.
  void finish();

  bool anyFailed() const { return m_failures > 0; }

 private:
  void flushSkipped();

  std::ostream& m_out;
  std::size_t m_failures = 0;
  std::size_t m_skipped = 0;
  Routine m_skippedIn = Routine::LoadState;
  bool m_saving = false;
};

}  // namespace quill::cli
