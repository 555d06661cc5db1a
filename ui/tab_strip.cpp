#include "tab_strip.h"

#include <QKeyEvent>
#include <QPaintEvent>
#include <QProxyStyle>
#include <QStyleOptionTabWidgetFrame>
#include <QStylePainter>
#include <cmath>

#include "editor_fonts.h"
#include "twips.h"
#include "window_rules.h"

namespace quill::ui {
namespace {

// Seven captions share a strip of 233 pixels: the tabs take the narrow cut of the page
// face and a padding of their own rather than the style's generous one, so that all of
// them stay in view.
constexpr int kTabPadding = 6;
// The row of tabs fills the strip from its top edge (120 twips) down to the pages' top
// edge (480 twips) and no further.
constexpr int kTabRowHeight = px(480 - 120);

class TabStripStyle : public QProxyStyle {
 public:
  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    if (metric == PM_TabBarTabHSpace) return kTabPadding;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }

  // A tab is chosen by a click or by the keys of the focused strip, never by a wheel
  // turned over it: that would switch pages under a field that has the focus.
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_TabBar_AllowWheelScrolling) return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

int shiftStateOf(Qt::KeyboardModifiers modifiers) {
  int state = 0;
  if (modifiers & Qt::ShiftModifier) state |= kShiftMask;
  if (modifiers & Qt::ControlModifier) state |= kCtrlMask;
  if (modifiers & Qt::AltModifier) state |= kAltMask;
  return state;
}

// Qt reports Shift+Tab as a key of its own; the rule sees it as Tab with Shift held.
// Letters and digits already carry their usual key codes.
int keyCodeOf(int key) {
  return key == Qt::Key_Tab || key == Qt::Key_Backtab ? kTabKeyCode : key;
}

}  // namespace

TabStrip::TabStrip(QWidget* parent) : QTabBar(parent) {
  auto* style = new TabStripStyle;
  style->setParent(this);
  setStyle(style);
  setDrawBase(false);
  setExpanding(false);
  setUsesScrollButtons(true);
  setFocusPolicy(Qt::StrongFocus);
  setFont(tabFont());
}

void TabStrip::keyPressEvent(QKeyEvent* event) {
  emit keyDown(keyCodeOf(event->key()), shiftStateOf(event->modifiers()));
  QTabBar::keyPressEvent(event);
}

QSize TabStrip::tabSizeHint(int index) const {
  return {captionWidth(tabText(index)) + kTabPadding, kTabRowHeight};
}

int TabStrip::captionWidth(const QString& caption) const {
  auto known = m_captionWidths.constFind(caption);
  if (known == m_captionWidths.constEnd())
    known = m_captionWidths.insert(caption, fontMetrics().horizontalAdvance(caption));
  return *known;
}

void TabStrip::changeEvent(QEvent* event) {
  // Another font, or another screen's font resolution, measures the captions anew.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
    m_captionWidths.clear();
  QTabBar::changeEvent(event);
}

void TabStrip::paintEvent(QPaintEvent* event) {
  // The display area: a tab pane frame below the row of tabs, which the pages lie on.
  {
    QStylePainter painter(this);
    QStyleOptionTabWidgetFrame frame;
    frame.initFrom(this);
    const int rowHeight = count() > 0 ? tabRect(0).height() : 0;
    frame.rect = rect().adjusted(0, rowHeight - 1, 0, 0);
    frame.shape = shape();
    frame.tabBarSize = QSize(width(), rowHeight);
    // Drawn once in each rectangle of the region to paint, clipped to it. The page on top
    // leaves a ring of several rectangles to paint; under a clip of more than one, Qt's
    // raster engine blends the frame's translucent lines span by span and hands each long
    // run to helper threads, which every repaint of the strip then waits for (some 0.8 ms
    // of the first frame), while under a single rectangle it writes the same pixels
    // itself. The rectangles do not overlap, so every pixel is drawn once either way and
    // the picture is the same; at a fractional scale, though, two of them can round onto
    // one row of device pixels, which would then be drawn twice, so there the frame is
    // drawn in one piece.
    const qreal scale = devicePixelRatio();
    if (scale != std::round(scale)) {
      painter.drawPrimitive(QStyle::PE_FrameTabWidget, frame);
    } else {
      for (const QRect& part : event->region()) {
        painter.setClipRect(part);
        painter.drawPrimitive(QStyle::PE_FrameTabWidget, frame);
      }
    }
  }
  QTabBar::paintEvent(event);
}

}  // namespace quill::ui
