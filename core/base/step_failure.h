#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/status.h"

namespace quill {

enum class Routine { LoadState, SaveState };

// One step of a load or a save that failed and was skipped.
struct StepFailure {
  Routine routine = Routine::LoadState;
  std::string member;  // the member the step reads or writes; empty for open and close
  std::optional<std::size_t> index;     // the position within an array member
  std::optional<std::uint64_t> offset;  // where in the file the step reads or writes
  std::string cause;
  // NotOpen when the step failed only because the open before it failed.
  FailureKind kind = FailureKind::Io;

  // "txtLevel: cause", "cboItems(3): cause", or the cause alone for open and close.
  std::string describe() const;
};

// Learns of every failed step. The window passes none: it shows nothing, by design.
class StepObserver {
 public:
  virtual ~StepObserver() = default;
  virtual void stepFailed(const StepFailure& failure) = 0;
};

}  // namespace quill
