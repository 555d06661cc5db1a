#pragma once

#include <string>

#include "record/editor_fields.h"
#include "record/step_runner.h"

namespace quill::hero {

// The hero steps of a load: each row reads its bytes and sets its member.
void load(StepRunner& run, EditorFields& fields);
// The hero writes of a save through its main file.
void saveMain(StepRunner& run, const EditorFields& fields);
// The two-byte hero writes of a save, each through PutWordSplit, after the main file closed.
void saveWords(StepRunner& run, const EditorFields& fields, const std::string& path);

}  // namespace quill::hero
