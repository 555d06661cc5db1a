#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "editor_fields.h"
#include "state_file.h"

namespace quill {

// The application-wide mouse pointer, which the window supplies.
class BusyPointer {
 public:
  virtual ~BusyPointer() = default;
  virtual void setBusy() = 0;
  virtual void setDefault() = 0;
};

enum class Routine { LoadState, SaveState };

// One step of a load or a save that failed and was skipped.
struct StepFailure {
  Routine routine = Routine::LoadState;
  std::string member;  // the member the step reads or writes; empty for open and close
  std::optional<std::size_t> index;     // the position within an array member
  std::optional<std::uint64_t> offset;  // where in the file the step reads or writes
  std::string cause;
  bool fileNotOpen = false;  // the step failed only because the open before it failed

  // "txtLevel: cause", "cboItems(3): cause", or the cause alone for open and close.
  std::string describe() const;
};

// Learns of every failed step. The window passes none: it shows nothing, by design.
class StepObserver {
 public:
  virtual ~StepObserver() = default;
  virtual void stepFailed(const StepFailure& failure) = 0;
};

// What the load and save routines need from outside: each is optional. Without a file
// they use the real file system, without a pointer they show none, without an observer
// they keep failures to themselves.
struct Platform {
  StateFile* file = nullptr;
  BusyPointer* pointer = nullptr;
  StepObserver* observer = nullptr;
};

namespace Process {

// Reads the hero and inventory records of the state file at path into fields. Does
// nothing for the empty path. A failed step is skipped and the load goes on.
void LoadState(EditorFields& fields, const std::string& path, const Platform& platform = {});

// Writes fields into the state file at path in place, then reloads it with LoadState.
// Does nothing for the empty path. A failed step is skipped and the save goes on.
void SaveState(EditorFields& fields, const std::string& path, const Platform& platform = {});

// The value of up to eight hexadecimal digits (an optional "&H" first; only the last
// eight characters count), 0 for a text that is not hexadecimal.
std::uint32_t HexToNumber(std::string_view text);

// The decimal text of the unsigned reading of a 16-bit value: -1 gives "65535".
std::string WordToText(std::int16_t value);

// Writes the rounded value as two bytes, low byte at offset and high byte after it, into
// the file at path, which it opens and closes itself. Both bytes land or neither does.
Status PutWordSplit(std::uint64_t offset, double value, const std::string& path, StateFile& file);

}  // namespace Process
}  // namespace quill
