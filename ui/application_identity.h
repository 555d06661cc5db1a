#pragma once

namespace quill::ui {

// The program's name and version, and the file name of its installed desktop entry,
// by which desktops match the window to that entry and its icon (the Wayland app id,
// the X11 window class). Set before the first window is created.
void setApplicationIdentity();

}  // namespace quill::ui
