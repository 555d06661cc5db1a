#pragma once

#include <QRect>
#include <QSize>

class QWidget;

namespace quill::ui {

// Where the client area of a window of clientSize goes, in global coordinates, for the
// window to stand centred over owner's window as the user sees them, frames included,
// and whole on owner's screen. A window's frame is known only once the window manager
// has framed it, after it is shown, so the new window's frame is taken to be as wide on
// each side as owner's: one window manager frames both.
QRect centredOver(const QWidget* owner, QSize clientSize);

}  // namespace quill::ui
