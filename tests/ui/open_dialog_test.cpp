// Qt's own open dialog as the Open command shows it, in a home folder of the test's own
// holding the emulators' state folders: its entries, the places of its side panel, the
// folder and entry it starts on, its columns shown whole. Under a real X server and window
// manager (QT_QPA_PLATFORM=xcb, with xdotool) a full path typed into it and Enter give
// exactly that file.
#include <QAbstractItemModel>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <functional>

#include "fixtures.h"
#include "open_dialog.h"

namespace {

using quill::ui::FileOpenDialog;
using quill::ui::OpenDialog;

// A home folder of the test's own, $HOME while it lives; $MEDNAFEN_HOME unset.
class FakeHome {
 public:
  FakeHome()
      : m_home(qEnvironmentVariable("HOME")),
        m_mednafen(qEnvironmentVariable("MEDNAFEN_HOME")),
        m_hadMednafen(qEnvironmentVariableIsSet("MEDNAFEN_HOME")) {
    qputenv("HOME", path().toUtf8());
    qunsetenv("MEDNAFEN_HOME");
  }
  ~FakeHome() {
    qputenv("HOME", m_home.toUtf8());
    if (m_hadMednafen)
      qputenv("MEDNAFEN_HOME", m_mednafen.toUtf8());
    else
      qunsetenv("MEDNAFEN_HOME");
  }
  QString path() const { return QString::fromStdString(m_dir.path().string()); }
  QString folder(const QString& relative) const {
    const QString folder = QDir::cleanPath(path() + QLatin1Char('/') + relative);
    QDir().mkpath(folder);
    return folder;
  }
  // A file of a few bytes in folder, modified secondsAgo seconds ago; gives its path.
  QString state(const QString& folder, const QString& name, int secondsAgo = 60) const {
    const QString file = folder + QLatin1Char('/') + name;
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(file));
    out.write(QByteArray(1000 + name.size() * 100, 'q'));
    out.flush();  // or the close would write, and date the file now
    out.setFileTime(QDateTime::currentDateTime().addSecs(-secondsAgo),
                    QFileDevice::FileModificationTime);
    return file;
  }

 private:
  quill::testing::TempDir m_dir;
  QString m_home;
  QString m_mednafen;
  bool m_hadMednafen;
};

// What the dialog showed, read while it is open.
struct Seen {
  bool shown = false;
  QString directory;
  QString chosenFilter;
  QStringList filters;
  QStringList selected;
  QDir::Filters filter;
  QList<QUrl> sidebarUrls;
  QStringList sidebarNames;
  QString typedName;
  bool native = true;
};

QFileDialog* openDialog() {
  return qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
}

Seen look(QFileDialog* dialog) {
  Seen seen;
  seen.shown = true;
  seen.directory = QDir::cleanPath(dialog->directory().absolutePath());
  seen.chosenFilter = dialog->selectedNameFilter();
  seen.filters = dialog->nameFilters();
  seen.selected = dialog->selectedFiles();
  seen.filter = dialog->filter();
  seen.sidebarUrls = dialog->sidebarUrls();
  seen.native = !dialog->testOption(QFileDialog::DontUseNativeDialog);
  if (auto* sidebar = dialog->findChild<QListView*>(QStringLiteral("sidebar"))) {
    for (int row = 0; row < sidebar->model()->rowCount(); ++row)
      seen.sidebarNames.append(sidebar->model()->index(row, 0).data().toString());
  }
  if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
    seen.typedName = name->text();
  return seen;
}

// Shows the dialog; while it is open, waits settle ms for its folder to be listed, notes
// what it shows in seen, and runs answer, which must end it. A dialog still open after a minute is
// rejected, so that a failed step never leaves the test waiting.
std::optional<QString> ask(FileOpenDialog& dialog, QWidget& owner, const QString& lastPath,
                           const std::function<void(QFileDialog*)>& answer, Seen* seen = nullptr,
                           int settle = 300) {
  QTimer::singleShot(0, &owner, [&] {
    QFileDialog* shown = openDialog();
    if (shown == nullptr) return;
    // Its list is filled by a thread of the file system model; rows come in from the
    // event loop.
    QTest::qWait(settle);
    if (seen != nullptr) *seen = look(shown);
    answer(shown);
  });
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] {
    if (QFileDialog* shown = openDialog()) shown->reject();
  });
  guard.start(60000);
  return dialog.ask(&owner, lastPath);
}

void cancel(QFileDialog* dialog) {
  dialog->reject();
}

bool onRealDisplay() {
  return QGuiApplication::platformName() == QLatin1String("xcb") &&
         !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty();
}

