/*
 * Shows the version history and credits in a fixed-size modal dialog, white on black. The
 * constructor builds everything, naming the controls for assistive tools last, once both children
 * exist. Placement waits for the first show event, and the key handler keeps Escape and Enter from
 * the base dialog.
 */
#include "frm_about.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>

#include "accessible_names.h"
#include "art.h"
#include "editor_fonts.h"
#include "twips.h"
#include "window_placement.h"

namespace quill {

using ui::TwipRect;

const QString frmAbout::kText = QStringLiteral(
    "Version 1.2 -> Item Editor Fixed!\r\n"
    "Version 1.1 -> Nasty bugs out!\r\n"
    "Version 1.0 -> Initial Release.\r\n"
    "\r\n"
    "Quillmere Editor for Linux, written anew\r\n"
    "with Qt 6 Widgets.\r\n"
    "Thanks to every player who tried it out.\r\n");

namespace {

constexpr int kClientWidth = 3825;  // twips
constexpr int kClientHeight = 2985;

// The dialog and label draw with Window and WindowText, the text box with Base and Text, so one
// helper sets both pairs.
void paintWhiteOnBlack(QWidget* widget) {
  QPalette palette = widget->palette();
  for (const auto role : {QPalette::Window, QPalette::Base})
    palette.setColor(role, Qt::black);
  for (const auto role : {QPalette::WindowText, QPalette::Text})
    palette.setColor(role, Qt::white);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

}  // namespace

// CustomizeWindowHint drops the default title bar hints, so only those listed apply: minimise and
// close, no maximise.
frmAbout::frmAbout(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName(QStringLiteral("frmAbout"));
  setWindowTitle(QStringLiteral("About Quillmere Editor v1.2"));
  setWindowIcon(ui::artIcon(QStringLiteral("about")));
  // The box's texts are its version history and credits; the licence is its tooltip and
  // its description for assistive tools.
  const QString licence =
      QStringLiteral("Quillmere Editor " QUILL_VERSION
                     " is free software under the GNU General Public "
                     "License, version 3 or later (" QUILL_LICENSE "), with no warranty.");
  setToolTip(licence);
  setAccessibleDescription(licence);
  setModal(true);
  setFixedSize(ui::px(kClientWidth), ui::px(kClientHeight));
  paintWhiteOnBlack(this);

  auto* title = new QLabel(QStringLiteral("About: Quillmere"), this);
  title->setObjectName(QStringLiteral("lblAbout(0)"));
  title->setFont(ui::aboutFont(26.25));
  title->setGeometry(TwipRect{120, 120, 3255, 555}.toPixels());
  paintWhiteOnBlack(title);

  // Wider and taller than the client area, so the window clips it; its text wraps at
  // its own width, not at the window's edge.
  auto* text = new QPlainTextEdit(this);
  text->setObjectName(QStringLiteral("txtAbout"));
  text->setFont(ui::aboutFont(9.75));
  // The right edge is 120 + 4935 = 5055 twips against a client width of 3825; the bottom is 3735
  // against 2985.
  text->setGeometry(TwipRect{120, 960, 4935, 2775}.toPixels());
  text->setFrameShape(QFrame::NoFrame);
  text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  text->setPlainText(kText);
  // This call resets the interaction flags, so it must come before they are set.
  text->setReadOnly(true);
  // Read-only, yet the caret moves and text can be selected and copied.
  text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text->moveCursor(QTextCursor::Start);
  paintWhiteOnBlack(text);
  text->setFocus();
  ui::nameControls(this);
}

void frmAbout::keyPressEvent(QKeyEvent* event) {
  // QDialog would reject the box on Escape; accepting the event here leaves it open.
  switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      event->accept();
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

void frmAbout::showEvent(QShowEvent* event) {
  // Only the first show centres the box, so a later one keeps its position. Without a parent,
  // QDialog places it.
  if (!m_placed && parentWidget() != nullptr) {
    m_placed = true;
    setGeometry(ui::centredOver(parentWidget(), size()));
  }
  QDialog::showEvent(event);
}

}  // namespace quill
