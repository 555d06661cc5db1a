#pragma once

#include <string>
#include <string_view>

#include "record/editor_fields.h"
#include "record/step_runner.h"

namespace quill::hero {

// What a save makes of a text member's text: a number, read from the text as a decimal
// number rounded to a whole one (a byte or a 16-bit word); the text's own hexadecimal
// digits, written digit for digit (binary-coded decimal); or nothing, for a member whose
// text the save never writes (the magic counts) or that is no text.
enum class TextStorage { Number, Digits, Unwritten };

// How the save stores the text of the member of that name, as its rows in the hero
// table say.
TextStorage storedAs(std::string_view member);
// How many hexadecimal digits the bytes of a member stored digit for digit hold (8 for a
// 32-bit value, 4 for a 16-bit one); 0 for any other member.
unsigned storedDigits(std::string_view member);

// The hero steps of a load: each row reads its bytes and sets its member.
void load(StepRunner& run, EditorFields& fields);
// The hero writes of a save through its main file.
void saveMain(StepRunner& run, const EditorFields& fields);
// The two-byte hero writes of a save, each through PutWordSplit, after the main file closed.
void saveWords(StepRunner& run, const EditorFields& fields, const std::string& path);

}  // namespace quill::hero
