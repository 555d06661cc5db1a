// The main window: its frame, start-up state, menus, the page rule and the next-tab rule,
// driven through the real widgets.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTimer>
#include <QWheelEvent>

#include "application_identity.h"
#include "frm_about.h"
#include "shown_editor.h"
#include "tab_strip.h"

using quill::testing::ShownEditor;

namespace {

constexpr int kPages = 7;
constexpr QPoint kPageInPlace{16, 32};  // 240, 480 twips
constexpr int kPageAsideLeft = -1333;   // -20000 twips

QString pageName(int index) {
  return QStringLiteral("picOptions(%1)").arg(index);
}

// Every page at its place and enabled exactly when it is the page of the selected tab.
void verifyOnlyPageInPlace(const ShownEditor& shown, int selectedTab) {
  for (int i = 0; i < kPages; ++i) {
    const QWidget* page = shown.control(pageName(i));
    const bool selected = i == selectedTab - 1;
    QCOMPARE(page->pos(), selected ? kPageInPlace : QPoint(kPageAsideLeft, kPageInPlace.y()));
    QCOMPARE(page->isEnabled(), selected);
    QVERIFY(page->isVisible());
  }
}

QStringList focusWalk(int steps) {
  QStringList names;
  for (int i = 0; i < steps; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    names << QApplication::focusWidget()->objectName();
  }
  return names;
}

QStringList family(const QString& name, const QList<int>& indexes) {
  QStringList names;
  for (const int i : indexes)
    names << QStringLiteral("%1(%2)").arg(name).arg(i);
  return names;
}

// What can reach the window first, before anything else has happened since it was shown.
enum class FirstAction { CtrlTab, TabClick, ShiftTabAtTheWindow, Open, Save, About };

QList<int> range(int first, int last) {
  QList<int> values;
  for (int i = first; first <= last ? i <= last : i >= last; first <= last ? ++i : --i)
    values << i;
  return values;
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { QVERIFY(quill::testing::noWindowLeftOpen()); }

  void startUpState() {
    ShownEditor shown;
    QVERIFY(shown.ready());
    const quill::frmEditor& editor = shown.editor;
    QCOMPARE(editor.windowTitle(), QStringLiteral("Quillmere Editor v1.2"));
    QVERIFY(!editor.windowIcon().isNull());
    QCOMPARE(editor.objectName(), QStringLiteral("frmEditor"));

    // A fixed frame with minimize and close but no maximize, the client area 3735 by 3390
    // twips below the menu bar, centred on the screen.
    QCOMPARE(editor.centralWidget()->size(), QSize(249, 226));
    QCOMPARE(editor.centralWidget()->y(), editor.menuBar()->height());
    QCOMPARE(editor.minimumSize(), editor.maximumSize());
    QVERIFY(!(editor.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(editor.windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(editor.windowFlags() & Qt::WindowCloseButtonHint);
    const QPoint offCentre =
        editor.frameGeometry().center() - editor.screen()->availableGeometry().center();
    QVERIFY2(offCentre.manhattanLength() <= 2, "the window opens centred on the screen");

    // Tab 1 selected, the tab strip focused, every panel in place and enabled, the Hero
    // page on top of the others.
    const auto* tabs = shown.control<quill::ui::TabStrip>(QStringLiteral("tbsOptions"));
    QCOMPARE(tabs->count(), kPages);
    QCOMPARE(tabs->selectedTab(), 1);
    QCOMPARE(QApplication::focusWidget(), tabs);
    for (int i = 0; i < kPages; ++i) {
      const QWidget* page = shown.control(pageName(i));
      QCOMPARE(page->pos(), kPageInPlace);
      QVERIFY(page->isEnabled());
    }
    const QWidget* client = editor.centralWidget();
    QWidget* onTop = client->childAt(QPoint(60, 100));
    while (onTop->parentWidget() != client)
      onTop = onTop->parentWidget();
    QCOMPARE(onTop, shown.control(pageName(0)));
    QCOMPARE(editor.currentFile(), QString());

    // Every field in its start state.
    for (const auto* edit : client->findChildren<QLineEdit*>())
      QVERIFY2(edit->text().isEmpty(), qPrintable(edit->objectName()));
    for (const auto* list : client->findChildren<QComboBox*>())
      QCOMPARE(list->currentIndex(), -1);
    for (const auto* check : client->findChildren<QCheckBox*>())
      QVERIFY(!check->isChecked());
    QCOMPARE(shown.control<QPushButton>(QStringLiteral("cmdMed"))->text(),
             QStringLiteral("All Medalions            OFF"));
  }

  // The window is whole before it is first shown: whatever reaches it first, before any
  // event since the show has been handled, the command, the tab switch or the key meets
  // every page built, bound and named, and nothing else of the start-up state changes.
  void firstActionMeetsThePagesComplete_data() {
    QTest::addColumn<FirstAction>("action");
    QTest::addColumn<int>("selectedTab");
    QTest::addColumn<QString>("focused");
    QTest::newRow("Ctrl+Tab") << FirstAction::CtrlTab << 2 << "tbsOptions";
    QTest::newRow("a click on the Weapons tab") << FirstAction::TabClick << 4 << "tbsOptions";
    // Back from the strip to the last control of the last page, in the pages' own order.
    QTest::newRow("Shift+Tab typed ahead, at the window")
        << FirstAction::ShiftTabAtTheWindow << 1 << "cmdMed";
    QTest::newRow("Open, cancelled") << FirstAction::Open << 1 << "tbsOptions";
    QTest::newRow("Save") << FirstAction::Save << 1 << "tbsOptions";
    QTest::newRow("About") << FirstAction::About << 1 << "tbsOptions";
  }
  void firstActionMeetsThePagesComplete() {
    QFETCH(FirstAction, action);
    QFETCH(int, selectedTab);
    QFETCH(QString, focused);
    quill::frmEditor editor;
    auto scripted = std::make_unique<quill::testing::ScriptedOpenDialog>();
    const auto* dialog = scripted.get();
    editor.setOpenDialog(std::move(scripted));
    editor.show();

    quill::ui::TabStrip* tabs = editor.tabStrip();
    switch (action) {
      case FirstAction::CtrlTab:
        QTest::keyClick(tabs, Qt::Key_Tab, Qt::ControlModifier);
        break;
      case FirstAction::TabClick:
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(3).center());
        break;
      case FirstAction::ShiftTabAtTheWindow: {
        // Straight to the native window, as the window system hands over a key: QTest
        // would first handle the events that are waiting, the window's expose among them.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier);
        QApplication::sendEvent(editor.windowHandle(), &press);
        break;
      }
      case FirstAction::Open:
        editor.open();
        QCOMPARE(dialog->asked, 1);
        break;
      case FirstAction::Save:
        editor.save();
        break;
      case FirstAction::About:
        QTimer::singleShot(0, [] {
          if (QWidget* box = QApplication::activeModalWidget()) box->close();
        });
        editor.about();
        break;
    }

    // Every page holds its controls, filled, bound to the record and named.
    auto* weapon = editor.findChild<QComboBox*>(QStringLiteral("cboWeapons(0)"));
    QVERIFY(weapon != nullptr);
    QCOMPARE(weapon->count(), 25);
    QCOMPARE(weapon->currentIndex(), -1);
    QCOMPARE(weapon->accessibleName(), QStringLiteral("Weapon slot 1"));
    weapon->setCurrentIndex(2);
    QCOMPARE(editor.fields().cboWeapons[0].position(), std::optional<std::size_t>(2));
    auto* medallions = editor.findChild<QPushButton*>(QStringLiteral("cmdMed"));
    QVERIFY(medallions != nullptr && medallions->isVisible());
    QCOMPARE(medallions->text(), QStringLiteral("All Medalions            OFF"));

    // The page rule ran only where a tab was chosen, and the focus stayed where it was.
    QCOMPARE(tabs->selectedTab(), selectedTab);
    for (int i = 0; i < kPages; ++i) {
      const bool inPlace = selectedTab == 1 || i == selectedTab - 1;
      QCOMPARE(editor.page(i)->pos().x(), inPlace ? kPageInPlace.x() : kPageAsideLeft);
      QCOMPARE(editor.page(i)->isEnabled(), inPlace);
    }
    QCOMPARE(editor.focusWidget()->objectName(), focused);
  }

  void tabCaptionsAllInView() {
    ShownEditor shown;
    const auto* tabs = shown.control<QTabBar>(QStringLiteral("tbsOptions"));
    const QStringList captions{"Hero", "Items", "S. Items", "Weapons", "Armors", "Magic", "Misc."};
    for (int i = 0; i < kPages; ++i) {
      QCOMPARE(tabs->tabText(i), captions.at(i));
      // Every tab reachable by the mouse, and the row of tabs above the pages' top edge.
      const QRect tab = tabs->tabRect(i).translated(tabs->pos());
      QVERIFY2(tab.right() < tabs->geometry().right(), qPrintable(captions.at(i)));
      QVERIFY(tab.bottom() < kPageInPlace.y());
    }
  }

  void menus() {
    ShownEditor shown;
    const QMenuBar* bar = shown.editor.menuBar();
    const QList<QAction*> top = bar->actions();
    QCOMPARE(top.size(), 2);
    QCOMPARE(top.at(0)->text(), QStringLiteral("&File"));
    QCOMPARE(top.at(1)->objectName(), QStringLiteral("mnuFileAbout"));
    QCOMPARE(top.at(1)->text(), QStringLiteral("&About"));
    QVERIFY2(top.at(1)->menu() == nullptr, "About is a command on the bar itself");

    const QList<QAction*> file = top.at(0)->menu()->actions();
    QStringList seen;
    for (const QAction* action : file)
      seen << action->objectName() + '|' + action->text() + '|' + action->shortcut().toString();
    QCOMPARE(seen, (QStringList{"mnuFileOpen|&Open|Ctrl+O", "mnuFileSave|&Save|Ctrl+S",
                                "mnuFileSep||", "mnuFileExit|&Exit|"}));
    QVERIFY(file.at(2)->isSeparator());
    // The drop-down is a window of its own, in the window's face all the same.
    QCOMPARE(QFontInfo(top.at(0)->menu()->font()).family(), QStringLiteral("PT Sans"));
  }

  // The window is built in its own face and leaves the application's default as it found
  // it: what takes the default, such as a field's context menu or the about box around
  // its own faces, keeps the desktop's look.
  void onlyTheWindowTakesItsFace() {
    const QFont desktop = QApplication::font();
    // Also a check on every window the tests before this one built: the offscreen
    // platform's default face is not the window's.
    QVERIFY(QFontInfo(desktop).family() != QStringLiteral("PT Sans"));
    ShownEditor shown;
    QCOMPARE(QApplication::font(), desktop);
    auto* level = shown.control<QLineEdit>(QStringLiteral("txtLevel"));
    QCOMPARE(QFontInfo(level->font()).family(), QStringLiteral("PT Sans"));
    const std::unique_ptr<QMenu> menu(level->createStandardContextMenu());
    QCOMPARE(menu->font(), desktop);
    const quill::frmAbout about(&shown.editor);
    QCOMPARE(about.font(), desktop);
  }

  void ctrlTabSelectsTheNextTab_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::newRow("Hero to Items") << 1 << 2;
    QTest::newRow("Items to S. Items") << 2 << 3;
    QTest::newRow("S. Items to Weapons") << 3 << 4;
    QTest::newRow("Weapons to Armors") << 4 << 5;
    QTest::newRow("Armors to Magic") << 5 << 6;
    QTest::newRow("Magic to Misc.") << 6 << 7;
    QTest::newRow("Misc. wraps to Hero") << 7 << 1;
  }
  void ctrlTabSelectsTheNextTab() {
    QFETCH(int, from);
    QFETCH(int, to);
    ShownEditor shown;
    QVERIFY(shown.ready());
    auto* tabs = shown.control<quill::ui::TabStrip>(QStringLiteral("tbsOptions"));
    if (from != 1) QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(from - 1).center());
    QCOMPARE(tabs->selectedTab(), from);
    QCOMPARE(QApplication::focusWidget(), tabs);

    QTest::keyClick(tabs, Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(tabs->selectedTab(), to);
    verifyOnlyPageInPlace(shown, to);
  }

  void otherTabKeysSelectNoTab_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::newRow("Ctrl+Shift+Tab")
        << int(Qt::Key_Backtab) << (Qt::ControlModifier | Qt::ShiftModifier);
    QTest::newRow("Ctrl+Alt+Tab") << int(Qt::Key_Tab) << (Qt::ControlModifier | Qt::AltModifier);
    QTest::newRow("Tab") << int(Qt::Key_Tab) << Qt::KeyboardModifiers();
    QTest::newRow("Shift+Tab") << int(Qt::Key_Backtab) << Qt::KeyboardModifiers(Qt::ShiftModifier);
  }
  void otherTabKeysSelectNoTab() {
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    ShownEditor shown;
    QVERIFY(shown.ready());
    auto* tabs = shown.control<quill::ui::TabStrip>(QStringLiteral("tbsOptions"));
    QTest::keyClick(tabs, Qt::Key(key), modifiers);
    QCOMPARE(tabs->selectedTab(), 1);
    // No page rule ran either: every page still in place.
    for (int i = 0; i < kPages; ++i)
      QVERIFY(shown.control(pageName(i))->isEnabled());
  }

  void aWheelOverTheTabsSelectsNoTab() {
    ShownEditor shown;
    QVERIFY(shown.ready());
    auto* tabs = shown.control<quill::ui::TabStrip>(QStringLiteral("tbsOptions"));
    const QPointF over = tabs->tabRect(0).center();
    QWheelEvent wheel(over, tabs->mapToGlobal(over), {}, QPoint(0, -120), Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(tabs, &wheel);
    QCOMPARE(tabs->selectedTab(), 1);
  }

  void ctrlTabInsideAFieldSelectsNoTab() {
    ShownEditor shown;
    QVERIFY(shown.ready());
    auto* level = shown.control<QLineEdit>(QStringLiteral("txtLevel"));
    level->setFocus();
    QCOMPARE(QApplication::focusWidget(), level);
    QTest::keyClick(level, Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(shown.control<quill::ui::TabStrip>(QStringLiteral("tbsOptions"))->selectedTab(), 1);
  }

  void choosingTheSelectedTabKeepsItsPage() {
    ShownEditor shown;
    QVERIFY(shown.ready());
    auto* tabs = shown.control<quill::ui::TabStrip>(QStringLiteral("tbsOptions"));
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(3).center());
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(3).center());
    QCOMPARE(tabs->selectedTab(), 4);
    verifyOnlyPageInPlace(shown, 4);
  }

  // After a tab is chosen, Tab walks the strip and the controls of that page alone, in the
  // page's own order, and comes back round to the strip.
  void tabWalksOnlyTheSelectedPage_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("Hero") << 1 << QStringList{"txtLevel", "txtHPL",       "txtHPR",     "txtPStr",
                                              "txtPDef",  "txtStr",       "txtDefense", "txtLuck",
                                              "txtGold",  "txtMagStones", "chkStatus"};
    QTest::newRow("Items") << 2 << family("cboItems", range(0, 10));
    QTest::newRow("S. Items: up the right column, then up the left")
        << 3 << family("cboItems", range(11, 22));
    QTest::newRow("Weapons") << 4 << family("cboWeapons", range(0, 11));
    QTest::newRow("Armors") << 5 << family("cboArmors", range(0, 11));
    QStringList magic;
    for (const int k : range(9, 0))
      magic << QStringLiteral("chkMagic(%1)").arg(k) << QStringLiteral("txtMagic(%1)").arg(k);
    QTest::newRow("Magic: from the last row up, then the scroller") << 6 << (magic << "VScroll1");
    QTest::newRow("Misc.") << 7 << (family("chkSItems", range(0, 4)) << "cmdMed");
  }
  void tabWalksOnlyTheSelectedPage() {
    QFETCH(int, tab);
    QFETCH(QStringList, order);
    ShownEditor shown;
    QVERIFY(shown.ready());
    auto* tabs = shown.control<quill::ui::TabStrip>(QStringLiteral("tbsOptions"));
    // Moving away and back runs the page rule also for the Hero tab.
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(tab == 1 ? 1 : 0).center());
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(tab - 1).center());
    QCOMPARE(QApplication::focusWidget(), tabs);
    const QStringList walked = focusWalk(static_cast<int>(order.size()) + 1);
    QCOMPARE(walked, order << "tbsOptions");
    QCOMPARE(tabs->selectedTab(), tab);
  }

  // Desktops match the window to the installed desktop entry by the entry's file name
  // and its window class, and show the entry's icon for it.
  void identityMatchesTheDesktopEntry() {
    quill::ui::setApplicationIdentity();
    const QString id = QGuiApplication::desktopFileName();
    QFile entry(QStringLiteral(QUILL_SOURCE_DIR "/packaging/%1.desktop").arg(id));
    QVERIFY2(entry.open(QIODevice::ReadOnly | QIODevice::Text), qPrintable(entry.fileName()));
    QMap<QString, QString> keys;
    for (const QString& line : QString::fromUtf8(entry.readAll()).split('\n')) {
      const auto equals = line.indexOf('=');
      if (equals > 0) keys.insert(line.left(equals), line.mid(equals + 1));
    }
    QCOMPARE(keys.value("StartupWMClass"), QCoreApplication::applicationName());
    QCOMPARE(keys.value("Icon"), id);
    QCOMPARE(keys.value("Exec"), QCoreApplication::applicationName());
    QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("1.2"));
  }

  // The controls and their binding go before the record they refer to: a handler that
  // runs while the window is torn down still meets the record whole (under the
  // sanitizers, a record already gone is a use after free).
  void theRecordOutlivesItsControls() {
    auto editor = std::make_unique<quill::frmEditor>();
    const std::string text(40, 'G');
    editor->fields().txtGold.set(text);
    std::string seenByTheLast;
    QObject::connect(editor->centralWidget(), &QObject::destroyed,
                     [&, fields = &editor->fields()] { seenByTheLast = fields->txtGold.text(); });
    editor.reset();
    QCOMPARE(seenByTheLast, text);
  }

  void exitClosesTheWindow() {
    ShownEditor shown;
    QVERIFY(shown.ready());
    shown.editor.findChild<QAction*>(QStringLiteral("mnuFileExit"))->trigger();
    QVERIFY(!shown.editor.isVisible());
    QCOMPARE(shown.dialog->asked, 0);
  }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
