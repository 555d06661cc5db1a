// Renders each editor page and the about box from the real widgets to PNG files, for the
// pictures of the documentation. Run offscreen: QT_QPA_PLATFORM=offscreen.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QTemporaryDir>
#include <cstdio>
#include <string_view>
#include <type_traits>

#include "editor_pages.h"
#include "frm_about.h"
#include "frm_editor.h"
#include "record/process.h"
#include "tab_strip.h"

namespace {

// A plausible hero and inventory, set through the record's own rules and saved into a
// state file, so that the pictures show what a loaded file looks like.
void fillExample(quill::EditorFields& fields) {
  // The sample text of each hero field, by the member's name; the record's own list of
  // members decides which fields there are.
  constexpr std::pair<std::string_view, const char*> kSamples[] = {
      {"txtLevel", "27"},   {"txtHPL", "412"},      {"txtHPR", "430"},    {"txtPStr", "12"},
      {"txtPDef", "9"},     {"txtStr", "86"},       {"txtDefense", "74"}, {"txtLuck", "31"},
      {"txtGold", "12345"}, {"txtMagStones", "42"},
  };
  quill::forEachMember(
      fields, [&](std::string_view name, std::optional<std::size_t> index, auto& member) {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(member)>, quill::TextMember>) {
          for (const auto& [sampled, text] : kSamples)
            if (!index && sampled == name) member.set(text);
        }
      });
  for (std::size_t i = 0; i < fields.cboItems.size(); ++i)
    fields.cboItems[i].select(i % 3 == 2 ? std::nullopt
                                         : std::optional(i % fields.cboItems[i].list().size()));
  for (std::size_t i = 0; i < fields.cboWeapons.size(); i += 2)
    fields.cboWeapons[i].select(i * 2);
  for (std::size_t i = 0; i < fields.cboArmors.size(); i += 3)
    fields.cboArmors[i].select(i + 4);
  for (std::size_t k = 0; k < fields.txtMagic.size(); ++k)
    fields.txtMagic[k].set(std::to_string(k % 4));
}

bool save(const QPixmap& picture, const QDir& folder, const QString& name) {
  const QString path = folder.filePath(name);
  const bool saved = picture.save(path, "PNG");
  std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
  return saved;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  const QStringList arguments = QApplication::arguments();
  const QDir folder(arguments.size() > 1 ? arguments.at(1) : QStringLiteral("docs"));

  QTemporaryDir work;
  const std::string state = QDir(work.path()).filePath(QStringLiteral("example.zs1")).toStdString();
  // A ZSNES state of the usual size, its header and then zeros, with the example saved
  // into it.
  constexpr qint64 kStateSize = qint64{272} * 1024;
  if (QFile file(QString::fromStdString(state)); !file.open(QIODevice::WriteOnly) ||
                                                 file.write("ZSNES Save State File V143") < 0 ||
                                                 !file.resize(kStateSize)) {
    std::fprintf(stderr, "cannot make the example state file\n");
    return 1;
  }
  quill::EditorFields example;
  fillExample(example);
  quill::Process::SaveState(example, state);

  // The window loads the example file through its own Open command.
  class Answer final : public quill::ui::OpenDialog {
   public:
    explicit Answer(QString path) : m_path(std::move(path)) {}
    std::optional<QString> ask(QWidget*, const QString&) override { return m_path; }

   private:
    QString m_path;
  };
  quill::frmEditor editor;
  editor.setOpenDialog(std::make_unique<Answer>(QString::fromStdString(state)));
  editor.show();
  editor.open();

  // On a screen of another density (QT_SCALE_FACTOR=2) only the Hero page is rendered,
  // under a name that says its density, as in editor-hero@2x.png.
  const qreal ratio = editor.devicePixelRatioF();
  const bool standard = qFuzzyCompare(ratio, 1.0);
  const int pages = standard ? editor.tabStrip()->tabCount() : 1;
  bool ok = true;
  for (int tab = 1; tab <= pages; ++tab) {
    editor.tabStrip()->selectTab(tab);
    QApplication::processEvents();
    QString name =
        QString::fromUtf8(quill::ui::kEditorPages.at(static_cast<std::size_t>(tab - 1)).picture);
    if (!standard) name.replace(QStringLiteral(".png"), QStringLiteral("@%1x.png").arg(ratio));
    ok = save(editor.grab(), folder, name) && ok;
  }
  if (!standard) {
    editor.close();
    return ok ? 0 : 1;
  }

  quill::frmAbout about(&editor);
  about.show();
  QApplication::processEvents();
  ok = save(about.grab(), folder, QStringLiteral("about.png")) && ok;
  about.close();
  editor.close();
  return ok ? 0 : 1;
}
