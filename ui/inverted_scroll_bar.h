#pragma once

#include <QScrollBar>

namespace quill::ui {

// A vertical scroll bar whose maximum lies at its top end and whose value falls as the
// thumb moves down. QScrollBar wants its minimum below its maximum, so the range is
// stated the usual way round and the appearance inverted; Qt then still maps the bottom
// arrow and the track below the thumb to steps up the range, which this bar turns round.
class InvertedScrollBar : public QScrollBar {
  Q_OBJECT

 public:
  explicit InvertedScrollBar(QWidget* parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void turnAction(int action);

  bool m_mouseDown = false;
};

}  // namespace quill::ui
