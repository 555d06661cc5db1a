#pragma once

#include <string>

#include "base/state_file.h"
#include "base/step_failure.h"
#include "record/editor_fields.h"
#include "record/member_filter.h"
#include "record/word_conversions.h"

namespace quill {

// The application-wide mouse pointer, which the window supplies.
class BusyPointer {
 public:
  virtual ~BusyPointer() = default;
  virtual void setBusy() = 0;
  virtual void setDefault() = 0;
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
// Does nothing for the empty path. A failed step is skipped and the save goes on. Given
// the file that served the load before it (platform.file), the save first compares the
// file with what that load read, and writes nothing when another program changed it.
void SaveState(EditorFields& fields, const std::string& path, const Platform& platform = {});

// The same save with only the save steps of the members that the filter holds, in the
// save's order and with its rules; the open, the close and the reload run as always.
void SaveState(EditorFields& fields, const std::string& path, const Platform& platform,
               const MemberFilter& members);

}  // namespace Process
}  // namespace quill
