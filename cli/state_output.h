#pragma once

#include <string>
#include <vector>

#include "commands.h"
#include "formats/state_codec.h"
#include "record/editor_fields.h"
#include "record/preview_state_file.h"

namespace quill::cli {

// Prints the format and the fields that a show or a set ends with, and for a dry run the
// changes the save would make to the file at path.
void printState(const Options& options, StateFormat format, const EditorFields& fields,
                const std::string& path,
                const std::vector<PreviewStateFile::Change>* changes = nullptr);

}  // namespace quill::cli
