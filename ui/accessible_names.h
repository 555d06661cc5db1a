#pragma once

class QWidget;

namespace quill::ui {

// Gives every control of window (frmEditor or frmAbout) that shows no caption of its own
// the name that assistive tools such as screen readers announce for it. Controls with a
// caption, and fields named by their label, keep the name that what is shown gives them.
// Nothing drawn changes.
void nameControls(QWidget* window);

}  // namespace quill::ui
