#include "inverted_scroll_bar.h"

namespace quill::ui {

InvertedScrollBar::InvertedScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {
  setInvertedAppearance(true);
  // A QScrollBar inverts its keys and wheel by default, as its minimum lies at its top;
  // with the maximum on top, Down and a wheel turned down lower the value as they are.
  setInvertedControls(false);
  // It takes the focus like the other controls, so that its keys work.
  setFocusPolicy(Qt::StrongFocus);
  // Its menu's Top and Bottom would name the wrong ends.
  setContextMenuPolicy(Qt::NoContextMenu);
  connect(this, &QAbstractSlider::actionTriggered, this, &InvertedScrollBar::turnMouseStep);
}

void InvertedScrollBar::mousePressEvent(QMouseEvent* event) {
  m_mouseDown = true;
  QScrollBar::mousePressEvent(event);
}

void InvertedScrollBar::mouseReleaseEvent(QMouseEvent* event) {
  QScrollBar::mouseReleaseEvent(event);
  m_mouseDown = false;
}

// Runs before the step reaches the value: a step that the mouse made on an arrow or on the
// track, also while the button is held, goes the other way, toward the thumb's new place.
void InvertedScrollBar::turnMouseStep(int action) {
  if (!m_mouseDown) return;
  int step = 0;
  switch (action) {
    case SliderSingleStepAdd:
      step = -singleStep();
      break;
    case SliderSingleStepSub:
      step = singleStep();
      break;
    case SliderPageStepAdd:
      step = -pageStep();
      break;
    case SliderPageStepSub:
      step = pageStep();
      break;
    default:
      return;
  }
  setSliderPosition(qBound(minimum(), value() + step, maximum()));
}

}  // namespace quill::ui
