/*
 * Adds the owner's frame margins to the client size, centres and clamps that outer rectangle, then
 * strips the margins again.
 */
#include "window_placement.h"

#include <QMargins>
#include <QScreen>
#include <QWidget>

namespace quill::ui {

QRect centredOver(const QWidget* owner, QSize clientSize) {
  const QWidget* window = owner->window();
  const QRect ownerFrame = window->frameGeometry();
  const QRect ownerClient = window->geometry();
  const QMargins frame(ownerClient.left() - ownerFrame.left(), ownerClient.top() - ownerFrame.top(),
                       ownerFrame.right() - ownerClient.right(),
                       ownerFrame.bottom() - ownerClient.bottom());
  QRect outer(QPoint(), clientSize.grownBy(frame));
  outer.moveCenter(ownerFrame.center());
  if (const QScreen* screen = window->screen()) {
    const QRect area = screen->availableGeometry();
    // QRect::right() is left + width - 1, hence the + 1: in an area spanning 0 to 1919, a 400-wide
    // window stops at 1520. qMax comes last, so an oversized window keeps its left edge visible.
    outer.moveLeft(qMax(area.left(), qMin(outer.left(), area.right() - outer.width() + 1)));
    outer.moveTop(qMax(area.top(), qMin(outer.top(), area.bottom() - outer.height() + 1)));
  }
  return outer.marginsRemoved(frame);
}

}  // namespace quill::ui
