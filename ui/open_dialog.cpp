#include "open_dialog.h"

#include <QAbstractItemModel>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QScreen>
#include <QTreeView>
#include <QUrl>
#include <algorithm>

#include "files/state_folders.h"
#include "formats/format_table.h"
#include "toolkit_settings.h"

namespace quill::ui {

namespace {

QString textOf(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Every file name pattern of the format table, each once, in the table's order.
QStringList allPatterns() {
  QStringList patterns;
  for (const StateSource* source : stateSources()) {
    for (const std::string_view pattern : source->patterns) {
      if (!patterns.contains(textOf(pattern))) patterns.append(textOf(pattern));
    }
  }
  return patterns;
}

// kFilter, then all the table's states, then a filter for each emulator whose states the
// format table names with the patterns of its own, in the table's order, and all files.
QStringList makeFilters() {
  QStringList filters{OpenDialog::kFilter, OpenDialog::allStates()};
  for (const StateSource* source : stateSources()) {
    if (source->filter.empty()) continue;
    filters.append(
        QStringLiteral("%1 States (%2)").arg(textOf(source->name), textOf(source->filter)));
  }
  filters.append(QStringLiteral("All Files (*)"));
  return filters;
}

// The patterns of a dialog entry, "Mesen 2 States (*.mss)": those between its last
// parentheses.
QStringList patternsOf(const QString& entry) {
  const qsizetype open = entry.lastIndexOf(QLatin1Char('('));
  const qsizetype close = entry.lastIndexOf(QLatin1Char(')'));
  if (open < 0 || close < open) return {};
  return entry.mid(open + 1, close - open - 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Whether an entry shows the file, matched as the dialog matches names (without regard
// to case).
bool shows(const QString& entry, const QString& path) {
  return QDir::match(patternsOf(entry), QFileInfo(path).fileName());
}

bool isNameCharacter(QChar c) {
  return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
         (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
         (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_');
}

// A folder of the table as a path of this machine (files/state_folders.h), cleaned as the
// dialog shows paths.
std::optional<QString> placeFolder(std::string_view folder) {
  const std::optional<std::string> path = expandedFolder(folder);
  if (!path) return std::nullopt;
  return QDir::cleanPath(QFile::decodeName(QByteArray::fromStdString(*path)));
}

// The side panel's name for a source's folder: the emulator's, told apart for a Flatpak's
// folder and for one that an environment variable names.
QString placeName(const StateSource& source, std::string_view folder, const QString& path) {
  QString name = textOf(source.name);
  if (path.startsWith(QDir::homePath() + QLatin1String("/.var/app/")))
    return name + QLatin1String(" (Flatpak)");
  if (folder.starts_with('$')) {
    const QString text = textOf(folder);
    qsizetype end = 1;
    while (end < text.size() && isNameCharacter(text[end]))
      ++end;
    return QStringLiteral("%1 (%2)").arg(name, text.left(end));
  }
  return name;
}

// The newest state right in folder, or none.
std::optional<QFileInfo> newestIn(const QString& folder, const QStringList& patterns) {
  const QFileInfoList found =
      QDir(folder).entryInfoList(patterns, QDir::Files | QDir::Hidden, QDir::Time);
  if (found.isEmpty()) return std::nullopt;
  return found.constFirst();
}

// The emulators' folders in the side panel after Qt's own places, named by emulator. The
// panel's model names a place after its folder, and names it so again whenever the
// folder's entry in the file system model changes, so the names are set again then.
void showPlaces(QFileDialog& dialog, const std::vector<StatePlace>& places) {
  QList<QUrl> urls = dialog.sidebarUrls();
  for (const StatePlace& place : places) {
    const QUrl url = QUrl::fromLocalFile(place.folder);
    if (!urls.contains(url)) urls.append(url);
  }
  dialog.setSidebarUrls(urls);
  auto* sidebar = dialog.findChild<QListView*>(QStringLiteral("sidebar"));
  if (sidebar == nullptr || sidebar->model() == nullptr) return;
  QAbstractItemModel* model = sidebar->model();
  // The role under which the panel's model keeps each place's URL.
  constexpr int kUrlRole = Qt::UserRole + 1;
  const auto name = [model, places](int first, int last) {
    for (int row = first; row <= last; ++row) {
      const QModelIndex index = model->index(row, 0);
      const QString folder = QDir::cleanPath(index.data(kUrlRole).toUrl().toLocalFile());
      for (const StatePlace& place : places) {
        if (place.folder == folder && index.data(Qt::DisplayRole).toString() != place.name)
          model->setData(index, place.name, Qt::DisplayRole);
      }
    }
  };
  name(0, model->rowCount() - 1);
  QObject::connect(model, &QAbstractItemModel::dataChanged, sidebar,
                   [name](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                     name(topLeft.row(), bottomRight.row());
                   });
  QObject::connect(model, &QAbstractItemModel::rowsInserted, sidebar,
                   [name](const QModelIndex&, int first, int last) { name(first, last); });
}

// Wide and high enough for a state's name, its size, type and date in whole: the columns
// after the name take the width of their contents, the name the rest.
void sizeForTheColumns(QFileDialog& dialog) {
  if (auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
    QHeaderView* header = tree->header();
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < header->count(); ++column)
      header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  }
  // The side panel as wide as its longest name.
  if (auto* sidebar = dialog.findChild<QListView*>(QStringLiteral("sidebar"))) {
    const int names = static_cast<QAbstractItemView*>(sidebar)->sizeHintForColumn(0);
    sidebar->setMinimumWidth(names + 2 * sidebar->frameWidth() + sidebar->spacing() * 2 + 4);
  }
  const QFontMetrics metrics = dialog.fontMetrics();
  QSize size(metrics.averageCharWidth() * 120, metrics.lineSpacing() * 30);
  if (const QScreen* screen = dialog.screen())
    size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
  dialog.resize(size.expandedTo(dialog.sizeHint()));
}

// Qt's file dialog whose answer is what its file name line names when it is confirmed,
// taken at that moment. Qt answers with the rows selected in its list before the line's
// text, and only when asked: a row left selected from before, or the completer writing
// its current match into the line after the Return that confirmed it (the completer's
// list sees that key after the line does), would change the answer afterwards.
class StateFileDialog final : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;

  // Qt's dialog selects a file's row whenever the file name line names it, and lets go of
  // the rows selected before only while the line has the focus; so it may hold two rows
  // though it takes one file, and it answers with the first. The row selected last is
  // the one kept.
  void keepOneRowSelected() {
    auto* list = findChild<QListView*>(QStringLiteral("listView"));
    if (list == nullptr || list->selectionModel() == nullptr) return;
    QItemSelectionModel* rows = list->selectionModel();
    connect(rows, &QItemSelectionModel::selectionChanged, this,
            [rows](const QItemSelection& selected) {
              if (selected.isEmpty() || rows->selectedRows().size() <= 1) return;
              rows->select(selected.indexes().constFirst(),
                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            });
  }

  // The confirmed file, once the dialog was accepted.
  QString answer() const {
    if (!m_typed.isEmpty()) return m_typed;
    const QStringList files = selectedFiles();
    return files.isEmpty() ? QString() : files.constFirst();
  }

  void accept() override {
    m_typed.clear();
    if (const auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
      QString text = name->text();
      // "~/" is the home folder, as Qt reads the line too.
      if (text == QLatin1String("~") || text.startsWith(QLatin1String("~/")))
        text = QDir::homePath() + text.mid(1);
      if (!text.isEmpty()) {
        const QFileInfo typed(QDir(directory()).filePath(text));
        if (typed.isFile()) {
          m_typed = QDir::cleanPath(typed.absoluteFilePath());
          // Past QFileDialog's own accept, which would read the name line again after its
          // completer may have changed it: the file is the one just found.
          QDialog::accept();  // NOLINT(bugprone-parent-virtual-call)
          return;
        }
      }
    }
    QFileDialog::accept();
  }

 private:
  QString m_typed;
};

}  // namespace

const QString OpenDialog::kFilter = QStringLiteral("Zsnes Saved State Files (*.zs*)");
const QString& OpenDialog::allStates() {
  static const QString kAllStates =
      QStringLiteral("All supported states (%1)").arg(allPatterns().join(QLatin1Char(' ')));
  return kAllStates;
}

const QStringList& OpenDialog::filters() {
  static const QStringList kFilters = makeFilters();
  return kFilters;
}

std::vector<StatePlace> statePlaces() {
  std::vector<StatePlace> places;
  for (const StateSource* source : stateSources()) {
    for (const std::string_view folder : source->folders) {
      const std::optional<QString> path = placeFolder(folder);
      if (!path || !QFileInfo(*path).isDir()) continue;
      const bool known = std::any_of(places.begin(), places.end(), [&](const StatePlace& place) {
        return place.folder == *path;
      });
      if (!known) places.push_back({placeName(*source, folder, *path), *path});
    }
  }
  return places;
}

QString newestStateFolder(const std::vector<StatePlace>& places) {
  const QStringList patterns = allPatterns();
  std::optional<QFileInfo> newest;
  const auto consider = [&](const QString& folder) {
    const std::optional<QFileInfo> found = newestIn(folder, patterns);
    if (found && (!newest || found->lastModified() > newest->lastModified())) newest = found;
  };
  for (const StatePlace& place : places) {
    consider(place.folder);
    // RetroArch sorts its states into a folder for each core or game when asked to.
    for (const QFileInfo& sub :
         QDir(place.folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
      consider(sub.absoluteFilePath());
  }
  return newest ? newest->absolutePath() : QDir::homePath();
}

QString filterFor(const QString& path) {
  for (const QString& entry : OpenDialog::filters()) {
    if (entry != OpenDialog::allStates() && entry != OpenDialog::filters().constLast() &&
        shows(entry, path))
      return entry;
  }
  return shows(OpenDialog::allStates(), path) ? OpenDialog::allStates()
                                              : OpenDialog::filters().constLast();
}

std::optional<QString> FileOpenDialog::ask(QWidget* owner, const QString& lastPath) {
  // The dialog saves what it remembers when it is destroyed, at the end of this call.
  keepNoToolkitSettings();
  StateFileDialog dialog(owner);
  dialog.setObjectName(QStringLiteral("OSdlg"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setViewMode(QFileDialog::Detail);
  dialog.keepOneRowSelected();
  // The emulators keep their states under hidden folders (~/.config, ~/.mednafen).
  dialog.setFilter(dialog.filter() | QDir::Hidden);
  dialog.setNameFilters(filters());
  const std::vector<StatePlace> places = statePlaces();
  showPlaces(dialog, places);
  if (lastPath.isEmpty()) {
    // The ZSNES filter is chosen at the first Open, in the folder of the newest state.
    dialog.selectNameFilter(kFilter);
    dialog.setDirectory(newestStateFolder(places));
  } else {
    // A later Open starts on the last confirmed file, under an entry that shows it.
    const bool remembered = lastPath == m_confirmed && shows(m_confirmedFilter, lastPath);
    dialog.selectNameFilter(remembered ? m_confirmedFilter : filterFor(lastPath));
    dialog.selectFile(lastPath);
  }
  sizeForTheColumns(dialog);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QString answer = dialog.answer();
  if (answer.isEmpty()) return std::nullopt;
  m_confirmed = answer;
  m_confirmedFilter = dialog.selectedNameFilter();
  return answer;
}

}  // namespace quill::ui
