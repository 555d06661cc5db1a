#pragma once

class QCheckBox;

namespace quill::ui {

// Makes check a check box of the whole box it is given, as the check boxes the window
// was laid out for are: a click anywhere in it ticks it, and assistive tools are told
// that whole box as its place. Qt's own check box answers only on its indicator and
// caption and gives only that part as its place, a few pixels short of the box on the
// right. What is drawn does not change.
void useTheWholeBox(QCheckBox* check);

}  // namespace quill::ui
