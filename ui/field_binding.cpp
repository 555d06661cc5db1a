#include "field_binding.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QStringList>

#include "control_index.h"
#include "control_names.h"

namespace quill::ui {
namespace {

QString toQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

template <class Widget>
Widget* widgetOf(QWidget* widget) {
  auto* typed = qobject_cast<Widget*>(widget);
  if (typed == nullptr) qFatal("control of the wrong kind: %s", qPrintable(widget->objectName()));
  return typed;
}

}  // namespace

FieldBinding::FieldBinding(EditorFields& fields, QWidget* root, const ControlIndex& controls)
    : QObject(root) {
  forEachMember(fields, [&](std::string_view name, std::optional<std::size_t> index, auto& member) {
    bind(controls.at(controlName(name, index)), member,
         [this, memberName = std::string(name), index] { m_edited.add(memberName, index); });
  });
  refresh();
}

void FieldBinding::refresh() {
  const QScopedValueRollback refreshing(m_refreshing, true);
  for (const auto& refresher : m_refreshers)
    refresher();
  m_edited = MemberFilter::none();
}

void FieldBinding::bind(QWidget* widget, TextMember& member, EditNote edited) {
  auto* edit = widgetOf<QLineEdit>(widget);
  // The box refuses typing past the member's maximum length; without one, Qt's own
  // maximum stays, far beyond any text a load sets.
  if (member.rules().maxLength) edit->setMaxLength(static_cast<int>(*member.rules().maxLength));
  connect(edit, &QLineEdit::textChanged, this,
          [this, edit, &member, edited = std::move(edited)](const QString& text) {
            if (m_refreshing) return;
            edited();
            member.set(text.toStdString());
            const QString ruled = toQString(member.text());
            // A text the rules changed goes back into the box. That is a change of its own and
            // runs the rules once more, which leave it as it is; it is never written back again,
            // so the round ends there whatever the rules do.
            if (ruled != text && !m_writingBack) {
              const QScopedValueRollback writingBack(m_writingBack, true);
              edit->setText(ruled);
            }
          });
  m_refreshers.emplace_back([edit, &member] { edit->setText(toQString(member.text())); });
}

void FieldBinding::bind(QWidget* widget, ListSelection& member, EditNote edited) {
  auto* list = widgetOf<QComboBox>(widget);
  // All entries in one call: the list's model grows once rather than once per entry. The
  // texts of each of the four lists are made once and shared by all of its slots.
  QStringList& entries = m_entryTexts[&member.list()];
  if (entries.isEmpty()) {
    entries.reserve(static_cast<qsizetype>(member.list().entries().size()));
    for (const std::string_view entry : member.list().entries())
      entries << toQString(entry);
  }
  list->addItems(entries);
  connect(list, &QComboBox::currentIndexChanged, this,
          [this, &member, edited = std::move(edited)](int position) {
            if (m_refreshing) return;
            edited();
            member.select(position < 0
                              ? std::nullopt
                              : std::optional<std::size_t>(static_cast<std::size_t>(position)));
          });
  m_refreshers.emplace_back([list, &member] {
    const auto position = member.position();
    list->setCurrentIndex(position ? static_cast<int>(*position) : -1);
  });
}

void FieldBinding::bind(QWidget* widget, bool& member, EditNote edited) {
  auto* check = widgetOf<QCheckBox>(widget);
  connect(check, &QCheckBox::toggled, this,
          [this, &member, edited = std::move(edited)](bool checked) {
            if (m_refreshing) return;
            edited();
            member = checked;
          });
  m_refreshers.emplace_back([check, &member] { check->setChecked(member); });
}

void FieldBinding::bind(QWidget* widget, MedallionToggle& member, EditNote edited) {
  auto* button = widgetOf<QPushButton>(widget);
  connect(button, &QPushButton::clicked, this, [button, &member, edited = std::move(edited)] {
    edited();
    member.click();
    button->setText(toQString(member.caption()));
  });
  m_refreshers.emplace_back([button, &member] { button->setText(toQString(member.caption())); });
}

}  // namespace quill::ui
