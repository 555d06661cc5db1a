#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "formats/state_codec.h"
#include "record/editor_fields.h"
#include "record/preview_state_file.h"

namespace quill::cli {

// Prints the format, the member of a state archive that was read (only for an archive),
// and the fields that a show or a set ends with, and for a dry run the changes the save
// would make to the file at path.
void printState(const Options& options, StateFormat format, const std::string& member,
                const EditorFields& fields, const std::string& path,
                const std::vector<PreviewStateFile::Change>* changes = nullptr);

// What one set did, for its table: the fields as the load found them and as the reload
// after the save (or its preview) finds them, the file it names, and what the summary
// says beside the count.
struct SetOutcome {
  StateFormat format;
  std::string member;  // the member of a state archive that was edited, or empty
  const EditorFields& loaded;
  const EditorFields& fields;
  std::string target;                    // the file the edit went to, as the user named it
  std::optional<std::string> backup;     // the copy of the state as it was, where one was made
  std::optional<std::string> untouched;  // the state that --output left as it was
  std::size_t failedSteps = 0;
};

// Prints the end of a set. With --json, the whole record as show prints it (with the
// changes of a dry run). Otherwise one "MEMBER<TAB>BEFORE<TAB>AFTER" line for each field
// that the set changed, then one line that sums it up, and for a dry run the bytes the
// save would change.
void printSetOutcome(const Options& options, const SetOutcome& outcome, const std::string& path,
                     const std::vector<PreviewStateFile::Change>& changes);

}  // namespace quill::cli
