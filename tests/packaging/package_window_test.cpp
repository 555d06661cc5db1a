// What the package promises of the window. Run by with_declared_fonts.sh, so that
// fontconfig offers only the fonts of the packages the .deb depends on: with them alone
// every label of the Hero page and every page header sets inside its box, and the tab
// row shows every tab without scroll arrows. And the About box states the licence.
#include <QAccessible>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>

#include "frm_about.h"
#include "shown_editor.h"

using quill::testing::ShownEditor;

namespace {

// Where a text does not fit its widget, a line naming it.
QString cutText(const QWidget* widget, const QString& text, int width) {
  const int needed = widget->fontMetrics().horizontalAdvance(text);
  if (needed <= width) return {};
  return QStringLiteral("%1 \"%2\" needs %3 px, has %4")
      .arg(widget->objectName(), text)
      .arg(needed)
      .arg(width);
}

}  // namespace

class PackageWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { QVERIFY(quill::testing::noWindowLeftOpen()); }

  // The environment the wrapper made: the editor's faces come from the declared fonts,
  // and whatever family is asked for (a generic one such as Monospace, or a face of the
  // machine's own such as DejaVu Sans), a PT face is what draws it.
  void onlyTheDeclaredFontsAreThere() {
    QStringList families = QFontDatabase::families();
    QVERIFY2(families.contains(QStringLiteral("PT Sans")), qPrintable(families.join(", ")));
    QVERIFY2(families.contains(QStringLiteral("PT Sans Narrow")), qPrintable(families.join(", ")));
    families << QStringLiteral("DejaVu Sans") << QStringLiteral("Sans Serif");
    for (const QString& family : families) {
      const QString drawnBy = QFontInfo(QFont(family)).family();
      QVERIFY2(drawnBy.startsWith(QStringLiteral("PT ")), qPrintable(family + " -> " + drawnBy));
    }
  }

  void heroPageLabelsAndHeadersFit() {
    ShownEditor shown;
    QVERIFY(shown.ready());
    const QWidget* hero = shown.control(QStringLiteral("picOptions(0)"));
    QVERIFY(hero != nullptr);
    QStringList cut;
    QStringList wrongFace;
    int checked = 0;
    for (const QLabel* label : hero->findChildren<QLabel*>()) {
      if (label->text().isEmpty()) continue;  // the hero picture
      const QString face = QFontInfo(label->font()).family();
      if (face != QStringLiteral("PT Sans")) wrongFace << label->objectName() + " in " + face;
      const QString line = cutText(label, label->text(), label->width());
      if (!line.isEmpty()) cut << line;
      ++checked;
    }
    QCOMPARE(checked, 9);  // lblEditor(0) to lblEditor(8)
    for (const QCheckBox* check : hero->findChildren<QCheckBox*>()) {
      QStyleOptionButton option;
      option.initFrom(check);
      option.text = check->text();
      const QRect caption =
          check->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, check);
      const QString line = cutText(check, check->text(), caption.width());
      if (!line.isEmpty()) cut << line;
    }
    // The headers of the other pages ("Armors & Cloths" the widest for its box).
    for (int page = 0; page < 6; ++page) {
      const auto* header = shown.control<QLabel>(QStringLiteral("Label1(%1)").arg(page));
      QVERIFY(header != nullptr);
      const QString line = cutText(header, header->text(), header->width());
      if (!line.isEmpty()) cut << line;
    }
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join("; ")));
    QVERIFY2(wrongFace.isEmpty(), qPrintable(wrongFace.join("; ")));
  }

  void tabRowShowsEveryTab() {
    ShownEditor shown;
    QVERIFY(shown.ready());
    const auto* tabs = shown.control<QTabBar>(QStringLiteral("tbsOptions"));
    QVERIFY(tabs != nullptr);
    for (int i = 0; i < tabs->count(); ++i) {
      QVERIFY2(tabs->rect().contains(tabs->tabRect(i)), qPrintable(tabs->tabText(i)));
      QVERIFY2(tabs->fontMetrics().horizontalAdvance(tabs->tabText(i)) < tabs->tabRect(i).width(),
               qPrintable(tabs->tabText(i)));
    }
    // Scroll arrows show only where the tabs do not fit.
    for (const QWidget* child : tabs->findChildren<QWidget*>())
      QVERIFY2(!child->isVisible(), qPrintable(child->metaObject()->className()));
    QCOMPARE(QFontInfo(tabs->font()).family(), QStringLiteral("PT Sans Narrow"));
  }

  void aboutBoxStatesTheLicence() {
    ShownEditor shown;
    const quill::frmAbout box(&shown.editor);
    const QString licence = QStringLiteral(QUILL_LICENSE);
    QVERIFY2(box.toolTip().contains(licence), qPrintable(box.toolTip()));
    QAccessibleInterface* accessible =
        QAccessible::queryAccessibleInterface(const_cast<quill::frmAbout*>(&box));
    QVERIFY(accessible != nullptr);
    QVERIFY2(accessible->text(QAccessible::Description).contains(licence),
             qPrintable(accessible->text(QAccessible::Description)));
  }
};

QTEST_MAIN(PackageWindowTest)
#include "package_window_test.moc"
