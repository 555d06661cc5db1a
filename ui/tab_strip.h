#pragma once

#include <QHash>
#include <QString>
#include <QTabBar>

namespace quill::ui {

// The tab strip: a row of captioned tabs over a display area that the pages cover. It
// switches nothing itself; the window listens to its selection and its key presses.
class TabStrip : public QTabBar {
  Q_OBJECT

 public:
  explicit TabStrip(QWidget* parent = nullptr);

  int tabCount() const { return count(); }
  int selectedTab() const { return currentIndex() + 1; }  // 1-based, as the rules count
  void selectTab(int position) { setCurrentIndex(position - 1); }

 signals:
  // Every key press while the strip has the focus, with the key code (9 for Tab, also
  // with Shift) and the shift state bit set (1 Shift, 2 Ctrl, 4 Alt).
  void keyDown(int keyCode, int shiftState);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  QSize tabSizeHint(int index) const override;
  QSize minimumTabSizeHint(int index) const override { return tabSizeHint(index); }
  void changeEvent(QEvent* event) override;

 private:
  // The width of each caption in the strip's font. The strip asks for every tab's size
  // each time it lays the tabs out, several times per tab added, and measuring a caption
  // shapes its text afresh every time.
  int captionWidth(const QString& caption) const;

  mutable QHash<QString, int> m_captionWidths;
};

}  // namespace quill::ui
