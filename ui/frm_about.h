#pragma once

#include <QDialog>

namespace quill {

// The about box: the editor's name, its version history and credit lines, white on
// black. It has no buttons; only its window frame closes it.
class frmAbout : public QDialog {
  Q_OBJECT

 public:
  // The text of txtAbout: every line ends in a carriage return and a line feed.
  static const QString kText;

  explicit frmAbout(QWidget* owner);

 protected:
  // Escape and Enter leave the box open: it has no cancel and no default button.
  void keyPressEvent(QKeyEvent* event) override;
  // Placed centred over the owner's window, frames included, before it is first shown.
  void showEvent(QShowEvent* event) override;

 private:
  bool m_placed = false;
};

}  // namespace quill
