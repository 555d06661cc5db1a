#pragma once

#include <QFont>

namespace quill::ui {

// The faces that stand in for the ones the windows were laid out for, both from Debian's
// fonts-paratype. PT Sans at 8 points sets every label inside the box the layout gives
// it; PT Sans Narrow Bold is the heavy condensed face of the about box.
QFont defaultFont();                // the 8-point face of every page text
QFont headerFont();                 // the 12-point page headers
QFont tabFont();                    // the narrow cut for the seven tab captions
QFont aboutFont(double pointSize);  // heavy condensed, white on black

// While one lives, the application's default font is the page face, as the window that
// is being built resolves it. Qt lays a new line edit's text out in the application's
// default font before the widget takes its own; without this a window of line edits
// also has fontconfig find the desktop's face and FreeType load it, for text it never
// shows, the largest single cost of its start-up beyond a bare window's (the figures
// are in docs/performance.md). Only what is built meanwhile sees the page face:
// afterwards the default is the desktop's again, so the windows that take it (the open
// dialog, the fields' context menus, the tooltips) look as they would without. Build no
// such window while one lives.
class PageFaceAsDefault {
 public:
  PageFaceAsDefault();
  ~PageFaceAsDefault();
  PageFaceAsDefault(const PageFaceAsDefault&) = delete;
  PageFaceAsDefault& operator=(const PageFaceAsDefault&) = delete;

 private:
  QFont m_desktopDefault;
};

}  // namespace quill::ui