// Runs xdotool with args and waits for it while the event loop goes on, so that the
// dialog it types into takes the keys.
bool xdotool(const QStringList& args) {
  QProcess process;
  process.start(QStringLiteral("xdotool"), args);
  if (!process.waitForStarted(10000)) return false;
  QElapsedTimer clock;
  clock.start();
  while (process.state() != QProcess::NotRunning && clock.elapsed() < 30000)
    QTest::qWait(20);
  return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Types text into the dialog as a user does, with real key events through the X server.
void typeIntoTheDialog(QFileDialog* dialog, const QString& text, int delay) {
  const QString window = QString::number(dialog->winId());
  QVERIFY(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window}));
  QTRY_VERIFY(dialog->isActiveWindow());
  QVERIFY(xdotool(
      {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+a")}));
  QVERIFY(
      xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QString::number(delay), text}));
  // The completer's list of matching names comes up as the name is typed.
  QTest::qWait(50);
}

}  // namespace

class OpenDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { QVERIFY(QApplication::activeModalWidget() == nullptr); }

  void itsEntriesZsnesFirstThenAllStatesThenEachEmulator() {
    QCOMPARE(OpenDialog::filters().constFirst(), QStringLiteral("Zsnes Saved State Files (*.zs*)"));
    QCOMPARE(OpenDialog::filters().at(1), OpenDialog::allStates());
    QCOMPARE(OpenDialog::allStates(),
             QStringLiteral("All supported states (*.zst *.zs[1-9] *.00[0-9] *.frz *.state "
                            "*.state[1-9] *.state.auto *.mss *.bs[1-9] *.bsz *.mc[0-9])"));
    QCOMPARE(OpenDialog::filters().constLast(), QStringLiteral("All Files (*)"));
    // A state's own entry, or else all states, or else all files.
    const struct {
      const char* name;
      QString entry;
    } cases[] = {
        {"quillmere.zst", OpenDialog::kFilter},
        {"quillmere.ZS3", OpenDialog::kFilter},
        {"quillmere.005", QStringLiteral("snes9x States (*.00? *.frz)")},
        {"quillmere.state1", QStringLiteral("RetroArch States (*.state*)")},
        {"quillmere.state.auto", QStringLiteral("RetroArch States (*.state*)")},
        {"quillmere_3.mss", QStringLiteral("Mesen 2 States (*.mss)")},
        {"quillmere.bs2", QStringLiteral("ares States (*.bs[1-9])")},
        {"quillmere.bsz", QStringLiteral("bsnes States (*.bsz)")},
        {"quillmere.0123456789abcdef.mc4", QStringLiteral("mednafen States (*.mc?)")},
        {"quillmere.sfc", QStringLiteral("All Files (*)")},
    };
    for (const auto& c : cases) {
      QCOMPARE(quill::ui::filterFor(QStringLiteral("/somewhere/") + QLatin1String(c.name)),
               c.entry);
    }
  }

  // Each emulator's folder that exists is a place of the side panel, named by emulator;
  // those that do not exist are not, and neither are the relative ones.
  void theSidePanelNamesTheEmulatorsFolders() {
    FakeHome home;
    const QString retroarch = home.folder(QStringLiteral(".config/retroarch/states"));
    const QString flatpak =
        home.folder(QStringLiteral(".var/app/org.libretro.RetroArch/config/retroarch/states"));
    const QString mesen = home.folder(QStringLiteral(".config/Mesen2/SaveStates"));
    const QString mednafen = home.folder(QStringLiteral(".mednafen/mcs"));
    const QString otherMednafen = home.folder(QStringLiteral("games/mednafen/mcs"));
    qputenv("MEDNAFEN_HOME", (home.path() + QStringLiteral("/games/mednafen")).toUtf8());

    const std::vector<quill::ui::StatePlace> places = quill::ui::statePlaces();
    QStringList names, folders;
    for (const auto& place : places) {
      names.append(place.name);
      folders.append(place.folder);
    }
    QCOMPARE(names, (QStringList{QStringLiteral("RetroArch"), QStringLiteral("RetroArch (Flatpak)"),
                                 QStringLiteral("Mesen 2"), QStringLiteral("mednafen"),
                                 QStringLiteral("mednafen ($MEDNAFEN_HOME)")}));
    QCOMPARE(folders, (QStringList{retroarch, flatpak, mesen, mednafen, otherMednafen}));

    QWidget owner;
    FileOpenDialog dialog;
    Seen seen;
    QCOMPARE(ask(dialog, owner, QString(), cancel, &seen), std::nullopt);
    QVERIFY(seen.shown);
    QVERIFY2(!seen.native, "only Qt's own dialog names the places");
    for (qsizetype i = 0; i < folders.size(); ++i) {
      const qsizetype row = seen.sidebarUrls.indexOf(QUrl::fromLocalFile(folders[i]));
      QVERIFY2(row >= 0, qPrintable(folders[i]));
      QCOMPARE(seen.sidebarNames.value(row), names[i]);
    }
    // Qt's own places stay, the home folder among them.
    QVERIFY(seen.sidebarUrls.contains(QUrl::fromLocalFile(home.path())));
  }

  // The first Open: the ZSNES entry chosen, in the folder of the newest state of all the
  // emulators' folders (one of RetroArch's per-core folders here), hidden folders listed;
  // with no state at all, the home folder.
  void theFirstOpenStartsInTheFolderOfTheNewestState() {
    FakeHome home;
    QWidget owner;
    {
      FileOpenDialog dialog;
      Seen seen;
      ask(dialog, owner, QString(), cancel, &seen);
      QVERIFY(seen.shown);
      QCOMPARE(seen.directory, home.path());
      QCOMPARE(seen.chosenFilter, OpenDialog::kFilter);
      QVERIFY(seen.filter.testFlag(QDir::Hidden));
    }
    const QString mesen = home.folder(QStringLiteral(".config/Mesen2/SaveStates"));
    const QString core = home.folder(QStringLiteral(".config/retroarch/states/Snes9x"));
    const QString zsnes = home.folder(QStringLiteral(".zsnes"));
    home.state(mesen, QStringLiteral("Quillmere_1.mss"), 3000);
    home.state(core, QStringLiteral("Quillmere.state2"), 60);
    home.state(zsnes, QStringLiteral("Quillmere.zs1"), 600);
    home.state(zsnes, QStringLiteral("notes.txt"), 1);  // no state
    FileOpenDialog dialog;
    Seen seen;
    ask(dialog, owner, QString(), cancel, &seen);
    QCOMPARE(seen.directory, core);
    QCOMPARE(seen.chosenFilter, OpenDialog::kFilter);
    QCOMPARE(seen.filters, OpenDialog::filters());
  }

  // A later Open starts on the last confirmed file, under the entry it was confirmed
  // with when that shows it, or else under its emulator's entry: a Mesen 2 state
  // confirmed under the ZSNES entry (typed) comes back with the Mesen 2 entry chosen.
  void aLaterOpenStartsOnTheLastFileWithItsEntry() {
    FakeHome home;
    const QString mesen = home.folder(QStringLiteral(".config/Mesen2/SaveStates"));
    const QString first = home.state(mesen, QStringLiteral("Quillmere_1.mss"));
    const QString second = home.state(mesen, QStringLiteral("Quillmere_2.mss"));
    QWidget owner;
    FileOpenDialog dialog;
    const auto typeName = [&](const QString& path) {
      return [path](QFileDialog* shown) {
        shown->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
        static_cast<QDialog*>(shown)->accept();
      };
    };
    QCOMPARE(ask(dialog, owner, QString(), typeName(first)), std::optional(first));
    Seen seen;
    ask(dialog, owner, first, cancel, &seen);
    QCOMPARE(seen.chosenFilter, QStringLiteral("Mesen 2 States (*.mss)"));
    QCOMPARE(seen.directory, mesen);
    QCOMPARE(seen.selected, QStringList{first});
    QCOMPARE(seen.typedName, QStringLiteral("Quillmere_1.mss"));

    // Confirmed under all states: that entry again.
    const auto underAllStates = [&](QFileDialog* shown) {
      shown->selectNameFilter(OpenDialog::allStates());
      shown->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
          ->setText(QStringLiteral("Quillmere_2.mss"));
      static_cast<QDialog*>(shown)->accept();
    };
    QCOMPARE(ask(dialog, owner, first, underAllStates), std::optional(second));
    ask(dialog, owner, second, cancel, &seen);
    QCOMPARE(seen.chosenFilter, OpenDialog::allStates());
    QCOMPARE(seen.selected, QStringList{second});
  }

  // Name, size, type and date shown whole for the states of a folder, and the names of
  // the side panel's places.
  void itsColumnsShowWhole() {
    FakeHome home;
    const QString states = home.folder(QStringLiteral(".config/retroarch/states"));
    home.folder(QStringLiteral(".var/app/org.libretro.RetroArch/config/retroarch/states"));
    home.state(states, QStringLiteral("Quillmere (USA) (Rev 1).state.auto"));
    home.state(states, QStringLiteral("Quillmere (USA) (Rev 1).state9"));
    QWidget owner;
    FileOpenDialog dialog;
    const auto check = [&](QFileDialog* shown) {
      auto* tree = shown->findChild<QTreeView*>(QStringLiteral("treeView"));
      QVERIFY(tree != nullptr);
      QVERIFY(tree->isVisible());
      QTRY_COMPARE(tree->model()->rowCount(tree->rootIndex()), 2);
      QHeaderView* header = tree->header();
      for (int column = 0; column < header->count(); ++column) {
        if (header->isSectionHidden(column)) continue;
        QVERIFY2(
            static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(column) <=
                header->sectionSize(column),
            qPrintable(QStringLiteral("column %1: %2 of %3")
                           .arg(column)
                           .arg(header->sectionSize(column))
                           .arg(static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(column))));
        QVERIFY(header->sectionPosition(column) + header->sectionSize(column) <=
                tree->viewport()->width());
      }
      // The side panel's places named whole.
      auto* sidebar = shown->findChild<QListView*>(QStringLiteral("sidebar"));
      QVERIFY(sidebar != nullptr);
      QVERIFY(static_cast<QAbstractItemView*>(sidebar)->sizeHintForColumn(0) <=
              sidebar->viewport()->width());
      if (const QString shot = qEnvironmentVariable("QUILL_DIALOG_SHOT"); !shot.isEmpty())
        shown->screen()->grabWindow(0).save(shot);
    };
    ask(dialog, owner, QString(), [&](QFileDialog* shown) {
      shown->selectNameFilter(OpenDialog::allStates());
      shown->setDirectory(states);
      QTest::qWait(300);
      check(shown);
      shown->reject();
    });
  }

  // A full path put into the file name line while the focus is elsewhere: Qt's dialog,
  // though it takes one file, selected that file's row beside the one selected before
  // (the last confirmed file) and answered with the first of them. One row stays
  // selected, the newest, and it is the answer.
  void aPathPutIntoTheLineIsTheOneRowSelected() {
    FakeHome home;
    const QString states = home.folder(QStringLiteral(".config/retroarch/states"));
    const QString state = home.state(states, QStringLiteral("Quillmere.state"));
    const QString state1 = home.state(states, QStringLiteral("Quillmere.state1"));
    QWidget owner;
    FileOpenDialog dialog;
    const auto typeElsewhere = [&](QFileDialog* shown) {
      // The focus in the list, so that the line's new text leaves the old row selected.
      shown->findChild<QTreeView*>(QStringLiteral("treeView"))->setFocus();
      shown->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(state1);
      QCOMPARE(shown->selectedFiles(), QStringList{state1});
      static_cast<QDialog*>(shown)->accept();
    };
    QCOMPARE(ask(dialog, owner, state, typeElsewhere), std::optional(state1));
  }

  // The full path of Quillmere.state1 typed into the dialog and Enter open exactly that
  // file, whether the dialog starts elsewhere on the ZSNES entry or on Quillmere.state
  // (which the completer offers first), and with the pointer resting where the
  // completer's list comes up. Real key events through the X server.
  void aTypedFullPathOpensExactlyThatFile() {
    if (!onRealDisplay()) QSKIP("needs an X server with a window manager and xdotool");
    FakeHome home;
    const QString states = home.folder(QStringLiteral(".config/retroarch/states"));
    const QString state = home.state(states, QStringLiteral("Quillmere.state"), 120);
    const QString state1 = home.state(states, QStringLiteral("Quillmere.state1"), 60);
    home.state(states, QStringLiteral("Quillmere.state10"), 30);
    // The newest state is Mesen 2's: the first Open starts in its folder, and the folder
    // typed into is not listed yet.
    home.state(home.folder(QStringLiteral(".config/Mesen2/SaveStates")),
               QStringLiteral("Quillmere_1.mss"), 1);
    QWidget owner;
    for (const bool pointerOnTheList : {false, true}) {
      for (const QString& last : {QString(), state}) {
        for (const int delay : {2, 12, 40}) {
          FileOpenDialog dialog;
          const auto typeThePath = [&](QFileDialog* shown) {
            if (pointerOnTheList) {
              const auto* name = shown->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
              const QPoint below = name->mapToGlobal(QPoint(40, name->height() + 12));
              xdotool({QStringLiteral("mousemove"), QString::number(below.x()),
                       QString::number(below.y())});
            }
            typeIntoTheDialog(shown, state1, delay);
            xdotool({QStringLiteral("key"), QStringLiteral("Return")});
            QTRY_VERIFY(!shown->isVisible());
          };
          const std::optional<QString> answer = ask(dialog, owner, last, typeThePath, nullptr, 0);
          QVERIFY2(answer == std::optional(state1),
                   qPrintable(QStringLiteral("pointer on list %1, last %2, delay %3: %4")
                                  .arg(pointerOnTheList)
                                  .arg(last)
                                  .arg(delay)
                                  .arg(answer.value_or(QStringLiteral("(cancel)")))));
        }
      }
    }
  }
};

QTEST_MAIN(OpenDialogTest)
#include "open_dialog_test.moc"
