#include "frm_editor.h"

#include <QFile>
#include <QLayout>
#include <QMenuBar>
#include <QScreen>
#include <QWindow>

#include "accessible_names.h"
#include "art.h"
#include "control_index.h"
#include "editor_fonts.h"
#include "field_binding.h"
#include "files/state_lock.h"
#include "frm_about.h"
#include "record/process.h"
#include "tab_strip.h"
#include "twips.h"
#include "window_rules.h"

namespace quill {

using ui::px;
using ui::TwipRect;

namespace {

constexpr int kClientWidth = 3735;  // twips, below the menu bar
constexpr int kClientHeight = 3390;
constexpr TwipRect kTabStripRect{120, 120, 3495, 3135};

std::string pathForCore(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

}  // namespace

frmEditor::frmEditor(QWidget* parent, std::chrono::milliseconds lockWait)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                              Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      m_lockWait(lockWait),
      m_openDialog(std::make_unique<ui::FileOpenDialog>()) {
  // Every widget of the window resolves to the page face; built while that is the
  // default, no widget lays out text in the desktop's face on its way there.
  const ui::PageFaceAsDefault buildingInThePageFace;
  setObjectName(QStringLiteral("frmEditor"));
  setWindowTitle(QStringLiteral("Quillmere Editor v1.2"));
  setWindowIcon(ui::artIcon(QStringLiteral("editor")));
  setFont(ui::defaultFont());

  buildMenus();

  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("client"));
  client->setFixedSize(px(kClientWidth), px(kClientHeight));
  setCentralWidget(client);

  // Created first, so that it comes first in the focus order and lies beneath the pages.
  m_tabStrip = new ui::TabStrip(client);
  m_tabStrip->setObjectName(QStringLiteral("tbsOptions"));
  m_tabStrip->setGeometry(kTabStripRect.toPixels());
  for (const ui::EditorPage& page : ui::kEditorPages)
    m_tabStrip->addTab(QString::fromUtf8(page.caption));

  // Every page is built, bound and named here, before the window is first shown, so no
  // command or input can ever meet a page half built. Building the six covered pages
  // after the first expose instead brought the expose a few milliseconds earlier, but not
  // the first painted frame, which is what a user sees, and it needed a guard in every
  // command and every input (docs/performance.md has the figures).
  const ui::BuiltPages built = ui::buildEditorPages(client);
  m_pages = built.panels;
  // One index of the window's named widgets serves the focus order, the binding and the
  // names for assistive tools.
  const ui::ControlIndex controls(this);
  QWidget* previous = m_tabStrip;
  for (const QString& name : built.focusOrder) {
    QWidget* next = controls.at(name);
    setTabOrder(previous, next);
    previous = next;
  }
  m_binding = new ui::FieldBinding(m_fields, client, controls);
  ui::nameControls(this, controls);

  // Connected once the seven tabs exist: adding the first tab selects it, and that is
  // not a choice of the user's.
  connect(m_tabStrip, &QTabBar::currentChanged, this, &frmEditor::applyPageRule);
  connect(m_tabStrip, &ui::TabStrip::keyDown, this, &frmEditor::applyNextTabRule);

  // The frame is fixed: the client area below the menu bar never changes its size.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  adjustSize();
  m_tabStrip->setFocus();
}

frmEditor::~frmEditor() {
  // The binding's handlers and the controls refer to m_fields, which as a member is gone
  // before the QWidget base deletes the children; so the client area, with the binding
  // and every control in it, goes first.
  delete takeCentralWidget();
  m_binding = nullptr;
  m_tabStrip = nullptr;
  m_pages.fill(nullptr);
}

void frmEditor::showEvent(QShowEvent* event) {
  // Centred on the screen when first shown, frame and all: only now does the window
  // know the size of the frame around it.
  if (!m_placed) {
    m_placed = true;
    if (const QScreen* screen = this->screen()) {
      QRect frame = frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
  }
  QMainWindow::showEvent(event);
}

void frmEditor::buildMenus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->setObjectName(QStringLiteral("mnuFile"));
  // The drop-down is a window of its own and takes no font from the bar; it gets the
  // window's face too, so that the whole window reads in one face.
  file->setFont(ui::defaultFont());
  file->menuAction()->setObjectName(QStringLiteral("mnuFile"));

  const auto command = [this](QMenu* menu, const char* name, const QString& caption,
                              const QKeySequence& shortcut, void (frmEditor::*handler)()) {
    QAction* action = menu != nullptr ? menu->addAction(caption) : menuBar()->addAction(caption);
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcut(shortcut);
    connect(action, &QAction::triggered, this, handler);
    return action;
  };
  command(file, "mnuFileOpen", QStringLiteral("&Open"), QKeySequence(Qt::CTRL | Qt::Key_O),
          &frmEditor::open);
  command(file, "mnuFileSave", QStringLiteral("&Save"), QKeySequence(Qt::CTRL | Qt::Key_S),
          &frmEditor::save);
  file->addSeparator()->setObjectName(QStringLiteral("mnuFileSep"));
  command(file, "mnuFileExit", QStringLiteral("&Exit"), {}, &frmEditor::exitProgram);
  command(nullptr, "mnuFileAbout", QStringLiteral("&About"), {}, &frmEditor::about);
}

void frmEditor::setOpenDialog(std::unique_ptr<ui::OpenDialog> dialog) {
  m_openDialog = std::move(dialog);
}

void frmEditor::open() {
  const std::optional<QString> path = m_openDialog->ask(this, m_currentFile);
  if (!path) return;
  // Locked for the load's duration, so that it never reads a file another program is
  // saving. The confirmed path is the current file from then on, whatever the load
  // manages; a file kept locked for the whole wait is neither loaded nor made the current
  // file, so that a later Save cannot write the fields shown now into it.
  auto state = std::make_unique<StateInUse>(pathForCore(*path), m_lockWait);
  state->showBusyOn(&m_pointer);
  const StateLock::Result locked = state->underLock(StateLock::Mode::Shared, [&] {
    m_currentFile = *path;
    state->load(m_fields);
  });
  if (locked.outcome == StateLock::Outcome::TimedOut) return;
  m_state = std::move(state);
  m_binding->refresh();
}

void frmEditor::save() {
  // Locked from before the save's writes until after its reload, so that no other
  // program's load or save interleaves with it; a file kept locked is not saved. The
  // whole record is written, but for a member whose read failed in the load and that
  // nobody edited since: it shows no value of the file's.
  if (m_state) {
    (void)m_state->underLock(StateLock::Mode::Exclusive, [&] {
      m_state->save(m_fields, MemberFilter::every(), m_binding->edited());
    });
  }
  m_binding->refresh();
}

void frmEditor::exitProgram() {
  close();
}

void frmEditor::about() {
  // Built afresh for every showing and gone when it closes.
  frmAbout box(this);
  box.exec();
}

void frmEditor::applyPageRule() {
  const auto placements = ui::pageRule(m_tabStrip->tabCount(), m_tabStrip->selectedTab());
  for (std::size_t i = 0; i < placements.size() && i < m_pages.size(); ++i) {
    QWidget* page = m_pages[i];
    page->move(px(placements[i].left), page->y());
    page->setEnabled(placements[i].enabled);
  }
}

void frmEditor::applyNextTabRule(int keyCode, int shiftState) {
  if (const auto next =
          ui::nextTabRule(keyCode, shiftState, m_tabStrip->selectedTab(), m_tabStrip->tabCount()))
    m_tabStrip->selectTab(*next);
}

}  // namespace quill
