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
  connect(this, &QAbstractSlider::actionTriggered, this, &InvertedScrollBar::turnAction);
}

void InvertedScrollBar::mousePressEvent(QMouseEvent* event) {
  m_mouseDown = true;
  QScrollBar::mousePressEvent(event);
}

void InvertedScrollBar::mouseReleaseEvent(QMouseEvent* event) {
  QScrollBar::mouseReleaseEvent(event);
  m_mouseDown = false;
}

// Runs before an action reaches the value. A step that the mouse made on an arrow or on
// the track, also while the button is held, goes the other way, toward the thumb's new
// place; Home and End go to the top and the bottom end.
void InvertedScrollBar::turnAction(int action) {
  int target = value();
  switch (action) {
    case SliderToMinimum:
      target = maximum();
      break;
    case SliderToMaximum:
      target = minimum();
      break;
    case SliderSingleStepAdd:
      target = m_mouseDown ? value() - singleStep() : sliderPosition();
      break;
    case SliderSingleStepSub:
      target = m_mouseDown ? value() + singleStep() : sliderPosition();
      break;
    case SliderPageStepAdd:
      target = m_mouseDown ? value() - pageStep() : sliderPosition();
      break;
    case SliderPageStepSub:
      target = m_mouseDown ? value() + pageStep() : sliderPosition();
      break;
    default:
      return;
  }
  setSliderPosition(qBound(minimum(), target, maximum()));
}

}  // namespace quill::ui
