#pragma once

class QWidget;

namespace quill::ui {

class ControlIndex;

// Gives every control of window (frmEditor or frmAbout) that shows no caption of its own
// the name that assistive tools such as screen readers announce for it. Controls with a
// caption, and fields named by their label, keep the name that what is shown gives them.
// Nothing drawn changes.
void nameControls(QWidget* window);
// The same, with the window's widgets already gathered by name.
void nameControls(const QWidget* window, const ControlIndex& controls);

}  // namespace quill::ui
