#pragma once

#include "record/editor_fields.h"
#include "record/step_runner.h"

namespace quill::inventory {

// The inventory steps of a load: the code bytes of the list slots and the magic counts.
void load(StepRunner& run, EditorFields& fields);
// The inventory writes of a save through its main file.
void save(StepRunner& run, const EditorFields& fields);

}  // namespace quill::inventory
